#include "core/registry_names.h"

#include "support/text.h"

namespace platform::registry {

std::wstring FoldName(std::wstring_view name) { return support::Folded(name); }

bool NameToUtf8(std::wstring_view name, std::string *utf8) {
    return support::StrictUtf8FromWide(name, utf8);
}

std::wstring NameFromUtf8(std::string_view utf8) {
    std::wstring wide;
    support::StrictWideFromUtf8(utf8, &wide); // stored names are valid; any other byte is U+FFFD
    return wide;
}

} // namespace platform::registry
