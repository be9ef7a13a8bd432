// bench_open_handles: what open handles cost the device manager. Reader handles of COM7
// (Tethrix.dll) are opened by P child processes and held; for 100 handles and for N
// (20 000 unless told) it reports the daemon's threads and resident memory with them open,
// the memory per handle above idle, the time of a device list call (what devctl devices
// makes) with them open, the daemon's CPU while they sit idle, that the driver counts every
// one and that the first and last handle of each process read a sentence written meanwhile.
// Idle and after-close rows come before and after; the spare worker threads are given time
// to leave.
//
// The daemon needs a descriptor per handle: the benchmark raises its own limit (the daemon,
// which it starts, inherits it) as far as it may.
//
// usage: bench_open_handles [--handles N] [--processes P]
#include "fixtures/host_probes.h"

#include <platform/device_manager.h>
#include <platform/devices.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kClientCount = 0x001B00F0;
const char kSentence[] = "$GPTXT,01,01,02,EVERY HANDLE*00\r\n";

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

pid_t DaemonPid() {
    DWORD pid = 0;
    PlatformDeviceManagerStatus(&pid);
    return pid_t(pid);
}

long ClientCountOf(HANDLE port) {
    DWORD count = 0, returned = 0;
    if (!DeviceIoControl(port, kClientCount, nullptr, 0, &count, sizeof count, &returned, nullptr))
        return -1;
    return long(count);
}

// Reads until the sentence has come, for at most 10 s.
bool ReadsTheSentence(HANDLE port) {
    std::string got;
    const int64_t deadline = NowNs() + 10'000'000'000;
    while (got.size() < sizeof kSentence - 1 && NowNs() < deadline) {
        char buffer[128];
        DWORD n = 0;
        if (ReadFile(port, buffer, sizeof buffer, &n, nullptr))
            got.append(buffer, n);
        if (n == 0)
            usleep(1000);
    }
    return got == kSentence;
}

// One process of holders: opens count readers (as many as it can), reports how many, waits
// for the go to read, says 'r' (or 'x') once its first and last handle read the sentence,
// and closes everything when its go pipe closes.
int Holder(int count, int report, int go) {
    std::vector<HANDLE> handles;
    for (int i = 0; i < count; ++i) {
        HANDLE h = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            break;
        handles.push_back(h);
    }
    const int32_t opened = int32_t(handles.size());
    (void)!write(report, &opened, sizeof opened);
    char byte;
    if (read(go, &byte, 1) == 1) {
        char say = !handles.empty() && ReadsTheSentence(handles.front()) &&
                           ReadsTheSentence(handles.back())
                       ? 'r'
                       : 'x';
        (void)!write(report, &say, 1);
        while (read(go, &byte, 1) > 0) {
        }
    }
    for (HANDLE h : handles)
        CloseHandle(h);
    return opened == count ? 0 : 1;
}

struct Holders {
    std::vector<pid_t> pids;
    std::vector<int> reports, gos;
};

// The handles every holder opened.
long Opened(const Holders &holders) {
    long total = 0;
    for (int fd : holders.reports) {
        int32_t n = 0;
        if (read(fd, &n, sizeof n) == sizeof n)
            total += n;
    }
    return total;
}

// Waits for one byte from every holder; true when each said `good`.
bool AllSay(const Holders &holders, char good) {
    bool all = true;
    for (int fd : holders.reports) {
        char byte = 0;
        if (read(fd, &byte, 1) != 1 || byte != good)
            all = false;
    }
    return all;
}

Holders StartHolders(int handles, int processes) {
    Holders holders;
    for (int p = 0; p < processes; ++p) {
        const int count = handles / processes + (p < handles % processes ? 1 : 0);
        int report[2], go[2];
        if (pipe(report) != 0 || pipe(go) != 0)
            break;
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            close(go[1]);
            for (int fd : holders.reports)
                close(fd);
            for (int fd : holders.gos)
                close(fd);
            _exit(Holder(count, report[1], go[0]));
        }
        close(report[1]);
        close(go[0]);
        holders.pids.push_back(child);
        holders.reports.push_back(report[0]);
        holders.gos.push_back(go[1]);
    }
    return holders;
}

void StopHolders(Holders *holders) {
    for (int fd : holders->gos)
        close(fd);
    for (pid_t pid : holders->pids)
        waitpid(pid, nullptr, 0);
    for (int fd : holders->reports)
        close(fd);
}

// Waits (at most 20 s) until the spare worker threads have left.
void SettleThreads(pid_t daemon, int idleThreads) {
    for (int i = 0; i < 200 && fixtures::ThreadCount(daemon) > idleThreads; ++i)
        usleep(100000);
    usleep(200000);
}

void Row(const char *what, pid_t daemon, long idleRss, int handles) {
    const long rss = RssKb(daemon);
    std::printf("%-28s %8d %9d %10ld", what, handles, fixtures::ThreadCount(daemon), rss);
    if (handles)
        std::printf(" %11.2f", double(rss - idleRss) * 1024.0 / handles);
    std::printf("\n");
}

bool Measure(HANDLE writer, int handles, int processes, long idleRss) {
    const pid_t daemon = DaemonPid();
    const int64_t start = NowNs();
    Holders holders = StartHolders(handles, processes);
    const long opened = Opened(holders);
    const double openSeconds = double(NowNs() - start) / 1e9;
    char label[64];
    snprintf(label, sizeof label, "%ld handles open", opened);
    Row(label, daemon, idleRss, int(opened));

    std::vector<double> listMs;
    static char text[64 * 1024];
    for (int i = 0; i < 5; ++i) {
        const int64_t t = NowNs();
        PlatformDeviceManagerList(text, sizeof text);
        listMs.push_back(double(NowNs() - t) / 1e6);
    }
    std::sort(listMs.begin(), listMs.end());
    const double cpuBefore = fixtures::CpuSeconds(daemon);
    sleep(2);
    const double idleCores = (fixtures::CpuSeconds(daemon) - cpuBefore) / 2;
    const long counted = ClientCountOf(writer);
    DWORD written = 0;
    WriteFile(writer, kSentence, sizeof kSentence - 1, &written, nullptr);
    for (int fd : holders.gos)
        (void)!write(fd, "g", 1);
    const bool read = AllSay(holders, 'r');
    std::printf("    %ld of %d opened in %.2f s by %d processes%s; list call %.1f ms (slowest of"
                " 5: %.1f ms); daemon CPU while they idle %.3f cores; counted by the driver %ld;"
                " every holder read the sentence: %s\n",
                opened, handles, openSeconds, processes,
                opened < handles ? " (the rest refused at the daemon's descriptor limit)" : "",
                listMs[2], listMs.back(), idleCores, counted - 1, read ? "yes" : "NO");
    StopHolders(&holders);
    return read && counted == opened + 1;
}

} // namespace

int main(int argc, char **argv) {
    int handles = 20000, processes = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--handles"))
            handles = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--processes"))
            processes = std::max(1, atoi(argv[i + 1]));
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = rlim_t(handles) + 256;
    if (limit.rlim_max < wanted) {
        rlimit raised{wanted, wanted};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::printf("descriptor limit %llu\n", (unsigned long long)limit.rlim_max);

    std::string pattern =
        (std::filesystem::temp_directory_path() / "orbimux-bench-XXXXXX").string();
    char *root = mkdtemp(pattern.data());
    if (!root)
        return 1;
    setenv("ORBIMUX_DEVICE_ROOT", root, 1);
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    HANDLE writer = CreateFileW(L"COM7:", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!device || writer == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "bench_open_handles: no virtual port (error %u)\n",
                unsigned(GetLastError()));
        return 1;
    }
    const pid_t daemon = DaemonPid();
    const int idleThreads = fixtures::ThreadCount(daemon);
    const long idleRss = RssKb(daemon);
    std::printf("%-28s %8s %9s %10s %11s\n", "", "handles", "threads", "RSS kB", "B/handle");
    Row("idle (writer open)", daemon, idleRss, 0);
    bool ok = Measure(writer, 100, 1, idleRss);
    SettleThreads(daemon, idleThreads);
    Row("after they closed", daemon, idleRss, 0);
    ok = Measure(writer, handles, processes, idleRss) && ok;
    SettleThreads(daemon, idleThreads);
    Row("after they closed", daemon, idleRss, 0);

    CloseHandle(writer);
    DeactivateDevice(device);
    PlatformDeviceManagerStop();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
