// The daemon's worker threads: calls that block inside drivers, on more handles than the
// daemon has threads, hold up no other handle, and thousands of open handles cost no thread
// each.
#include "device_test_support.h"

#include "fixtures/device_root.h"
#include "fixtures/host_probes.h"
#include "fixtures/pty_pair.h"

#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/devices.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

using namespace devtest;

namespace {

// These three values must equal the codes defined in probe_driver.cpp. The driver answers TRUE to
// a code it does not know, so a wrong hold code would return at once instead of failing.
constexpr DWORD kProbeHold = 0x104;
constexpr DWORD kProbeRelease = 0x105;
constexpr DWORD kProbeHeld = 0x106;
// The pool's cap of 256 workers, the main thread and a few more.
constexpr int kMaxDaemonThreads = 256 + 8;

int ThreadsOf(pid_t pid) { return int(fixtures::StatusField(pid, "Threads:")); }

// The writer's line reaches the reader whole.
bool LineTravels(HANDLE writer, HANDLE reader, const std::string &line) {
    DWORD written = 0;
    // The read runs only after a successful write and asks for exactly as many bytes as were
    // written, so a short or altered line compares unequal.
    return WriteFile(writer, line.data(), DWORD(line.size()), &written, nullptr) &&
           ReadBytes(reader, line.size()) == line;
}

// The calls held inside the probe driver now; -1 when the question fails.
int Held(HANDLE probe) {
    int n = -1;
    DWORD returned = 0;
    // The driver refuses an output buffer that is not 4 bytes, which n fills exactly. The -1 on
    // failure never equals an expected count, so a caller polling with WaitUntil just asks again.
    if (!DeviceIoControl(probe, kProbeHeld, nullptr, 0, &n, sizeof n, &returned, nullptr))
        return -1;
    return n;
}

TEST(WorkerPool, CallsBlockedInDriversOnMoreHandlesThanItHasThreadsHoldUpNoOtherHandle) {
    fixtures::DeviceRoot root;
    fixtures::PtyPair pty; // a receiver that sends nothing until the end
    ASSERT_TRUE(pty.Ok());
    WriteDriverKey(L"Drivers\\BuiltIn\\Serial3", L"HostSerial.dll", L"COM", 3);
    WriteKeyString(L"Drivers\\BuiltIn\\Serial3", L"HostDevice",
                   std::wstring(pty.SlavePath().begin(), pty.SlavePath().end()));
    DWORD changes = 0;
    ASSERT_TRUE(PlatformDeviceManagerSyncBuiltIn(&changes));
    HANDLE serial = OpenPort(L"COM3:");
    ASSERT_NE(INVALID_HANDLE_VALUE, serial) << GetLastError();
    // With all five values zero there is neither an interval nor a total time-out, so a one-byte
    // read waits until its byte comes.
    COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(serial, &none));
    HANDLE probeDevice = RegisterDevice(L"PRB", 1, L"Probe.dll", 0);
    ASSERT_NE(nullptr, probeDevice) << GetLastError();
    HANDLE portDevice = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, portDevice) << GetLastError();
    HANDLE writer = OpenPort(L"COM7:"), reader = OpenPort(L"COM7:");
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    const pid_t daemon = DaemonPid();
    // Taken before any call blocks: it sets how many calls to hold and is the level the thread
    // count must fall back to at the end.
    const int idleThreads = ThreadsOf(daemon);
    ASSERT_GT(idleThreads, 1);

    // A host serial read without time-outs waits for bytes that do not come, and more calls
    // than the daemon has threads wait inside the probe driver.
    std::thread serialRead([&] {
        char byte;
        DWORD got = 0;
        ReadFile(serial, &byte, 1, &got, nullptr); // without time-outs: until its byte comes
    });
    // The idle count includes the main thread, so this is more than the workers present. With 5
    // idle threads, 6 calls are held, and the loop below opens 7 handles: the last stays free as
    // the control handle.
    const int holds = idleThreads + 1;
    std::vector<HANDLE> probes;
    for (int i = 0; i <= holds; ++i) {
        probes.push_back(OpenPort(L"PRB1:"));
        ASSERT_NE(INVALID_HANDLE_VALUE, probes.back());
    }
    HANDLE control = probes.back();
    // Sized before the threads start and BOOL rather than bool: each thread writes its own
    // element, whereas the elements of a std::vector<bool> share storage and would race.
    std::vector<BOOL> released(size_t(holds), FALSE);
    std::vector<std::thread> holding;
    for (int i = 0; i < holds; ++i)
        holding.emplace_back([&, i] {
            released[size_t(i)] = DeviceIoControl(probes[size_t(i)], kProbeHold, nullptr, 0,
                                                  nullptr, 0, nullptr, nullptr);
        });
    // The question itself has to be answered while the other calls block. The 30 seconds stay
    // below the minute after which the driver lets a held call go by itself.
    EXPECT_TRUE(WaitUntil([&] { return Held(control) == holds; }, 30))
        << "every held call is inside the driver at once";

    EXPECT_TRUE(LineTravels(writer, reader, "$GPTXT,01,01,02,NOT HELD UP*00\r\n"));
    EXPECT_EQ(2, ClientCount(reader));
    HANDLE late = OpenPort(L"COM7:");
    EXPECT_NE(INVALID_HANDLE_VALUE, late) << "a new handle opens meanwhile";
    EXPECT_EQ(3, ClientCount(late));
    CloseHandle(late);
    EXPECT_LE(ThreadsOf(daemon), kMaxDaemonThreads);

    // The driver's flag stays set, and each held call polls it every 5 ms. A call that gave up
    // after its minute without a release would return FALSE, which the loop after the joins would
    // report.
    EXPECT_TRUE(DeviceIoControl(control, kProbeRelease, nullptr, 0, nullptr, 0, nullptr, nullptr));
    for (auto &thread : holding)
        thread.join();
    for (int i = 0; i < holds; ++i)
        EXPECT_TRUE(released[size_t(i)]) << i;
    // This byte completes the serial read; without it the join below would not return.
    ASSERT_TRUE(pty.Write("x"));
    serialRead.join();
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOf(daemon) <= idleThreads; }, 60))
        << "the threads started for the waiting calls leave once idle";

    for (HANDLE probe : probes)
        CloseHandle(probe);
    CloseHandle(serial);
    CloseHandle(reader);
    CloseHandle(writer);
    DeregisterDevice(probeDevice);
    DeregisterDevice(portDevice);
}

TEST(WorkerPool, ThousandsOfOpenHandlesCostNoThreadEach) {
    constexpr int kReaders = 2000;
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max < rlim_t(kReaders + 100))
        GTEST_SKIP() << "the descriptor limit allows fewer than " << kReaders << " handles";
    const rlimit previous = limit;
    // A process may raise its soft limit up to the hard one without privileges, and processes
    // started from here on inherit it.
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    {
        // The inner scope ends the device root before the previous limit is put back.
        fixtures::DeviceRoot root;
        HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
        ASSERT_NE(nullptr, device) << GetLastError();
        HANDLE writer = OpenPort(L"COM7:");
        ASSERT_NE(INVALID_HANDLE_VALUE, writer);
        std::vector<HANDLE> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(OpenPort(L"COM7:"));
            ASSERT_NE(INVALID_HANDLE_VALUE, readers.back()) << i << ": " << GetLastError();
        }
        // The 2000 readers and the writer are all open here, so a thread for each handle would far
        // exceed the cap of 264.
        EXPECT_LE(ThreadsOf(DaemonPid()), kMaxDaemonThreads);
        EXPECT_EQ(kReaders + 1, ClientCount(writer));
        const std::string line = "$GPTXT,01,01,02,TO EVERY READER*00\r\n";
        EXPECT_TRUE(LineTravels(writer, readers.front(), line));
        // The first reader has already taken this line; the last one must still get its own full
        // copy.
        EXPECT_EQ(line, ReadBytes(readers.back(), line.size())) << "the last reader opened";
        for (HANDLE reader : readers)
            CloseHandle(reader);
        // Checked without waiting: the count must already be down when the last CloseHandle
        // returns.
        EXPECT_EQ(1, ClientCount(writer));
        CloseHandle(writer);
        DeregisterDevice(device);
    }
    setrlimit(RLIMIT_NOFILE, &previous);
}

} // namespace
