/*
 * Converts text by calling each code page function twice, first for the length and then for the
 * data; empty or failed input gives an empty string.
 */
#include "devices/devmgr/wide_text.h"

#include <platform/codepage.h>

#include <cwctype>
#include <vector>

namespace devmgr {

std::string Utf8Of(const std::wstring &wide) {
    if (wide.empty())
        return "";
    // The explicit length means no terminator is counted and embedded nulls survive: L"é" gives n
    // = 2.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return "";
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr,
                        nullptr);
    return text;
}

std::wstring WideOf(const std::string &utf8) {
    if (utf8.empty())
        return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0)
        return L"";
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::wstring FoldedName(const std::wstring &name) {
    std::wstring folded = name;
    // Folds unit by unit, so the length never changes.
    for (wchar_t &c : folded)
        c = wchar_t(std::towlower(wint_t(c)));
    return folded;
}

} // namespace devmgr
