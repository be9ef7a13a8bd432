/*
 * Keeps a GPX file growing one point at a time by overwriting its tail in place. GpxTrackStart
 * creates the file and writes the header with an empty segment, and GpxTrackAppend formats a point
 * in memory and hands it to WriteAt. closingOffset ties them together: it moves on by the point's
 * length only, and only after a successful write. GpxTrackInit must run before the first start,
 * because starting begins by closing whatever handle the track holds.
 */
#include "gpx_track.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static const char kClosing[] = "</trkseg>\n</trk>\n</gpx>\n";

/* value / 10^decimals as decimal text with exactly that many decimals ("-0.5000000"). */
static int FormatFixed(char *out, size_t size, int64_t value, int decimals) {
    /* With 7 decimals the scale is 10000000, so -5000000 splits into 0 and 5000000 and prints as
       "-0.5000000". The sign is kept apart because a whole part of 0 could not carry it. */
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const char *sign = value < 0 ? "-" : "";
    /* Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
       counterpart does not fit the signed type. */
    uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
    /* The remainder is padded with zeros to the full width: 1305 with 2 decimals gives "13.05",
       not "13.5". */
    return snprintf(out, size, "%s%llu.%0*llu", sign, (unsigned long long)(magnitude / scale),
                    decimals, (unsigned long long)(magnitude % scale));
}

/* Rounds half away from zero to an integer number of 10^-decimals. */
static int64_t Scaled(double value, double scale) {
    double scaled = value * scale;
    /* The cast drops the fraction towards zero, so the half must carry the value's own sign: -2.7
       becomes -3.2 and then -3. */
    return (int64_t)(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

static BOOL WriteAt(GpxTrack *track, DWORD offset, const char *text, DWORD length) {
    DWORD written = 0;
    if (SetFilePointer(track->file, (LONG)offset, NULL, FILE_BEGIN) != offset)
        return FALSE;
    /* A short write counts as a failure too, so the caller does not move its offset past text that
       is not all there. */
    if (!WriteFile(track->file, text, length, &written, NULL) || written != length)
        return FALSE;
    FlushFileBuffers(track->file);
    return TRUE;
}

void GpxTrackInit(GpxTrack *track) {
    /* Zero bytes are not the idle state: a merely zeroed track would look as if it were recording. */
    track->file = INVALID_HANDLE_VALUE;
    track->closingOffset = 0;
    track->points = 0;
    track->name[0] = 0;
}

static HANDLE CreateTrackFile(GpxTrack *track, LPCWSTR folder, const SYSTEMTIME *start) {
    for (int attempt = 1; attempt < 100; ++attempt) {
        WCHAR suffix[8] = L"";
        /* The first attempt has no suffix and the last one gives "-99", which fits the 8
           characters with its terminator. */
        if (attempt > 1)
            swprintf(suffix, sizeof suffix / sizeof suffix[0], L"-%d", attempt);
        int length = swprintf(track->name, MAX_PATH, L"%lsTRK%04d%02d%02d%02d%02d%02d%ls.gpx",
                              folder, start->wYear, start->wMonth, start->wDay, start->wHour,
                              start->wMinute, start->wSecond, suffix);
        /* swprintf reports a path that does not fit as a negative value, and a longer suffix would
           not help. */
        if (length < 0)
            break;
        /* Readers may copy the file while it grows; nobody else may write it. */
        HANDLE file = CreateFileW(track->name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        /* Only a taken name is worth another number. CREATE_NEW refuses an existing file instead
           of emptying it, so an earlier track is kept; other errors end the search at once. */
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    track->name[0] = 0;
    return INVALID_HANDLE_VALUE;
}

BOOL GpxTrackStart(GpxTrack *track, LPCWSTR folder, const SYSTEMTIME *start) {
    /* A running track ends here even if the new file then cannot be created. */
    GpxTrackStop(track);
    HANDLE file = CreateTrackFile(track, folder, start);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;

    /* One stamp serves three places: whole in the time element, its first 10 characters as the
       date, and 8 characters from position 11, just past the 'T', as the clock time in the name. */
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", start->wYear, start->wMonth,
             start->wDay, start->wHour, start->wMinute, start->wSecond);
    char header[768];
    int length = snprintf(header, sizeof header,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<gpx version=\"1.0\" creator=\"Orbimux qzgpx\""
                          " xmlns=\"http://www.topografix.com/GPX/1/0\""
                          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                          " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/0"
                          " http://www.topografix.com/GPX/1/0/gpx.xsd\">\n"
                          "<time>%s</time>\n"
                          "<trk>\n<name>%.10s %.8s</name>\n<trkseg>\n%s",
                          stamp, stamp, stamp + 11, kClosing);
    /* The handle is stored before the write because WriteAt uses it, and so that GpxTrackStop can
       close it on failure. */
    track->file = file;
    track->points = 0;
    /* The header text already ends with the closing tags, so taking their length off gives the
       place right after the opening trkseg line. */
    track->closingOffset = (DWORD)length - (DWORD)strlen(kClosing);
    if (!WriteAt(track, 0, header, (DWORD)length)) {
        GpxTrackStop(track);
        return FALSE;
    }
    return TRUE;
}

BOOL GpxTrackAppend(GpxTrack *track, const FixRecord *fix, const GgaText *gga) {
    if (!GpxTrackIsRecording(track))
        return FALSE;
    if (fix->latitude < -90.0 || fix->latitude > 90.0 || fix->longitude < -180.0 ||
        fix->longitude > 180.0)
        return FALSE;

    char lat[32], lon[32], speed[32];
    FormatFixed(lat, sizeof lat, Scaled(fix->latitude, 1e7), 7);
    FormatFixed(lon, sizeof lon, Scaled(fix->longitude, 1e7), 7);
    /* km/h to m/s, in hundredths, rounded half up. */
    int64_t kmh = fix->speed;
    /* Hundredths of m/s are km/h * 1000 / 36, and 18 is half the divisor: 50 km/h gives 50018 / 36
       = 1389, written "13.89". */
    FormatFixed(speed, sizeof speed, (kmh * 1000 + (kmh < 0 ? -18 : 18)) / 36, 2);

    /* Stays empty for a zero or unconvertible time, which leaves the whole element out of the
       point. */
    char time[96] = "";
    SYSTEMTIME utc;
    if ((fix->fixTime.dwLowDateTime || fix->fixTime.dwHighDateTime) &&
        FileTimeToSystemTime(&fix->fixTime, &utc))
        snprintf(time, sizeof time, "<time>%04d-%02d-%02dT%02d:%02d:%02d.%03dZ</time>", utc.wYear,
                 utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);

    /* GPX 1.0 wants a course below 360: the engine's rounding can give 360 itself. */
    int course = ((fix->course % 360) + 360) % 360;

    /* As large as the GgaText fields, so their texts are copied uncut. */
    char ele[16], hdop[16];
    if (gga && gga->altitude[0])
        snprintf(ele, sizeof ele, "%s", gga->altitude);
    else
        snprintf(ele, sizeof ele, "%d", fix->altitude);
    if (gga && gga->hdop[0])
        snprintf(hdop, sizeof hdop, "%s", gga->hdop);
    else
        snprintf(hdop, sizeof hdop, "%d", fix->hdop < 0 ? 0 : fix->hdop);

    char point[512];
    int pointLength =
        snprintf(point, sizeof point,
                 "<trkpt lat=\"%s\" lon=\"%s\"><ele>%s</ele>%s<course>%d</course><speed>%s</speed>"
                 "<sat>%d</sat><hdop>%s</hdop></trkpt>\n",
                 lat, lon, ele, time, course, speed,
                 fix->satellitesUsed < 0 ? 0 : fix->satellitesUsed, hdop);
    /* The copy relies on pointLength being less than the size of point; the bounded field buffers
       above keep it so. */
    char both[sizeof point + sizeof kClosing];
    memcpy(both, point, (size_t)pointLength);
    memcpy(both + pointLength, kClosing, sizeof kClosing);

    /* strlen leaves out the terminator that was copied with the tags, so no NUL byte reaches the
       file. */
    DWORD total = (DWORD)pointLength + (DWORD)strlen(kClosing);
    if (!WriteAt(track, track->closingOffset, both, total))
        return FALSE;
    /* The next point starts where this one ended, over the tags just written. After a failed write
       the offset stays, and the next point goes to the same place. */
    track->closingOffset += (DWORD)pointLength;
    track->points++;
    return TRUE;
}

void GpxTrackStop(GpxTrack *track) {
    if (track->file != INVALID_HANDLE_VALUE)
        CloseHandle(track->file);
    /* Resetting the handle makes a second stop harmless. */
    GpxTrackInit(track);
}
