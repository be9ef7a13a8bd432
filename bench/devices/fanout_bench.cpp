// bench_fanout: the virtual port through the device manager, as Orbimux and its clients
// use it. One writer (this process) stores 80-byte NMEA-like sentences at a fixed pace;
// N reader processes poll as a GPS program does (ReadFile with immediate-return time-outs,
// then a short sleep). Reported for N = 0, 1, 10, 100:
//   - the writer's WriteFile time for one sentence (median, p99);
//   - bytes per second delivered to each reader, and readers that lost a sentence;
//   - writer-to-reader latency (median, p99), from a time stamp inside each sentence;
// beside a bare SOCK_SEQPACKET round trip between two processes measured in the same run,
// and the daemon's resident memory and threads idle, with 100 open handles, and after they close.
//
// With --readers N,N,... the reader counts are those instead of 0, 1, 10, 100; each row also
// gives the daemon's CPU over the run in cores (user + system seconds per second).
//
// usage: bench_fanout [--seconds S] [--interval-us U] [--poll-ms P] [--readers LIST]
#include "fixtures/host_probes.h"
#include "platform/support/clock.h"

#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/devices.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kClientCount = 0x001B00F0;
// The writer builds sentences of exactly this length and the readers step through their input by
// it, so the layout in MakeSentence and the offsets in RunReader must change along with it.
constexpr size_t kSentence = 80;
// Caps the latencies each reader keeps: past the first 4096 sentences it still counts bytes and
// gaps but stores no more samples. The default run writes 1000 sentences and stays below this.
constexpr size_t kMaxSamples = 4096;

// The run's settings. main overwrites them from the options before any fork, so the reader
// processes inherit the final values.
double seconds = 2.0;
long intervalUs = 2000; // one sentence every 2 ms: 40 kB/s, four times a fast receiver
int pollMs = 10;        // a GPS program reads, finds nothing, and sleeps a little

void SleepUs(long us) {
    timespec pause{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[index];
}

// "$GPTST,<sequence>,<time stamp>,<padding>*00\r\n", exactly 80 bytes.
void MakeSentence(char *out, long sequence, int64_t stamp) {
    char text[kSentence + 1];
    int n = snprintf(text, sizeof text, "$GPTST,%010ld,%020lld,", sequence, (long long)stamp);
    // The head is 7 + 10 + 1 + 20 + 1 = 39 characters, so 36 x's follow and the 5-byte tail ends
    // at byte 80. The zero-padded widths keep the sequence at offset 7 and the time stamp at
    // offset 18, where RunReader looks for them.
    memset(text + n, 'x', kSentence - size_t(n) - 5);
    memcpy(text + kSentence - 5, "*00\r\n", 5);
    memcpy(out, text, kSentence);
}

// One per reader, in memory shared with the parent. The child fills it in; the parent polls opened
// while the child runs and reads the plain fields only after waitpid.
struct ReaderReport {
    std::atomic<int> opened;
    std::atomic<int> done;
    long bytes;
    long lost;      // sentences skipped
    long torn;      // lines that were not whole sentences
    double elapsed; // seconds between first and last byte
    int samples;
    float latencyUs[kMaxSamples];
};

// The body of a reader process: it polls the port until stop is set, cuts the bytes into sentences
// and leaves its tallies in the shared report.
int RunReader(ReaderReport *report, const std::atomic<int> *stop) {
    HANDLE port = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return 1;
    // MAXDWORD as the interval with both read totals zero makes ReadFile return at once with
    // whatever is buffered, even nothing; the pause between polls is the loop's own sleep.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(port, &timeouts);
    report->opened.store(1);
    std::string pending;
    bool synced = false;
    // Negative until the first sentence is parsed, so whatever was written before this reader
    // joined does not count as lost.
    long expected = -1;
    int64_t first = 0, last = 0;
    while (!stop->load()) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(port, buffer, sizeof buffer, &got, nullptr))
            break;
        if (got == 0) {
            SleepUs(pollMs * 1000L);
            continue;
        }
        // One arrival time serves every sentence in this read, so latency includes the time a
        // sentence waited for the next poll.
        int64_t now = support::MonotonicNs();
        if (!first)
            first = now;
        last = now;
        report->bytes += got;
        pending.append(buffer, got);
        size_t start = 0;
        // The first bytes may start in the middle of a sentence, so everything up to the first
        // newline is dropped without counting as torn. Until a newline comes, pending just grows.
        if (!synced) {
            size_t newline = pending.find('\n');
            if (newline == std::string::npos)
                continue;
            start = newline + 1;
            synced = true;
        }
        while (pending.size() - start >= kSentence) {
            const char *line = pending.c_str() + start;
            // A line is whole when it has the prefix and its newline is the 80th byte. Otherwise
            // it counts as torn and reading resumes after the next newline, or drops all that is
            // pending if there is none.
            if (strncmp(line, "$GPTST,", 7) != 0 || line[kSentence - 1] != '\n') {
                ++report->torn;
                size_t newline = pending.find('\n', start);
                start = newline == std::string::npos ? pending.size() : newline + 1;
                continue;
            }
            long sequence = strtol(line + 7, nullptr, 10);
            long long stamp = strtoll(line + 18, nullptr, 10);
            // A jump forward is the number of sentences missed: expecting 5 and reading 8 adds 3.
            if (expected >= 0 && sequence > expected)
                report->lost += sequence - expected;
            expected = sequence + 1;
            if (report->samples < int(kMaxSamples))
                report->latencyUs[report->samples++] = float(double(now - stamp) / 1000.0);
            start += kSentence;
        }
        // Keeps the unfinished tail, under 80 bytes, for the next read to complete.
        pending.erase(0, start);
    }
    // Zero when everything came in one read or nothing came; Run then reports a rate of 0 rather
    // than dividing by it.
    report->elapsed = double(last - first) / 1e9;
    CloseHandle(port);
    report->done.store(1);
    return 0;
}

// Counts the open handles of the port, the writer's included, so main waits for 1 once the readers
// are gone. It also serves as the small control call whose cost main times.
long ClientCountOf(HANDLE port) {
    DWORD count = 0, returned = 0;
    DeviceIoControl(port, kClientCount, nullptr, 0, &count, sizeof count, &returned, nullptr);
    return long(count);
}

long RssKb(pid_t pid) { return fixtures::StatusField(pid, "VmRSS:"); }

int ThreadsOf(pid_t pid) { return int(fixtures::StatusField(pid, "Threads:")); }

pid_t DaemonPid() {
    DWORD pid = 0;
    PlatformDeviceManagerStatus(&pid);
    return pid_t(pid);
}

// A request/reply of the protocol's sizes (32 out, 24 back) with an echo process.
void BareRoundTrip(std::vector<double> *samples) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
    pid_t echo = fork();
    if (echo == 0) {
        // The child drops its copy of the parent's end; otherwise its recv would never report the
        // end of the connection and it would not exit.
        close(pair[0]);
        char buffer[128];
        for (;;) {
            ssize_t n = recv(pair[1], buffer, sizeof buffer, 0);
            if (n <= 0)
                _exit(0);
            send(pair[1], buffer, 24, 0);
        }
    }
    close(pair[1]);
    // The request is 32 bytes plus one 80-byte sentence, 112 in all, which is the size the report
    // prints.
    char request[32 + kSentence] = {}, reply[64];
    for (int i = 0; i < 20000; ++i) {
        int64_t start = support::MonotonicNs();
        send(pair[0], request, 32 + kSentence, 0);
        recv(pair[0], reply, sizeof reply, 0);
        // The first 1000 rounds are warm-up, leaving 19,000 samples.
        if (i >= 1000)
            samples->push_back(double(support::MonotonicNs() - start) / 1000.0);
    }
    // Must come before waitpid: the echo process leaves its loop only when this end closes.
    close(pair[0]);
    waitpid(echo, nullptr, 0);
}

struct RunResult {
    int readers;
    double writeMedianUs, writeP99Us;
    double bytesPerSecondMin, bytesPerSecondMedian;
    long readersLosing, lostTotal, tornTotal;
    double latencyMedianUs, latencyP99Us;
    long rssWithHandlesKb;
    int threadsWithHandles;
};

// Runs one row: forks the readers, waits until each has the port open, writes the paced sentences,
// stops and reaps the readers, then merges their reports.
RunResult Run(HANDLE writer, int readers) {
    RunResult result{};
    result.readers = readers;
    // The first 64 bytes hold the stop flag and the reports follow.
    size_t size = sizeof(ReaderReport) * size_t(std::max(readers, 1)) + 64;
    // Mapped shared and before the forks, so parent and children see the same pages.
    void *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto *stop = new (shared) std::atomic<int>(0);
    auto *reports = reinterpret_cast<ReaderReport *>(static_cast<char *>(shared) + 64);
    for (int i = 0; i < readers; ++i)
        new (&reports[i]) ReaderReport{};
    std::vector<pid_t> children;
    for (int i = 0; i < readers; ++i) {
        // Empties the stdio buffers so that no child starts with a copy of output still waiting to
        // be printed.
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0)
            _exit(RunReader(&reports[i], stop));
        children.push_back(child);
    }
    // No sentence is written until every reader holds its handle, so all of them can see the
    // stream from its start.
    for (int i = 0; i < readers; ++i)
        while (!reports[i].opened.load())
            SleepUs(1000);
    if (readers) {
        result.rssWithHandlesKb = RssKb(DaemonPid());
        result.threadsWithHandles = ThreadsOf(DaemonPid());
    }

    std::vector<double> writes;
    const long count = long(seconds * 1e6 / double(intervalUs));
    const int64_t begin = support::MonotonicNs();
    char sentence[kSentence];
    for (long i = 0; i < count; ++i) {
        // Due times count from the start of the run, not from the previous write, so one slow
        // write does not shift the rest: at 2000 us sentence 3 is due 6 ms after begin. A late
        // writer skips the sleep until it has caught up.
        int64_t due = begin + i * intervalUs * 1000;
        int64_t now = support::MonotonicNs();
        if (due > now)
            SleepUs(long((due - now) / 1000));
        // This instant is both the stamp inside the sentence and the start of the write timing, so
        // the write figure also includes formatting the sentence.
        int64_t start = support::MonotonicNs();
        MakeSentence(sentence, i, start);
        DWORD written = 0;
        WriteFile(writer, sentence, kSentence, &written, nullptr);
        writes.push_back(double(support::MonotonicNs() - start) / 1000.0);
    }
    SleepUs(200000); // let the readers drain the ring
    stop->store(1);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);

    result.writeMedianUs = Percentile(writes, 0.5);
    result.writeP99Us = Percentile(writes, 0.99);
    std::vector<double> rates, latencies;
    for (int i = 0; i < readers; ++i) {
        const ReaderReport &r = reports[i];
        rates.push_back(r.elapsed > 0 ? double(r.bytes) / r.elapsed : 0);
        result.readersLosing += r.lost > 0;
        result.lostTotal += r.lost;
        result.tornTotal += r.torn;
        // Samples of all readers go into one pool, so the median and p99 describe deliveries
        // across readers, not one reader's typical figure.
        for (int s = 0; s < r.samples; ++s)
            latencies.push_back(r.latencyUs[s]);
    }
    result.bytesPerSecondMin = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
    result.bytesPerSecondMedian = Percentile(rates, 0.5);
    result.latencyMedianUs = Percentile(latencies, 0.5);
    result.latencyP99Us = Percentile(latencies, 0.99);
    munmap(shared, size);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> readerCounts{0, 1, 10, 100};
    // Options come in name and value pairs; an unknown name is skipped with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--readers")) {
            readerCounts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');)
                readerCounts.push_back(atoi(n.c_str()));
        }
        if (!strcmp(argv[i], "--seconds"))
            seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--interval-us"))
            intervalUs = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--poll-ms"))
            pollMs = atoi(argv[i + 1]);
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orbimux-bench-XXXXXX").string();
    // mkdtemp fills in the name inside pattern itself, so root points into that string and pattern
    // must outlive it.
    char *root = mkdtemp(pattern.data());
    if (!root)
        return 1;
    setenv("ORBIMUX_DEVICE_ROOT", root, 1);

    std::vector<double> bare;
    BareRoundTrip(&bare);

    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    HANDLE writer = CreateFileW(L"COM7:", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!device || writer == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "bench_fanout: no virtual port (error %u)\n", unsigned(GetLastError()));
        return 1;
    }
    // The per-call cost: one small control call, many times.
    std::vector<double> calls;
    for (int i = 0; i < 20000; ++i) {
        int64_t start = support::MonotonicNs();
        ClientCountOf(writer);
        if (i >= 1000)
            calls.push_back(double(support::MonotonicNs() - start) / 1000.0);
    }
    // The idle figures are taken with the writer's handle already open and no readers.
    const long idleRss = RssKb(DaemonPid());
    const int idleThreads = ThreadsOf(DaemonPid());

    std::printf(
        "bare SOCK_SEQPACKET round trip (112 B out, 24 B back): median %.1f us, p99 %.1f us\n",
        Percentile(bare, 0.5), Percentile(bare, 0.99));
    std::printf("DeviceIoControl through the daemon:                   median %.1f us, p99 %.1f us"
                " (%.2fx the bare median)\n",
                Percentile(calls, 0.5), Percentile(calls, 0.99),
                Percentile(calls, 0.5) / Percentile(bare, 0.5));
    std::printf("sentence every %ld us for %.1f s, readers poll every %d ms\n\n", intervalUs,
                seconds, pollMs);
    std::printf("%7s %13s %13s %14s %14s %8s %13s %13s %12s\n", "readers", "write med us",
                "write p99 us", "B/s per reader", "(slowest)", "losing", "latency med",
                "latency p99", "daemon cores");
    long rss100 = 0;
    int threads100 = 0;
    for (int readers : readerCounts) {
        // The CPU count and the clock span the whole of Run, including forks, opens and the final
        // drain: 0.5 s of CPU over 2.5 s gives 0.2 cores.
        const double cpuBefore = fixtures::CpuSeconds(DaemonPid());
        const int64_t startNs = support::MonotonicNs();
        RunResult r = Run(writer, readers);
        const double cores = (fixtures::CpuSeconds(DaemonPid()) - cpuBefore) /
                             (double(support::MonotonicNs() - startNs) / 1e9);
        // Only a row of exactly 100 readers fills these; with a --readers list that lacks 100 the
        // summary prints zeros for them.
        if (readers == 100) {
            rss100 = r.rssWithHandlesKb;
            threads100 = r.threadsWithHandles;
        }
        std::printf("%7d %13.1f %13.1f %14.0f %14.0f %8ld %10.0f us %10.0f us %12.3f\n", r.readers,
                    r.writeMedianUs, r.writeP99Us, r.bytesPerSecondMedian, r.bytesPerSecondMin,
                    r.readersLosing, r.latencyMedianUs, r.latencyP99Us, cores);
        if (r.tornTotal)
            std::printf("        (%ld torn lines)\n", r.tornTotal);
    }
    // The handles of the last run have closed; give the daemon's spare threads time to leave.
    for (int i = 0; i < 100 && ClientCountOf(writer) != 1; ++i)
        SleepUs(10000);
    // Waits up to 20 s for the thread count to fall back to its idle level, then the closing
    // figures are read.
    for (int i = 0; i < 200 && ThreadsOf(DaemonPid()) > idleThreads; ++i)
        SleepUs(100000);
    SleepUs(200000);
    std::printf(
        "\ndaemon RSS: idle %ld kB, with 100 open handles %ld kB, after they closed %ld kB\n",
        idleRss, rss100, RssKb(DaemonPid()));
    std::printf("daemon threads: idle %d, with 100 open handles %d, after they closed %d\n",
                idleThreads, threads100, ThreadsOf(DaemonPid()));

    // Handle, device, manager, then folder: the files under root go only after the manager has
    // been told to stop.
    CloseHandle(writer);
    DeactivateDevice(device);
    PlatformDeviceManagerStop();
    std::filesystem::remove_all(root);
    return 0;
}
