// The receiver unplugged and plugged back while the real program runs: gpssim on a pty link
// mapped as COM1 and restored as the local GPS, build/bin/orbimux headless, one `devctl cat
// COM7` client that stays connected throughout. gpssim is killed, its link stays away for
// 3 s, then a gpssim with later fix times comes up on the same link: its sentences must reach
// the client within 3 s, with nobody touching the program.
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "nmea_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

std::string Devices() { return fixtures::RunProgram(kBin + "/devctl", {"devices"}, 30).out; }

// The line of a device in `devctl devices`; empty when it is not listed.
std::string DeviceLine(const std::string &name) {
    std::string all = Devices();
    size_t at = all.find("\n" + name);
    return at == std::string::npos ? "" : all.substr(at + 1, all.find('\n', at + 1) - at - 1);
}

std::unique_ptr<fixtures::Process> Receiver(const std::string &link, const std::string &start) {
    return std::make_unique<fixtures::Process>(
        kBin + "/gpssim",
        std::vector<std::string>{"--link", link, "--rate", "2", "--start-time", start});
}

TEST(Replug, TheSourceFollowsItsReceiverBackWithoutARestart) {
    fixtures::DeviceRoot root;
    const std::string link = root.Host("usb-GPS_Receiver-if00");
    auto gps = Receiver(link, "2026-12-22T10:00:00Z");
    ASSERT_TRUE(fixtures::WaitForPath(link));
    const std::string devctl = kBin + "/devctl";
    ASSERT_EQ(0, fixtures::RunProgram(devctl, {"map", "COM1", link}).status);
    const std::string profile = "HKCU\\Software\\Valdor Software\\Orbimux\\global";
    ASSERT_EQ(0,
              fixtures::RunProgram(devctl, {"reg", "set", profile, "LastLocal", "dword:1"}).status);
    ASSERT_EQ(
        0,
        fixtures::RunProgram(devctl, {"reg", "set", profile, "LastBaudrate", "dword:4800"}).status);

    fixtures::ProcessOptions headless;
    headless.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    fixtures::Process orbimux(kBin + "/orbimux", {}, headless);
    ASSERT_TRUE(orbimux.Started());
    // The program's handle on COM7 comes first: it makes the program the port's writer.
    ASSERT_TRUE(fixtures::WaitUntil(
        [] {
            std::string line = DeviceLine("COM7:");
            int handles = 0;
            return std::sscanf(line.c_str(), "COM7: %d", &handles) == 1 && handles > 0;
        },
        60000))
        << Devices();
    fixtures::ProcessOptions capture;
    capture.out = fixtures::Stream::Capture;
    fixtures::Process client(devctl, {"cat", "COM7"}, capture);
    ASSERT_TRUE(client.WaitForOutput(
        [](const std::string &out) { return out.find("$GPRMC,1000") != std::string::npos; }, 30000))
        << "the first receiver never reached COM7";

    gps->Kill();
    unlink(link.c_str()); // a killed gpssim leaves its link behind
    ASSERT_TRUE(fixtures::WaitUntil(
        [] { return DeviceLine("COM1:").find("waiting for its device") != std::string::npos; },
        30000))
        << Devices();
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the receiver stays unplugged

    gps = Receiver(link, "2026-12-22T12:00:00Z");
    ASSERT_TRUE(fixtures::WaitForPath(link));
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.WaitForOutput(
        [](const std::string &out) { return out.find("$GPRMC,1200") != std::string::npos; }, 30000))
        << "the receiver's return never reached COM7";
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - back);
    EXPECT_LE(delay.count(), 3000) << "from the link's return to its first RMC on COM7";
    std::printf("receiver back on COM7 after %lld ms\n", static_cast<long long>(delay.count()));
    EXPECT_EQ(std::string::npos, DeviceLine("COM1:").find("waiting")) << Devices();

    EXPECT_FALSE(orbimux.Ended()) << "the program went on running";
    EXPECT_EQ(0, orbimux.Stop(60000));
    client.Stop();
    uitest::NmeaTally tally = uitest::CheckNmea(client.Output());
    EXPECT_EQ(0, tally.invalid) << (tally.bad.empty() ? "" : tally.bad[0]);
}

} // namespace
