/* The HDOP and altitude of a cycle as its GGA sentence writes them ("0.9", "545.4"): the fix
 * record keeps only their integer parts. */
#ifndef QZGPX_GGA_TEXT_H
#define QZGPX_GGA_TEXT_H

#include <orbimux_plugin.h>

typedef struct GgaText {
    char hdop[16];     /* empty when the cycle gave none usable */
    char altitude[16]; /* metres; empty unless the unit field is "M" */
} GgaText;

/* Reads the GGA line of a cycle text (the engine's cycleText, NUL-terminated) that the
 * engine took the fix from: of any two-letter talker ("$GPGGA", "$GNGGA", ...), the first
 * whose position is the fix's. A field is taken only when it is a plain decimal number
 * ("-12", "0.9") short enough for its buffer; otherwise, and without such a line, it is
 * left empty. */
void GgaTextRead(GgaText *out, const char *cycleText, const FixRecord *fix);

#endif
