// The values that the connection dialog and the serial settings dialog remember between runs:
// the port, its speed and lines, the modem's initialisation text, the number dialled and the
// eight initialisation presets. Read and written as the rest of the profile is
// (settings/profile_keys.h).
#pragma once

#include "settings/profile_keys.h"

#include <platform/types.h>

#include <string>

namespace settings {

inline constexpr const WCHAR *kDefaultInit = L"AT\r\nATZ\r\n";
inline constexpr const WCHAR *kDefaultNumber = L"069332468";
inline constexpr const WCHAR *kDefaultPreset = L"#Nueva configuración\r\n";

// Read sites, each with its own default.
int ConnectionDialogSerial();   // LastSerial, 1
int SerialDialogSerial();       // LastSerial, 1
int ConnectionDialogBaudrate(); // LastBaudrate, 115200
int LastDtr();                  // 1 (connection and serial settings dialogs)
int LastRts();                  // 1
std::wstring LastInit();        // "AT\r\nATZ\r\n"
std::wstring LastNumber();      // "069332468"
// Preset n (0..7; others wrap modulo 8), "#Nueva configuración\r\n" when not stored.
std::wstring InitPreset(int n);

// Write site: destruction of the serial settings dialog, after OK or Cancel: LastDtr,
// LastRts, LastInit, LastNumber, LastSerial, then LastBaudrate, in this order; after Cancel
// (writeBaudrate false) LastBaudrate is left as it was.
void WriteSerialDialog(int dtr, int rts, const WCHAR *init, const WCHAR *number, int serial,
                       int baudrate, bool writeBaudrate);

} // namespace settings
