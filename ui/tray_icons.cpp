/*
 * Builds the tray faces once by painting a coloured disc over copies of the program icon, and maps
 * each stream state to one of them. The pixel, image and resource tables point to one another and
 * live at file level, so the returned pointer stays valid.
 */
#include "ui/tray_icons.h"

#include "ui/icon_images.h"

#include <cstdint>

namespace {

uint32_t Badged16[3][16 * 16];
uint32_t Badged32[3][32 * 32];
IconImage Images[3][2];
IconResource Resources[3];

// The badge: a disc at the bottom right with a dark rim, over the program icon.
void DrawBadge(uint32_t *pixels, const uint32_t *icon, int size, uint32_t colour) {
    // Scales with the icon: at 16 pixels the centre is 11.2, the radius 4.64 and the rim 1 pixel
    // wide; at 32 all three double.
    const double centre = size * 0.70, radius = size * 0.29;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Measures from the middle of the pixel, and compares squares to avoid a root.
            double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
            double d = dx * dx + dy * dy;
            uint32_t p = icon[y * size + x];
            if (d <= radius * radius)
                p = d >= (radius - size / 16.0) * (radius - size / 16.0) ? 0xFF202020u : colour;
            pixels[y * size + x] = p;
        }
}

} // namespace

const IconResource *TrayIconResources(UINT *count) {
    static const bool drawn = [] {
        const uint32_t colours[3] = {0xFF22B14Cu, 0xFFFFA500u, 0xFF9A9A9Au};
        for (int i = 0; i < 3; ++i) {
            DrawBadge(Badged16[i], kIcon16Pixels, 16, colours[i]);
            DrawBadge(Badged32[i], kIcon32Pixels, 32, colours[i]);
            Images[i][0] = {32, 32, Badged32[i]};
            Images[i][1] = {16, 16, Badged16[i]};
            // Relies on the three IDI_TRAY ids being consecutive and in the order of the colours.
            Resources[i] = {(UINT)(IDI_TRAY_FIX + i), Images[i], 2};
        }
        return true;
    }();
    (void)drawn;
    *count = 3;
    return Resources;
}

UINT TrayIconFor(StreamState state) {
    switch (state) {
    case StreamState::Fix:
        return IDI_TRAY_FIX;
    case StreamState::NoFix:
    case StreamState::Stale:
        return IDI_TRAY_NO_FIX;
    case StreamState::NoSource:
        break;
    }
    return IDI_TRAY_NO_SOURCE;
}
