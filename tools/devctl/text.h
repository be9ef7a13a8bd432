// Command-line text is UTF-8; the layer's is wide.
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

std::wstring WideFromUtf8(const char *utf8);
std::string Utf8FromWide(std::wstring_view wide);
// The user's words for a last error of the device calls ("no such device").
std::string ErrorText(DWORD error);
