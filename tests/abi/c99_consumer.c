/* The header compiles as strict C99 and its functions can be named. */
#include "nasalert.h"

void (*const raise_alert)(int, int, const char *) = fireAlert;
AlertInfoList *(*const present_alerts)(void) = getAlertInfo;
