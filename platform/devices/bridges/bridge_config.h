// Bridges configured in the registry, run by the daemon: one subkey of HKLM\Drivers\Bridges
// per bridge, named by the user, with
//   Port   REG_SZ     the device, "COM7:"
//   Kind   REG_SZ     "tcp" or "pty"
//   Listen REG_SZ     tcp: the address, "127.0.0.1:10110" when missing
//   Link   REG_SZ     pty: host path of the symbolic link
//   Mode   REG_DWORD  pty: permissions of the tty, 0660 when missing
//   Group  REG_SZ     pty: group of the tty (a group name); missing: the system's default
// and the profile, each missing when not used (bridge_profile.h):
//   Talker    REG_SZ     "GP": navigation talkers rewritten to it
//   Sentences REG_SZ     "RMC,GGA": only these types pass
//   Drop      REG_SZ     "GSV": these types never pass
//   RateMs    REG_DWORD  at most one receiver cycle per this many milliseconds
//   Baud      REG_DWORD  the pace of a serial line of this baud rate
// and written by the daemon:
//   State  REG_SZ      "running", "waiting for COM7: (why)" while
//                     the port is missing, or why the bridge is not running
//   DroppedCycles, DroppedBytes, BadLines  REG_DWORD  what the profile dropped: whole cycles
//                     that did not fit the baud rate, their bytes, lines that were not sound
#pragma once

#include "bridges/bridge_profile.h"

#include <platform/registry.h>

#include <string>
#include <vector>

namespace bridges {

constexpr const wchar_t *kBridgesKey = L"Drivers\\Bridges";
constexpr unsigned kDefaultPtyMode = 0660;
// The start of State while a running bridge waits for its port to come back.
constexpr const char *kWaitingState = "waiting for ";

struct BridgeConfig {
    std::wstring name;
    std::wstring port;
    std::wstring kind;
    std::wstring listen;
    std::wstring link;
    DWORD mode = kDefaultPtyMode;
    std::wstring group;
    // The profile's texts as given ("GP", "RMC,GGA"), the rate and the baud rate; all empty
    // or 0: the port's stream as it is.
    std::wstring talker, sentences, drop;
    DWORD rateMs = 0;
    DWORD baud = 0;

    bool operator==(const BridgeConfig &) const = default;
};

// "COM7", "com7:" -> L"COM7:"; empty for anything that is not COM0..COM9.
std::wstring PortName(const std::string &text);
// A name usable as a subkey: 1 to 64 characters of letters, digits, '-', '_' and '.'.
bool ValidBridgeName(const std::string &name);
// False with *error when the values do not make a bridge (kind, port, address, link).
bool CheckBridgeConfig(const BridgeConfig &config, std::string *error);
// The config's profile; false with a one-line *error when it names an unknown talker or type,
// a rate of 0 or a baud rate no serial line has.
bool ProfileOf(const BridgeConfig &config, Profile *profile, std::string *error);

std::vector<BridgeConfig> ReadBridgeConfigs();
LSTATUS WriteBridgeConfig(const BridgeConfig &config);
LSTATUS DeleteBridgeConfig(const std::wstring &name);
void WriteBridgeState(const std::wstring &name, const std::string &state);
std::string ReadBridgeState(const std::wstring &name);
void WriteBridgeDrops(const std::wstring &name, const ProfileDrops &drops);
ProfileDrops ReadBridgeDrops(const std::wstring &name);

} // namespace bridges
