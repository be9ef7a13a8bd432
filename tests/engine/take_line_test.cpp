// Line cutting on both buffer sizes: what comes out and what stays behind.
#include "engine/nmea_source.h"
#include "engine/take_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds raw bytes to TakeLine and EndSentenceLine and compares the results with tables of expected
// text. TakeLine cuts one line off the front of a buffer, moves the rest to the front, updates the
// count through its reference and returns the line's length, which is 0 when nothing can be handed
// out. EndSentenceLine then works in place on such a line and updates the length the same way. The
// tables cover a small and a large buffer because the two treat a full buffer without a newline
// differently.
struct Case {
    const char *legend;
    std::string buffered;
    // Both the size of the buffer and the count at which it is full. Full without a newline, 128
    // bytes come out as one piece, while 2048 are dropped because they exceed the longest line.
    int32_t capacity;
    std::string line;      // what is handed out (bytes up to the returned length)
    std::string remaining; // what stays in the buffer
};

// Ends in CR LF, so dropping the last two characters gives the same sentence without its line end.
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const std::string kHalfRmc = "$GPRMC,123519,A,4807.0";

TEST(TakeLine, CutsAtTheFirstNewlineOrAtAFullBuffer) {
    // Texts with an embedded NUL are given an explicit length, since a literal alone would stop at
    // the NUL. In "ab\0cd\nz" the bytes from the NUL up to the LF vanish, leaving "ab\n" as the
    // line and "z" behind. The length limit is tested from both sides: 254 characters plus LF make
    // 255 and come out, 255 plus LF make 256 and are dropped, and the same call goes on to the
    // next line.
    const Case cases[] = {
        {"complete line and half of the next", kGga + kHalfRmc, 128, kGga, kHalfRmc},
        {"no newline, buffer not full", kHalfRmc, 128, "", kHalfRmc},
        {"empty buffer", "", 128, "", ""},
        {"a full buffer without newline is one piece", std::string(128, 'x'), 128,
         std::string(128, 'x'), ""},
        {"newline as the last byte of a full buffer", std::string(127, 'y') + "\n", 128,
         std::string(127, 'y') + "\n", ""},
        {"CR stays, bare LF ends the line", "a\rb\nc\r\n", 128, "a\rb\n", "c\r\n"},
        {"from a NUL to the LF is garbage", std::string("ab\0cd\nz", 7), 128, "ab\n", "z"},
        {"from a NUL to the CR LF is garbage",
         std::string(kGga.substr(0, kGga.size() - 2)) + '\0' + "junk\r\n", 128, kGga, ""},
        {"a NUL first leaves the line end alone", std::string("\0\r\n", 3), 128, "\r\n", ""},
        {"noise before a sentence is a line of its own", "\x01#x*\x7f" + kGga, 128, "\x01#x*\x7f",
         kGga},
        {"\"!\" starts a sentence too", "ab!AIVDM,1\r\n", 128, "ab", "!AIVDM,1\r\n"},
        {"a sentence without its line end is cut before the next one",
         kGga.substr(0, kGga.size() - 2) + kHalfRmc, 128, kGga.substr(0, kGga.size() - 2),
         kHalfRmc},
        {"noise pending before a sentence that has not ended yet", "zz" + kHalfRmc, 128, "zz",
         kHalfRmc},
        {"over-long noise before a sentence is dropped", std::string(300, 'n') + kGga, 2048, kGga,
         ""},
        {"a full buffer starting with $ and holding no other is one piece",
         "$" + std::string(127, 'x'), 128, "$" + std::string(127, 'x'), ""},
        {"255 characters fit the engine's line", std::string(254, 'k') + "\n", 2048,
         std::string(254, 'k') + "\n", ""},
        {"256 characters are dropped whole, the next line follows",
         std::string(255, 'k') + "\n" + kGga, 2048, kGga, ""},
        {"a full 2048 buffer without newline is dropped", std::string(2048, 'q'), 2048, "", ""},
        {"over-long partial line waits for its newline", std::string(600, 'p'), 2048, "",
         std::string(600, 'p')},
    };
    for (const Case &c : cases) {
        // Exactly capacity bytes long, so a full buffer has no spare byte behind it. The filler is
        // neither NUL nor a newline, so reading past the count finds no false line end.
        std::vector<char> buffer(static_cast<size_t>(c.capacity), '\x55');
        std::copy(c.buffered.begin(), c.buffered.end(), buffer.begin());
        int32_t count = static_cast<int32_t>(c.buffered.size());
        char line[kNmeaLineSize];
        // Filled with non-zero bytes so that the terminator checked below can only come from
        // TakeLine.
        std::fill(line, line + kNmeaLineSize, '\x55');
        int32_t length = TakeLine(buffer.data(), count, c.capacity, line);
        // Built from the returned length, not up to the first NUL, so a stray NUL inside the line
        // would show as a difference.
        EXPECT_EQ(c.line, std::string(line, static_cast<size_t>(length))) << c.legend;
        EXPECT_EQ('\0', line[length]) << c.legend;
        // Shows that the remainder starts at the front of the buffer and that count was updated to
        // match.
        EXPECT_EQ(c.remaining, std::string(buffer.data(), static_cast<size_t>(count))) << c.legend;
    }
}

TEST(EndSentenceLine, GivesAValidSentenceThatLacksItsLineEndOne) {
    const std::string bare = kGga.substr(0, kGga.size() - 2); // up to "*47"
    struct {
        const char *legend;
        std::string line, ended;
    } cases[] = {
        {"CR LF kept as it was", kGga, kGga},
        {"LF alone kept as it was", bare + "\n", bare + "\n"},
        {"none: CR LF added", bare, kGga},
        {"CR alone: LF added", bare + "\r", kGga},
        {"what follows the checksum digits is replaced", bare + " junk", kGga},
    };
    for (const auto &c : cases) {
        // Zeroed because std::string::copy writes no terminator of its own.
        char line[kNmeaLineSize] = {};
        c.line.copy(line, c.line.size());
        // Passed by reference and changed by the call: it grows by 2 for a bare sentence and by 1
        // after a lone CR, but shrinks by 3 when the five characters of " junk" give way to CR LF.
        size_t length = c.line.size();
        ASSERT_TRUE(EndSentenceLine(line, length, sizeof line)) << c.legend;
        EXPECT_EQ(c.ended, std::string(line, length)) << c.legend;
        // Matters most when the line gets shorter: the end of " junk" still lies behind the new CR
        // LF, and only a fresh terminator cuts it off.
        EXPECT_EQ('\0', line[length]) << c.legend;
    }
    // No room for the line end: refused, the line untouched.
    std::string full = "$" + std::string(250, 'A') + "*41";
    char line[kNmeaLineSize] = {};
    full.copy(line, full.size());
    // 1 + 250 + 3 = 254 characters. CR LF would make 256, one more than the 255 that fit a line.
    size_t length = full.size();
    EXPECT_FALSE(EndSentenceLine(line, length, sizeof line));
    EXPECT_EQ(full, std::string(line));
}

} // namespace
