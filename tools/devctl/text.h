// Command-line text is UTF-8; the layer's is wide. The support library's lossless codec, so a
// host path given on the command line reaches the registry and comes back byte for byte.
#pragma once

#include "support/text.h"

#include <platform/types.h>

#include <string>

using support::Utf8FromWide;
using support::WideFromUtf8;

// The user's words for a last error of the device calls ("no such device").
std::string ErrorText(DWORD error);
