// The broker settings dialog of qzmqtt.dll: host, port, keepalive, TLS with its CA file,
// user and password, client id, topic prefix, QoS 1, raw NMEA, the common tracker form with
// its user and device, the hub's discovery with its prefix; below them the link's state,
// refreshed while the dialog is open. OK checks the values and keeps the dialog open with a
// message box when one is wrong.
//
// The password edit is a password field and opens empty: left empty, the stored password is
// kept (with a user name); a user name left empty drops it.
#pragma once

#include "mqtt_settings.h"

#include <platform/ui/dialog.h>

#include <functional>
#include <string>

namespace qzmqtt {

inline constexpr UINT IDD_MQTT_SETTINGS = 2160;

enum : int {
    IDC_MQTT_HOST = 2161,
    IDC_MQTT_PORT = 2162,
    IDC_MQTT_KEEPALIVE = 2163,
    IDC_MQTT_TLS = 2164,
    IDC_MQTT_CAFILE = 2165,
    IDC_MQTT_USER = 2166,
    IDC_MQTT_PASSWORD = 2167,
    IDC_MQTT_CLIENTID = 2168,
    IDC_MQTT_PREFIX = 2169,
    IDC_MQTT_QOS1 = 2170,
    IDC_MQTT_NMEA = 2171,
    IDC_MQTT_STATE = 2172,
    IDC_MQTT_OWNTRACKS = 2173,
    IDC_MQTT_OT_USER = 2174,
    IDC_MQTT_OT_DEVICE = 2175,
    IDC_MQTT_DISCOVERY = 2176,
    IDC_MQTT_DISCOVERY_PREFIX = 2177,
};

class MqttDialog : public CDialog {
public:
    // state gives the text of the link's state; it is asked again every half second.
    MqttDialog(const Settings &current, std::function<std::wstring()> state);

    // After IDOK: the values entered, already checked.
    Settings settings;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    std::function<std::wstring()> state_;
};

} // namespace qzmqtt
