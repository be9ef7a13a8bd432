// One writer thread and eight reader threads on the driver at once, as the device manager
// calls it from many client threads: every reader that keeps up receives exactly the
// numbered sequence from its open on. The readers open at chosen points of the stream; the
// writer never runs more than the ring's size ahead of the slowest open reader, which is
// what "keeping up" means, so the outcome does not depend on scheduling.
#include "driver_harness.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr size_t kReaders = 8;
constexpr size_t kTotal = 256 * 1024;
constexpr size_t kOpenStride = 16 * 1024; // reader j opens when j * kOpenStride bytes are out
constexpr size_t kMaxLag = 2047;          // the most a reader may have waiting
// A generous bound for a run that takes well under a second; only a hang reaches it.
constexpr auto kDeadline = std::chrono::seconds(120);

struct ReaderState {
    std::atomic<bool> opened{false};
    std::atomic<size_t> consumed{0};
    uintptr_t handle = 0;
    size_t mismatches = 0;
    size_t firstMismatch = 0;
    DWORD trailingRead = 0;
};

TEST_F(DriverTest, EightReadersKeepingUpGetTheExactSequenceSinceTheirOpen) {
    uintptr_t writer = Open();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };

    ReaderState readers[kReaders];
    std::atomic<size_t> openTurn{kReaders}; // the reader allowed to open now
    std::atomic<bool> writerDone{false};
    std::atomic<bool> timedOut{false};
    const uintptr_t device = Device();
    const TethrixEntryPoints &com = Com();

    std::vector<std::thread> threads;
    for (size_t j = 0; j < kReaders; ++j) {
        threads.emplace_back([&, j] {
            ReaderState &self = readers[j];
            while (openTurn.load(std::memory_order_acquire) != j) {
                if (late()) {
                    timedOut = true;
                    return;
                }
                std::this_thread::yield();
            }
            self.handle = com.Open(device, 0, 0);
            self.opened.store(true, std::memory_order_release);
            const size_t start = j * kOpenStride;
            const size_t expected = kTotal - start;
            const DWORD sizes[] = {1, 13, 80, 256, 2048};
            BYTE buffer[2048];
            size_t got = 0;
            for (size_t turn = 0; got < expected; ++turn) {
                DWORD n = com.Read(self.handle, buffer, sizes[turn % 5]);
                for (DWORD i = 0; i < n; ++i, ++got) {
                    if (buffer[i] != static_cast<BYTE>((start + got) % 251) &&
                        self.mismatches++ == 0) {
                        self.firstMismatch = got;
                    }
                }
                self.consumed.store(got, std::memory_order_release);
                if (n == 0 && late()) {
                    timedOut = true;
                    return;
                }
            }
            while (!writerDone.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            self.trailingRead = com.Read(self.handle, buffer, sizeof(buffer));
        });
    }

    const size_t chunks[] = {80, 1, 37, 200, 512, 3, 80, 66};
    size_t written = 0;
    size_t nextReader = 0;
    for (size_t turn = 0; written < kTotal && !timedOut; ++turn) {
        if (nextReader < kReaders && written == nextReader * kOpenStride) {
            openTurn.store(nextReader, std::memory_order_release);
            while (!readers[nextReader].opened.load(std::memory_order_acquire) && !late()) {
                std::this_thread::yield();
            }
            ++nextReader;
        }
        size_t chunk =
            std::min(chunks[turn % 8],
                     nextReader < kReaders ? nextReader * kOpenStride - written : kTotal - written);
        for (size_t j = 0; j < nextReader; ++j) {
            size_t start = j * kOpenStride;
            while (written + chunk - start - readers[j].consumed.load(std::memory_order_acquire) >
                       kMaxLag &&
                   !late()) {
                std::this_thread::yield();
            }
        }
        if (late()) {
            timedOut = true;
            break;
        }
        std::vector<BYTE> bytes = Numbered(written, chunk);
        DWORD accepted = com.Write(writer, bytes.data(), static_cast<DWORD>(chunk));
        EXPECT_EQ(accepted, chunk);
        if (accepted != chunk) {
            break;
        }
        written += chunk;
    }
    writerDone.store(true, std::memory_order_release);
    for (std::thread &thread : threads) {
        thread.join();
    }

    ASSERT_FALSE(timedOut) << "readers or writer stalled";
    EXPECT_EQ(ClientCount(writer), kReaders + 1);
    for (size_t j = 0; j < kReaders; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(readers[j].consumed.load(), kTotal - j * kOpenStride);
        EXPECT_EQ(readers[j].mismatches, 0u) << "first at byte " << readers[j].firstMismatch;
        EXPECT_EQ(readers[j].trailingRead, 0u);
        com.Close(readers[j].handle);
    }
}

// Handles opened at the same moment from many threads: exactly one of them is the writer.
// A reader's bytes-waiting figure at open is 0; the writer's mark makes its figure at least 1.
TEST_F(DriverTest, SimultaneousFirstOpensMakeExactlyOneWriter) {
    constexpr size_t kThreads = 16;
    const uintptr_t device = Device();
    const TethrixEntryPoints &com = Com();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        uintptr_t handles[kThreads] = {};
        std::atomic<size_t> ready{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                handles[t] = com.Open(device, 0, 0);
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        size_t writers = 0;
        for (uintptr_t handle : handles) {
            ASSERT_NE(handle, 0u);
            writers += Waiting(handle) > 0 ? 1 : 0;
        }
        EXPECT_EQ(writers, 1u);
        EXPECT_EQ(ClientCount(handles[0]), kThreads);
        for (uintptr_t handle : handles) {
            com.Close(handle);
        }
    }
}

} // namespace
