// NMEA parsing for the fix record. Every test is made before the first write, so a rejected
// sentence leaves the record exactly as it was. Numbers are read by hand: the bounded digit
// reader wherever a fixed count of digits is expected, and exact fast paths for the decimal
// readings (strtod/atoi semantics), so parsing neither allocates nor depends on the locale
// that the windowing library installs.
#include "engine/nmea.h"

#include <platform/timing.h>

#include <bit>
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

// Skips the blanks and the sign that strtol and strtod accept before a number.
inline const unsigned char *SkipBlanksAndSign(const char *text, bool *negative) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (IsCSpace(*p))
        ++p;
    *negative = false;
    if (*p == '+' || *p == '-')
        *negative = *p++ == '-';
    return p;
}

// strtol(text, nullptr, Base) with a 64-bit long: blanks, a sign and, in base 16, "0x" are
// accepted, an overflow saturates to LONG_MAX or LONG_MIN.
template <unsigned Base> int64_t ReadLong(const char *text) {
    bool negative;
    const unsigned char *p = SkipBlanksAndSign(text, &negative);
    if (Base == 16 && p[0] == '0' && (p[1] | 0x20) == 'x' && HexValue(p[2]) >= 0)
        p += 2;
    constexpr uint64_t kLimit = uint64_t(1) << 63;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (int d; (d = Base == 16 ? HexValue(*p) : IsDigit(*p) ? *p - '0' : -1) >= 0; ++p) {
        if (overflow)
            continue;
        if (magnitude > kLimit / Base)
            overflow = true;
        else
            magnitude = magnitude * Base + unsigned(d);
        if (magnitude > kLimit)
            overflow = true;
    }
    if (negative)
        return overflow ? INT64_MIN : int64_t(0 - magnitude);
    return (overflow || magnitude == kLimit) ? INT64_MAX : int64_t(magnitude);
}

// Low 8 bits of strtol(text, nullptr, 16).
unsigned HexLowByte(const char *text) { return unsigned(uint64_t(ReadLong<16>(text)) & 0xFFu); }

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

inline uint64_t Load8(const char *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// One bit (the high bit of its byte) for every byte of the word equal to the byte in
// `pattern`; exact, with no false positives from borrows.
inline uint64_t MatchBytes(uint64_t word, uint64_t pattern) {
    uint64_t x = word ^ pattern;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

inline int FirstByte(uint64_t bits) {
    // Byte order of Load8 is the machine's: the lowest address is the low byte on
    // little-endian hosts, the high byte on big-endian ones.
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(bits) / 8;
    else
        return std::countl_zero(bits) / 8;
}

// The match bits without the one of the lowest-addressed byte.
inline uint64_t ClearFirstByte(uint64_t bits) {
    if constexpr (std::endian::native == std::endian::little)
        return bits & (bits - 1);
    else
        return bits & ~(uint64_t(0x80) << (56 - 8 * FirstByte(bits)));
}

inline int ReadDigitsInline(const char *text, int maximum) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || *p == '\t')
        ++p;
    int value = 0;
    for (int i = 0; i < maximum && IsDigit(p[i]); ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// The bodies of the GGA and RMC parsers, once the sentence's type is known.
int TakeGga(FixRecord *record, char *line, size_t length);
int TakeRmc(FixRecord *record, char *line, size_t length);

} // namespace

bool IsChecksumValid(const char *line) { return IsChecksumValid(line, std::strlen(line)); }

bool IsChecksumValid(const char *line, size_t length) {
    if (length == 0 || line[0] != '$')
        return false;
    const char *star = static_cast<const char *>(std::memchr(line, '*', length));
    if (!star)
        return false;
    // XOR eight bytes at a time, then fold the word down to one byte.
    const char *p = line + 1;
    uint64_t words = 0;
    for (; star - p >= 8; p += 8)
        words ^= Load8(p);
    words ^= words >> 32;
    words ^= words >> 16;
    words ^= words >> 8;
    unsigned sum = unsigned(words) & 0xFFu;
    for (; p < star; ++p)
        sum ^= static_cast<unsigned char>(*p);
    return ((sum ^ HexLowByte(star + 1)) & 0xFFu) == 0;
}

int SplitFields(char *line, char *fields[kFieldTableSize]) {
    return SplitFields(line, std::strlen(line), fields);
}

int SplitFields(char *line, size_t length, char *fields[kFieldTableSize]) {
    // Commas are found eight bytes at a time while a whole word of them would still fit the
    // table; the byte loop takes the tail and stops at the limit, so at most kMaxSplitCommas
    // become field boundaries.
    constexpr uint64_t kCommas = 0x2C2C2C2C2C2C2C2Cull;
    int commas = 0;
    fields[0] = line;
    size_t i = 0;
    for (; i + 8 <= length && commas <= kMaxSplitCommas - 8; i += 8) {
        for (uint64_t bits = MatchBytes(Load8(line + i), kCommas); bits;
             bits = ClearFirstByte(bits)) {
            size_t at = i + size_t(FirstByte(bits));
            line[at] = '\0';
            fields[++commas] = line + at + 1;
        }
    }
    for (; i < length; ++i) {
        if (line[i] != ',')
            continue;
        if (commas == kMaxSplitCommas)
            break;
        line[i] = '\0';
        fields[++commas] = line + i + 1;
    }
    fields[commas + 1] = nullptr;
    return commas;
}

int ReadDigits(const char *text, int maximum) { return ReadDigitsInline(text, maximum); }

double ReadDecimal(const char *text) {
    // Exact fast path for plain [sign]digits[.digits]: a mantissa below 2^53 divided by an
    // exact power of ten is correctly rounded, as strtod's result is. Anything else (exponent,
    // hex, inf, nan, long mantissas) goes to strtod in the "C" locale.
    bool negative;
    const unsigned char *p = SkipBlanksAndSign(text, &negative);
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
    return int(ReadLong<10>(text));
}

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
    double latitude = ReadDecimal(f[2] + 2) * kOneSixtieth + ReadDigitsInline(f[2], 2);
    if (f[3][0] == 'S')
        latitude = -latitude;
    record->latitude = latitude;
    double longitude = ReadDecimal(f[4] + 3) * kOneSixtieth + ReadDigitsInline(f[4], 3);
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
        entry.prn = uint8_t(ReadDigitsInline(group[0], 2));
        entry.elevation = uint8_t(ReadDigitsInline(group[1], 2));
        entry.halfAzimuth = uint8_t(ReadDigitsInline(group[2], 3) / 2);
        entry.snr = uint8_t(ReadDigitsInline(group[3], 2));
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
    time.wHour = WORD(ReadDigitsInline(f[1], 2));
    time.wMinute = WORD(ReadDigitsInline(f[1] + 2, 2));
    time.wSecond = WORD(ReadDigitsInline(f[1] + 4, 2));
    // The fraction is a fraction: ".5" and ".50" are 500 ms, ".123" 123, further digits cut.
    int milliseconds = 0;
    if (HasLength(f[1], 8)) {
        int scale = 100;
        for (const char *d = f[1] + 7; scale > 0 && IsDigit(*d); ++d, scale /= 10)
            milliseconds += scale * (*d - '0');
    }
    time.wMilliseconds = WORD(milliseconds);
    time.wDay = WORD(ReadDigitsInline(f[9], 2));
    time.wMonth = WORD(ReadDigitsInline(f[9] + 2, 2));
    time.wYear = WORD(2000 + ReadDigitsInline(f[9] + 4, 2));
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
            IsDigit(number[0]) && !(IsDigit(number[1]) && IsDigit(number[2]) && IsDigit(number[3]))
                ? MapNumber(talker1, talker2, ReadDigitsInline(number, 3))
                : 0;
        if (prn == 0)
            continue;
        SatelliteEntry &entry = record->satellites[count++];
        entry.prn = uint8_t(prn);
        entry.elevation = uint8_t(ReadDigitsInline(group[1], 2));
        entry.halfAzimuth = uint8_t(ReadDigitsInline(group[2], 3) / 2);
        entry.snr = uint8_t(ReadDigitsInline(group[3], 2));
    }
    record->satelliteCount = int16_t(count);
    return 1;
}

void FixTimeField::Read(const char *line, size_t lineLength) {
    int n = 0;
    for (size_t i = 7; i < lineLength && line[i] != ',' && line[i] != '*'; ++i, ++n) {
        if (n == kSize) {
            length = -1;
            return;
        }
        text[n] = line[i];
    }
    length = n;
}

bool FixTimeField::operator==(const FixTimeField &other) const {
    return length >= 0 && length == other.length &&
           std::memcmp(text, other.text, size_t(length)) == 0;
}

bool RmcStamp::TakeIfNew(const char *line, size_t length) {
    FixTimeField next;
    next.Read(line, length);
    const bool sameTalker = line[1] == talker[0] && line[2] == talker[1];
    if (!sameTalker && next == time)
        return false;
    talker[0] = line[1];
    talker[1] = line[2];
    time = next;
    return true;
}
