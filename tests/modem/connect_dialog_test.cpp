// The connection dialog run headless against a modem double on the virtual clock: what the
// modem receives and when, what the dialog shows, how it ends, and what becomes of the port.
// The clock starts just below the wrap of the tick counter, so every run's waits cross it.
// A real-time thread timer stands in for the user who closes the dialog after a failure; it
// acts on what the dialog shows, never on elapsed time.
#include "modem/connect_dialog.h"
#include "modem/modem_double.h"

#include "engine/mux_engine.h"
#include "engine/serial_source.h"
#include "settings/profile_keys.h"
#include "fixtures/device_root.h"
#include "fixtures/recording_output.h"
#include "ui/modal_steps.h"
#include "ui/select_source.h"

#include <platform/profile.h>
#include <platform/timing.h>
#include <platform/ui/app.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using modemtest::ModemDouble;
using uitest::ModalSteps;

// 0x1000 ticks, or 4096 ms, remain before the counter wraps to 0. Intervals are taken as unsigned
// DWORD differences, which stay right across the wrap: from 0xFFFFFF00 to 0x00000100 is 0x200, or
// 512 ms. Comparing two ticks directly would not work here.
constexpr DWORD kStartTick = 0xFFFFF000u;
// The double serves the default modem port, so the profile needs no entry at all.
constexpr int kModemPort = 1;

// What the modem receives up to and including the dial command when the profile is empty. Modem
// commands end in a bare carriage return, whereas the unit's commands, which the tests append, end
// in CR LF.
const std::string kDialled = "AT\rATZ\rATDT 069332468\r";
// Serves both as the expected end of the progress text and as the text on which the watch closes
// the dialog, so it must match to the last line break.
const std::wstring kDialFailed = L"No se ha podido conectar\r\n";

// Reads the edit control itself and not dialog.progressText, so the watch reacts to what is on
// screen. Text beyond 8191 characters is cut off, and its end would then no longer match.
std::wstring ShownProgress(HWND dialog) {
    WCHAR text[8192];
    GetWindowTextW(GetDlgItem(dialog, IDC_CONNECT_PROGRESS), text, 8192);
    return text;
}

// The size test must come first, because the unsigned subtraction would wrap for a text shorter
// than the ending. An empty ending matches any text, which is why Check() tests closeOn_ for
// emptiness itself.
bool EndsWith(const std::wstring &text, const std::wstring &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Plays the user around a running dialog, from a real-time thread timer: closes it once its
// progress ends with a given text (recording the tick), and after a generous real-time bound
// fails the test and ends whatever still runs, so a wrong flow cannot hang the suite.
class DialogWatch {
public:
    // The bound uses steady_clock because the virtual tick counter can run through minutes in an
    // instant and says nothing about a hang.
    DialogWatch(ConnectDialog &dialog, std::wstring closeOn)
        : dialog_(dialog), closeOn_(std::move(closeOn)),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(60)) {
        // Set before the timer exists, so that the first tick already finds its watch. There is
        // one slot, so two watches must not overlap.
        current = this;
        // With no window given, the timer belongs to the thread, and its ticks arrive through the
        // message loop that DoModal runs. Check() therefore runs on the dialog's own thread and
        // needs no locking.
        timer_ = SetTimer(nullptr, 0, 20, &DialogWatch::Tick);
    }
    // KillTimer does not remove a tick already queued. Clearing current makes such a late tick do
    // nothing instead of reaching a destroyed watch.
    ~DialogWatch() {
        KillTimer(nullptr, timer_);
        current = nullptr;
    }
    // The tick at which the closing text was seen (0: never).
    DWORD seenAt = 0;

private:
    // A timer procedure receives no pointer of the caller's, so the running watch is found through
    // the static member.
    static void Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (current)
            current->Check();
    }
    // Ticks that come before the window is created or after it is gone find no handle and are
    // ignored.
    void Check() {
        HWND window = dialog_.GetSafeHwnd();
        if (!window)
            return;
        if (std::chrono::steady_clock::now() > deadline_) {
            ADD_FAILURE() << "the dialog did not end; it shows:\n"
                          << testing::PrintToString(dialog_.progressText);
            // Pushes the bound out of reach, so the failure is reported once and not again every
            // 20 ms.
            deadline_ = std::chrono::steady_clock::time_point::max();
            // A running sequence is told to stop through the link's flag, since a Cancel command
            // would raise the abort question while it is busy. With no sequence running, Cancel
            // closes the dialog directly.
            dialog_.link.abortRequested = 1;
            if (!dialog_.link.busy)
                AutomationCancel(window);
            return;
        }
        // All four conditions matter: seenAt limits the watch to one Cancel, an empty closeOn_
        // would match at once, and waiting until the link is no longer busy lets Cancel end the
        // dialog without the abort question.
        if (seenAt == 0 && !closeOn_.empty() && !dialog_.link.busy &&
            EndsWith(ShownProgress(window), closeOn_)) {
            // Taken before the Cancel, so the tick marks when the failure was seen and not when
            // the dialog finished closing.
            seenAt = GetTickCount();
            AutomationCancel(window); // Escape: the Cancel command
        }
    }
    static inline DialogWatch *current = nullptr;
    ConnectDialog &dialog_;
    std::wstring closeOn_;
    std::chrono::steady_clock::time_point deadline_;
    UINT_PTR timer_ = 0;
};

// A test first adjusts options and the profile, then calls Modem(), then installs callbacks,
// scripts the expected windows in a ModalSteps and calls Run(). CancelWhenDialling() and
// NoteDialTick() dereference modem and so must follow Modem().
class ConnectDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        settings::NameCompanyKey();
        PlatformClockUseVirtual(kStartTick, nullptr);
        // The modem's answer to the dial command is due 200 ms after it. The failure cases with a
        // dialWaitMs of 200 depend on this value.
        options.dialDelayMs = 200;
        options.generator.startTimeMs = 1766400000000; // 2025-12-22
    }
    // The virtual clock is switched on for the whole process, so it is switched back before
    // another test runs.
    void TearDown() override { PlatformClockUseReal(); }

    // The modem on COM1 with the options as they are now.
    ModemDouble &Modem() {
        // Call this once per test: a second call would construct the new double before the
        // assignment destroys the old one, and two doubles must not exist together.
        modem = std::make_unique<ModemDouble>(kModemPort, options);
        return *modem;
    }
    // The step for the connection dialog as it opens: notes its window and, with okIsIgnored,
    // posts the OK command, which must change nothing.
    ModalSteps::Action Face(bool okIsIgnored = false) {
        // The window is kept in the fixture because the modem callbacks, which run later, need it
        // to post commands to the dialog.
        return [this, okIsIgnored](HWND window) {
            dialogWindow = window;
            if (okIsIgnored)
                PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        };
    }
    // Posts the Cancel command once the modem has received the dial command.
    void CancelWhenDialling() {
        // The callback runs inside the client's WriteFile, so the command is posted and not sent:
        // the write returns before the dialog handles the Cancel.
        modem->onReceive = [this](const std::string &bytes) {
            // Searching backwards from position 0 tests for a prefix only. It relies on the dial
            // command arriving in a single write.
            if (bytes.rfind("ATDT", 0) == 0) {
                dialledAt = GetTickCount();
                PostMessageW(dialogWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
        };
    }
    // Runs the dialog under a watch that closes it once its progress ends with closeOn.
    INT_PTR Run(ConnectDialog &dialog, std::wstring closeOn = L"") {
        // The watch must live around DoModal, as its ticks need the modal loop. With an empty
        // closeOn it never closes the dialog by text and merely bounds the run's real time.
        DialogWatch watch(dialog, std::move(closeOn));
        const INT_PTR result = dialog.DoModal();
        // Copied out before the watch goes out of scope. It stays 0 when the dialog ended by
        // itself or through a Cancel posted by a test.
        closedAt = watch.seenAt;
        return result;
    }
    // Uses the same onReceive slot as CancelWhenDialling(), so whichever is installed last
    // replaces the other.
    void NoteDialTick() {
        modem->onReceive = [this](const std::string &bytes) {
            if (bytes.rfind("ATDT", 0) == 0)
                dialledAt = GetTickCount();
        };
    }

    // Declared before modem and therefore destroyed after it.
    fixtures::DeviceRoot root;
    modemsim::ModemOptions options;
    std::unique_ptr<ModemDouble> modem;
    HWND dialogWindow = nullptr;
    DWORD dialledAt = 0;
    // The tick at which the watch closed the dialog after its failure (0: it did not).
    DWORD closedAt = 0;
};

TEST_F(ConnectDialogTest, DefaultSettingsConnectAndKeepThePortOpenAndConfigured) {
    ModemDouble &m = Modem();
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face());
    ConnectDialog dialog;
    ASSERT_EQ(Run(dialog), IDOK);
    const DWORD endedAt = GetTickCount();

    // Each command goes out only once the previous one has been answered with OK.
    const std::vector<std::string> expected = {
        "> AT\r",       "< \r\nOK\r\n",       "> ATZ\r",
        "< \r\nOK\r\n", "> ATDT 069332468\r", "< \r\nCONNECT 9600\r\n",
        "> JECHO\r\n",  "< JECHO\r\n",        "> GPS1\r\n",
        "> NMEA\r\n"};
    EXPECT_EQ(m.transcript, expected);
    EXPECT_EQ(dialog.progressText, L"Iniciando modem\r\n\r\nOK\r\n\r\nOK\r\n"
                                   L"Conectando modem\r\nPuede tardar más de un minuto\r\n"
                                   L"\r\nCONNECT 9600\r\n"
                                   L"Buscando alarma Tucan\r\nJECHO\r\n"
                                   L"Conectando GPS Tucan\r\nGPS conectado\n");
    EXPECT_EQ(dialog.resultCode, IDOK);

    // 1 s after "GPS1" and 10 s after "NMEA" the dialog closes itself.
    const DWORD answered = m.DeliveredAt("JECHO");
    // DeliveredAt() returns 0 when the text was never handed out, and the differences below would
    // then mean nothing.
    ASSERT_NE(answered, 0u);
    // 1000 ms plus 10000 ms gives the lower bound, and the upper one leaves 100 ms for the steps
    // in between.
    EXPECT_GE(endedAt - answered, 11000u);
    EXPECT_LE(endedAt - answered, 11100u);

    // One open and no close: ending with IDOK leaves the port open for whoever takes the handle.
    ASSERT_TRUE(m.IsOpen());
    ASSERT_TRUE(m.dcbSet);
    // 28 is the size of the Win32 DCB structure, which its first field has to carry.
    EXPECT_EQ(m.dcb.DCBlength, 28u);
    EXPECT_EQ(m.dcb.BaudRate, 115200u);
    EXPECT_EQ(m.dcb.fBinary, 1u);
    EXPECT_EQ(m.dcb.fParity, 1u);
    EXPECT_EQ(m.dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(m.dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    // The flags are ORed together so that one comparison proves each of them is off.
    EXPECT_EQ(m.dcb.fOutxCtsFlow | m.dcb.fOutxDsrFlow | m.dcb.fOutX | m.dcb.fInX | m.dcb.fNull |
                  m.dcb.fAbortOnError,
              0u);
    EXPECT_EQ(m.dcb.ByteSize, 8);
    EXPECT_EQ(m.dcb.Parity, NOPARITY);
    EXPECT_EQ(m.dcb.StopBits, ONESTOPBIT);
    ASSERT_TRUE(m.timeoutsSet);
    // MAXDWORD as the interval with both read totals at zero makes ReadFile return at once with
    // whatever has arrived, so the waits of the sequence are not spent inside a read.
    EXPECT_EQ(m.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(m.timeouts.ReadTotalTimeoutConstant + m.timeouts.ReadTotalTimeoutMultiplier +
                  m.timeouts.WriteTotalTimeoutConstant + m.timeouts.WriteTotalTimeoutMultiplier,
              0u);

    // Taken over, the handle outlives the dialog.
    HANDLE line = dialog.TakeModemHandle();
    EXPECT_NE(line, INVALID_HANDLE_VALUE);
    // The handle is given away once. The first caller owns it and must close it, and a second call
    // gets the invalid value.
    EXPECT_EQ(dialog.TakeModemHandle(), INVALID_HANDLE_VALUE);
    CloseHandle(line);
    EXPECT_FALSE(m.IsOpen());
}

TEST_F(ConnectDialogTest, ProfileSettingsReachThePortAndTheModem) {
    ProfileWriteInt(settings::kSection, settings::kLastSerial, kModemPort);
    ProfileWriteInt(settings::kSection, settings::kLastBaudrate, 9600);
    ProfileWriteInt(settings::kSection, settings::kLastDtr, 0);
    ProfileWriteInt(settings::kSection, settings::kLastRts, 0);
    // The init text holds one command per line. Its CR LF separators are not sent as they stand:
    // each line goes out followed by a bare carriage return.
    ProfileWriteString(settings::kSection, settings::kLastInit, L"ATE0\r\nAT&F\r\n");
    ProfileWriteString(settings::kSection, settings::kLastNumber, L"+34 600 111 222");
    ModemDouble &m = Modem();
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face());
    ConnectDialog dialog;
    ASSERT_EQ(Run(dialog), IDOK);
    // The number follows "ATDT " unchanged, with its plus sign and spaces.
    EXPECT_EQ(m.received, "ATE0\rAT&F\rATDT +34 600 111 222\rJECHO\r\nGPS1\r\nNMEA\r\n");
    EXPECT_EQ(m.dcb.BaudRate, 9600u);
    EXPECT_EQ(m.dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(m.dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
}

TEST_F(ConnectDialogTest, EchoSplitRepliesAndUnsolicitedLinesAreShownAndSkipped) {
    options.echo = true;
    // Replies come in pieces of 3 bytes, so a single read rarely holds a whole line and the pieces
    // must be joined before matching.
    options.splitBytes = 3;
    options.unsolicited = "RING";
    options.unsolicitedBeforeReplies = true;
    ModemDouble &m = Modem();
    ModalSteps steps;
    // Enter and the OK command do not end the dialog.
    steps.Dialog(IDD_CONNECT, Face(/*okIsIgnored=*/true));
    ConnectDialog dialog;
    ASSERT_EQ(Run(dialog), IDOK);
    // The same commands as without echo: neither an echoed command nor RING is taken for a reply,
    // and neither causes a repeat.
    EXPECT_EQ(m.received, kDialled + "JECHO\r\nGPS1\r\nNMEA\r\n");
    const std::wstring shown = dialog.progressText;
    // The doubled carriage return comes from two sources: the echo "AT" CR is followed directly by
    // the CR LF that opens the next line from the modem.
    EXPECT_NE(
        shown.find(L"Iniciando modem\r\nAT\r\r\nRING\r\n\r\nOK\r\nATZ\r\r\nRING\r\n\r\nOK\r\n"),
        std::wstring::npos)
        << testing::PrintToString(shown);
    EXPECT_NE(shown.find(L"ATDT 069332468\r\r\nRING\r\n\r\nCONNECT 9600\r\n"), std::wstring::npos);
    EXPECT_TRUE(EndsWith(shown, L"GPS conectado\n"));
}

TEST_F(ConnectDialogTest, UnitAnsweringTheThirdTryConnects) {
    options.jechoTry = 3;
    ModemDouble &m = Modem();
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face());
    ConnectDialog dialog;
    ASSERT_EQ(Run(dialog), IDOK);
    const DWORD endedAt = GetTickCount();
    EXPECT_EQ(m.received, kDialled + "JECHO\r\nJECHO\r\nJECHO\r\nGPS1\r\nNMEA\r\n");
    // The search line is shown once per try, so an answer to the third JECHO leaves three of them.
    EXPECT_TRUE(EndsWith(dialog.progressText,
                         L"\r\nCONNECT 9600\r\nBuscando alarma Tucan\r\nBuscando alarma Tucan\r\n"
                         L"Buscando alarma Tucan\r\nJECHO\r\nConectando GPS Tucan\r\n"
                         L"GPS conectado\n"))
        << testing::PrintToString(dialog.progressText);
    // The 11 s count from the unit's answer, not from the first try, so the unanswered tries do
    // not shorten them.
    EXPECT_GE(endedAt - m.DeliveredAt("JECHO"), 11000u);
    EXPECT_LE(endedAt - m.DeliveredAt("JECHO"), 11100u);
    EXPECT_TRUE(m.IsOpen());
}

TEST_F(ConnectDialogTest, ModemThatKeepsTalkingWhileDiallingIsWaitedFor) {
    // A line every 5 s keeps the 75 s dial wait going; the user gives up after 197.5 s.
    options.dialOutcome = "noise";
    options.noiseEveryMs = 5000;
    ModemDouble &m = Modem();
    NoteDialTick();
    m.onRead = [this] {
        // 197.5 s falls halfway between the 39th line at 195 s and the 40th at 200 s, which keeps
        // the count below exact. It is also more than twice the 75 s wait, so a wait that did not
        // restart with each line would have ended long before.
        if (dialledAt != 0 && GetTickCount() - dialledAt >= 197500) {
            // Cleared so that the later reads do not post a second Cancel.
            dialledAt = 0;
            PostMessageW(dialogWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    };
    LRESULT firstVisibleLine = 0;
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face())
        .MessageBox([&](HWND box) {
            // The progress has grown far past the edit's height: its end is in view.
            firstVisibleLine = SendMessageW(GetDlgItem(dialogWindow, IDC_CONNECT_PROGRESS),
                                            EM_GETFIRSTVISIBLELINE, 0, 0);
            AutomationClick(box, IDYES);
        })
        .Dialog(IDD_CONNECT, [](HWND) {});
    ConnectDialog dialog;
    EXPECT_EQ(Run(dialog), IDCANCEL);
    size_t lines = 0;
    for (size_t at = dialog.progressText.find(L"RINGING"); at != std::wstring::npos;
         at = dialog.progressText.find(L"RINGING", at + 1))
        ++lines;
    // 197500 / 5000 is 39.5, so 39 lines have arrived when the user gives up.
    EXPECT_EQ(lines, 39u);
    EXPECT_TRUE(EndsWith(dialog.progressText, L"\r\nRINGING\r\n" + kDialFailed));
    EXPECT_GT(firstVisibleLine, 0);
    EXPECT_FALSE(m.IsOpen());
}

TEST_F(ConnectDialogTest, AbortConfirmedWhileDiallingClosesThePortAndTheDialog) {
    options.dialOutcome = "silent";
    ModemDouble &m = Modem();
    CancelWhenDialling();
    DWORD confirmedAt = 0;
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face())
        .MessageBox([&](HWND box) {
            // The abort is timed from the moment the question appears, just before Yes is clicked.
            confirmedAt = GetTickCount();
            AutomationClick(box, IDYES);
        })
        .Dialog(IDD_CONNECT, [](HWND) {}); // faced again once the question is answered
    ConnectDialog dialog;
    EXPECT_EQ(Run(dialog), IDCANCEL);
    const DWORD endedAt = GetTickCount();
    ASSERT_EQ(steps.messages.size(), 1u);
    EXPECT_EQ(steps.messages[0], L"Desea abortar el proceso de conexión ?");
    // Masked to the button set and the icon, so that other flags in the type do not matter.
    EXPECT_EQ(steps.messageTypes[0] & (MB_TYPEMASK | MB_ICONMASK), MB_YESNO | MB_ICONQUESTION);
    // A confirmed abort must cut the dial wait short. Without that, the silent modem would hold
    // the dialog for the full 75 s.
    EXPECT_LE(endedAt - confirmedAt, 100u);
    EXPECT_TRUE(EndsWith(dialog.progressText,
                         L"Conectando modem\r\nPuede tardar más de un minuto\r\n" + kDialFailed));
    EXPECT_EQ(m.opens, 1);
    // The dialog object is still alive here, so this close cannot come from its destructor.
    EXPECT_EQ(m.closes, 1) << "closed before the dialog ended";
    EXPECT_EQ(m.received, kDialled);
}

TEST_F(ConnectDialogTest, AnsweringNoKeepsDialling) {
    // CONNECT is due 30 s after the dial command, inside the 75 s dial wait, so the sequence can
    // still succeed once the question is answered with No.
    options.dialDelayMs = 30000;
    ModemDouble &m = Modem();
    CancelWhenDialling();
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face())
        .MessageBox(ModalSteps::Click(IDNO))
        .Dialog(IDD_CONNECT, [](HWND) {});
    ConnectDialog dialog;
    EXPECT_EQ(Run(dialog), IDOK);
    EXPECT_EQ(steps.messages.size(), 1u);
    EXPECT_EQ(m.received, kDialled + "JECHO\r\nGPS1\r\nNMEA\r\n");
    EXPECT_TRUE(m.IsOpen());
}

TEST_F(ConnectDialogTest, CancelBeforeTheSequenceStartsEndsAtOnce) {
    ModemDouble &m = Modem();
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, ModalSteps::Cancel());
    ConnectDialog dialog;
    EXPECT_EQ(Run(dialog), IDCANCEL);
    EXPECT_TRUE(steps.messages.empty());
    // The port is opened by the sequence and not when the dialog opens, so an immediate Cancel
    // leaves it untouched.
    EXPECT_EQ(m.opens, 0);
}

TEST_F(ConnectDialogTest, HandedOverLineFeedsTheEngineAndHangsUpWhenDestroyed) {
    // The modem accepts the escape only with silence around it, so the hang-up has to respect this
    // guard time.
    options.guardMs = 250;
    ModemDouble &m = Modem();
    ModalSteps steps;
    steps.Dialog(IDD_CONNECT, Face());
    HANDLE line = INVALID_HANDLE_VALUE;
    {
        // The scope destroys the dialog before the line is used, which shows that a taken handle
        // no longer depends on it.
        ConnectDialog dialog;
        ASSERT_EQ(Run(dialog), IDOK);
        line = dialog.TakeModemHandle();
    }
    ASSERT_TRUE(m.IsOpen()) << "the dialog's destruction leaves a taken handle alone";

    MuxEngine engine;
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    // From here the engine's source holds the handle. The test does not close it itself: dropping
    // the source below does.
    engine.ApplySelection(AdoptModemLink(line), L"COM1", false);
    // 20 polls 300 ms apart give the unit 6 s on the clock to send its sentences.
    for (int tick = 0; tick < 20; ++tick) {
        engine.Poll();
        Sleep(300);
    }
    bool rmc = false;
    for (const std::string &s : output->sentences)
        rmc |= s.rfind("$GPRMC,", 0) == 0;
    EXPECT_TRUE(rmc) << "the unit's NMEA reaches the output";

    // Remembers how much had been received, so that the comparison below sees only the bytes of
    // the hang-up.
    const size_t before = m.received.size();
    engine.ApplySelection(nullptr, L"", false);
    EXPECT_EQ(m.received.substr(before), "+++ATH\r");
    EXPECT_FALSE(m.IsOpen());
    // The modem took "+++" as the escape and "ATH" as the hang-up.
    EXPECT_EQ(m.Device().CurrentState(), modemsim::ModemDevice::State::Command);
}

TEST_F(ConnectDialogTest, RemoteChoiceOfTheSourceSelectionAdoptsTheConnectedLine) {
    ModemDouble &m = Modem();
    MuxEngine engine;
    engine.output = new fixtures::RecordingOutput(7);
    ModalSteps steps;
    steps.Dialog(132, ModalSteps::Click(1001))
        .Dialog(134,
                [](HWND settingsDialog) {
                    EXPECT_TRUE(AutomationSelect(settingsDialog, 1004, kModemPort));
                    AutomationClick(settingsDialog, IDOK);
                })
        .Dialog(IDD_CONNECT, Face());
    // Runs the three scripted dialogs one after another and returns when the selection is
    // finished, so the source can be checked straight away.
    SelectSource(engine);
    ASSERT_NE(engine.source, nullptr);
    // The source reports no port index although its line runs over COM1. The port's name appears
    // in the status text instead.
    EXPECT_EQ(engine.source->portIndex, -1);
    EXPECT_STREQ(engine.statusText.c_str(), L"COM1 -> COM7");
    EXPECT_TRUE(m.IsOpen()) << "the line belongs to the source now";
    EXPECT_EQ(m.received, kDialled + "JECHO\r\nGPS1\r\nNMEA\r\n");
    engine.ApplySelection(nullptr, L"", false);
    EXPECT_FALSE(m.IsOpen());
}

// Failures: each shows its text last, closes the port before the dialog ends and leaves the
// dialog open; closing it then ends it with IDCANCEL and no question.
struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique and consist of letters,
    // digits and underscores, as GoogleTest requires.
    const char *name;
    // The defaults describe a connection that succeeds, so a case sets only what makes it fail.
    // Designated initialisers must follow the order of these fields.
    std::string dialOutcome = "CONNECT";
    std::vector<std::string> errorOn = {};
    // The try that the unit answers, counted from 1. With 0 it answers none of them.
    int jechoTry = 1;
    const wchar_t *initText = nullptr; // null: the default
    const wchar_t *number = nullptr;
    bool portInUse = false;
    bool readsFailOnLine = false;
    // Used twice: the watch closes the dialog when the progress ends with it, and the test then
    // compares the final text with it.
    std::wstring last;
    // Everything the modem must have received, compared in full, so a command sent after the
    // failure would be noticed.
    std::string sent;
    DWORD dialWaitMs = 0; // time from the dial command to the failure; 0: not checked
};

// GoogleTest finds this function by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// 2 + 253 makes 255 characters, one more than the longest init text accepted.
const std::wstring k255Bytes = L"AT" + std::wstring(253, L'A');
// 64 lines of "AT" with 63 line breaks come to 128 + 126 = 254 characters. That is still within
// the length limit, so this text can fail only for its number of lines.
const std::wstring k64Lines = [] {
    std::wstring text = L"AT";
    for (int i = 1; i < 64; ++i)
        text += L"\r\nAT";
    return text;
}();
// One digit more than the 58 characters accepted for a number.
const std::wstring k59Digits(59, L'5');

// The cases keep pointers into the strings above, which must therefore be defined first and live
// as long as the table. An init text over a limit stops the sequence before anything is sent,
// whereas an overlong number is noticed only after the init commands have been answered.
const FailureCase kFailures[] = {
    {.name = "Busy",
     .dialOutcome = "BUSY",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 200},
    {.name = "NoCarrier",
     .dialOutcome = "NO CARRIER",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 200},
    {.name = "NoDialtone",
     .dialOutcome = "NO DIALTONE",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 200},
    {.name = "NoAnswer",
     .dialOutcome = "NO ANSWER",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 200},
    {.name = "ErrorAfterDial",
     .dialOutcome = "ERROR",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 200},
    {.name = "OkAfterDial",
     .dialOutcome = "OK",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 200},
    {.name = "SilentDial",
     .dialOutcome = "silent",
     .last = kDialFailed,
     .sent = kDialled,
     .dialWaitMs = 75000},
    {.name = "InitError",
     .errorOn = {"ATZ"},
     .last = L"Error iniciando modem\r\n",
     .sent = "AT\rATZ\r"},
    {.name = "InitTextOver254Bytes",
     .initText = k255Bytes.c_str(),
     .last = L"Iniciando modem\r\nError iniciando modem\r\n",
     .sent = ""},
    {.name = "InitTextOver63Lines",
     .initText = k64Lines.c_str(),
     .last = L"Iniciando modem\r\nError iniciando modem\r\n",
     .sent = ""},
    {.name = "NumberOver58Characters",
     .number = k59Digits.c_str(),
     .last = L"\r\nOK\r\n" + kDialFailed,
     .sent = "AT\rATZ\r"},
    {.name = "PortInUse",
     .portInUse = true,
     .last = L"Error abriendo puerto serie\r\n",
     .sent = ""},
    {.name = "UnitNeverAnswers",
     .jechoTry = 0,
     .last = L"Buscando alarma Tucan\r\nBuscando alarma Tucan\r\nBuscando alarma Tucan\r\n"
             L"Alama Tucan no encontrada\r\n",
     .sent = kDialled + "JECHO\r\nJECHO\r\nJECHO\r\n"},
    {.name = "UnreadableLineDuringHandshake",
     .readsFailOnLine = true,
     .last = L"\r\nCONNECT 9600\r\nBuscando alarma Tucan\r\nBuscando alarma Tucan\r\n"
             L"Buscando alarma Tucan\r\nAlama Tucan no encontrada\r\n",
     .sent = kDialled + "JECHO\r\nJECHO\r\nJECHO\r\n"},
};

class ConnectFailureTest : public ConnectDialogTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureTest, ShowsWhyClosesThePortAndEndsWithCancelWithoutAQuestion) {
    const FailureCase &c = GetParam();
    options.dialOutcome = c.dialOutcome;
    options.errorCommands = c.errorOn;
    options.jechoTry = c.jechoTry;
    if (c.initText)
        ProfileWriteString(settings::kSection, settings::kLastInit, c.initText);
    if (c.number)
        ProfileWriteString(settings::kSection, settings::kLastNumber, c.number);
    ModemDouble &m = Modem();
    NoteDialTick();
    // This replaces the callback of NoteDialTick(), so dialledAt stays 0, and the case must leave
    // dialWaitMs at 0. Reads start failing with the first JECHO, after the modem has connected.
    if (c.readsFailOnLine)
        m.onReceive = [&m](const std::string &bytes) { m.failReads |= bytes == "JECHO\r\n"; };
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.portInUse) {
        // The double serves one open at a time, so holding the port here makes the dialog's own
        // attempt fail.
        held = CreateFileW(L"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    ModalSteps steps; // any question fails the test
    steps.Dialog(IDD_CONNECT, Face());
    ConnectDialog dialog;
    EXPECT_EQ(Run(dialog, c.last), IDCANCEL);
    EXPECT_TRUE(steps.messages.empty());
    EXPECT_TRUE(EndsWith(dialog.progressText, c.last))
        << testing::PrintToString(dialog.progressText);
    // Nonzero only if the watch saw the expected text with the link idle, which rules out a dialog
    // that closed by itself.
    EXPECT_NE(closedAt, 0u) << "closed by the user after the failure";
    EXPECT_EQ(m.received, c.sent);
    // The handle held by the test counts as an open that is not yet closed, so in that case 1 - 1
    // = 0 closes are expected.
    EXPECT_EQ(m.closes, m.opens - (c.portInUse ? 1 : 0)) << "the port is closed";
    if (c.dialWaitMs) {
        // For the silent dial the difference must lie between 75000 and 75100 ms: the wait runs
        // its full length, and the failure shows promptly afterwards.
        EXPECT_GE(closedAt - dialledAt, c.dialWaitMs);
        EXPECT_LE(closedAt - dialledAt, c.dialWaitMs + 100);
    }
    // Closed before the fixture destroys the double, which requires every handle of its port to be
    // closed first.
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             // Names the tests after their cases instead of by index, so a failing
                             // one can be recognised and run by name.
                             return std::string(info.param.name);
                         });

} // namespace
