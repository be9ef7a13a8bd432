// The engine's settings in the application's profile (settings/profile_keys.h, included
// here): the baud rate and local port restored at start-up, the log folder, and the two
// switches of the menu. The dialogs' remembered values are settings/dialog_settings.h.
// User-interface thread only.
#pragma once

#include "settings/profile_keys.h"

#include <platform/types.h>

#include <string>

namespace settings {

inline constexpr const WCHAR *kDefaultLogPath = L"\\My Documents\\";

// Read sites, each with its own default.
int RestoreBaudrate();  // LastBaudrate, 4800 (engine start-up)
int LastLocal();        // -1 (engine start-up)
std::wstring LogPath(); // "\My Documents\"
// AnyTalker, 0 (engine start-up and the frame's timer, so a change made from outside takes
// effect within a tick). Any value but 0 turns the reading on.
bool AnyTalker();
// WakeOnData, 0 (read like AnyTalker: at start-up and when the registry changed).
bool WakeOnData();

// Write sites.
// The source selection: the chosen local port, or -1 for log replay, UDP input or no input.
void WriteLastLocal(int port);
// The menu's check item: AnyTalker 1 or 0.
void WriteAnyTalker(bool on);
// The menu's check item: WakeOnData 1 or 0.
void WriteWakeOnData(bool on);

} // namespace settings
