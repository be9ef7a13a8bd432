// One text codec and one case rule for the layer and the programs built beside it (devmgr,
// the host serial driver, the bridges, devctl). Host text is UTF-8, the API's is wide
// (UTF-32 WCHAR).
//
// Lossless: a host byte that is not part of valid UTF-8 becomes U+DC80+byte and goes back to
// the same byte, so every host name, path and argument survives the round trip. Strict: for
// text that must be Unicode (stored registry names): encoding refuses a character that is not
// a Unicode scalar value, decoding turns each byte that is not valid UTF-8 into U+FFFD.
//
// Folding is the simple case mapping used for case-insensitive name lookup (Latin, Greek,
// Cyrillic letters); every place that compares names without regard to case uses it.
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

namespace support {

std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);

// False (and *utf8 cleared) when wide holds a surrogate or a value past U+10FFFF.
bool StrictUtf8FromWide(std::wstring_view wide, std::string *utf8);
// False when some byte was not valid UTF-8 (each such byte is U+FFFD in *wide).
bool StrictWideFromUtf8(std::string_view utf8, std::wstring *wide);

WCHAR FoldCase(WCHAR c);
std::wstring Folded(std::wstring_view text);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

} // namespace support
