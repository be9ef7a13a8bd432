// ActivateDeviceEx, DeactivateDevice, RegisterDevice and DeregisterDevice through the daemon,
// with the virtual port driver: names, Active keys, shared module state and unloading.
#include "device_test_support.h"

#include "fixtures/device_root.h"

#include <platform/devices.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace devtest;

namespace {

const WCHAR *kKey = L"Drivers\\Test\\Tethrix";

// Looks for the file name in the daemon's own memory map, which lists a module for as long as it
// is loaded. The search is case-sensitive, so callers pass the name as the file has it, not as a
// test registered it. A map that cannot be opened reads as empty and gives false.
bool DaemonMaps(const std::string &file) {
    std::ifstream maps("/proc/" + std::to_string(DaemonPid()) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(file) != std::string::npos;
}

// Returns the path below HKEY_LOCAL_MACHINE of the Active subkey whose Name value matches, or an
// empty string when there is none or the Active key cannot be opened.
std::wstring ActiveKeyNamed(const std::wstring &name) {
    HKEY active = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Active", 0, KEY_READ, &active) !=
        ERROR_SUCCESS)
        return L"";
    std::wstring found;
    for (DWORD i = 0;; ++i) {
        WCHAR sub[64];
        // RegEnumKeyExW replaces the count with the length of the name it found, so it must start
        // at the full buffer size on each pass.
        DWORD count = 64;
        if (RegEnumKeyExW(active, i, sub, &count, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::wstring path = std::wstring(L"Drivers\\Active\\") + sub;
        if (ReadKeyString(path, L"Name") == name)
            found = path;
    }
    RegCloseKey(active);
    return found;
}

TEST(Activation, ActivatesPublishesAndDeactivates) {
    fixtures::DeviceRoot root;
    WriteDriverKey(kKey, L"Tethrix.DLL", L"COM", 7);
    HANDLE device = ActivateDeviceEx(kKey, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, device) << GetLastError();

    std::wstring active = ActiveKeyNamed(L"COM7:");
    ASSERT_FALSE(active.empty());
    // The Active key leads back to the driver key that the device was activated from.
    EXPECT_EQ(kKey, ReadKeyString(active, L"Key"));

    // Device names match without regard to case: the driver key gave COM and 7, and the port opens
    // as com7:.
    HANDLE port = OpenPort(L"com7:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port) << GetLastError();
    EXPECT_EQ(1, ClientCount(port));
    EXPECT_TRUE(CloseHandle(port));

    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_FALSE(KeyExists(active));
    // Cleared so that the code checked below must come from the failed open.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPort(L"COM7:"));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());
    // A device handle is good for one deactivation; the second finds nothing behind it.
    EXPECT_FALSE(DeactivateDevice(device));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(Activation, SecondDeviceOfTheSameNameFails) {
    fixtures::DeviceRoot root;
    WriteDriverKey(kKey, L"Tethrix.dll", L"COM", 7);
    HANDLE first = ActivateDeviceEx(kKey, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, first);
    SetLastError(0);
    // The name is what clashes, so both ways of making a device, from a key and directly, are
    // refused with the same code while COM7: exists.
    EXPECT_EQ(nullptr, ActivateDeviceEx(kKey, nullptr, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEVICE_IN_USE), GetLastError());
    EXPECT_EQ(nullptr, RegisterDevice(L"COM", 7, L"Tethrix.DLL", 0));
    EXPECT_EQ(DWORD(ERROR_DEVICE_IN_USE), GetLastError());

    // The module itself may serve a second device at the same time, as long as the index gives
    // another name.
    HANDLE other = RegisterDevice(L"COM", 6, L"Tethrix.DLL", 0);
    EXPECT_NE(nullptr, other);
    EXPECT_TRUE(DeregisterDevice(other));
    EXPECT_TRUE(DeactivateDevice(first));
}

TEST(Activation, BadKeysAndModuleNamesAreRefused) {
    fixtures::DeviceRoot root;
    struct Case {
        const WCHAR *dll;
        DWORD error;
    } cases[] = {
        {L"..\\bin\\Tethrix.dll", ERROR_INVALID_PARAMETER},
        {L"bin/Tethrix.dll", ERROR_INVALID_PARAMETER},
        {L"\\Windows\\Tethrix.dll", ERROR_INVALID_PARAMETER},
        {L"..", ERROR_INVALID_PARAMETER},
        {L"Missing.dll", ERROR_MOD_NOT_FOUND},
    };
    // Any path in the module name is refused as a bad parameter, whether relative, absolute or
    // just two dots. A plain name passes that check and fails later, when the module is not found.
    // Both ways of making a device must agree on the code.
    for (const Case &c : cases) {
        WriteDriverKey(kKey, c.dll, L"COM", 3);
        SetLastError(0);
        EXPECT_EQ(nullptr, ActivateDeviceEx(kKey, nullptr, 0, nullptr)) << c.dll;
        EXPECT_EQ(c.error, GetLastError()) << c.dll;
        EXPECT_EQ(nullptr, RegisterDevice(L"COM", 3, c.dll, 0)) << c.dll;
        EXPECT_EQ(c.error, GetLastError()) << c.dll;
    }
    EXPECT_EQ(nullptr, ActivateDeviceEx(L"Drivers\\Nothing\\Here", nullptr, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    // A prefix of two letters and an index of 10 are both refused.
    EXPECT_EQ(nullptr, RegisterDevice(L"CO", 3, L"Tethrix.dll", 0));
    EXPECT_EQ(nullptr, RegisterDevice(L"COM", 10, L"Tethrix.dll", 0));
    // None of the refused calls for index 3 may leave an Active key behind.
    EXPECT_TRUE(ActiveKeyNamed(L"COM3:").empty());
}

// Both devices come from one module, so they share its ring and its open count; the module
// leaves the daemon with its last device, even while dead handles remain.
TEST(Activation, DevicesOfOneModuleShareItsStateUntilUnloaded) {
    fixtures::DeviceRoot root;
    HANDLE com5 = RegisterDevice(L"COM", 5, L"Tethrix.DLL", 0);
    HANDLE com6 = RegisterDevice(L"COM", 6, L"Tethrix.DLL", 0);
    ASSERT_NE(nullptr, com5);
    ASSERT_NE(nullptr, com6);

    HANDLE writer = OpenPort(L"COM5:");
    HANDLE reader = OpenPort(L"COM6:");
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    // Each port was opened once, yet the count is 2, because the module counts opens across its
    // devices.
    EXPECT_EQ(2, ClientCount(reader));
    ASSERT_TRUE(SetImmediateReads(reader));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(writer, "shared", 6, &done, nullptr));
    char text[16] = {};
    ASSERT_TRUE(ReadFile(reader, text, sizeof text, &done, nullptr));
    EXPECT_EQ("shared", std::string(text, done));

    EXPECT_TRUE(DeregisterDevice(com5));
    // COM6: still needs the module, so removing COM5: must not unload it.
    EXPECT_TRUE(DaemonMaps("Tethrix.dll"));
    EXPECT_TRUE(DeregisterDevice(com6));
    // The handles outlive their devices: their calls fail, and they do not hold the module.
    EXPECT_FALSE(ReadFile(reader, text, sizeof text, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());
    // Polled, since the unloading may finish after DeregisterDevice has returned.
    EXPECT_TRUE(WaitUntil([] { return !DaemonMaps("Tethrix.dll"); }));
    CloseHandle(writer);
    CloseHandle(reader);

    // Loaded afresh, the module starts from its zero state: the first open is the writer.
    HANDLE again = RegisterDevice(L"COM", 5, L"Tethrix.DLL", 0);
    ASSERT_NE(nullptr, again);
    HANDLE first = OpenPort(L"COM5:");
    DWORD status[4] = {};
    DWORD returned = 0;
    // With writeIndex back at 0 the third status word is 0 + 1 = 1; an index left over from the
    // earlier write would make it larger.
    ASSERT_TRUE(DeviceIoControl(first, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, status,
                                sizeof status, &returned, nullptr));
    EXPECT_EQ(1u, status[2]) << "the writer's bytes waiting are writeIndex + 1";
    CloseHandle(first);
    DeregisterDevice(again);
}

} // namespace
