// The serial source. Adopted mode takes any handle, so its reading and its hang-up are shown
// on a plain file here; the port-opening path is shown on a mapped pseudo-terminal in
// serial_port_test.cpp.
#include "engine/serial_source.h"
#include "fixtures/device_root.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

class Adopted : public ::testing::Test {
protected:
    void SetUp() override { PlatformClockUseVirtual(1000, nullptr); }
    void TearDown() override { PlatformClockUseReal(); }

    HANDLE OpenLine(const std::string &content) {
        std::ofstream(root_.Host("Temp/line"), std::ios::binary) << content;
        return CreateFileW(L"\\Temp\\line", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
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

TEST(SerialPort, APortThatDoesNotExistGivesNoSource) {
    fixtures::DeviceRoot root;
    // COM9: names no device on a fresh device root.
    EXPECT_EQ(nullptr, CreateSerialSource(9, 4800));
}

} // namespace
