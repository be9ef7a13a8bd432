// orbimux --headless with a configuration file, as a service runs it: whatever display the
// environment names, the receiver the file names (gpssim on a pty) feeds COM7 and the pty
// bridge the file defines; a message box is one log line with its default answer; SIGTERM
// ends it in order. A bad file is refused before anything starts. Real-time waits are upper
// bounds only.
#include "fixtures/device_root.h"
#include "fixtures/file_text.h"
#include "fixtures/process.h"
#include "fixtures/raw_tty.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "nmea_check.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

// Displays that do not exist: headless uses none of them.
const std::vector<std::pair<std::string, std::string>> kNoDisplay = {
    {"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", "nowhere-0"}, {"QT_QPA_PLATFORM", "xcb"}};

bool Active(const std::string &port) {
    return fixtures::RunProgram(kBin + "/devctl", {"devices"}, 30).out.find(port) !=
           std::string::npos;
}

TEST(Headless, ConfiguredReceiverFeedsTheVirtualPortAndItsBridgeAndEndsInOrder) {
    fixtures::DeviceRoot root;
    const std::string receiver = root.Host("gps0");
    const std::string bridgeLink = root.Host("chart0");
    fixtures::Process gpssim(kBin + "/gpssim", {"--link", receiver, "--rate", "5"});
    ASSERT_TRUE(fixtures::WaitForPath(receiver));
    const std::string conf = root.Host("orbimux.conf");
    std::ofstream(conf) << "[source]\nSerial = \"" << receiver << "\"\nBaud = 9600\n"
                        << "[bridges.chart]\nKind = \"pty\"\nLink = \"" << bridgeLink << "\"\n";
    // The delete-connection command with no connection shows a message box.
    const std::string script = root.Host("script.txt");
    std::ofstream(script) << "after 1500: command 32775\n";
    auto env = kNoDisplay;
    env.push_back({"ORBIMUX_UI_SCRIPT", script});
    fixtures::Process program(kBin + "/orbimux", {"--headless", "--config", conf},
                              {.env = env, .err = fixtures::Stream::Capture});
    ASSERT_TRUE(fixtures::WaitUntil([&] { return Active("COM7:") && Active("COM1:"); }, 30000))
        << program.Errors();

    auto cat = fixtures::RunProgram(kBin + "/devctl", {"cat", "COM7", "--seconds", "2"}, 30);
    uitest::NmeaTally tally = uitest::CheckNmea(cat.out);
    EXPECT_GE(tally.rmc, 3) << cat.out << cat.err;
    EXPECT_EQ(tally.invalid, 0);

    ASSERT_TRUE(fixtures::WaitForPath(bridgeLink, 10000));
    fixtures::RawTty chart;
    ASSERT_TRUE(chart.Open(bridgeLink));
    EXPECT_NE(chart.ReadUntil("RMC", 10000).find("RMC"), std::string::npos);

    ASSERT_TRUE(fixtures::WaitUntil(
        [&] { return program.Errors().find("[Aceptar]") != std::string::npos; }, 20000))
        << program.Errors();
    EXPECT_NE(program.Errors().find("\"Orbimux\": No hay conexiones TCP/IP activas. [Aceptar]"),
              std::string::npos)
        << program.Errors();
    EXPECT_EQ(program.Errors().find("no system tray"), std::string::npos);

    // For scripts: the state, the fix and whether it is current, as JSON.
    auto status = fixtures::RunProgram(kBin + "/orbimux", {"--status"}, 30);
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("\"source\":\"COM1 -> COM7\",\"state\":\"fix\""), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\"name\":\"chart\",\"kind\":\"pty\",\"state\":\"running\""),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\"fix_current\":true"), std::string::npos) << status.out;

    ASSERT_EQ(0, kill(program.Pid(), SIGTERM));
    EXPECT_EQ(0, program.Wait(30000)) << program.Errors();
    EXPECT_FALSE(Active("COM7:")) << "the driver is still active";
    auto after = fixtures::RunProgram(kBin + "/orbimux", {"--status"}, 30);
    EXPECT_EQ(after.status, 3) << after.out;
    EXPECT_EQ(after.out, "{\"running\":false}\n");
    EXPECT_EQ(
        fixtures::RunProgram(
            kBin + "/devctl",
            {"reg", "get", "HKCU\\Software\\Valdor Software\\Orbimux\\global", "LastBaudrate"})
            .out,
        "dword:9600\n");
}

TEST(Headless, BadFileIsRefusedWithItsLineBeforeAnythingStarts) {
    fixtures::DeviceRoot root;
    const std::string conf = root.Host("orbimux.conf");
    std::ofstream(conf) << "# receiver\n[source]\nSerial = \"/dev/ttyUSB0\"\nBaud = \"fast\"\n";
    for (bool check : {true, false}) {
        std::vector<std::string> args = {"--headless", "--config", conf};
        if (check)
            args.push_back("--check-config");
        auto run = fixtures::RunProgram(kBin + "/orbimux", args, 30);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "orbimux: " + conf + ":4: source.Baud: must be an integer from 300 to 921600\n");
    }
    EXPECT_NE(fixtures::RunProgram(kBin + "/devctl", {"status"}).status, 0)
        << "the device manager was started";
    std::ofstream(conf) << "[source]\nUdp = 5000\n";
    auto good = fixtures::RunProgram(kBin + "/orbimux", {"--check-config", "--config", conf}, 30);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, conf + ": good\n");
}

// A device root the program cannot reach is one line and the end, not a program that waits
// for a device manager forever.
TEST(Headless, AnUnreachableDeviceRootIsOneLineAndTheEnd) {
    fixtures::DeviceRoot root;
    std::ofstream(root.Host("plain")) << "a file, not a folder\n";
    const std::string unreachable = root.Host("plain/device");
    setenv("ORBIMUX_DEVICE_ROOT", unreachable.c_str(), 1);
    fixtures::ProgramResult run = fixtures::RunProgram(kBin + "/orbimux", {"--headless"}, 30);
    setenv("ORBIMUX_DEVICE_ROOT", root.Path().c_str(), 1);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("orbimux: cannot use the device root " + unreachable + ": Not a directory\n",
              run.err);
}

} // namespace
