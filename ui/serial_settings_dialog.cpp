/*
 * Shows a modal form for a serial port and its speed, with modem fields that a local GPS does not
 * need. The constructor loads the stored values, OnInitDialog fills the port list and baud field
 * by hand, and the remaining fields travel through DoDataExchange. OnOK copies the port and baud
 * choices back into members. Nothing reaches the profile until the destructor runs, so the
 * object's lifetime decides when settings are saved.
 */
#include "ui/serial_settings_dialog.h"

#include "settings/dialog_settings.h"
#include "ui/ip_connection_dialog.h"

#include <platform/ui/resources.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

enum : int {
    IDC_PORT_LIST = 1004,
    IDC_INIT_LABEL = 1005,
    IDC_PRESET = 1008,
    IDC_RTS = 1009,
    IDC_DTR = 1010,
    IDC_NUMBER = 1011,
    IDC_INIT = 1012,
    IDC_NUMBER_LABEL = 1015,
    IDC_BAUD = 1041,
};
// The controls that only the remote mode shows lie in this range of identifiers.
constexpr int kFirstRemoteId = 1005;
// IDC_PORT_LIST (1004) and IDC_BAUD (1041) lie outside the range and so stay visible in both
// modes. A new control shared by both modes needs an identifier outside it too.
constexpr int kLastRemoteId = 1015;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The port list is CBS_DROPDOWNLIST, so only listed ports can be picked, while the baud box is
// CBS_DROPDOWN and accepts typed text, which is why OnOK clamps it. ES_WANTRETURN lets Enter start
// a new line in the modem text instead of pressing the default button.
const DialogItemTemplate kItems[] = {
    {WC_BUTTONW, L"Aceptar", IDOK, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 7, 135, 60, 15},
    {WC_BUTTONW, L"Cancelar", IDCANCEL, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 75, 135, 60, 15},
    {WC_STATICW, L"Puerto serie:", IDC_STATIC, kChild | SS_LEFT, 0, 7, 7, 60, 8},
    {WC_COMBOBOXW, L"", IDC_PORT_LIST, kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 7,
     17, 128, 100},
    {WC_STATICW, L"V:", IDC_STATIC, kChild | SS_LEFT, 0, 7, 36, 12, 8},
    {WC_COMBOBOXW, L"", IDC_BAUD, kChild | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
     0, 21, 34, 60, 100},
    {WC_STATICW, L"Inicializacion modem:", IDC_INIT_LABEL, kChild | SS_LEFT, 0, 7, 51, 100, 8},
    {WC_BUTTONW, L">>", IDC_PRESET, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 115, 49, 20, 12},
    {WC_EDITW, L"", IDC_INIT,
     kChild | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     0, 7, 62, 128, 32},
    {WC_STATICW, L"Numero Telefono:", IDC_NUMBER_LABEL, kChild | SS_LEFT, 0, 7, 98, 70, 8},
    {WC_EDITW, L"", IDC_NUMBER, kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 7, 108, 80,
     12},
    {WC_BUTTONW, L"RTS", IDC_RTS, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 92, 98, 40, 10},
    {WC_BUTTONW, L"DTR", IDC_DTR, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 92, 110, 40, 10},
};

const DialogTemplate kTemplate = {IDD_SERIAL_SETTINGS,
                                  L"Dialog",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                  0,
                                  0,
                                  0,
                                  142,
                                  156,
                                  L"System",
                                  8,
                                  kItems,
                                  sizeof(kItems) / sizeof(kItems[0])};

const ResourceTable kResources = {nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0};

const WCHAR *const kBaudRates[] = {L"4800",  L"9600",  L"14400", L"19200",
                                   L"38400", L"57600", L"115200"};

// Formats into a fixed line, cutting what does not fit (the terminator always stays).
void FormatLine(WCHAR *line, const std::wstring &text) {
    size_t length = std::min(text.size(), static_cast<size_t>(kPortTextSize - 1));
    wmemcpy(line, text.c_str(), length);
    line[length] = L'\0';
}

} // namespace

BEGIN_MESSAGE_MAP(SerialSettingsDialog, CDialog)
ON_BN_CLICKED(IDC_PRESET, &SerialSettingsDialog::OnPreset)
END_MESSAGE_MAP()

int32_t ClampedBaudRate(const WCHAR *text) {
    uint32_t value = static_cast<uint32_t>(DecimalTextValue(text));
    if (value < static_cast<uint32_t>(kMinBaudRate))
        return kMinBaudRate;
    if (value > static_cast<uint32_t>(kMaxBaudRate))
        return kMaxBaudRate;
    // In range by now, so the cast loses nothing. The value is not matched to kBaudRates: 5000
    // stays 5000.
    return static_cast<int32_t>(value);
}

SerialSettingsDialog::SerialSettingsDialog(int32_t remote, CWnd *parent)
    : CDialog(IDD_SERIAL_SETTINGS, parent), remoteMode(remote) {
    // A function-local static, so the template is registered once, when the first dialog is made.
    static platform::ui::ResourceRegistration registration(kResources);
    for (auto &entry : portEntries)
        entry[0] = L'\0';
    dtrOn = settings::LastDtr();
    rtsOn = settings::LastRts();
    initText = settings::LastInit();
    phoneNumber = settings::LastNumber();
    serialPort = settings::SerialDialogSerial();
}

SerialSettingsDialog::~SerialSettingsDialog() {
    // After Cancel baudRateChosen_ is still false and baudRate still 0; the flag tells the two
    // cases apart.
    settings::WriteSerialDialog(dtrOn, rtsOn, initText.c_str(), phoneNumber.c_str(), serialPort,
                                baudRate, baudRateChosen_);
}

void SerialSettingsDialog::OnPortFound(int32_t index, int32_t order, const WCHAR *name) {
    // The unsigned comparison rejects negatives as well: -1 becomes 4294967295, which is not below
    // 10.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kPortCount))
        return;
    FormatLine(portEntries[index], L"COM" + std::to_wstring(index) + L": " + name);
}

void SerialSettingsDialog::DoDataExchange(CDataExchange *dx) {
    // The port selection and baud text are not exchanged here; OnInitDialog and OnOK handle them.
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PORT_LIST, portList);
    DDX_Check(dx, IDC_DTR, dtrOn);
    DDX_Text(dx, IDC_INIT, initText);
    DDX_Text(dx, IDC_NUMBER, phoneNumber);
    DDX_Check(dx, IDC_RTS, rtsOn);
}

BOOL SerialSettingsDialog::OnInitDialog() {
    // Must come first: the base call runs the data exchange that attaches portList, used below.
    CDialog::OnInitDialog();
    if (!remoteMode) {
        for (int id = kFirstRemoteId; id <= kLastRemoteId; ++id) {
            // Some identifiers in the range, such as 1006, have no control, hence the null check.
            if (HWND control = ::GetDlgItem(m_hWnd, id))
                ::ShowWindow(control, SW_HIDE);
        }
    }
    // Placeholders go in before the enumeration, whose OnPortFound calls replace those of the
    // ports found. The other order would wipe the names.
    for (int i = 0; i < kPortCount; ++i)
        FormatLine(portEntries[i], L"COM" + std::to_wstring(i) + L": No instalado");
    EnumerateComPorts(*this);

    int noted = portList.GetCurSel();
    portList.ResetContent();
    // The list is not sorted, so entry i stays COMi and its index doubles as the port number, here
    // and in OnOK.
    for (const auto &entry : portEntries)
        portList.AddString(entry);
    portList.SetCurSel(noted == CB_ERR ? 1 : noted);
    // A stored port outside 0..9 leaves the list without a selection.
    if (serialPort >= 0 && serialPort < kPortCount)
        portList.SetCurSel(serialPort);
    else
        portList.SetCurSel(-1);

    SetDlgItemText(IDC_BAUD, remoteMode ? L"115200" : L"4800");
    for (const WCHAR *rate : kBaudRates)
        SendDlgItemMessage(IDC_BAUD, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
    return TRUE;
}

void SerialSettingsDialog::OnPreset() {
    // Loads the current preset and steps to the next, wrapping to 0 after the last.
    int32_t n = presetIndex;
    presetIndex = (presetIndex + 1) % settings::kPresetCount;
    initText = settings::InitPreset(n);
    // The control must be updated too, because the exchange on OK reads initText back from it.
    SetDlgItemText(IDC_INIT, initText.c_str());
}

void SerialSettingsDialog::OnOK() {
    // Without a selection this is CB_ERR, -1. Both controls are read before the base OnOK ends the
    // dialog.
    serialPort = portList.GetCurSel();
    WCHAR text[kPortTextSize];
    GetDlgItemText(IDC_BAUD, text, kPortTextSize);
    baudRate = ClampedBaudRate(text);
    baudRateChosen_ = true;
    CDialog::OnOK();
}
