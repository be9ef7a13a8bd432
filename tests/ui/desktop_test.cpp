// The real program on desktops it cannot see, headless: a missing tray (ORBIMUX_TRAY=none)
// is said once on standard error and a present one (simulated) is not; a second start on the
// same device root brings the running program forward and starts nothing, also while the
// first is still starting.
#include "fixtures/file_text.h"
#include "fixtures/device_root.h"
#include "fixtures/run_program.h"
#include "fixtures/process.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;
const char kNoTray[] = "orbimux: no system tray";

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string Devices() { return fixtures::RunProgram(kBin + "/devctl", {"devices"}, 30).out; }

// The virtual port's line of `devctl devices` with its handle count, e.g. "COM7:  1".
std::string PortLine(const std::string &devices, const std::string &port) {
    size_t at = devices.find(port);
    return at == std::string::npos ? std::string()
                                   : devices.substr(at, devices.find('\n', at) - at);
}

// The port's handle count in `devctl devices`, -1 while it is not listed.
int Handles(const std::string &devices, const std::string &port) {
    std::istringstream line(PortLine(devices, port));
    std::string name;
    int handles = -1;
    line >> name >> handles;
    return handles;
}

// The port is up once the program has opened it, not as soon as the device is active: the
// driver is listed with no handle for a moment between its activation and the writer's open.
bool PortOpenedOnce(const std::string &port) {
    return fixtures::WaitUntil([&] { return Handles(Devices(), port) == 1; }, 30000);
}

// Whether a child has ended (a zombie not yet collected), without collecting it.
bool Ended(pid_t pid) {
    std::string stat = fixtures::FileText("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// The program with the layer told what tray the desktop has.
fixtures::ProcessOptions WithTray(const char *tray) { return {.env = {{"ORBIMUX_TRAY", tray}}}; }

TEST(Desktop, AMissingTrayIsSaidOnceAndAPresentOneNotAtAll) {
    struct Case {
        const char *tray;
        size_t said;
    } cases[] = {{"none", 1}, {"simulated", 0}};
    for (const Case &c : cases) {
        fixtures::DeviceRoot root;
        const std::string script = root.Host("script.txt");
        // The hide command twice (minimized without a tray), then the close box.
        std::ofstream(script)
            << "after 300: command 32773\nafter 300: command 32773\nafter 300: close\n";
        fixtures::ProcessOptions options = WithTray(c.tray);
        options.env.push_back({"ORBIMUX_UI_SCRIPT", script});
        options.err = fixtures::Stream::Capture;
        fixtures::Process program(kBin + "/orbimux", {}, options);
        EXPECT_EQ(0, program.Wait(60000)) << program.Errors();
        EXPECT_EQ(c.said, Count(program.Errors(), kNoTray)) << c.tray << ": " << program.Errors();
    }
}

// With a tray the first is brought out of it by a tap on its icon, without one shown and
// raised directly; either way the second start touches nothing else.
TEST(Desktop, ASecondStartBringsTheFirstForwardAndStartsNothing) {
    for (const char *trayMode : {"simulated", "none"}) {
        fixtures::DeviceRoot root;
        fixtures::Process first(kBin + "/orbimux", {}, WithTray(trayMode));
        ASSERT_TRUE(PortOpenedOnce("COM7:")) << trayMode << ": " << Devices();
        const std::string before = Devices();

        fixtures::ProcessOptions options = WithTray(trayMode);
        options.err = fixtures::Stream::Capture;
        fixtures::Process second(kBin + "/orbimux", {}, options);
        EXPECT_EQ(0, second.Wait(30000)) << trayMode << ": " << second.Errors();
        EXPECT_NE(second.Errors().find("already running"), std::string::npos) << second.Errors();
        // Still the first's port alone, with its one handle: no second engine, no COM6.
        EXPECT_EQ(before, Devices()) << trayMode;
        EXPECT_EQ(PortLine(Devices(), "COM6:"), "");
        EXPECT_EQ(0, first.Stop(10000)) << trayMode << ": the first went on as before";
    }
}

// Two starts at the same moment: whichever claims the device root first runs, the other
// waits for it and ends with 0; never two engines.
TEST(Desktop, TwoStartsAtOnceMakeOneProgram) {
    fixtures::DeviceRoot root;
    fixtures::Process a(kBin + "/orbimux", {}, WithTray("simulated"));
    fixtures::Process b(kBin + "/orbimux", {}, WithTray("simulated"));
    fixtures::Process *ended = nullptr, *running = nullptr;
    ASSERT_TRUE(fixtures::WaitUntil(
        [&] {
            for (auto [one, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
                if (Ended(one->Pid())) {
                    ended = one;
                    running = other;
                    return true;
                }
            return false;
        },
        30000));
    EXPECT_EQ(0, ended->Wait(1000));
    EXPECT_FALSE(Ended(running->Pid()));
    ASSERT_TRUE(PortOpenedOnce("COM7:")) << Devices();
    const std::string devices = Devices();
    EXPECT_EQ(PortLine(devices, "COM6:"), "") << devices;
    EXPECT_EQ(Handles(devices, "COM7:"), 1) << devices;
    EXPECT_EQ(0, running->Stop(10000));
}

} // namespace
