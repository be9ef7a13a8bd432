#include "gga_text.h"

#include <string.h>

/* Start of field `index` (0: the sentence's address) of a line whose fields end at ',' and
 * whose last one ends at '*', CR, LF or NUL; NULL when the line has fewer fields. */
static const char *FieldStart(const char *line, int index) {
    const char *p = line;
    for (int i = 0; i < index; ++i) {
        p = strpbrk(p, ",*\r\n");
        if (!p || *p != ',')
            return NULL;
        ++p;
    }
    return p;
}

static size_t FieldLength(const char *field) { return strcspn(field, ",*\r\n"); }

/* Copies the field when it is a decimal number that fits; an empty result otherwise. */
static void CopyNumber(char *out, size_t size, const char *field, int allowSign) {
    out[0] = '\0';
    if (!field)
        return;
    size_t length = FieldLength(field), at = 0, digits = 0;
    int dot = 0;
    if (allowSign && at < length && field[at] == '-')
        ++at;
    for (; at < length; ++at) {
        if (field[at] >= '0' && field[at] <= '9')
            ++digits;
        else if (field[at] == '.' && !dot)
            dot = 1;
        else
            return;
    }
    if (digits == 0 || length >= size)
        return;
    memcpy(out, field, length);
    out[length] = '\0';
}

void GgaTextRead(GgaText *out, const char *cycleText) {
    out->hdop[0] = '\0';
    out->altitude[0] = '\0';
    /* The record is filled from the cycle's $GPGGA lines, the last one winning. */
    const char *gga = NULL;
    for (const char *p = strstr(cycleText, "$GPGGA,"); p; p = strstr(p + 1, "$GPGGA,"))
        gga = p;
    if (!gga)
        return;
    CopyNumber(out->hdop, sizeof out->hdop, FieldStart(gga, 8), 0);
    const char *unit = FieldStart(gga, 10);
    if (unit && FieldLength(unit) == 1 && unit[0] == 'M')
        CopyNumber(out->altitude, sizeof out->altitude, FieldStart(gga, 9), 1);
}
