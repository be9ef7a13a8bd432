// Command-line text is UTF-8; the layer's is wide.
#pragma once

#include <string>
#include <string_view>

std::wstring WideFromUtf8(const char *utf8);
std::string Utf8FromWide(std::wstring_view wide);
