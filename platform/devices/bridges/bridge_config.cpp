#include "bridges/bridge_config.h"

#include "bridges/listen_address.h"

#include <platform/codepage.h>
#include <platform/registry.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <cwchar>
#include <string>

namespace bridges {

namespace {

std::string Narrow(const std::wstring &wide) {
    if (wide.empty())
        return {};
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
    if (count <= 0)
        return {};
    std::string text(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), count, nullptr,
                        nullptr);
    return text;
}

std::wstring KeyOf(const std::wstring &name) { return std::wstring(kBridgesKey) + L"\\" + name; }

std::wstring ReadString(HKEY key, const wchar_t *name) {
    WCHAR text[1024] = {};
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return L"";
    return std::wstring(text, wcsnlen(text, size / sizeof(WCHAR)));
}

void WriteString(HKEY key, const wchar_t *name, const std::wstring &value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(WCHAR)));
}

} // namespace

std::wstring PortName(const std::string &text) {
    if (text.size() < 4 || text.size() > 5 || strncasecmp(text.c_str(), "COM", 3) != 0 ||
        text[3] < '0' || text[3] > '9' || (text.size() == 5 && text[4] != ':'))
        return L"";
    return L"COM" + std::wstring(1, wchar_t(text[3])) + L":";
}

bool ValidBridgeName(const std::string &name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

bool CheckBridgeConfig(const BridgeConfig &config, std::string *error) {
    if (PortName(Narrow(config.port)).empty()) {
        *error = "bad port '" + Narrow(config.port) + "' (COM0 to COM9)";
        return false;
    }
    if (config.kind == L"tcp") {
        ListenAddress address;
        return ParseListenAddress(config.listen.empty() ? kDefaultListen : Narrow(config.listen),
                                  &address, error);
    }
    if (config.kind == L"pty") {
        if (config.link.empty() || config.link[0] != L'/') {
            *error = "a pty bridge needs an absolute link path";
            return false;
        }
        if (config.mode > 0777) {
            *error = "bad mode (0 to 0777)";
            return false;
        }
        return true;
    }
    *error = "bad kind '" + Narrow(config.kind) + "' (tcp or pty)";
    return false;
}

std::vector<BridgeConfig> ReadBridgeConfigs() {
    std::vector<BridgeConfig> configs;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBridgesKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return configs;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD count = 256;
        if (RegEnumKeyExW(root, i, name, &count, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        BridgeConfig config;
        config.name.assign(name, count);
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, config.name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        config.port = ReadString(key, L"Port");
        config.kind = ReadString(key, L"Kind");
        config.listen = ReadString(key, L"Listen");
        config.link = ReadString(key, L"Link");
        DWORD mode = 0, size = sizeof mode, type = 0;
        if (RegQueryValueExW(key, L"Mode", nullptr, &type, reinterpret_cast<BYTE *>(&mode), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            config.mode = mode;
        RegCloseKey(key);
        configs.push_back(config);
    }
    RegCloseKey(root);
    return configs;
}

LSTATUS WriteBridgeConfig(const BridgeConfig &config) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(config.name).c_str(), 0, nullptr,
                                     0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    WriteString(key, L"Port", config.port);
    WriteString(key, L"Kind", config.kind);
    RegDeleteValueW(key, L"Listen");
    RegDeleteValueW(key, L"Link");
    RegDeleteValueW(key, L"Mode");
    RegDeleteValueW(key, L"State");
    if (config.kind == L"tcp") {
        WriteString(key, L"Listen", config.listen.empty() ? L"127.0.0.1:10110" : config.listen);
    } else {
        WriteString(key, L"Link", config.link);
        DWORD mode = config.mode;
        RegSetValueExW(key, L"Mode", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&mode),
                       sizeof mode);
    }
    RegCloseKey(key);
    return ERROR_SUCCESS;
}

LSTATUS DeleteBridgeConfig(const std::wstring &name) {
    return RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
}

void WriteBridgeState(const std::wstring &name, const std::string &state) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return;
    std::wstring wide(state.begin(), state.end()); // the daemon's messages are ASCII
    WriteString(key, L"State", wide);
    RegCloseKey(key);
}

std::string ReadBridgeState(const std::wstring &name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    std::string state = Narrow(ReadString(key, L"State"));
    RegCloseKey(key);
    return state;
}

} // namespace bridges
