#include "text.h"

#include <platform/codepage.h>

#include <vector>

std::wstring WideFromUtf8(const char *utf8) {
    int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (count <= 0)
        return {};
    std::vector<wchar_t> wide(static_cast<size_t>(count));
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), count);
    return std::wstring(wide.data());
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty())
        return {};
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
    if (count <= 0)
        return {};
    std::string text(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), count, nullptr,
                        nullptr);
    return text;
}

std::string ErrorText(DWORD error) {
    switch (error) {
    case ERROR_SERVICE_NOT_ACTIVE: return "no device manager is running";
    case ERROR_FILE_NOT_FOUND: return "the devmgr program was not found";
    case ERROR_NOT_READY: return "the device manager did not start";
    case ERROR_DEV_NOT_EXIST: return "no such device";
    case ERROR_ACCESS_DENIED: return "access denied (the port is open elsewhere)";
    case ERROR_TIMEOUT: return "the device manager did not end in time";
    default: return "error " + std::to_string(error);
    }
}
