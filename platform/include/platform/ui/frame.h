// The frame window with its command bar and client view.
//
// LoadFrame creates a top-level window titled with the first part (up to "\n") of the
// string resource of the same identifier. Children are laid out as on the device: the
// command bar (AFX_IDW_TOOLBAR) across the top and the child with identifier
// AFX_IDW_PANE_FIRST filling the rest. The command bar carries a menu bar built from a menu
// resource (InsertMenuBar) and, after AddAdornments, a close box that sends WM_CLOSE to the
// frame. Commands are offered to the view first, then to the frame, then to the
// application object. A frame deletes itself when its window is destroyed. (Whatever window
// is the application's main window, its destruction posts the quit message.)
//
// The window manager's close button (a desktop's title bar, which the device lacks) is not
// the close box: a frame with an icon in the tray goes to the tray (it sends itself the
// hide command, or just hides without one), and a frame without one sends itself the exit
// command (ID_APP_EXIT unless told otherwise), which may refuse. UI thread only.
#pragma once

#include <platform/ui/wnd.h>

// Bar styles (kept; tool tips and fly-by texts have no effect here).
#define CBRS_SIZE_FIXED 0x0002u
#define CBRS_TOOLTIPS 0x0010u
#define CBRS_FLYBY 0x0020u

// The class library's standard command that ends the program.
#define ID_APP_EXIT 57665

class CCommandBar;

class PLATFORM_API CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Creates the frame from resource id (title, icon); the default size is the device's
    // screen, 240 x 320. FALSE when creation (OnCreate included) fails.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW,
                           CWnd *parent = nullptr, LPVOID param = nullptr);
    BOOL OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam) override;
    HMENU GetMenu() const override;
    // Lays the command bar and the view out again (done on every resize).
    void RecalcLayout();
    // The child with identifier AFX_IDW_PANE_FIRST, or nullptr.
    CWnd *GetActiveView() const;
    // The commands the window manager's close button sends (see the top of the file);
    // hideCommand 0: the frame is only hidden.
    void SetTitleBarClose(UINT hideCommand, UINT exitCommand = ID_APP_EXIT);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    void PostNcDestroy() override; // delete this

private:
    friend class CCommandBar;
    void OnTitleBarClose();

    CCommandBar *commandBar_ = nullptr;
    UINT hideCommand_ = 0;
    UINT exitCommand_ = ID_APP_EXIT;
};

class PLATFORM_API CCommandBar : public CWnd {
public:
    CCommandBar();
    ~CCommandBar() override;

    using CWnd::Create;
    // Creates the bar as a child of the frame. FALSE without a parent window.
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = AFX_IDW_TOOLBAR);
    // Loads menu resource menuId as the bar's menu; FALSE when there is no such menu.
    BOOL InsertMenuBar(UINT menuId);
    HMENU GetMenu() const override { return menu_; }
    // Adds the close box. FALSE before Create.
    BOOL AddAdornments(DWORD flags = 0);
    DWORD GetBarStyle() const { return barStyle_; }
    void SetBarStyle(DWORD style) { barStyle_ = style; }
    int Height() const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HMENU menu_ = nullptr;
    DWORD barStyle_ = 0;
    CFrameWnd *frame_ = nullptr;
};
