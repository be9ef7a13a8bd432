// The NMEA scanner: the checksum gate and the field splitter work a machine word at a time;
// the number readers are exact fast paths with strtol/strtod semantics, so scanning neither
// allocates nor depends on the locale that the windowing library installs.
#include "engine/nmea_scan.h"

#include <bit>
#include <clocale>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

inline bool IsCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
    for (int d; (d = Base == 16 ? HexValue(*p) : IsDecimalDigit(*p) ? *p - '0' : -1) >= 0; ++p) {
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
    for (; IsDecimalDigit(*p); ++p) {
        digits = true;
        mantissa = mantissa * 10 + (*p - '0');
        if (mantissa > kExact) {
            exact = false;
            break;
        }
    }
    if (exact && *p == '.') {
        for (++p; IsDecimalDigit(*p); ++p) {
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
