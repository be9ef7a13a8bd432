/*
 * Builds the selection dialog from an in-memory template and turns each input button into one
 * finished choice. The message map sends a click to its handler, which may run a further dialog,
 * creates the source and passes it to Choose; that stores source and name and closes the dialog.
 * Until TakeSource is called the dialog owns the source. The handlers also depend on when the
 * nested serial dialog is destroyed, because its destructor is what writes the profile.
 */
#include "ui/select_source_dialog.h"

#include "engine/log_replay_source.h"
#include "engine/serial_source.h"
#include "engine/settings.h"
#include "engine/udp_source.h"
#include "ui/ip_connection_dialog.h"
#include "ui/select_source_remote.h"
#include "ui/serial_settings_dialog.h"

#include <platform/ui/resources.h>

#include <cwchar>

namespace {

enum : int {
    IDC_LOCAL = 1000,
    IDC_REMOTE = 1001,
    IDC_REPLAY = 1002,
    IDC_RECORD_LOG = 1003,
    IDC_NO_INPUT = 1039,
    IDC_UDP = 1040,
};

// Formatted messages are built in a buffer of this many characters.
constexpr int kMessageSize = 128;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;

const DialogItemTemplate kItems[] = {
    {WC_BUTTONW, L"GPS Local", IDC_LOCAL, kButton, 0, 7, 7, 125, 16},
    {WC_BUTTONW, L"GPS Remoto (Tucan)", IDC_REMOTE, kButton, 0, 7, 26, 125, 16},
    {WC_BUTTONW, L"Emular leyendo LOG", IDC_REPLAY, kButton, 0, 7, 47, 125, 16},
    {WC_BUTTONW, L"GPS conectado por TCP/IP", IDC_UDP, kButton, 0, 7, 67, 125, 16},
    {WC_BUTTONW, L"Ninguna entrada de GPS", IDC_NO_INPUT, kButton, 0, 7, 99, 125, 16},
    {WC_BUTTONW, L"Grabar LOG completo (NMEA)", IDC_RECORD_LOG,
     kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 7, 117, 125, 12},
    {WC_BUTTONW, L"&Cancelar", IDCANCEL, kButton, 0, 7, 133, 125, 16},
};

const DialogTemplate kTemplate = {IDD_SELECT_SOURCE,
                                  L"Seleccion",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                  0,
                                  0,
                                  0,
                                  139,
                                  154,
                                  L"System",
                                  8,
                                  kItems,
                                  sizeof(kItems) / sizeof(kItems[0])};

const ResourceTable kResources = {nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0};

// Port 3 gives "COM3".
std::wstring PortName(int32_t n) { return L"COM" + std::to_wstring(n); }

} // namespace

// The check box needs no entry, since BS_AUTOCHECKBOX toggles it and the data exchange reads it.
// IDOK and IDCANCEL reach the virtual OnOK and OnCancel through the base class.
BEGIN_MESSAGE_MAP(SelectSourceDialog, CDialog)
ON_BN_CLICKED(IDC_LOCAL, &SelectSourceDialog::OnLocalGps)
ON_BN_CLICKED(IDC_REMOTE, &SelectSourceDialog::OnRemoteGps)
ON_BN_CLICKED(IDC_REPLAY, &SelectSourceDialog::OnLogReplay)
ON_BN_CLICKED(IDC_UDP, &SelectSourceDialog::OnUdpInput)
ON_BN_CLICKED(IDC_NO_INPUT, &SelectSourceDialog::OnNoInput)
END_MESSAGE_MAP()

SelectSourceDialog::SelectSourceDialog(const MuxEngine &engine, CWnd *parent)
    : CDialog(IDD_SELECT_SOURCE, parent), engine_(engine) {
    // A function static, so the template is registered by the first dialog made and not again by
    // later ones. It has to exist before DoModal looks up IDD_SELECT_SOURCE.
    static platform::ui::ResourceRegistration registration(kResources);
}

// After TakeSource the pointer is null and the delete does nothing.
SelectSourceDialog::~SelectSourceDialog() { delete selectedSource; }

// Clearing the member is what transfers ownership: otherwise the destructor would delete a source
// that the caller already uses.
NmeaSource *SelectSourceDialog::TakeSource() {
    NmeaSource *source = selectedSource;
    selectedSource = nullptr;
    return source;
}

// Runs in both directions: recordLog sets the check box when the dialog opens and receives its
// state on OK. Cancel skips the second pass, so recordLog then keeps its preset.
void SelectSourceDialog::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_RECORD_LOG, recordLog);
}

// Enter and the OK command cancel: only a choice ends the dialog with OK.
void SelectSourceDialog::OnOK() { CDialog::OnCancel(); }

// Calls the base class OnOK explicitly, because this class's own OnOK cancels. The base step runs
// the data exchange before it closes the dialog. source may be null, which is a valid choice
// meaning no input.
void SelectSourceDialog::Choose(NmeaSource *source, const std::wstring &name) {
    delete selectedSource;
    selectedSource = source;
    sourceName = name;
    CDialog::OnOK();
}

void SelectSourceDialog::ShowError(const WCHAR *text) {
    MessageBox(text, nullptr, MB_OK | MB_ICONHAND);
}

// Checks the chosen port against the engine's present input and output before opening it, so the
// user gets a specific message instead of a plain failure to open. Every early return leaves the
// selection dialog open for another try.
void SelectSourceDialog::OnLocalGps() {
    // Destroyed when this handler returns, so its values reach the profile after LastLocal.
    SerialSettingsDialog serial(0, this);
    if (serial.DoModal() != IDOK)
        return;
    int32_t n = serial.serialPort;
    int32_t baud = serial.baudRate;
    WCHAR message[kMessageSize];
    int32_t inputPort = engine_.source ? engine_.source->portIndex : -1;
    if (n == inputPort) {
        swprintf(message, kMessageSize,
                 L"El puerto %d está siendo usado como entrada de GPS actualmente.", n);
        ShowError(message);
        return;
    }
    int32_t outputPort = engine_.output ? engine_.output->portIndex : 0;
    if (n == outputPort) {
        swprintf(
            message, kMessageSize,
            L"El puerto %d es la salida del multiplexor, no se puede usar como entrada de GPS.", n);
        ShowError(message);
        return;
    }
    // baud was already clamped to 4800..115200 by the serial dialog's OnOK, so the cast to DWORD
    // cannot change it.
    NmeaSource *source = CreateSerialSource(n, static_cast<DWORD>(baud));
    if (!source) {
        ShowError(L"No se ha podido abrir el puerto serie");
        return;
    }
    // Written only once the port is open, so a failed attempt leaves LastLocal as it was.
    settings::WriteLastLocal(n);
    Choose(source, PortName(n));
}

void SelectSourceDialog::OnRemoteGps() {
    INT_PTR result;
    {
        // Its destruction stores the values that the connection dialog reads.
        SerialSettingsDialog serial(1, this);
        result = serial.DoModal();
    }
    if (result != IDOK)
        return;
    // These values match what ConnectRemoteGps sets on failure. After success the open handle
    // belongs to this handler, which passes it straight on to AdoptModemLink.
    HANDLE modemLine = INVALID_HANDLE_VALUE;
    int32_t port = -1;
    if (!ConnectRemoteGps(&modemLine, &port))
        return;
    Choose(AdoptModemLink(modemLine), PortName(port));
}

void SelectSourceDialog::OnLogReplay() {
    CFileDialog files(TRUE, L"LOG", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                      L"Log de GPS(*.LOG)|*.log||", nullptr);
    if (files.DoModal() != IDOK)
        return;
    NmeaSource *source = CreateLogReplaySource(files.GetPathName().c_str());
    if (!source) {
        ShowError(L"No se ha podido abrir el fichero LOG");
        return;
    }
    // With -1 in place of a port number, LastLocal no longer names a local port after a replay is
    // chosen.
    settings::WriteLastLocal(-1);
    Choose(source, L"EMUL");
}

void SelectSourceDialog::OnUdpInput() {
    IpConnectionDialog ip;
    ip.useServerAddress = 0;
    ip.outputDirection = 0;
    if (ip.DoModal() != IDOK)
        return;
    // A socket that cannot be bound gives no source, accepted without a message.
    NmeaSource *source = CreateUdpSource(ip.port);
    settings::WriteLastLocal(-1);
    Choose(source, L"UDP ");
}

// Ends with OK and a null source, which differs from Cancel: SelectSource still calls
// ApplySelection, with no source and the check box state.
void SelectSourceDialog::OnNoInput() {
    settings::WriteLastLocal(-1);
    Choose(nullptr, L"NULL");
}
