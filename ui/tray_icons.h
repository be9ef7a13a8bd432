// The tray icon's three faces: the program icon with a badge for the stream's state, green
// with a fix, amber without one (no fix or stale data), grey without a source. Built from the
// program icon's pixels when the resources are registered.
#pragma once

#include "ui/status_state.h"

#include <platform/ui/resources.h>

#define IDI_TRAY_FIX 129
#define IDI_TRAY_NO_FIX 130
#define IDI_TRAY_NO_SOURCE 131

// The icon resources IDI_TRAY_FIX to IDI_TRAY_NO_SOURCE (16 and 32 pixels each), drawn on
// the first call.
const IconResource *TrayIconResources(UINT *count);
// The icon resource for a state.
UINT TrayIconFor(StreamState state);
