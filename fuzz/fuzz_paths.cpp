// Device paths and registry paths. The input is read as 16-bit characters up to the first
// NUL (a path), and whatever follows is a registry value (its first byte the type). Checks
// that a device path maps to a host path inside the device root unless it names "\Host",
// that no "." or ".." survives in a host path, and that a value written under a key named
// by the same text reads back exactly (type and bytes) through a fresh open of the key.
#include "fuzz_support.h"

#include <platform/files.h>
#include <platform/registry.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace {

bool NamesHost(const std::wstring &path) {
    std::wstring lower;
    for (wchar_t c : path)
        lower += wchar_t(std::towlower(wint_t(c)));
    return lower.find(L"host") != std::wstring::npos;
}

void CheckDevicePath(const std::wstring &path) {
    std::vector<char> host(8192);
    const DWORD length =
        PlatformHostPathFromDevicePath(path.c_str(), host.data(), DWORD(host.size()));
    if (length == 0)
        return;
    const std::string mapped(host.data(), length);
    fuzz::Check(mapped.size() == std::strlen(host.data()));
    fuzz::Check(!mapped.empty() && mapped[0] == '/');
    for (const char *part : {"/../", "/./"})
        fuzz::Check(mapped.find(part) == std::string::npos);
    for (const char *tail : {"/..", "/."})
        fuzz::Check(mapped.size() < std::strlen(tail) ||
                    mapped.compare(mapped.size() - std::strlen(tail), std::string::npos, tail) !=
                        0);
    if (!NamesHost(path)) {
        const std::string &root = fuzz::DeviceRoot();
        fuzz::Check(mapped == root || mapped.compare(0, root.size() + 1, root + "/") == 0);
    }
}

void CheckRegistryValue(const std::wstring &path, const uint8_t *data, size_t size) {
    if (size == 0)
        return;
    const DWORD type = data[0] % 12;
    const std::wstring key = L"Software\\Fuzz\\" + path;
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, 0, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return;
    const bool set =
        RegSetValueExW(handle, L"v", 0, type, data + 1, DWORD(size - 1)) == ERROR_SUCCESS;
    RegCloseKey(handle);
    if (set) {
        fuzz::Check(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, 0, &handle) == ERROR_SUCCESS);
        DWORD readType = 0, readSize = 0;
        fuzz::Check(RegQueryValueExW(handle, L"v", nullptr, &readType, nullptr, &readSize) ==
                    ERROR_SUCCESS);
        std::vector<BYTE> back(readSize + 1);
        fuzz::Check(RegQueryValueExW(handle, L"v", nullptr, &readType, back.data(), &readSize) ==
                    ERROR_SUCCESS);
        fuzz::Check(readType == type);
        fuzz::Check(readSize == size - 1 && std::memcmp(back.data(), data + 1, readSize) == 0);
        RegCloseKey(handle);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Fuzz");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::DeviceRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::wstring path;
    size_t at = 0;
    for (; at + 2 <= size; at += 2) {
        const wchar_t c = wchar_t(data[at] | (data[at + 1] << 8));
        if (c == 0) {
            at += 2;
            break;
        }
        path += c;
    }
    if (path.size() > 2000)
        return 0;
    CheckDevicePath(path);
    CheckRegistryValue(path, data + std::min(at, size), size - std::min(at, size));
    return 0;
}
