// NMEA parsing for the fix record: the GGA, GSV and RMC parsers of the GPS talker and of every
// talker, and the satellite numbering of the constellations. Every test is made before the
// first write, so a rejected sentence leaves the record exactly as it was. Fields are split
// and numbers read by the scanner (engine/nmea_scan.h): the bounded digit reader wherever a
// fixed count of digits is expected, the decimal readings elsewhere.
#include "engine/nmea.h"

#include <platform/timing.h>

#include <cstdint>
#include <cstring>

namespace {

// Double to a 32-bit integer, truncating toward zero; out of range saturates and NaN gives 0,
// so that nonsense in a field gives a defined (if meaningless) value.
int32_t TruncateToInt32(double value) {
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// True when the text has at least n characters.
inline bool HasLength(const char *text, int n) {
    for (int i = 0; i < n; ++i)
        if (!text[i])
            return false;
    return true;
}

// The bodies of the GGA and RMC parsers, once the sentence's type is known.
int TakeGga(FixRecord *record, char *line, size_t length);
int TakeRmc(FixRecord *record, char *line, size_t length);

} // namespace

int ParseGga(FixRecord *record, char *line) {
    return HasPrefix(line, "$GPGGA,") ? ParseGga(record, line, std::strlen(line)) : 0;
}

int ParseGga(FixRecord *record, char *line, size_t length) {
    if (length < 7 || !HasPrefix(line, "$GPGGA,"))
        return 0;
    return TakeGga(record, line, length);
}

namespace {

int TakeGga(FixRecord *record, char *line, size_t length) {
    char *f[kFieldTableSize];
    int commas = SplitFields(line, length, f);
    if (commas < 12 || !HasLength(f[1], 6) || !HasLength(f[2], 3) || !HasLength(f[4], 4))
        return 0;
    std::memset(record, 0, sizeof *record);

    constexpr double kOneSixtieth = 1.0 / 60.0;
    double latitude = ReadDecimal(f[2] + 2) * kOneSixtieth + ReadDigits(f[2], 2);
    if (f[3][0] == 'S')
        latitude = -latitude;
    record->latitude = latitude;
    double longitude = ReadDecimal(f[4] + 3) * kOneSixtieth + ReadDigits(f[4], 3);
    if (f[5][0] == 'W')
        longitude = -longitude;
    record->longitude = longitude;

    if (f[10][0] == 'M')
        record->altitude = int16_t(ReadInteger(f[9]));
    record->fixQuality = int8_t(ReadInteger(f[6]));
    record->satellitesUsed = int8_t(ReadInteger(f[7]));
    record->hdop = int16_t(ReadInteger(f[8]));
    return 1;
}

} // namespace

int ParseGsv(FixRecord *record, char *line) {
    return HasPrefix(line, "$GPGSV,") ? ParseGsv(record, line, std::strlen(line)) : 0;
}

int ParseGsv(FixRecord *record, char *line, size_t length) {
    if (length < 7 || !HasPrefix(line, "$GPGSV,"))
        return 0;
    char *f[kFieldTableSize];
    int fields = SplitFields(line, length, f) + 1;
    int groups = fields < 8 ? 0 : (fields - 4) / 4;
    int count = record->satelliteCount;
    // A count outside 0..16 (never made by the parsers) stores nothing rather than out of bounds.
    for (int g = 0; g < groups && count >= 0 && count < FIX_MAX_SATELLITES; ++g, ++count) {
        char **group = f + 4 + 4 * g;
        SatelliteEntry &entry = record->satellites[count];
        entry.prn = uint8_t(ReadDigits(group[0], 2));
        entry.elevation = uint8_t(ReadDigits(group[1], 2));
        entry.halfAzimuth = uint8_t(ReadDigits(group[2], 3) / 2);
        entry.snr = uint8_t(ReadDigits(group[3], 2));
    }
    record->satelliteCount = int16_t(count);
    return 1;
}

int ParseRmc(FixRecord *record, char *line) {
    return HasPrefix(line, "$GPRMC,") ? ParseRmc(record, line, std::strlen(line)) : 0;
}

int ParseRmc(FixRecord *record, char *line, size_t length) {
    if (length < 7 || !HasPrefix(line, "$GPRMC,"))
        return 0;
    return TakeRmc(record, line, length);
}

namespace {

int TakeRmc(FixRecord *record, char *line, size_t length) {
    char *f[kFieldTableSize];
    int commas = SplitFields(line, length, f);
    if (commas < 10 || !HasLength(f[1], 6) || !HasLength(f[9], 6))
        return 0;

    SYSTEMTIME time = {};
    time.wHour = WORD(ReadDigits(f[1], 2));
    time.wMinute = WORD(ReadDigits(f[1] + 2, 2));
    time.wSecond = WORD(ReadDigits(f[1] + 4, 2));
    // The fraction is a fraction: ".5" and ".50" are 500 ms, ".123" 123, further digits cut.
    int milliseconds = 0;
    if (HasLength(f[1], 8)) {
        int scale = 100;
        for (const char *d = f[1] + 7; scale > 0 && IsDecimalDigit(*d); ++d, scale /= 10)
            milliseconds += scale * (*d - '0');
    }
    time.wMilliseconds = WORD(milliseconds);
    time.wDay = WORD(ReadDigits(f[9], 2));
    time.wMonth = WORD(ReadDigits(f[9] + 2, 2));
    time.wYear = WORD(2000 + ReadDigits(f[9] + 4, 2));
    time.wDayOfWeek = 0;
    FILETIME fileTime;
    if (SystemTimeToFileTime(&time, &fileTime))
        record->fixTime = fileTime;

    record->speed = int16_t(TruncateToInt32(ReadDecimal(f[7]) * 1.852 + 0.5));
    record->course = int16_t(TruncateToInt32(ReadDecimal(f[8]) + 0.5));
    return 1;
}

} // namespace

bool IsRmcVoid(const char *line, size_t length) {
    int commas = 0;
    for (size_t i = 0; i < length; ++i) {
        if (line[i] != ',')
            continue;
        if (++commas == 2)
            return i + 1 < length && line[i + 1] == 'V';
    }
    return false;
}

int ParseGgaAnyTalker(FixRecord *record, char *line, size_t length) {
    return TalkerSentenceType(line, length) == NmeaType::Gga ? TakeGga(record, line, length) : 0;
}

int ParseRmcAnyTalker(FixRecord *record, char *line, size_t length) {
    return TalkerSentenceType(line, length) == NmeaType::Rmc ? TakeRmc(record, line, length) : 0;
}

namespace {

// The numbering of MapSatelliteNumber; inlined into the GSV parser, which runs it for every
// satellite group.
[[gnu::always_inline]] inline int MapNumber(char talker1, char talker2, int n) {
    auto in = [n](int first, int last) { return n >= first && n <= last; };
    // Three-digit numbers that mixed ($GN) and GPS sentences use for the other systems.
    auto extended = [&]() -> int {
        if (in(120, 151))
            return n - 87; // SBAS
        if (in(193, 202))
            return n - 192 + PRN_QZSS_OFFSET;
        if (in(301, 336))
            return n - 300 + PRN_GALILEO_OFFSET;
        if (in(401, 463))
            return n - 400 + PRN_BEIDOU_OFFSET;
        return 0;
    };
    switch (talker1 << 8 | talker2) {
    case 'G' << 8 | 'P':
    case 'G' << 8 | 'N':
        return in(1, 96) ? n : extended();
    case 'G' << 8 | 'L':
        if (in(65, 96))
            return n;
        return in(1, 32) ? n + 64 : 0;
    case 'G' << 8 | 'A':
        if (in(1, 36))
            return n + PRN_GALILEO_OFFSET;
        return in(301, 336) ? n - 300 + PRN_GALILEO_OFFSET : 0;
    case 'G' << 8 | 'B':
    case 'B' << 8 | 'D':
        if (in(1, 63))
            return n + PRN_BEIDOU_OFFSET;
        return in(401, 463) ? n - 400 + PRN_BEIDOU_OFFSET : 0;
    case 'G' << 8 | 'Q':
        if (in(1, 10))
            return n + PRN_QZSS_OFFSET;
        return in(193, 202) ? n - 192 + PRN_QZSS_OFFSET : 0;
    case 'G' << 8 | 'I':
        return in(1, 14) ? n + PRN_NAVIC_OFFSET : 0;
    default:
        return 0;
    }
}

} // namespace

int MapSatelliteNumber(char talker1, char talker2, int n) { return MapNumber(talker1, talker2, n); }

int ParseGsvAnyTalker(FixRecord *record, char *line, size_t length) {
    if (TalkerSentenceType(line, length) != NmeaType::Gsv)
        return 0;
    const char talker1 = line[1], talker2 = line[2];
    char *f[kFieldTableSize];
    int fields = SplitFields(line, length, f) + 1;
    // A signal identifier after the groups (NMEA 4.10 and later) is one field more, which
    // the rounding down leaves out, as it does a trailing incomplete group.
    int groups = fields < 8 ? 0 : (fields - 4) / 4;
    int count = record->satelliteCount;
    for (int g = 0; g < groups && count >= 0 && count < FIX_MAX_SATELLITES; ++g) {
        char **group = f + 4 + 4 * g;
        // Up to three digits; a longer number is no satellite's.
        const char *number = group[0];
        while (*number == ' ' || *number == '\t')
            ++number;
        int prn =
            IsDecimalDigit(number[0]) && !(IsDecimalDigit(number[1]) && IsDecimalDigit(number[2]) &&
                                           IsDecimalDigit(number[3]))
                ? MapNumber(talker1, talker2, ReadDigits(number, 3))
                : 0;
        if (prn == 0)
            continue;
        SatelliteEntry &entry = record->satellites[count++];
        entry.prn = uint8_t(prn);
        entry.elevation = uint8_t(ReadDigits(group[1], 2));
        entry.halfAzimuth = uint8_t(ReadDigits(group[2], 3) / 2);
        entry.snr = uint8_t(ReadDigits(group[3], 2));
    }
    record->satelliteCount = int16_t(count);
    return 1;
}
