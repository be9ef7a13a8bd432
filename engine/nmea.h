// The checksum gate, the in-place field splitter, the bounded digit reader and the GGA, GSV
// and RMC parsers of the GPS talker, and of every talker for receivers of several
// constellations. No state, no allocation, locale-independent; single user-interface thread
// in practice, but every routine is reentrant.
#pragma once

#include "engine/fix_record.h"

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

// Skips spaces and tabs, then reads at most maximum decimal digits, stopping at the first
// non-digit. Never negative; 0 when there are no digits.
int ReadDigits(const char *text, int maximum);

// Each returns 1 when the line was a sentence of its type and was taken, else 0 with the
// record untouched. Each splits the line in place, so the caller must be done with its text.
int ParseGga(FixRecord *record, char *line);
int ParseGsv(FixRecord *record, char *line);
int ParseRmc(FixRecord *record, char *line);
// The same for a line of known length (strlen(line) == length), as the engine's poll has it.
int ParseGga(FixRecord *record, char *line, size_t length);
int ParseGsv(FixRecord *record, char *line, size_t length);
int ParseRmc(FixRecord *record, char *line, size_t length);

// True when an RMC line's status field (the one after the time) is "V": the receiver says
// its position is void. Does not modify the line.
bool IsRmcVoid(const char *line, size_t length);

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

// The parsers for any talker: GGA and RMC as the GPS talker's; GSV stores the satellites of
// every constellation under the numbers of the SDK header (MapSatelliteNumber) and skips a
// group whose number fits none.
int ParseGgaAnyTalker(FixRecord *record, char *line, size_t length);
int ParseGsvAnyTalker(FixRecord *record, char *line, size_t length);
int ParseRmcAnyTalker(FixRecord *record, char *line, size_t length);

// The record's number of satellite `number` of a GSV sentence of that talker, or 0 when it
// fits no range (an unknown talker, a number out of its system's range).
int MapSatelliteNumber(char talker1, char talker2, int number);

// The time field of a GGA or RMC line (the text after its 7-character address, up to the
// next comma or "*"), for telling a receiver's repeat of one fix under another talker from
// its next fix. Plain data; a length of -1 is none.
struct FixTimeField {
    static constexpr int kSize = 16;
    char text[kSize];
    int length = -1;

    // Reads the line's field; -1 when it is longer than kSize.
    void Read(const char *line, size_t length);
    bool operator==(const FixTimeField &other) const;
};

// The RMC that closed the last cycle. An RMC reports a new fix unless another talker's RMC
// with the same time field came last ($GPRMC then $GNRMC of one second); a talker that
// repeats its own time (a receiver without a fix yet) reports a new one each time.
struct RmcStamp {
    char talker[2] = {};
    FixTimeField time;

    // For an RMC line of any talker: true when it reports a new fix, which it then records.
    bool TakeIfNew(const char *line, size_t length);
    void Clear() { *this = RmcStamp(); }
};
