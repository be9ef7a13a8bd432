#include "ui/main_frame.h"

#include "engine/mux_engine.h"
#include "engine/settings.h"
#include "ui/connection_menu.h"
#include "engine/udp_output.h"
#include "plugins/host/plugin_host.h"
#include "ui/ip_connection_dialog.h"
#include "ui/resource.h"
#include "ui/select_source.h"
#include "ui/tray_icons.h"

#include <platform/registry.h>
#include <platform/timing.h>
#include <platform/ui/app.h>

#include <cstdio>
#include <cwchar>

namespace {

// Command bar: child and visible, aligned at the top with a bottom border.
constexpr DWORD kCommandBarStyle = 0x50002800u;

const WCHAR kClientsConnected[] =
    L"Hay %d clientes conectados al multiplexor de GPS.\n"
    L"No se puede cerrar el programa mientras haya clientes conectados.\n"
    L"Cierre primero los clientes, e intentelo de nuevo.";

// The source's waiter, on its own thread: a poll is asked for (PostMessageW may be called
// from any thread).
void PostSourceData(void *window) { PostMessageW(static_cast<HWND>(window), WM_SOURCE_DATA, 0, 0); }

// Once per program: without a tray nothing could bring a hidden window back.
void SayNoTray() {
    static bool said = false;
    if (said)
        return;
    said = true;
    std::fputs("orbimux: no system tray: the window stays on screen (\"Ocultar\" minimizes it)\n",
               stderr);
}

} // namespace

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_MESSAGE(WM_TRAY_NOTIFY, &CMainFrame::OnTrayNotify)
ON_COMMAND(ID_SELECT_GPS, &CMainFrame::OnSelectGps)
ON_COMMAND(ID_HIDE, &CMainFrame::OnHide)
ON_COMMAND(ID_ANY_TALKER, &CMainFrame::OnAnyTalker)
ON_COMMAND(ID_WAKE_ON_DATA, &CMainFrame::OnWakeOnData)
ON_MESSAGE(WM_SOURCE_DATA, &CMainFrame::OnSourceData)
ON_COMMAND(ID_NEW_CONNECTION, &CMainFrame::OnNewConnection)
ON_COMMAND(ID_DELETE_CONNECTION, &CMainFrame::OnDeleteConnection)
ON_COMMAND_RANGE(ID_FIRST_PLUGIN_COMMAND, ID_LAST_PLUGIN_COMMAND, &CMainFrame::OnPluginCommand)
ON_COMMAND_RANGE(ID_FIRST_DELETE_ENTRY, ID_LAST_DELETE_ENTRY, &CMainFrame::OnDeleteEntry)
ON_COMMAND(ID_APP_EXIT, &CMainFrame::OnExit)
END_MESSAGE_MAP()

CMainFrame::CMainFrame(MuxEngine &engine) : engine_(engine), view_(engine), tray_{} {}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW &cs) {
    if (!CFrameWnd::PreCreateWindow(cs))
        return FALSE;
    cs.lpszClass = AfxRegisterWndClass(0, nullptr, nullptr, nullptr);
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCTW cs) {
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    RECT empty = {0, 0, 0, 0};
    if (!view_.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, empty, this,
                      AFX_IDW_PANE_FIRST))
        return -1;
    if (!commandBar_.Create(this, kCommandBarStyle, AFX_IDW_TOOLBAR))
        return -1;
    if (!commandBar_.InsertMenuBar(IDR_MAINFRAME))
        return -1;
    if (!commandBar_.AddAdornments())
        return -1;
    commandBar_.SetBarStyle(commandBar_.GetBarStyle() | CBRS_TOOLTIPS | CBRS_FLYBY |
                            CBRS_SIZE_FIXED);

    // The record's size is this platform's (the handheld's was 152 bytes).
    tray_.cbSize = sizeof tray_;
    tray_.hWnd = m_hWnd;
    tray_.uID = TRAY_ICON_ID;
    tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray_.uCallbackMessage = WM_TRAY_NOTIFY;
    for (int i = 0; i < 3; ++i)
        stateIcons_[i] = (HICON)LoadImageW(
            AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDI_TRAY_FIX + i), IMAGE_ICON, 16, 16, 0);
    ShowStateInTray(view_.Observe(), false);
    trayIcon_ = Shell_NotifyIconW(NIM_ADD, &tray_) != FALSE;
    if (!trayIcon_ && GetLastError() == ERROR_NOT_SUPPORTED && !AfxIsHeadless())
        SayNoTray();
    SetTitleBarClose(ID_HIDE, ID_APP_EXIT);

    CheckMenuItem(GetMenu(), ID_ANY_TALKER,
                  MF_BYCOMMAND | (engine_.AnyTalker() ? MF_CHECKED : MF_UNCHECKED));
    ApplyWakeOnData(settings::WakeOnData());
    LoadPlugins(GetMenu(), ID_FIRST_PLUGIN_COMMAND);
    SetTimer(ID_POLL_TIMER, POLL_INTERVAL_MS, nullptr);
    timerPeriod_ = POLL_INTERVAL_MS;
    return 0;
}

void CMainFrame::OnDestroy() {
    Shell_NotifyIconW(NIM_DELETE, &tray_);
    for (HICON &icon : stateIcons_) {
        if (icon)
            DestroyIcon(icon);
        icon = nullptr;
    }
    tray_.hIcon = nullptr;
    KillTimer(ID_POLL_TIMER);
    engine_.SetWakeOnData(false, nullptr, nullptr); // no waiter posts to a window that is gone
    CFrameWnd::OnDestroy();
}

void CMainFrame::OnSetFocus(CWnd *) { view_.SetFocus(); }

void CMainFrame::OnTimer(UINT_PTR) {
    const DWORD stamp = PlatformRegistryChangeCount();
    if (!profileRead_ || stamp != profileStamp_) {
        profileRead_ = true;
        profileStamp_ = stamp;
        ApplyAnyTalker(settings::AnyTalker());
        ApplyWakeOnData(settings::WakeOnData());
    }
    PollEngine(true);
}

LRESULT CMainFrame::OnSourceData(WPARAM, LPARAM) {
    PollEngine(false);
    return 0;
}

void CMainFrame::PollEngine(bool tick) {
    bool changed = engine_.Poll();
    StatusState state = view_.Observe();
    if (changed || !view_.Shows(state))
        view_.InvalidateRect(nullptr, FALSE);
    if (trayIcon_)
        ShowStateInTray(state, true, tick);
    report_.Tick(engine_, state, GetMenu(), GetTickCount()); // once a second at most
    ArmTimer(!tick);
}

void CMainFrame::ArmTimer(bool sourcePoll) {
    const UINT period = engine_.WaitsOnSource() ? WAKE_FLOOR_MS : POLL_INTERVAL_MS;
    if (period == timerPeriod_ && !(sourcePoll && period == WAKE_FLOOR_MS))
        return;
    timerPeriod_ = period;
    SetTimer(ID_POLL_TIMER, period, nullptr);
}

void CMainFrame::ShowStateInTray(const StatusState &state, bool modify, bool countClients) {
    // The client count is a question to the driver: asked once a second at most on the
    // timer's ticks, once every five seconds on the polls that the source's bytes ask for.
    const DWORD now = GetTickCount();
    const DWORD every = countClients ? kClientsAskEveryMs : kClientsAskOnDataMs;
    if (!modify || now - clientsAskedAt_ >= every) {
        DWORD count = engine_.output ? engine_.output->ClientCount() : 0;
        clients_ = count > 1 ? (int)(count - 1) : 0; // the program's own writer is not one
        clientsAskedAt_ = now;
    }
    std::wstring tip = TrayTipOf(state, clients_);
    HICON icon = stateIcons_[TrayIconFor(state.kind) - IDI_TRAY_FIX];
    constexpr size_t kTipSize = sizeof tray_.szTip / sizeof tray_.szTip[0];
    if (modify && icon == tray_.hIcon && tip.compare(tray_.szTip) == 0)
        return;
    tray_.hIcon = icon;
    wcsncpy(tray_.szTip, tip.c_str(), kTipSize - 1);
    tray_.szTip[kTipSize - 1] = 0;
    if (modify)
        Shell_NotifyIconW(NIM_MODIFY, &tray_);
}

LRESULT CMainFrame::OnTrayNotify(WPARAM, LPARAM lParam) {
    if ((UINT)lParam == WM_LBUTTONUP) {
        ShowWindow(SW_SHOW);
        SetForegroundWindow();
        engine_.windowVisible = 1;
    }
    return 0;
}

void CMainFrame::OnSelectGps() {
    // A close request during the selection's dialogs destroys and deletes the frame inside
    // their loops: then nothing of it may be touched here.
    const HWND self = m_hWnd;
    SelectSource(engine_);
    if (IsWindow(self))
        view_.InvalidateRect(nullptr, TRUE);
}

void CMainFrame::OnHide() {
    engine_.windowVisible = 0;
    ShowWindow(trayIcon_ ? SW_HIDE : SW_MINIMIZE);
}

void CMainFrame::OnAnyTalker() {
    const bool on = !engine_.AnyTalker();
    // If this write moves the change count, the next tick reads the same value back and
    // ApplyAnyTalker does nothing.
    settings::WriteAnyTalker(on);
    ApplyAnyTalker(on);
}

void CMainFrame::ApplyAnyTalker(bool on) {
    if (on == engine_.AnyTalker())
        return;
    engine_.SetAnyTalker(on);
    CheckMenuItem(GetMenu(), ID_ANY_TALKER, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void CMainFrame::OnWakeOnData() {
    const bool on = !engine_.WakeOnData();
    settings::WriteWakeOnData(on);
    ApplyWakeOnData(on);
}

void CMainFrame::ApplyWakeOnData(bool on) {
    if (on == engine_.WakeOnData() && wakeApplied_)
        return;
    wakeApplied_ = true;
    engine_.SetWakeOnData(on, PostSourceData, m_hWnd);
    CheckMenuItem(GetMenu(), ID_WAKE_ON_DATA, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void CMainFrame::OnNewConnection() { AddOutputConnection(); }

void CMainFrame::OnDeleteConnection() { ShowConnectionMenu(ID_FIRST_DELETE_ENTRY); }

void CMainFrame::OnPluginCommand(UINT id) { DispatchPluginCommand(m_hWnd, id); }

// Undoes the numbering of ShowConnectionMenu: ID_FIRST_DELETE_ENTRY + 2 is position 2, the third
// connection in the list.
void CMainFrame::OnDeleteEntry(UINT id) { DeleteConnectionAt((int)(id - ID_FIRST_DELETE_ENTRY)); }

void CMainFrame::OnExit() {
    DWORD count = engine_.output ? engine_.output->ClientCount() : 0;
    // One client is tolerated and left out of the message: a count of 1 lets the program exit,
    // while 3 refuses and reports 2. Without an output the count is 0.
    if (count > 1) {
        WCHAR text[1024];
        swprintf(text, 1024, kClientsConnected, (int)(count - 1));
        CWinApp *app = AfxGetApp();
        MessageBox(text, app ? app->m_pszAppName.c_str() : L"Orbimux", MB_ICONSTOP | MB_OK);
        return;
    }
    // The frame deletes itself here: nothing of it is touched afterwards.
    DestroyWindow();
    PostQuitMessage(0);
}
