// The one codec and the one case rule. Each table row is an input one of the former callers
// met (host file names, registry names, host device paths, daemon names and logs, bridge
// settings, command-line arguments) with the result they all gave; the rows marked as
// decided are where they used to differ.
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::EqualNoCase;
using support::FoldCase;
using support::Folded;
using support::StrictUtf8FromWide;
using support::StrictWideFromUtf8;
using support::Utf8FromWide;
using support::WideFromUtf8;

struct EncodeCase {
    const char *what;
    std::wstring wide;
    std::string lossless;
    bool strictOk; // the strict form equals lossless when true, is refused otherwise
};

TEST(SupportText, EncodesWideText) {
    const EncodeCase cases[] = {
        {"ascii", L"COM7:", "COM7:", true},
        {"empty", L"", "", true},
        {"two-byte", L"CONFIGURACI\u00D3N", "CONFIGURACI\xC3\x93N", true},
        {"three-byte", L"\u20AC", "\xE2\x82\xAC", true},
        {"four-byte", L"\U0001F6F0", "\xF0\x9F\x9B\xB0", true},
        {"last scalar", L"\U0010FFFF", "\xF4\x8F\xBF\xBF", true},
        // Decided: an escaped host byte is the byte (the host serial path used to get the
        // surrogate's three bytes, the code-page callers U+FFFD).
        {"escaped host byte", L"/dev/tty\xDCFF", "/dev/tty\xFF", false},
        {"lone surrogate", std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD", false},
        {"past U+10FFFF", std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD", false},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.lossless, Utf8FromWide(c.wide));
        std::string strict = "left over";
        EXPECT_EQ(c.strictOk, StrictUtf8FromWide(c.wide, &strict));
        EXPECT_EQ(c.strictOk ? c.lossless : "", strict);
    }
}

struct DecodeCase {
    const char *what;
    std::string utf8;
    std::wstring lossless;
    std::wstring strict; // U+FFFD for every byte that is not valid UTF-8
};

std::wstring W(std::initializer_list<uint32_t> chars) {
    std::wstring text;
    for (uint32_t c : chars)
        text.push_back(wchar_t(c));
    return text;
}

TEST(SupportText, DecodesUtf8) {
    const DecodeCase cases[] = {
        {"ascii", "HostDevice", L"HostDevice", L"HostDevice"},
        {"multi-byte", "configuraci\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x9B\xB0",
         L"configuraci\u00F3n \u20AC \U0001F6F0", L"configuraci\u00F3n \u20AC \U0001F6F0"},
        // Decided: a byte that is not UTF-8 is kept as U+DC80+byte (the code-page callers
        // used to get U+FFFD, which loses the byte); strict text still gets U+FFFD.
        {"stray byte",
         "a\xFF"
         "b",
         W({'a', 0xDCFF, 'b'}), W({'a', 0xFFFD, 'b'})},
        {"lone trail byte", "\x80", W({0xDC80}), W({0xFFFD})},
        {"overlong", "\xC0\xAF", W({0xDCC0, 0xDCAF}), W({0xFFFD, 0xFFFD})},
        {"truncated", "x\xE2\x82", W({'x', 0xDCE2, 0xDC82}), W({'x', 0xFFFD, 0xFFFD})},
        {"encoded surrogate", "\xED\xA0\x80", W({0xDCED, 0xDCA0, 0xDC80}),
         W({0xFFFD, 0xFFFD, 0xFFFD})},
        {"past U+10FFFF", "\xF4\x90\x80\x80", W({0xDCF4, 0xDC90, 0xDC80, 0xDC80}),
         W({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        {"bad trail resyncs", "\xC3(", W({0xDCC3, '('}), W({0xFFFD, '('})},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.lossless, WideFromUtf8(c.utf8));
        std::wstring strict;
        EXPECT_EQ(c.lossless == c.strict, StrictWideFromUtf8(c.utf8, &strict));
        EXPECT_EQ(c.strict, strict);
    }
}

TEST(SupportText, EveryHostByteStringRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    for (int b = 0x80; b < 256; ++b) { // each high byte before and after valid text
        all += "\xC3\xB3";
        all.push_back(char(b));
    }
    EXPECT_EQ(all, Utf8FromWide(WideFromUtf8(all)));
}

TEST(SupportText, FoldsLatinGreekAndCyrillicLetters) {
    const struct {
        uint32_t in, out;
    } cases[] = {
        {'A', 'a'},       {'z', 'z'},     {'@', '@'},     {0xC0, 0xE0},   {0xD3, 0xF3},
        {0xD7, 0xD7},     {0xDE, 0xFE},   {0xDF, 0xDF},   {0x100, 0x101}, {0x101, 0x101},
        {0x130, 0x130},   {0x131, 0x131}, {0x139, 0x13A}, {0x141, 0x142}, {0x149, 0x149},
        {0x152, 0x153},   {0x179, 0x17A}, {0x17D, 0x17E}, {0x17F, 0x17F}, {0x391, 0x3B1},
        {0x3A2, 0x3A2},   {0x3A3, 0x3C3}, {0x401, 0x451}, {0x410, 0x430}, {0x42F, 0x44F},
        {0x20AC, 0x20AC},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wchar_t(c.out), FoldCase(wchar_t(c.in))) << std::hex << c.in;
}

TEST(SupportText, NamesCompareWithOneRule) {
    // Decided: the daemon's device names and devctl's driver names fold with the same table
    // as file and registry names (they used to fold ASCII only).
    EXPECT_EQ(L"com7:", Folded(L"COM7:"));
    EXPECT_EQ(L"configuraci\u00F3n", Folded(L"CONFIGURACI\u00D3N"));
    EXPECT_TRUE(EqualNoCase(L"HostSerial.dll", L"HOSTSERIAL.DLL"));
    EXPECT_TRUE(EqualNoCase(L"\u00C5RHUS1:", L"\u00E5rhus1:"));
    EXPECT_FALSE(EqualNoCase(L"COM7:", L"COM7"));
    EXPECT_FALSE(EqualNoCase(L"COM7:", L"COM8:"));
}

} // namespace
