// The sample: a frame whose 300 ms timer counts on its view, a menu with a dialog command,
// a message command and exit, a dialog with a check box, radio buttons, an edit and a combo
// box, and a message box with the values chosen. "--screenshot PATH" saves the window after
// a few ticks and closes it.
#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/dc.h>
#include <platform/ui/dialog.h>
#include <platform/ui/frame.h>
#include <platform/ui/resources.h>

#include <cstring>
#include <string>

namespace {

// Runs a small frame program whose windows the automation scripts can drive. The application
// object loads the frame, whose creation makes the view, then the command bar, then starts a
// timer. A tick raises the view's counter and invalidates it, and the next paint draws the new
// count. Menu choices return through the frame's message map and open the dialog, boxes, file
// dialog or popup. The resource tables are registered by a static object, so they are in place
// before main loads the frame.
enum : UINT {
    kMenu = 128,
    kOptionsDialog = 132,
    kCommandOptions = 32772,
    kCommandQuestion = 32773,
    kCommandOpen = 32774,
    kCommandConnections = 32775,
    // First of a block of 100 ids, 32900 to 32999, which one ON_COMMAND_RANGE entry sends to
    // OnConnection. A new fixed command must stay outside it, as 33000 does.
    kFirstConnection = 32900,
    kCommandExit = 57665,
    kCommandNothing = 33000,
};

// A flat list that encodes a tree: MF_POPUP opens a submenu and MF_END marks the last item of its
// level. Salir therefore ends the first popup, and Ayuda, itself the last top-level entry, is
// followed by its single item.
const MenuTemplateItem menuItems[] = {
    {MF_POPUP, 0, L"&Archivo"},
    {0, kCommandOptions, L"Opciones ..."},
    {0, kCommandQuestion, L"Pregunta ..."},
    {0, kCommandOpen, L"Abrir LOG ..."},
    {0, kCommandConnections, L"Conexiones ..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_END, kCommandExit, L"&Salir"},
    {MF_POPUP | MF_END, 0, L"Ay&uda"},
    {MF_GRAYED | MF_END, kCommandNothing, L"Nada"},
};
const MenuResource menus[] = {{kMenu, menuItems, sizeof menuItems / sizeof menuItems[0]}};

// The ids must match those in DoDataExchange and the message map. WS_GROUP on 1010 starts the
// radio group and on the next label ends it, so the group is 1010 and 1011.
const DialogItemTemplate optionItems[] = {
    {WC_BUTTONW, L"Grabar LOG", 1003, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 7, 7, 120, 10},
    {WC_BUTTONW, L"Local", 1010, BS_AUTORADIOBUTTON | WS_GROUP, 0, 7, 22, 60, 10},
    {WC_BUTTONW, L"Remoto", 1011, BS_AUTORADIOBUTTON, 0, 70, 22, 60, 10},
    {WC_STATICW, L"Nombre:", IDC_STATIC, SS_LEFT | WS_GROUP, 0, 7, 38, 40, 8},
    {WC_EDITW, L"", 1020, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 50, 36, 80, 12},
    {WC_STATICW, L"V:", IDC_STATIC, SS_LEFT, 0, 7, 56, 20, 8},
    {WC_COMBOBOXW, L"", 1030, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 0, 50, 54, 80, 60},
    {WC_BUTTONW, L"Probar", 1040, BS_PUSHBUTTON | WS_TABSTOP, 0, 7, 72, 60, 14},
    {WC_BUTTONW, L"Aceptar", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 7, 90, 60, 15},
    {WC_BUTTONW, L"Cancelar", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0, 72, 90, 60, 15},
};
const DialogTemplate dialogs[] = {
    {kOptionsDialog, L"Opciones", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 0, 139,
     112, L"System", 8, optionItems, sizeof optionItems / sizeof optionItems[0]},
};
const StringResource strings[] = {{kMenu, L"Muestra\n\nMuestra"}};
const ResourceTable resources = {menus, 1, dialogs, 1, strings, 1, nullptr, 0};
platform::ui::ResourceRegistration registration(resources);

class OptionsDialog : public CDialog {
public:
    OptionsDialog(CWnd *parent) : CDialog(kOptionsDialog, parent) {}
    int record = 0;
    // Zero-based position in the radio group: 0 is button 1010, 1 is button 1011.
    int mode = 0;
    std::wstring name = L"GPS";
    std::wstring speed = L"4800";

protected:
    BOOL OnInitDialog() override {
        // The list is filled before the base class call, because that call runs DoDataExchange to
        // load the controls and DDX_CBString looks for the speed among the entries.
        for (LPCWSTR rate : {L"4800", L"9600", L"38400"})
            SendDlgItemMessage(1030, CB_ADDSTRING, 0, (LPARAM)rate);
        return CDialog::OnInitDialog();
    }
    // The same calls work in both directions: members to controls when the dialog opens, controls
    // to members on OK. Cancel copies nothing back.
    void DoDataExchange(CDataExchange *dx) override {
        DDX_Check(dx, 1003, record);
        DDX_Radio(dx, 1010, mode);
        DDX_Text(dx, 1020, name);
        DDX_CBString(dx, 1030, speed);
    }
    void OnTry() { MessageBox(L"Prueba de velocidad", L"Muestra", MB_OK); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OptionsDialog, CDialog)
ON_BN_CLICKED(1040, &OptionsDialog::OnTry)
END_MESSAGE_MAP()

class SampleView : public CWnd {
public:
    int ticks = 0;

protected:
    void OnPaint() override {
        CPaintDC dc(this);
        RECT client;
        GetClientRect(&client);
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        // Made compatible with the window's context, since a fresh memory context holds a
        // monochrome bitmap. The view starts with an empty rectangle, hence the minimum of one
        // pixel each way.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right > 0 ? client.right : 1,
                                                client.bottom > 0 ? client.bottom : 1);
        HGDIOBJ oldBitmap = memory.SelectObject(bitmap);
        memory.FillRect(&client, (HBRUSH)GetStockObject(WHITE_BRUSH));
        int cx = client.right / 2;
        memory.Ellipse(cx - 60, cx - 60, cx + 60, cx + 60);
        HPEN red = CreatePen(PS_SOLID, 7, RGB(255, 0, 0));
        HGDIOBJ oldPen = memory.SelectObject(red);
        memory.MoveTo(cx, cx);
        // The hand is 40 pixels long and points right on odd counts, up on even ones: with cx 120,
        // tick 3 ends at (160, 120) and tick 4 at (120, 80).
        memory.LineTo(cx + (ticks % 2 ? 40 : 0), cx - (ticks % 2 ? 0 : 40));
        memory.SelectObject(oldPen);
        DeleteObject(red);
        std::wstring text = L"Ticks: " + std::to_wstring(ticks);
        memory.SetBkColor(RGB(255, 255, 0));
        RECT band = client;
        band.top = client.bottom - 36;
        memory.DrawText(text.c_str(), -1, &band, 0);
        dc.BitBlt(0, 0, client.right, client.bottom, &memory, 0, 0, SRCCOPY);
        // A bitmap still selected into a context cannot be deleted, so the old one goes back
        // first.
        memory.SelectObject(oldBitmap);
        DeleteObject(bitmap);
    }
};

class SampleFrame : public CFrameWnd {
public:
    std::string screenshot;

protected:
    int OnCreate(LPCREATESTRUCTW cs) override {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        RECT none{0, 0, 0, 0};
        // The empty rectangle is enough: the pane id lets the frame's layout give the view the
        // space the bar leaves. Returning -1 from here cancels the frame's creation.
        if (!view_.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, none, this, AFX_IDW_PANE_FIRST))
            return -1;
        if (!bar_.Create(this) || !bar_.InsertMenuBar(kMenu) || !bar_.AddAdornments())
            return -1;
        SetTimer(55, 300);
        return 0;
    }
    void OnDestroy() override {
        KillTimer(55);
        CFrameWnd::OnDestroy();
    }
    void OnTimer(UINT_PTR) override {
        ++view_.ticks;
        // No erase is needed, as OnPaint covers the whole client area from its bitmap.
        view_.InvalidateRect(nullptr, FALSE);
        // Equality makes this happen once, at the fourth tick, about 1.2 s after the start. The
        // close is posted so that this handler returns before the window goes.
        if (!screenshot.empty() && view_.ticks == 4) {
            AutomationSaveScreenshot(m_hWnd, screenshot.c_str());
            PostMessage(WM_CLOSE);
        }
    }
    void OnOptions() {
        OptionsDialog dialog(this);
        if (dialog.DoModal() != IDOK)
            return;
        std::wstring text = L"Grabar: " + std::to_wstring(dialog.record) + L"\nModo: " +
                            std::to_wstring(dialog.mode) + L"\nNombre: " + dialog.name +
                            L"\nVelocidad: " + dialog.speed;
        MessageBox(text.c_str(), L"Muestra", MB_OK | MB_ICONASTERISK);
    }
    void OnQuestion() {
        if (MessageBox(L"¿Salir de la muestra?", L"Muestra", MB_YESNO | MB_ICONQUESTION) == IDYES)
            DestroyWindow();
    }
    void OnExit() { DestroyWindow(); }
    void OnOpen() {
        CFileDialog dialog(TRUE, L"LOG", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                           L"Log de GPS(*.LOG)|*.log||", this);
        if (dialog.DoModal() == IDOK)
            MessageBox(dialog.GetPathName().c_str(), L"Muestra", MB_OK);
    }
    void OnConnections() {
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, kFirstConnection, L"udp://192.168.1.10:4756");
        AppendMenuW(popup, MF_STRING, kFirstConnection + 1, L"udp://10.0.0.1:9000");
        POINT at;
        GetCursorPos(&at);
        // Without TPM_RETURNCMD the choice arrives as a WM_COMMAND to the frame; the second item
        // gives 32901. The call returns once the menu has closed, so it can be destroyed next.
        TrackPopupMenu(popup, 0, at.x, at.y, 0, m_hWnd, nullptr);
        DestroyMenu(popup);
    }
    void OnConnection(UINT id) {
        std::wstring text = L"Conexión " + std::to_wstring(id);
        MessageBox(text.c_str(), L"Muestra", MB_OK);
    }
    DECLARE_MESSAGE_MAP()

private:
    SampleView view_;
    CCommandBar bar_;
};

BEGIN_MESSAGE_MAP(SampleFrame, CFrameWnd)
ON_COMMAND(kCommandOptions, &SampleFrame::OnOptions)
ON_COMMAND(kCommandQuestion, &SampleFrame::OnQuestion)
ON_COMMAND(kCommandExit, &SampleFrame::OnExit)
ON_COMMAND(kCommandOpen, &SampleFrame::OnOpen)
ON_COMMAND(kCommandConnections, &SampleFrame::OnConnections)
ON_COMMAND_RANGE(kFirstConnection, kFirstConnection + 99, &SampleFrame::OnConnection)
END_MESSAGE_MAP()

class SampleApp : public CWinApp {
public:
    std::string screenshot;
    BOOL InitInstance() override {
        auto *frame = new SampleFrame;
        // Set before LoadFrame, which creates the window and starts the timer that reads it.
        frame->screenshot = screenshot;
        if (!frame->LoadFrame(kMenu)) {
            delete frame;
            return FALSE;
        }
        m_pMainWnd = frame;
        frame->ShowWindow(m_nCmdShow);
        frame->UpdateWindow();
        return TRUE;
    }
};

SampleApp theApp;

} // namespace

int main(int argc, char **argv) {
    // Stopping one short of the end keeps argv[i + 1] valid, so a final "--screenshot" without a
    // path is ignored. If the option is repeated, the last path wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0)
            theApp.screenshot = argv[i + 1];
    return AfxWinMain(argc, argv);
}
