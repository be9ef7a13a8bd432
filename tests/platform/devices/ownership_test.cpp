// Devices that a client process activated belong to it: killed without deactivating them,
// they are deactivated for it, and until it has opened its device first, other processes'
// opens wait for it.
#include "device_test_support.h"

#include "fixtures/device_root.h"
#include "fixtures/run_program.h"

#include <platform/devices.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace devtest;

namespace {

const WCHAR *kKey = L"Drivers\\Test\\Tethrix";

// Activates the driver key (or registers COM7:), tells the parent, opens the port (after
// openAfterMs) and writes "owner" (once go has a byte, when given), tells the parent again,
// then holds everything until it is killed.
int Owner(int report, bool fromKey, int openAfterMs = 0, int go = -1) {
    HANDLE device = fromKey ? ActivateDeviceEx(kKey, nullptr, 0, nullptr)
                            : RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    if (!device)
        return 10;
    char ready = 'a';
    (void)!write(report, &ready, 1);
    if (openAfterMs)
        usleep(useconds_t(openAfterMs) * 1000);
    HANDLE port = OpenPort(L"COM7:", GENERIC_WRITE);
    if (port == INVALID_HANDLE_VALUE)
        return 11;
    if (go >= 0 && read(go, &ready, 1) != 1)
        return 13;
    DWORD done = 0;
    if (!WriteFile(port, "owner", 5, &done, nullptr))
        return 12;
    ready = 'o';
    (void)!write(report, &ready, 1);
    for (;;)
        pause();
}

bool Listed(const std::string &name) {
    auto devices = fixtures::RunProgram(BinPath("devctl"), {"devices"});
    return devices.out.find(name) != std::string::npos;
}

std::string ReadAll(HANDLE port) {
    char buffer[64];
    DWORD got = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &got, nullptr))
        return "";
    return std::string(buffer, got);
}

// The owner killed: its device goes as DeactivateDevice would take it, the reader's handle
// fails, and the next activation gets the same name from the key, with its first open as the
// writer and the client count that of the handles alive.
TEST(DeviceOwnership, AKilledOwnersDeviceIsDeactivatedAndTheNextStartGetsItsNameBack) {
    fixtures::DeviceRoot root;
    WriteDriverKey(kKey, L"Tethrix.DLL", L"COM", 7);
    int reports[2];
    ASSERT_EQ(0, pipe(reports));
    char step = 0;
    auto owner = std::make_unique<Child>([&] { return Owner(reports[1], true); });
    ASSERT_EQ(1, read(reports[0], &step, 1));
    ASSERT_EQ(1, read(reports[0], &step, 1));
    ASSERT_EQ('o', step);

    HANDLE reader = OpenPort(L"COM7:", GENERIC_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    ASSERT_TRUE(SetImmediateReads(reader));
    EXPECT_EQ(2, ClientCount(reader));
    owner->Kill();

    DWORD done = 0;
    char text[8];
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(reader, text, sizeof text, &done, nullptr); }));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());
    EXPECT_EQ(-1, ClientCount(reader));
    EXPECT_FALSE(Listed("COM7:"));

    // The dead handle is still open here; it counts for nothing in the device that follows.
    owner = std::make_unique<Child>([&] { return Owner(reports[1], true); });
    ASSERT_EQ(1, read(reports[0], &step, 1));
    ASSERT_EQ(1, read(reports[0], &step, 1));
    ASSERT_EQ('o', step);
    HANDLE second = OpenPort(L"COM7:", GENERIC_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    EXPECT_EQ(2, ClientCount(second)) << "the owner's writer and this reader";
    EXPECT_FALSE(ReadFile(reader, text, sizeof text, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());
    CloseHandle(reader);
    owner->Kill();
    EXPECT_TRUE(WaitUntil([] { return !Listed("COM7:"); }));
    CloseHandle(second);
    close(reports[0]);
    close(reports[1]);
}

// A reader that opens right after the activation, before the owner's own open, waits for it,
// so the owner is the writer.
TEST(DeviceOwnership, OtherProcessesOpenAfterTheOwnersFirstOpen) {
    fixtures::DeviceRoot root;
    int reports[2], go[2];
    ASSERT_EQ(0, pipe(reports));
    ASSERT_EQ(0, pipe(go));
    char step = 0;
    Child owner([&] { return Owner(reports[1], false, 300, go[0]); });
    ASSERT_EQ(1, read(reports[0], &step, 1));
    ASSERT_EQ('a', step);
    HANDLE reader = OpenPort(L"COM7:", GENERIC_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    ASSERT_TRUE(SetImmediateReads(reader));
    ASSERT_EQ(1, write(go[1], "w", 1));
    ASSERT_EQ(1, read(reports[0], &step, 1));
    ASSERT_EQ('o', step);
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        got += ReadAll(reader);
        return got == "owner";
    })) << got;
    EXPECT_EQ(2, ClientCount(reader));
    owner.Kill();
    EXPECT_TRUE(WaitUntil([] { return !Listed("COM7:"); }));
    CloseHandle(reader);
    for (int fd : {reports[0], reports[1], go[0], go[1]})
        close(fd);
}

} // namespace
