/*
 * Converts registry values between their stored bytes and the "type:value" text of the command
 * line. ParseRegValue picks the type by the word before the first colon and builds the bytes with
 * ParseDword, AppendWide or ParseHex. FormatRegValue goes the other way, and for strings it runs
 * ParseRegValue on its own result to see whether the text is faithful. The two must therefore
 * change together: a form that one writes has to be one that the other reads.
 */
#include "reg_format.h"

#include "text.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Reads the sign, then an optional 0x, then digits. "0x1F" gives 31 and "-1" gives 4294967295. A
// lone "0x" is too short to count as a prefix and fails at the "x". *value is written only on
// success.
bool ParseDword(std::string_view text, DWORD *value) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    uint64_t n = 0;
    for (char c : text) {
        int digit = (c >= '0' && c <= '9')                 ? c - '0'
                    : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                           : -1;
        if (digit < 0)
            return false;
        n = n * base + digit;
        // Checked after every digit, so n stays small enough that the next multiplication cannot
        // overflow 64 bits.
        if (n > 0xFFFFFFFFull)
            return false;
    }
    if (negative) {
        if (n > 0x80000000ull)
            return false;
        // Two's complement in 32 bits: for "-1" n is 1 and becomes 0xFFFFFFFF. The mask is for
        // "-0", which would otherwise give 0x100000000.
        n = (0x100000000ull - n) & 0xFFFFFFFFull;
    }
    *value = static_cast<DWORD>(n);
    return true;
}

// "0aFF" gives the bytes 10 and 255, and empty text gives none. Bytes are appended as they are
// read, so after a bad digit the earlier ones remain in *bytes.
bool ParseHex(std::string_view text, std::vector<BYTE> *bytes) {
    if (text.size() % 2)
        return false;
    auto nibble = [](char c) {
        return (c >= '0' && c <= '9')   ? c - '0'
               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                        : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

// The + 1 copies the NUL that c_str() guarantees, so an empty text adds exactly one NUL. The cast
// relies on wchar_t and WCHAR having the same size.
void AppendWide(const std::wstring &text, std::vector<BYTE> *bytes) {
    const BYTE *p = reinterpret_cast<const BYTE *>(text.c_str());
    bytes->insert(bytes->end(), p, p + (text.size() + 1) * sizeof(WCHAR));
}

// The characters of a string value: up to the first NUL, within the stored size.
std::wstring WideOf(const std::vector<BYTE> &bytes, size_t offset = 0) {
    std::wstring text;
    for (size_t i = offset; i + sizeof(WCHAR) <= bytes.size(); i += sizeof(WCHAR)) {
        WCHAR c;
        // Copied rather than read through a cast pointer, since offset may leave the bytes
        // unaligned for a WCHAR.
        std::memcpy(&c, bytes.data() + i, sizeof c);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

std::string Hex(const std::vector<BYTE> &bytes) {
    std::string text;
    char pair[3];
    for (BYTE b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

std::string Escape(const std::string &text) {
    std::string out;
    // Unsigned, because bytes of multi-byte UTF-8 characters are 0x80 and up: as a negative char
    // they would pass the test for c < 0x20 and be escaped. Backslashes are not doubled, so the
    // result is for display and cannot be turned back with certainty.
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// The text of a string value: up to its NUL, or its strings one per line (multi_sz).
std::string StringBody(const RegValue &value) {
    if (value.type != REG_MULTI_SZ)
        return Utf8FromWide(WideOf(value.bytes));
    std::wstring lines;
    size_t offset = 0;
    bool first = true;
    while (offset + sizeof(WCHAR) <= value.bytes.size()) {
        std::wstring entry = WideOf(value.bytes, offset);
        // An empty entry is the end mark of the list. The strings "a" and "b", each with its NUL,
        // and the final NUL become "a", a newline and "b".
        if (entry.empty())
            break;
        lines += (first ? L"" : L"\n") + entry;
        first = false;
        // Steps over the entry and its NUL. If the last entry has no NUL, offset passes the end
        // and the loop stops.
        offset += (entry.size() + 1) * sizeof(WCHAR);
    }
    return Utf8FromWide(lines);
}

} // namespace

// Only the first colon separates, so "sz:a:b" stores "a:b". On failure *value may be partly
// filled, and callers must not use it.
bool ParseRegValue(const char *text, RegValue *value, std::string *error) {
    const char *colon = std::strchr(text, ':');
    std::string_view type(text, colon ? size_t(colon - text) : std::strlen(text));
    const char *rest = colon ? colon + 1 : "";
    value->bytes.clear();
    if (!colon) {
        *error = "value '" + std::string(text) +
                 "' has no type (use dword:, sz:, expand_sz:, "
                 "multi_sz:, binary: or hex(T):)";
        return false;
    }
    if (type == "dword") {
        DWORD n = 0;
        if (!ParseDword(rest, &n)) {
            *error = "bad dword '" + std::string(rest) +
                     "' (0 to 4294967295, decimal or 0x hex, or a negative 32-bit number)";
            return false;
        }
        value->type = REG_DWORD;
        const BYTE *p = reinterpret_cast<const BYTE *>(&n);
        value->bytes.assign(p, p + sizeof n);
        return true;
    }
    if (type == "sz" || type == "expand_sz") {
        value->type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        AppendWide(WideFromUtf8(rest), &value->bytes);
        return true;
    }
    if (type == "multi_sz") {
        value->type = REG_MULTI_SZ;
        std::wstring all = WideFromUtf8(rest);
        size_t start = 0;
        // A newline at the very end leaves start equal to the size, which yields one more blank
        // line and is skipped like the others. Empty text skips the loop and stores just the final
        // NUL.
        while (!all.empty() && start <= all.size()) {
            size_t end = all.find(L'\n', start);
            if (end == std::wstring::npos)
                end = all.size();
            if (end > start) // a list cannot hold an empty string: blank lines are skipped
                AppendWide(all.substr(start, end - start), &value->bytes);
            start = end + 1;
        }
        AppendWide(L"", &value->bytes); // the empty string that ends the list
        return true;
    }
    unsigned number = 0;
    int consumed = 0;
    // %n is reached only after the closing parenthesis matched, so consumed stays 0 for "hex(7"
    // and falls short of the length for "hex(7)x"; both are refused as unknown types.
    if (type == "binary" ||
        (std::sscanf(std::string(type).c_str(), "hex(%u)%n", &number, &consumed) == 1 &&
         size_t(consumed) == type.size())) {
        value->type = type == "binary" ? REG_BINARY : number;
        if (!ParseHex(rest, &value->bytes)) {
            *error = "bad hex bytes '" + std::string(rest) + "' (pairs of hex digits)";
            return false;
        }
        return true;
    }
    *error = "unknown type '" + std::string(type) +
             "' (use dword:, sz:, expand_sz:, multi_sz:, binary: or hex(T):)";
    return false;
}

std::string FormatRegValue(const RegValue &value, bool escaped) {
    switch (value.type) {
    case REG_DWORD:
        // A REG_DWORD of another size has no number to show and drops to the hex form: the bytes
        // 01 02 03 give "hex(4):010203".
        if (value.bytes.size() == sizeof(DWORD)) {
            DWORD n;
            std::memcpy(&n, value.bytes.data(), sizeof n);
            return "dword:" + std::to_string(n);
        }
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
        const std::string type = value.type == REG_SZ          ? "sz:"
                                 : value.type == REG_EXPAND_SZ ? "expand_sz:"
                                                               : "multi_sz:";
        const std::string body = StringBody(value);
        // Shown as text only when the text stores the same bytes again (the NUL where it
        // belongs, no odd byte, nothing that UTF-8 cannot carry); otherwise byte for byte
        // below, so that what `reg get` prints, `reg set` writes back unchanged.
        RegValue again;
        std::string ignored;
        // The unescaped body is tested, since that is what ParseRegValue would get back. A REG_SZ
        // stored without its NUL gains one when parsed again, so the bytes differ and it is shown
        // as "hex(1):...".
        if (ParseRegValue((type + body).c_str(), &again, &ignored) && again.bytes == value.bytes)
            return type + (escaped ? Escape(body) : body);
        break;
    }
    case REG_BINARY:
        return "binary:" + Hex(value.bytes);
    default:
        break;
    }
    // Takes whatever has no faithful form of its own; the type number keeps the type, so an empty
    // REG_NONE value reads "hex(0):".
    return "hex(" + std::to_string(value.type) + "):" + Hex(value.bytes);
}
