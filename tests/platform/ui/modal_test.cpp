// Modal loops: the frame's timer keeps firing under dialogs and message boxes, a message
// pump nested in a dialog's handler lets a Cancel click run inside it, posted commands and
// keys end dialogs.
#include "test_resources.h"
#include "ui_support.h"

#include <platform/timing.h>
#include <platform/ui/automation.h>
#include <platform/ui/dialog.h>
#include <platform/ui/filedialog.h>
#include <platform/ui/frame.h>
#include <platform/ui/menus.h>
#include <platform/ui/msgbox.h>

#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace uitest;

namespace {

class CountingFrame : public CFrameWnd {
public:
    int ticks = 0;

protected:
    int OnCreate(LPCREATESTRUCTW cs) override {
        SetTimer(55, 300);
        return CFrameWnd::OnCreate(cs);
    }
    void OnTimer(UINT_PTR id) override {
        if (id == 55)
            ++ticks;
    }
};

class ModalLoops : public ::testing::Test {
protected:
    void SetUp() override {
        StartUi();
        RegisterTestResources();
    }
};

TEST_F(ModalLoops, FrameTimerKeepsCountingWhileDialogAndThenMessageBoxAreOpen) {
    auto *frame = new CountingFrame;
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->ShowWindow(SW_SHOW);
    int duringDialog = 0, duringBox = 0;
    bool timedOut = false;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        HWND window = e.window;
        int start = frame->ticks;
        int *during = e.kind == AUTOMATION_DIALOG ? &duringDialog : &duringBox;
        // Close the window once the frame has ticked at least once while it is open.
        Repeat(
            [=] {
                if (frame->ticks <= start)
                    return false;
                *during = frame->ticks - start;
                return AutomationClick(window, IDOK) != FALSE;
            },
            [&timedOut, window] {
                timedOut = true;
                AutomationClick(window, IDOK);
            });
    });
    CDialog dialog(kControlsDialog);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(MessageBoxW(frame->m_hWnd, L"Espere", L"Prueba", MB_OK | MB_ICONHAND), IDOK);
    EXPECT_FALSE(timedOut);
    EXPECT_GE(duringDialog, 1);
    EXPECT_GE(duringBox, 1);
    frame->DestroyWindow();
}

// A connection dialog's shape: the work runs in a timer handler that waits in steps of
// 100 ms and dispatches pending messages between them; Cancel only sets an abort flag.
class PumpDialog : public CDialog {
public:
    PumpDialog() : CDialog(kPumpDialog) {}
    bool busy = false;
    bool abortRequested = false;
    bool cancelRanInsidePump = false;
    bool timedOut = false;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetTimer(44, 10);
        return TRUE;
    }
    void OnTimer(UINT_PTR id) override {
        if (id != 44)
            return;
        KillTimer(44);
        busy = true;
        // Sleep goes through the platform clock (at once on a virtual one), so the bound is
        // real time: a generous upper limit, never reached when the pump works.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!abortRequested) {
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                break;
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (abortRequested)
                break;
            Sleep(100);
        }
        busy = false;
        PostMessage(WM_COMMAND, IDCANCEL, 0);
    }
    void OnCancel() override {
        if (busy) {
            cancelRanInsidePump = true;
            abortRequested = true;
            return;
        }
        EndDialog(IDCANCEL);
    }
};

class NestedPump : public ModalLoops, public ::testing::WithParamInterface<bool> {};

TEST_P(NestedPump, CancelClickRunsInsideTheWaitAndEndsIt) {
    if (GetParam())
        PlatformClockUseVirtual(0, nullptr);
    PumpDialog dialog;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened || e.templateId != kPumpDialog)
            return;
        HWND window = e.window;
        Repeat([&dialog, window] { return dialog.busy && AutomationClick(window, IDCANCEL); },
               [] {});
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.cancelRanInsidePump);
    EXPECT_FALSE(dialog.timedOut);
    PlatformClockUseReal();
}

INSTANTIATE_TEST_SUITE_P(RealAndVirtualClock, NestedPump, ::testing::Values(false, true));

TEST_F(ModalLoops, PostedCancelCommandClosesTheDialog) {
    OnModal hook([](const AutomationEvent &e) {
        if (!e.reopened)
            PostMessageW(e.window, WM_COMMAND, IDCANCEL, 0);
    });
    CDialog dialog(kControlsDialog);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(ModalLoops, EscapeCancelsAndEnterPressesTheDefaultButton) {
    struct Case {
        int key;
        INT_PTR result;
    } cases[] = {{VK_ESCAPE, IDCANCEL}, {VK_RETURN, IDOK}};
    for (const Case &c : cases) {
        OnModal hook([&](const AutomationEvent &e) {
            if (e.reopened)
                return;
            SetFocus(GetDlgItem(e.window, 1045));
            AutomationPressKey(e.window, c.key);
        });
        CDialog dialog(kControlsDialog);
        EXPECT_EQ(dialog.DoModal(), c.result) << "key " << c.key;
    }
}

// A quit (the main window's end, a close signal) ends every modal loop however deeply the
// windows are nested, each as cancelled; none opens until a loop has taken the quit.
TEST_F(ModalLoops, QuitEndsEveryNestedModalLoopAndNoneOpensUntilItIsTaken) {
    auto *owner = new CFrameWnd;
    ASSERT_TRUE(owner->LoadFrame(128));
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"Uno");
    WCHAR path[MAX_PATH] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    int box = -1;
    BOOL file = -1, popup = -1;
    std::vector<AutomationEventKind> opened;
    // Each window opens the next from inside its own loop; the innermost posts the quit.
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        opened.push_back(e.kind);
        switch (e.kind) {
        case AUTOMATION_DIALOG:
            box = MessageBoxW(e.window, L"¿Seguro?", L"Prueba", MB_YESNO | MB_ICONQUESTION);
            break;
        case AUTOMATION_MESSAGEBOX:
            file = GetOpenFileNameW(&ofn);
            break;
        case AUTOMATION_FILEDIALOG:
            popup = TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner->m_hWnd, nullptr);
            break;
        case AUTOMATION_POPUP: {
            // Innermost, a menu of Qt's own (as an edit's context menu is), with the quit
            // posted from inside its loop.
            QMenu qtMenu;
            qtMenu.addAction(QStringLiteral("Copiar"));
            QTimer::singleShot(0, [] { PostQuitMessage(0); });
            qtMenu.exec(QPoint(0, 0));
            break;
        }
        }
    });
    CDialog dialog(kControlsDialog);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(box, IDNO) << "a box ended without a button says No, never Yes";
    EXPECT_FALSE(file);
    EXPECT_EQ(popup, 0);
    EXPECT_EQ(opened.size(), 4u);

    // Still in flight: nothing opens.
    CDialog again(kControlsDialog);
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, L"Nada", L"Prueba", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(opened.size(), 4u);

    // A pump takes the quit; from then on windows open as usual.
    bool quit = false;
    EXPECT_TRUE(PumpUntil([&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            quit = quit || msg.message == WM_QUIT;
        return quit;
    }));
    OnModal ok([&](const AutomationEvent &e) {
        opened.push_back(e.kind);
        AutomationClick(e.window, IDOK);
    });
    EXPECT_EQ(MessageBoxW(nullptr, L"Otra vez", L"Prueba", MB_OKCANCEL), IDOK);
    EXPECT_EQ(opened.size(), 5u);
    DestroyMenu(menu);
    owner->DestroyWindow();
}

TEST_F(ModalLoops, MissingTemplateIsAResultNotACrash) {
    CDialog dialog(4242);
    EXPECT_EQ(dialog.DoModal(), -1);
}

} // namespace

namespace {

class Mailbox : public CFrameWnd {
public:
    std::vector<std::pair<WPARAM, LPARAM>> received;
    LRESULT OnMail(WPARAM w, LPARAM l) {
        received.push_back({w, l});
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Mailbox, CFrameWnd)
ON_MESSAGE(WM_USER + 7, &Mailbox::OnMail)
END_MESSAGE_MAP()

TEST(Messages, PostedFromAnotherThreadArriveInOrderOnTheUiThread) {
    StartUi();
    auto *box = new Mailbox;
    ASSERT_TRUE(box->LoadFrame(1));
    HWND hwnd = box->m_hWnd;
    std::thread poster([hwnd] {
        for (int i = 0; i < 50; ++i)
            PostMessageW(hwnd, WM_USER + 7, (WPARAM)i, 0);
    });
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return box->received.size() == 50; }));
    for (size_t i = 0; i < box->received.size(); ++i)
        EXPECT_EQ(box->received[i].first, (WPARAM)i);
    box->DestroyWindow();
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER + 7, 0, 0)) << "a dead window";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

} // namespace
