// Golden transcripts: real receiver logs replayed through the engine. For each closed cycle
// the transcript lists the bytes forwarded to the port and the fields of the published fix
// record (and, for receivers of several constellations read with every talker, the datagram
// a UDP output sends); it is compared with the committed .chk file beside this test. Review a transcript
// by eye once, then keep it. ORBIMUX_REGENERATE_GOLDEN=1 rewrites the .chk files; a missing
// one is a failure.
#include "support/cycle_end.h"
#include "engine/mux_engine.h"
#include "engine/nmea.h"
#include "plugins/host/plugin_list.h"
#include "fixtures/memory_source.h"
#include "fixtures/recording_output.h"

#include <platform/timing.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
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
        std::snprintf(text, sizeof text, " %d/%d/%d/%d", s.prn, s.elevation, s.halfAzimuth, s.snr);
        out += text;
    }
    return out + "\n";
}

// What the plug-ins and the connections see of each closed cycle, written as it happens: a
// poll may close several cycles.
struct Recorder {
    PluginNode node;
    std::string *out;
    fixtures::RecordingOutput *output;
    size_t forwarded;
    size_t cycleStart; // first sentence of the current cycle
    bool datagrams;    // the any-talker transcripts also show what goes over UDP
    int cycle;
};

Recorder *recorder = nullptr;

void ForwardedLines(Recorder &r) {
    for (; r.forwarded < r.output->sentences.size(); ++r.forwarded)
        *r.out += "  > " + Escaped(r.output->sentences[r.forwarded]) + "\n";
}

HMODULE Unload(PluginNode *) { return nullptr; }
int32_t InstallMenus(PluginNode *, HMENU, HMENU, uint32_t *) { return 0; }
int32_t OnCommand(PluginNode *, HWND, uint32_t) { return 0; }
int32_t OnFix(PluginNode *, const FixRecord *) { return 0; }
int32_t OnCycle(PluginNode *, const MuxEngine *engine) {
    Recorder &r = *recorder;
    *r.out += "cycle " + std::to_string(++r.cycle) + "\n";
    ForwardedLines(r);
    *r.out += Describe(engine->lastFix);
    if (r.datagrams) {
        // A cycle with a fix goes out as one datagram of its text: normally the cycle's own
        // lines, shown in full only where it is something else.
        std::string lines;
        for (size_t i = r.cycleStart; i < r.output->sentences.size(); ++i)
            lines += r.output->sentences[i];
        const std::string text = MuxEngineFields(engine)->cycleText;
        if (engine->lastFix.fixQuality == 0)
            *r.out += "  no datagram (no fix)\n";
        else if (text == lines)
            *r.out += "  datagram of the cycle's " + std::to_string(text.size()) + " bytes\n";
        else
            *r.out += "  datagram " + Escaped(text) + "\n";
    }
    r.cycleStart = r.output->sentences.size();
    return 0;
}
const PluginOps kRecorderOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

std::string Transcript(const std::string &log, bool anyTalker) {
    MuxEngine engine;
    engine.SetAnyTalker(anyTalker);
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    engine.ReplaceSource(new fixtures::MemorySource(fixtures::MemorySource::Lines(log)));
    std::string out;
    Recorder r{{&kRecorderOps, nullptr}, &out, output, 0, 0, anyTalker, 0};
    recorder = &r;
    PluginList = &r.node;
    while (engine.Poll()) {
    }
    PluginList = nullptr;
    recorder = nullptr;
    out += "after the last cycle\n";
    ForwardedLines(r);
    out += "  cycle text " + Escaped(engine.cycleText) + "\n";
    return out;
}

struct GoldenCase {
    const char *log;
    bool anyTalker;
};

void PrintTo(const GoldenCase &c, std::ostream *out) {
    *out << c.log << (c.anyTalker ? " with every talker" : "");
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ReplayMatchesTheCheckedTranscript) {
    const std::string source = ORBIMUX_SOURCE_DIR;
    const GoldenCase &param = GetParam();
    bool found = false;
    std::string log = ReadFile(source + "/tests/fixtures/nmea-logs/" + param.log, &found);
    ASSERT_TRUE(found) << param.log;
    std::string actual = Transcript(log, param.anyTalker);
    std::string chk = source + "/tests/engine/golden/" + param.log +
                      (param.anyTalker ? ".any-talker.chk" : ".chk");
    const char *regenerate = std::getenv("ORBIMUX_REGENERATE_GOLDEN");
    if (regenerate && *regenerate && *regenerate != '0') {
        std::ofstream(chk, std::ios::binary) << actual;
        GTEST_SKIP() << "regenerated " << chk;
    }
    std::string expected = ReadFile(chk, &found);
    ASSERT_TRUE(found) << "missing " << chk << ": run with ORBIMUX_REGENERATE_GOLDEN=1 and review";
    EXPECT_EQ(actual, expected);
}

// Receivers that send RMC before GGA: each fix must carry the GGA of its own time, as
// the capture has it (the GGA parsed alone), not the previous second's.
class OwnSecond : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(OwnSecond, EachFixHasTheGgaOfItsOwnTime) {
    const GoldenCase &param = GetParam();
    bool found = false;
    std::string log = ReadFile(
        std::string(ORBIMUX_SOURCE_DIR) + "/tests/fixtures/nmea-logs/" + param.log, &found);
    ASSERT_TRUE(found) << param.log;
    // The first GGA of each time, parsed on its own.
    std::map<int32_t, FixRecord> ggaOf;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!IsChecksumValid(line.c_str()))
            continue;
        const int32_t time = CycleEndLearner::TimeOf(line.data(), line.size());
        if (time < 0 || ggaOf.count(time))
            continue;
        FixRecord gga{};
        std::string copy = line;
        if (param.anyTalker ? ParseGgaAnyTalker(&gga, copy.data(), copy.size())
                            : ParseGga(&gga, copy.data(), copy.size()))
            ggaOf[time] = gga;
    }

    // Every published fix, as the plug-ins get it.
    int checked = 0, fixes = 0;
    MuxEngine stepped;
    stepped.SetAnyTalker(param.anyTalker);
    stepped.output = new fixtures::RecordingOutput(7);
    static std::vector<FixRecord> *seen;
    std::vector<FixRecord> published;
    seen = &published;
    PluginNode node{};
    static const PluginOps ops = {
        [](PluginNode *) -> HMODULE { return nullptr; },
        [](PluginNode *, HMENU, HMENU, uint32_t *) -> int32_t { return 0; },
        [](PluginNode *, HWND, uint32_t) -> int32_t { return 0; },
        [](PluginNode *, const FixRecord *fix) -> int32_t {
            seen->push_back(*fix);
            return 0;
        },
        [](PluginNode *, const MuxEngine *) -> int32_t { return 0; }};
    node.table = &ops;
    PluginList = &node;
    stepped.ReplaceSource(new fixtures::MemorySource(fixtures::MemorySource::Lines(log)));
    while (stepped.Poll()) {
    }
    PluginList = nullptr;
    for (const FixRecord &fix : published) {
        if (!(fix.fixTime.dwLowDateTime | fix.fixTime.dwHighDateTime))
            continue;
        ++fixes;
        SYSTEMTIME utc;
        FileTimeToSystemTime(&fix.fixTime, &utc);
        const int32_t time =
            ((utc.wHour * 60 + utc.wMinute) * 60 + utc.wSecond) * 1000 + utc.wMilliseconds;
        auto gga = ggaOf.find(time);
        if (gga == ggaOf.end())
            continue;
        SCOPED_TRACE(time);
        ++checked;
        EXPECT_EQ(fix.latitude, gga->second.latitude);
        EXPECT_EQ(fix.longitude, gga->second.longitude);
        EXPECT_EQ(fix.altitude, gga->second.altitude);
        EXPECT_EQ(fix.fixQuality, gga->second.fixQuality);
        EXPECT_EQ(fix.satellitesUsed, gga->second.satellitesUsed);
        EXPECT_EQ(fix.hdop, gga->second.hdop);
    }
    // Every fix of a time that has a GGA is checked; only the last may still wait.
    EXPECT_GT(checked, 5);
    EXPECT_GE(checked + 1, int(ggaOf.size())) << fixes << " fixes";
}

INSTANTIATE_TEST_SUITE_P(RmcFirst, OwnSecond,
                         ::testing::Values(GoldenCase{"garmin25lp.log", false},
                                           GoldenCase{"garmin-geko201.log", false},
                                           GoldenCase{"ublox-lea-5h.log", false},
                                           GoldenCase{"ublox-lea-4h.log", false},
                                           GoldenCase{"GPSmap-76S.log", false},
                                           GoldenCase{"ublox-neo-m9n-nmea.log", true}),
                         [](const ::testing::TestParamInfo<GoldenCase> &info) {
                             std::string name = info.param.log;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

std::string CaseName(const ::testing::TestParamInfo<GoldenCase> &info) {
    std::string name = info.param.log;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return info.param.anyTalker ? name + "_any_talker" : name;
}

// GPS-talker receivers, read as the program reads them by default.
INSTANTIATE_TEST_SUITE_P(Logs, Golden,
                         ::testing::Values(GoldenCase{"garmin25lp.log", false},
                                           GoldenCase{"quectel.log", false},
                                           GoldenCase{"garmin-geko201.log", false},
                                           GoldenCase{"ublox-lea-5h.log", false},
                                           GoldenCase{"ublox-lea-4h.log", false},
                                           GoldenCase{"GPSmap-76S.log", false}),
                         CaseName);

// Receivers of several constellations, with the any-talker reading on.
INSTANTIATE_TEST_SUITE_P(MultiConstellation, Golden,
                         ::testing::Values(GoldenCase{"beidou-bd.log", true},
                                           GoldenCase{"bu353-glonass.log", true},
                                           GoldenCase{"quectel-l76k-nmea.log", true},
                                           GoldenCase{"sirfstarv-nmea.log", true},
                                           GoldenCase{"ublox-neo-m9n-nmea.log", true}),
                         CaseName);

} // namespace
