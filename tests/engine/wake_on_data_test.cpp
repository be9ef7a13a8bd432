// Waking on data changes when the engine polls and how its sentences reach the output port,
// and nothing else: the real receiver logs go through the engine with WakeOnData off and on,
// and the port's bytes, the log file, what the plug-ins see of every cycle and the datagrams
// of the output connections must be the same. On, each poll's sentences go in one write.
// The source here cannot be waited on, so every poll reads it, as a watched source does when
// it has bytes; the waiting itself is tested on a real port and socket (end-to-end and UDP
// tests).
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "plugins/host/plugin_list.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/recording_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one run delivered.
struct Delivered {
    std::string portBytes;
    std::string log;
    std::vector<std::string> pluginCycles; // cycle text and published record, per OnCycle
    std::vector<std::string> pluginOrder;  // "cycle"/"fix" as the plug-in is called
    std::vector<std::string> datagrams;    // cycle text at each connection OnCycle
    size_t writes = 0;
    size_t largestWrite = 0;
    // Polls whose sentences fit one write but that wrote more than once.
    size_t pollsSplit = 0;
};

Delivered *current = nullptr;

std::string RecordBytes(const FixRecord &fix) {
    return std::string(reinterpret_cast<const char *>(&fix), sizeof fix);
}

HMODULE Unload(PluginNode *) { return nullptr; }
int32_t InstallMenus(PluginNode *, HMENU, HMENU, uint32_t *) { return 0; }
int32_t OnCommand(PluginNode *, HWND, uint32_t) { return 0; }
int32_t OnFix(PluginNode *, const FixRecord *fix) {
    current->pluginOrder.push_back("fix");
    return 0;
}
int32_t OnCycle(PluginNode *, const MuxEngine *engine) {
    current->pluginOrder.push_back("cycle");
    current->pluginCycles.push_back(std::string(engine->cycleText) + "|" +
                                    RecordBytes(engine->lastFix));
    return 0;
}
const PluginOps kOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

class DatagramRecorder : public OutputConnection {
public:
    void Destroy() override { delete this; }
    void OnCycle(const MuxEngine *engine) override {
        current->datagrams.push_back(engine->cycleText);
    }
};

// The receiver's bursts: with a pause (a call without a line) after every RMC each poll takes
// one cycle, as from a receiver that sends once a second; without, the polls take a backlog.
std::vector<std::string> Script(const std::string &log, bool bursts) {
    std::vector<std::string> script;
    for (const std::string &line : fixtures::MemorySource::Lines(log)) {
        script.push_back(line);
        if (bursts && line.find("RMC,") == 3)
            script.push_back("");
    }
    return script;
}

Delivered RunEngine(const std::string &log, bool anyTalker, bool bursts, bool wake) {
    fixtures::DeviceRoot root;
    Delivered d;
    current = &d;
    MuxEngine engine;
    engine.SetAnyTalker(anyTalker);
    engine.SetWakeOnData(
        wake, [](void *) {}, nullptr);
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    EXPECT_TRUE(engine.OpenLogFile(L"\\My Documents\\GPS.LOG"));
    auto *source =
        new fixtures::MemorySource(Script(log, bursts), fixtures::MemorySource::End::Stop);
    engine.ReplaceSource(source);
    PluginNode plugin{&kOps, nullptr};
    PluginList = &plugin;
    new DatagramRecorder;
    // Until the source has stopped and been dropped.
    for (int polls = 0; engine.source && polls < 100000; ++polls) {
        const size_t before = output->sentences.size();
        engine.Poll();
        size_t bytes = 0;
        for (size_t i = before; i < output->sentences.size(); ++i) {
            bytes += output->sentences[i].size();
            d.largestWrite = std::max(d.largestWrite, output->sentences[i].size());
        }
        d.pollsSplit += bytes < kPortBatchSize && output->sentences.size() > before + 1;
    }
    DestroyAllConnections();
    PluginList = nullptr;
    engine.SetLogging(false);
    d.portBytes = output->Bytes();
    d.writes = output->sentences.size();
    d.log = ReadFile(root.Host("My Documents/GPS.LOG"));
    current = nullptr;
    return d;
}

struct LogCase {
    const char *log;
    bool anyTalker;
};

class WakeOnData : public ::testing::TestWithParam<LogCase> {};

TEST_P(WakeOnData, DeliversWhatTheTimersPollDeliversWithOneWritePerPoll) {
    const std::string log =
        ReadFile(std::string(ORBIMUX_SOURCE_DIR) + "/tests/fixtures/nmea-logs/" + GetParam().log);
    ASSERT_FALSE(log.empty());
    for (bool bursts : {true, false}) {
        SCOPED_TRACE(bursts ? "a burst per poll" : "a backlog");
        const Delivered off = RunEngine(log, GetParam().anyTalker, bursts, false);
        const Delivered on = RunEngine(log, GetParam().anyTalker, bursts, true);
        ASSERT_FALSE(off.portBytes.empty());
        ASSERT_FALSE(off.pluginCycles.empty());
        EXPECT_EQ(off.portBytes, on.portBytes);
        EXPECT_EQ(off.log, on.log);
        EXPECT_EQ(off.portBytes, off.log);
        EXPECT_EQ(off.pluginCycles, on.pluginCycles);
        EXPECT_EQ(off.pluginOrder, on.pluginOrder);
        EXPECT_EQ(off.datagrams, on.datagrams);
        // Off: a write per sentence. On: one per poll, unless a poll's sentences exceed what
        // one write carries (a backlog of several cycles).
        EXPECT_EQ(fixtures::MemorySource::Lines(off.portBytes).size(), off.writes);
        EXPECT_EQ(0u, on.pollsSplit);
        EXPECT_LT(on.largestWrite, kPortBatchSize);
        EXPECT_LE(on.writes * 2, off.writes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, WakeOnData,
    ::testing::Values(LogCase{"garmin25lp.log", false}, LogCase{"quectel.log", false},
                      LogCase{"garmin-geko201.log", false}, LogCase{"beidou-bd.log", true},
                      LogCase{"bu353-glonass.log", true}, LogCase{"quectel-l76k-nmea.log", true},
                      LogCase{"sirfstarv-nmea.log", true}, LogCase{"ublox-neo-m9n-nmea.log", true}),
    [](const ::testing::TestParamInfo<LogCase> &info) {
        std::string name = info.param.log;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
