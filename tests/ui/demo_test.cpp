// The README's demo command run headless: Orbimux on a device of its own with gpssim on COM1,
// and a client program reading the virtual port. Real-time waits are upper bounds only.
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "nmea_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;
const std::string kDemo = std::string(ORBIMUX_SOURCE_DIR) + "/tools/demo.sh";

// Until the device is listed with a handle open: the first handle is the driver's writer, so
// a client that opened the port before Orbimux did would take that part.
bool WaitForOpenDevice(const std::string &name, int boundSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    while (std::chrono::steady_clock::now() < end) {
        fixtures::ProgramResult devices = fixtures::RunProgram(kBin + "/devctl", {"devices"}, 10);
        size_t at = devices.out.find("\n" + name);
        int handles = 0;
        if (devices.status == 0 && at != std::string::npos &&
            std::sscanf(devices.out.c_str() + at + 1 + name.size(), "%d", &handles) == 1 &&
            handles > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(Demo, HeadlessRunFeedsAClientOfTheVirtualPortAndEndsInOrderOnSigterm) {
    fixtures::DeviceRoot root;
    // The demo makes its device afresh in a folder of its own, inside the test's root.
    std::string demoRoot = root.Host("demo");
    setenv("ORBIMUX_DEVICE_ROOT", demoRoot.c_str(), 1);
    setenv("ORBIMUX_DEMO_ROOT", demoRoot.c_str(), 1);
    setenv("ORBIMUX_BIN", kBin.c_str(), 1);
    // The upper bound ends the demo by itself should this test die before stopping it.
    fixtures::Process demo("/bin/bash", {kDemo, "--headless", "--seconds", "240"});
    ASSERT_TRUE(demo.Started());
    ASSERT_TRUE(WaitForOpenDevice("COM7:", 60)) << "the virtual port did not come up";

    fixtures::ProgramResult client =
        fixtures::RunProgram(kBin + "/devctl", {"cat", "COM7", "--seconds", "4"}, 60);
    EXPECT_EQ(client.status, 0) << client.err;
    uitest::NmeaTally tally = uitest::CheckNmea(client.out);
    EXPECT_GE(tally.rmc, 2) << client.out;
    EXPECT_GE(tally.gga, 2) << client.out;
    EXPECT_EQ(tally.invalid, 0) << (tally.bad.empty() ? "" : tally.bad[0]);

    // SIGTERM reaches Orbimux as its close box: an orderly end with status 0.
    EXPECT_EQ(demo.Stop(60000), 0);
    unsetenv("ORBIMUX_DEMO_ROOT");
    unsetenv("ORBIMUX_BIN");
}

} // namespace
