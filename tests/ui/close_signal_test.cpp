// SIGTERM while a modal window of the real program is open: the source selection, the About
// box, a message box, the file dialog, a popup menu, the remote connection dialog in the
// middle of its dial. Each time every modal loop ends, the program shuts down in order and
// exits with status 0 within 2 s of the signal (the shutdown's own pause is 1 s), the
// virtual port's driver is deactivated, and a modem that was being dialled is left in
// command mode (the port was closed, which a modem takes as DTR dropping).
#include "fixtures/file_text.h"
#include "fixtures/device_root.h"
#include "fixtures/raw_tty.h"
#include "fixtures/run_program.h"
#include "fixtures/process.h"
#include "fixtures/wait_until.h"
#include "fixtures/leak_check.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

std::string Devices() { return fixtures::RunProgram(kBin + "/devctl", {"devices"}, 30).out; }

struct ModalCase {
    const char *name;
    const char *script;
    const char *faced; // the transcript's line for the window the signal meets
    bool modem;        // the connection dialog, dialling modemsim on COM4
};

const ModalCase kCases[] = {
    {"SourceSelection", "after 500: command 32772\ndialog 132:\n", "dialog 132 ", false},
    {"AboutBox", "after 500: command 57664\ndialog 100:\n", "dialog 100 ", false},
    {"MessageBox", "after 500: command 32775\nmessagebox:\n", "messagebox ", false},
    {"FileDialog", "after 500: command 32772\ndialog 132: click 1002\nfiledialog:\n",
     "filedialog:", false},
    {"PopupMenu", "after 500: command 32775\nmessagebox: click 1\npopup:\n", "popup:", false},
    {"ConnectionDialog",
     "after 500: command 32772\ndialog 132: click 1001\n"
     "dialog 134: select 1004 4; text 1041 9600; click 1\ndialog 136:\n",
     "dialog 136 ", true},
};

void PrintTo(const ModalCase &c, std::ostream *os) { *os << c.name; }

class CloseSignal : public ::testing::TestWithParam<ModalCase> {};

TEST_P(CloseSignal, EndsEveryModalLoopAndShutsDownInOrder) {
    const ModalCase &c = GetParam();
    fixtures::DeviceRoot root;
    std::unique_ptr<fixtures::Process> modemsim;
    const std::string modemLink = root.Host("modem-pty");
    const std::string modemLog = root.Host("modem-rx.log");
    if (c.modem) {
        // A dial that never ends by itself: only the program's end can stop it.
        modemsim = std::make_unique<fixtures::Process>(
            kBin + "/modemsim",
            std::vector<std::string>{"--link", modemLink, "--log", modemLog, "--dial", "silent"});
        ASSERT_TRUE(fixtures::WaitForPath(modemLink));
        auto mapped = fixtures::RunProgram(kBin + "/devctl", {"map", "COM4", modemLink});
        ASSERT_EQ(0, mapped.status) << mapped.err;
    }
    const std::string script = root.Host("script.txt");
    const std::string transcript = root.Host("transcript.txt");
    std::ofstream(script) << c.script;
    fixtures::Process program(
        kBin + "/orbimux", {},
        {.env = {{"ORBIMUX_UI_SCRIPT", script}, {"ORBIMUX_UI_TRANSCRIPT", transcript}}});
    ASSERT_TRUE(program.Started());

    ASSERT_TRUE(fixtures::WaitUntil(
        [&] { return fixtures::FileText(transcript).find(c.faced) != std::string::npos; }, 30000))
        << fixtures::FileText(transcript);
    if (c.modem)
        ASSERT_TRUE(fixtures::WaitUntil(
            [&] { return fixtures::FileText(modemLog).find("ATDT") != std::string::npos; }, 30000))
            << "the dial never started: " << fixtures::FileText(modemLog);
    ASSERT_NE(Devices().find("COM7:"), std::string::npos) << "the driver never came up";

    // The 2 s run from the signal to the end of the program's run (the transcript's "exit 0",
    // written as it returns) and, in a plain build, to the process's end. A leak-checking build
    // scans the heap after that, for a time that grows with the machine's load: there the
    // process's end has a hang guard, and its status still carries the leak report.
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(0, kill(program.Pid(), SIGTERM));
    ASSERT_TRUE(fixtures::WaitUntil(
        [&] { return fixtures::FileText(transcript).find("exit 0") != std::string::npos; }, 30000))
        << fixtures::FileText(transcript);
    EXPECT_LE(MsSince(signalled), 2000) << "no orderly end within 2 s\n"
                                        << fixtures::FileText(transcript);
    EXPECT_EQ(0, program.Wait(fixtures::kLeakCheckAtExit ? 30000 : 2000))
        << fixtures::FileText(transcript);
    if (!fixtures::kLeakCheckAtExit) {
        EXPECT_LE(MsSince(signalled), 2000) << "the process outlived its run";
    }
    EXPECT_EQ(Devices().find("COM7:"), std::string::npos) << "the driver is still active";
    if (c.modem) {
        // Hung up: "AT" is a command again (a dial still running would say NO CARRIER to it).
        fixtures::RawTty line;
        ASSERT_TRUE(line.Open(modemLink));
        line.Write("AT\r");
        EXPECT_EQ(line.ReadUntil("\r\n", 5000), "\r\n");
        EXPECT_EQ(line.ReadUntil("\r\n", 5000), "OK\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EachModalKind, CloseSignal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ModalCase> &info) {
                             return info.param.name;
                         });

} // namespace
