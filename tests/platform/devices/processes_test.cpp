// The virtual port's roles across processes through the daemon: one writer, reader
// processes (devctl cat among them) killed for real, and eight readers that must receive the
// exact byte sequence written since their open.
#include "device_test_support.h"

#include "fixtures/device_root.h"

#include <platform/comm.h>
#include <platform/devices.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

using namespace devtest;

namespace {

const std::string kSentences =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";

// A reader process: opens COM7:, tells the parent, reads until the sentences came, reports,
// then holds the port until it is killed.
int Reader(int report) {
    HANDLE port = OpenPort(L"COM7:", GENERIC_READ);
    if (port == INVALID_HANDLE_VALUE || !SetImmediateReads(port))
        return 10;
    std::string got;
    bool ok = WaitUntil(
        [&] {
            char buffer[512];
            DWORD n = 0;
            if (ReadFile(port, buffer, sizeof buffer, &n, nullptr))
                got.append(buffer, n);
            return got.size() >= kSentences.size();
        },
        20);
    char verdict = ok && got == kSentences ? 'y' : 'n';
    (void)!write(report, &verdict, 1);
    for (;;)
        pause();
}

TEST(DeviceProcesses, OneWriterThreeReadersAndAReaderKilled) {
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, device);
    HANDLE writer = OpenPort(L"COM7:", GENERIC_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(1, ClientCount(writer));

    int reports[2];
    ASSERT_EQ(0, pipe(reports));
    Child first([&] { return Reader(reports[1]); });
    Child second([&] { return Reader(reports[1]); });
    Program cat(BinPath("devctl"), {"cat", "COM7", "--seconds", "60"});
    ASSERT_TRUE(WaitUntil([&] { return ClientCount(writer) == 4; }));
    EXPECT_EQ(4, ClientCount(writer));

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, kSentences.data(), DWORD(kSentences.size()), &written, nullptr));
    EXPECT_EQ(kSentences, cat.ReadUntil(kSentences));
    for (int i = 0; i < 2; ++i) {
        char verdict = 0;
        ASSERT_EQ(1, read(reports[0], &verdict, 1));
        EXPECT_EQ('y', verdict);
    }

    // A reader that dies without closing: its connection closes and the daemon closes its
    // handle, so the count drops without any help from the reader.
    first.Kill();
    EXPECT_TRUE(WaitUntil([&] { return ClientCount(writer) == 3; }));
    cat.Wait(0);
    second.Kill();
    EXPECT_TRUE(WaitUntil([&] { return ClientCount(writer) == 1; }));
    close(reports[0]);
    close(reports[1]);
    CloseHandle(writer);
    DeactivateDevice(device);
}

// Shared between the writer (this process) and the reader processes.
struct Progress {
    std::atomic<int> opened;      // 1 once the reader's open returned
    std::atomic<long> lastRecord; // the last record it received in order, -1 before the first
};

constexpr int kReaders = 8;
constexpr long kRecords = 6000;
constexpr long kMaxAhead = 120; // records of 9 bytes: well inside the 64 KiB ring

// Records "%08ld\n": a reader starts at whatever byte its open fell on, skips to the first
// record boundary, then every record must follow the one before.
int SequenceReader(Progress *progress) {
    HANDLE port = OpenPort(L"COM7:", GENERIC_READ);
    if (port == INVALID_HANDLE_VALUE || !SetImmediateReads(port))
        return 10;
    progress->opened.store(1);
    std::string pending;
    bool synced = false;
    long expected = -1;
    while (progress->lastRecord.load() < kRecords - 1) {
        char buffer[1024];
        DWORD n = 0;
        if (!ReadFile(port, buffer, sizeof buffer, &n, nullptr))
            return 11;
        if (n == 0) {
            usleep(100);
            continue;
        }
        pending.append(buffer, n);
        if (!synced) {
            size_t newline = pending.find('\n');
            if (newline == std::string::npos)
                continue;
            pending.erase(0, newline + 1);
            synced = true;
        }
        size_t start = 0;
        while (pending.size() - start >= 9) {
            char *end = nullptr;
            long record = std::strtol(pending.c_str() + start, &end, 10);
            if (end != pending.c_str() + start + 8 || *end != '\n')
                return 12; // not a whole record: bytes lost or torn
            if (expected >= 0 && record != expected)
                return 13; // a record skipped or repeated
            expected = record + 1;
            progress->lastRecord.store(record);
            start += 9;
        }
        pending.erase(0, start);
    }
    CloseHandle(port);
    return 0;
}

TEST(DeviceProcesses, EightReaderProcessesReceiveTheExactSequenceSinceTheirOpen) {
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, device);
    HANDLE writer = OpenPort(L"COM7:", GENERIC_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);

    void *shared = mmap(nullptr, sizeof(Progress) * kReaders, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    Progress *progress = new (shared) Progress[kReaders];
    for (int i = 0; i < kReaders; ++i) {
        progress[i].opened = 0;
        progress[i].lastRecord = -1;
    }
    std::vector<std::unique_ptr<Child>> readers;
    // Half the readers open before the first byte, the others while the stream flows.
    for (int i = 0; i < kReaders / 2; ++i)
        readers.push_back(std::make_unique<Child>([&, i] { return SequenceReader(&progress[i]); }));
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < kReaders / 2; ++i)
            if (!progress[i].opened.load())
                return false;
        return true;
    }));

    // The writer never runs more than kMaxAhead records ahead of a reader, counting a reader
    // that has not received its first record from the moment the writer saw it open.
    long baseline[kReaders];
    for (int i = 0; i < kReaders; ++i)
        baseline[i] = -1;
    for (long record = 0; record < kRecords; ++record) {
        if (record == kRecords / 4)
            for (int i = kReaders / 2; i < kReaders; ++i)
                readers.push_back(
                    std::make_unique<Child>([&, i] { return SequenceReader(&progress[i]); }));
        bool behind = true;
        bool waited = WaitUntil(
            [&] {
                behind = false;
                for (int i = 0; i < kReaders; ++i) {
                    if (!progress[i].opened.load())
                        continue;
                    if (baseline[i] < 0)
                        baseline[i] = record;
                    long at = std::max(progress[i].lastRecord.load(), baseline[i]);
                    if (record - at > kMaxAhead)
                        behind = true;
                }
                return !behind;
            },
            30);
        ASSERT_TRUE(waited) << "a reader stopped at record " << record;
        char text[16];
        snprintf(text, sizeof text, "%08ld\n", record);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writer, text, 9, &written, nullptr));
    }
    for (int i = 0; i < kReaders; ++i)
        EXPECT_EQ(0, readers[size_t(i)]->Wait(30)) << "reader " << i;
    EXPECT_EQ(1, ClientCount(writer));
    munmap(shared, sizeof(Progress) * kReaders);
    CloseHandle(writer);
    DeactivateDevice(device);
}

} // namespace
