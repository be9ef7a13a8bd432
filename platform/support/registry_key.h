// An open registry key that closes itself, with typed value reads and writes. String values of
// any length are read: the size is asked first, then the value, again when it grew between
// the two calls. Written against the layer's public registry calls; one Key belongs to one
// thread at a time.
#pragma once

#include <platform/registry.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace support {

class Key {
public:
    Key() = default;
    ~Key() { Close(); }
    Key(Key &&other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    Key &operator=(Key &&other) noexcept {
        if (this != &other) {
            Close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    LSTATUS Open(HKEY parent, const std::wstring &path, DWORD access = KEY_READ) {
        Close();
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &key_);
    }
    // Opens the key, making it (and its missing parents) when absent.
    LSTATUS Create(HKEY parent, const std::wstring &path) {
        Close();
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                               nullptr);
    }
    void Close() {
        if (key_)
            RegCloseKey(key_);
        key_ = nullptr;
    }
    HKEY Get() const { return key_; }

    // A REG_SZ value up to its first NUL; false when absent, of another type or unreadable.
    bool ReadString(const wchar_t *name, std::wstring *value) const {
        for (int attempt = 0; attempt < 8; ++attempt) {
            DWORD type = 0, size = 0;
            if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
                type != REG_SZ)
                return false;
            std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, L'\0');
            DWORD got = DWORD(text.size() * sizeof(WCHAR));
            LSTATUS status = RegQueryValueExW(key_, name, nullptr, &type,
                                              reinterpret_cast<BYTE *>(text.data()), &got);
            if (status == ERROR_MORE_DATA)
                continue; // written longer between the two calls
            if (status != ERROR_SUCCESS || type != REG_SZ)
                return false;
            size_t count = std::min<size_t>(got / sizeof(WCHAR), text.size());
            value->assign(text.data(), wcsnlen(text.data(), count));
            return true;
        }
        return false;
    }
    // The string, or "" when ReadString fails.
    std::wstring String(const wchar_t *name) const {
        std::wstring value;
        return ReadString(name, &value) ? value : std::wstring();
    }
    // A REG_DWORD value; false when absent or of another type or size.
    bool ReadDword(const wchar_t *name, DWORD *value) const {
        DWORD type = 0, data = 0, size = sizeof data;
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof data)
            return false;
        *value = data;
        return true;
    }

    LSTATUS WriteString(const wchar_t *name, const std::wstring &value) const {
        return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                              DWORD((value.size() + 1) * sizeof(WCHAR)));
    }
    LSTATUS WriteDword(const wchar_t *name, DWORD value) const {
        return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                              sizeof value);
    }

private:
    HKEY key_ = nullptr;
};

} // namespace support
