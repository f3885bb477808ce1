/* The structured event log, as the library uses it. */
#ifndef NASALERT_PLATFORM_QORLOG_H
#define NASALERT_PLATFORM_QORLOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Field types of an event's key/type/value triples. */
#define QORLOG_TYPE_INT 1
#define QORLOG_TYPE_TEXT 3

/* Ends the triples. It is a pointer-sized integer, passed where the next
 * key would stand. */
extern long __QORLOG_END;

/* Records one event: a severity, an event name, then triples of key (text),
 * type and value (an int for QORLOG_TYPE_INT, a text for QORLOG_TYPE_TEXT),
 * ended by the value of __QORLOG_END. */
int __qorlog_kvp(int severity, const char *event, ...);

#ifdef __cplusplus
}
#endif

#endif
