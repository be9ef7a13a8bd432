// Pixels of the program icon (icon resource 128), drawn by icons/make_icons.py.
#pragma once

#include <cstdint>

extern const uint32_t kIcon32Pixels[32 * 32];
extern const uint32_t kIcon16Pixels[16 * 16];
