/*
 * Fetches integers from kSection and texts from a given section, trying a stack buffer before
 * allocating for long texts.
 */
#include "settings/profile_keys.h"

#include <platform/profile.h>

#include <cwchar>

namespace settings {

int ReadInt(const WCHAR *key, int defaultValue) {
    return static_cast<int>(ProfileGetInt(kSection, key, defaultValue));
}

std::wstring ReadText(const WCHAR *section, const WCHAR *key, const WCHAR *defaultValue) {
    WCHAR small[128];
    DWORD length = ProfileGetString(section, key, defaultValue, small, 128);
    if (length < 128)
        return small;
    // Longer than the first buffer: ask again with room for all of it.
    std::wstring text(length + 1, L'\0');
    length = ProfileGetString(section, key, defaultValue, text.data(), length + 1);
    // Cuts at the first null, dropping the slot kept for the terminator: 200 characters are read
    // into 201 and trimmed to 200.
    text.resize(wcslen(text.c_str()));
    return text;
}

void NameCompanyKey() {
    ProfileSetRegistryKey(kCompanyKey);
    ProfileSetApplicationName(kProfileName);
}

} // namespace settings
