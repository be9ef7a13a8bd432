// The remote choice end to end on a real serial line: modemsim on a pseudo-terminal mapped as
// COM4 with devctl, the connection dialog run by ConnectRemoteGps on the real clock, the
// handed-over line as the engine's source, and its hang-up. Waits are generous upper bounds
// for things that must happen; no test measures time.
#include "modem/connect_dialog.h"

#include "engine/mux_engine.h"
#include "engine/serial_source.h"
#include "settings/profile_keys.h"
#include "fixtures/file_text.h"
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/recording_output.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "ui/modal_steps.h"
#include "ui/select_source_remote.h"

#include <platform/files.h>
#include <platform/profile.h>
#include <platform/timing.h>
#include <platform/ui/app.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using uitest::ModalSteps;

constexpr int kModemPort = 4;

// Closes the dialog (Escape) once its progress ends with a text, as a user who has read it;
// after a generous bound, fails the test and closes it anyway.
HWND watchedDialog = nullptr;
const wchar_t *closeOn = nullptr;
std::chrono::steady_clock::time_point giveUpAt;
void CloseWhenShown(HWND, UINT, UINT_PTR, DWORD) {
    if (!watchedDialog || !IsWindow(watchedDialog))
        return;
    WCHAR text[8192];
    GetWindowTextW(GetDlgItem(watchedDialog, IDC_CONNECT_PROGRESS), text, 8192);
    const std::wstring shown = text, end = closeOn;
    const bool late = std::chrono::steady_clock::now() > giveUpAt;
    if (late)
        ADD_FAILURE() << "the dialog shows: " << testing::PrintToString(shown);
    if (late || (shown.size() >= end.size() &&
                 shown.compare(shown.size() - end.size(), end.size(), end) == 0)) {
        AutomationCancel(watchedDialog);
        watchedDialog = nullptr;
    }
}

class RemoteGpsTest : public ::testing::Test {
protected:
    void StartModem(std::vector<std::string> args) {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        settings::NameCompanyKey();
        ProfileWriteInt(settings::kSection, settings::kLastSerial, kModemPort);
        const std::string link = root_.Host("modem-pty");
        args.insert(args.end(), {"--link", link, "--log", rxLog});
        modem_ = std::make_unique<fixtures::Process>(ORBIMUX_BIN_DIR "/modemsim", args);
        ASSERT_TRUE(fixtures::WaitForPath(link));
        fixtures::ProgramResult mapped = fixtures::RunProgram(
            ORBIMUX_BIN_DIR "/devctl", {"map", "COM" + std::to_string(kModemPort), link});
        ASSERT_EQ(mapped.status, 0) << mapped.err;
    }
    // Waits up to 20 s for the modem to have received text.
    bool ModemReceived(const std::string &text) {
        for (int i = 0; i < 200; ++i) {
            if (fixtures::FileText(rxLog).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    fixtures::DeviceRoot root_;
    const std::string rxLog = root_.Host("rx.log");
    std::unique_ptr<fixtures::Process> modem_;
};

TEST_F(RemoteGpsTest, ConnectsFeedsTheEngineAndHangsUpWhenTheSourceGoes) {
    StartModem(
        {"--echo", "--dial-delay", "100", "--jecho-try", "2", "--rate", "5", "--guard", "100"});
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, [](HWND) {}); // nobody touches it: it closes by itself
    HANDLE line = INVALID_HANDLE_VALUE;
    int32_t port = -1;
    ASSERT_TRUE(ConnectRemoteGps(&line, &port));
    EXPECT_EQ(port, kModemPort);
    ASSERT_NE(line, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ModemReceived("NMEA\r\n"));
    EXPECT_EQ(fixtures::FileText(rxLog),
              "AT\rATZ\rATDT 069332468\rJECHO\r\nJECHO\r\nGPS1\r\nNMEA\r\n");

    MuxEngine engine;
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    engine.ApplySelection(AdoptModemLink(line), L"COM4", false);
    bool rmc = false;
    for (int i = 0; i < 200 && !rmc; ++i) {
        engine.Poll();
        for (const std::string &s : output->sentences)
            rmc |= s.rfind("$GPRMC,", 0) == 0;
        Sleep(100);
    }
    EXPECT_TRUE(rmc) << "the unit's NMEA reaches the output";

    engine.ApplySelection(nullptr, L"", false);
    ASSERT_TRUE(ModemReceived("ATH\r"));
    const std::string received = fixtures::FileText(rxLog);
    EXPECT_NE(received.find("NMEA\r\n+++ATH\r"), std::string::npos)
        << testing::PrintToString(received);
}

TEST_F(RemoteGpsTest, BusyUnitLeavesThePortFreeAndTheChoiceUnmade) {
    StartModem({"--dial", "BUSY", "--dial-delay", "100"});
    ModalSteps steps; // a question would fail the test
    steps.Dialog(IDD_CONNECT, [](HWND window) { watchedDialog = window; });
    closeOn = L"No se ha podido conectar\r\n";
    giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &CloseWhenShown);
    HANDLE line = nullptr;
    int32_t port = 0;
    EXPECT_FALSE(ConnectRemoteGps(&line, &port));
    KillTimer(nullptr, timer);
    EXPECT_EQ(line, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(steps.messages.empty());
    EXPECT_EQ(fixtures::FileText(rxLog), "AT\rATZ\rATDT 069332468\r");
    // The port was closed: it opens again without sharing.
    HANDLE again =
        CreateFileW(L"COM4:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);
}

} // namespace
