// Bridges configured in the registry, run by the daemon: one subkey of HKLM\Drivers\Bridges
// per bridge, named by the user, with
//   Port   REG_SZ     the device, "COM7:"
//   Kind   REG_SZ     "tcp" or "pty"
//   Listen REG_SZ     tcp: the address, "127.0.0.1:10110" when missing
//   Link   REG_SZ     pty: host path of the symbolic link
//   Mode   REG_DWORD  pty: permissions of the tty, 0660 when missing
//   Group  REG_SZ     pty: group of the tty (a group name); missing: the system's default
//   State  REG_SZ     written by the daemon: "running", "waiting for COM7: (why)" while
//                     the port is missing, or why the bridge is not running
#pragma once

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

    bool operator==(const BridgeConfig &) const = default;
};

// "COM7", "com7:" -> L"COM7:"; empty for anything that is not COM0..COM9.
std::wstring PortName(const std::string &text);
// A name usable as a subkey: 1 to 64 characters of letters, digits, '-', '_' and '.'.
bool ValidBridgeName(const std::string &name);
// False with *error when the values do not make a bridge (kind, port, address, link).
bool CheckBridgeConfig(const BridgeConfig &config, std::string *error);

std::vector<BridgeConfig> ReadBridgeConfigs();
LSTATUS WriteBridgeConfig(const BridgeConfig &config);
LSTATUS DeleteBridgeConfig(const std::wstring &name);
void WriteBridgeState(const std::wstring &name, const std::string &state);
std::string ReadBridgeState(const std::wstring &name);

} // namespace bridges
