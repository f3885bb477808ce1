/*
 * Stand-in for the appliance's structured event log.
 *
 * With $QORLOG_FILE set, each event is appended to that file as one JSON
 * line: {"severity":N,"event":"...","KEY":VALUE,...}. Without it events are
 * discarded.
 */
#include "qorlog.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((visibility("default"))) long __QORLOG_END = -0x51;

struct line {
    char text[8192];
    size_t used;
};

static void put(struct line *l, const char *s, size_t n) {
    if (l->used + n >= sizeof l->text)
        n = sizeof l->text - 1 - l->used;
    memcpy(l->text + l->used, s, n);
    l->used += n;
}

static void put_str(struct line *l, const char *s) {
    put(l, s, strlen(s));
}

static void put_json_string(struct line *l, const char *s) {
    put_str(l, "\"");
    for (; s != NULL && *s != '\0'; ++s) {
        unsigned char c = (unsigned char)*s;
        char esc[8];
        if (c == '"' || c == '\\') {
            esc[0] = '\\';
            esc[1] = (char)c;
            put(l, esc, 2);
        } else if (c < 0x20) {
            snprintf(esc, sizeof esc, "\\u%04x", c);
            put_str(l, esc);
        } else {
            put(l, (const char *)&c, 1);
        }
    }
    put_str(l, "\"");
}

/* Appends the line to $QORLOG_FILE, or discards it without one. */
static int write_line(const struct line *l) {
    const char *path = getenv("QORLOG_FILE");
    if (path == NULL || path[0] == '\0')
        return 0;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, l->text, l->used);
    close(fd);
    return n == (ssize_t)l->used ? 0 : -1;
}

__attribute__((visibility("default"))) int __qorlog_kvp(int severity, const char *event, ...) {
    /* The line is built on the heap: the stand-in takes no more of its
     * caller's stack than a few frames, so the callers' stack measurements
     * show their own use. */
    struct line *l = malloc(sizeof *l);
    if (l == NULL)
        return -1;
    l->used = 0;
    char number[32];
    snprintf(number, sizeof number, "{\"severity\":%d,\"event\":", severity);
    put_str(l, number);
    put_json_string(l, event);
    va_list ap;
    va_start(ap, event);
    for (;;) {
        long key = va_arg(ap, long);
        if (key == __QORLOG_END)
            break;
        int type = va_arg(ap, int);
        put_str(l, ",");
        put_json_string(l, (const char *)key);
        put_str(l, ":");
        if (type == QORLOG_TYPE_INT) {
            snprintf(number, sizeof number, "%d", va_arg(ap, int));
            put_str(l, number);
        } else if (type == QORLOG_TYPE_TEXT) {
            put_json_string(l, va_arg(ap, const char *));
        } else {
            put_str(l, "null");
            break; /* an unknown type: the rest cannot be read safely */
        }
    }
    va_end(ap);
    put_str(l, "}\n");
    int result = write_line(l);
    free(l);
    return result;
}
