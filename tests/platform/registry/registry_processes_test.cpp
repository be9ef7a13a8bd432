// The registry shared by processes of one device root: writers at the same time, and a
// writer killed in the middle of a burst.
#include <platform/registry.h>
#include <platform/timing.h>

#include "fixtures/device_root.h"
#include "fixtures/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Children's waits: a generous real-time bound, not a measurement.
constexpr int kChildTimeoutMs = 60000;

// Returns null on failure instead of asserting, because children also call it: a failed assertion
// in a child process would not reach the parent, so children turn the null into an exit status.
// The caller closes the handle.
HKEY CreateKey(const WCHAR *path) {
    HKEY key = nullptr;
    return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, 0, nullptr, &key, nullptr) ==
                   ERROR_SUCCESS
               ? key
               : nullptr;
}

// Gives each writer its own set of names, so writer 1 with i = 42 yields "w1-42" and never
// collides with writer 0.
std::wstring ValueNameOf(int writer, int i) {
    return L"w" + std::to_wstring(writer) + L"-" + std::to_wstring(i);
}

// Both children wait on one pipe until the parent closes it, so their bursts overlap. The parent
// then expects all 300 values, 150 from each writer, and nothing else.
TEST(RegistryProcesses, TwoWritersAtOnceLoseNothing) {
    fixtures::DeviceRoot root;
    const int kWrites = 150;
    int go[2];
    ASSERT_EQ(0, pipe(go));
    std::unique_ptr<fixtures::Process> children[2];
    for (int writer = 0; writer < 2; ++writer) {
        children[writer] = std::make_unique<fixtures::Process>([&, writer] {
            // Each child must drop its inherited copy of the write end; while any copy stays open,
            // the read below never sees end of file.
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1); // returns at EOF, when the parent lets both go
            HKEY key = CreateKey(L"Software\\Concurrent\\Shared");
            int failures = key ? 0 : 1;
            for (int i = 0; i < kWrites; ++i) {
                // The value encodes writer and index: writer 1 at i = 149 stores 100149. The
                // ranges stay apart as long as kWrites is below 100000.
                DWORD data = DWORD(writer * 100000 + i);
                failures +=
                    RegSetValueExW(key, ValueNameOf(writer, i).c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE *>(&data), 4) != ERROR_SUCCESS;
            }
            return failures == 0 ? 0 : 1;
        });
        ASSERT_TRUE(children[writer]->Started());
    }
    // Nothing is ever written to the pipe; closing the parent's write end is itself the start
    // signal.
    close(go[0]);
    close(go[1]);
    for (auto &child : children)
        EXPECT_EQ(0, child->Wait(kChildTimeoutMs));

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Concurrent\\Shared", 0, KEY_READ, &key));
    for (int writer = 0; writer < 2; ++writer)
        for (int i = 0; i < kWrites; ++i) {
            DWORD data = 0, size = 4;
            ASSERT_EQ(ERROR_SUCCESS,
                      RegQueryValueExW(key, ValueNameOf(writer, i).c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE *>(&data), &size));
            EXPECT_EQ(DWORD(writer * 100000 + i), data);
        }
    WCHAR name[32];
    DWORD count = 32;
    // All 300 distinct names were found above, so an end of enumeration at index 300 proves there
    // are no duplicates or strays.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(key, 2 * kWrites, name, &count, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

// The child reports each index through a pipe once its registry write has returned. After the
// kill, every reported index must be readable with its own value, and the store must still accept
// writes.
TEST(RegistryProcesses, WriterKilledMidBurstLeavesEveryCompletedWrite) {
    fixtures::DeviceRoot root;
    int reports[2];
    ASSERT_EQ(0, pipe(reports));
    fixtures::Process child([&] {
        // With the read end held by the parent alone, a child that outlives the parent fails on
        // its next report instead of filling the pipe and blocking.
        close(reports[0]);
        HKEY key = CreateKey(L"Software\\Burst");
        for (int i = 0; key; ++i) {
            // The data follows from the index, so index 40 must hold 120 and a mixed-up value
            // shows.
            DWORD data = DWORD(i) * 3u;
            if (RegSetValueExW(key, ValueNameOf(0, i).c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE *>(&data), 4) != ERROR_SUCCESS)
                return 1;
            if (write(reports[1], &i, sizeof i) != sizeof i) // the write has returned
                return 1;
        }
        return 1;
    });
    ASSERT_TRUE(child.Started());
    // Without this close the parent would hold a write end itself, and the draining loop after the
    // kill would never reach end of file.
    close(reports[1]);
    std::set<int> completed;
    int i = 0;
    // Waiting for 80 reports puts the kill inside the burst. If the child stops early, the read
    // hits end of file and the size check below fails.
    while (completed.size() < 80 && read(reports[0], &i, sizeof i) == sizeof i)
        completed.insert(i);
    // SIGKILL cannot be caught, so the child gets no chance to finish a write or close its key.
    kill(child.Pid(), SIGKILL);
    // Wait gives -1 for a child ended by the signal; an exit status of 1 would mean that a write
    // had failed before the kill.
    EXPECT_EQ(-1, child.Wait(kChildTimeoutMs));
    while (read(reports[0], &i, sizeof i) == sizeof i) // reported just before the kill
        completed.insert(i);
    close(reports[0]);
    ASSERT_GE(completed.size(), 80u);

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Burst", 0, KEY_READ, &key));
    for (int n : completed) {
        DWORD data = 0, size = 4;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, ValueNameOf(0, n).c_str(), nullptr, nullptr,
                                                  reinterpret_cast<BYTE *>(&data), &size))
            << n;
        EXPECT_EQ(DWORD(n) * 3u, data);
    }
    // Everything the store holds is whole, and it takes new writes at once.
    DWORD index = 0;
    for (;; ++index) {
        WCHAR name[32];
        DWORD count = 32, type = 0, data = 0, size = 4;
        LSTATUS status = RegEnumValueW(key, index, name, &count, nullptr, &type,
                                       reinterpret_cast<BYTE *>(&data), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, status);
        // Values enumerate in creation order, so position and name must agree; a gap in the
        // sequence would break the match.
        EXPECT_EQ(ValueNameOf(0, int(index)), name);
        EXPECT_EQ(index * 3u, data);
    }
    // The store may hold one value more than was reported, when the kill lands between the
    // registry write and its report.
    EXPECT_GE(index, completed.size());
    DWORD data = 1;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"After", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE *>(&data), 4));
    RegCloseKey(key);
}

// The change count that lets a program follow a value without reading it on every turn: it
// stays put while nothing is written and moves after a write by another process, and for a
// new device root.
TEST(RegistryProcesses, ChangeCountMovesAfterAWriteOfAnotherProcessOnly) {
    fixtures::DeviceRoot root;
    HKEY key = CreateKey(L"Software\\Followed");
    ASSERT_NE(nullptr, key);
    RegCloseKey(key);
    // With a virtual clock the waits below are exact steps that take no real time.
    PlatformClockUseVirtual(0, nullptr);
    // Lets the effect of earlier writes run out, then checks that the count stays the same over
    // another 300 ms before returning it as the baseline.
    auto quietCount = [] {
        PlatformClockAdvance(2000); // past the second a write keeps it moving
        const DWORD count = PlatformRegistryChangeCount();
        PlatformClockAdvance(300);
        EXPECT_EQ(count, PlatformRegistryChangeCount()) << "moved with nothing written";
        return count;
    };
    // The first round creates the value and the second replaces its data 0 with 1, so both kinds
    // of write must move the count.
    for (int round = 0; round < 2; ++round) {
        const DWORD before = quietCount();
        fixtures::Process writer([round] {
            HKEY child = CreateKey(L"Software\\Followed");
            DWORD data = DWORD(round);
            return child &&
                           RegSetValueExW(child, L"Value", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE *>(&data), 4) == ERROR_SUCCESS
                       ? 0
                       : 1;
        });
        // The writer must have exited before the count is read, or its write might not be there
        // yet.
        ASSERT_EQ(0, writer.Wait(kChildTimeoutMs));
        EXPECT_NE(before, PlatformRegistryChangeCount()) << "round " << round;
    }
    const DWORD last = quietCount();
    {
        fixtures::DeviceRoot other;
        EXPECT_NE(last, PlatformRegistryChangeCount());
    }
    // Puts the real clock back for later tests in the same process.
    PlatformClockUseReal();
}

} // namespace
