/*
 * Owns one heap copy of the text, or points at a static empty buffer that must never be freed or
 * written; comparing with that buffer's address tells the two apart.
 */
#include "engine/wide_string.h"

#include <cstdarg>
#include <cwchar>
#include <new>

namespace {
WCHAR emptyText[1] = {L'\0'};
}

WideString::WideString() noexcept : text_(emptyText) {}

WideString::~WideString() { Clear(); }

bool WideString::Assign(const WCHAR *text) {
    if (!text || !*text) {
        Clear();
        return true;
    }
    size_t length = wcslen(text);
    WCHAR *copy = new (std::nothrow) WCHAR[length + 1];
    if (!copy)
        return false;
    wmemcpy(copy, text, length + 1);
    // The old text is freed only after the copy is made, so text may point into it.
    Clear();
    text_ = copy;
    return true;
}

bool WideString::Format(const WCHAR *format, ...) {
    WCHAR buffer[512];
    va_list args;
    va_start(args, format);
    int written = vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
    va_end(args);
    if (written < 0)
        return false;
    return Assign(buffer);
}

void WideString::Clear() {
    if (text_ != emptyText)
        delete[] text_;
    text_ = emptyText;
}
