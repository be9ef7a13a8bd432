// The connection dialog's window side: template 136, the start timer, the progress text,
// Cancel with its question, and the hand-over of the port.
#include "modem/connect_dialog.h"

#include "settings/dialog_settings.h"

#include <platform/codepage.h>
#include <platform/files.h>
#include <platform/ui/app.h>
#include <platform/ui/resources.h>

namespace {

// The edit leaves a margin of 7 units on every side of the template below: 7 + 125 + 7 = 139 wide,
// 7 + 141 + 7 = 155 high. A change of either size needs the other to follow.
const DialogItemTemplate kItems[] = {
    {WC_EDITW, L"", IDC_CONNECT_PROGRESS,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL |
         ES_AUTOHSCROLL | ES_WANTRETURN,
     0, 7, 7, 125, 141},
};

const DialogTemplate kTemplate = {
    IDD_CONNECT, L"Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,           0,         0,
    139,         155,       L"System",
    8,           kItems,    sizeof(kItems) / sizeof(kItems[0])};

const ResourceTable kResources = {nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0};

} // namespace

ConnectDialog::ConnectDialog(CWnd *parent)
    : CDialog(IDD_CONNECT, parent), serialPort(settings::ConnectionDialogSerial()),
      baudRate(settings::ConnectionDialogBaudrate()), rtsOn(settings::LastRts()),
      dtrOn(settings::LastDtr()), initText(settings::LastInit()),
      phoneNumber(settings::LastNumber()) {
    // Static, so the first dialog constructed registers the template and later ones find it
    // already registered.
    static platform::ui::ResourceRegistration registration(kResources);
    link.rxCount = 0;
    link.commHandle = INVALID_HANDLE_VALUE;
}

ConnectDialog::~ConnectDialog() {
    if (link.commHandle != INVALID_HANDLE_VALUE)
        CloseHandle(link.commHandle);
    link.commHandle = INVALID_HANDLE_VALUE;
}

HANDLE ConnectDialog::TakeModemHandle() {
    HANDLE handle = link.commHandle;
    // Forgetting the handle is what passes ownership on: the destructor closes whatever is still
    // held here, which would cut the caller's connection.
    link.commHandle = INVALID_HANDLE_VALUE;
    return handle;
}

BOOL ConnectDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    progressText.clear();
    // Set again at each showing, so that an earlier IDOK cannot be reported for a run that has not
    // connected.
    resultCode = IDCANCEL;
    SetTimer(kConnectStartTimer, kConnectStartDelayMs);
    return TRUE;
}

void ConnectDialog::OnTimer(UINT_PTR id) {
    if (id != kConnectStartTimer) {
        CDialog::OnTimer(id);
        return;
    }
    // Must come before the sequence: its waits dispatch messages for longer than the timer's
    // period, so a live timer would start a second sequence inside the first.
    KillTimer(kConnectStartTimer);
    RunConnectSequence();
}

// The base handler would end the dialog with IDOK, which callers take to mean that a connected
// port is ready.
void ConnectDialog::OnOK() {}

void ConnectDialog::OnCancel() {
    if (!link.busy) {
        EndDialog(resultCode);
        return;
    }
    // Runs nested inside one of the sequence's waits: the step that waits sees the flag at
    // its next poll, ends the sequence, and the sequence closes the dialog.
    if (MessageBox(L"Desea abortar el proceso de conexión ?", nullptr,
                   MB_YESNO | MB_ICONQUESTION) == IDYES)
        link.abortRequested = 1;
}

void ConnectDialog::AppendProgress(const char *text) {
    // Headless, nobody sees the dialog: its progress goes to the log (UTF-8), a line each.
    if (AfxIsHeadless()) {
        std::string utf8;
        const int wideCount = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        // The count includes the terminating NUL, so 1 is an empty text and 0 a failed conversion;
        // neither has anything to log.
        if (wideCount > 1) {
            std::wstring wide(static_cast<size_t>(wideCount), L'\0');
            MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), wideCount);
            const int bytes =
                WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
            if (bytes > 1) {
                utf8.assign(static_cast<size_t>(bytes), '\0');
                WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr,
                                    nullptr);
            }
        }
        std::string line;
        // CR and LF each end a line and empty lines are dropped, so "Iniciando modem\r\n" logs one
        // entry: CR writes it, LF finds nothing left. The NUL writes out a last line that has no
        // ending.
        for (const char *c = utf8.c_str();; ++c) {
            if (*c == '\0' || *c == '\r' || *c == '\n') {
                if (!line.empty())
                    AfxLogLine(AFX_LOG_INFO, ("modem: " + line).c_str());
                line.clear();
                if (*c == '\0')
                    break;
            } else {
                line += *c;
            }
        }
    }
    const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (count > 1) {
        std::wstring wide(static_cast<size_t>(count), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
        // Drops the converted NUL. Left in, it would end the string passed to SetDlgItemText early
        // and hide everything appended after it.
        wide.resize(static_cast<size_t>(count - 1));
        progressText += wide;
    }
    SetDlgItemText(IDC_CONNECT_PROGRESS, progressText.c_str());
    // Put the caret at the end and scroll the last line into view.
    DWORD start = 0, end = 0;
    SendDlgItemMessage(IDC_CONNECT_PROGRESS, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                       reinterpret_cast<LPARAM>(&end));
    SendDlgItemMessage(IDC_CONNECT_PROGRESS, EM_SETSEL, static_cast<WPARAM>(end - 1),
                       static_cast<LPARAM>(end));
    SendDlgItemMessage(IDC_CONNECT_PROGRESS, EM_SCROLLCARET);
    const LRESULT lines = SendDlgItemMessage(IDC_CONNECT_PROGRESS, EM_GETLINECOUNT);
    // The total line count is at least the distance left to scroll from any position, and the edit
    // stops at its last line.
    SendDlgItemMessage(IDC_CONNECT_PROGRESS, EM_LINESCROLL, 0, lines);
}
