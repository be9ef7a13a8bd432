// The program's configuration file (TOML, man orbimux.conf): the input, the NMEA log, the
// UDP outputs, the engine's switches, the MQTT settings and the device manager's bridges.
//
// Reading checks the whole file and changes nothing: a file that does not parse, or a key
// that is unknown, of the wrong type or out of range, is refused with "FILE:LINE: KEY: what
// is wrong". What a good file sets is then applied over the stored profile (see
// apply_config.h); what it does not set keeps the profile's value.
//
// Keys are the registry's value names where a value stands behind them (AnyTalker, mqtt.Host,
// bridges.NAME.Listen ...), matched without regard to case. Each section's keys are a table
// below (kGlobalKeys, kMqttKeys, kBridgeKeys): a new registry value of a section is one row.
#pragma once

#include <platform/registry.h>

#include <string>
#include <vector>

namespace config {

// What a key's text or number must be, and how it is stored.
enum class Kind {
    kBool,    // true/false -> REG_DWORD 1/0
    kInteger, // low..high -> REG_DWORD
    kText,    // at most high characters -> REG_SZ
    kPath,    // a host path ("/etc/...") or a device path ("\My Documents\...") -> REG_SZ
              // (the device path)
    kOctal,   // an integer (0o660) or a text of octal digits ("0660"), up to high -> REG_DWORD
    kSeconds, // a number of seconds (1, 0.5) -> REG_DWORD milliseconds, low..high of them
};

// One key of a section: its name in the file, the registry value it sets, its kind and range,
// and an extra check of the text (of the number, for numbers): what is wrong with it, or
// empty when it is fine.
struct KeySpec {
    const char *name;
    const wchar_t *value;
    Kind kind;
    long long low;
    long long high;
    std::string (*check)(const std::string &text);
};

// One registry value the file sets.
struct Value {
    HKEY root;         // HKEY_CURRENT_USER (the profile) or HKEY_LOCAL_MACHINE
    std::wstring key;  // below root
    std::wstring name; // the value's name
    Kind kind;
    DWORD number = 0;
    std::string text; // UTF-8; a kPath is still the file's text (converted when applied)
};

enum class SourceKind { kUnset, kSerial, kUdp, kReplay, kRemote, kNone };

struct Source {
    SourceKind kind = SourceKind::kUnset;
    int line = 0;       // where the file set it
    std::string device; // kSerial, kRemote: the tty (host path)
    int port = 1;       // kSerial, kRemote: the COMn: it is mapped as
    int baud = 4800;    // kSerial 4800, kRemote 115200 unless given
    int udpPort = 0;    // kUdp
    std::string replay; // kReplay: the log (host or device path)
};

struct UdpOutputSpec {
    std::string host;
    int port = 0;
};

struct Config {
    std::string path;
    std::vector<Value> values; // profile and driver values, bridges' included, in file order
    Source source;
    int record = -1; // [log] Record: -1 not set, 0 off, 1 on
    std::vector<UdpOutputSpec> udpOutputs;
    std::vector<std::string> bridges; // the bridges the file defines (each key replaced whole)
    bool setsWakeOnData = false;
};

// Reads and checks path. False with *error ("FILE:LINE: KEY: what is wrong", or "FILE: why"
// when it cannot be read) when the file is refused; nothing is changed either way.
bool ReadConfigFile(const std::string &path, Config *config, std::string *error);
// The same for the file's text; path names it in the errors.
bool ReadConfigText(const std::string &text, const std::string &path, Config *config,
                    std::string *error);

// The file of the program when --config names none: $XDG_CONFIG_HOME/orbimux/orbimux.conf
// (~/.config/orbimux/orbimux.conf); it may not exist.
std::string DefaultConfigPath();

// The registry places the keys go to.
inline constexpr const wchar_t *kProfileKey = L"Software\\Valdor Software\\Orbimux\\";
inline constexpr const wchar_t *kBridgesKey = L"Drivers\\Bridges\\";

} // namespace config
