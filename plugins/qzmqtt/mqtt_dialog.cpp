/*
 * Describes the broker settings dialog as tables in code and moves the values between a Settings
 * object and the controls. The constructor copies the current settings, OnInitDialog shows them
 * and starts a timer, and WindowProc uses that timer to refresh the state text. OnOK collects the
 * controls into a second copy and replaces the member only when CheckSettings finds no problem.
 * After a cancel, the member therefore still holds the values passed in.
 */
#include "mqtt_dialog.h"

#include <platform/ui/controls.h>
#include <platform/ui/msgbox.h>
#include <platform/ui/resources.h>

#include <cwchar>

namespace qzmqtt {

namespace {

// Identifies this dialog's own timer in WM_TIMER and KillTimer; other timers go on to the base
// class.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 500;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets an edit take text longer than its visible width, as host names and file
// paths may be.
constexpr DWORD kEdit = kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Each entry is class, text, identifier, style, extended style, then x, y, width and height in
// dialog units. The order matters, since Windows moves the Tab key through controls in the order
// they are created. Labels share IDC_STATIC because no code addresses them, and each sits 2 units
// below the top of its edit so that the texts line up (6 against 4 in the first row).
const DialogItemTemplate kItems[] = {
    {WC_STATICW, L"Servidor:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 6, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_HOST, kEdit, 0, 46, 4, 87, 12},
    {WC_STATICW, L"Puerto:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 20, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_PORT, kEdit | ES_NUMBER, 0, 46, 18, 26, 12},
    {WC_STATICW, L"Keepalive:", IDC_STATIC, kChild | SS_LEFT, 0, 76, 20, 34, 8},
    {WC_EDITW, L"", IDC_MQTT_KEEPALIVE, kEdit | ES_NUMBER, 0, 110, 18, 23, 12},
    {WC_BUTTONW, L"TLS", IDC_MQTT_TLS, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 5, 33, 30, 10},
    {WC_STATICW, L"CA:", IDC_STATIC, kChild | SS_LEFT, 0, 36, 34, 12, 8},
    {WC_EDITW, L"", IDC_MQTT_CAFILE, kEdit, 0, 50, 32, 83, 12},
    {WC_STATICW, L"Usuario:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 48, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_USER, kEdit, 0, 46, 46, 87, 12},
    {WC_STATICW, L"Contraseña:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 62, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_PASSWORD, kEdit | ES_PASSWORD, 0, 46, 60, 87, 12},
    {WC_STATICW, L"Cliente:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 76, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_CLIENTID, kEdit, 0, 46, 74, 87, 12},
    {WC_STATICW, L"Prefijo:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 90, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_PREFIX, kEdit, 0, 46, 88, 87, 12},
    {WC_BUTTONW, L"QoS 1", IDC_MQTT_QOS1, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 5, 104, 40, 10},
    {WC_BUTTONW, L"Publicar NMEA", IDC_MQTT_NMEA, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 50, 104,
     83, 10},
    {WC_BUTTONW, L"Formato OwnTracks", IDC_MQTT_OWNTRACKS, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0,
     5, 118, 128, 10},
    {WC_STATICW, L"Usuario OT:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 134, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_OT_USER, kEdit, 0, 46, 132, 87, 12},
    {WC_STATICW, L"Dispositivo:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 148, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_OT_DEVICE, kEdit, 0, 46, 146, 87, 12},
    {WC_BUTTONW, L"Descubrimiento de Home Assistant", IDC_MQTT_DISCOVERY,
     kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 5, 162, 128, 10},
    {WC_STATICW, L"Prefijo HA:", IDC_STATIC, kChild | SS_LEFT, 0, 5, 178, 40, 8},
    {WC_EDITW, L"", IDC_MQTT_DISCOVERY_PREFIX, kEdit, 0, 46, 176, 87, 12},
    {WC_STATICW, L"", IDC_MQTT_STATE, kChild | SS_LEFT, 0, 5, 192, 128, 26},
    {WC_BUTTONW, L"Aceptar", IDOK, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 5, 224, 60, 15},
    {WC_BUTTONW, L"Cancelar", IDCANCEL, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 73, 224, 60, 15},
};

// The size follows from the items plus a margin of 5: the buttons end at 224 + 15 = 239, giving a
// height of 244, and the widest row ends at 46 + 87 = 133, giving a width of 138. A new row means
// moving the items below it and raising the height.
const DialogTemplate kTemplate = {IDD_MQTT_SETTINGS,
                                  L"Servidor MQTT",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                  0,
                                  0,
                                  0,
                                  138,
                                  244,
                                  L"System",
                                  8,
                                  kItems,
                                  sizeof(kItems) / sizeof(kItems[0])};

// Pairs of table and count; only the dialog template is filled in.
const ResourceTable kResources = {nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0};

// A decimal number in an edit; -1 when it is not one.
int NumberIn(const std::wstring &text) {
    // Six digits are at most 999999, so the sum below cannot overflow an int. Whether the number
    // suits its field is not judged here: "70000" gives 70000.
    if (text.empty() || text.size() > 6)
        return -1;
    int value = 0;
    for (WCHAR c : text) {
        // Needed despite ES_NUMBER, which stops typed letters but not pasted ones.
        if (c < L'0' || c > L'9')
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value;
}

} // namespace

MqttDialog::MqttDialog(const Settings &current, std::function<std::wstring()> state)
    : CDialog(IDD_MQTT_SETTINGS, nullptr), settings(current), state_(std::move(state)) {
    // A function-local static, so the first dialog registers the template and later ones do not
    // register it again.
    static platform::ui::ResourceRegistration registration(kResources);
}

// Fills the controls from settings, then starts the refresh timer, which needs the window to
// exist.
BOOL MqttDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_MQTT_HOST, settings.host.c_str());
    SetDlgItemText(IDC_MQTT_PORT, std::to_wstring(settings.port).c_str());
    SetDlgItemText(IDC_MQTT_KEEPALIVE, std::to_wstring(settings.keepAlive).c_str());
    CheckDlgButton(IDC_MQTT_TLS, settings.tls ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(IDC_MQTT_CAFILE, settings.caFile.c_str());
    SetDlgItemText(IDC_MQTT_USER, settings.user.c_str());
    SetDlgItemText(IDC_MQTT_PASSWORD, L""); // never shown, not even masked
    SetDlgItemText(IDC_MQTT_CLIENTID, settings.clientId.c_str());
    SetDlgItemText(IDC_MQTT_PREFIX, settings.prefix.c_str());
    // A check box has two states, so a value other than 1 shows as unchecked and is stored as 0 by
    // OnOK.
    CheckDlgButton(IDC_MQTT_QOS1, settings.qos == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_MQTT_NMEA, settings.nmea ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_MQTT_OWNTRACKS, settings.ownTracks ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(IDC_MQTT_OT_USER, settings.ownTracksUser.c_str());
    SetDlgItemText(IDC_MQTT_OT_DEVICE, settings.ownTracksDevice.c_str());
    CheckDlgButton(IDC_MQTT_DISCOVERY, settings.discovery ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(IDC_MQTT_DISCOVERY_PREFIX, settings.discoveryPrefix.c_str());
    // Shown at once, since the first timer tick comes only after half a second.
    SetDlgItemText(IDC_MQTT_STATE, state_().c_str());
    ::SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
    return TRUE;
}

// Handles the refresh tick itself and passes everything else to the base class, including
// WM_DESTROY once the timer is stopped.
LRESULT MqttDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kRefreshTimer) {
        std::wstring text = state_();
        // Written only when it differs, so an unchanged state does not redraw the control twice a
        // second.
        if (text != GetDlgItemText(IDC_MQTT_STATE))
            SetDlgItemText(IDC_MQTT_STATE, text.c_str());
        return 0;
    }
    // The timer is stopped while the window handle is still valid.
    if (message == WM_DESTROY)
        ::KillTimer(m_hWnd, kRefreshTimer);
    return CDialog::WindowProc(message, wParam, lParam);
}

void MqttDialog::OnOK() {
    // Starting from the stored values keeps what the controls do not give back, above all the
    // password, whose edit opens empty.
    Settings entered = settings;
    entered.host = GetDlgItemText(IDC_MQTT_HOST);
    // Text that is not a number arrives as -1 and is left for CheckSettings to judge.
    entered.port = NumberIn(GetDlgItemText(IDC_MQTT_PORT));
    entered.keepAlive = NumberIn(GetDlgItemText(IDC_MQTT_KEEPALIVE));
    entered.tls = IsDlgButtonChecked(IDC_MQTT_TLS) == BST_CHECKED;
    entered.caFile = GetDlgItemText(IDC_MQTT_CAFILE);
    entered.user = GetDlgItemText(IDC_MQTT_USER);
    std::wstring password = GetDlgItemText(IDC_MQTT_PASSWORD);
    // The user name decides first: without one, even a password just typed is dropped.
    if (entered.user.empty())
        entered.password.clear();
    else if (!password.empty())
        entered.password = password;
    entered.clientId = GetDlgItemText(IDC_MQTT_CLIENTID);
    entered.prefix = GetDlgItemText(IDC_MQTT_PREFIX);
    entered.qos = IsDlgButtonChecked(IDC_MQTT_QOS1) == BST_CHECKED ? 1 : 0;
    entered.nmea = IsDlgButtonChecked(IDC_MQTT_NMEA) == BST_CHECKED;
    entered.ownTracks = IsDlgButtonChecked(IDC_MQTT_OWNTRACKS) == BST_CHECKED;
    // Read even when the box above is unchecked, so switching the form off does not lose its user
    // and device.
    entered.ownTracksUser = GetDlgItemText(IDC_MQTT_OT_USER);
    entered.ownTracksDevice = GetDlgItemText(IDC_MQTT_OT_DEVICE);
    entered.discovery = IsDlgButtonChecked(IDC_MQTT_DISCOVERY) == BST_CHECKED;
    entered.discoveryPrefix = GetDlgItemText(IDC_MQTT_DISCOVERY_PREFIX);
    // An empty text means the values passed; otherwise it is the message to show.
    std::wstring problem = CheckSettings(entered);
    if (!problem.empty()) {
        MessageBoxW(m_hWnd, problem.c_str(), L"Servidor MQTT", MB_OK | MB_ICONSTOP);
        return; // the dialog stays open, nothing is stored
    }
    // Stored before the base class closes the dialog, so the caller finds the new values when it
    // returns.
    settings = entered;
    CDialog::OnOK();
}

} // namespace qzmqtt
