/*
 * Each getter hands its key and its own default to the profile readers, while WriteSerialDialog
 * stores through the profile calls directly, under the same section and keys the getters read.
 */
#include "settings/dialog_settings.h"

#include <platform/profile.h>

#include <cwchar>

namespace settings {

int ConnectionDialogSerial() { return ReadInt(kLastSerial, 1); }
int SerialDialogSerial() { return ReadInt(kLastSerial, 1); }
int ConnectionDialogBaudrate() { return ReadInt(kLastBaudrate, 115200); }
int LastDtr() { return ReadInt(kLastDtr, 1); }
int LastRts() { return ReadInt(kLastRts, 1); }
std::wstring LastInit() { return ReadText(kSection, kLastInit, kDefaultInit); }
std::wstring LastNumber() { return ReadText(kSection, kLastNumber, kDefaultNumber); }

std::wstring InitPreset(int n) {
    WCHAR key[16];
    // The second modulo brings a negative n into range: -1 % 8 is -1, plus 8 is 7, so LasInit7; 8
    // gives LasInit0.
    swprintf(key, 16, kPresetFormat, ((n % kPresetCount) + kPresetCount) % kPresetCount);
    return ReadText(kSection, key, kDefaultPreset);
}

void WriteSerialDialog(int dtr, int rts, const WCHAR *init, const WCHAR *number, int serial,
                       int baudrate, bool writeBaudrate) {
    ProfileWriteInt(kSection, kLastDtr, dtr);
    ProfileWriteInt(kSection, kLastRts, rts);
    // A null text is written as an empty one, so the key is still set.
    ProfileWriteString(kSection, kLastInit, init ? init : L"");
    ProfileWriteString(kSection, kLastNumber, number ? number : L"");
    ProfileWriteInt(kSection, kLastSerial, serial);
    if (writeBaudrate)
        ProfileWriteInt(kSection, kLastBaudrate, baudrate);
}

} // namespace settings
