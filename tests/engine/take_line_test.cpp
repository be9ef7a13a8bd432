// Line cutting on both buffer sizes: what comes out and what stays behind.
#include "engine/nmea_source.h"
#include "engine/take_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char *legend;
    std::string buffered;
    int32_t capacity;
    std::string line;      // what is handed out (bytes up to the returned length)
    std::string remaining; // what stays in the buffer
};

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const std::string kHalfRmc = "$GPRMC,123519,A,4807.0";

TEST(TakeLine, CutsAtTheFirstNewlineOrAtAFullBuffer) {
    const Case cases[] = {
        {"complete line and half of the next", kGga + kHalfRmc, 128, kGga, kHalfRmc},
        {"no newline, buffer not full", kHalfRmc, 128, "", kHalfRmc},
        {"empty buffer", "", 128, "", ""},
        {"a full buffer without newline is one piece", std::string(128, 'x'), 128,
         std::string(128, 'x'), ""},
        {"newline as the last byte of a full buffer", std::string(127, 'y') + "\n", 128,
         std::string(127, 'y') + "\n", ""},
        {"CR stays, bare LF ends the line", "a\rb\nc\r\n", 128, "a\rb\n", "c\r\n"},
        {"a NUL is just a byte", std::string("ab\0cd\nz", 7), 128, std::string("ab\0cd\n", 6),
         "z"},
        {"255 characters fit the engine's line", std::string(254, 'k') + "\n", 2048,
         std::string(254, 'k') + "\n", ""},
        {"256 characters are dropped whole, the next line follows",
         std::string(255, 'k') + "\n" + kGga, 2048, kGga, ""},
        {"a full 2048 buffer without newline is dropped", std::string(2048, 'q'), 2048, "", ""},
        {"over-long partial line waits for its newline", std::string(600, 'p'), 2048, "",
         std::string(600, 'p')},
    };
    for (const Case &c : cases) {
        std::vector<char> buffer(static_cast<size_t>(c.capacity), '\x55');
        std::copy(c.buffered.begin(), c.buffered.end(), buffer.begin());
        int32_t count = static_cast<int32_t>(c.buffered.size());
        char line[kNmeaLineSize];
        std::fill(line, line + kNmeaLineSize, '\x55');
        int32_t length = TakeLine(buffer.data(), count, c.capacity, line);
        EXPECT_EQ(c.line, std::string(line, static_cast<size_t>(length))) << c.legend;
        EXPECT_EQ('\0', line[length]) << c.legend;
        EXPECT_EQ(c.remaining, std::string(buffer.data(), static_cast<size_t>(count))) << c.legend;
    }
}

} // namespace
