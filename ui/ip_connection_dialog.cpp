/*
 * Asks for a port and a server address in a dialog whose template is built in code. The public
 * fields carry the data: the caller sets the starting choices before DoModal, OnInitDialog turns
 * them into marks and disabled controls, and OnOK copies the controls into the fields.
 * AddOutputConnection runs one such round and creates the output only when the dialog ends with
 * IDOK.
 */
#include "ui/ip_connection_dialog.h"

#include "engine/udp_output.h"

#include <platform/ui/resources.h>

#include <climits>
#include <cwchar>

namespace {

enum : int {
    IDC_PORT = 1004,
    IDC_UDP_RADIO = 1043,
    IDC_TCP_RADIO = 1042,
    IDC_USE_SERVER = 1044,
    IDC_SERVER = 1045,
    IDC_OUTPUT_RADIO = 1047,
    IDC_INPUT_RADIO = 1048,
    IDC_KEY = 1049,
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The radio buttons and the check box use the non-automatic styles, so a mark moves only when code
// calls CheckDlgButton. With the automatic styles a click alone would change what OnOK reads.
const DialogItemTemplate kItems[] = {
    {WC_STATICW, L"Puerto:", IDC_STATIC, kChild | SS_LEFT, 0, 7, 7, 25, 8},
    {WC_BUTTONW, L"Direccion del servidor:", IDC_USE_SERVER, kChild | BS_CHECKBOX | WS_TABSTOP, 0,
     49, 7, 81, 10},
    {WC_EDITW, L"", IDC_PORT, kChild | ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 7,
     18, 29, 12},
    {WC_EDITW, L"", IDC_SERVER, kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 49, 18, 82,
     12},
    {WC_BUTTONW, L"", IDC_STATIC, kChild | BS_GROUPBOX | WS_GROUP, 0, 7, 72, 124, 9},
    {WC_BUTTONW, L"UDP", IDC_UDP_RADIO, kChild | BS_RADIOBUTTON, 0, 7, 35, 30, 9},
    {WC_BUTTONW, L"TCP", IDC_TCP_RADIO, kChild | BS_RADIOBUTTON | WS_DISABLED, 0, 7, 47, 30, 8},
    {WC_BUTTONW, L"Esta es una salida de datos GPS.", IDC_OUTPUT_RADIO, kChild | BS_RADIOBUTTON, 0,
     7, 103, 124, 10},
    {WC_BUTTONW, L"Esta es la entrada de datos GPS", IDC_INPUT_RADIO, kChild | BS_RADIOBUTTON, 0, 7,
     114, 124, 10},
    {WC_STATICW, L"Clave:", IDC_STATIC, kChild | SS_LEFT, 0, 7, 86, 21, 8},
    {WC_EDITW, L"", IDC_KEY,
     kChild | ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_DISABLED, 0, 34, 84, 97,
     12},
    {WC_BUTTONW, L"Aceptar", IDOK, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 7, 134, 60, 15},
    {WC_BUTTONW, L"Cancelar", IDCANCEL, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 76, 134, 55, 15},
};

// The item count is computed from kItems, so adding a control there needs no change here.
const DialogTemplate kTemplate = {IDD_IP_CONNECTION,
                                  L"Dialog",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                  0,
                                  0,
                                  0,
                                  138,
                                  156,
                                  L"System",
                                  8,
                                  kItems,
                                  sizeof(kItems) / sizeof(kItems[0])};

const ResourceTable kResources = {nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0};

} // namespace

BEGIN_MESSAGE_MAP(IpConnectionDialog, CDialog)
ON_BN_CLICKED(IDC_UDP_RADIO, &IpConnectionDialog::OnUdpClicked)
ON_BN_CLICKED(IDC_TCP_RADIO, &IpConnectionDialog::OnPlainButton)
ON_BN_CLICKED(IDC_OUTPUT_RADIO, &IpConnectionDialog::OnPlainButton)
ON_BN_CLICKED(IDC_INPUT_RADIO, &IpConnectionDialog::OnPlainButton)
ON_BN_CLICKED(IDC_USE_SERVER, &IpConnectionDialog::OnPlainButton)
END_MESSAGE_MAP()

int32_t DecimalTextValue(const WCHAR *text) {
    // Where long has 64 bits, wcstol can return more than an int32_t holds, so the clamps below do
    // the saturating: "3000000000" gives 2147483647 instead of wrapping to a negative number.
    long value = wcstol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

IpConnectionDialog::IpConnectionDialog() : CDialog(IDD_IP_CONNECTION, nullptr) {
    // Being a static local, the registration is made once, by the first dialog constructed, and
    // lasts until the program exits. It has to exist before DoModal looks up the template.
    static platform::ui::ResourceRegistration registration(kResources);
}

BOOL IpConnectionDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    OnUdpClicked(); // neither radio is marked yet: "UDP" becomes marked
    SetDlgItemText(IDC_PORT, L"4756");
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_KEY), FALSE);
    // The box only shows the caller's choice. Without an address the edit becomes read-only but is
    // not disabled; the message is posted, so it takes effect once the dialog's message loop runs.
    if (useServerAddress)
        CheckDlgButton(IDC_USE_SERVER, BST_CHECKED);
    else
        ::PostMessageW(::GetDlgItem(m_hWnd, IDC_SERVER), EM_SETREADONLY, 1, 0);
    // The direction that was not chosen is greyed out as well as unmarked.
    if (outputDirection) {
        CheckDlgButton(IDC_INPUT_RADIO, BST_UNCHECKED);
        CheckDlgButton(IDC_OUTPUT_RADIO, BST_CHECKED);
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_INPUT_RADIO), FALSE);
    } else {
        CheckDlgButton(IDC_INPUT_RADIO, BST_CHECKED);
        CheckDlgButton(IDC_OUTPUT_RADIO, BST_UNCHECKED);
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_OUTPUT_RADIO), FALSE);
    }
    return TRUE;
}

void IpConnectionDialog::OnUdpClicked() {
    // Swaps the pair on each call: with UDP unmarked it marks UDP and clears TCP, with UDP marked
    // it does the reverse.
    if (IsDlgButtonChecked(IDC_UDP_RADIO) == BST_CHECKED) {
        CheckDlgButton(IDC_UDP_RADIO, BST_UNCHECKED);
        CheckDlgButton(IDC_TCP_RADIO, BST_CHECKED);
    } else {
        CheckDlgButton(IDC_UDP_RADIO, BST_CHECKED);
        CheckDlgButton(IDC_TCP_RADIO, BST_UNCHECKED);
    }
}

// Copies the texts and marks before the base class ends the dialog, because the controls are gone
// once DoModal returns while the fields remain. Cancel does not come through here, so the fields
// then keep the caller's values.
void IpConnectionDialog::OnOK() {
    std::wstring portText = GetDlgItemText(IDC_PORT);
    // The mask wraps and does not reject: 70000 becomes 4464, and a number beyond the 32-bit range
    // saturates first and ends as 65535.
    port = static_cast<uint16_t>(DecimalTextValue(portText.c_str()) & 0xFFFF);
    serverAddress = GetDlgItemText(IDC_SERVER);
    key = GetDlgItemText(IDC_KEY);
    useServerAddress = IsDlgButtonChecked(IDC_USE_SERVER) == BST_CHECKED ? 1 : 0;
    udpSelected = IsDlgButtonChecked(IDC_UDP_RADIO) == BST_CHECKED ? 1 : 0;
    outputDirection = IsDlgButtonChecked(IDC_INPUT_RADIO) == BST_CHECKED ? 1 : 0;
    CDialog::OnOK();
}

void AddOutputConnection() {
    IpConnectionDialog dialog;
    // Both choices must be set before DoModal, since OnInitDialog reads them.
    dialog.useServerAddress = 1;
    dialog.outputDirection = 1;
    if (dialog.DoModal() == IDOK)
        CreateUdpOutput(dialog.port, dialog.serverAddress.c_str());
}
