// Golden transcripts: real receiver logs replayed through the engine. For each closed cycle
// the transcript lists the bytes forwarded to the port and the fields of the published fix
// record; it is compared with the committed .chk file beside this test. Review a transcript
// by eye once, then keep it. ORBIMUX_REGENERATE_GOLDEN=1 rewrites the .chk files; a missing
// one is a failure.
#include "engine/mux_engine.h"
#include "fixtures/memory_source.h"
#include "fixtures/recording_output.h"

#include <platform/timing.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string &path, bool *found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found)
        *found = in.good();
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += char(c);
    }
    return out;
}

std::string Describe(const FixRecord &fix) {
    char text[512];
    uint64_t time = uint64_t(fix.fixTime.dwHighDateTime) << 32 | fix.fixTime.dwLowDateTime;
    SYSTEMTIME utc = {};
    if (time)
        FileTimeToSystemTime(&fix.fixTime, &utc);
    std::snprintf(text, sizeof text,
                  "  fix lat %.9f lon %.9f alt %d quality %d used %d hdop %d\n"
                  "  time %" PRIu64 " (%04u-%02u-%02u %02u:%02u:%02u.%03u) speed %d course %d\n"
                  "  sats %d:",
                  fix.latitude, fix.longitude, fix.altitude, fix.fixQuality, fix.satellitesUsed,
                  fix.hdop, time, utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                  utc.wSecond, utc.wMilliseconds, fix.speed, fix.course, fix.satelliteCount);
    std::string out = text;
    for (int i = 0; i < FIX_MAX_SATELLITES; ++i) {
        const SatelliteEntry &s = fix.satellites[i];
        if (i >= fix.satelliteCount && !(s.prn | s.elevation | s.halfAzimuth | s.snr))
            continue; // entries beyond the count are shown only if they are not zero
        std::snprintf(text, sizeof text, " %d/%d/%d/%d", s.prn, s.elevation, s.halfAzimuth,
                      s.snr);
        out += text;
    }
    return out + "\n";
}

std::string Transcript(const std::string &log) {
    MuxEngine engine;
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    engine.ReplaceSource(new fixtures::MemorySource(fixtures::MemorySource::Lines(log)));
    std::string out;
    size_t forwarded = 0;
    auto port = [&] {
        for (; forwarded < output->sentences.size(); ++forwarded)
            out += "  > " + Escaped(output->sentences[forwarded]) + "\n";
    };
    for (int cycle = 1; engine.Poll(); ++cycle) {
        out += "cycle " + std::to_string(cycle) + "\n";
        port();
        out += Describe(engine.lastFix);
    }
    out += "after the last cycle\n";
    port();
    out += "  cycle text " + Escaped(engine.cycleText) + "\n";
    return out;
}

class Golden : public ::testing::TestWithParam<const char *> {};

TEST_P(Golden, ReplayMatchesTheCheckedTranscript) {
    const std::string source = ORBIMUX_SOURCE_DIR;
    bool found = false;
    std::string log = ReadFile(source + "/tests/fixtures/nmea-logs/" + GetParam(), &found);
    ASSERT_TRUE(found) << GetParam();
    std::string actual = Transcript(log);
    std::string chk = source + "/tests/engine/golden/" + GetParam() + ".chk";
    const char *regenerate = std::getenv("ORBIMUX_REGENERATE_GOLDEN");
    if (regenerate && *regenerate && *regenerate != '0') {
        std::ofstream(chk, std::ios::binary) << actual;
        GTEST_SKIP() << "regenerated " << chk;
    }
    std::string expected = ReadFile(chk, &found);
    ASSERT_TRUE(found) << "missing " << chk << ": run with ORBIMUX_REGENERATE_GOLDEN=1 and review";
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Logs, Golden,
                         ::testing::Values("garmin25lp.log", "quectel.log", "garmin-geko201.log"),
                         [](const auto &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
