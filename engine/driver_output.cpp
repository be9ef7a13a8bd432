/*
 * Brings the virtual port up, feeds it sentences and restores it after a loss. Start and Recover
 * share one path: ActivateDriver activates the device and reads its index back from the registry,
 * then the port of that index is opened. The registry key carries the index between the probing
 * functions and the device manager. Once a write finds the device gone, later sentences go through
 * Recover until the port is open again.
 */
#include "engine/driver_output.h"

#include "engine/open_port.h"

#include <platform/devices.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/timing.h>
#include <platform/ui/app.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

// Each index from 0 to 9 once; the probing loop stops at -1, not at the array size, so -1 must
// stay last.
const int32_t kPortProbeOrder[11] = {7, 6, 5, 8, 9, 4, 3, 2, 1, 0, -1};

namespace {

void SetText(HKEY key, const WCHAR *name, const WCHAR *text) {
    // The size is in bytes and includes the terminator: "COM" counts as 4 characters.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR)));
}

void SetNumber(HKEY key, const WCHAR *name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

} // namespace

DriverOutput::~DriverOutput() { Release(); }

// Both handles are reset, so a repeated call does nothing; Recover relies on this after a failed
// attempt.
void DriverOutput::Release() {
    if (portHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
    if (deviceHandle)
        DeactivateDevice(deviceHandle);
    deviceHandle = nullptr;
}

bool DriverOutput::Start() {
    if (!ActivateDriver()) {
        AfxMessageBox(L"No se ha podido cargar el driver del multiplexor.\n\n", MB_OK);
        return false;
    }
    if (!OpenPortByIndex(portHandle, portIndex)) {
        AfxMessageBox(L"Se ha producido un error al iniciar el multiplexor.\n", MB_OK);
        return false;
    }
    return true;
}

bool DriverOutput::ActivateDriver() {
    deviceHandle = ActivateDeviceEx(kDriverKey, nullptr, 0, nullptr);
    if (!deviceHandle) {
        // Called for its side effect, the rewritten key, which the second activation reads.
        FindFreePortIndex();
        deviceHandle = ActivateDeviceEx(kDriverKey, nullptr, 0, nullptr);
        if (!deviceHandle)
            return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    // Read into a local first: a failed or mistyped query leaves portIndex as it was.
    DWORD type = 0, value = 0, size = sizeof value;
    const bool ok = RegQueryValueExW(key, L"Index", nullptr, &type,
                                     reinterpret_cast<BYTE *>(&value), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD;
    RegCloseKey(key);
    if (ok)
        portIndex = static_cast<int32_t>(value);
    return ok;
}

int32_t DriverOutput::WriteSentence(const char *sentence) {
    DWORD written = 0;
    // While the port is down and no retry is due, the sentence is dropped.
    if (lost_ && !Recover())
        return 1;
    if (!WriteFile(portHandle, sentence, static_cast<DWORD>(strlen(sentence)), &written, nullptr) &&
        GetLastError() == ERROR_DEV_NOT_EXIST) {
        std::fprintf(stderr, "orbimux: the virtual port COM%d has gone; bringing it up again\n",
                     portIndex);
        lost_ = true;
        // Backdated so that the first attempt runs at once: at tick 5000 this stores 4000, and the
        // difference of 1000 passes the test in Recover.
        lastTry_ = GetTickCount() - kRecoverEveryMs;
        if (Recover())
            WriteFile(portHandle, sentence, static_cast<DWORD>(strlen(sentence)), &written,
                      nullptr);
    }
    return 1;
}

bool DriverOutput::Recover() {
    const DWORD now = GetTickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x00000300 is 1024
    // ms.
    if (now - lastTry_ < kRecoverEveryMs)
        return false;
    // Stamped before the attempt, so failed attempts are spaced too.
    lastTry_ = now;
    // The old device goes too, should it still exist; a device manager started since knows
    // no such handle and refuses it.
    Release();
    if (!ActivateDriver() || !OpenPortByIndex(portHandle, portIndex))
        return false;
    lost_ = false;
    std::fprintf(stderr, "orbimux: the virtual port COM%d is up again\n", portIndex);
    return true;
}

DWORD DriverOutput::ClientCount() {
    DWORD count = 0, returned = 0;
    DeviceIoControl(portHandle, IOCTL_GET_CLIENT_COUNT, nullptr, 0, &count, sizeof count, &returned,
                    nullptr);
    return count;
}

PortOutput *CreatePortOutput() {
    DriverOutput *driver = new (std::nothrow) DriverOutput;
    if (driver && driver->Start())
        return driver;
    // The destructor releases whatever a failed Start had obtained.
    delete driver;
    return new (std::nothrow) NullOutput;
}

int32_t FindFreePortIndex() {
    for (const int32_t *index = kPortProbeOrder; *index != -1; ++index) {
        HANDLE probe = RegisterDevice(L"COM", static_cast<DWORD>(*index), kDriverDll, 0);
        if (probe) {
            // The registration was only a probe; the index must be free again for
            // ActivateDeviceEx.
            DeregisterDevice(probe);
            WriteDriverKey(*index);
            return *index;
        }
    }
    return -1;
}

void WriteDriverKey(int32_t index) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    WCHAR emptyClass[1] = {L'\0'};
    // Opens the key if it already exists, so the values below replace the old ones.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, emptyClass, REG_OPTION_NON_VOLATILE, 0,
                        nullptr, &key, &disposition) != ERROR_SUCCESS)
        return;
    SetText(key, L"Dll", kDriverDll);
    SetText(key, L"Prefix", L"COM");
    SetNumber(key, L"Index", static_cast<DWORD>(index));
    SetNumber(key, L"Order", 0);
    SetText(key, L"FriendlyName", L"Multiplexor de GPS");
    RegCloseKey(key);
}
