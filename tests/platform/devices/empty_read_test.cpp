// Empty reads answered in the client from the device's shared write count: a reader spinning
// on ReadFile while a writer writes as fast as the readers keep up must still get exactly the
// byte stream, and a read after the writer's WriteFile has returned must see its bytes. The
// test runs with the shortcut (the default) and, registered again, without it.
#include "device_test_support.h"

#include "fixtures/device_root.h"

#include <platform/devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace devtest;

namespace {

constexpr int kReaders = 4;
constexpr size_t kTotal = 200000;
constexpr size_t kMaxAhead = 1024; // well below the ring's 64 KiB: no reader may be overtaken

char ByteAt(size_t position) { return char(position % 251); }

TEST(EmptyReads, RacingReadersEachGetTheExactStreamAndSeeEveryFinishedWrite) {
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, device);
    HANDLE writer = OpenPort(L"COM7:");
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    std::vector<HANDLE> ports;
    for (int i = 0; i < kReaders; ++i) {
        ports.push_back(OpenPort(L"COM7:", GENERIC_READ));
        ASSERT_NE(INVALID_HANDLE_VALUE, ports.back());
    }

    std::atomic<size_t> got[kReaders] = {};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&, i] {
            char buffer[97]; // odd sizes so reads end anywhere in a write
            size_t at = 0;
            while (at < kTotal && !failed.load() && std::chrono::steady_clock::now() < deadline) {
                DWORD n = 0;
                if (!ReadFile(ports[size_t(i)], buffer, DWORD(7 + (at % 90)), &n, nullptr)) {
                    failed = true;
                    break;
                }
                for (DWORD k = 0; k < n; ++k)
                    if (buffer[k] != ByteAt(at + k))
                        failed = true;
                at += n;
                got[i].store(at);
            }
        });

    // Writes of varying sizes, each as soon as every reader is within reach of the ring; then,
    // once a write has returned, every reader must reach its end without another write.
    size_t written = 0;
    std::string piece;
    while (written < kTotal && !failed.load() && std::chrono::steady_clock::now() < deadline) {
        size_t oldest = kTotal;
        for (auto &count : got)
            oldest = std::min(oldest, count.load());
        size_t size = std::min({size_t(1 + written % 300), kTotal - written,
                                kMaxAhead - std::min(kMaxAhead, written - oldest)});
        if (size == 0) {
            std::this_thread::yield();
            continue;
        }
        piece.clear();
        for (size_t k = 0; k < size; ++k)
            piece += ByteAt(written + k);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(writer, piece.data(), DWORD(size), &put, nullptr));
        written += size;
    }
    for (auto &reader : readers)
        reader.join(); // each reads to the end: the last write must not stay hidden
    EXPECT_FALSE(failed.load()) << "a reader got a byte out of sequence, or a read failed";
    EXPECT_EQ(kTotal, written);
    for (int i = 0; i < kReaders; ++i)
        EXPECT_EQ(kTotal, got[i].load()) << "reader " << i;

    // Deactivated under a drained handle, the read fails as it always did.
    DWORD n = 0;
    char buffer[8];
    ASSERT_TRUE(ReadFile(ports[0], buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(0u, n);
    ASSERT_TRUE(DeregisterDevice(device));
    EXPECT_FALSE(ReadFile(ports[0], buffer, sizeof buffer, &n, nullptr));
    for (HANDLE port : ports)
        CloseHandle(port);
    CloseHandle(writer);
}

} // namespace
