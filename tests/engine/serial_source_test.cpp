// The serial source. Adopted mode takes any handle, so its reading and its hang-up are shown
// on a plain file here; the port-opening path is shown on a mapped pseudo-terminal in
// serial_port_test.cpp.
#include "engine/mux_engine.h"
#include "engine/serial_source.h"
#include "fixtures/device_root.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using fixtures::Sentence;

class Adopted : public ::testing::Test {
protected:
    void SetUp() override { PlatformClockUseVirtual(1000, nullptr); }
    void TearDown() override { PlatformClockUseReal(); }

    HANDLE OpenLine(const std::string &content) {
        std::ofstream(root_.Host("Temp/line"), std::ios::binary) << content;
        return CreateFileW(L"\\Temp\\line", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    }
    std::string LineFile() {
        std::ifstream in(root_.Host("Temp/line"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Next(SerialSource &source) {
        char line[kNmeaLineSize];
        EXPECT_TRUE(source.ReadLine(line));
        return line;
    }

    fixtures::DeviceRoot root_;
};

TEST_F(Adopted, HandsOutOneLineAtATimeAndCutsAFullBufferAt128) {
    const std::string gga = "$GPGGA,1,2,3*00\r\n";
    const std::string stream = gga + "$GPRMC,12" + std::string(130 - 9, 'x');
    HANDLE line = OpenLine(stream);
    ASSERT_NE(INVALID_HANDLE_VALUE, line);
    SerialSource *source = AdoptModemLink(line);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(-1, source->portIndex);
    EXPECT_EQ(1, source->adopted);

    EXPECT_EQ(gga, Next(*source));
    // The rest holds no "\n": the first 128 bytes come out as one piece, then what is left
    // starts the next line.
    EXPECT_EQ(stream.substr(gga.size(), 128), Next(*source));
    EXPECT_EQ("", Next(*source));
    EXPECT_EQ(2, source->count);
    EXPECT_EQ(1, source->alive);
    delete source;
}

TEST_F(Adopted, DestructionHangsUpThenCloses) {
    HANDLE line = OpenLine("");
    ASSERT_NE(INVALID_HANDLE_VALUE, line);
    SerialSource *source = AdoptModemLink(line);
    ASSERT_NE(nullptr, source);
    const DWORD before = GetTickCount();
    delete source;
    EXPECT_EQ(1000u, GetTickCount() - before) << "500 ms after each command";
    EXPECT_EQ("+++ATH\r", LineFile());
    EXPECT_FALSE(CloseHandle(line)) << "the handle was closed";
}

TEST_F(Adopted, AnInvalidHandleIsAcceptedAndStopsAtTheFirstRead) {
    SerialSource *source = AdoptModemLink(INVALID_HANDLE_VALUE);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(1, source->alive);
    char line[kNmeaLineSize] = "stale";
    EXPECT_FALSE(source->ReadLine(line));
    EXPECT_EQ('\0', line[0]);
    EXPECT_EQ(0, source->alive);
    const DWORD before = GetTickCount();
    delete source;
    EXPECT_EQ(before, GetTickCount()) << "nothing to hang up";
}

// A line that carries noise before its sentences, NULs inside lines and sentences that lost
// their line end: every valid sentence reaches the port and the log once, whole, with its
// CR LF, and no two sentences are ever glued together.
TEST_F(Adopted, NoiseNulsAndMissingLineEndsLoseNoSentence) {
    std::vector<std::string> valid;
    std::string stream;
    for (int i = 0; i < 20; ++i) {
        const std::string gga = Sentence("GPGGA,1235" + std::to_string(10 + i) +
                                         ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        const std::string rmc = Sentence("GPRMC,1235" + std::to_string(10 + i) +
                                         ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
        const std::string bareGga = gga.substr(0, gga.size() - 2);
        const std::string bareRmc = rmc.substr(0, rmc.size() - 2);
        switch (i % 4) {
        case 0: // noise without a line end in front of each sentence
            stream += "\x13\x37*noise" + gga + "~~" + rmc;
            break;
        case 1: // a NUL and garbage after the checksum, up to the line end
            stream += bareGga + std::string(1, '\0') + "junk\r\n" + bareRmc + std::string(1, '\0') +
                      "\r\n";
            break;
        case 2: // no line end at all: the next sentence follows at once
            stream += bareGga + rmc;
            break;
        case 3: // a NUL inside the noise before a sentence, and a CR alone
            stream += std::string("a\0b", 3) + gga + bareRmc + "\r";
            break;
        }
        valid.push_back(gga);
        valid.push_back(rmc);
    }
    stream += Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
    valid.push_back(Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));

    HANDLE line = OpenLine(stream);
    ASSERT_NE(INVALID_HANDLE_VALUE, line);
    MuxEngine engine;
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    ASSERT_TRUE(engine.OpenLogFile(L"\\Temp\\NOISE.LOG"));
    engine.ReplaceSource(AdoptModemLink(line));
    for (int poll = 0; poll < 200 && output->sentences.size() < valid.size(); ++poll)
        engine.Poll();
    engine.SetLogging(false);

    EXPECT_EQ(valid, output->sentences);
    std::ifstream log(root_.Host("Temp/NOISE.LOG"), std::ios::binary);
    std::string logged(std::istreambuf_iterator<char>(log), {});
    std::string all;
    for (const std::string &s : valid)
        all += s;
    EXPECT_EQ(all, logged);
}

TEST(SerialPort, APortThatDoesNotExistGivesNoSource) {
    fixtures::DeviceRoot root;
    // COM9: names no device on a fresh device root.
    EXPECT_EQ(nullptr, CreateSerialSource(9, 4800));
}

} // namespace
