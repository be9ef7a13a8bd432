// The device manager killed under the running program: with gpssim as its source, a log
// being written and `devctl cat COM7` as a client, the next daemon gets the program's port
// and source back without a restart of the program, and the client reads the stream again.
// Real-time waits are upper bounds only.
#include "engine/settings.h"
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "nmea_check.h"

#include <platform/device_manager.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

bool Listed(const std::string &name) {
    return fixtures::RunProgram(kBin + "/devctl", {"devices"}).out.find(name) != std::string::npos;
}

// The size of the one log file in "My Documents", 0 while there is none.
uintmax_t LogSize(const fixtures::DeviceRoot &root) {
    for (const auto &entry : std::filesystem::directory_iterator(root.Host("My Documents")))
        if (entry.path().extension() == ".LOG")
            return entry.file_size();
    return 0;
}

// The client's lines until `count` checksum-valid RMC sentences came, within timeoutMs.
bool ValidRmcs(fixtures::Process &client, int count, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    int rmcs = 0;
    while (rmcs < count && std::chrono::steady_clock::now() < end) {
        if (!client.ReadLine(&line, 500))
            continue;
        uitest::NmeaTally tally = uitest::CheckNmea(line + "\n");
        if (tally.invalid)
            return false;
        rmcs += tally.rmc;
    }
    return rmcs >= count;
}

TEST(PortRecovery, AKilledDeviceManagerHealsUnderTheRunningProgram) {
    fixtures::DeviceRoot root;
    settings::NameCompanyKey();
    const std::string receiver = root.Host("gps-receiver");
    fixtures::Process gpssim(kBin + "/gpssim", {"--link", receiver, "--rate", "5"});
    ASSERT_TRUE(fixtures::WaitForPath(receiver));
    ASSERT_EQ(0, fixtures::RunProgram(kBin + "/devctl", {"map", "COM2", receiver}).status);
    // The source chosen by script with the log box ticked; the program then runs on.
    const std::string script = root.Host("script.txt");
    std::ofstream(script) << "after 500: command 32772\n"
                             "dialog 132: check 1003 on; click 1000\n"
                             "dialog 134: select 1004 2; click 1\n";
    fixtures::ProcessOptions scripted;
    scripted.env = {{"ORBIMUX_UI_SCRIPT", script}};
    fixtures::Process program(kBin + "/orbimux", {}, scripted);
    ASSERT_TRUE(fixtures::WaitUntil([] { return Listed("COM7:"); }, 30000));
    ASSERT_TRUE(fixtures::WaitUntil([&] { return LogSize(root) > 0; }, 30000));

    fixtures::ProcessOptions lines;
    lines.out = fixtures::Stream::Capture;
    fixtures::Process client(kBin + "/devctl", {"cat", "COM7"}, lines);
    ASSERT_TRUE(ValidRmcs(client, 2, 20000)) << "the client read nothing before the kill";

    DWORD daemon = 0;
    ASSERT_TRUE(PlatformDeviceManagerStatus(&daemon));
    ASSERT_EQ(0, kill(pid_t(daemon), SIGKILL));
    ASSERT_TRUE(fixtures::WaitUntil([&] { return kill(pid_t(daemon), 0) != 0; }));
    ASSERT_TRUE(fixtures::WaitUntil([&] {
        DWORD next = 0;
        return PlatformDeviceManagerStart(&next) && next != daemon;
    }));
    const auto started = std::chrono::steady_clock::now();
    const uintmax_t logged = LogSize(root);
    std::string line;
    while (client.ReadLine(&line, 200)) {
    } // what the client had read before the kill

    EXPECT_TRUE(ValidRmcs(client, 2, 10000)) << "the client read nothing after the restart";
    EXPECT_TRUE(fixtures::WaitUntil([&] { return LogSize(root) > logged; }, 10000))
        << "the log stopped growing";
    EXPECT_LE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(0, program.Stop(30000)) << "the program ends in order after the recovery";
}

} // namespace
