#include "engine/settings.h"

#include <platform/profile.h>

#include <cwchar>

namespace settings {

namespace {

int ReadInt(const WCHAR *key, int defaultValue) {
    return static_cast<int>(ProfileGetInt(kSection, key, defaultValue));
}

std::wstring ReadText(const WCHAR *section, const WCHAR *key, const WCHAR *defaultValue) {
    WCHAR small[128];
    DWORD length = ProfileGetString(section, key, defaultValue, small, 128);
    if (length < 128)
        return small;
    // Longer than the first buffer: ask again with room for all of it.
    std::wstring text(length + 1, L'\0');
    length = ProfileGetString(section, key, defaultValue, text.data(), length + 1);
    text.resize(wcslen(text.c_str()));
    return text;
}

} // namespace

void NameCompanyKey() {
    ProfileSetRegistryKey(kCompanyKey);
    ProfileSetApplicationName(kProfileName);
}

int ConnectionDialogSerial() { return ReadInt(kLastSerial, 1); }
int SerialDialogSerial() { return ReadInt(kLastSerial, 1); }
int ConnectionDialogBaudrate() { return ReadInt(kLastBaudrate, 115200); }
int RestoreBaudrate() { return ReadInt(kLastBaudrate, 4800); }
int LastDtr() { return ReadInt(kLastDtr, 1); }
int LastRts() { return ReadInt(kLastRts, 1); }
std::wstring LastInit() { return ReadText(kSection, kLastInit, kDefaultInit); }
std::wstring LastNumber() { return ReadText(kSection, kLastNumber, kDefaultNumber); }
int LastLocal() { return ReadInt(kLastLocal, -1); }

std::wstring InitPreset(int n) {
    WCHAR key[16];
    swprintf(key, 16, kPresetFormat, ((n % kPresetCount) + kPresetCount) % kPresetCount);
    return ReadText(kSection, key, kDefaultPreset);
}

std::wstring LogPath() { return ReadText(kLogSection, kLogPath, kDefaultLogPath); }

void WriteSerialDialog(int dtr, int rts, const WCHAR *init, const WCHAR *number, int serial,
                       int baudrate, bool writeBaudrate) {
    ProfileWriteInt(kSection, kLastDtr, dtr);
    ProfileWriteInt(kSection, kLastRts, rts);
    ProfileWriteString(kSection, kLastInit, init ? init : L"");
    ProfileWriteString(kSection, kLastNumber, number ? number : L"");
    ProfileWriteInt(kSection, kLastSerial, serial);
    if (writeBaudrate)
        ProfileWriteInt(kSection, kLastBaudrate, baudrate);
}

void WriteLastLocal(int port) { ProfileWriteInt(kSection, kLastLocal, port); }

bool AnyTalker() { return ReadInt(kAnyTalker, 0) != 0; }

void WriteAnyTalker(bool on) { ProfileWriteInt(kSection, kAnyTalker, on ? 1 : 0); }

bool WakeOnData() { return ReadInt(kWakeOnData, 0) != 0; }

void WriteWakeOnData(bool on) { ProfileWriteInt(kSection, kWakeOnData, on ? 1 : 0); }

} // namespace settings
