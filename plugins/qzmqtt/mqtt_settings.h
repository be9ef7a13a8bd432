// The broker settings of qzmqtt.dll: read from and written to the profile section "mqtt",
// and checked before they are used.
//
// The password is a secret: it is read only to be handed to the MQTT library and is never
// shown; the profile (the registry, a file only its owner may read) is its one store.
#pragma once

#include <orbimux_plugin.h>

#include <string>

namespace qzmqtt {

inline constexpr WCHAR kSection[] = L"mqtt";
// Longest topic prefix accepted, in characters.
inline constexpr size_t kMaxPrefix = 200;

struct Settings {
    std::wstring host; // empty: no broker configured, nothing is published
    int port = 1883;
    bool tls = false;
    std::wstring caFile; // device path of the CA certificates (PEM), used with TLS
    std::wstring user;   // empty: no login
    std::wstring password;
    std::wstring clientId;
    std::wstring prefix;
    int qos = 1;        // 0 or 1
    int keepAlive = 60; // seconds
    bool nmea = false;  // also publish each cycle's NMEA text to <prefix>/nmea
    // The common tracker form: locations on "owntracks/<user>/<device>" with that form's last
    // will, in place of "<prefix>/fix".
    bool ownTracks = false;
    std::wstring ownTracksUser;   // one topic level
    std::wstring ownTracksDevice; // one topic level
    // The home-automation hub's discovery message under this prefix.
    bool discovery = true;
    std::wstring discoveryPrefix;
};

// Where the locations go: "owntracks/<user>/<device>" or "<prefix>/fix", as UTF-8.
std::string LocationTopic(const Settings &settings);

// "orbimux/<host name>" and "orbimux-<host name>", from the machine's name.
std::wstring DefaultPrefix();
std::wstring DefaultClientId();
// The machine's name as one topic level (wildcards and "/" become "_").
std::wstring MachineName();

// The stored settings, each missing value with its default.
Settings LoadSettings();
// Stores every value; an empty password deletes the stored one.
void SaveSettings(const Settings &settings);

// Empty when the settings can be used; otherwise the message that says what is wrong, in
// Spanish, for the dialog. A missing host is valid (the plug-in stays idle).
std::wstring CheckSettings(const Settings &settings);

// Wide text as UTF-8, and back.
std::string Utf8(const std::wstring &text);
std::wstring Wide(const std::string &text);

// Host path of a device path ("\Host\etc\ca.pem" is "/etc/ca.pem"); empty when it has none.
std::string HostPath(const std::wstring &devicePath);

} // namespace qzmqtt
