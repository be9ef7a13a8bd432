// The application's persistent settings: the class library's profile under
// HKEY_CURRENT_USER\Software\Valdor Software\Orbimux\<section>. Nothing is cached: every read
// goes to the store, and a value that was never written yields the default of the place that
// reads it (the same key has different defaults at different places). Write failures are not
// reported. User-interface thread only.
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

inline constexpr const WCHAR *kDefaultInit = L"AT\r\nATZ\r\n";
inline constexpr const WCHAR *kDefaultNumber = L"069332468";
inline constexpr const WCHAR *kDefaultPreset = L"#Nueva configuración\r\n";
inline constexpr const WCHAR *kDefaultLogPath = L"\\My Documents\\";

// Names the company key and the profile name; the application does this first, before any
// setting is read.
void NameCompanyKey();

// Read sites, each with its own default.
int ConnectionDialogSerial();   // LastSerial, 1
int SerialDialogSerial();       // LastSerial, 1
int ConnectionDialogBaudrate(); // LastBaudrate, 115200
int RestoreBaudrate();          // LastBaudrate, 4800 (engine start-up)
int LastDtr();                  // 1 (connection and serial settings dialogs)
int LastRts();                  // 1
std::wstring LastInit();        // "AT\r\nATZ\r\n"
std::wstring LastNumber();      // "069332468"
int LastLocal();                // -1 (engine start-up)
// Preset n (0..7; others wrap modulo 8), "#Nueva configuración\r\n" when not stored.
std::wstring InitPreset(int n);
std::wstring LogPath(); // "\My Documents\"
// AnyTalker, 0 (engine start-up and the frame's timer, so a change made from outside takes
// effect within a tick). Any value but 0 turns the reading on.
bool AnyTalker();
// WakeOnData, 0 (read like AnyTalker: at start-up and when the registry changed).
bool WakeOnData();

// Write sites.
// Destruction of the serial settings dialog, after OK or Cancel: LastDtr, LastRts, LastInit,
// LastNumber, LastSerial, then LastBaudrate, in this order; after Cancel (writeBaudrate
// false) LastBaudrate is left as it was.
void WriteSerialDialog(int dtr, int rts, const WCHAR *init, const WCHAR *number, int serial,
                       int baudrate, bool writeBaudrate);
// The source selection: the chosen local port, or -1 for log replay, UDP input or no input.
void WriteLastLocal(int port);
// The menu's check item: AnyTalker 1 or 0.
void WriteAnyTalker(bool on);
// The menu's check item: WakeOnData 1 or 0.
void WriteWakeOnData(bool on);

} // namespace settings
