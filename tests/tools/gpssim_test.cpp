// gpssim as a client sees it: sentences with correct checksums and "\r\n", in the order and
// with the fix quality asked for, realistic field formats, a moving track, deterministic
// output for a given start time, and a pseudo-terminal link that goes away with the process.
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/raw_tty.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "tools/nmea_gen/nmea_checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The path is joined from adjacent string literals at compile time, so ORBIMUX_BIN_DIR must expand
// to a literal.
const std::string kGpssim = ORBIMUX_BIN_DIR "/gpssim";
// A fixed start time keeps the output from depending on the clock of the machine that runs the
// tests.
const std::string kStart = "2026-12-22T10:00:00Z";

struct RunResult {
    int status;
    std::string output;
};

// Keeps the exit status and standard output only; what the program writes to standard error is
// dropped here.
RunResult RunGpssim(const std::vector<std::string> &args) {
    fixtures::ProgramResult r = fixtures::RunProgram(kGpssim, args);
    return {r.status, r.out};
}

// Each line keeps its "\n", because WellFramed has to see the full "\r\n". An unterminated tail
// becomes a last element of its own and then fails WellFramed: "a\r\nb" gives "a\r\n" and "b".
// Empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// The sentence's framing is right: "$", body, "*", two hex digits, "\r\n".
bool WellFramed(const std::string &line) {
    // regex_match must cover the whole string, so a missing "\r", a second "$" or lower-case hex
    // digits all fail. The two digits are only checked for form; whether they fit the body is left
    // to ChecksumMatches.
    static const std::regex framing(R"(\$[^$*\r\n]+\*[0-9A-F]{2}\r\n)");
    return std::regex_match(line, framing);
}

// Element 0 is the address, such as "GPGGA", so f[1] is the first data field after it. The line
// must not be empty, or substr throws.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    // Starting at 1 skips the "$", and the count stops before the "*": in "$GPGGA,1*5A" the star
    // is at 8, so seven characters, "GPGGA,1", are taken.
    std::string body = line.substr(1, line.find('*') - 1);
    std::stringstream ss(body);
    std::string f;
    while (std::getline(ss, f, ','))
        fields.push_back(f);
    // getline yields nothing after a final comma, so "a,b," would give two fields. The empty third
    // one is added here, as the tests below compare exact field counts.
    if (!body.empty() && body.back() == ',')
        fields.push_back("");
    return fields;
}

// Skips the "$" and a two-letter talker: "$GPGGA" gives "GGA".
std::string Type(const std::string &line) { return line.substr(3, 3); }

TEST(Gpssim, CyclesFollowOrderQualityAndTalker) {
    struct Case {
        std::vector<std::string> args;
        std::string talker;
        std::vector<std::string> cycle; // types of one cycle
        std::string quality;
    } cases[] = {
        {{}, "GP", {"GGA", "GSA", "GSV", "GSV", "RMC"}, "1"},
        {{"--order", "rmc,GGA", "--quality", "2"}, "GP", {"RMC", "GGA"}, "2"},
        {{"--talker", "GN", "--order", "GGA,GSV,VTG,GLL,ZDA,RMC", "--quality", "0", "--satellites",
          "0"},
         "GN",
         {"GGA", "GSV", "VTG", "GLL", "ZDA", "RMC"},
         "0"},
    };
    for (const Case &c : cases) {
        // These options are common to the cases; the case's own are appended. With --count 3 each
        // case repeats its cycle three times, which shows that the order holds from one cycle to
        // the next.
        std::vector<std::string> args = {"--stdout", "--rate",       "0",   "--count",
                                         "3",        "--start-time", kStart};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunGpssim(args);
        SCOPED_TRACE(c.talker + " " + c.cycle.front() + " quality " + c.quality);
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> lines = Lines(r.output);
        // Checked first because the loop derives the expected type from the line's index. The
        // default cycle of five sentences gives 15 lines.
        ASSERT_EQ(lines.size(), 3 * c.cycle.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string &line = lines[i];
            ASSERT_TRUE(WellFramed(line)) << line;
            EXPECT_TRUE(nmeagen::ChecksumMatches(line)) << line;
            EXPECT_EQ(line.substr(1, 2), c.talker) << line;
            // The remainder maps a line to its place in the cycle: with five types, line index 7
            // is place 2, a GSV.
            EXPECT_EQ(Type(line), c.cycle[i % c.cycle.size()]) << line;
            std::vector<std::string> f = Fields(line);
            if (Type(line) == "GGA") {
                // The count includes the address and any empty fields. It stops the test before
                // f[6] could be read out of range.
                ASSERT_EQ(f.size(), 15u) << line;
                EXPECT_EQ(f[6], c.quality);
                // Compares two conditions, so it fails both when a position is missing with a fix
                // and when one is present without.
                EXPECT_EQ(f[2].empty(), c.quality == "0") << "position only with a fix";
            }
            if (Type(line) == "RMC") {
                ASSERT_EQ(f.size(), 13u) << line;
                // RMC carries no quality number, only a status: "A" for a valid fix, "V" for none.
                EXPECT_EQ(f[2], c.quality == "0" ? "V" : "A");
            }
        }
    }
}

TEST(Gpssim, FieldFormatsTrackAndTimeAreRealisticAndRepeatable) {
    // Due north at 60 knots, starting one second before midnight, two fixes a second: the
    // date turns over on the third fix, the latitude grows and the longitude stays.
    std::vector<std::string> args = {"--stdout",
                                     "--rate",
                                     "2",
                                     "--count",
                                     "3",
                                     "--order",
                                     "GGA,RMC",
                                     "--course",
                                     "0",
                                     "--speed",
                                     "60",
                                     "--lat",
                                     "40.5",
                                     "--lon",
                                     "-3.25",
                                     "--start-time",
                                     "2026-12-22T23:59:59Z"};
    RunResult first = RunGpssim(args);
    RunResult second = RunGpssim(args);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.output, second.output) << "same options and start time, same bytes";

    std::vector<std::string> lines = Lines(first.output);
    ASSERT_EQ(lines.size(), 6u);
    // Two fixes a second put the cycles 0.5 s apart. The dates are in RMC's ddmmyy form, so 221226
    // is 22 December 2026.
    const char *times[] = {"235959.000", "235959.500", "000000.000"};
    const char *dates[] = {"221226", "221226", "231226"};
    double lastMinutes = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        // With --order GGA,RMC, each cycle takes two lines: GGA at the even index and RMC right
        // after it.
        std::vector<std::string> gga = Fields(lines[2 * cycle]);
        std::vector<std::string> rmc = Fields(lines[2 * cycle + 1]);
        EXPECT_EQ(gga[1], times[cycle]);
        EXPECT_EQ(rmc[1], times[cycle]);
        EXPECT_EQ(rmc[9], dates[cycle]);
        EXPECT_TRUE(std::regex_match(gga[2], std::regex(R"(\d{4}\.\d{4})"))) << gga[2];
        EXPECT_TRUE(std::regex_match(gga[4], std::regex(R"(\d{5}\.\d{4})"))) << gga[4];
        EXPECT_EQ(gga[2].substr(0, 2), "40");
        EXPECT_EQ(gga[3], "N");
        // -3.25 degrees is 3 degrees and 15 minutes, written as dddmm.mmmm; the sign moves to the
        // "W" in the next field.
        EXPECT_EQ(gga[4], "00315.0000");
        EXPECT_EQ(gga[5], "W");
        // Both sentences of a cycle must describe the same fix.
        EXPECT_EQ(rmc[3], gga[2]);
        EXPECT_EQ(rmc[7], "60.0");
        EXPECT_EQ(rmc[8], "0.0");
        // Skips the two degree digits, so "4030.0000" gives 30.0. Comparing minutes alone works
        // because the degrees were checked to stay at 40.
        double minutes = std::atof(gga[2].c_str() + 2);
        // The first cycle must report the start position itself, 40.5 degrees as 40 degrees 30
        // minutes, before any movement. In later cycles the tolerance leaves room for the rounding
        // to four decimals.
        if (cycle == 0)
            EXPECT_EQ(gga[2], "4030.0000");
        else // 60 knots for half a second is 15.4 m, 0.0083 minutes of latitude
            EXPECT_NEAR(minutes - lastMinutes, 0.0083, 0.0002);
        lastMinutes = minutes;
    }
}

TEST(Gpssim, SatellitesFillSeveralGsvSentencesWithSnr) {
    RunResult r = RunGpssim({"--stdout", "--rate", "0", "--count", "1", "--order", "GSV",
                             "--satellites", "10", "--start-time", kStart});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.output);
    // A GSV sentence holds up to four satellites, so ten need three sentences: 4 + 4 + 2.
    ASSERT_EQ(lines.size(), 3u);
    size_t groups = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = Fields(lines[i]);
        EXPECT_EQ(f[1], "3");
        EXPECT_EQ(f[2], std::to_string(i + 1));
        EXPECT_EQ(f[3], "10");
        // The address and three counters come before the satellites, which take four fields each:
        // number, elevation, azimuth and SNR. A remainder would mean a cut group.
        ASSERT_EQ((f.size() - 4) % 4, 0u) << lines[i];
        for (size_t g = 4; g < f.size(); g += 4, ++groups) {
            EXPECT_TRUE(std::regex_match(f[g], std::regex(R"(\d\d)")));
            EXPECT_TRUE(std::regex_match(f[g + 1], std::regex(R"(\d\d)")));
            EXPECT_TRUE(std::regex_match(f[g + 2], std::regex(R"(\d{3})")));
            EXPECT_TRUE(std::regex_match(f[g + 3], std::regex(R"(\d\d)"))) << "SNR";
        }
    }
    // Counted across the sentences, so a satellite left out or padded in would show even if each
    // sentence looked right.
    EXPECT_EQ(groups, 10u);
}

TEST(Gpssim, OneGsvSetPerConstellationInItsOwnNumbering) {
    RunResult r = RunGpssim({"--stdout", "--rate", "0", "--count", "1", "--order", "GGA,GSV,RMC",
                             "--talker", "GN", "--satellites", "5", "--gsv-talkers",
                             "GP,GL,GA,GB,GQ,GI", "--start-time", kStart});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.output);
    // GGA and RMC, plus two GSV sentences for each of the six constellations, since five
    // satellites split as 4 + 1.
    ASSERT_EQ(lines.size(), 2u + 6 * 2);
    EXPECT_EQ(lines.front().substr(0, 6), "$GNGGA");
    EXPECT_EQ(lines.back().substr(0, 6), "$GNRMC");
    // Talker, and the range its satellites' numbers must lie in.
    const struct {
        const char *talker;
        int low, high;
    } systems[] = {{"GP", 1, 32}, {"GL", 65, 96}, {"GA", 1, 36},
                   {"GB", 1, 63}, {"GQ", 1, 10},  {"GI", 1, 14}};
    for (int s = 0; s < 6; ++s)
        for (int part = 0; part < 2; ++part) {
            const std::string &line = lines[1 + 2 * s + part];
            ASSERT_TRUE(WellFramed(line) && nmeagen::ChecksumMatches(line)) << line;
            EXPECT_EQ(line.substr(1, 2), systems[s].talker) << line;
            std::vector<std::string> f = Fields(line);
            EXPECT_EQ(f[3], "05");
            // Visits complete groups only, so extra fields after the last group would not be read
            // as a satellite.
            for (size_t g = 4; g + 3 < f.size(); g += 4) {
                int prn = std::stoi(f[g]);
                EXPECT_GE(prn, systems[s].low) << line;
                EXPECT_LE(prn, systems[s].high) << line;
            }
        }
    // An unknown talker and a repeated one must both be refused.
    EXPECT_NE(RunGpssim({"--gsv-talkers", "GP,XX"}).status, 0);
    EXPECT_NE(RunGpssim({"--gsv-talkers", "GP,GP"}).status, 0);
}

TEST(Gpssim, BadEveryCorruptsExactlyEveryNthSentence) {
    RunResult r = RunGpssim(
        {"--stdout", "--rate", "0", "--count", "3", "--bad-every", "4", "--start-time", kStart});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.output);
    // Three default cycles of five sentences. The count for --bad-every runs on across cycles, so
    // sentences 4, 8 and 12 are the bad ones.
    ASSERT_EQ(lines.size(), 15u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // A corrupted sentence must still be well framed; only its checksum stops matching.
        ASSERT_TRUE(WellFramed(lines[i]));
        EXPECT_EQ(nmeagen::ChecksumMatches(lines[i]), (i + 1) % 4 != 0) << "sentence " << i + 1;
    }
}

TEST(Gpssim, PseudoTerminalCarriesTheStreamAndTheLinkGoesWithIt) {
    fixtures::DeviceRoot dir;
    const std::string link = dir.Host("gps0");
    const std::string logPath = dir.Host("sent.log");
    fixtures::Process p(kGpssim, {"--link", link, "--rate", "0", "--count", "4", "--log", logPath,
                                  "--start-time", kStart});
    // The process runs alongside the test, so the link must exist before it can be opened.
    ASSERT_TRUE(fixtures::WaitForPath(link));
    fixtures::RawTty tty;
    ASSERT_TRUE(tty.Open(link));
    std::string received;
    for (int cycle = 0; cycle < 4; ++cycle) {
        // RMC ends the default cycle, so each read advances one cycle.
        std::string part = tty.ReadUntil("RMC");
        ASSERT_FALSE(part.empty()) << "cycle " << cycle;
        received += part;
    }
    // The last read stops inside the final RMC sentence; this collects the rest of it, up to the
    // line end.
    received += tty.ReadUntil("\r\n");
    // The link and the log are examined only after the process has ended, when both are final.
    EXPECT_EQ(p.Wait(), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and also fail on a dangling link,
    // hiding one left behind.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed on exit";

    std::ifstream log(logPath, std::ios::binary);
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The log is the reference for what was sent, so equality shows that no byte was lost or
    // changed on the way, including those of the first cycle.
    EXPECT_EQ(received, logged);
    for (const std::string &line : Lines(received))
        EXPECT_TRUE(WellFramed(line) && nmeagen::ChecksumMatches(line)) << line;
}

TEST(Gpssim, TerminationRemovesTheLink) {
    fixtures::DeviceRoot dir;
    const std::string link = dir.Host("gps1");
    fixtures::Process p(kGpssim, {"--link", link});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    // Without --count the run is ended from outside, and it must still exit with status 0 and take
    // its link away.
    EXPECT_EQ(p.Stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(Gpssim, RefusesBadOptions) {
    const std::vector<std::vector<std::string>> cases = {
        {"--order", "GGA,XYZ"},
        {"--quality", "x"},
        {"--talker", "gp"},
        {"--start-time", "2026-02-30T00:00:00Z"},
        {"--rate", "-1"},
        {"--link", "/nonexistent/dir/gps", "--stdout"},
        {"--count"},
        {"--frobnicate", "1"},
    };
    for (const auto &args : cases) {
        RunResult r = RunGpssim(args);
        // Status 2 is expected exactly, which sets a refused option apart from other failures; the
        // message names the option at fault.
        EXPECT_EQ(r.status, 2) << args.front();
        // No sentence may reach standard output before the options are refused.
        EXPECT_TRUE(r.output.empty());
    }
}

} // namespace
