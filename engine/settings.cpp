/*
 * Ties each engine setting to its profile key and default; no value is kept here, so each call
 * goes back to the profile helpers.
 */
#include "engine/settings.h"

#include <platform/profile.h>

namespace settings {

int RestoreBaudrate() { return ReadInt(kLastBaudrate, 4800); }
int LastLocal() { return ReadInt(kLastLocal, -1); }

std::wstring LogPath() { return ReadText(kLogSection, kLogPath, kDefaultLogPath); }

void WriteLastLocal(int port) { ProfileWriteInt(kSection, kLastLocal, port); }

// A stored 2 also reads as on.
bool AnyTalker() { return ReadInt(kAnyTalker, 0) != 0; }

void WriteAnyTalker(bool on) { ProfileWriteInt(kSection, kAnyTalker, on ? 1 : 0); }

bool WakeOnData() { return ReadInt(kWakeOnData, 0) != 0; }

void WriteWakeOnData(bool on) { ProfileWriteInt(kSection, kWakeOnData, on ? 1 : 0); }

} // namespace settings
