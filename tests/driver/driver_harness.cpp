#include "driver_harness.h"

#include "tethrix.h"

#include <platform/comm.h>

#include <algorithm>

std::vector<BYTE> Numbered(size_t first, size_t count) {
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // Position 250 gives 250 and position 251 gives 0 again.
        bytes[i] = static_cast<BYTE>((first + i) % 251);
    }
    return bytes;
}

void DriverTest::SetUp() {
    ASSERT_TRUE(module_.Ok()) << module_.Error();
    device_ = Com().Init(L"Drivers\\Active\\01", nullptr);
}

void DriverTest::TearDown() {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when there may be no entry
    // points to call.
    if (!module_.Ok()) {
        return;
    }
    for (uintptr_t open : open_) {
        Com().Close(open);
    }
    open_.clear();
    Com().Deinit(device_);
}

uintptr_t DriverTest::Open() {
    uintptr_t open = Com().Open(device_, GENERIC_READ | GENERIC_WRITE, 0);
    EXPECT_NE(open, 0u);
    if (open != 0) {
        open_.push_back(open);
    }
    return open;
}

void DriverTest::Close(uintptr_t open) {
    auto found = std::find(open_.begin(), open_.end(), open);
    ASSERT_NE(found, open_.end());
    // Forgotten before the call, so TearDown cannot close the same handle twice.
    open_.erase(found);
    EXPECT_EQ(Com().Close(open), TRUE);
}

DWORD DriverTest::Write(uintptr_t open, const std::vector<BYTE> &bytes) {
    return Com().Write(open, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::vector<BYTE> DriverTest::ReadAll(uintptr_t open, DWORD chunk) {
    std::vector<BYTE> all;
    std::vector<BYTE> piece(chunk);
    // A read may return less than chunk; only the got bytes are appended.
    while (DWORD got = Com().Read(open, piece.data(), chunk)) {
        all.insert(all.end(), piece.begin(), piece.begin() + got);
    }
    return all;
}

DWORD DriverTest::Waiting(uintptr_t open) {
    SERIAL_DEV_STATUS status{};
    DWORD returned = 0;
    EXPECT_TRUE(Com().IOControl(open, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status,
                                sizeof(status), &returned));
    return status.ComStat.cbInQue;
}

DWORD DriverTest::Errors(uintptr_t open) {
    SERIAL_DEV_STATUS status{};
    DWORD returned = 0;
    EXPECT_TRUE(Com().IOControl(open, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status,
                                sizeof(status), &returned));
    return status.Errors;
}

DWORD DriverTest::ClientCount(uintptr_t open) {
    // Preset to all ones, so an answer that was never written cannot pass for a plausible count.
    DWORD count = 0xFFFFFFFFu;
    DWORD returned = 0;
    EXPECT_TRUE(Com().IOControl(open, IOCTL_GET_CLIENT_COUNT, nullptr, 0, &count, sizeof(count),
                                &returned));
    return count;
}
