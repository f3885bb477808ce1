/* The record layouts of the public header, checked by a C compiler: field
 * order, array sizes and offsets on this target (4- or 8-byte links). */
#include "nasalert.h"

#include <stddef.h>
#include <stdio.h>

/* The build itself is most of this test: the macros turn every expected offset and size into a
   static assertion, so a moved or resized field stops compilation. Expected values that depend on
   links are written in terms of P, so one set of lines serves both pointer widths. Running the
   program adds only the comparison of table lengths, with exit status 1 on a difference. */
#define P sizeof(void *)
/* Rounds x up to a multiple of a: ALIGN_UP(1044, 8) is 1051 / 8 * 8 = 1048, while ALIGN_UP(1044,
   4) stays 1044. */
#define ALIGN_UP(x, a) (((x) + (a)-1) / (a) * (a))
#define AT(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field)
#define SIZE(type, size) _Static_assert(sizeof(type) == (size), "sizeof " #type)

AT(AlertDefinition, code, 0);
AT(AlertDefinition, priority, 4);
AT(AlertDefinition, message, 8);
AT(AlertDefinition, description, 1036);
AT(AlertDefinition, paramCount, 2064);
AT(AlertDefinition, flags, 2068);
AT(AlertDefinition, logTag, 2072);
AT(AlertDefinition, auxCount, 2092);
SIZE(AlertDefinition, 2096);

AT(AlertFilterEntry, code, 0);
AT(AlertFilterEntry, reserved, 4);
SIZE(AlertFilterEntry, 8);

AT(SnmpMapEntry, code, 0);
AT(SnmpMapEntry, trapNumber, 4);
AT(SnmpMapEntry, trapType, 8);
AT(SnmpMapEntry, varbindFormat, 12);
SIZE(SnmpMapEntry, 524);

AT(SystemText, name, 0);
AT(SystemText, text, P);
SIZE(SystemText, ALIGN_UP(P + 1028, P));

AT(AlertXMLNode, customer, 0);
AT(AlertXMLNode, alertSeqNum, 4);
AT(AlertXMLNode, alertCode, 8);
AT(AlertXMLNode, alertID, 12);
AT(AlertXMLNode, alertTime, 16);
AT(AlertXMLNode, parameter, 20);
/* With 8-byte links, four bytes of padding put next at 1048 and counts at 1056, and the size
   rounds from 1060 up to 1064. */
AT(AlertXMLNode, next, ALIGN_UP(1044, P));
AT(AlertXMLNode, counts, ALIGN_UP(1044, P) + P);
SIZE(AlertXMLNode, ALIGN_UP(ALIGN_UP(1044, P) + P + 4, P));

AT(AlertXMLList, count, 0);
AT(AlertXMLList, head, P);
AT(AlertXMLList, tail, 2 * P);
SIZE(AlertXMLList, 3 * P);

AT(AlertInfoNode, customer, 0);
AT(AlertInfoNode, alertSeqNum, 4);
AT(AlertInfoNode, priority, 8);
AT(AlertInfoNode, alertCode, 12);
AT(AlertInfoNode, alertID, 16);
AT(AlertInfoNode, alertMSG, 20);
AT(AlertInfoNode, alertDesc, 1048);
AT(AlertInfoNode, parameter, 2076);
AT(AlertInfoNode, alertTime, 3104);
AT(AlertInfoNode, alertTimeText, 3108);
/* 3176 is a multiple of both 4 and 8, so this link needs no rounding. */
AT(AlertInfoNode, next, 3176);
AT(AlertInfoNode, counts, 3176 + P);
SIZE(AlertInfoNode, ALIGN_UP(3176 + P + 4, P));

AT(AlertInfoList, count, 0);
AT(AlertInfoList, head, P);
AT(AlertInfoList, tail, 2 * P);
SIZE(AlertInfoList, 3 * P);

/* alertTime is a signed 32-bit field on every target, whatever time_t is. */
_Static_assert(sizeof(((AlertXMLNode *)0)->alertTime) == 4, "AlertXMLNode.alertTime is 32-bit");
_Static_assert(sizeof(((AlertInfoNode *)0)->alertTime) == 4, "AlertInfoNode.alertTime is 32-bit");
/* Casting -1 to the field's own type gives a negative value only if that type is signed. */
_Static_assert((int32_t)-1 < 0 && (__typeof__(((AlertXMLNode *)0)->alertTime))-1 < 0, "alertTime is signed");
_Static_assert((__typeof__(((AlertXMLNode *)0)->counts))-1 > 0, "counts is unsigned");

int main(void) {
    /* The tables have their stated lengths as seen through the header. */
    if (sizeof alert_table / sizeof alert_table[0] != 101 ||
        sizeof alert_mail_filter / sizeof alert_mail_filter[0] != 41 ||
        sizeof alert_snmp_map_table / sizeof alert_snmp_map_table[0] != 70 ||
        sizeof lang_mapping / sizeof lang_mapping[0] != 18 || sizeof alert_dbg_file != 512) {
        fprintf(stderr, "exported table sizes differ from the header\n");
        return 1;
    }
    printf("record layouts hold for %u-byte links\n", (unsigned)P);
    return 0;
}
