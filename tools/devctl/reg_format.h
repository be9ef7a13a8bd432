// Registry values as command-line text, "type:value", the same form for reading and writing:
//   dword:N        decimal or 0x hex, 0..4294967295, or a negative 32-bit number (-1)
//   sz:TEXT        the text as it is (backslashes included), stored with its NUL
//   expand_sz:TEXT likewise, of type REG_EXPAND_SZ
//   multi_sz:LINES one string per line (separated by newlines)
//   binary:HEX     pairs of hex digits, possibly none
//   hex(T):HEX     bytes of any other type number T
#pragma once

#include <platform/registry.h>

#include <string>
#include <vector>

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// Parses "type:value"; false with *error naming what is wrong.
bool ParseRegValue(const char *text, RegValue *value, std::string *error);
// The same form back; escaped puts control characters as \r, \n, \t or \xNN so that the
// value stays on one line.
std::string FormatRegValue(const RegValue &value, bool escaped);
