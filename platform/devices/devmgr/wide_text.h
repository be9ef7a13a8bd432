// UTF-8 and wide text for the daemon's names and logs, through the layer's code pages.
#pragma once

#include <string>

namespace devmgr {

std::string Utf8Of(const std::wstring &wide);
std::wstring WideOf(const std::string &utf8);
// Lower-case copy for comparing names ("COM7:" and "com7:" are one device).
std::wstring FoldedName(const std::wstring &name);

} // namespace devmgr
