/*
 * Stand-in for the appliance's configuration store client.
 *
 * The store is a text file: one setting a line, "KEY VALUE" or
 * "KEY=VALUE", '#' starting a comment. Its path is $XMLDBC_STORE, else
 * /etc/xmldbc.conf. A key that is missing, or whose value is not a number,
 * reads as 0. The file is read anew at every call, as the real store
 * answers with its current value.
 */
#include "xmldbc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) int xml_get_int(const char *key) {
    const char *path = getenv("XMLDBC_STORE");
    if (path == NULL || path[0] == '\0')
        path = "/etc/xmldbc.conf";
    if (key == NULL)
        return 0;
    FILE *f = fopen(path, "re");
    if (f == NULL)
        return 0;
    char line[512];
    size_t keylen = strlen(key);
    int value = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, key, keylen) != 0)
            continue;
        char c = line[keylen];
        if (c != ' ' && c != '\t' && c != '=')
            continue;
        value = (int)strtol(line + keylen + 1, NULL, 10);
    }
    fclose(f);
    return value;
}
