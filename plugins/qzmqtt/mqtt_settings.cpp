/*
 * Moves the broker settings between the profile and a Settings value, and judges whether they can
 * be used. LoadSettings fills blank names and prefixes with defaults, some built from the host
 * name, but leaves numbers such as the port unchecked. CheckSettings is therefore a separate step
 * to run before the settings reach a connection. The code keeps no state of its own: each load
 * reads the profile again. Settings hold wide text, while topics are built and tested as UTF-8, so
 * the conversions here sit between the two.
 */
#include "mqtt_settings.h"

#include <platform/codepage.h>
#include <platform/files.h>
#include <platform/profile.h>

#include <mosquitto.h>
#include <unistd.h>

#include <vector>

namespace qzmqtt {

std::wstring MachineName() {
    char name[256] = "";
    // Passing one byte less than the array leaves its last zero untouched, so the name is
    // terminated even if it was cut short. A failed call or an empty name gives "localhost", so
    // the defaults built from the result never end in nothing.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return L"localhost";
    std::wstring wide = Wide(name);
    // A topic level must not hold wildcards or separators; a host name never should.
    for (WCHAR &c : wide)
        if (c == L'+' || c == L'#' || c == L'/')
            c = L'_';
    return wide;
}

namespace {

// One topic level that a topic may hold: not empty, no separator, no wildcard.
bool IsTopicLevel(const std::wstring &level) {
    // The library's check accepts "/" in a topic, since it separates levels, so the separator has
    // to be refused here. The length counts wide characters, not UTF-8 bytes.
    return !level.empty() && level.size() <= kMaxPrefix &&
           level.find_first_of(L"/+#") == std::wstring::npos &&
           mosquitto_pub_topic_check(Utf8(level).c_str()) == MOSQ_ERR_SUCCESS;
}

std::wstring ReadText(LPCWSTR entry, const std::wstring &fallback) {
    std::vector<WCHAR> text(256);
    // A returned length that does not fit the buffer enlarges it and reads again: 300 against 256
    // makes the buffer 301, and the next pass ends because 300 < 301. An equal length also
    // repeats, as the terminator needs a place.
    for (;;) {
        DWORD length = ProfileGetString(kSection, entry, fallback.c_str(), text.data(),
                                        static_cast<DWORD>(text.size()));
        if (length < text.size())
            return std::wstring(text.data(), length);
        text.resize(length + 1);
    }
}

int ReadInt(LPCWSTR entry, int fallback) {
    return static_cast<int>(ProfileGetInt(kSection, entry, fallback));
}

} // namespace

std::string Utf8(const std::wstring &text) {
    if (text.empty())
        return {};
    // The first call only measures, the second fills. Because the length is passed explicitly, the
    // count includes no terminator and the string's size is exact: "ñ" gives 2 bytes. A failed
    // measurement yields an empty string. Empty input returned earlier, since the function treats
    // a length of 0 as an error.
    int count = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(count > 0 ? count : 0), '\0');
    if (count > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                            count, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string &text) {
    if (text.empty())
        return {};
    int count =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(count > 0 ? count : 0), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                            count);
    return out;
}

std::string HostPath(const std::wstring &devicePath) {
    char path[4096];
    // A length of 0 means there is no host path; the empty string it becomes is what CheckSettings
    // tests for the CA file.
    DWORD length = PlatformHostPathFromDevicePath(devicePath.c_str(), path, sizeof path);
    return length ? std::string(path, length) : std::string();
}

std::wstring DefaultPrefix() { return L"orbimux/" + MachineName(); }
std::wstring DefaultClientId() { return L"orbimux-" + MachineName(); }

Settings LoadSettings() {
    Settings s;
    s.host = ReadText(L"Host", L"");
    s.port = ReadInt(L"Port", 1883);
    s.tls = ReadInt(L"Tls", 0) != 0;
    s.caFile = ReadText(L"CaFile", L"");
    s.user = ReadText(L"User", L"");
    s.password = ReadText(L"Password", L"");
    s.clientId = ReadText(L"ClientId", L"");
    // The default is applied after reading, not passed as the fallback, so an entry stored blank
    // gets it just as a missing one does. The same holds for the prefixes and the OwnTracks names
    // below.
    if (s.clientId.empty())
        s.clientId = DefaultClientId();
    s.prefix = ReadText(L"Prefix", L"");
    if (s.prefix.empty())
        s.prefix = DefaultPrefix();
    // Any stored value other than 0 becomes 1, so a 2 in the profile loads as 1 and not as an
    // error.
    s.qos = ReadInt(L"Qos", 1) == 0 ? 0 : 1;
    s.keepAlive = ReadInt(L"KeepAlive", 60);
    s.nmea = ReadInt(L"Nmea", 0) != 0;
    s.ownTracks = ReadInt(L"OwnTracks", 0) != 0;
    s.ownTracksUser = ReadText(L"OwnTracksUser", L"");
    if (s.ownTracksUser.empty())
        s.ownTracksUser = L"orbimux";
    s.ownTracksDevice = ReadText(L"OwnTracksDevice", L"");
    if (s.ownTracksDevice.empty())
        s.ownTracksDevice = MachineName();
    s.discovery = ReadInt(L"Discovery", 1) != 0;
    s.discoveryPrefix = ReadText(L"DiscoveryPrefix", L"");
    if (s.discoveryPrefix.empty())
        s.discoveryPrefix = L"homeassistant";
    return s;
}

// Writes what it is given without checking it. A default still in the settings is stored as an
// ordinary value, so a later change of host name no longer alters that client identifier or
// prefix.
void SaveSettings(const Settings &s) {
    ProfileWriteString(kSection, L"Host", s.host.c_str());
    ProfileWriteInt(kSection, L"Port", s.port);
    ProfileWriteInt(kSection, L"Tls", s.tls ? 1 : 0);
    ProfileWriteString(kSection, L"CaFile", s.caFile.c_str());
    ProfileWriteString(kSection, L"User", s.user.c_str());
    ProfileWriteString(kSection, L"Password", s.password.empty() ? nullptr : s.password.c_str());
    ProfileWriteString(kSection, L"ClientId", s.clientId.c_str());
    ProfileWriteString(kSection, L"Prefix", s.prefix.c_str());
    ProfileWriteInt(kSection, L"Qos", s.qos);
    ProfileWriteInt(kSection, L"KeepAlive", s.keepAlive);
    ProfileWriteInt(kSection, L"Nmea", s.nmea ? 1 : 0);
    ProfileWriteInt(kSection, L"OwnTracks", s.ownTracks ? 1 : 0);
    ProfileWriteString(kSection, L"OwnTracksUser", s.ownTracksUser.c_str());
    ProfileWriteString(kSection, L"OwnTracksDevice", s.ownTracksDevice.c_str());
    ProfileWriteInt(kSection, L"Discovery", s.discovery ? 1 : 0);
    ProfileWriteString(kSection, L"DiscoveryPrefix", s.discoveryPrefix.c_str());
}

std::string LocationTopic(const Settings &s) {
    // In this form the prefix plays no part in the location topic; the two names must each be a
    // single level, which CheckSettings enforces.
    if (s.ownTracks)
        return "owntracks/" + Utf8(s.ownTracksUser) + "/" + Utf8(s.ownTracksDevice);
    return Utf8(s.prefix) + "/fix";
}

// Returns the message of the first rule broken, so the order decides which one the user sees.
// Without a host nothing else is examined, and even an invalid port passes.
std::wstring CheckSettings(const Settings &s) {
    if (s.host.empty())
        return {};
    if (s.host.find_first_of(L" \t/") != std::wstring::npos)
        return L"El nombre del servidor no es válido.";
    if (s.port < 1 || s.port > 65535)
        return L"El puerto debe estar entre 1 y 65535.";
    if (s.keepAlive < 5 || s.keepAlive > 65535)
        return L"El keepalive debe estar entre 5 y 65535 segundos.";
    if (s.qos != 0 && s.qos != 1)
        return L"La QoS debe ser 0 o 1.";
    if (s.prefix.empty())
        return L"El prefijo no puede estar vacío.";
    if (s.prefix.size() > kMaxPrefix)
        return L"El prefijo no puede pasar de 200 caracteres.";
    if (s.prefix.find_first_of(L"+#") != std::wstring::npos)
        return L"El prefijo no puede contener los comodines + ni #.";
    // Tests a complete topic, as it would be published, after the simpler rules have had the
    // chance to give a more precise message.
    if (mosquitto_pub_topic_check(Utf8(s.prefix + L"/fix").c_str()) != MOSQ_ERR_SUCCESS)
        return L"El prefijo no es un tema MQTT válido.";
    if (s.clientId.empty() || s.clientId.size() > 200)
        return L"El identificador de cliente debe tener entre 1 y 200 caracteres.";
    if (s.ownTracks && (!IsTopicLevel(s.ownTracksUser) || !IsTopicLevel(s.ownTracksDevice)))
        return L"El usuario y el dispositivo de OwnTracks no pueden estar vacíos ni contener /, "
               L"+ ni #.";
    // The "x" takes the place of the tracker's identifier, so the prefix is tested in a topic
    // shaped like a real one.
    if (s.discovery &&
        (s.discoveryPrefix.empty() || s.discoveryPrefix.size() > kMaxPrefix ||
         s.discoveryPrefix.find_first_of(L"+#") != std::wstring::npos ||
         mosquitto_pub_topic_check(Utf8(s.discoveryPrefix + L"/device_tracker/x/config").c_str()) !=
             MOSQ_ERR_SUCCESS))
        return L"El prefijo de descubrimiento no es un tema MQTT válido.";
    if (s.tls) {
        if (s.caFile.empty())
            return L"Con TLS hace falta el certificado CA.";
        // Only the presence of a file with a host path is established here, not its contents; a
        // file that is no usable certificate still passes and shows up when the link starts.
        DWORD attributes = GetFileAttributesW(s.caFile.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            HostPath(s.caFile).empty())
            return L"No se encuentra el certificado CA \"" + s.caFile + L"\".";
    }
    return {};
}

} // namespace qzmqtt
