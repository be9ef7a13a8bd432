// Text helpers of the layer: host names are UTF-8, the API's are wide (UTF-32 WCHAR).
// A host byte that is not valid UTF-8 becomes U+DC80+byte and goes back to the same byte,
// so every host name survives the round trip. Folding is the simple case mapping used for
// case-insensitive name lookup (Latin, Greek, Cyrillic letters).
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

namespace platform {

std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);

WCHAR FoldCase(WCHAR c);
std::wstring Folded(std::wstring_view text);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

// Matches a file-name pattern with '*' (any run) and '?' (one character), case-insensitive.
// "*.*" matches every name, as on the device.
bool MatchPattern(std::wstring_view pattern, std::wstring_view name);

} // namespace platform
