// MultiByteToWideChar and WideCharToMultiByte for Windows-1252 and UTF-8. Each call converts
// into a scratch string first, so a call that fails leaves the caller's buffer untouched.
#include "core/text.h"

#include <platform/codepage.h>

#include <cstring>
#include <string>

namespace platform {

namespace {

// U+FFFD serves both as the replacement character in results and as the mark of a table entry
// without a character.
constexpr WCHAR kNoMapping = 0xFFFD;

// 0x80-0x9F of Windows-1252; the rest of the page is Latin-1.
const WCHAR k1252High[32] = {
    0x20AC,     kNoMapping, 0x201A, 0x0192, 0x201E, 0x2026,     0x2020, 0x2021,
    0x02C6,     0x2030,     0x0160, 0x2039, 0x0152, kNoMapping, 0x017D, kNoMapping,
    kNoMapping, 0x2018,     0x2019, 0x201C, 0x201D, 0x2022,     0x2013, 0x2014,
    0x02DC,     0x2122,     0x0161, 0x203A, 0x0153, kNoMapping, 0x017E, 0x0178,
};

WCHAR From1252(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? k1252High[byte - 0x80] : static_cast<WCHAR>(byte);
}

// The byte of a character, or -1 when 1252 has none.
int To1252(WCHAR c) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<int>(u);
    // Searching through From1252 keeps both directions on one table: 0x20AC matches at i = 0 and
    // gives 0x80. kNoMapping is excluded, or it would match the first unassigned entry and pass as
    // a real byte.
    for (int i = 0; i < 32; ++i)
        if (From1252(static_cast<unsigned char>(0x80 + i)) == c && c != kNoMapping)
            return 0x80 + i;
    return -1;
}

// The ANSI and OEM pages both mean 1252 here; the two conversions refuse any other page except
// UTF-8.
bool Is1252(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == 1252;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

} // namespace

} // namespace platform

using namespace platform;

extern "C" {

PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int count,
                                     LPWSTR wide, int wideCount) {
    if (!text || count == 0 || count < -1 || wideCount < 0 || (wideCount > 0 && !wide) ||
        !(Is1252(codePage) || codePage == CP_UTF8))
        return Fail(ERROR_INVALID_PARAMETER);
    // With -1 the terminator is converted and counted too, so "AB" in 1252 needs 3. An explicit
    // count adds no NUL: the output ends with one only if the input did.
    size_t length = count == -1 ? strlen(text) + 1 : static_cast<size_t>(count);
    std::wstring out;
    bool invalid = false;
    if (codePage == CP_UTF8) {
        out = WideFromUtf8(std::string_view(text, length));
        for (WCHAR &c : out) {
            if (c >= 0xDC80 && c <= 0xDCFF) { // a byte that is not UTF-8
                c = kNoMapping;
                invalid = true;
            }
        }
    } else {
        out.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            WCHAR c = From1252(static_cast<unsigned char>(text[i]));
            invalid = invalid || c == kNoMapping;
            out.push_back(c);
        }
    }
    // Without the flag, bad input still converts, with kNoMapping in its place; with it, the call
    // fails before anything is copied.
    if (invalid && (flags & MB_ERR_INVALID_CHARS))
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    // The result is an int, so a longer text could not report its size.
    if (out.size() > static_cast<size_t>(INT32_MAX))
        return Fail(ERROR_INVALID_PARAMETER);
    int needed = static_cast<int>(out.size());
    // A size query ends here, before the buffer check; wide may be null in this case.
    if (wideCount == 0)
        return needed;
    if (needed > wideCount)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Both the size and the buffer are counted in characters, not bytes.
    wmemcpy(wide, out.data(), out.size());
    return needed;
}

PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int count,
                                     LPSTR text, int textCount, LPCSTR defaultChar,
                                     BOOL *usedDefault) {
    // UTF-8 calls may not pass defaultChar or usedDefault, which serve only the 1252 branch below.
    if (!wide || count == 0 || count < -1 || textCount < 0 || (textCount > 0 && !text) ||
        !(Is1252(codePage) || codePage == CP_UTF8) ||
        (codePage == CP_UTF8 && (defaultChar || usedDefault)))
        return Fail(ERROR_INVALID_PARAMETER);
    size_t length = count == -1 ? wcslen(wide) + 1 : static_cast<size_t>(count);
    std::string out;
    bool used = false;
    if (codePage == CP_UTF8) {
        std::wstring clean(wide, length);
        for (WCHAR &c : clean) {
            uint32_t u = static_cast<uint32_t>(c);
            // Surrogates and values above 0x10FFFF have no valid UTF-8 form. Each unit is judged
            // alone, so a surrogate pair becomes two replacement characters, not one combined
            // character.
            if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
                c = kNoMapping;
        }
        out = Utf8FromWide(clean);
    } else {
        // Only the first byte of defaultChar is used, so each character gives exactly one byte in
        // 1252, mapped or not.
        const char fallback = defaultChar ? *defaultChar : '?';
        out.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            int byte = To1252(wide[i]);
            if (byte < 0) {
                used = true;
                out.push_back(fallback);
            } else {
                out.push_back(static_cast<char>(byte));
            }
        }
    }
    if (out.size() > static_cast<size_t>(INT32_MAX))
        return Fail(ERROR_INVALID_PARAMETER);
    int needed = static_cast<int>(out.size());
    // A size query skips the copy but still reaches usedDefault, so a caller can learn that
    // characters would be lost before it provides a buffer. When the buffer is too small,
    // usedDefault is left unwritten.
    if (textCount != 0) {
        if (needed > textCount)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        memcpy(text, out.data(), out.size());
    }
    if (usedDefault)
        *usedDefault = used ? TRUE : FALSE;
    return needed;
}

} // extern "C"
