// The main frame: the program's only top-level window. It carries the command bar with menu
// 128, the status view as its client (child 0xE900), the tray icon, and the 300 ms timer
// that runs the engine's poll. It routes the menu commands to the dialogs, the connection
// list and the plug-ins, and refuses to exit through the menu while client programs hold
// the virtual port open. A close request (close box, SIGTERM, SIGINT) is not guarded.
// The window manager's close button goes to the tray like the hide command, or, without a
// tray icon, is the guarded exit. Without a tray icon (no tray on the desktop) the window is
// never hidden, since nothing could bring it back: the hide command minimizes it, and the
// program says so once on standard error. Created with new; deletes itself when its window
// is destroyed. UI thread only.
#pragma once

#include "ui/status_report.h"
#include "ui/status_view.h"

#include <platform/ui/frame.h>
#include <platform/ui/shell.h>

class MuxEngine;

class CMainFrame : public CFrameWnd {
public:
    explicit CMainFrame(MuxEngine &engine);

    StatusView &View() { return view_; }
    HWND CommandBarWindow() const { return commandBar_.m_hWnd; }
    const NOTIFYICONDATAW &TrayRecord() const { return tray_; }
    // Whether the tray took the icon when the frame was created.
    bool HasTrayIcon() const { return trayIcon_; }

protected:
    // Class style 0, no cursor, no background brush, no icon.
    BOOL PreCreateWindow(CREATESTRUCTW &cs) override;
    // View, command bar with menu 128 and close box, tray icon, plug-ins, timer 55.
    int OnCreate(LPCREATESTRUCTW cs) override;
    // Tray icon removed, timer 55 killed.
    void OnDestroy() override;
    void OnSetFocus(CWnd *oldWnd) override;
    // Any timer: the engine's poll; the view is repainted (without erasing) on a change,
    // of the fix or of the stream's state, and the tray icon and tooltip follow the state
    // and the number of clients.
    // The AnyTalker and WakeOnData settings are read first when the registry may have
    // changed since the last read (each read is a registry transaction), so a value set from
    // outside applies at the tick after the write.
    void OnTimer(UINT_PTR id) override;

    // Tray notification: a released tap shows the window in front.
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    void OnSelectGps();
    // Hides the window into the tray; without a tray icon it minimizes it instead.
    void OnHide();
    // The check item: turns the any-talker reading on or off, stored in the profile.
    void OnAnyTalker();
    // The check item: turns waking on data on or off, stored in the profile.
    void OnWakeOnData();
    // Posted by the source's waiter: the engine's poll, as on a tick.
    LRESULT OnSourceData(WPARAM wParam, LPARAM lParam);
    void OnNewConnection();
    void OnDeleteConnection();
    void OnPluginCommand(UINT id);
    void OnDeleteEntry(UINT id);
    // The guarded exit: refused while other programs hold the virtual port.
    void OnExit();

    DECLARE_MESSAGE_MAP()

private:
    StatusReporter report_; // orbimux.status.json for orbimux --status
    // The engine and the check item follow the setting.
    void ApplyAnyTalker(bool on);
    void ApplyWakeOnData(bool on);
    // The engine's poll and what follows it, on a tick or when the source has bytes (then
    // the tray keeps the client count of the last tick, which asks the driver for it).
    void PollEngine(bool tick);
    // The timer's period follows whether a waiter watches the source; a poll the source
    // asked for restarts the slow timer.
    void ArmTimer(bool sourcePoll);
    // The tray icon's face and tooltip for the state and the clients now (NIM_MODIFY when
    // either changed; at creation only the record is filled).
    void ShowStateInTray(const StatusState &state, bool modify, bool countClients = true);

    MuxEngine &engine_;
    bool profileRead_ = false;
    bool wakeApplied_ = false;
    UINT timerPeriod_ = 0;   // as OnCreate set it (POLL_INTERVAL_MS)
    DWORD profileStamp_ = 0; // the registry's change count at the last read of AnyTalker
    CCommandBar commandBar_;
    StatusView view_;
    NOTIFYICONDATAW tray_;
    bool trayIcon_ = false;
    HICON stateIcons_[3] = {}; // IDI_TRAY_FIX .. IDI_TRAY_NO_SOURCE
    static constexpr DWORD kClientsAskEveryMs = 1000;
    // On the polls the source's bytes ask for (WakeOnData, whose timer does not fire while
    // the receiver speaks): the count is asked this seldom.
    static constexpr DWORD kClientsAskOnDataMs = 5000;
    int clients_ = 0;          // client programs on the port, the writer not counted
    DWORD clientsAskedAt_ = 0; // tick of the last question
};
