// The checksum gate, the in-place field splitter, the bounded digit reader and the GGA, GSV
// and RMC parsers of the GPS talker. No state, no allocation, locale-independent; single
// user-interface thread in practice, but every routine is reentrant.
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

// The decimal readings the parsers use: strtod and atoi as in the "C" locale, whatever the
// process locale is. Exposed for the tests and the fuzzer.
double ReadDecimal(const char *text);
int ReadInteger(const char *text);
