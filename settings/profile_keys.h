// The application's persistent settings: the class library's profile under
// HKEY_CURRENT_USER\Software\Valdor Software\Orbimux\<section>, the names of its keys, and the
// readers every read site uses. Nothing is cached: every read goes to the store, and a value
// that was never written yields the default of the place that reads it (the same key has
// different defaults at different places). Write failures are not reported. User-interface
// thread only.
#pragma once

#include <platform/types.h>

#include <string>

namespace settings {

inline constexpr const WCHAR *kCompanyKey = L"Valdor Software";
inline constexpr const WCHAR *kProfileName = L"Orbimux";
// Everything but the log folder lives in "global"; the log folder in "Global" (the same key,
// since key names do not depend on case).
inline constexpr const WCHAR *kSection = L"global";
inline constexpr const WCHAR *kLogSection = L"Global";

inline constexpr const WCHAR *kLastSerial = L"LastSerial";
inline constexpr const WCHAR *kLastBaudrate = L"LastBaudrate";
inline constexpr const WCHAR *kLastDtr = L"LastDtr";
inline constexpr const WCHAR *kLastRts = L"LastRts";
inline constexpr const WCHAR *kLastInit = L"LastInit";
inline constexpr const WCHAR *kLastNumber = L"LastNumber";
inline constexpr const WCHAR *kLastLocal = L"LastLocal";
inline constexpr const WCHAR *kLogPath = L"LogPath";
// 1: parse GGA, GSV and RMC of every constellation's talker, not only the GPS talker's.
inline constexpr const WCHAR *kAnyTalker = L"AnyTalker";
// 1: poll as soon as the source has bytes and write each poll's sentences in one write; 0 or
// absent: the timer's poll alone, one write per sentence.
inline constexpr const WCHAR *kWakeOnData = L"WakeOnData";
// Key names of the eight modem initialisation presets: "LasInit0" .. "LasInit7".
inline constexpr const WCHAR *kPresetFormat = L"LasInit%d";
inline constexpr int kPresetCount = 8;

// Names the company key and the profile name; the application does this first, before any
// setting is read.
void NameCompanyKey();

// The integer of key in kSection, defaultValue when it was never written.
int ReadInt(const WCHAR *key, int defaultValue);
// The text of key in section, whatever its length; defaultValue when it was never written.
std::wstring ReadText(const WCHAR *section, const WCHAR *key, const WCHAR *defaultValue);

} // namespace settings
