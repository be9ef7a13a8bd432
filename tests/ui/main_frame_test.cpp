// The application's start-up, the main frame's commands, tray icon, timer and exit guard,
// headless: the engine gets a scripted source and a recording output instead of hardware.
#include "engine/settings.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"
#include "ui/main_frame.h"
#include "ui/mux_app.h"
#include "ui/resource.h"
#include "message_pump.h"

#include <platform/ui/automation.h>
#include <platform/sockets.h>
#include <platform/ui/gdi.h>

#include <platform/profile.h>
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::MemorySource;
using fixtures::RecordingOutput;
using uitest::PumpPending;
using uitest::PumpUntil;

struct Seen {
    AutomationEventKind kind;
    UINT templateId;
    std::wstring text;
    UINT type;
};

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        AutomationSetTrayAvailable(TRUE);
        AutomationSetCallback(&MainFrameTest::OnModal, this);
        app.engine.windowVisible = 1;
    }
    void TearDown() override {
        AutomationSetCallback(nullptr, nullptr);
        if (CWnd *frame = app.m_pMainWnd)
            frame->DestroyWindow();
        // Take the quit the frame's end posted, as the application's loop would: until then
        // no modal window of the next test could run.
        bool quit = false;
        PumpPending(&quit);
    }

    static void OnModal(const AutomationEvent *event, void *context) {
        auto *self = static_cast<MainFrameTest *>(context);
        self->seen.push_back(
            {event->kind, event->templateId, event->text ? event->text : L"", event->type});
        if (event->kind == AUTOMATION_MESSAGEBOX)
            AutomationClick(event->window, IDOK);
        else
            AutomationPressKey(event->window, VK_RETURN);
    }

    HWND Frame() const { return app.m_pMainWnd ? app.m_pMainWnd->m_hWnd : nullptr; }
    HWND View() const { return app.MainFrame()->View().m_hWnd; }
    COLORREF ViewPixel(int x, int y) const {
        HDC dc = GetDC(View());
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(View(), dc);
        return c;
    }
    std::wstring TrayTip(HWND frame) const {
        WCHAR tip[64] = L"";
        AutomationGetTrayTip(frame, TRAY_ICON_ID, tip, 64);
        return tip;
    }

    fixtures::DeviceRoot root;
    MuxApp app;
    std::vector<Seen> seen;
};

TEST_F(MainFrameTest, RestoredSourceHidesTheWindowAtOnceAndTheTrayBringsItBack) {
    app.engine.source = new MemorySource({});
    app.engine.output = new RecordingOutput(7);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    EXPECT_TRUE(IsWindowVisible(frame)); // shown first
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(frame); }));
    EXPECT_EQ(app.engine.windowVisible, 0);
    EXPECT_EQ(TrayTip(frame), L"Orbimux: sin posición, 0 clientes"); // the icon stays

    ASSERT_TRUE(AutomationClickTrayIcon(frame, TRAY_ICON_ID));
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(frame) != FALSE; }));
    EXPECT_EQ(app.engine.windowVisible, 1);

    // A tap while shown keeps it shown and sets the flag again; other notifications do nothing.
    app.engine.windowVisible = 0;
    SendMessageW(frame, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDOWN);
    EXPECT_EQ(app.engine.windowVisible, 0);
    SendMessageW(frame, WM_TRAY_NOTIFY, 0, WM_LBUTTONUP);
    EXPECT_EQ(app.engine.windowVisible, 1);
    EXPECT_TRUE(IsWindowVisible(frame));
}

TEST_F(MainFrameTest, WithoutRestoredSourceTheWindowStays) {
    app.engine.output = new RecordingOutput(7);
    ASSERT_TRUE(app.CreateMainFrame());
    PumpPending();
    PumpPending();
    EXPECT_TRUE(IsWindowVisible(Frame()));
    EXPECT_EQ(app.engine.windowVisible, 1);
}

// The window manager's close button with a tray icon: to the tray as the hide command,
// whatever the clients; nothing asked, nothing closed.
TEST_F(MainFrameTest, TitleBarCloseWithATrayIconHidesTheWindowToTheTray) {
    app.engine.output = new RecordingOutput(7, 5);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    ASSERT_TRUE(app.MainFrame()->HasTrayIcon());
    SendMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(frame));
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_EQ(app.engine.windowVisible, 0);
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(AutomationClickTrayIcon(frame, TRAY_ICON_ID));
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(frame) != FALSE; }));
}

// Without a tray nothing could bring a hidden window back: a restored source leaves it on
// screen, the hide command minimizes it, and the title-bar close is the guarded exit.
TEST_F(MainFrameTest, WithoutATrayTheWindowIsNeverHidden) {
    AutomationSetTrayAvailable(FALSE);
    app.engine.source = new MemorySource({});
    app.engine.output = new RecordingOutput(7, 2);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    EXPECT_FALSE(app.MainFrame()->HasTrayIcon());
    for (int i = 0; i < 5; ++i)
        PumpPending();
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(app.engine.windowVisible, 1);

    SendMessageW(frame, WM_COMMAND, ID_HIDE, 0);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_TRUE(IsIconic(frame));
    EXPECT_EQ(app.engine.windowVisible, 0);

    // A client holds the port: the guard's message, and the program stays.
    SendMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, AUTOMATION_MESSAGEBOX);
    EXPECT_EQ(seen[0].text.rfind(L"Hay 1 clientes conectados", 0), 0u) << seen[0].text;
    EXPECT_TRUE(IsWindow(frame));
    // No client besides the writer: the same gesture ends the program.
    delete app.engine.output;
    app.engine.output = new RecordingOutput(7, 1);
    SendMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(frame));
    bool quit = false;
    PumpUntil([&] { return PumpPending(&quit), quit; });
    EXPECT_TRUE(quit);
}

TEST_F(MainFrameTest, FrameCarriesTitleViewMenuAndTrayRecord) {
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    WCHAR title[64] = L"";
    GetWindowTextW(frame, title, 64);
    EXPECT_STREQ(title, L"Orbimux");
    EXPECT_EQ(GetDlgCtrlID(View()), AFX_IDW_PANE_FIRST);
    EXPECT_EQ(GetParent(View()), frame);
    const NOTIFYICONDATAW &tray = app.MainFrame()->TrayRecord();
    EXPECT_EQ(tray.uID, 666u);
    EXPECT_EQ(tray.uFlags, 7u);
    EXPECT_EQ(tray.uCallbackMessage, 1224u);
    EXPECT_NE(tray.hIcon, nullptr);
    EXPECT_EQ(TrayTip(frame), L"Orbimux: sin fuente GPS, 0 clientes");

    // Menu 128, item by item: {level path, text, identifier (-1 popup, 0 separator), grayed}.
    struct Item {
        std::vector<int> path;
        const WCHAR *text;
        UINT id;
        bool grayed;
    };
    const Item items[] = {
        {{0}, L"&GPS", (UINT)-1, false},
        {{0, 0}, L"Seleccionar GPS ...", 32772, false},
        {{0, 1}, L"Conexiones IP", (UINT)-1, false},
        {{0, 1, 0}, L"Nueva conexión ...", 32774, false},
        {{0, 1, 1}, L"Eliminar conexión ...", 32775, false},
        {{0, 2}, L"Complementos", (UINT)-1, false},
        {{0, 2, 0}, L"Configuración", 33000, true},
        {{0, 2, 1}, L"", 0, false},
        {{0, 3}, L"Todas las constelaciones", 32776, false},
        {{0, 4}, L"Leer en cuanto lleguen datos", 32777, false},
        {{0, 5}, L"", 0, false},
        {{0, 6}, L"Ocultar Orbimux", 32773, false},
        {{0, 7}, L"&Salir de Orbimux", 57665, false},
        {{1}, L"Ay&uda", (UINT)-1, false},
        {{1, 0}, L"&Acerca de Orbimux...", 57664, false},
        {{1, 1}, L"", 33001, false},
    };
    HMENU bar = app.MainFrame()->GetMenu();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 0)), 8);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetSubMenu(bar, 0), 1)), 2);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetSubMenu(bar, 0), 2)), 2);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 1)), 2);
    for (const Item &item : items) {
        HMENU menu = bar;
        for (size_t i = 0; i + 1 < item.path.size(); ++i)
            menu = GetSubMenu(menu, item.path[i]);
        int position = item.path.back();
        WCHAR text[64] = L"";
        GetMenuStringW(menu, (UINT)position, text, 64, MF_BYPOSITION);
        EXPECT_STREQ(text, item.text) << position;
        EXPECT_EQ(GetMenuItemID(menu, position), item.id) << (const wchar_t *)item.text;
        UINT state = GetMenuState(menu, (UINT)position, MF_BYPOSITION);
        EXPECT_EQ((state & MF_GRAYED) != 0, item.grayed) << (const wchar_t *)item.text;
    }
}

// The two check items of the GPS menu: each turns its setting on and off, stores it in the
// profile, and follows a value written from outside (as devctl reg set or the service does).
TEST_F(MainFrameTest, CheckItemsTurnTheirSettingOnAndFollowTheProfile) {
    struct CheckItem {
        UINT id;
        const WCHAR *value;
        std::function<bool()> engineOn;
    };
    const CheckItem items[] = {
        {ID_ANY_TALKER, L"AnyTalker", [&] { return app.engine.AnyTalker(); }},
        {ID_WAKE_ON_DATA, L"WakeOnData", [&] { return app.engine.WakeOnData(); }},
    };
    settings::NameCompanyKey();
    app.engine.output = new RecordingOutput(7);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    HMENU menu = app.MainFrame()->GetMenu();
    // The ticks of the 300 ms timer, on the virtual clock.
    PlatformClockUseVirtual(0, nullptr);
    auto tick = [&] {
        PlatformClockAdvance(POLL_INTERVAL_MS);
        SendMessageW(frame, WM_TIMER, ID_POLL_TIMER, 0);
    };
    for (const CheckItem &item : items) {
        SCOPED_TRACE(testing::Message() << (const wchar_t *)item.value);
        auto checked = [&] {
            return (GetMenuState(menu, item.id, MF_BYCOMMAND) & MF_CHECKED) != 0;
        };
        EXPECT_FALSE(checked());
        EXPECT_FALSE(item.engineOn());

        SendMessageW(frame, WM_COMMAND, item.id, 0);
        EXPECT_TRUE(checked());
        EXPECT_TRUE(item.engineOn());
        EXPECT_EQ(1u, ProfileGetInt(L"global", item.value, 0));
        tick();
        EXPECT_TRUE(item.engineOn());

        // Changed from outside: the next tick follows it, also after a quiet while in which
        // the value was not read again.
        for (bool on : {false, true, false}) {
            for (int quiet = 0; quiet < 10; ++quiet)
                tick();
            ProfileWriteInt(L"global", item.value, on ? 1 : 0);
            tick();
            EXPECT_EQ(item.engineOn(), on);
            EXPECT_EQ(checked(), on);
        }
    }
    PlatformClockUseReal();
}

TEST_F(MainFrameTest, ExitIsRefusedWhileAnotherProgramHoldsThePort) {
    app.engine.output = new RecordingOutput(7, 2);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    SendMessageW(frame, WM_COMMAND, ID_APP_EXIT, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, AUTOMATION_MESSAGEBOX);
    EXPECT_EQ(seen[0].text, L"Hay 1 clientes conectados al multiplexor de GPS.\n"
                            L"No se puede cerrar el programa mientras haya clientes conectados.\n"
                            L"Cierre primero los clientes, e intentelo de nuevo.");
    EXPECT_EQ(seen[0].type, 0x10u);
    EXPECT_TRUE(IsWindow(frame));
    bool quit = false;
    PumpPending(&quit);
    EXPECT_FALSE(quit);
    EXPECT_EQ(TrayTip(frame), L"Orbimux: sin fuente GPS, 1 cliente");
}

// Exit through the menu with the client counts that let it go: the frame is destroyed (tray
// icon gone) and the loop is told to quit with code 0.
class ExitAllowedTest : public MainFrameTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExitAllowedTest, ExitEndsTheProgram) {
    if (GetParam() >= 0)
        app.engine.output = new RecordingOutput(7, (DWORD)GetParam());
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    SendMessageW(frame, WM_COMMAND, ID_APP_EXIT, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(TrayTip(frame), L"");
    bool quit = false;
    PumpUntil([&] { return PumpPending(&quit), quit; });
    EXPECT_TRUE(quit);
}

// 1: only the program's own writer handle; 0: a port without clients; -1: no output at all.
INSTANTIATE_TEST_SUITE_P(ClientCounts, ExitAllowedTest, ::testing::Values(1, 0, -1));

TEST_F(MainFrameTest, PollWithoutChangeDoesNotRepaintTheView) {
    constexpr COLORREF kRed = RGB(255, 0, 0);
    app.engine.output = new RecordingOutput(7);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    app.engine.source = new MemorySource({}); // never a complete line
    InvalidateRect(View(), nullptr, TRUE);
    ASSERT_TRUE(PumpUntil([&] { return ViewPixel(120, 120) == kRed; })); // the dot, no fix
    for (int i = 0; i < 5; ++i)
        PumpPending();

    // What a repaint would show now: a vector up to the horizon.
    app.engine.lastFix.speed = 199;
    for (int i = 0; i < 3; ++i) {
        SendMessageW(frame, WM_TIMER, ID_POLL_TIMER, 0);
        PumpPending();
    }
    EXPECT_NE(ViewPixel(120, 50), kRed);

    // A poll that closes a cycle repaints: 107.5 knots is 199 km/h, course 0.
    app.engine.ReplaceSource(new MemorySource(
        {fixtures::Sentence("GPRMC,120000,A,4023.0000,N,00342.0000,W,107.5,0.0,220326,,")}));
    SendMessageW(frame, WM_TIMER, 1, 0); // any timer identifier polls
    EXPECT_EQ(app.engine.lastFix.speed, 199);
    EXPECT_TRUE(PumpUntil([&] { return ViewPixel(120, 50) == kRed; }));
}

TEST_F(MainFrameTest, AboutBoxRunsModallyFromTheHelpMenu) {
    ASSERT_TRUE(app.CreateMainFrame());
    SendMessageW(Frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, AUTOMATION_DIALOG);
    EXPECT_EQ(seen[0].templateId, (UINT)IDD_ABOUTBOX);
    EXPECT_EQ(seen[0].text, L"Acerca de Orbimux");
    EXPECT_TRUE(IsWindow(Frame()));
}

// A close request that arrives while the selection dialog runs (the close box, SIGTERM)
// destroys the frame inside the dialog's loop; the command's handler must not touch the frame
// once the selection returns.
TEST_F(MainFrameTest, CloseDuringTheSelectionTouchesNothingOfTheFrameAfterwards) {
    app.engine.output = new RecordingOutput(7);
    ASSERT_TRUE(app.CreateMainFrame());
    struct Closer {
        HWND frame;
        bool closed;
    } closer{Frame(), false};
    AutomationSetCallback(
        [](const AutomationEvent *event, void *context) {
            auto *c = static_cast<Closer *>(context);
            if (event->kind != AUTOMATION_DIALOG || c->closed)
                return;
            c->closed = true;
            AutomationClick(event->window, IDCANCEL);
            SendMessageW(c->frame, WM_CLOSE, 0, 0);
        },
        &closer);
    SendMessageW(closer.frame, WM_COMMAND, ID_SELECT_GPS, 0);
    EXPECT_TRUE(closer.closed);
    EXPECT_FALSE(IsWindow(closer.frame));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(MainFrameTest, TermAndInterruptSignalsCloseTheWindowWithoutTheGuard) {
    ASSERT_TRUE(platform::ui::InstallCloseSignals());
    for (int sig : {SIGTERM, SIGINT}) {
        app.engine.output = new RecordingOutput(7, 5); // clients connected: no matter
        ASSERT_TRUE(app.CreateMainFrame());
        HWND frame = Frame();
        ASSERT_EQ(raise(sig), 0);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(frame); })) << sig;
        EXPECT_TRUE(seen.empty());
        delete app.engine.output;
        app.engine.output = nullptr;
        bool quit = false;
        PumpPending(&quit); // the quit the frame's end posted
    }
    // Before there is a main window (a start-up under way): the quit itself.
    ASSERT_EQ(app.m_pMainWnd, nullptr);
    ASSERT_EQ(raise(SIGTERM), 0);
    bool quit = false;
    EXPECT_TRUE(PumpUntil([&] { return PumpPending(&quit), quit; }));
}

// SIGTERM while the About box runs: the box's loop ends, the frame goes, the quit is posted.
TEST_F(MainFrameTest, SignalDuringTheAboutBoxEndsItAndTheFrame) {
    ASSERT_TRUE(platform::ui::InstallCloseSignals());
    app.engine.output = new RecordingOutput(7, 5);
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = Frame();
    AutomationSetCallback(
        [](const AutomationEvent *event, void *) {
            if (!event->reopened)
                raise(SIGTERM);
        },
        nullptr);
    SendMessageW(frame, WM_COMMAND, ID_APP_ABOUT, 0);
    EXPECT_FALSE(IsWindow(frame));
    bool quit = false;
    EXPECT_TRUE(PumpUntil([&] { return PumpPending(&quit), quit; }));
}

TEST_F(MainFrameTest, FailedEngineStartCreatesNoWindowAndStillShutsDown) {
    PlatformSocketsFailStartup(TRUE);
    EXPECT_FALSE(app.InitInstance());
    PlatformSocketsFailStartup(FALSE);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(app.engine.output, nullptr);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_STREQ(app.engine.statusText.c_str(), L"");
}

} // namespace
