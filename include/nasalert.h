/*
 * nasalert: the alert library of the storage appliance.
 *
 * A flat C interface: plain records with fixed-size text arrays, exported
 * tables and exported functions. Usable from C99 and C++.
 *
 * Threads. Every function that touches the library's process-wide state
 * (catalog loads, presenting, raising, recording, removing, the alert
 * file's reader and writers, freeXmlMemory, initAlertDebug and
 * initAlertInfoList) holds one lock of the library while it runs: any of
 * them may be called from several threads at once, and they run one after
 * another. Between processes the alert lock keeps raising and removing
 * apart, as before. The lookups and the list operations take no lock: a
 * list is the caller's own, and must not be used by two threads at once.
 * lltoa's text belongs to the calling thread and lasts until that thread's
 * next call.
 *
 * What no lock can cover: the exported tables are the library's state
 * itself. A thread that reads the texts of alert_table or system_txt (or
 * the text getSystemInfoText points to), alert_dbg_flag or alert_dbg_file
 * directly, while another thread loads a catalog (readAlertInfoFromFile,
 * readSystemMsgFromFile, and getAlertInfo, fireAlert, removeSingleAlertInfo
 * and removeAlertsByAlertCode, which load them) or refreshes the debug
 * switch (initAlertDebug, initAlertInfoList, fireAlert), may read a text
 * half rewritten. Read them where no other
 * thread calls the library, or call the library for what they hold.
 *
 * fork(). A fork in one thread while another is inside the library waits
 * until that call has ended, and only for it: a thread that calls the
 * library after the fork asked waits until the fork is done. The child
 * finds the library free to use.
 *
 * libxml2. The library's own reads and writes of the alert file free their
 * documents and leave libxml2's global state alone, so the caller may use
 * libxml2 itself, from any thread. Only freeXmlMemory resets that state.
 *
 * Host commands. Raising and removing alerts run the appliance's commands
 * as processes of their own, started from the caller's process but never
 * its children (see below). They inherit the caller's signal mask
 * and environment, exactly as a shell started with system() would pass
 * them on: a signal the caller blocks stays blocked in them, and every
 * variable of its environment reaches them. Not so in secure-execution
 * mode (a setuid or setgid caller, or one that gained capabilities: the
 * kernel's AT_SECURE): there the commands, which run with the caller's
 * privileges, get PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:
 * /sbin:/bin and, of the caller's variables, only LANG, LANGUAGE and LC_*
 * whose value holds no "/" and TZ when it names no file outside
 * /usr/share/zoneinfo and holds no "..", each of at most 128 bytes; every
 * other variable (LD_*, IFS, ENV, BASH_ENV, SHELLOPTS, HOME, TMPDIR, ...)
 * stays behind. They also start with umask 022, "/" as their working
 * directory, every signal at its default and none blocked, and no file
 * size, descriptor or CPU limit below the system's default, whatever the
 * caller's user chose. Starting a command changes nothing process-wide: no
 * signal disposition, and signals are blocked only on the calling thread.
 * Neither the caller's SIGCHLD handler nor its wait() ever sees a command:
 * every command is the child of a small helper process that shares the
 * caller's memory, never calls execve and whose own end sends no signal.
 * An operation uses at most two: a raise runs its registration through
 * one, and everything else through the other at its end, before it lets
 * go of the alert lock: sync, the flash mirror, the LED script, the
 * analytics counter and the logger in turn, each waited for, then the
 * background commands (e-mail, acknowledgement, SMS, SNMP trap), which it
 * leaves running as it exits; a removal runs sync, the mirror and then its
 * acknowledgements through one. A helper has a copy of the caller's
 * descriptor table from which it closes every close-on-exec descriptor but
 * its own, so it holds open nothing its commands would not get, whatever
 * another thread closes or executes meanwhile. Every command starts with
 * the processors and the scheduling that a child of the calling thread
 * would get (its reset-on-fork flag applies), and where it runs is the
 * kernel's choice, or its own. While a helper runs, the
 * calling thread is suspended in the kernel with every signal blocked but
 * the C library's own two, which it cannot block (the suspension defers
 * those too): a signal for that thread is handled once its commands have
 * ended or been stopped (at most a deadline and a second later for each
 * waited-for one),
 * and a setuid() or setgid() of another thread, which the C library carries
 * out by signalling every thread, waits as long; a signal for the process
 * goes meanwhile to another of its threads that does not block it, if it
 * has one. The background commands are never the caller's children; but a
 * caller that is a child subreaper (PR_SET_CHILD_SUBREAPER) adopts them
 * when the helper exits, and must reap them, or they stay its zombies.
 * Starting one costs the same whatever the caller's memory size: nothing of
 * it is copied, and no command starts on the calling thread's stack. Every
 * channel (LED script, registration, SMS, SNMP trap, system log, event log)
 * gets the parameter string in the form the alert file stores it: whole
 * characters, at most 1023 bytes, a byte the file cannot hold as "?". A
 * command that cannot be started (no such program, one the kernel will not
 * execute, an argument longer than the kernel takes) is reported on the
 * debug channel as "Can not start <program> (<reason>)", and the operation
 * goes on as for a failed command. The debug channel writes each message
 * on one line: a control byte of a value in it is written as an escape
 * ("\n", "\x01").
 *
 * Stack. No exported operation takes more than 16 KiB of the calling
 * thread's stack (a debug build's deepest, a raise, takes under 8 KiB), not
 * counting what the platform's event log library takes beyond a few frames
 * of its own: every one runs on a thread of 32 KiB.
 *
 * Cancellation. Every operation that holds the library's lock runs with
 * the calling thread's cancellation disabled and gives the thread its own
 * state back on return: a pthread_cancel meanwhile takes effect at the
 * caller's next cancellation point after the call, never inside it. The
 * list operations, the printers and lock_reg run as the caller has set it.
 *
 * Deadlines. Every command an operation waits for (the registration, the
 * LED script, the analytics counter, the logger, sync and the flash
 * mirror) runs in a process group of its own and is killed with that group
 * when it has not ended by its deadline (30 seconds unless the library was
 * built with another NASALERT_COMMAND_DEADLINE); the stop is reported on
 * the debug channel and the operation goes on as for a failed command, its
 * alert still recorded. A killed command that has not ended a second later
 * (one the kernel holds in an uninterruptible wait) is reported and given
 * up on: the operation goes on, and the command is left behind, adopted by
 * init (or by a caller that is a child subreaper, as the background
 * commands are) once its helper has ended. One operation thus waits for
 * its commands at most six times a deadline and a second.
 *
 * The alert lock. Raising and removing hold an exclusive lock on the whole
 * of /var/lock/alert.lock from before their read of the alert file to
 * after its rewrite. It is an open file description lock (F_OFD_SETLK),
 * which conflicts with classic fcntl locks on the file (lock_reg), so a
 * peer that locks the file that way is still kept out; being no lock of
 * the process, it is never shared with or released by another descriptor
 * or thread of the caller's, and the kernel's deadlock check of classic
 * locks, which spans all of a process's files, cannot refuse it. A kernel
 * that refuses such locks (EINVAL) gets a classic lock instead, with those
 * limits. A caller whose process holds the alert lock itself (a classic
 * write lock on the whole file) and raises or removes runs the operation
 * inside its own critical section: the library neither takes nor releases
 * the lock, and the caller still holds it after. (It then keeps one
 * descriptor of the lock file open for the rest of the process, since
 * closing any descriptor of the file would release the caller's lock.)
 * Lockers take the lock in the order they asked: each takes a ticket from
 * a counter shared through /var/lock/alert.lock.queue, and goes when the
 * turn reaches it, so a process raising back to back cannot pass those
 * already waiting; one whose turn has come but which does not take the
 * free lock within 250 ms (stopped, traced, frozen) is passed over, and
 * one that has ended at once.
 * Every wait, for a turn or for the lock, is bounded: it gives up once the
 * lock has not changed hands for as long as a holder may legitimately keep
 * it, which is the longest that one operation waits for its commands (six
 * times a deadline and a second, above) and 2 s for the read and rewrite
 * of the alert file; with the default deadline of 30 s, 188 s.
 * Both files obey what follows. Each is a regular file of mode 0600 with
 * one name, owned by root or by the user the library runs as, so no other
 * user can open it; a missing /var/lock is made 01777, as the system makes
 * it. A process running as root replaces anything else at either name
 * (another user's file, a file of another mode, a link, a FIFO, a second
 * name of some other file, a directory): a new file is exchanged with it
 * in one step, so the name is never free for a planter; a directory is
 * kept, moved aside under a unique name, and reported on the debug
 * channel; a file is removed once no writer holds it, and until then
 * nobody can take the lock on the new one. Any other failure to open the
 * file (a descriptor limit, memory, I/O) replaces nothing, and any other
 * process uses no such file. When the lock cannot be had, the alert file
 * is not touched and the debug channel names the lock file, the reason
 * and what was left undone: a raise then records nothing (no registration,
 * e-mail, acknowledgement, sync or mirror) but still runs the LED script,
 * the SMS, the analytics counter, the event log, the system log and the
 * trap; a removal removes nothing.
 *
 * Signals. The operations are not async-signal-safe. One called while the
 * same thread is already inside the library (from a signal handler that
 * interrupted a call) does not run under the outer call's lock: a raise
 * or a removal there records or removes nothing and says so on the debug
 * channel.
 */
#ifndef NASALERT_H
#define NASALERT_H

#include <stdint.h>

#if defined(__GNUC__)
#define NASALERT_API __attribute__((visibility("default")))
#else
#define NASALERT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the fixed text arrays. */
#define NASALERT_TEXT_SIZE 1028 /* message, description, system text */
#define NASALERT_LOGTAG_SIZE 20
#define NASALERT_VARBIND_SIZE 512
#define NASALERT_PARAMETER_SIZE 1024 /* stored parameter string */
#define NASALERT_TIMETEXT_SIZE 68
#define NASALERT_DEBUG_FILE_SIZE 512

#define NASALERT_ALERT_COUNT 101      /* rows of alert_table */
#define NASALERT_SNMP_MAP_COUNT 70    /* rows of alert_snmp_map_table */
#define NASALERT_MAIL_FILTER_COUNT 41 /* entries of alert_mail_filter */
#define NASALERT_LANGUAGE_COUNT 18    /* entries of lang_mapping */

/* One alert kind. Rows of alert_table; message and description hold the
 * texts of the last catalog load. */
typedef struct AlertDefinition {
    int32_t code;
    int32_t priority; /* 0 critical, 1 warning, 2 info */
    char message[NASALERT_TEXT_SIZE];
    char description[NASALERT_TEXT_SIZE];
    int32_t paramCount;
    uint32_t flags; /* bit of value 2: repeat-count suffix */
    char logTag[NASALERT_LOGTAG_SIZE];
    int32_t auxCount;
} AlertDefinition;

/* One entry of the notification filter. */
typedef struct AlertFilterEntry {
    int32_t code;
    int32_t reserved;
} AlertFilterEntry;

/* One SNMP trap mapping. */
typedef struct SnmpMapEntry {
    int32_t code;
    int32_t trapNumber;
    int32_t trapType;
    char varbindFormat[NASALERT_VARBIND_SIZE];
} SnmpMapEntry;

/* One named system text; a row with a null name ends system_txt. */
typedef struct SystemText {
    const char *name;
    char text[NASALERT_TEXT_SIZE];
} SystemText;

/* One stored alert, as kept in the alert file. */
typedef struct AlertXMLNode {
    int32_t customer;
    int32_t alertSeqNum;
    int32_t alertCode;
    int32_t alertID;
    int32_t alertTime;
    char parameter[NASALERT_PARAMETER_SIZE];
    struct AlertXMLNode *next;
    uint32_t counts;
} AlertXMLNode;

typedef struct AlertXMLList {
    int32_t count;
    AlertXMLNode *head;
    AlertXMLNode *tail;
} AlertXMLList;

/* One presented alert, with texts in the configured language. */
typedef struct AlertInfoNode {
    int32_t customer;
    int32_t alertSeqNum;
    int32_t priority;
    int32_t alertCode;
    int32_t alertID;
    char alertMSG[NASALERT_TEXT_SIZE];
    char alertDesc[NASALERT_TEXT_SIZE];
    char parameter[NASALERT_TEXT_SIZE];
    int32_t alertTime;
    char alertTimeText[NASALERT_TIMETEXT_SIZE];
    struct AlertInfoNode *next;
    uint32_t counts;
} AlertInfoNode;

typedef struct AlertInfoList {
    int32_t count;
    AlertInfoNode *head;
    AlertInfoNode *tail;
} AlertInfoList;

/* libxml2's node and document, by their structure tags, so that this
 * header does not need libxml2's headers. */
struct _xmlNode;
struct _xmlDoc;

/* ---- Exported data ----
 * The library's own; see "Threads" above for reading the texts. */
/* The alert definitions, one row per defined code; their message and
 * description are rewritten by every alert catalog load. */
NASALERT_API extern AlertDefinition alert_table[NASALERT_ALERT_COUNT];
/* The codes that send no e-mail and no SMS. */
NASALERT_API extern AlertFilterEntry alert_mail_filter[NASALERT_MAIL_FILTER_COUNT];
/* The codes that send an SNMP trap, with the trap and its varbind format. */
NASALERT_API extern const SnmpMapEntry alert_snmp_map_table[NASALERT_SNMP_MAP_COUNT];
/* The locale names; a language is an index of this table, 0 English. */
NASALERT_API extern const char *lang_mapping[NASALERT_LANGUAGE_COUNT];
/* The named system texts, rewritten by every system catalog load. */
NASALERT_API extern SystemText system_txt[];
/* 1 once initAlertDebug has found the debug switch, else 0. */
NASALERT_API extern int32_t alert_dbg_flag;
/* The debug file the switch names, empty for the console. */
NASALERT_API extern char alert_dbg_file[NASALERT_DEBUG_FILE_SIZE];

/* ---- Alert catalogue ----
 * Lookups read the tables only and take no lock. The loaders rewrite the
 * texts of the exported tables: afterwards alert_table's messages and
 * descriptions (or system_txt's texts) are those of the language loaded. */

/* The row of alert_table that defines the code, or -1 when none does. */
NASALERT_API int findThelertCodeInTable(int alertCode);
/* The index of the code's entry among the first `entries` of `filter`
 * (alert_mail_filter: the codes that send no e-mail or SMS), or -1 when it
 * has none or the filter is null or empty. */
NASALERT_API int findThelertCodeInFilter(int alertCode, const AlertFilterEntry *filter, int entries);
/* The row of alert_snmp_map_table that maps the code to a trap, or -1. */
NASALERT_API int findTheMappingSNMPInTable(int alertCode);
/* Loads the alert catalog of a language (an index of lang_mapping; -1 the
 * configured language, read now) into alert_table's messages and
 * descriptions. An unknown index loads English, with a message on the
 * debug channel; a catalog that cannot be read leaves the texts as they
 * were. Texts a catalog does not name keep their earlier ones. */
NASALERT_API void readAlertInfoFromFile(int language);
/* As readAlertInfoFromFile, for the system catalog and system_txt. */
NASALERT_API void readSystemMsgFromFile(int language);
/* The text of the system text of that name (told apart regardless of
 * case), or null. It points into system_txt, is the library's, and
 * changes with the next readSystemMsgFromFile (also run by getAlertInfo). */
NASALERT_API char *getSystemInfoText(const char *name);
/* Fills `templ` into `out` with the values of the parameter string (split
 * at its commas, up to ten): "%1" to "%9" take values 1 to 9, any other
 * percent sign is copied. `out` receives at most 511 bytes and a NUL;
 * nothing is written when `templ` or `out` is null. Takes no lock. */
NASALERT_API void prepareVariableSubstitute(const char *parameter, const char *templ, char *out);
/* Fills an SNMP varbind format into `out`: with 1 to 6 `values`, each "%s"
 * takes the next value of the parameter string (an empty text beyond
 * them); 0 copies the format; any other number writes nothing. `out` must
 * hold the format, the values used and a NUL. Takes no lock. */
NASALERT_API void prepareVariableSubstituteForSnmp(int values, const char *parameter, const char *format,
                                                   char *out);
/* Formats the definition's description into `out`, each "%s" taking the
 * next text of `slots` (texts 512 bytes apart, paramCount + 1 of them).
 * Returns the length written; -1, writing nothing, for a null `out` or
 * definition or a paramCount outside 0 to 5. `out` must hold the result
 * and a NUL. Takes no lock. */
NASALERT_API int combineAlertDesc(char *out, const AlertDefinition *definition, const char *slots);

/* ---- Stored alert list ----
 * The list and its records are the caller's: made here with calloc,
 * released with freeAlertXMLList (a record alone with free). No lock. */

/* An empty list, or null when memory is exhausted. */
NASALERT_API AlertXMLList *initAlertXMLList(void);
/* A zeroed record, not in any list, or null; the caller frees it. */
NASALERT_API AlertXMLNode *getAlertXMLNode(void);
/* 1 when the list is null or holds no record, else 0. */
NASALERT_API int isAlertXMLEmpty(const AlertXMLList *list);
/* Inserts a copy of `source` (the caller keeps `source`): mode 1 at the
 * tail, any other mode in severity order (in front of the records of its
 * own band, behind those of more severe bands). The copy's sequence number
 * is the count before it. Nothing happens for a null list or source; with
 * no memory, a message on standard output and no record. */
NASALERT_API void insertAlertXMLNode(AlertXMLList *list, const AlertXMLNode *source, int mode);
/* Numbers the records 0, 1, ... in list order; returns the list (null for
 * null). */
NASALERT_API AlertXMLList *reSortAlertSeqNum(AlertXMLList *list);
/* Unlinks and frees the first record with that identifier; returns its
 * code, or -1 when there is none or the list is null. */
NASALERT_API int removeNodeByAlertID(AlertXMLList *list, int alertID);
/* Frees the records and the list; null is allowed. */
NASALERT_API void freeAlertXMLList(AlertXMLList *list);
/* Prints every record's fields on standard output. */
NASALERT_API void printAlertXMLList(const AlertXMLList *list);

/* ---- Alert file ---- */

/* Appends the records of the alert file at `path` to `list`, which may be
 * null to test the file only, each parameter in the form createAlertXml
 * stores (a longer text is cut between characters). Returns 0 when the
 * file was read and parsed; -1 when it is missing, unreadable or not a
 * valid alert document (the reader's message goes to standard output, an
 * unreadable file's reason to the debug channel), or `path` is null. */
NASALERT_API int readAlertXml(const char *path, AlertXMLList *list);
/* Replaces the alert file at `path` with the list's records, in one step
 * (a reader sees the old file or the new one), then runs sync and the
 * flash mirror. The document is made whole in memory, written to a
 * temporary file beside the alert file, flushed, and renamed over it only
 * once the file holds every byte of it; the rewritten file keeps the mode
 * of the one it replaces (a new one is 0644). A parameter is stored as text the file can hold: a byte
 * that XML text cannot carry becomes "?", and a text beyond 1023 bytes
 * ends before the first character that would not fit whole. A file that
 * the last read could not parse is first kept whole, with its mode, under
 * the first name that no file holds of "<path>.unreadable",
 * "<path>.unreadable.1", "<path>.unreadable.2", ... (up to .999), so that
 * no copy ever replaces another; when that copy cannot be made, nothing is
 * written or mirrored. Returns
 * the mirror command's wait status, or -1 when the file could not be
 * replaced (left byte for byte as it was, no temporary file left, the
 * failed step and its reason on the debug channel) or an argument is null.
 * The list stays the caller's. */
NASALERT_API int createAlertXml(const char *path, AlertXMLList *list);
/* The first child element of `node` named `name`, or null. A `dest` of
 * `size` bytes (size > 0) is cleared and receives the element's text, at
 * most size - 1 bytes. */
NASALERT_API struct _xmlNode *searchXmlChildren(struct _xmlNode *node, const char *name, char *dest,
                                                int size);
/* Escapes the text in place when it holds an "&", cut once the escaped text
 * reaches 255 characters: it may write up to 261 bytes whatever the text's
 * length, so the text's buffer must hold at least 261 bytes. Returns the
 * text, or null (the text unchanged) when it is null or holds no "&". */
NASALERT_API char *convertXmlString(char *text);
/* Frees the document (none when null), then calls xmlCleanupParser and
 * xmlMemoryDump. That tears down libxml2's global state for the whole
 * process: no other user of libxml2 in it, in any thread, may be using
 * libxml2 at that moment, as just before exit. The library itself never
 * calls it; to free a document alone, use xmlFreeDoc. */
NASALERT_API void freeXmlMemory(struct _xmlDoc *doc);
/* The value as decimal text, in a buffer of the calling thread's own: the
 * library's, valid until that thread's next call; never null. */
NASALERT_API char *lltoa(int64_t value);

/* ---- Presented alert list ----
 * Lists and records are the caller's, as for the stored list: released with
 * freeAlertInfoList (a record alone with free). */

/* An empty list, or null when memory is exhausted. It first refreshes the
 * debug switch (as initAlertDebug), which may change alert_dbg_flag and
 * alert_dbg_file. */
NASALERT_API AlertInfoList *initAlertInfoList(void);
/* A zeroed record, not in any list, or null; the caller frees it. */
NASALERT_API AlertInfoNode *getAlertInfoNode(void);
/* 1 when the list is null or holds no record, else 0. */
NASALERT_API int isAlertInfoEmpty(const AlertInfoList *list);
/* Appends a copy of `source` (the caller keeps `source`), numbered with the
 * new count (from 1). Nothing happens for a null list or source; with no
 * memory, a message on the debug channel and no record. */
NASALERT_API void insertAlertInfoNode(AlertInfoList *list, const AlertInfoNode *source);
/* Numbers the records 0, 1, ... in list order; returns the list (null for
 * null). */
NASALERT_API AlertInfoList *reSortAlertSeqNumByInfo(AlertInfoList *list);
/* Frees the records and the list; null is allowed. */
NASALERT_API void freeAlertInfoList(AlertInfoList *list);
/* Prints every record's fields on standard output. */
NASALERT_API void printAlertInfoList(const AlertInfoList *list);
/* A new presented record for a stored one, with the texts alert_table
 * holds now and the repeat-count suffix in the language of system_txt; the
 * caller frees it with free. Null for a null record, a code without a
 * definition, or no memory. Loads no catalog. */
NASALERT_API AlertInfoNode *findMappingAlertInfo(const AlertXMLNode *stored);
/* The current alerts as a new presented list, in file order and numbered
 * from 1, the caller's to free with freeAlertInfoList; stored records
 * whose code has no definition are left out. It loads the configured
 * language's system and alert catalogs first: the exported tables hold
 * that language's texts afterwards. An alert file that is missing,
 * unreadable or unparsable gives an empty list; null when no list could be
 * made. */
NASALERT_API AlertInfoList *getAlertInfo(void);
/* As createAlertXml, with the stored fields of each presented record (its
 * texts are not written). */
NASALERT_API int createAlertXmlByInfo(const char *path, AlertInfoList *list);

/* ---- Raising and recording ---- */

/* Raises an alert of a defined code (an undefined one is only traced):
 * holding the alert lock, records it (addAlertInfo) and runs the LED
 * script; when the code passes the configured notification threshold, also
 * sends the SMS, counts it, writes the event log, the system log and the
 * SNMP trap. That path loads the configured language's alert catalog for
 * the SMS, then English for the logs: alert_table's texts are English
 * afterwards. Refreshes the debug switch first. `parameter` may be null.
 * Without the alert lock the alert is not recorded (see "The alert lock").
 * Nothing is returned; failures go to the debug channel.
 * Repeat interval: when the configuration store's integer
 * "/system_mgr/mail/alert_repeat_interval" is positive, a repeat that
 * merges into a stored alert whose time (that of its last announced
 * occurrence) is less than that many seconds ago is only counted: the
 * record's count grows by one and the alert file is rewritten and synced,
 * and nothing else happens (no registration, acknowledgement, e-mail, LED,
 * SMS, analytics, event log, system log or trap, no flash mirror). The
 * record keeps its identifier, time and parameters, so the first repeat
 * after the interval is announced as ever, with the whole count. A stored
 * time ahead of the clock is never within the interval. Missing, 0 or
 * negative: every repeat is announced. The setting is read only for a
 * raise that merges (one more read of the store); a counted repeat costs a
 * read and rewrite of the alert file and one sync, and leaves the flash
 * mirror with the count of the last announced occurrence. */
NASALERT_API void fireAlert(int customer, int alertCode, const char *parameter);
/* Sets or clears an fcntl record lock of `len` bytes from `offset`
 * (`whence` as for lseek, `len` 0 to the end): `cmd` F_SETLK64 or
 * F_SETLKW64, `type` F_RDLCK, F_WRLCK or F_UNLCK. Returns fcntl's result
 * (-1 with errno). The alert lock is a write lock on the whole lock file;
 * a caller holding it this way may raise and remove inside it (see "The
 * alert lock"). */
NASALERT_API int lock_reg(int fd, int cmd, int type, int64_t offset, int whence, int64_t len);
/* Records an occurrence: registers it with the host's alert service (as
 * updateAlertToQOR does), then merges it into the stored record of its
 * repeat or adds a record, and rewrites the alert file. Only once the new
 * file is in place does it withdraw (acknowledge) a merged repeat's old
 * identifier and start the e-mail script (as updateAlertToQOR would); when
 * the file could not be written, or no record could be had, it says so
 * ("Can not record alertCode:N" on the debug channel), withdraws the
 * identifier it registered and starts no e-mail. The parameter string is
 * taken in the form the file stores it (see createAlertXml) for all three,
 * so raises that store the same text merge. Codes outside 1 to 2999
 * are refused with a message; an alert file that cannot be read is left
 * as it is, and nothing is registered. A repeat within the repeat interval
 * (see fireAlert) is only counted: not registered, no acknowledgement, no
 * e-mail, no flash mirror. Does not take the alert lock itself (fireAlert
 * does). */
NASALERT_API void addAlertInfo(int customer, int alertCode, const char *parameter);
/* Registers an occurrence with the host's alert service and starts the
 * e-mail script at once when the code passes the configured mail threshold
 * and the mail filter (fireAlert and addAlertInfo start it only once the
 * alert is recorded). The registration gets the parameter string as the
 * alert file would store it (see createAlertXml). Returns the occurrence's
 * identifier as the registration printed it, 0 when it printed none or on
 * failure. */
NASALERT_API int updateAlertToQOR(int alertCode, const char *parameter);
/* The stored record that a new occurrence of the code with this parameter
 * string would merge into, or null when it makes a record of its own (or
 * the list is null, or the code undefined). Parameters are compared as the
 * alert file stores them (see createAlertXml), the given one and the
 * records' alike: texts the file holds as given compare byte for byte.
 * The record is the list's. No lock. */
NASALERT_API AlertXMLNode *isNeedToCreateNewNode(const AlertXMLList *list, int alertCode,
                                                 const char *parameter);

/* ---- Removing ----
 * The removals of stored alerts hold the alert lock from their read of the
 * alert file to its rewrite, and start the acknowledgement of each alert
 * they remove once the file without it is in place: a removal whose file
 * could not be written acknowledges nothing. An alert file that cannot be
 * read is never rewritten, nor is it touched when the lock cannot be had. */

/* Removes the stored alert with that identifier and rewrites the file.
 * Returns 0 when it was removed and the file replaced, 1 otherwise (no such
 * alert, no list, or the write failed). Sends no acknowledgement. */
NASALERT_API int removeQORAlert(int unused, int alertID);
/* Removes every stored alert, acknowledging each. */
NASALERT_API void removeAllAlertInfo(void);
/* Removes the first stored alert of a band: `bandSelector` 1001 to 1999
 * the warnings (codes 1001 to 1999), above 2000 the infos (codes above
 * 2000); any other selector, and a band without alerts, changes nothing. */
NASALERT_API void removeWarningOrInfoAlert(int bandSelector);
/* Removes the current alert at that position of the presented list (as
 * getAlertInfo numbers it, from 1) and rewrites the file; like getAlertInfo
 * it loads the configured language's catalogs. */
NASALERT_API void removeSingleAlertInfo(int unused, int alertSeqNum);
/* Removes every current alert of the code, and with `matchParameter` set
 * only those whose parameter string equals `parameter` in any letter case
 * (an empty one for null), both compared in the form the alert file stores
 * (see readAlertXml), so the text an alert was raised with finds it;
 * rewrites the file when any went. Loads the
 * configured language's catalogs, as getAlertInfo does. */
NASALERT_API void removeAlertsByAlertCode(int unused, int alertCode, int matchParameter,
                                          const char *parameter);
/* Unlinks, acknowledges and frees the record of the caller's list with
 * that sequence number; returns its code, or -1 when there is none (or the
 * list is null or empty). The alert file is not touched. (Within
 * removeSingleAlertInfo and removeAlertsByAlertCode the acknowledgements
 * wait for the rewrite, as every removal's do.) */
NASALERT_API int removeAlertInfoNode(AlertInfoList *list, int alertSeqNum);
/* As removeAlertInfoNode for every record of the code (matched as in
 * removeAlertsByAlertCode); returns how many went. */
NASALERT_API int removeAllAlertInfoNodeByAlertCode(AlertInfoList *list, int alertCode, int matchParameter,
                                                   const char *parameter);

/* ---- Debug ---- */

/* Reads the debug switch file: when it is there (a plain file of root or
 * of the caller, writable by nobody else), debug mode goes on
 * (alert_dbg_flag 1) and alert_dbg_file takes the file name the switch
 * holds, when it holds one; otherwise alert_dbg_file is cleared. Debug mode,
 * once on, stays on for the process. Always returns 0. */
NASALERT_API int initAlertDebug(void);

#ifdef __cplusplus
}
#endif

#endif /* NASALERT_H */
