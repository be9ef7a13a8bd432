// The daemon's TCP bridge (`devctl bridge add`) against gpsd alone, fed the same sentences at
// the same moments by two feeding threads: one writes each sentence into COM7: with the
// writer's WriteFile, the other sends it into gpsd's TCP source. Two streams:
//   - cycles: once a second a receiver's cycle of 7 sentences (GGA, GSA, 3 GSV, RMC, VTG,
//     about 470 bytes), one write per sentence, back to back, as the program writes them;
//   - singles: one RMC every 100 ms.
// For each stream and client count N (1, 10, 64 on both; 200, 500, 1,000 on ours alone) the
// clients connect (ours: each one a handle of the port; gpsd's: raw NMEA watchers), the stream
// runs `seconds`, and every arrival of every sentence at every client is timed from the moment
// just before its write. CPU per client-sentence is the relay's CPU over the row divided by
// sentences x N: for ours every thread of devmgr (the writer's requests, the bridge's thread
// and its send threads; the clients' connects and closes fall outside the row), for gpsd its
// process. The CPU is the scheduler's count per thread (fixtures::CpuMeter).
#include "versus_gpsd.h"

#include "relay_support.h"

#include <platform/devices.h>
#include <platform/files.h>

#include "fixtures/host_probes.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace relaybench {

namespace {

using Clock = std::chrono::steady_clock;

enum Side { kOurs, kGpsd, kSides };

// Every sentence of the run, each different from every other, so an arrival names its
// sentence: cycles of 7 (the cycle's number in its times and fields), or single RMCs.
struct Stream {
    std::vector<std::string> lines;
    std::unordered_map<std::string, size_t> index; // line without its LF -> its number
    size_t perBurst = 1;
    double burstsPerSecond = 10;
};

std::string HhMmSs(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", n / 360000 % 24, n / 6000 % 60,
                  n / 100 % 60, n % 100);
    return text;
}

Stream MakeStream(bool cycles, int bursts, int firstBurst) {
    Stream stream;
    stream.perBurst = cycles ? 7 : 1;
    stream.burstsPerSecond = cycles ? 1 : 10;
    char body[160];
    for (int b = firstBurst; b < firstBurst + bursts; ++b) {
        const std::string time = HhMmSs(b);
        if (!cycles) {
            std::snprintf(body, sizeof body,
                          "GPRMC,%s,A,4025.0000,N,00342.0000,W,2.5,45.0,140326,,,A", time.c_str());
            stream.lines.push_back(nmeagen::Frame(body));
            continue;
        }
        std::snprintf(body, sizeof body,
                      "GPGGA,%s,4025.1234,N,00342.5678,W,1,08,0.9,545.4,M,46.9,M,,", time.c_str());
        stream.lines.push_back(nmeagen::Frame(body));
        std::snprintf(body, sizeof body, "GPGSA,A,3,04,05,09,12,24,25,29,31,,,,,%d.%02d,1.0,1.5",
                      b / 100, b % 100);
        stream.lines.push_back(nmeagen::Frame(body));
        for (int g = 1; g <= 3; ++g) {
            std::snprintf(body, sizeof body,
                          "GPGSV,3,%d,11,%02d,%02d,%03d,42,%02d,17,%03d,38,%02d,50,%03d,44,%02d,22,"
                          "%03d,30",
                          g, g * 4, 40 + g, b % 360, g * 4 + 1, (b / 360) % 360, g * 4 + 2,
                          (g * 90) % 360, g * 4 + 3, (g * 45) % 360);
            stream.lines.push_back(nmeagen::Frame(body));
        }
        std::snprintf(body, sizeof body, "GPRMC,%s,A,4025.1234,N,00342.5678,W,2.5,45.0,140326,,,A",
                      time.c_str());
        stream.lines.push_back(nmeagen::Frame(body));
        std::snprintf(body, sizeof body, "GPVTG,%d.%d,T,,M,2.5,N,4.6,K,A", b / 10, b % 10);
        stream.lines.push_back(nmeagen::Frame(body));
    }
    for (size_t i = 0; i < stream.lines.size(); ++i)
        stream.index[stream.lines[i].substr(0, stream.lines[i].size() - 1)] = i;
    return stream;
}

struct Row {
    const char *stream;
    int clients;
    double p50[kSides] = {}, p99[kSides] = {}, cpuPerClientSentence[kSides] = {};
    long received[kSides] = {}, expected[kSides] = {}, broken[kSides] = {};
};

struct Receiver {
    int fd;
    Side side;
    std::string buffer;
};

class Bench {
public:
    Bench();
    ~Bench();
    // CPU seconds a second of each relay with no stream and no clients.
    void Idle(double out[kSides], int seconds);
    Row RunRow(const char *name, bool cycles, int clients, bool withGpsd, int seconds);

private:
    std::string root_;
    HANDLE device_ = nullptr, port_ = INVALID_HANDLE_VALUE;
    pid_t daemon_ = 0;
    uint16_t bridgePort_ = 0;
    FedGpsd gpsd_;
    int nextBurst_ = 0; // sentence numbers are never reused, so a late arrival is never miscounted
};

Bench::Bench() {
    std::string rootTemplate =
        (std::filesystem::temp_directory_path() / "bench-bridges-XXXXXX").string();
    if (!mkdtemp(rootTemplate.data()))
        Die("no temporary folder");
    root_ = rootTemplate;
    setenv("ORBIMUX_DEVICE_ROOT", root_.c_str(), 1);
    device_ = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    port_ =
        CreateFileW(L"COM7:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!device_ || port_ == INVALID_HANDLE_VALUE)
        Die("cannot bring up COM7: (error " + std::to_string(GetLastError()) + ")");
    daemon_ = DaemonPid(root_);
    bridgePort_ = fixtures::FreeTcpPort();
    auto added = Spawn(std::string(ORBIMUX_BIN_DIR) + "/devctl",
                       {"bridge", "add", "bench", "tcp", "COM7", "--listen",
                        "127.0.0.1:" + std::to_string(bridgePort_)},
                       false);
    if (added->Wait(60000) != 0)
        Die("devctl bridge add failed");
    gpsd_ = StartFedGpsd(fixtures::FindProgram("gpsd"));
    if (!gpsd_.process)
        std::fprintf(stderr, "bench_bridges: gpsd is not installed; its columns are empty\n");
}

Bench::~Bench() {
    if (gpsd_.source >= 0)
        close(gpsd_.source);
    Stop(gpsd_.process);
    CloseHandle(port_);
    DeregisterDevice(device_);
    std::filesystem::remove_all(root_); // the daemon ends by itself once its root is gone
}

void Bench::Idle(double out[kSides], int seconds) {
    fixtures::CpuMeter ours(daemon_), gpsd(gpsd_.process ? gpsd_.process->Pid() : 0);
    ours.Start();
    gpsd.Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    out[kOurs] = ours.Seconds() / seconds;
    out[kGpsd] = gpsd_.process ? gpsd.Seconds() / seconds : 0;
}

long HandlesOpen(HANDLE port) {
    DWORD count = 0, returned = 0;
    if (!DeviceIoControl(port, 0x001B00F0, nullptr, 0, &count, 4, &returned, nullptr))
        return -1;
    return long(count);
}

Row Bench::RunRow(const char *name, bool cycles, int clients, bool withGpsd, int seconds) {
    withGpsd = withGpsd && gpsd_.process;
    Row row{name, clients};
    const int bursts = int(seconds * (cycles ? 1 : 10));
    const Stream stream = MakeStream(cycles, bursts, nextBurst_);
    nextBurst_ += bursts;

    std::vector<Receiver> receivers;
    for (int i = 0; i < clients; ++i) {
        receivers.push_back({ConnectTo(bridgePort_), kOurs, ""});
        if (withGpsd)
            receivers.push_back({WatchRaw(gpsd_.port), kGpsd, ""});
    }
    for (const Receiver &r : receivers)
        if (r.fd < 0)
            Die("a receiver could not connect");
    for (int i = 0; i < 2000 && HandlesOpen(port_) != clients + 1; ++i)
        usleep(10000);
    if (HandlesOpen(port_) != clients + 1)
        Die("the bridge's clients did not all get their handles");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // gpsd's watchers set up

    const size_t total = stream.lines.size();
    std::vector<std::atomic<double>> sentAt[kSides];
    for (auto &side : sentAt)
        side = std::vector<std::atomic<double>>(total);
    std::mutex lock;
    std::vector<double> latencies[kSides];
    std::atomic<bool> done{false};
    std::atomic<long> arrived{0};

    // Enough readers that a sentence reaching many clients is timed as it arrives, not as a
    // busy reader gets to it.
    const size_t readerThreads = std::min<size_t>(16, 1 + receivers.size() / 16);
    auto readSome = [&](size_t first) {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = first; i < receivers.size(); i += readerThreads) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_ADD, receivers[i].fd, &e);
        }
        epoll_event events[64];
        std::vector<char> chunk(65536);
        std::vector<double> mine[kSides];
        long received[kSides] = {}, broken[kSides] = {};
        while (!done.load()) {
            int n = epoll_wait(epoll, events, 64, 100);
            const double now = NowUs();
            const long counted = received[kOurs] + received[kGpsd];
            for (int k = 0; k < n; ++k) {
                Receiver &r = receivers[events[k].data.u64];
                ssize_t got = recv(r.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got <= 0)
                    continue;
                r.buffer.append(chunk.data(), size_t(got));
                size_t end, start = 0;
                while ((end = r.buffer.find('\n', start)) != std::string::npos) {
                    std::string line = r.buffer.substr(start, end - start);
                    start = end + 1;
                    if (line.empty() || line[0] == '{')
                        continue; // gpsd's own JSON reports to a watcher
                    auto it = stream.index.find(line);
                    if (it == stream.index.end()) {
                        if (!WholeAndValid(line))
                            ++broken[r.side];
                        continue;
                    }
                    const double at = sentAt[r.side][it->second].load();
                    if (at > 0) {
                        mine[r.side].push_back(now - at);
                        ++received[r.side];
                    }
                }
                r.buffer.erase(0, start);
            }
            arrived.fetch_add(received[kOurs] + received[kGpsd] - counted);
        }
        close(epoll);
        std::lock_guard guard(lock);
        for (int side = 0; side < kSides; ++side) {
            latencies[side].insert(latencies[side].end(), mine[side].begin(), mine[side].end());
            row.received[side] += received[side];
            row.broken[side] += broken[side];
        }
    };
    std::vector<std::thread> readers;
    for (size_t t = 0; t < readerThreads; ++t)
        readers.emplace_back(readSome, t);

    fixtures::CpuMeter meters[kSides] = {fixtures::CpuMeter(daemon_),
                                         fixtures::CpuMeter(withGpsd ? gpsd_.process->Pid() : 0)};
    for (auto &meter : meters)
        meter.Start();
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    auto feed = [&](Side side) {
        for (int b = 0; b < bursts; ++b) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(int64_t(b * 1e6 / stream.burstsPerSecond)));
            for (size_t k = 0; k < stream.perBurst; ++k) {
                const size_t n = size_t(b) * stream.perBurst + k;
                const std::string &line = stream.lines[n];
                sentAt[side][n].store(NowUs());
                if (side == kOurs) {
                    DWORD written = 0;
                    WriteFile(port_, line.data(), DWORD(line.size()), &written, nullptr);
                } else {
                    (void)!send(gpsd_.source, line.data(), line.size(), MSG_NOSIGNAL);
                }
            }
        }
    };
    std::thread feeders[kSides];
    feeders[kOurs] = std::thread(feed, kOurs);
    if (withGpsd)
        feeders[kGpsd] = std::thread(feed, kGpsd);
    for (auto &feeder : feeders)
        if (feeder.joinable())
            feeder.join();
    // Until every arrival is in (or 3 s have passed).
    const long expected = long(total) * clients;
    const long allArrivals = expected * (withGpsd ? 2 : 1);
    for (int i = 0; i < 300 && arrived.load() < allArrivals; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double cpuUsed[kSides] = {meters[kOurs].Seconds(), meters[kGpsd].Seconds()};
    done.store(true);
    for (std::thread &reader : readers)
        reader.join();

    for (int side = 0; side < kSides; ++side) {
        if (side == kGpsd && !withGpsd)
            continue;
        row.expected[side] = expected;
        row.p50[side] = Percentile(latencies[side], 0.5);
        row.p99[side] = Percentile(latencies[side], 0.99);
        row.cpuPerClientSentence[side] = cpuUsed[side] * 1e6 / double(total) / clients;
    }
    for (Receiver &r : receivers)
        close(r.fd);
    for (int i = 0; i < 2000 && HandlesOpen(port_) != 1; ++i)
        usleep(10000);
    return row;
}

void Print(const Row &row, bool withGpsd) {
    auto side = [&](Side s) {
        if (!row.expected[s]) {
            std::printf(" %8s %8s %8s %16s", "-", "-", "-", "-");
            return;
        }
        std::printf(" %8.0f %8.0f %8.1f %7ld/%-8ld", row.p50[s], row.p99[s],
                    row.cpuPerClientSentence[s], row.received[s], row.expected[s]);
    };
    std::printf("%-8s %6d", row.stream, row.clients);
    side(kOurs);
    if (withGpsd)
        side(kGpsd);
    std::printf("  broken %ld/%ld\n", row.broken[kOurs], row.broken[kGpsd]);
    std::fflush(stdout);
}

} // namespace

int VersusGpsd(int seconds, int onlyClients, const char *onlyStream) {
    Bench bench;
    std::printf("%d s a row; latency in us from just before the write; CPU in us per client-"
                "sentence\n(devmgr: every thread; gpsd: its process)\n\n",
                seconds);
    double idle[kSides];
    bench.Idle(idle, 5);
    std::printf("idle, no clients: devmgr %.0f us of CPU a second, gpsd %.0f us\n\n",
                idle[kOurs] * 1e6, idle[kGpsd] * 1e6);
    std::printf("%-8s %6s %8s %8s %8s %16s %8s %8s %8s %16s\n", "stream", "N", "ours p50", "p99",
                "CPU", "received", "gpsd p50", "p99", "CPU", "received");
    for (bool cycles : {true, false}) {
        const char *name = cycles ? "cycles" : "singles";
        if (onlyStream && std::strcmp(onlyStream, name) != 0)
            continue;
        std::vector<Row> ours;
        for (int clients : {1, 10, 64, 200, 500, 1000}) {
            if (onlyClients && clients != onlyClients)
                continue;
            Row row = bench.RunRow(name, cycles, clients, clients <= 64, seconds);
            Print(row, true);
            if (clients >= 64)
                ours.push_back(row);
        }
        // Growth of the median per added client, 64 to 1,000 (least squares).
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Row &row : ours) {
            sx += row.clients;
            sy += row.p50[kOurs];
            sxx += double(row.clients) * row.clients;
            sxy += row.clients * row.p50[kOurs];
        }
        const double n = double(ours.size());
        if (n < 2)
            continue;
        std::printf("%-8s median growth per added client, 64 to 1000: %.2f us\n\n", name,
                    (n * sxy - sx * sy) / (n * sxx - sx * sx));
    }
    std::printf("bytes the daemon's bridges dropped on COM7: %s\n", BridgeDroppedBytes().c_str());
    return 0;
}

} // namespace relaybench
