/*
 * Finds serial ports by walking the subkeys of Drivers\Active, following each one's Key value to a
 * driver key and reporting the drivers whose PREFIX is COM. An entry that cannot be followed is
 * skipped, so it does not end the walk. The sink is called during the walk, in registry order,
 * while the keys are still open.
 */
#include "ui/port_enum.h"

#include <platform/registry.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

// Reads a REG_SZ-like value into a buffer of `count` characters; true only when the whole
// value fitted. The text is always terminated, even if the stored value was not.
bool ReadText(HKEY key, const WCHAR *name, WCHAR *text, DWORD count, DWORD *type) {
    // The registry counts bytes, the callers count characters.
    DWORD size = count * sizeof(WCHAR);
    text[0] = L'\0';
    if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE *>(text), &size) !=
        ERROR_SUCCESS) {
        text[0] = L'\0';
        return false;
    }
    DWORD length = size / sizeof(WCHAR);
    // A 3-character value stored without a terminator gets one at index 3; one that fills the
    // buffer has its last character overwritten.
    text[length < count ? length : count - 1] = L'\0';
    return true;
}

int32_t ReadNumber(HKEY key, const WCHAR *name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // A value that is absent or larger than 32 bits gives -1, and the port is still reported.
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size) !=
        ERROR_SUCCESS)
        return -1;
    return static_cast<int32_t>(value);
}

// "[<last component>]" of a driver key path, cut to the buffer.
void BracketedLastComponent(const WCHAR *path, WCHAR *name, size_t count) {
    // "Drivers\BuiltIn\Serial" gives "[Serial]"; a path without a backslash is used whole.
    const WCHAR *slash = wcsrchr(path, L'\\');
    std::wstring text = L"[";
    text += slash ? slash + 1 : path;
    text += L"]";
    // Leaves room for the terminator that wcscpy adds; a name cut here loses its closing bracket.
    text.resize(std::min(text.size(), count - 1));
    wcscpy(name, text.c_str());
}

void ReportDriver(HKEY active, const WCHAR *subkeyName, PortEnumSink &sink) {
    HKEY subkey = nullptr;
    if (RegOpenKeyExW(active, subkeyName, 0, KEY_READ, &subkey) != ERROR_SUCCESS)
        return;
    WCHAR driverPath[kPortTextSize];
    DWORD type = REG_NONE;
    HKEY driver = nullptr;
    if (ReadText(subkey, L"Key", driverPath, kPortTextSize, &type) && type == REG_SZ &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverPath, 0, KEY_READ, &driver) == ERROR_SUCCESS) {
        WCHAR prefix[16];
        // Compares the whole prefix without regard to case: "com" matches, "COM1" does not.
        if (ReadText(driver, L"PREFIX", prefix, 16, nullptr) && wcscasecmp(prefix, L"COM") == 0) {
            int32_t index = ReadNumber(driver, L"INDEX");
            int32_t order = ReadNumber(driver, L"ORDER");
            WCHAR name[kPortTextSize];
            if (!ReadText(driver, L"FRIENDLYNAME", name, kPortTextSize, nullptr))
                BracketedLastComponent(driverPath, name, kPortTextSize);
            sink.OnPortFound(index, order, name);
        }
        RegCloseKey(driver);
    }
    RegCloseKey(subkey);
}

} // namespace

void EnumerateComPorts(PortEnumSink &sink) {
    HKEY active = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Active", 0, KEY_READ, &active) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        WCHAR subkeyName[kPortTextSize];
        // Set again on each round, because RegEnumKeyExW replaces it with the length of the name
        // it read; a longer name after a short one would otherwise not fit.
        DWORD length = kPortTextSize;
        LSTATUS status =
            RegEnumKeyExW(active, i, subkeyName, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue; // a name too long for the buffer: not one of the device's entries
        // Running out of subkeys ends the loop here, as does any other error; ports already
        // reported stand.
        if (status != ERROR_SUCCESS)
            break;
        subkeyName[kPortTextSize - 1] = L'\0';
        ReportDriver(active, subkeyName, sink);
    }
    RegCloseKey(active);
}
