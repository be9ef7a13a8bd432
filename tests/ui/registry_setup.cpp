/*
 * Writes driver keys straight into the machine registry and reads back the stored profile values,
 * so that a test can prepare its ports first and check afterwards what a dialog saved. The value
 * writers share one helper that creates the key, and each closes the handle it got.
 * WriteActiveEntry builds a list entry and its driver key on top of them.
 */
#include "ui/registry_setup.h"

#include "engine/settings.h"

#include <platform/profile.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

namespace uitest {

namespace {

// The caller must close the returned handle.
HKEY CreateMachineKey(const std::wstring &path) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    return key;
}

} // namespace

void WriteMachineDword(const std::wstring &path, const std::wstring &name, DWORD value) {
    HKEY key = CreateMachineKey(path);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                   sizeof(value));
    RegCloseKey(key);
}

void WriteMachineText(const std::wstring &path, const std::wstring &name,
                      const std::wstring &value) {
    HKEY key = CreateMachineKey(path);
    // The size is in bytes and includes the terminating null, so L"COM" is stored as 4 *
    // sizeof(WCHAR) bytes.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

void WriteActiveEntry(const std::wstring &activeName, const std::wstring &driverPath,
                      const std::wstring &prefix, int index, int order,
                      const std::wstring &friendlyName) {
    WriteMachineText(L"Drivers\\Active\\" + activeName, L"Key", driverPath);
    // Creates the driver key even when every value below is left out, so that "Key" does not point
    // to a missing key.
    HKEY driver = CreateMachineKey(driverPath);
    RegCloseKey(driver);
    if (!prefix.empty())
        WriteMachineText(driverPath, L"Prefix", prefix);
    if (index != -1)
        WriteMachineDword(driverPath, L"Index", static_cast<DWORD>(index));
    if (order != -1)
        WriteMachineDword(driverPath, L"Order", static_cast<DWORD>(order));
    if (!friendlyName.empty())
        WriteMachineText(driverPath, L"FriendlyName", friendlyName);
}

std::vector<std::wstring> ProfileValueOrder() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\global", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // The call replaces count with the length of the name it read, so it must be set back to
        // the full buffer, in characters, on each round.
        DWORD count = 64;
        if (RegEnumValueW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

int ProfileInt(const wchar_t *key, int fallback) {
    return static_cast<int>(ProfileGetInt(settings::kSection, key, fallback));
}

std::wstring ProfileText(const wchar_t *key, const wchar_t *fallback) {
    WCHAR text[256];
    ProfileGetString(settings::kSection, key, fallback, text, 256);
    return text;
}

} // namespace uitest
