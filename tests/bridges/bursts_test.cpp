// Bursts of today's receivers through the virtual port: a receiver of four constellations
// written a second at a time, and a u-blox M9N at 10 Hz written a poll (three cycles) at a
// time, as the engine writes them. devctl cat, devctl pty and a daemon bridge must each get
// every line exactly once, in order and unbroken.
#include "bridge_support.h"

#include "engine/nmea.h"
#include "fixtures/device_root.h"
#include "fixtures/file_text.h"
#include "fixtures/process.h"
#include "fixtures/raw_tty.h"
#include "fixtures/run_program.h"
#include "fixtures/tcp_client.h"
#include "fixtures/wait_until.h"

#include <platform/comm.h>
#include <platform/files.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The checksum-valid lines of a capture, each with its line end.
std::vector<std::string> ValidLines(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(
        fixtures::FileText(std::string(ORBIMUX_SOURCE_DIR) + "/tests/fixtures/nmea-logs/" + log));
    for (std::string line; std::getline(in, line);)
        if (IsChecksumValid(line.c_str()))
            lines.push_back(line + "\n");
    return lines;
}

// The lines in bursts: a new burst every `cycles` RMC sentences.
std::vector<std::string> Bursts(const std::vector<std::string> &lines, int cycles) {
    std::vector<std::string> bursts(1);
    int rmcs = 0;
    for (const std::string &line : lines) {
        bursts.back() += line;
        if (line.compare(3, 4, "RMC,") == 0 && ++rmcs % cycles == 0)
            bursts.emplace_back();
    }
    return bursts;
}

// The received text as lines; every one must be a whole line of the stream.
std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size() - 1;
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    return lines;
}

TEST(Bursts, EveryLineReachesCatPtyAndABridgeOnceInOrderAndWhole) {
    fixtures::DeviceRoot root;
    bridgetest::VirtualPort port{7};
    ASSERT_TRUE(port.Ok()) << GetLastError();
    const uint16_t tcp = bridgetest::FreeTcpPort();
    const std::string devctl = bridgetest::BinPath("devctl");
    ASSERT_EQ(0, fixtures::RunProgram(devctl, {"bridge", "add", "b", "tcp", "COM7", "--listen",
                                               "127.0.0.1:" + std::to_string(tcp)})
                     .status);
    ASSERT_TRUE(bridgetest::WaitListening(tcp));
    fixtures::TcpClient bridge;
    ASSERT_TRUE(bridge.Connect(tcp));
    fixtures::ProcessOptions captured;
    captured.out = fixtures::Stream::Capture;
    fixtures::Process cat(devctl, {"cat", "COM7"}, captured);
    const std::string link = root.Host("gps0");
    fixtures::Process pty(devctl, {"pty", "COM7", "--link", link});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    fixtures::RawTty tty;
    ASSERT_TRUE(tty.Open(link));
    ASSERT_TRUE(port.WaitClientCount(4));

    const struct {
        const char *log;
        int cyclesPerBurst;
    } captures[] = {{"quectel-l76k-nmea.log", 5}, {"ublox-neo-m9n-nmea.log", 3}};
    std::vector<std::string> sent, bursts;
    size_t largest = 0;
    for (const auto &capture : captures) {
        std::vector<std::string> lines = ValidLines(capture.log);
        ASSERT_GT(lines.size(), 1000u) << capture.log;
        sent.insert(sent.end(), lines.begin(), lines.end());
        for (const std::string &burst : Bursts(lines, capture.cyclesPerBurst)) {
            largest = std::max(largest, burst.size());
            bursts.push_back(burst);
        }
    }

    // The tty and the socket are read all along, as a program reading them does.
    const std::string end = bridgetest::NumberedLine("END", 0);
    std::string ptyText, bridgeText;
    std::thread ptyReader([&] { ptyText = tty.ReadUntil(end, 120000); });
    std::thread bridgeReader([&] { bridgeText = bridge.ReadUntil(end, 120000); });
    for (const std::string &burst : bursts) {
        EXPECT_TRUE(port.Write(burst));
        // Well above the readers' pace, far below a receiver's: each burst is one write.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_GT(largest, 4000u); // bursts larger than twice the former ring
    EXPECT_TRUE(port.Write(end));
    sent.push_back(end);
    ptyReader.join();
    bridgeReader.join();
    EXPECT_TRUE(cat.WaitForOutput(
        [&](const std::string &out) { return out.find(end) != std::string::npos; }, 60000));
    const std::string catText = cat.Output();
    for (const auto &[reader, text] : {std::pair<const char *, const std::string &>{"cat", catText},
                                       {"pty", ptyText},
                                       {"bridge", bridgeText}}) {
        SCOPED_TRACE(reader);
        std::vector<std::string> got = Split(text);
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent) << "lines lost, repeated, out of order or broken";
    }
    std::string list = fixtures::RunProgram(devctl, {"devices"}).out;
    EXPECT_EQ(list.find("overtaken"), std::string::npos) << list;
    EXPECT_EQ(list.find("bytes dropped"), std::string::npos) << list;
    std::printf("%zu lines, %zu bytes a burst at most, reached cat, pty and the bridge whole\n",
                sent.size(), largest);
}

// A reader that does not keep up loses whole lines only, says so once through
// ClearCommError, and the device list counts it.
TEST(Bursts, AnOvertakenReaderIsToldOnceAndCounted) {
    fixtures::DeviceRoot root;
    bridgetest::VirtualPort port{7};
    ASSERT_TRUE(port.Ok()) << GetLastError();
    HANDLE reader = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string burst;
    for (int n = 0; burst.size() < 70000; ++n)
        burst += bridgetest::NumberedLine("OVER", n);
    ASSERT_TRUE(port.Write(burst));
    std::string got;
    char buffer[4096];
    for (DWORD read = 1; read;) {
        ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
        got.append(buffer, read);
    }
    EXPECT_LT(got.size(), burst.size());
    EXPECT_GT(got.size(), 60000u);
    ASSERT_NE(burst.find(got), std::string::npos) << "not whole lines of the tail";
    EXPECT_EQ(burst.compare(burst.size() - got.size() - 1, 1, "\n"), 0);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(reader, &errors, &stat));
    EXPECT_EQ(errors, CE_RXOVER);
    ASSERT_TRUE(ClearCommError(reader, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    CloseHandle(reader);
    std::string list = fixtures::RunProgram(bridgetest::BinPath("devctl"), {"devices"}).out;
    EXPECT_NE(list.find("readers overtaken: 1 times"), std::string::npos) << list;
}

} // namespace
