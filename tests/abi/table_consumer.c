/* A program that names the library's tables directly: built at a fixed
 * address it takes copies of them (copy relocations), built
 * position-independent it reaches them through its GOT. It reads them from
 * a constructor of its own and again at the start of main. */
#include "table_check.h"

#include <stddef.h>

static int failures_before_main = -1;

static struct LoadedTables linked_tables(void) {
    struct LoadedTables tables;
    tables.definitions = alert_table;
    tables.system_texts = system_txt;
    tables.find_code = findThelertCodeInTable;
    tables.system_text = getSystemInfoText;
    return tables;
}

__attribute__((constructor)) static void check_before_main(void) {
    struct LoadedTables tables = linked_tables();
    failures_before_main = check_built_in_tables(&tables, "constructor");
}

int main(void) {
    struct LoadedTables tables = linked_tables();
    int failures = check_built_in_tables(&tables, "main");
    return failures == 0 && failures_before_main == 0 ? 0 : 1;
}
