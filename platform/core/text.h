// Text helpers of the layer: host names are UTF-8, the API's are wide (UTF-32 WCHAR). The
// codec and the case rule are the support library's (lossless: every host name survives the
// round trip); this adds file-name patterns.
#pragma once

#include "support/text.h"

#include <platform/types.h>

#include <string>
#include <string_view>

namespace platform {

using support::EqualNoCase;
using support::FoldCase;
using support::Folded;
using support::Utf8FromWide;
using support::WideFromUtf8;

// Matches a file-name pattern with '*' (any run) and '?' (one character), case-insensitive.
// "*.*" matches every name, as on the device.
bool MatchPattern(std::wstring_view pattern, std::wstring_view name);

} // namespace platform
