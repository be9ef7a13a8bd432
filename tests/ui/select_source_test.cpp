// The source selection run headless from SelectSource to the engine: each choice with what
// it needs, the refusals with their messages, Cancel, and the logging check box. Ports are
// the virtual port driver activated under a number (any openable COM port will do).
#include "engine/log_replay_source.h"
#include "engine/mux_engine.h"
#include "engine/serial_source.h"
#include "engine/settings.h"
#include "engine/udp_source.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/process.h"
#include "fixtures/recording_output.h"
#include "fixtures/run_program.h"
#include "fixtures/udp_peer.h"
#include "fixtures/wait_until.h"
#include "ui/modal_steps.h"
#include "ui/registry_setup.h"
#include "ui/select_source.h"
#include "ui/select_source_dialog.h"

#include <platform/devices.h>
#include <platform/sockets.h>
#include <platform/timing.h>
#include <platform/ui/app.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using fixtures::Sentence;
using uitest::ModalSteps;

namespace {

// The number given to the recording output: the COM7 of the expected routing texts, and the port
// that the Output refusal case chooses.
constexpr int kOutputPort = 7;

// Polls the engine (20 ms apart while no poll closes a cycle) until `want` cycles closed or
// a generous real-time bound passed; the cycles closed.
int PollCycles(MuxEngine &engine, int want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int cycles = 0;
    // A poll that closes a cycle is followed by the next at once, so only idle polls cost 20 ms.
    // After a timeout the count is below `want`, and the caller's comparison shows how many cycles
    // came.
    while (cycles < want && std::chrono::steady_clock::now() < deadline) {
        if (engine.Poll())
            ++cycles;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cycles;
}

// Gives each test its own device root and an engine whose output keeps the sentences it receives.
// A test queues its steps first and then calls SelectSource: the modal dialogs run inside that
// call, so their answers must be known beforehand.
class SelectSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        settings::NameCompanyKey();
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
        engine = std::make_unique<MuxEngine>();
        engine->logFolder.Assign(L"\\My Documents\\");
        // The fixture uses this pointer to read the sentences and never deletes it. It is valid
        // only while engine->output has not been deleted, as the refusal case without an output
        // does.
        output = new fixtures::RecordingOutput(kOutputPort);
        engine->output = output;
    }
    void TearDown() override {
        // The engine goes first, because its source may still hold a port or a socket that the
        // next lines take away.
        engine.reset();
        for (HANDLE device : devices_)
            DeactivateDevice(device);
        WSACleanup();
        // Some tests leave the virtual clock on; without this the next test in the process would
        // start with it.
        PlatformClockUseReal();
    }
    // An openable COMn: (the virtual port driver under that number).
    void ActivatePort(int n) {
        // One key per number, so a test can have several ports at once. The values must be written
        // before ActivateDeviceEx, which gets nothing but the key.
        std::wstring key = L"Drivers\\Test\\Port" + std::to_wstring(n);
        uitest::WriteMachineText(key, L"Dll", L"Tethrix.dll");
        uitest::WriteMachineText(key, L"Prefix", L"COM");
        uitest::WriteMachineDword(key, L"Index", static_cast<DWORD>(n));
        HANDLE device = ActivateDeviceEx(key.c_str(), nullptr, 0, nullptr);
        // A failed ASSERT ends this helper but not the test that called it; a null handle is then
        // not kept for TearDown.
        ASSERT_NE(nullptr, device) << GetLastError();
        devices_.push_back(device);
    }
    std::wstring Routing() const { return engine->statusText.c_str(); }

    fixtures::DeviceRoot root;
    std::unique_ptr<MuxEngine> engine;
    fixtures::RecordingOutput *output = nullptr;

private:
    std::vector<HANDLE> devices_;
};

// The settings dialog's part of a local choice: port n at a baud rate.
ModalSteps::Action ChoosePort(int n, const wchar_t *baud = L"9600") {
    // Both values are captured because the action runs later, inside SelectSource; `baud` must
    // point to text that lives until then, as the literals do. Row n of list 1004 is COMn, counted
    // from 0, so port 0 and ports that are not active can be chosen too. EXPECT, not ASSERT, so
    // that a failed selection still reaches the click that closes the dialog.
    return [n, baud](HWND w) {
        EXPECT_TRUE(AutomationSelect(w, 1004, n));
        AutomationSetText(w, 1041, baud);
        AutomationClick(w, IDOK);
    };
}

TEST_F(SelectSourceTest, LocalGpsOpensThePortAndStoresLastLocalFirst) {
    ActivatePort(3);
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1000)).Dialog(134, ChoosePort(3));
    SelectSource(*engine);
    ASSERT_NE(nullptr, engine->source);
    EXPECT_EQ(3, engine->source->portIndex);
    EXPECT_EQ(L"COM3 -> COM7", Routing());
    EXPECT_FALSE(engine->IsLogOpen());
    // The settings dialog is destroyed last: its values reach the profile after LastLocal.
    const std::vector<std::wstring> order = {L"LastLocal",   L"LastDtr",    L"LastRts",
                                             L"LastInit",    L"LastNumber", L"LastSerial",
                                             L"LastBaudrate"};
    EXPECT_EQ(order, uitest::ProfileValueOrder());
    // No choice here stores -7, so as a fallback it tells a missing value from -1, which LastLocal
    // gets with UDP or no input.
    EXPECT_EQ(3, uitest::ProfileInt(L"LastLocal", -7));
    EXPECT_EQ(3, uitest::ProfileInt(L"LastSerial", -7));
    EXPECT_EQ(9600, uitest::ProfileInt(L"LastBaudrate", -7));
}

TEST_F(SelectSourceTest, LocalGpsOnASimulatedReceiverFeedsTheEngine) {
    const std::string link = root.Host("gps-pty");
    fixtures::Process gpssim(ORBIMUX_BIN_DIR "/gpssim", {"--link", link, "--rate", "5"});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    auto mapped = fixtures::RunProgram(ORBIMUX_BIN_DIR "/devctl",
                                       {"map", "COM2", link, "--name", "Receptor GPS"});
    ASSERT_EQ(0, mapped.status) << mapped.err;
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1000)).Dialog(134, [](HWND w) {
        wchar_t line[64] = L"";
        SendDlgItemMessageW(w, 1004, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(line));
        EXPECT_STREQ(L"COM2: Receptor GPS", line);
        // ChoosePort only builds an action; the second pair of parentheses runs it at once on the
        // open dialog, after the row's text has been checked.
        ChoosePort(2, L"4800")(w);
    });
    SelectSource(*engine);
    ASSERT_NE(nullptr, engine->source);
    EXPECT_EQ(L"COM2 -> COM7", Routing());
    // Whole cycles arrive: a poll that closes one returns true, with the RMC forwarded last.
    ASSERT_EQ(2, PollCycles(*engine, 2));
    EXPECT_EQ(0u, output->sentences.back().rfind("$GPRMC,", 0));
}

TEST_F(SelectSourceTest, RemoteGpsThroughTheModemAdoptsTheLineAndKeepsLastLocal) {
    const std::string link = root.Host("modem-pty");
    fixtures::Process modemsim(ORBIMUX_BIN_DIR "/modemsim",
                               {"--link", link, "--dial-delay", "100", "--rate", "5"});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    auto mapped = fixtures::RunProgram(ORBIMUX_BIN_DIR "/devctl", {"map", "COM4", link});
    ASSERT_EQ(0, mapped.status) << mapped.err;
    // Stands for an earlier local choice: the modem route must leave it at 2, where UDP or no
    // input would store -1.
    settings::WriteLastLocal(2);
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1001))
        .Dialog(134,
                [](HWND w) {
                    EXPECT_TRUE(uitest::IsVisible(w, 1012));
                    ChoosePort(4, L"9600")(w);
                })
        .Dialog(136, [](HWND) {}); // it closes by itself once the unit streams NMEA
    SelectSource(*engine);
    auto *source = dynamic_cast<SerialSource *>(engine->source);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(1, source->adopted);
    EXPECT_EQ(L"COM4 -> COM7", Routing());
    // The connection dialog read what the settings dialog had just stored.
    EXPECT_EQ(4, uitest::ProfileInt(L"LastSerial", -7));
    EXPECT_EQ(9600, uitest::ProfileInt(L"LastBaudrate", -7));
    EXPECT_EQ(2, uitest::ProfileInt(L"LastLocal", -7));

    EXPECT_EQ(2, PollCycles(*engine, 2)) << "the unit's NMEA reaches the output";
}

struct Refusal {
    const char *legend;
    int inputPort;  // port of the current source; -2: no source
    int outputPort; // -1: no output object
    int chosen;
    const wchar_t *message;
};

// gtest prints a parameter through this function; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.legend; }

class LocalGpsRefused : public SelectSourceTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LocalGpsRefused, ShowsTheMessageAndStaysOpen) {
    const Refusal &c = GetParam();
    // Ports 3 and 0 can be opened, so their refusals come from the rules and not from a failed
    // open. Port 5 is not activated, which makes the Unopenable case. Port 7 is not active either,
    // yet its case expects the output message, so that check must come before any attempt to open.
    ActivatePort(3);
    ActivatePort(0);
    fixtures::MemorySource *current = nullptr;
    if (c.inputPort != -2) {
        current = new fixtures::MemorySource({});
        current->portIndex = c.inputPort;
        engine->source = current;
    }
    // With no output object there is no port number to compare with, and the expected message
    // shows that port 0 is then refused as the output.
    if (c.outputPort == -1) {
        delete engine->output;
        engine->output = nullptr;
    } else {
        engine->output->portIndex = c.outputPort;
    }
    engine->statusText.Assign(L"before");
    ModalSteps steps;
    // The refusal brings the selection dialog back, so a second step for it is needed to end
    // SelectSource.
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1000))
        .Dialog(134, ChoosePort(c.chosen))
        .MessageBox(ModalSteps::Click(IDOK))
        .Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(IDCANCEL));
    SelectSource(*engine);
    ASSERT_EQ(1u, steps.messages.size());
    EXPECT_EQ(c.message, steps.messages[0]);
    EXPECT_EQ(MB_OK | MB_ICONHAND, steps.messageTypes[0]);
    EXPECT_EQ(current, engine->source);
    EXPECT_EQ(L"before", Routing());
    EXPECT_EQ(-7, uitest::ProfileInt(L"LastLocal", -7));
    // The settings dialog still stored what was chosen in it.
    EXPECT_EQ(c.chosen, uitest::ProfileInt(L"LastSerial", -7));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalGpsRefused,
    ::testing::Values(
        Refusal{"CurrentInput", 3, 7, 3,
                L"El puerto 3 est\u00e1 siendo usado como entrada de GPS actualmente."},
        Refusal{"Output", -2, 7, 7,
                L"El puerto 7 es la salida del multiplexor, no se puede usar como entrada de GPS."},
        Refusal{"NoOutputObjectIsPortZero", -2, -1, 0,
                L"El puerto 0 es la salida del multiplexor, no se puede usar como entrada de GPS."},
        Refusal{"Unopenable", -1, 7, 5, L"No se ha podido abrir el puerto serie"}),
    [](const auto &info) { return std::string(info.param.legend); });

TEST_F(SelectSourceTest, NoInputDropsTheSource) {
    bool destroyed = false;
    engine->source = new fixtures::MemorySource({}, fixtures::MemorySource::End::Idle, &destroyed);
    settings::WriteLastLocal(4);
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1039));
    SelectSource(*engine);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(nullptr, engine->source);
    EXPECT_EQ(L"NULL -> COM7", Routing());
    EXPECT_EQ(-1, uitest::ProfileInt(L"LastLocal", -7));
}

// `end` is how the selection dialog is closed. The OK command and the Enter key are among the
// cases because they too must leave everything as it was.
struct CancelCase {
    const char *legend;
    bool logOpen;
    std::function<void(HWND)> end;
};

void PrintTo(const CancelCase &c, std::ostream *os) { *os << c.legend; }

class CancelChangesNothing : public SelectSourceTest,
                             public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelChangesNothing, EvenWithTheLogBoxToggled) {
    const CancelCase &c = GetParam();
    SYSTEMTIME utc = {2008, 3, 1, 3, 14, 7, 0, 0};
    PlatformClockUseVirtual(1000, &utc);
    if (c.logOpen)
        engine->SetLogging(true);
    ASSERT_EQ(c.logOpen, engine->IsLogOpen());
    // Comparing the handle, and not just whether a log is open, also catches a log that was closed
    // and opened again under another handle.
    HANDLE log = engine->logFile;
    bool destroyed = false;
    NmeaSource *current =
        new fixtures::MemorySource({}, fixtures::MemorySource::End::Idle, &destroyed);
    engine->source = current;
    engine->statusText.Assign(L"before");
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, [&](HWND w) {
        // The box starts from the engine's log state. The check after the click proves that the
        // toggle took; otherwise the test could pass without having changed anything in the
        // dialog.
        EXPECT_EQ(c.logOpen, uitest::IsChecked(w, 1003));
        AutomationClick(w, 1003);
        EXPECT_EQ(!c.logOpen, uitest::IsChecked(w, 1003));
        c.end(w);
    });
    SelectSource(*engine);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(current, engine->source);
    EXPECT_EQ(log, engine->logFile);
    EXPECT_EQ(L"before", Routing());
    EXPECT_TRUE(uitest::ProfileValueOrder().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancelChangesNothing,
    ::testing::Values(
        CancelCase{"CancelButtonLogClosed", false, ModalSteps::Click(IDCANCEL)},
        CancelCase{"CancelButtonLogOpen", true, ModalSteps::Click(IDCANCEL)},
        CancelCase{"OkCommand", false, ModalSteps::Click(IDOK)},
        CancelCase{"EnterKey", true, [](HWND w) { AutomationPressKey(w, VK_RETURN); }},
        CancelCase{"EscapeKey", false, [](HWND w) { AutomationPressKey(w, VK_ESCAPE); }}),
    [](const auto &info) { return std::string(info.param.legend); });

// A free UDP port of the loopback interface (bound and released again).
uint16_t FreeUdpPort() {
    fixtures::UdpPeer probe;
    return probe.Port();
}

// Polls until the output has received `count` sentences, or a generous real-time bound.
bool PollUntilForwarded(MuxEngine &engine, fixtures::RecordingOutput &output, size_t count) {
    // The bound comes from steady_clock, so it still runs out while the test holds the platform
    // clock at a virtual time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.sentences.size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        engine.Poll();
    }
    return true;
}

// The three parts depend on their order: the log opened in part 1 is still being written in part
// 2, is closed at its end and is read in part 3. Each part has its own ModalSteps, gone before the
// next one is made.
TEST_F(SelectSourceTest, UdpInputRecordedByTheLogBoxThenReplayed) {
    // The third field is the weekday, so this is 3 March 2008, 14:07:00. The log's name is made
    // from it: 08 03 03 14 07.
    SYSTEMTIME utc = {2008, 3, 1, 3, 14, 7, 0, 0};
    PlatformClockUseVirtual(1000, &utc);
    const std::wstring logPath = L"\\My Documents\\GPS0803031407.LOG";
    uint16_t port = FreeUdpPort();

    // 1. UDP input with the log box ticked.
    {
        ModalSteps steps;
        steps
            .Dialog(IDD_SELECT_SOURCE,
                    [](HWND w) {
                        EXPECT_FALSE(uitest::IsChecked(w, 1003));
                        AutomationSetCheck(w, 1003, TRUE);
                        AutomationClick(w, 1040);
                    })
            .Dialog(137, [port](HWND w) {
                EXPECT_TRUE(uitest::IsChecked(w, 1048));
                // In this dialog 1004 is the UDP port's text; in dialog 134 the same number is the
                // list of serial ports.
                AutomationSetText(w, 1004, std::to_wstring(port).c_str());
                AutomationClick(w, IDOK);
            });
        SelectSource(*engine);
    }
    ASSERT_NE(nullptr, dynamic_cast<UdpSource *>(engine->source));
    EXPECT_EQ(L"UDP  -> COM7", Routing());
    EXPECT_TRUE(engine->IsLogOpen());
    EXPECT_EQ(-1, uitest::ProfileInt(L"LastLocal", -7));

    const std::vector<std::string> fixes = {
        Sentence("GPGGA,140700,4030.0,N,00330.0,W,1,05,1.5,650.0,M,50.0,M,,"),
        Sentence("GPRMC,140700,A,4030.0,N,00330.0,W,0.0,0.0,030308,,"),
        Sentence("GPGGA,140701,4030.1,N,00330.1,W,1,05,1.5,650.0,M,50.0,M,,"),
        Sentence("GPRMC,140701,A,4030.1,N,00330.1,W,0.0,0.0,030308,,"),
    };
    fixtures::UdpPeer sender;
    // One datagram with a sentence and a half, then the rest.
    std::string all;
    for (const std::string &s : fixes)
        all += s;
    // The first datagram holds the whole first sentence and ten characters of the second. The
    // source must keep that fragment and join it to the next datagram, or the second sentence
    // would be lost.
    size_t cut = fixes[0].size() + 10;
    ASSERT_TRUE(sender.SendTo(port, all.substr(0, cut)));
    ASSERT_TRUE(sender.SendTo(port, all.substr(cut)));
    ASSERT_TRUE(PollUntilForwarded(*engine, *output, fixes.size()));
    EXPECT_EQ(fixes, output->sentences);

    // 2. The log being written cannot be replayed; then no input, with the box unticked.
    {
        ModalSteps steps;
        steps
            .Dialog(IDD_SELECT_SOURCE,
                    [](HWND w) {
                        EXPECT_TRUE(uitest::IsChecked(w, 1003));
                        // Unticking does not close the log yet: the replay is refused because the
                        // file is still being written. The second selection step leaves the box
                        // alone and the log still ends closed, so the untick must survive the
                        // refusal and take effect with the accepted choice.
                        AutomationSetCheck(w, 1003, FALSE);
                        AutomationClick(w, 1002);
                    })
            .FileDialog([&](HWND w) { EXPECT_TRUE(AutomationChooseFile(w, logPath.c_str())); })
            .MessageBox(ModalSteps::Click(IDOK))
            .Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1039));
        SelectSource(*engine);
        EXPECT_EQ(std::vector<std::wstring>{L"No se ha podido abrir el fichero LOG"},
                  steps.messages);
    }
    EXPECT_EQ(nullptr, engine->source);
    EXPECT_FALSE(engine->IsLogOpen());
    EXPECT_EQ(L"NULL -> COM7", Routing());

    // 3. Replay of the recorded file, chosen through the file dialog.
    {
        ModalSteps steps;
        steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1002)).FileDialog([&](HWND w) {
            EXPECT_TRUE(AutomationChooseFile(w, logPath.c_str()));
        });
        SelectSource(*engine);
    }
    ASSERT_NE(nullptr, dynamic_cast<LogReplaySource *>(engine->source));
    EXPECT_EQ(L"EMUL -> COM7", Routing());
    output->sentences.clear();
    // At most 40 steps of 300 ms, 12 s of virtual time, for fixes one second apart. The loop stops
    // earlier once the engine has dropped the source at the end of the file.
    for (int tick = 0; tick < 40 && engine->source; ++tick) {
        engine->Poll();
        PlatformClockAdvance(300);
    }
    EXPECT_EQ(nullptr, engine->source) << "the replay ends with its file";
    EXPECT_EQ(fixes, output->sentences);
}

TEST_F(SelectSourceTest, UdpPortInUseIsAcceptedSilentlyAsNoSource) {
    // The holder keeps the port bound during SelectSource, so a new source cannot bind it. The old
    // source is dropped all the same, and the routing text names UDP with no source behind it.
    fixtures::UdpPeer holder;
    ASSERT_TRUE(holder.Ok());
    bool destroyed = false;
    engine->source = new fixtures::MemorySource({}, fixtures::MemorySource::End::Idle, &destroyed);
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1040)).Dialog(137, [&](HWND w) {
        AutomationSetText(w, 1004, std::to_wstring(holder.Port()).c_str());
        AutomationClick(w, IDOK);
    });
    SelectSource(*engine);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(nullptr, engine->source);
    EXPECT_EQ(L"UDP  -> COM7", Routing());
    EXPECT_TRUE(steps.messages.empty());
}

TEST_F(SelectSourceTest, CancelledFileOrIpDialogLeavesTheSelectionOpen) {
    // Each cancelled dialog leads back to the selection, hence its three steps, the last one to
    // leave it.
    ModalSteps steps;
    steps.Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1002))
        .FileDialog(ModalSteps::Cancel())
        .Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(1040))
        .Dialog(137, ModalSteps::Click(IDCANCEL))
        .Dialog(IDD_SELECT_SOURCE, ModalSteps::Click(IDCANCEL));
    SelectSource(*engine);
    EXPECT_EQ(nullptr, engine->source);
    EXPECT_EQ(L"", Routing());
    EXPECT_TRUE(steps.messages.empty());
}

} // namespace
