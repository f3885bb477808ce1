/* The configuration store client, as the library uses it. */
#ifndef NASALERT_PLATFORM_XMLDBC_H
#define NASALERT_PLATFORM_XMLDBC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The integer stored under a key path such as "/language". */
int xml_get_int(const char *key);

#ifdef __cplusplus
}
#endif

#endif
