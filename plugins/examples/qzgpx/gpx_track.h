/* A GPX 1.0 track file that is a complete document after every point.
 *
 * The closing tags sit at the end of the file from the start on; each new point is written
 * over them together with a fresh copy of them, in one write, and flushed. A file cut short
 * by a crash or a power loss therefore ends after some whole point and still parses.
 * Numbers are formatted without the C library's locale, so a decimal point stays a point.
 * Not thread-safe: the host calls plug-ins on its one user-interface thread. */
#ifndef QZGPX_GPX_TRACK_H
#define QZGPX_GPX_TRACK_H

#include "gga_text.h"

#include <orbimux_plugin.h>

typedef struct GpxTrack {
    HANDLE file;          /* INVALID_HANDLE_VALUE while not recording */
    DWORD closingOffset;  /* where the closing tags start: the next point goes there */
    uint32_t points;      /* points written so far */
    WCHAR name[MAX_PATH]; /* the file's device path, empty while not recording */
} GpxTrack;

/* An idle track (no file). */
void GpxTrackInit(GpxTrack *track);

/* Closes any file still open, then creates "<folder>TRKyyyymmddhhmmss.gpx" from start (UTC),
 * with "-2" ... "-99" before the extension when that name is taken, and writes an empty
 * track. folder is a plain prefix ending in a backslash. FALSE when no file can be created
 * (the track stays idle). */
BOOL GpxTrackStart(GpxTrack *track, LPCWSTR folder, const SYSTEMTIME *start);

/* Appends one track point: position, elevation, time (when the record has one), course,
 * speed in m/s, satellites used and HDOP. Elevation and HDOP are the cycle's GGA texts when
 * gga has them (NULL: none), the record's whole numbers otherwise. A point whose coordinates
 * are outside the globe is left out. FALSE when nothing was appended. */
BOOL GpxTrackAppend(GpxTrack *track, const FixRecord *fix, const GgaText *gga);

/* Closes the file (already a complete document) and makes the track idle. */
void GpxTrackStop(GpxTrack *track);

static inline BOOL GpxTrackIsRecording(const GpxTrack *track) {
    return track->file != INVALID_HANDLE_VALUE;
}

#endif
