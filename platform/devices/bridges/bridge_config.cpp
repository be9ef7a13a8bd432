/*
 * Moves bridge settings between BridgeConfig and one registry subkey per bridge, and checks
 * whether they make a bridge. CheckBridgeConfig first builds the profile through ProfileOf, then
 * looks at the port and at what the kind needs. Reading and writing check nothing themselves, so a
 * caller that needs a sound config has to ask for the check. The run state and the drop counts
 * live in the same subkey as the settings, so rewriting a config clears them and deleting it
 * removes them. Nothing is cached: each call opens the registry anew.
 */
#include "bridges/bridge_config.h"

#include "bridges/listen_address.h"

#include "support/registry_key.h"
#include "support/text.h"

#include <platform/registry.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace bridges {

using support::Key;

namespace {

// The name becomes one path component, which holds only for names without a backslash;
// ValidBridgeName refuses those.
std::wstring KeyOf(const std::wstring &name) { return std::wstring(kBridgesKey) + L"\\" + name; }

} // namespace

std::wstring PortName(const std::string &text) {
    // The length is tested first, so text[3] and text[4] exist when read. "com7" and "COM7:" both
    // give "COM7:", while "COM10" fails because its fifth character is not a colon.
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

// The profile is reset first and filled step by step, so after a failure it may hold the parts
// parsed so far and must not be used. The first part that fails sets the error and stops the rest.
bool ProfileOf(const BridgeConfig &config, Profile *profile, std::string *error) {
    *profile = Profile{};
    if (!ParseTalker(support::Utf8FromWide(config.talker), profile, error) ||
        !ParseSentenceList(support::Utf8FromWide(config.sentences), &profile->sentences, error) ||
        !ParseSentenceList(support::Utf8FromWide(config.drop), &profile->drop, error))
        return false;
    // Zero means unused for both values. The baud rate goes through ParseBaud as text so that one
    // table decides: 4800 passes, 4801 does not.
    if (config.rateMs > 86400000 ||
        (config.baud && !ParseBaud(std::to_string(config.baud), &profile->baud, error))) {
        // Only the rate needs a message here; ParseBaud has already set its own.
        if (config.rateMs > 86400000)
            *error = "bad rate (more than a day)";
        return false;
    }
    profile->rateMs = config.rateMs;
    return true;
}

bool CheckBridgeConfig(const BridgeConfig &config, std::string *error) {
    // Built only for the verdict and then discarded; a caller that wants the profile calls
    // ProfileOf.
    Profile profile;
    if (!ProfileOf(config, &profile, error))
        return false;
    if (PortName(support::Utf8FromWide(config.port)).empty()) {
        *error = "bad port '" + support::Utf8FromWide(config.port) + "' (COM0 to COM9)";
        return false;
    }
    // Kinds are compared exactly, so "TCP" is refused.
    if (config.kind == L"tcp") {
        ListenAddress address;
        return ParseListenAddress(config.listen.empty() ? kDefaultListen
                                                        : support::Utf8FromWide(config.listen),
                                  &address, error);
    }
    if (config.kind == L"pty") {
        if (config.link.empty() || config.link[0] != L'/') {
            *error = "a pty bridge needs an absolute link path";
            return false;
        }
        // Only the nine permission bits are accepted; 01777, with the sticky bit, is refused.
        if (config.mode > 0777) {
            *error = "bad mode (0 to 0777)";
            return false;
        }
        return true;
    }
    *error = "bad kind '" + support::Utf8FromWide(config.kind) + "' (tcp or pty)";
    return false;
}

std::vector<BridgeConfig> ReadBridgeConfigs() {
    std::vector<BridgeConfig> configs;
    Key root;
    if (root.Open(HKEY_LOCAL_MACHINE, kBridgesKey) != ERROR_SUCCESS)
        return configs;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // In and out: the room in the buffer before the call, the length of the name after it, so
        // it is set afresh on each round.
        DWORD count = 256;
        if (RegEnumKeyExW(root.Get(), i, name, &count, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        BridgeConfig config;
        config.name.assign(name, count);
        Key key;
        // A subkey that cannot be opened, such as one deleted since it was enumerated, is skipped
        // without ending the list.
        if (key.Open(root.Get(), config.name) != ERROR_SUCCESS)
            continue;
        config.port = key.String(L"Port");
        config.kind = key.String(L"Kind");
        config.listen = key.String(L"Listen");
        config.link = key.String(L"Link");
        config.group = key.String(L"Group");
        DWORD mode = 0;
        // Goes through a local so that a missing value leaves the default of 0660, while a stored
        // 0 counts as given.
        if (key.ReadDword(L"Mode", &mode))
            config.mode = mode;
        config.talker = key.String(L"Talker");
        config.sentences = key.String(L"Sentences");
        config.drop = key.String(L"Drop");
        key.ReadDword(L"RateMs", &config.rateMs);
        key.ReadDword(L"Baud", &config.baud);
        configs.push_back(config);
    }
    return configs;
}

LSTATUS WriteBridgeConfig(const BridgeConfig &config) {
    Key key;
    LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, KeyOf(config.name));
    if (status != ERROR_SUCCESS)
        return status;
    key.WriteString(L"Port", config.port);
    key.WriteString(L"Kind", config.kind);
    // The subkey may exist from an earlier config. Without these deletions a tcp bridge turned
    // into a pty one would keep its Listen, and an option since dropped would still be read back.
    RegDeleteValueW(key.Get(), L"Listen");
    RegDeleteValueW(key.Get(), L"Link");
    RegDeleteValueW(key.Get(), L"Mode");
    RegDeleteValueW(key.Get(), L"Group");
    // State and the three counts describe the run of the previous config, so they go too.
    for (const wchar_t *value : {L"State", L"Talker", L"Sentences", L"Drop", L"RateMs", L"Baud",
                                 L"DroppedCycles", L"DroppedBytes", L"BadLines"})
        RegDeleteValueW(key.Get(), value);
    if (config.kind == L"tcp") {
        // The default is written out, so a config saved with an empty address reads back with this
        // one.
        key.WriteString(L"Listen", config.listen.empty() ? L"127.0.0.1:10110" : config.listen);
    } else {
        // Anything but "tcp" is stored as a pty bridge.
        key.WriteString(L"Link", config.link);
        key.WriteDword(L"Mode", config.mode);
        if (!config.group.empty())
            key.WriteString(L"Group", config.group);
    }
    if (!config.talker.empty())
        key.WriteString(L"Talker", config.talker);
    if (!config.sentences.empty())
        key.WriteString(L"Sentences", config.sentences);
    if (!config.drop.empty())
        key.WriteString(L"Drop", config.drop);
    // Zero is stored as no value at all, the registry's form of "not used".
    if (config.rateMs)
        key.WriteDword(L"RateMs", config.rateMs);
    if (config.baud)
        key.WriteDword(L"Baud", config.baud);
    return ERROR_SUCCESS;
}

LSTATUS DeleteBridgeConfig(const std::wstring &name) {
    return RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
}

void WriteBridgeState(const std::wstring &name, const std::string &state) {
    Key key;
    // Opens and does not create, so a late message cannot bring back the subkey of a deleted
    // bridge.
    if (key.Open(HKEY_LOCAL_MACHINE, KeyOf(name), KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    std::wstring wide(state.begin(), state.end()); // the daemon's messages are ASCII
    key.WriteString(L"State", wide);
}

std::string ReadBridgeState(const std::wstring &name) {
    Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, KeyOf(name)) != ERROR_SUCCESS)
        return "";
    return support::Utf8FromWide(key.String(L"State"));
}

} // namespace bridges

namespace bridges {

void WriteBridgeDrops(const std::wstring &name, const ProfileDrops &drops) {
    Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, KeyOf(name), KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    // These replace the stored counts rather than add to them, so the caller passes totals.
    key.WriteDword(L"DroppedCycles", DWORD(drops.cycles));
    key.WriteDword(L"DroppedBytes", DWORD(drops.bytes));
    key.WriteDword(L"BadLines", DWORD(drops.badLines));
}

ProfileDrops ReadBridgeDrops(const std::wstring &name) {
    ProfileDrops drops;
    Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, KeyOf(name)) != ERROR_SUCCESS)
        return drops;
    // Shared by the three reads, and copied only after a read that succeeded, so a missing count
    // leaves its field at the default instead of taking the previous one's value.
    DWORD value = 0;
    if (key.ReadDword(L"DroppedCycles", &value))
        drops.cycles = value;
    if (key.ReadDword(L"DroppedBytes", &value))
        drops.bytes = value;
    if (key.ReadDword(L"BadLines", &value))
        drops.badLines = value;
    return drops;
}

} // namespace bridges
