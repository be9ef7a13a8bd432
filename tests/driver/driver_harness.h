// A test on one loaded driver: the device initialised, handles opened through Open() are
// closed again at the end, so every test starts and ends with no handle open.
#pragma once

#include "tethrix_module.h"

#include <gtest/gtest.h>

#include <vector>

// The driver's ring, in bytes.
constexpr size_t kRing = 65536;

// count bytes of the numbered sequence from position first: byte k is k mod 251, a period
// that does not divide the ring's size, so a byte from a stale lap of the ring never matches.
std::vector<BYTE> Numbered(size_t first, size_t count);

class DriverTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const TethrixEntryPoints &Com() const { return module_.Com(); }
    uintptr_t Device() const { return device_; }

    // Opens a handle (the test fails when it cannot) and remembers it for TearDown.
    uintptr_t Open();
    void Close(uintptr_t open);

    DWORD Write(uintptr_t open, const std::vector<BYTE> &bytes);
    // Reads until a read returns 0, in pieces of at most chunk bytes.
    std::vector<BYTE> ReadAll(uintptr_t open, DWORD chunk = 4096);
    // cbInQue of IOCTL_SERIAL_GET_COMMSTATUS.
    DWORD Waiting(uintptr_t open);
    // Errors of IOCTL_SERIAL_GET_COMMSTATUS (what ClearCommError reports).
    DWORD Errors(uintptr_t open);
    // IOCTL_GET_CLIENT_COUNT.
    DWORD ClientCount(uintptr_t open);

private:
    TethrixModule module_;
    uintptr_t device_ = 0;
    std::vector<uintptr_t> open_;
};
