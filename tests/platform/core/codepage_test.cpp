// Windows-1252 and UTF-8 conversions with the documented count rules.
#include <platform/codepage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks MultiByteToWideChar and WideCharToMultiByte with CP_ACP, which has to act as Windows-1252
// here, and with CP_UTF8. ToWide and ToBytes convert whole strings for the cases where just the
// text matters; the checks of counts, flags and errors call the functions directly. Where the last
// error is set to kSentinel before a call, the code read afterwards must come from that call and
// not from an earlier one.
constexpr DWORD kSentinel = 0xdeadbeef;

// Passing the length explicitly makes an embedded NUL an ordinary character, as the "a\0b" case
// needs, and adds no closing NUL. A failed call returns 0 and gives an empty string, as would a
// result of more than 64 characters.
std::wstring ToWide(UINT cp, const std::string &bytes) {
    wchar_t buffer[64];
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), buffer, 64);
    return std::wstring(buffer, n > 0 ? n : 0);
}

// The last two arguments stay null because this also serves CP_UTF8, which refuses a used-default
// pointer.
std::string ToBytes(UINT cp, const std::wstring &wide) {
    char buffer[64];
    int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), buffer, 64,
                                nullptr, nullptr);
    return std::string(buffer, n > 0 ? n : 0);
}

TEST(CoreCodePage, Windows1252RoundTrips) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"configuraci\xf3n", L"configuraci\u00f3n"},
        {"\xf1", L"\u00f1"},
        {"\x80", L"\u20ac"},
        {"Se\xf1"
         "al \x84"
         "ok\x93 \x9f\xff",
         L"Se\u00f1al \u201eok\u201c \u0178\u00ff"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    // Going both ways shows that no character was replaced: a substitute would not convert back to
    // the original byte.
    for (const Case &c : cases) {
        EXPECT_EQ(c.wide, ToWide(CP_ACP, c.bytes));
        EXPECT_EQ(c.bytes, ToBytes(CP_ACP, c.wide));
    }
    // UTF-8 of the same texts.
    EXPECT_EQ(L"configuraci\u00f3n \u20ac", ToWide(CP_UTF8, "configuraci\xc3\xb3n \xe2\x82\xac"));
    EXPECT_EQ("configuraci\xc3\xb3n \xe2\x82\xac", ToBytes(CP_UTF8, L"configuraci\u00f3n \u20ac"));
}

TEST(CoreCodePage, UnmappedCharacters) {
    // Bytes 1252 leaves undefined, and malformed UTF-8, become U+FFFD and never crash.
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(std::wstring(1, L'\ufffd'), ToWide(CP_ACP, std::string(1, static_cast<char>(b))));
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it. Only the first byte is replaced,
    // and "(" is kept.
    EXPECT_EQ(L"a\ufffd(b", ToWide(CP_UTF8, "a\xc3(b"));
    // 0xFF can never start a character, and E2 82 is a three-byte sequence cut short. The substr
    // leaves open how many replacements follow the first two.
    EXPECT_EQ(L"\ufffd\ufffd", ToWide(CP_UTF8, "\xff\xe2\x82").substr(0, 2));
    EXPECT_EQ(L"\ufffd", ToWide(CP_UTF8, "\xc0\xaf").substr(0, 1)); // overlong '/'
    wchar_t out[4];
    SetLastError(kSentinel);
    // With this flag the same kind of byte makes the whole call fail instead of becoming U+FFFD.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\x81", 1, out, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());

    // Characters 1252 cannot hold become the default character.
    char bytes[8];
    BOOL used = FALSE;
    // U+0081 becomes "?" like the Chinese character, although it would fit in a byte, because 1252
    // leaves 0x81 undefined.
    EXPECT_EQ(3, WideCharToMultiByte(CP_ACP, 0, L"\u4e2d\u0081x", 3, bytes, 8, nullptr, &used));
    EXPECT_EQ("??x", std::string(bytes, 3));
    EXPECT_TRUE(used);
    // The euro sign has a byte in 1252, so "*" is not needed, and used must go back from TRUE to
    // FALSE.
    EXPECT_EQ(1, WideCharToMultiByte(CP_ACP, 0, L"\u20ac", 1, bytes, 8, "*", &used));
    EXPECT_FALSE(used);
    EXPECT_EQ(1, WideCharToMultiByte(CP_ACP, 0, L"\u2603", 1, bytes, 8, "*", &used));
    EXPECT_EQ('*', bytes[0]);
    EXPECT_TRUE(used);
}

TEST(CoreCodePage, CountRules) {
    // -1 converts through the NUL and counts it; an output size of 0 asks for the size.
    EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0,
                                     "\xf1"
                                     "a",
                                     -1, nullptr, 0));
    wchar_t wide[8];
    // The filler shows how far a call has written: after three characters, the fourth must still
    // be Z.
    wmemset(wide, L'Z', 8);
    EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0,
                                     "\xf1"
                                     "a",
                                     -1, wide, 8));
    EXPECT_EQ(std::wstring(L"\u00f1a\0Z", 4), std::wstring(wide, 4));
    // The accented letter takes two bytes in UTF-8, "a" one and the NUL one.
    EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, L"\u00f1a", -1, nullptr, 0, nullptr, nullptr));

    // Too small: fails and writes nothing.
    wmemset(wide, L'Z', 8);
    SetLastError(kSentinel);
    // "abc" needs four places with its NUL. All eight characters are compared below, so not even
    // the part that fits may be written.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::wstring(8, L'Z'), std::wstring(wide, 8));
    char bytes[8];
    memset(bytes, 'Z', 8);
    SetLastError(kSentinel);
    // The euro sign takes three bytes in UTF-8, and two are offered.
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, L"\u20ac", 1, bytes, 2, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::string(8, 'Z'), std::string(bytes, 8));

    // Bad arguments.
    struct Bad {
        UINT cp;
        const char *text;
        int count;
        wchar_t *out;
        int outCount;
    } bad[] = {
        {CP_ACP, nullptr, 1, wide, 8}, {CP_ACP, "a", 0, wide, 8},  {CP_ACP, "a", -2, wide, 8},
        {CP_ACP, "a", 1, nullptr, 8},  {CP_ACP, "a", 1, wide, -1}, {437, "a", 1, wide, 8},
    };
    // Each row spoils one argument: null text, a count of 0, a count below -1, a null output with
    // a size, a negative size, and a code page that is not supported.
    for (const Bad &b : bad) {
        SetLastError(kSentinel);
        EXPECT_EQ(0, MultiByteToWideChar(b.cp, 0, b.text, b.count, b.out, b.outCount));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
    BOOL used;
    // UTF-8 can hold every character and needs no default, so asking whether one was used is an
    // error.
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, L"a", 1, bytes, 8, nullptr, &used));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
