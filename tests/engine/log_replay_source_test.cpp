// Replay of a recorded log: pacing on the virtual clock, the end of the file, and the file
// that the engine is logging.
#include "engine/log_replay_source.h"
#include "engine/mux_engine.h"
#include "fixtures/device_root.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"

#include <platform/timing.h>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixtures::Sentence;

class Replay : public ::testing::Test {
protected:
    void SetUp() override { PlatformClockUseVirtual(5000, nullptr); }
    void TearDown() override { PlatformClockUseReal(); }

    // Writes the text into the device root and returns its device path.
    std::wstring WriteLog(const std::string &text) {
        std::ofstream(root_.Host("My Documents/track.log"), std::ios::binary) << text;
        return L"\\My Documents\\track.log";
    }
    static std::string Next(LogReplaySource &source, bool *result = nullptr) {
        char line[kNmeaLineSize];
        bool ok = source.ReadLine(line);
        if (result)
            *result = ok;
        return line;
    }

    fixtures::DeviceRoot root_;
};

const std::string kGga = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGsv = Sentence("GPGSV,1,1,01,07,40,080,46");
const std::string kRmc = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,");

TEST_F(Replay, PacesEachFixOnceWhicheverTalkerReportsIt) {
    const std::string gn1 = Sentence("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
    const std::string gp1 = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
    const std::string gp2 = Sentence("GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
    std::unique_ptr<LogReplaySource> source(
        CreateLogReplaySource(WriteLog(gn1 + gp1 + gp2 + kGga).c_str()));
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(gn1, Next(*source)); // a mixed talker's fix is paced
    EXPECT_EQ("", Next(*source));
    PlatformClockAdvance(900);
    EXPECT_EQ(gp1, Next(*source)); // the same fix under the GPS talker: not again
    EXPECT_EQ(gp2, Next(*source)); // the next one is
    EXPECT_EQ("", Next(*source));
    PlatformClockAdvance(900);
    EXPECT_EQ(kGga, Next(*source));
}

TEST_F(Replay, WithholdsLinesFor900MillisecondsAfterEachRmc) {
    std::unique_ptr<LogReplaySource> source(
        CreateLogReplaySource(WriteLog(kGga + kRmc + kGsv + kGga + kRmc).c_str()));
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(-1, source->portIndex);
    EXPECT_EQ(0u, source->nextReadTick);

    EXPECT_EQ(kGga, Next(*source));
    EXPECT_EQ(kRmc, Next(*source));
    EXPECT_EQ(5900u, source->nextReadTick);
    bool ok = false;
    EXPECT_EQ("", Next(*source, &ok));
    EXPECT_TRUE(ok);
    PlatformClockAdvance(899);
    EXPECT_EQ("", Next(*source, &ok));
    EXPECT_TRUE(ok);
    PlatformClockAdvance(1);
    // Everything up to the next RMC comes at once.
    EXPECT_EQ(kGsv, Next(*source));
    EXPECT_EQ(kGga, Next(*source));
    EXPECT_EQ(kRmc, Next(*source));
    EXPECT_EQ("", Next(*source));
    EXPECT_EQ(1, source->alive);
}

// The tick counter wraps every 49.7 days: pacing measures from the RMC line whatever side
// of the wrap the line, the deadline and the next read fall on.
TEST_F(Replay, PacingHoldsAcrossTheWrapOfTheTickCounter) {
    const std::wstring log = WriteLog(kGga + kRmc + kGsv + kRmc + kGga);
    const DWORD starts[] = {
        5000,
        0xFFFFFFFFu - 450, // the wrap falls inside the pause
        0xFFFFFFF0u - 900, // the deadline just before the wrap, the next read after it
        0u - 900,          // the deadline on the wrap itself
        0x80000000u - 450, // half-way round, where a signed difference changes sign
        0xFFFFFFFFu,       // the first line read on the last tick before the wrap
    };
    for (DWORD start : starts) {
        SCOPED_TRACE(testing::Message() << std::hex << "start 0x" << start);
        PlatformClockUseVirtual(start, nullptr);
        std::unique_ptr<LogReplaySource> source(CreateLogReplaySource(log.c_str()));
        ASSERT_NE(nullptr, source);
        EXPECT_EQ(kGga, Next(*source)) << "nothing is withheld at creation";
        EXPECT_EQ(kRmc, Next(*source));
        for (int cycle = 0; cycle < 2; ++cycle) {
            EXPECT_EQ("", Next(*source)) << "withheld after the RMC";
            PlatformClockAdvance(899);
            EXPECT_EQ("", Next(*source)) << "withheld 899 ms later";
            PlatformClockAdvance(2);
            EXPECT_EQ(cycle == 0 ? kGsv : kGga, Next(*source)) << "released 901 ms later";
            if (cycle == 0)
                EXPECT_EQ(kRmc, Next(*source));
        }
    }
}

TEST_F(Replay, AnUnterminatedLastLineIsDeliveredAtTheEndThenTheSourceStops) {
    const std::string lastRmc = kRmc.substr(0, kRmc.size() - 2); // no "\r\n"
    MuxEngine engine;
    fixtures::RecordingOutput output(5);
    engine.output = &output;
    engine.source = CreateLogReplaySource(WriteLog(kGga + lastRmc).c_str());
    ASSERT_NE(nullptr, engine.source);

    EXPECT_TRUE(engine.Poll()) << "the last sentence closes its cycle";
    EXPECT_EQ(kGga + kRmc, output.Bytes()) << "forwarded with the line end it lacked";
    EXPECT_EQ(1, engine.lastFix.fixQuality);
    auto *source = static_cast<LogReplaySource *>(engine.source);
    PlatformClockAdvance(900);

    bool ok = false;
    EXPECT_EQ("", Next(*source, &ok)) << "the call that meets the end";
    EXPECT_TRUE(ok);
    EXPECT_EQ(INVALID_HANDLE_VALUE, source->handle) << "closed at the end";
    EXPECT_EQ(1, source->alive);

    EXPECT_EQ("", Next(*source, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(0, source->alive);
    engine.output = nullptr;
}

// Root may write any file: the thread gives up that override while it lives, so that a file
// without write permission is one for this test whoever runs it.
class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride() {
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileAccessOverride() {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

TEST_F(Replay, OpensAReadOnlyFileButNotTheLogBeingWritten) {
    EXPECT_EQ(nullptr, CreateLogReplaySource(L"\\My Documents\\missing.log"));

    const std::wstring readOnly = WriteLog(kGga + kRmc);
    std::filesystem::permissions(root_.Host("My Documents/track.log"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
    {
        WithoutFileAccessOverride guard;
        std::unique_ptr<LogReplaySource> source(CreateLogReplaySource(readOnly.c_str()));
        ASSERT_NE(nullptr, source) << "a log without write permission replays";
        EXPECT_EQ(kGga, Next(*source));
        EXPECT_EQ(kRmc, Next(*source));
    }

    // The log the engine is writing allows others only to read.
    MuxEngine engine;
    ASSERT_TRUE(engine.OpenLogFile(L"\\My Documents\\GPS0803031407.LOG"));
    EXPECT_EQ(nullptr, CreateLogReplaySource(L"\\My Documents\\GPS0803031407.LOG"));
    engine.SetLogging(false);
    std::unique_ptr<LogReplaySource> closed(
        CreateLogReplaySource(L"\\My Documents\\GPS0803031407.LOG"));
    EXPECT_NE(nullptr, closed) << "once it is closed";
}

TEST_F(Replay, ThroughTheEngineOneFixEvery900MsThenTheSourceIsDropped) {
    std::string log;
    for (int i = 0; i < 3; ++i)
        log += kGga + kGsv + kRmc;
    MuxEngine engine;
    fixtures::RecordingOutput output(5);
    engine.output = &output;
    engine.source = CreateLogReplaySource(WriteLog(log).c_str());
    ASSERT_NE(nullptr, engine.source);

    // The frame's timer: a poll every 300 ms.
    std::vector<DWORD> closes;
    std::vector<bool> results;
    for (int tick = 0; tick < 12; ++tick) {
        const size_t before = output.sentences.size();
        const bool repaint = engine.Poll();
        results.push_back(repaint);
        if (output.sentences.size() > before && output.sentences.back() == kRmc)
            closes.push_back(GetTickCount());
        PlatformClockAdvance(300);
    }
    EXPECT_EQ((std::vector<DWORD>{5000, 5900, 6800}), closes);
    EXPECT_EQ(log, output.Bytes());
    // After the third fix and its 900 ms: a poll finds the file exhausted, the next learns
    // that the source has stopped, and the one after drops it and repaints.
    const std::vector<bool> expected = {true, false, false, true,  false, false,
                                        true, false, false, false, false, true};
    EXPECT_EQ(expected, results);
    EXPECT_EQ(nullptr, engine.source);
    EXPECT_EQ(std::wstring(L"NULL -> COM5"), engine.statusText.c_str());
    engine.output = nullptr;
}

} // namespace
