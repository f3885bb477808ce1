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
 * readSystemMsgFromFile, and getAlertInfo and fireAlert, which load them)
 * or refreshes the debug switch (initAlertDebug, initAlertInfoList,
 * fireAlert), may read a text half rewritten. Read them where no other
 * thread calls the library, or call the library for what they hold.
 *
 * fork(). A fork in one thread while another is inside the library waits
 * until that call has ended; the child finds the library free to use.
 *
 * libxml2. The library's own reads and writes of the alert file free their
 * documents and leave libxml2's global state alone, so the caller may use
 * libxml2 itself, from any thread. Only freeXmlMemory resets that state.
 *
 * Host commands. Raising and removing alerts run the appliance's commands
 * as child processes of the caller. They inherit the caller's signal mask
 * and environment, exactly as a shell started with system() would pass
 * them on: a signal the caller blocks stays blocked in them, and every
 * variable of its environment reaches them. The background commands
 * (e-mail, SMS, SNMP trap, acknowledgement) are started through a middle
 * process that exits at once, so they are never the caller's children; but
 * a caller that is a child subreaper (PR_SET_CHILD_SUBREAPER) adopts them
 * when that middle process exits, and must reap them, or they stay its
 * zombies. Starting one costs the same whatever the caller's size: nothing
 * of the caller is copied.
 *
 * Deadlines. Every command an operation waits for (the registration, the
 * LED script, the analytics counter, the logger, sync and the flash
 * mirror) runs in a process group of its own and is killed with that group
 * when it has not ended by its deadline (30 seconds unless the library was
 * built with another NASALERT_COMMAND_DEADLINE); the stop is reported on
 * the debug channel and the operation goes on as for a failed command, its
 * alert still recorded. Raising and removing wait for the alert lock at
 * most seven deadlines.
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

/* ---- Exported data ---- */
NASALERT_API extern AlertDefinition alert_table[NASALERT_ALERT_COUNT];
NASALERT_API extern AlertFilterEntry alert_mail_filter[NASALERT_MAIL_FILTER_COUNT];
NASALERT_API extern const SnmpMapEntry alert_snmp_map_table[NASALERT_SNMP_MAP_COUNT];
NASALERT_API extern const char *lang_mapping[NASALERT_LANGUAGE_COUNT];
NASALERT_API extern SystemText system_txt[];
NASALERT_API extern int32_t alert_dbg_flag;
NASALERT_API extern char alert_dbg_file[NASALERT_DEBUG_FILE_SIZE];

/* ---- Alert catalogue ---- */
NASALERT_API int findThelertCodeInTable(int alertCode);
NASALERT_API int findThelertCodeInFilter(int alertCode, const AlertFilterEntry *filter, int entries);
NASALERT_API int findTheMappingSNMPInTable(int alertCode);
NASALERT_API void readAlertInfoFromFile(int language);
NASALERT_API void readSystemMsgFromFile(int language);
NASALERT_API char *getSystemInfoText(const char *name);
NASALERT_API void prepareVariableSubstitute(const char *parameter, const char *templ, char *out);
NASALERT_API void prepareVariableSubstituteForSnmp(int values, const char *parameter, const char *format,
                                                   char *out);
NASALERT_API int combineAlertDesc(char *out, const AlertDefinition *definition, const char *slots);

/* ---- Stored alert list ---- */
NASALERT_API AlertXMLList *initAlertXMLList(void);
NASALERT_API AlertXMLNode *getAlertXMLNode(void);
NASALERT_API int isAlertXMLEmpty(const AlertXMLList *list);
NASALERT_API void insertAlertXMLNode(AlertXMLList *list, const AlertXMLNode *source, int mode);
NASALERT_API AlertXMLList *reSortAlertSeqNum(AlertXMLList *list);
NASALERT_API int removeNodeByAlertID(AlertXMLList *list, int alertID);
NASALERT_API void freeAlertXMLList(AlertXMLList *list);
NASALERT_API void printAlertXMLList(const AlertXMLList *list);

/* ---- Alert file ---- */
NASALERT_API int readAlertXml(const char *path, AlertXMLList *list);
NASALERT_API int createAlertXml(const char *path, AlertXMLList *list);
NASALERT_API struct _xmlNode *searchXmlChildren(struct _xmlNode *node, const char *name, char *dest,
                                                int size);
/* Escapes the text in place when it holds an "&", cut once the escaped text
 * reaches 255 characters: it may write up to 261 bytes whatever the text's
 * length, so the text's buffer must hold at least 261 bytes. */
NASALERT_API char *convertXmlString(char *text);
/* Frees the document (none when null), then calls xmlCleanupParser and
 * xmlMemoryDump. That tears down libxml2's global state for the whole
 * process: no other user of libxml2 in it, in any thread, may be using
 * libxml2 at that moment, as just before exit. The library itself never
 * calls it; to free a document alone, use xmlFreeDoc. */
NASALERT_API void freeXmlMemory(struct _xmlDoc *doc);
/* The value as decimal text, in a buffer of the calling thread's own. */
NASALERT_API char *lltoa(int64_t value);

/* ---- Presented alert list ---- */
NASALERT_API AlertInfoList *initAlertInfoList(void);
NASALERT_API AlertInfoNode *getAlertInfoNode(void);
NASALERT_API int isAlertInfoEmpty(const AlertInfoList *list);
NASALERT_API void insertAlertInfoNode(AlertInfoList *list, const AlertInfoNode *source);
NASALERT_API AlertInfoList *reSortAlertSeqNumByInfo(AlertInfoList *list);
NASALERT_API void freeAlertInfoList(AlertInfoList *list);
NASALERT_API void printAlertInfoList(const AlertInfoList *list);
NASALERT_API AlertInfoNode *findMappingAlertInfo(const AlertXMLNode *stored);
NASALERT_API AlertInfoList *getAlertInfo(void);
NASALERT_API int createAlertXmlByInfo(const char *path, AlertInfoList *list);

/* ---- Raising and recording ---- */
NASALERT_API void fireAlert(int customer, int alertCode, const char *parameter);
NASALERT_API int lock_reg(int fd, int cmd, int type, int64_t offset, int whence, int64_t len);
NASALERT_API void addAlertInfo(int customer, int alertCode, const char *parameter);
NASALERT_API int updateAlertToQOR(int alertCode, const char *parameter);
NASALERT_API AlertXMLNode *isNeedToCreateNewNode(const AlertXMLList *list, int alertCode,
                                                 const char *parameter);

/* ---- Removing ---- */
NASALERT_API int removeQORAlert(int unused, int alertID);
NASALERT_API void removeAllAlertInfo(void);
NASALERT_API void removeWarningOrInfoAlert(int bandSelector);
NASALERT_API void removeSingleAlertInfo(int unused, int alertSeqNum);
NASALERT_API void removeAlertsByAlertCode(int unused, int alertCode, int matchParameter,
                                          const char *parameter);
NASALERT_API int removeAlertInfoNode(AlertInfoList *list, int alertSeqNum);
NASALERT_API int removeAllAlertInfoNodeByAlertCode(AlertInfoList *list, int alertCode, int matchParameter,
                                                   const char *parameter);

/* ---- Debug ---- */
NASALERT_API int initAlertDebug(void);

#ifdef __cplusplus
}
#endif

#endif /* NASALERT_H */
