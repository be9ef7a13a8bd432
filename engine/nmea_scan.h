// The scanner under the NMEA parsers: the sentence-head and talker tests, the checksum gate,
// the in-place field splitter and the number readers (the bounded digit reader and the
// strtod/atoi readings). No state, no allocation, locale-independent; every routine is
// reentrant.
#pragma once

#include <cstddef>

// Entries of a field table: up to 63 fields and the terminating null entry.
constexpr int kFieldTableSize = 64;
// Commas that SplitFields turns into field boundaries at most.
constexpr int kMaxSplitCommas = kFieldTableSize - 2;

// True when the line starts with the seven characters of prefix (a sentence head such as
// "$GPRMC,"). The line must hold at least seven bytes or end in a NUL before them.
inline bool HasPrefix(const char *line, const char (&prefix)[8]) {
    for (int i = 0; i < 7; ++i)
        if (line[i] != prefix[i])
            return false;
    return true;
}

// True when the line starts with "$" and the hex number after its first "*" (read as strtol
// reads base 16, low 8 bits kept) equals the XOR of every byte between "$" and that "*".
// Does not modify the line.
bool IsChecksumValid(const char *line);
// The same for a line of known length (strlen(line) == length).
bool IsChecksumValid(const char *line, size_t length);

// Splits the line in place: each comma becomes a NUL, fields[i] points at field i and the
// entry after the last field is null. Returns the number of commas split. Only the first 62
// commas are split: on a longer sentence the rest of the line, commas included, stays in
// field 62, so the table can never overflow.
int SplitFields(char *line, char *fields[kFieldTableSize]);
int SplitFields(char *line, size_t length, char *fields[kFieldTableSize]);

// "0".."9" only, whatever the locale.
inline bool IsDecimalDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Skips spaces and tabs, then reads at most maximum decimal digits, stopping at the first
// non-digit. Never negative; 0 when there are no digits. Inline: the parsers run it for every
// field of fixed width.
inline int ReadDigits(const char *text, int maximum) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || *p == '\t')
        ++p;
    int value = 0;
    for (int i = 0; i < maximum && IsDecimalDigit(p[i]); ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// The decimal readings the parsers use: strtod and atoi as in the "C" locale, whatever the
// process locale is. Exposed for the tests and the fuzzer.
double ReadDecimal(const char *text);
int ReadInteger(const char *text);

// Reading of every constellation's talker (the profile's AnyTalker). A sentence's talker is
// the two characters after "$": two uppercase letters, the first not "P" (a proprietary
// sentence), followed by the type and a comma ("$GNGGA,", "$GLGSV,", "$BDRMC,"). One-letter,
// three-letter and proprietary talkers are never parsed.
enum class NmeaType { Other, Gga, Gsv, Rmc };
inline NmeaType TalkerSentenceType(const char *line, size_t length) {
    if (length < 7 || line[0] != '$' || line[6] != ',')
        return NmeaType::Other;
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!upper(line[1]) || !upper(line[2]) || line[1] == 'P')
        return NmeaType::Other;
    const char *type = line + 3;
    if (type[0] == 'G' && type[1] == 'G' && type[2] == 'A')
        return NmeaType::Gga;
    if (type[0] == 'G' && type[1] == 'S' && type[2] == 'V')
        return NmeaType::Gsv;
    if (type[0] == 'R' && type[1] == 'M' && type[2] == 'C')
        return NmeaType::Rmc;
    return NmeaType::Other;
}
