/* A small client of the installed library: it finds a definition, keeps a
 * stored alert in a list and reads the language table. */
#include <nasalert.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    if (findThelertCodeInTable(3) < 0 || findThelertCodeInTable(99999) != -1) {
        fputs("consumer: definition lookup failed\n", stderr);
        return 1;
    }
    AlertXMLList *list = initAlertXMLList();
    AlertXMLNode node;
    memset(&node, 0, sizeof node);
    node.alertCode = 3;
    strcpy(node.parameter, "2");
    insertAlertXMLNode(list, &node, 0);
    int ok = list != NULL && list->count == 1 && strcmp(list->head->parameter, "2") == 0;
    freeAlertXMLList(list);
    if (!ok || strcmp(lang_mapping[0], "en_US") != 0) {
        fputs("consumer: list or language table wrong\n", stderr);
        return 1;
    }
    puts("consumer: ok");
    return 0;
}
