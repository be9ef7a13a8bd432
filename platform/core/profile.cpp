// The application profile on the registry. Every call opens the section key afresh, so a
// value written by one part of the program (or by another process) is seen by the next read.
// Without a company key the values live under HKEY_CURRENT_USER\Software\<application>.
#include <platform/modules.h>
#include <platform/profile.h>
#include <platform/registry.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards the three names below. It is held just while they are read or changed; SectionPath
// returns a finished copy, so registry calls run without it.
std::mutex profileLock;
std::wstring company;
std::wstring application;
// While false, the next SectionPath derives the name from the program file and keeps it.
bool applicationSet = false;

// The program's file name without folder and extension.
std::wstring ProgramName() {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    name = name.substr(name.find_last_of(L'\\') + 1);
    // Only the last extension goes: "Demo.App.exe" becomes "Demo.App". A dot in first place is
    // part of the name.
    if (size_t dot = name.find_last_of(L'.'); dot != std::wstring::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? std::wstring(L"Application") : name;
}

// With company "Maker", application "Demo" and section "View" this gives
// "Software\Maker\Demo\View"; a null or empty section names the application's own key.
std::wstring SectionPath(LPCWSTR section) {
    std::lock_guard<std::mutex> lock(profileLock);
    if (!applicationSet) {
        application = ProgramName();
        applicationSet = true;
    }
    std::wstring path = L"Software\\";
    if (!company.empty())
        path += company + L"\\";
    path += application;
    if (section && *section)
        path += std::wstring(L"\\") + section;
    return path;
}

// Returns null on failure; otherwise the caller must close the key. Reads pass create = false, so
// asking for a missing section leaves no empty key behind.
HKEY OpenSection(LPCWSTR section, bool create) {
    HKEY key = nullptr;
    std::wstring path = SectionPath(section);
    LSTATUS status =
        create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr)
               : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return status == ERROR_SUCCESS ? key : nullptr;
}

// The REG_SZ text of a value; false when missing or of another type.
bool ReadString(LPCWSTR section, LPCWSTR entry, std::wstring *text) {
    HKEY key = OpenSection(section, false);
    if (!key)
        return false;
    DWORD type = 0, size = 0;
    bool found = false;
    if (RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // The first query gave the size. The extra zeroed element is left out of the count passed
        // below, and status and type are checked again because the value may change between the
        // two calls.
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
        DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(WCHAR));
        if (RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()),
                             &got) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // The stored text may lack its NUL or hold a shorter string than its size.
            text->assign(buffer.data(), wcsnlen(buffer.data(), got / sizeof(WCHAR)));
            found = true;
        }
    }
    RegCloseKey(key);
    return found;
}

} // namespace

extern "C" {

PLATFORM_API void ProfileSetRegistryKey(LPCWSTR name) {
    std::lock_guard<std::mutex> lock(profileLock);
    company = name ? name : L"";
}

// A null or empty name clears the flag, so the next call goes back to the program's file name.
PLATFORM_API void ProfileSetApplicationName(LPCWSTR name) {
    std::lock_guard<std::mutex> lock(profileLock);
    applicationSet = name && *name;
    application = applicationSet ? name : L"";
}

// A missing section or entry, another type or a wrong size gives the default. The result is
// unsigned: a stored or default -1 comes back as 4294967295.
PLATFORM_API UINT ProfileGetInt(LPCWSTR section, LPCWSTR entry, int defaultValue) {
    UINT result = static_cast<UINT>(defaultValue);
    HKEY key = OpenSection(section, false);
    if (!key)
        return result;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        result = value;
    RegCloseKey(key);
    return result;
}

// Returns the full length, not the number copied: "abcdef" with count 4 stores "abc" and returns
// 6. A null text or a zero count therefore just asks for the length.
PLATFORM_API DWORD ProfileGetString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue,
                                    LPWSTR text, DWORD count) {
    std::wstring value;
    if (!ReadString(section, entry, &value))
        value = defaultValue ? defaultValue : L"";
    if (text && count > 0) {
        size_t copied = value.size() < count ? value.size() : count - 1;
        std::wmemcpy(text, value.data(), copied);
        text[copied] = 0;
    }
    return static_cast<DWORD>(value.size());
}

PLATFORM_API BOOL ProfileWriteInt(LPCWSTR section, LPCWSTR entry, int value) {
    HKEY key = OpenSection(section, true);
    if (!key)
        return FALSE;
    DWORD data = static_cast<DWORD>(value);
    LSTATUS status = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data),
                                    sizeof data);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// A null value deletes the entry, while empty text is stored as an empty string. Deleting opens
// without creating, and an entry already missing counts as success.
PLATFORM_API BOOL ProfileWriteString(LPCWSTR section, LPCWSTR entry, LPCWSTR value) {
    if (!value) {
        HKEY key = OpenSection(section, false);
        if (!key)
            return TRUE; // nothing to delete
        LSTATUS status = RegDeleteValueW(key, entry);
        RegCloseKey(key);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    HKEY key = OpenSection(section, true);
    if (!key)
        return FALSE;
    // The stored size is in bytes and includes the terminating NUL.
    const DWORD size = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(WCHAR));
    LSTATUS status =
        RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

} // extern "C"
