// A string object that is one pointer wide: the address of its NUL-terminated wide text,
// never null (an empty string points at a shared empty text). Plug-ins read the engine's
// strings through that one word, so nothing else may be stored here.
#pragma once

#include <platform/types.h>

class WideString {
public:
    WideString() noexcept;
    ~WideString();
    WideString(const WideString &) = delete;
    WideString &operator=(const WideString &) = delete;

    const WCHAR *c_str() const { return text_; }
    bool IsEmpty() const { return text_[0] == L'\0'; }

    // Replaces the text with a copy. False (text unchanged) when memory runs out.
    bool Assign(const WCHAR *text);
    // Replaces the text with a formatted one (swprintf conventions: %ls for wide text),
    // at most 511 characters. False (text unchanged) when it does not fit or memory runs out.
    bool Format(const WCHAR *format, ...);
    void Clear();

private:
    WCHAR *text_;
};

static_assert(sizeof(WideString) == sizeof(void *), "a string object is one pointer");
