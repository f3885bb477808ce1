/* A program that loads the library with dlopen and finds its tables by
 * name: they hold the built-in values as soon as dlopen returns.
 *   abi_table_dlopen PATH-OF-LIBRARY */
#include "table_check.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* The address of a name in the library; counts the names not found. */
static void *symbol(void *library, const char *name, int *missing) {
    void *address = dlsym(library, name);
    if (address == NULL) {
        fprintf(stderr, "dlopen: %s not found\n", name);
        ++*missing;
    }
    return address;
}

int main(int argc, char **argv) {
    struct LoadedTables tables;
    void *find_code, *system_text;
    int missing = 0, failures;
    void *library = argc == 2 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", argc == 2 ? dlerror() : "usage: abi_table_dlopen LIBRARY");
        return 1;
    }
    tables.definitions = symbol(library, "alert_table", &missing);
    tables.system_texts = symbol(library, "system_txt", &missing);
    find_code = symbol(library, "findThelertCodeInTable", &missing);
    system_text = symbol(library, "getSystemInfoText", &missing);
    if (missing != 0)
        return 1;
    /* ISO C has no cast from an object pointer to a function pointer. */
    memcpy(&tables.find_code, &find_code, sizeof find_code);
    memcpy(&tables.system_text, &system_text, sizeof system_text);
    failures = check_built_in_tables(&tables, "dlopen");
    /* No dlclose: the library's statically linked C++ runtime keeps its
     * exception buffer until the process ends, which LeakSanitizer would
     * report once the library is unmapped. */
    return failures == 0 ? 0 : 1;
}
