// NMEA parsing for the fix record. Every test is made before the first write, so a rejected
// sentence leaves the record exactly as it was. Numbers are read by hand: the bounded digit
// reader wherever a fixed count of digits is expected, and exact fast paths for the decimal
// readings (strtod/atoi semantics), so parsing neither allocates nor depends on the locale
// that the windowing library installs.
#include "engine/nmea.h"

#include <platform/timing.h>

#include <clocale>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

inline bool IsCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Low 8 bits of strtol(text, nullptr, 16) with a 64-bit long: blanks, a sign and "0x" are
// accepted, an overflow saturates to LONG_MAX or LONG_MIN.
unsigned HexLowByte(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (p[0] == '0' && (p[1] | 0x20) == 'x' && HexValue(p[2]) >= 0)
        p += 2;
    constexpr uint64_t kLimit = uint64_t(1) << 63;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (int d; (d = HexValue(*p)) >= 0; ++p) {
        if (overflow)
            continue;
        if (magnitude > (kLimit >> 4))
            overflow = true;
        else
            magnitude = magnitude * 16 + unsigned(d);
        if (magnitude > kLimit)
            overflow = true;
    }
    if (negative)
        return overflow ? 0u : unsigned(-magnitude) & 0xFFu;   // LONG_MIN or -magnitude
    if (overflow || magnitude == kLimit)
        return 0xFFu;                                        // LONG_MAX
    return unsigned(magnitude) & 0xFFu;
}

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

inline bool HasPrefix(const char *line, const char (&prefix)[8]) {
    return std::strncmp(line, prefix, 7) == 0;
}

} // namespace

bool IsChecksumValid(const char *line) {
    if (line[0] != '$')
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line) + 1;
    unsigned sum = 0;
    while (*p && *p != '*')
        sum ^= *p++;
    if (*p != '*')
        return false;
    return ((sum ^ HexLowByte(reinterpret_cast<const char *>(p + 1))) & 0xFFu) == 0;
}

int SplitFields(char *line, char *fields[kFieldTableSize]) {
    int commas = 0;
    fields[0] = line;
    for (char *p = line; *p; ++p) {
        if (*p != ',')
            continue;
        if (commas == kMaxSplitCommas)
            break;
        *p = '\0';
        fields[++commas] = p + 1;
    }
    fields[commas + 1] = nullptr;
    return commas;
}

int ReadDigits(const char *text, int maximum) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || *p == '\t')
        ++p;
    int value = 0;
    for (int i = 0; i < maximum && IsDigit(p[i]); ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

double ReadDecimal(const char *text) {
    // Exact fast path for plain [sign]digits[.digits]: a mantissa below 2^53 divided by an
    // exact power of ten is correctly rounded, as strtod's result is. Anything else (exponent,
    // hex, inf, nan, long mantissas) goes to strtod in the "C" locale.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    constexpr uint64_t kExact = uint64_t(1) << 53;
    uint64_t mantissa = 0;
    int fraction = 0;
    bool digits = false;
    bool exact = true;
    for (; IsDigit(*p); ++p) {
        digits = true;
        mantissa = mantissa * 10 + (*p - '0');
        if (mantissa > kExact) {
            exact = false;
            break;
        }
    }
    if (exact && *p == '.') {
        for (++p; IsDigit(*p); ++p) {
            digits = true;
            mantissa = mantissa * 10 + (*p - '0');
            if (mantissa > kExact || ++fraction > 22) {
                exact = false;
                break;
            }
        }
    }
    unsigned char stop = *p | 0x20;
    if (!digits && stop != 'i' && stop != 'n')
        return 0.0;
    if (!exact || !digits || stop == 'e' || stop == 'x')
        return strtod_l(text, nullptr, CLocale());
    double value = double(mantissa) / kPow10[fraction];
    return negative ? -value : value;
}

int ReadInteger(const char *text) {
    // atoi is (int) strtol(text, nullptr, 10): the long saturates, then is cut to int.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    constexpr uint64_t kLimit = uint64_t(1) << 63;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; IsDigit(*p); ++p) {
        if (overflow)
            continue;
        if (magnitude > kLimit / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kLimit)
            overflow = true;
    }
    int64_t value;
    if (negative)
        value = overflow ? INT64_MIN : int64_t(0 - magnitude);
    else
        value = (overflow || magnitude == kLimit) ? INT64_MAX : int64_t(magnitude);
    return int(value);
}

int ParseGga(FixRecord *record, char *line) {
    if (!HasPrefix(line, "$GPGGA,"))
        return 0;
    char *f[kFieldTableSize];
    int commas = SplitFields(line, f);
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

int ParseGsv(FixRecord *record, char *line) {
    if (!HasPrefix(line, "$GPGSV,"))
        return 0;
    char *f[kFieldTableSize];
    int fields = SplitFields(line, f) + 1;
    int groups = fields < 8 ? 0 : (fields - 4) / 4;
    for (int g = 0; g < groups; ++g) {
        if (record->satelliteCount >= FIX_MAX_SATELLITES)
            break;
        char **group = f + 4 + 4 * g;
        SatelliteEntry &entry = record->satellites[record->satelliteCount];
        entry.prn = uint8_t(ReadDigits(group[0], 2));
        entry.elevation = uint8_t(ReadDigits(group[1], 2));
        entry.halfAzimuth = uint8_t(ReadDigits(group[2], 3) / 2);
        entry.snr = uint8_t(ReadDigits(group[3], 2));
        ++record->satelliteCount;
    }
    return 1;
}

int ParseRmc(FixRecord *record, char *line) {
    if (!HasPrefix(line, "$GPRMC,"))
        return 0;
    char *f[kFieldTableSize];
    int commas = SplitFields(line, f);
    if (commas < 10 || !HasLength(f[1], 6) || !HasLength(f[9], 6))
        return 0;

    SYSTEMTIME time = {};
    time.wHour = WORD(ReadDigits(f[1], 2));
    time.wMinute = WORD(ReadDigits(f[1] + 2, 2));
    time.wSecond = WORD(ReadDigits(f[1] + 4, 2));
    time.wMilliseconds = HasLength(f[1], 8) ? WORD(ReadDigits(f[1] + 7, 3)) : 0;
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
