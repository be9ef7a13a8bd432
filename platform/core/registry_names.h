// Key and value names of the registry store: the folded form that lookups compare, and the
// UTF-8 form kept in the database. Folding is the layer's own (the one file names use), so
// "GLOBAL", "Global" and "global" name the same key, and so do "CONFIGURACIÓN" and
// "configuración". The stored UTF-8 is strict: a name that is not Unicode text is refused.
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

namespace platform::registry {

std::wstring FoldName(std::wstring_view name);

// UTF-8 of a wide name; false when it holds a character that is not a Unicode scalar value.
bool NameToUtf8(std::wstring_view name, std::string *utf8);
// Wide text of a stored UTF-8 name (stored names are always valid UTF-8).
std::wstring NameFromUtf8(std::string_view utf8);

} // namespace platform::registry
