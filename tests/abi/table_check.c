#include "table_check.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* FNV-1a over the numbers and the log tag of every row, in table order.
 * The numbers go in byte by byte from the lowest, so that the digest does
 * not depend on the target's byte order or word size. */
#define DIGEST_OF_BUILT_IN_ROWS 0x23775bdfu

static uint32_t add_byte(uint32_t digest, unsigned char byte) {
    return (digest ^ byte) * 16777619u;
}

static uint32_t add_number(uint32_t digest, uint32_t value) {
    int shift;
    for (shift = 0; shift < 32; shift += 8)
        digest = add_byte(digest, (unsigned char)(value >> shift));
    return digest;
}

static uint32_t digest_of_rows(const AlertDefinition *table) {
    uint32_t digest = 2166136261u;
    int row;
    size_t i;
    for (row = 0; row < NASALERT_ALERT_COUNT; ++row) {
        const AlertDefinition *d = &table[row];
        digest = add_number(digest, (uint32_t)d->code);
        digest = add_number(digest, (uint32_t)d->priority);
        digest = add_number(digest, (uint32_t)d->paramCount);
        digest = add_number(digest, d->flags);
        digest = add_number(digest, (uint32_t)d->auxCount);
        for (i = 0; i < sizeof d->logTag && d->logTag[i] != '\0'; ++i)
            digest = add_byte(digest, (unsigned char)d->logTag[i]);
        digest = add_byte(digest, 0);
    }
    return digest;
}

/* Rows whose values stand out: the first and last rows, the only row with
 * six parameters, auxCount 2, a priority above or below its band, and the
 * tags that few rows carry. */
static const struct {
    int position, code, priority, paramCount;
    unsigned flags;
    const char *logTag;
    int auxCount;
} samples[] = {
    {0, 1, 0, 0, 3, "SYSTEM", 0},     {9, 29, 0, 0, 1, "FAN", 0},      {17, 209, 2, 2, 0, "DISK", 2},
    {34, 1036, 0, 0, 1, "DISK", 0},   {39, 1122, 1, 6, 0, "SAMBA", 0}, {72, 2126, 2, 2, 1, "MTP", 0},
    {98, 2505, 2, 0, 0, "SYSTEM", 0}, {100, 2103, 2, 3, 0, "", 0},
};

static int check_samples(const AlertDefinition *table, const char *when) {
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
        const AlertDefinition *d = &table[samples[i].position];
        if (d->code != samples[i].code || d->priority != samples[i].priority ||
            d->paramCount != samples[i].paramCount || d->flags != samples[i].flags ||
            strncmp(d->logTag, samples[i].logTag, sizeof d->logTag) != 0 ||
            d->auxCount != samples[i].auxCount) {
            fprintf(stderr,
                    "%s: row %d holds code %d priority %d parameters %d flags %u tag \"%.20s\" aux %d\n",
                    when, samples[i].position, d->code, d->priority, d->paramCount, d->flags, d->logTag,
                    d->auxCount);
            ++failures;
        }
    }
    return failures;
}

/* Every row: the library finds its code at its position (so the library
 * reads the object this program reads), its texts are empty and its tag is
 * terminated. */
static int check_every_row(const struct LoadedTables *tables, const char *when) {
    int failures = 0;
    int row;
    for (row = 0; row < NASALERT_ALERT_COUNT; ++row) {
        const AlertDefinition *d = &tables->definitions[row];
        int found = tables->find_code(d->code);
        if (d->code == 0 || found != row) {
            fprintf(stderr, "%s: row %d holds code %d, which the library finds at %d\n", when, row, d->code,
                    found);
            ++failures;
        }
        if (d->message[0] != '\0' || d->description[0] != '\0' ||
            memchr(d->logTag, '\0', sizeof d->logTag) == NULL) {
            fprintf(stderr, "%s: row %d has a text before any catalog load\n", when, row);
            ++failures;
        }
    }
    if (digest_of_rows(tables->definitions) != DIGEST_OF_BUILT_IN_ROWS) {
        fprintf(stderr, "%s: the rows' digest is %#x\n", when, (unsigned)digest_of_rows(tables->definitions));
        ++failures;
    }
    return failures;
}

static int check_system_texts(const struct LoadedTables *tables, const char *when) {
    const SystemText *texts = tables->system_texts;
    if (texts[0].name != NULL && strcmp(texts[0].name, "SYS_COUNTS") == 0 &&
        strcmp(texts[0].text, "( %1 counts )") == 0 && texts[1].name == NULL && texts[1].text[0] == '\0' &&
        tables->system_text("SYS_COUNTS") == texts[0].text)
        return 0;
    fprintf(stderr, "%s: system_txt does not hold the built-in texts\n", when);
    return 1;
}

int check_built_in_tables(const struct LoadedTables *tables, const char *when) {
    int failures = check_samples(tables->definitions, when) + check_every_row(tables, when) +
                   check_system_texts(tables, when);
    if (failures == 0)
        printf("%s: built-in tables hold\n", when);
    return failures;
}
