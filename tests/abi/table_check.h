/* What a program that loads the library sees in its writable tables: the
 * built-in rows of alert_table and the built-in system texts, however the
 * program reaches them (linked at a fixed address, position-independent, or
 * through dlopen). */
#ifndef NASALERT_TABLE_CHECK_H
#define NASALERT_TABLE_CHECK_H

#include "nasalert.h"

/* The tables as the program reaches them, and the library's own readers of
 * them, so that both sides can be compared. */
struct LoadedTables {
    const AlertDefinition *definitions;
    const SystemText *system_texts;
    int (*find_code)(int);
    char *(*system_text)(const char *);
};

/* Checks every row; writes each mismatch to standard error under `when`.
 * Returns the number of mismatches. */
int check_built_in_tables(const struct LoadedTables *tables, const char *when);

#endif
