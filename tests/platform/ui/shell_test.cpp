// Message boxes with the Spanish texts, the tray icon, the file-open dialog, and the frame
// with its command bar and view.
#include "ui_support.h"

#include "fixtures/device_root.h"

#include <platform/files.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/dialog.h>
#include <platform/ui/frame.h>
#include <platform/ui/resources.h>
#include <platform/ui/shell.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QFileDialog>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace uitest;

namespace {

// Tests message boxes, tray icon, file dialog, frame layout, painting, icons and profile settings
// inside one process. A call that opens a modal window blocks, so a test first installs a hook; it
// runs while the window is open, records what it sees and closes the window, and the checks follow
// once the call returns. Effects that arrive through the message queue are awaited with PumpUntil.
// Frames and icons need their static resource tables registered before they are loaded.
std::wstring ItemText(HWND window, int id) {
    WCHAR text[32] = L"?";
    // The placeholder matches no expected caption, so a missing button shows up in the comparison
    // as itself.
    if (!GetDlgItem(window, id))
        return L"(none)";
    GetDlgItemTextW(window, id, text, 32);
    return text;
}

TEST(MessageBoxes, SpanishButtonsAndTheAnswerGiven) {
    StartUi();
    // ids and texts run in parallel, and press is both the button the hook clicks and the result
    // expected. The Yes/No box appears twice so that the result is seen to follow the click.
    struct Case {
        UINT type;
        std::vector<int> ids;
        std::vector<std::wstring> texts;
        int press;
    } cases[] = {
        {MB_OK | MB_ICONHAND, {IDOK}, {L"Aceptar"}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, {L"Aceptar", L"Cancelar"}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, {L"Sí", L"No"}, IDNO},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, {L"Sí", L"No"}, IDYES},
    };
    for (const Case &c : cases) {
        std::vector<std::wstring> seen;
        std::wstring text;
        // Declared inside the loop, so each case has its own hook, gone before the next box opens.
        OnModal hook([&](const AutomationEvent &e) {
            text = e.text;
            for (int id : c.ids)
                seen.push_back(ItemText(e.window, id));
            AutomationClick(e.window, c.press);
        });
        EXPECT_EQ(
            MessageBoxW(nullptr, L"Desea abortar el proceso de conexión ?", L"Orbimux", c.type),
            c.press);
        EXPECT_EQ(seen, c.texts);
        EXPECT_EQ(text, L"Desea abortar el proceso de conexión ?");
    }
}

TEST(MessageBoxes, EscapeAnswersCancelOrOkAndIsIgnoredByYesNo) {
    StartUi();
    // For the Yes/No type the answer comes from the hook's own click if the box is still there
    // after Escape.
    struct Case {
        UINT type;
        int result;
    } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}};
    for (const Case &c : cases) {
        OnModal hook([&](const AutomationEvent &e) {
            AutomationPressKey(e.window, VK_ESCAPE);
            if (c.type == MB_YESNO && IsWindow(e.window))
                AutomationClick(e.window, IDNO); // Escape did nothing: the box is still there
        });
        EXPECT_EQ(MessageBoxW(nullptr, L"x", nullptr, c.type), c.result) << "type " << c.type;
    }
}

// A text of several wrapped lines in the 240-pixel box gets the whole height it needs.
TEST(MessageBoxes, LongTextGetsTheHeightItNeeds) {
    StartUi();
    const QString first = QStringLiteral("Hay 1 clientes conectados");
    int labelHeight = 0, neededHeight = 0, boxWidth = 0;
    OnModal hook([&](const AutomationEvent &e) {
        // Goes through Qt's widgets because the handle interface does not give a label's wrapped
        // height. The label is recognised by how its text begins.
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QLabel *label : top->findChildren<QLabel *>())
                if (label->text().startsWith(first)) {
                    // Forces any pending layout, so that the sizes read next are final.
                    top->layout()->activate();
                    labelHeight = label->height();
                    // The height the text needs when wrapped at the width the label really got, to
                    // be compared with the height it was given.
                    neededHeight = label->heightForWidth(label->width());
                    boxWidth = top->width();
                }
        // Outside the search, so the box closes even when no label matched; neededHeight then
        // stays 0 and the assertion after the call reports it.
        AutomationClick(e.window, IDOK);
    });
    MessageBoxW(nullptr,
                L"Hay 1 clientes conectados al multiplexor de GPS.\n"
                L"No se puede cerrar el programa mientras haya clientes conectados.\n"
                L"Cierre primero los clientes, e intentelo de nuevo.",
                L"Orbimux", MB_OK | MB_ICONHAND);
    ASSERT_GT(neededHeight, 0) << "the box's label was found";
    EXPECT_GE(labelHeight, neededHeight);
    EXPECT_LE(boxWidth, 240);
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        StartUi();
        frame = new Receiver;
        ASSERT_TRUE(frame->LoadFrame(1));
    }
    void TearDown() override {
        // The setting belongs to no window and would carry over into the next test, one of which
        // relies on there being no tray.
        AutomationSetTrayAvailable(FALSE);
        // Destroying the window also disposes of the frame object, which deletes itself, so there
        // is no delete here.
        frame->DestroyWindow();
    }
    class Receiver : public CFrameWnd {
    public:
        // The icon's id and the mouse message, in the order they arrive.
        std::vector<std::pair<WPARAM, LPARAM>> notifications;
        LRESULT OnTray(WPARAM w, LPARAM l) {
            notifications.push_back({w, l});
            return 0;
        }
        DECLARE_MESSAGE_MAP()
    };
    NOTIFYICONDATAW Record() {
        NOTIFYICONDATAW data{};
        data.cbSize = 152;
        data.hWnd = frame->m_hWnd;
        data.uID = 666;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        // Must equal the number in the Receiver's message map, or clicks on the icon reach no
        // handler.
        data.uCallbackMessage = WM_USER + 200;
        wcscpy(data.szTip, L"Orbimux");
        return data;
    }
    Receiver *frame = nullptr;
};

BEGIN_MESSAGE_MAP(Tray::Receiver, CFrameWnd)
ON_MESSAGE(WM_USER + 200, &Tray::Receiver::OnTray)
END_MESSAGE_MAP()

TEST_F(Tray, WithoutATrayHostAddingFailsAndNothingElseDoes) {
    NOTIFYICONDATAW data = Record();
    // Cleared first, so that an error code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    // Nothing was added, so there is no icon with this window and id to click or, below, to
    // delete.
    EXPECT_FALSE(AutomationClickTrayIcon(frame->m_hWnd, 666));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(IsWindow(frame->m_hWnd));
}

TEST_F(Tray, ClickDeliversTheCallbackMessageWithButtonUp) {
    // Has to come before NIM_ADD, which fails without a tray.
    AutomationSetTrayAvailable(TRUE);
    NOTIFYICONDATAW data = Record();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    WCHAR tip[64];
    EXPECT_GT(AutomationGetTrayTip(frame->m_hWnd, 666, tip, 64), 0);
    EXPECT_STREQ(tip, L"Orbimux");
    ASSERT_TRUE(AutomationClickTrayIcon(frame->m_hWnd, 666));
    // The callback comes through the message queue, so it is seen after pumping. Its wParam is the
    // icon's id, 666, and its lParam the mouse message.
    ASSERT_TRUE(PumpUntil([&] { return !frame->notifications.empty(); }));
    EXPECT_EQ(frame->notifications.front(), (std::pair<WPARAM, LPARAM>{666, WM_LBUTTONUP}));
    wcscpy(data.szTip, L"Orbimux COM7");
    // With this flag alone the change touches the tip and leaves the icon and callback message as
    // they were.
    data.uFlags = NIF_TIP;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    AutomationGetTrayTip(frame->m_hWnd, 666, tip, 64);
    EXPECT_STREQ(tip, L"Orbimux COM7");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(AutomationClickTrayIcon(frame->m_hWnd, 666));
}

// Qt's own texts come in Spanish, as the rest of the program's: the file dialog's buttons.
TEST(FileDialog, ButtonsAreInSpanish) {
    fixtures::DeviceRoot root;
    StartUi();
    QStringList buttons;
    OnModal hook([&](const AutomationEvent &e) {
        // The hook runs inside the dialog's own loop, where the dialog is Qt's active modal
        // widget.
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                buttons << button->text().remove(QChar('&'));
        AutomationCancel(e.window);
    });
    CFileDialog dialog(TRUE, L"LOG", nullptr, OFN_FILEMUSTEXIST, L"Log de GPS(*.LOG)|*.log||");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Abrir"))) << buttons.join(',').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Cancelar"))) << buttons.join(',').toStdString();
}

TEST(FileDialog, ReturnsDevicePathsAndHonoursFileMustExist) {
    fixtures::DeviceRoot root;
    StartUi();
    { std::ofstream(root.Host("My Documents/track.log")) << "$GPRMC\r\n"; }
    struct Case {
        std::wstring choose; // empty: cancel
        bool accepted;
        std::wstring result;
    } cases[] = {
        {L"\\My Documents\\track", true, L"\\My Documents\\track.LOG"}, // default extension
        {L"\\My Documents\\track.log", true, L"\\My Documents\\track.log"},
        {L"\\My Documents\\missing.log", false, L""},
        {L"", false, L""},
    };
    // The host names are case-sensitive; the device's are not, so the first case finds the
    // file only through the namespace's case-insensitive lookup.
    for (const Case &c : cases) {
        // Stays TRUE when a case cancels without choosing, which is why the check on it is skipped
        // for an empty name.
        BOOL chooseAccepted = TRUE;
        OnModal hook([&](const AutomationEvent &e) {
            ASSERT_EQ(e.kind, AUTOMATION_FILEDIALOG);
            if (c.choose.empty()) {
                AutomationCancel(e.window);
                return;
            }
            chooseAccepted = AutomationChooseFile(e.window, c.choose.c_str());
            // A refused name leaves the dialog open, and DoModal would not return without this
            // cancel. For missing.log the choice is refused, the hook cancels, and the result is
            // IDCANCEL.
            if (!chooseAccepted)
                AutomationCancel(e.window);
        });
        CFileDialog dialog(TRUE, L"LOG", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                           L"Log de GPS(*.LOG)|*.log||");
        INT_PTR result = dialog.DoModal();
        EXPECT_EQ(result, c.accepted ? IDOK : IDCANCEL)
            << std::string(c.choose.begin(), c.choose.end());
        if (c.accepted) {
            EXPECT_EQ(dialog.GetPathName(), c.result);
        }
        if (!c.choose.empty()) {
            EXPECT_EQ(chooseAccepted, c.accepted ? TRUE : FALSE);
        }
    }
    // Cancelling is not an error, so the last cancelled dialog leaves the code at 0.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

// A frame with a command bar and a view: the view fills what the bar leaves and paints
// through GDI into pixels that a window context reads back.
class View : public CWnd {
protected:
    void OnPaint() override {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint validate the update region; without them WM_PAINT would keep
        // coming.
        HDC dc = BeginPaint(m_hWnd, &ps);
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
        FillRect(dc, &client, green);
        DeleteObject(green);
        EndPaint(m_hWnd, &ps);
        // Raised after EndPaint, so a test that waits for the count reads finished pixels.
        ++paints;
    }

public:
    int paints = 0;
};

class BarFrame : public CFrameWnd {
public:
    View view;
    CCommandBar bar;
    std::vector<UINT> commands;
    void OnPlugin(UINT id) { commands.push_back(id); }
    DECLARE_MESSAGE_MAP()

protected:
    // The view is created with an empty rectangle and sized by the frame's layout once the bar
    // exists. A -1 from any step makes LoadFrame fail.
    int OnCreate(LPCREATESTRUCTW cs) override {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        RECT none{0, 0, 0, 0};
        if (!view.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, none, this, AFX_IDW_PANE_FIRST))
            return -1;
        if (!bar.Create(this) || !bar.InsertMenuBar(128) || !bar.AddAdornments())
            return -1;
        return 0;
    }
};

BEGIN_MESSAGE_MAP(BarFrame, CFrameWnd)
ON_COMMAND_RANGE(32800, 32899, &BarFrame::OnPlugin)
END_MESSAGE_MAP()

// The command bar's Qt menu for the first popup, opened as a user would open it.
QMenu *OpenFirstPopup() {
    // Takes the first window whose menu bar begins with a popup, or returns null if there is none.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *bar = top->findChild<QMenuBar *>())
            if (!bar->actions().isEmpty() && bar->actions().front()->menu()) {
                QMenu *menu = bar->actions().front()->menu();
                // Emitted by hand to run whatever a real opening would trigger, such as refreshing
                // the items, without entering a menu loop that would block the test.
                emit menu->aboutToShow();
                return menu;
            }
    return nullptr;
}

// Both entries carry MF_END: the first is the last of the top level, the second the last inside
// its popup.
const MenuTemplateItem kBarMenu[] = {{MF_POPUP | MF_END, 0, L"&GPS"}, {MF_END, 32773, L"Ocultar"}};
const MenuResource kBarMenus[] = {{128, kBarMenu, 2}};
// Shares id 128 with the menu because LoadFrame takes one id for both. The part before the first
// line break is the window title.
const StringResource kStrings[] = {
    {128, L"Orbimux\n\nOrbimux\n\n\nOrbimux.Document\nOrbimux Document"}};
const ResourceTable kBarResources = {kBarMenus, 1, nullptr, 0, kStrings, 1, nullptr, 0};

TEST(Frame, CommandBarOnTopViewFillsTheRestAndPaintsPixels) {
    StartUi();
    PlatformRegisterResources(&kBarResources);
    auto *frame = new BarFrame;
    ASSERT_TRUE(frame->LoadFrame(128));
    EXPECT_EQ(frame->GetWindowText(), L"Orbimux");
    EXPECT_NE(frame->GetMenu(), nullptr);
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    RECT client, view, bar;
    frame->GetClientRect(&client);
    frame->view.GetClientRect(&view);
    frame->bar.GetClientRect(&bar);
    EXPECT_EQ(client.right, 240);
    EXPECT_EQ(client.bottom, 320);
    EXPECT_GT(bar.bottom, 0);
    EXPECT_EQ(view.right, 240);
    // Each client rectangle starts at 0, so the two heights add up to the whole 320 if the windows
    // neither overlap nor leave a gap.
    EXPECT_EQ(view.bottom + bar.bottom, 320);
    ASSERT_TRUE(PumpUntil([&] { return frame->view.paints > 0; }));
    HDC dc = GetDC(frame->view.m_hWnd);
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 200, 0));
    ReleaseDC(frame->view.m_hWnd, dc);
    // An item a plug-in appends after the bar was built shows when the popup opens, and
    // choosing it reaches the frame as WM_COMMAND.
    ASSERT_TRUE(AppendMenuW(GetSubMenu(frame->GetMenu(), 0), MF_STRING, 32800, L"Complemento"));
    // The condition is never true, so this simply runs the loop until the given limit and lets
    // pending work finish; its result does not matter.
    PumpUntil([] { return false; }, 50);
    QMenu *popup = OpenFirstPopup();
    ASSERT_NE(popup, nullptr);
    QAction *added = nullptr;
    for (QAction *action : popup->actions())
        if (action->text() == QStringLiteral("Complemento"))
            added = action;
    ASSERT_NE(added, nullptr);
    added->trigger();
    // The trigger reaches the frame by way of its queue. Id 32800 is the first of the range mapped
    // to OnPlugin.
    EXPECT_TRUE(PumpUntil([&] { return !frame->commands.empty(); }));
    EXPECT_EQ(frame->commands, std::vector<UINT>{32800});
    // The close box sends WM_CLOSE, whose default destroys the frame (which deletes itself).
    HWND hwnd = frame->m_hWnd;
    QToolButton *closeBox = nullptr;
    // The box is found by its Qt object name, so renaming it in the command bar breaks this
    // search.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *button = top->findChild<QToolButton *>(QStringLiteral("closeBox")))
            closeBox = button;
    ASSERT_NE(closeBox, nullptr);
    closeBox->click();
    // The frame has deleted itself by the time this holds, so from the click on, the handle saved
    // above is used and not the pointer.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
}

} // namespace

namespace {

// Paints a red stamp further right at every paint, so what stays on screen shows whether a
// repaint erased the window first.
class StampView : public CWnd {
public:
    // Counts the paints and also places the stamps: paint n covers x from 10n to 10n + 4.
    int paints = 0;

protected:
    BOOL PreCreateWindow(CREATESTRUCTW &cs) override {
        // The system window colour as background, with the flag the device puts on it.
        cs.lpszClass =
            AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, nullptr,
                                (void *)(uintptr_t)(SYS_COLOR_INDEX_FLAG | (COLOR_WINDOW + 1)));
        return TRUE;
    }
    void OnPaint() override {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT stamp{paints * 10, 0, paints * 10 + 5, 5};
        FillRect(dc, &stamp, red);
        DeleteObject(red);
        EndPaint(m_hWnd, &ps);
        ++paints;
    }
};

TEST(Paint, InvalidateWithoutErasingKeepsThePreviousPixels) {
    StartUi();
    StampView view;
    ASSERT_TRUE(view.CreateEx(0, nullptr, L"", WS_OVERLAPPED, RECT{0, 0, 100, 40}, nullptr, 0));
    view.ShowWindow(SW_SHOW);
    // Waits for the counter to move instead of assuming that UpdateWindow has painted by the time
    // it returns.
    auto repaint = [&](BOOL erase) {
        int before = view.paints;
        view.InvalidateRect(nullptr, erase);
        view.UpdateWindow();
        return PumpUntil([&] { return view.paints > before; });
    };
    ASSERT_TRUE(PumpUntil([&] { return view.paints > 0; }));
    // Index of the newest stamp so far. After one paint it is 0, so the pixels read are x 2 and 12
    // after the first repaint, then 2 and 22 after the erasing one.
    int first = view.paints - 1;
    ASSERT_TRUE(repaint(FALSE));
    HDC dc = GetDC(view.m_hWnd);
    EXPECT_EQ(GetPixel(dc, first * 10 + 2, 2), RGB(255, 0, 0)) << "kept";
    EXPECT_EQ(GetPixel(dc, (first + 1) * 10 + 2, 2), RGB(255, 0, 0)) << "new";
    ReleaseDC(view.m_hWnd, dc);
    // This time the background is erased first, so the old stamp turns to the window colour and
    // the new one remains.
    ASSERT_TRUE(repaint(TRUE));
    dc = GetDC(view.m_hWnd);
    EXPECT_EQ(GetPixel(dc, first * 10 + 2, 2), RGB(255, 255, 255)) << "erased";
    EXPECT_EQ(GetPixel(dc, (first + 2) * 10 + 2, 2), RGB(255, 0, 0)) << "new";
    ReleaseDC(view.m_hWnd, dc);
}

const uint32_t kBlue16[16 * 16] = {};
uint32_t blue32[32 * 32];
// Two sizes of one icon under a single id; the test asks for 16 by 16.
const IconImage kIconImages[] = {{32, 32, blue32}, {16, 16, kBlue16}};
const IconResource kIcons[] = {{128, kIconImages, 2}};
const ResourceTable kIconTable = {nullptr, 0, nullptr, 0, nullptr, 0, kIcons, 1};

TEST(Icons, LoadImageFindsTheResourceOrFailsWithoutCrashing) {
    StartUi();
    // The image table holds a pointer to this array, so the pixels are written before the table is
    // registered and used.
    for (uint32_t &p : blue32)
        p = 0xFF0000FFu;
    PlatformRegisterResources(&kIconTable);
    HANDLE icon = LoadImageW(nullptr, MAKEINTRESOURCEW(128), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr);
    EXPECT_TRUE(DestroyIcon((HICON)icon));
    SetLastError(0);
    // No icon has id 129, so the load must return null and set the error code.
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(129), IMAGE_ICON, 16, 16, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    // A name made of # and digits stands for the numeric id, here 128.
    EXPECT_NE(LoadIconW(nullptr, L"#128"), nullptr);
}

} // namespace

namespace {

TEST(Application, ProfileCallsReachTheRegistryUnderTheCompanyKey) {
    fixtures::DeviceRoot root;
    CWinApp app(L"Orbimux");
    // Has to precede the profile calls, which build their registry path from this key and the
    // application's name.
    app.SetRegistryKey(L"Valdor Software");
    EXPECT_EQ(app.GetProfileInt(L"global", L"LastSerial", 1), 1u) << "default when missing";
    EXPECT_TRUE(app.WriteProfileInt(L"global", L"LastSerial", 3));
    EXPECT_EQ(app.GetProfileInt(L"global", L"LastSerial", 1), 3u);
    // A text longer than a first guess of the buffer comes back whole.
    std::wstring init(300, L'A');
    // Makes 307 characters, with line breaks that must survive storage as well.
    init += L"\r\nATZ\r\n";
    EXPECT_TRUE(app.WriteProfileString(L"global", L"LastInit", init.c_str()));
    // The default differs from the stored text, so falling back to it would be noticed.
    EXPECT_EQ(app.GetProfileString(L"global", L"LastInit", L"AT\r\nATZ\r\n"), init);
    EXPECT_EQ(app.GetProfileString(L"global", L"LastNumber", L"069332468"), L"069332468");
    // Constructing the object makes it the current application, although it is just a local
    // variable here.
    EXPECT_EQ(AfxGetApp(), &app);
}

} // namespace
