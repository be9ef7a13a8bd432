// The modem's texts: initialisation lines cut at CR LF, reply matching by prefix, and the
// conversions into the fixed buffers, which refuse what does not fit.
#include "modem/modem_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds literal texts to the modem's text helpers and compares what comes back, mostly at the
// edges of their fixed sizes. Split runs SplitInitLines on a writable, NUL-terminated copy of the
// text and copies the lines out as strings while that buffer still exists. It presets the slots to
// a non-null sentinel, so the null that ends its walk can only have been written by the split. The
// reply and conversion tests call their functions directly.
std::vector<std::string> Split(const std::string &text, int *result) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // One slot more than the split is told about, so that a write past the limit shows up as a
    // lost sentinel.
    char *slots[kInitLineSlots + 1];
    for (char *&s : slots)
        s = reinterpret_cast<char *>(0x1); // sentinel: a slot the split must not touch
    *result = SplitInitLines(buffer.data(), slots, kInitLineSlots);
    std::vector<std::string> lines;
    size_t i = 0;
    for (; i < kInitLineSlots && slots[i]; ++i)
        lines.push_back(slots[i]);
    EXPECT_LT(i, kInitLineSlots) << "closing null missing";
    EXPECT_EQ(slots[kInitLineSlots], reinterpret_cast<char *>(0x1)) << "wrote past the slots";
    return lines;
}

std::string Repeat(const std::string &line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// Text after the last CR LF counts as a line only if there is some: "AT\r\nATZ" and
// "AT\r\nATZ\r\n" both give two lines. Empty lines are kept, so "\r\n" gives one while "" gives
// none.
TEST(SplitInitLines, CutsAtEachCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"AT\r\nATZ\r\n", {"AT", "ATZ"}},
        {"AT\r\nATZ", {"AT", "ATZ"}},
        {"\r\nAT", {"", "AT"}},
        {"", {}},
        {"\r\n", {""}},
        {"AT\r\n\r\nATZ\r\n", {"AT", "", "ATZ"}},
        {"AT\rE0\nV1", {"AT\rE0\nV1"}}, // a lone CR or LF is no line break
        {"AT\r\n\n", {"AT", "\n"}},
    };
    for (const Case &c : cases) {
        int result = 0;
        // Split fills result, so it has to run before the count is compared.
        EXPECT_EQ(Split(c.text, &result), c.lines) << c.text;
        EXPECT_EQ(result, static_cast<int>(c.lines.size())) << c.text;
    }
}

TEST(SplitInitLines, MoreLinesThanSlotsAreReportedNotWrittenPast) {
    int result = 0;
    std::vector<std::string> lines = Split(Repeat("AT\r\n", 63), &result);
    EXPECT_EQ(result, 63);
    EXPECT_EQ(lines.size(), 63u);

    // 64 ended lines and the unended "ATZ" make 65. The result is -1, yet the slots can still be
    // walked up to their null.
    lines = Split(Repeat("AT\r\n", 64) + "ATZ", &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(lines.size(), 63u) << "the first 63 lines, closed by a null";
}

// The index belongs to the table passed in: "OK" is 0 among InitReplies but 1 among DialReplies.
// Case and leading spaces count, and text after the prefix does not, so "OKAY" matches as "OK".
TEST(MatchReply, MatchesByPrefixAtTheStartOfTheLine) {
    struct Case {
        const char *line;
        const char *const *table;
        int index;
    } cases[] = {
        {"OK\r\n", InitReplies, 0},
        {"OKAY\r\n", InitReplies, 0},
        {"ERROR\r\n", InitReplies, 1},
        {"ok\r\n", InitReplies, -1},
        {"\r\n", InitReplies, -1},
        {"AT\r\r\n", InitReplies, -1},
        {"CONNECT 9600\r\n", DialReplies, 0},
        {"OK\r\n", DialReplies, 1},
        {"ERROR\r\n", DialReplies, 2},
        {"BUSY\r\n", DialReplies, 3},
        {"NO DIALTONE\r\n", DialReplies, 4},
        {"NO CARRIER\r\n", DialReplies, 5},
        {"NO ANSWER\r\n", DialReplies, 6},
        {" CONNECT\r\n", DialReplies, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchReply(c.line, c.table), c.index) << c.line;
}

TEST(ModemTexts, ConversionsFitTheirBuffersOrAreRefused) {
    char init[kInitTextBytes];
    EXPECT_TRUE(ConvertInitText(L"AT\r\nATZ\r\n", init));
    EXPECT_STREQ(init, "AT\r\nATZ\r\n");
    EXPECT_TRUE(ConvertInitText(L"AT+COPS=\"Espa\u00f1a\"", init));
    // The literal is split after \xf1 because a hex escape would otherwise take the following "a"
    // as another digit.
    EXPECT_STREQ(init, "AT+COPS=\"Espa\xf1"
                       "a\"")
        << "ANSI code page";
    // One byte per character plus the NUL fills the buffer exactly; one character more is refused.
    std::wstring longest(kInitTextBytes - 1, L'A');
    EXPECT_TRUE(ConvertInitText(longest.c_str(), init));
    EXPECT_EQ(strlen(init), kInitTextBytes - 1);
    std::wstring tooLong(kInitTextBytes, L'A');
    EXPECT_FALSE(ConvertInitText(tooLong.c_str(), init));
    // The call before left a full text in init, so the empty string shows that a refusal clears
    // it.
    EXPECT_STREQ(init, "");

    char dial[kDialCommandBytes];
    EXPECT_TRUE(BuildDialCommand(L"069332468", dial));
    EXPECT_STREQ(dial, "ATDT 069332468");
    // "ATDT " takes 5 bytes, so the longest number and the NUL fill the dial buffer to its last
    // byte.
    std::wstring number(kMaxPhoneNumber, L'9');
    EXPECT_TRUE(BuildDialCommand(number.c_str(), dial));
    EXPECT_EQ(strlen(dial), kDialCommandBytes - 1);
    number += L'9';
    EXPECT_FALSE(BuildDialCommand(number.c_str(), dial));
    EXPECT_STREQ(dial, "") << "a number that does not fit is not dialled shortened";
}

} // namespace
