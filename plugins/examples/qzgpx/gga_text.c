#include "gga_text.h"

#include <math.h>
#include <stdlib.h>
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

/* ddmm.mmmm (degreeDigits 2) or dddmm.mmmm (3) and its hemisphere, as signed degrees, the
 * way the engine reads them; NaN for a field too short. */
static double Degrees(const char *field, const char *hemisphere, int degreeDigits) {
    if (!field || !hemisphere || FieldLength(field) < (size_t)degreeDigits + 1)
        return NAN;
    int degrees = 0;
    for (int i = 0; i < degreeDigits; ++i) {
        if (field[i] < '0' || field[i] > '9')
            return NAN;
        degrees = degrees * 10 + (field[i] - '0');
    }
    double value = strtod(field + degreeDigits, NULL) * (1.0 / 60.0) + degrees;
    return hemisphere[0] == 'S' || hemisphere[0] == 'W' ? -value : value;
}

static int SamePlace(double a, double b) { return a - b < 1e-9 && b - a < 1e-9; }

/* "$GPGGA," and the like: a two-letter talker other than a proprietary one. */
static int IsGga(const char *line) {
    return line[0] == '$' && line[1] >= 'A' && line[1] <= 'Z' && line[1] != 'P' && line[2] >= 'A' &&
           line[2] <= 'Z' && strncmp(line + 3, "GGA,", 4) == 0;
}

void GgaTextRead(GgaText *out, const char *cycleText, const FixRecord *fix) {
    out->hdop[0] = '\0';
    out->altitude[0] = '\0';
    if (!fix)
        return;
    const char *gga = NULL;
    for (const char *line = cycleText; line && *line && !gga;) {
        if (IsGga(line) &&
            SamePlace(Degrees(FieldStart(line, 2), FieldStart(line, 3), 2), fix->latitude) &&
            SamePlace(Degrees(FieldStart(line, 4), FieldStart(line, 5), 3), fix->longitude))
            gga = line;
        line = strchr(line, '\n');
        if (line)
            ++line;
    }
    if (!gga)
        return;
    CopyNumber(out->hdop, sizeof out->hdop, FieldStart(gga, 8), 0);
    const char *unit = FieldStart(gga, 10);
    if (unit && FieldLength(unit) == 1 && unit[0] == 'M')
        CopyNumber(out->altitude, sizeof out->altitude, FieldStart(gga, 9), 1);
}
