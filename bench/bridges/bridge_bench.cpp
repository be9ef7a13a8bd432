// bench_bridges --versus-gpsd [--seconds N] [--clients N] [--stream cycles|singles]: the
// daemon's TCP bridge against gpsd alone, client count by client count, for two streams (or
// the count and stream given; versus_gpsd.cpp).
//
// bench_bridges --profiles [--seconds N] [--clients N] [--runs N]: the CPU per client-sentence
// of a daemon bridge with each of a few profiles against none (profile_bench.cpp).
//
// bench_bridges [--seconds N] [--clients N] [--rate HZ] [--only-daemon]: one NMEA stream,
// five relays (with --only-daemon the daemon's bridge alone, for loads the others cannot take), in
// one run. Each sentence is written into the virtual port COM7: (the writer's WriteFile) and,
// at the same moment, into a TCP source of a first gpsd; the benchmark's receivers time its
// arrival
//   - through `devctl serve` (its bridge runs in the daemon while devctl lives),
//   - through `devctl serve --poll` (the bridge in devctl, outside the daemon: it polls),
//   - through a bridge inside the daemon (`devctl bridge add`, woken by each write),
//   - through a gpsd that reads the port through `devctl pty`, at raw NMEA watchers
//     (?WATCH raw): the other way to offer the port's stream over TCP,
//   - through the first gpsd at raw NMEA watchers: gpsd's relay alone, without the port,
// with N clients on each. It prints the latency (median, p99) of every relay from the
// moment the sentence enters the port (or gpsd's source), and the CPU seconds used meanwhile
// by each process (the daemon's bridge threads apart), the lines lost and the lines that
// arrived broken (not a whole sentence with a valid checksum), and the bytes the daemon's
// bridges dropped after falling behind the port. Without gpsd installed its rows are left
// out. Loopback only; temporary device root.
#include <platform/device_manager.h>
#include <platform/devices.h>
#include <platform/files.h>

#include "fixtures/host_probes.h"
#include "fixtures/process.h"
#include "relay_support.h"
#include "profile_bench.h"
#include "versus_gpsd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace relaybench;
using Clock = std::chrono::steady_clock;

std::string SentenceNumber(int n) {
    char body[128];
    std::snprintf(body, sizeof body,
                  "GPRMC,%02d%02d%02d.%02d,A,4025.0000,N,00342.0000,W,2.5,45.0,140326,,,A",
                  n / 360000 % 24, n / 6000 % 60, n / 100 % 60, n % 100);
    return nmeagen::Frame(body);
}

int NumberOf(const std::string &line) {
    if (line.size() < 17 || line.compare(0, 7, "$GPRMC,") != 0)
        return -1;
    int h = std::atoi(line.substr(7, 2).c_str()), m = std::atoi(line.substr(9, 2).c_str()),
        s = std::atoi(line.substr(11, 2).c_str()), c = std::atoi(line.substr(14, 2).c_str());
    return ((h * 60 + m) * 60 + s) * 100 + c;
}

enum Relay { kServe, kServePoll, kDaemon, kGpsdPty, kGpsd, kRelays };
const char *kRelayNames[kRelays] = {
    "devctl serve (bridge in the daemon)", "devctl serve --poll (polls every 5 ms)",
    "bridge in the daemon (woken by writes)", "devctl pty, then gpsd to raw watchers",
    "gpsd alone (fed directly), raw watchers"};

struct Receiver {
    int fd;
    Relay relay;
    std::string buffer;
};

struct Sent {
    double at[kRelays] = {};
};

} // namespace

int main(int argc, char **argv) {
    int seconds = 10, clients = 10;
    double rate = 10;
    bool onlyDaemon = false, versusGpsd = false, profiles = false, clientsGiven = false;
    int runs = 3;
    const char *stream = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--clients") && i + 1 < argc) {
            clients = std::atoi(argv[++i]);
            clientsGiven = true;
        } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--only-daemon"))
            onlyDaemon = true;
        else if (!std::strcmp(argv[i], "--versus-gpsd"))
            versusGpsd = true;
        else if (!std::strcmp(argv[i], "--profiles"))
            profiles = true;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--stream") && i + 1 < argc)
            stream = argv[++i];
        else
            Die("usage: bench_bridges [--seconds N] [--clients N] [--rate SENTENCES_PER_SECOND] "
                "[--only-daemon | --versus-gpsd [--stream cycles|singles] | --profiles "
                "[--runs N]]");
    }
    if (seconds < 1 || clients < 1 || clients > (onlyDaemon || versusGpsd ? 2000 : 500) ||
        rate <= 0 || rate > (onlyDaemon ? 10000 : 1000))
        Die("bad arguments");
    signal(SIGPIPE, SIG_IGN);
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) { // a descriptor per receiver
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (versusGpsd)
        return VersusGpsd(seconds, clientsGiven ? clients : 0, stream);
    if (profiles)
        return ProfileBench(seconds, clientsGiven ? clients : 64, std::max(1, runs));

    std::string rootTemplate =
        (std::filesystem::temp_directory_path() / "bench-bridges-XXXXXX").string();
    if (!mkdtemp(rootTemplate.data()))
        Die("no temporary folder");
    const std::string root = rootTemplate;
    setenv("ORBIMUX_DEVICE_ROOT", root.c_str(), 1);
    const std::string devctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";

    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    HANDLE port =
        CreateFileW(L"COM7:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!device || port == INVALID_HANDLE_VALUE)
        Die("cannot bring up COM7: (error " + std::to_string(GetLastError()) + ")");
    const pid_t daemon = DaemonPid(root);

    const uint16_t servePort = fixtures::FreeTcpPort(), pollPort = fixtures::FreeTcpPort(),
                   daemonPort = fixtures::FreeTcpPort();
    std::unique_ptr<fixtures::Process> serve, servePoll;
    if (!onlyDaemon) {
        serve = Spawn(
            devctl, {"serve", "COM7", "--listen", "127.0.0.1:" + std::to_string(servePort)}, true);
        servePoll = Spawn(
            devctl,
            {"serve", "COM7", "--poll", "--listen", "127.0.0.1:" + std::to_string(pollPort)}, true);
    }
    auto added = Spawn(devctl,
                       {"bridge", "add", "bench", "tcp", "COM7", "--listen",
                        "127.0.0.1:" + std::to_string(daemonPort)},
                       false);
    if (added->Wait(60000) != 0)
        Die("devctl bridge add failed");

    // gpsd's source: gpsd connects to a listener of ours and gets the same sentences.
    const std::string gpsdProgram = onlyDaemon ? "" : fixtures::FindProgram("gpsd");
    FedGpsd fed = StartFedGpsd(gpsdProgram);
    std::unique_ptr<fixtures::Process> &gpsd = fed.process;
    const int gpsdSource = fed.source;
    const uint16_t gpsdPort = fed.port;
    if (gpsdProgram.empty() && !onlyDaemon) {
        std::fprintf(stderr, "bench_bridges: gpsd is not installed; its relays are left out\n");
    }
    std::unique_ptr<fixtures::Process> pty, ptyGpsd;
    uint16_t ptyGpsdPort = 0;
    const std::string link = root + "/gps0";
    if (!gpsdProgram.empty()) {
        pty = Spawn(devctl, {"pty", "COM7", "--link", link}, true);
        struct stat st;
        for (int i = 0; i < 1000 && lstat(link.c_str(), &st) != 0; ++i)
            usleep(10000);
        ptyGpsdPort = fixtures::FreeTcpPort();
        ptyGpsd =
            Spawn(gpsdProgram, {"-N", "-n", "-b", "-S", std::to_string(ptyGpsdPort), link}, true);
    }

    std::vector<Receiver> receivers;
    for (int i = 0; i < clients; ++i) {
        if (!onlyDaemon) {
            receivers.push_back({ConnectTo(servePort), kServe, ""});
            receivers.push_back({ConnectTo(pollPort), kServePoll, ""});
        }
        receivers.push_back({ConnectTo(daemonPort), kDaemon, ""});
        if (gpsd) {
            receivers.push_back({WatchRaw(gpsdPort), kGpsd, ""});
            receivers.push_back({WatchRaw(ptyGpsdPort), kGpsdPty, ""});
        }
    }
    for (const Receiver &r : receivers)
        if (r.fd < 0)
            Die("a receiver could not connect");
    // Every bridge client is a handle of the port: wait until all are open.
    for (int i = 0; i < 1000; ++i) {
        DWORD count = 0, returned = 0;
        DeviceIoControl(port, 0x001B00F0, nullptr, 0, &count, 4, &returned, nullptr);
        if (count == DWORD((onlyDaemon ? 1 : 3) * clients + 1 + (ptyGpsd ? 1 : 0)))
            break;
        usleep(10000);
    }

    const int total = int(seconds * rate);
    std::vector<Sent> sent(size_t(total) + 1);
    std::mutex lock;
    std::vector<double> latencies[kRelays];
    std::vector<int> received(kRelays, 0), broken(kRelays, 0);
    std::atomic<bool> done{false};

    // Receivers are read by a few threads, so that the benchmark keeps up with the relays.
    const size_t readerThreads = std::min<size_t>(8, 1 + receivers.size() / 250);
    auto readSome = [&](size_t first) {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = first; i < receivers.size(); i += readerThreads) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_ADD, receivers[i].fd, &e);
        }
        epoll_event events[64];
        char chunk[65536];
        while (!done.load()) {
            int n = epoll_wait(epoll, events, 64, 100);
            double now = NowUs();
            for (int k = 0; k < n; ++k) {
                Receiver &r = receivers[events[k].data.u64];
                ssize_t got = recv(r.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0)
                    continue;
                r.buffer.append(chunk, size_t(got));
                size_t end, start = 0;
                std::lock_guard guard(lock); // once per chunk, not per line
                while ((end = r.buffer.find('\n', start)) != std::string::npos) {
                    std::string line = r.buffer.substr(start, end - start);
                    start = end + 1;
                    if (line.empty() || line[0] == '{')
                        continue; // gpsd's own JSON reports to a watcher
                    if (!WholeAndValid(line)) {
                        ++broken[r.relay];
                        continue;
                    }
                    int number = NumberOf(line);
                    if (number < 0 || number >= total)
                        continue;
                    double at = sent[size_t(number)].at[r.relay];
                    if (at > 0) {
                        latencies[r.relay].push_back(now - at);
                        ++received[r.relay];
                    }
                }
                r.buffer.erase(0, start);
            }
        }
        close(epoll);
    };
    std::vector<std::thread> readers;
    for (size_t t = 0; t < readerThreads; ++t)
        readers.emplace_back(readSome, t);

    enum {
        kCpuServe,
        kCpuServeThread,
        kCpuServePoll,
        kCpuDaemon,
        kCpuBridgeThread,
        kCpuPty,
        kCpuPtyGpsd,
        kCpuGpsd,
        kCpus
    };
    auto cpu = [&](double *out) {
        out[kCpuServe] = serve ? fixtures::CpuSeconds(serve->Pid()) : 0;
        out[kCpuServeThread] = BridgeThreadsCpu(daemon, "serve bridge");
        out[kCpuServePoll] = servePoll ? fixtures::CpuSeconds(servePoll->Pid()) : 0;
        out[kCpuDaemon] = fixtures::CpuSeconds(daemon);
        out[kCpuBridgeThread] =
            BridgeThreadsCpu(daemon, "bridge") + BridgeThreadsCpu(daemon, "bridge send");
        out[kCpuPty] = pty ? fixtures::CpuSeconds(pty->Pid()) : 0;
        out[kCpuPtyGpsd] = ptyGpsd ? fixtures::CpuSeconds(ptyGpsd->Pid()) : 0;
        out[kCpuGpsd] = gpsd ? fixtures::CpuSeconds(gpsd->Pid()) : 0;
    };
    double cpuBefore[kCpus], cpuAfter[kCpus];
    cpu(cpuBefore);
    const auto start = Clock::now();
    for (int n = 0; n < total; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(n * 1e6 / rate)));
        const std::string line = SentenceNumber(n);
        DWORD written = 0;
        {
            std::lock_guard guard(lock);
            const double now = NowUs();
            for (Relay r : {kServe, kServePoll, kDaemon, kGpsdPty})
                sent[size_t(n)].at[r] = now;
        }
        WriteFile(port, line.data(), DWORD(line.size()), &written, nullptr);
        if (gpsdSource >= 0) {
            {
                std::lock_guard guard(lock);
                sent[size_t(n)].at[kGpsd] = NowUs();
            }
            (void)!send(gpsdSource, line.data(), line.size(), MSG_NOSIGNAL);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu(cpuAfter);
    done.store(true);
    for (std::thread &reader : readers)
        reader.join();

    std::printf("%d sentences at %.0f Hz over %d s, %d clients on each relay\n\n", total, rate,
                seconds, clients);
    std::printf("%-42s %10s %10s %16s %8s %8s\n", "relay", "median", "p99", "received", "lost",
                "broken");
    for (int r = 0; r < kRelays; ++r) {
        if (((r == kGpsd || r == kGpsdPty) && !gpsd) || (onlyDaemon && r != kDaemon))
            continue;
        std::printf("%-42s %7.3f ms %7.3f ms %8d/%-8d %8d %8d\n", kRelayNames[r],
                    Percentile(latencies[r], 0.5) / 1000, Percentile(latencies[r], 0.99) / 1000,
                    received[r], total * clients, total * clients - received[r], broken[r]);
    }
    std::printf("bytes the daemon's bridges dropped on COM7: %s\n", BridgeDroppedBytes().c_str());
    auto used = [&](int which) { return cpuAfter[which] - cpuBefore[which]; };
    std::printf("\nCPU seconds during the run\n");
    if (!onlyDaemon) {
        std::printf("  %-58s %6.2f\n", "devctl serve (its process)", used(kCpuServe));
        std::printf("  %-58s %6.2f\n", "devctl serve --poll", used(kCpuServePoll));
    }
    std::printf("  %-58s %6.2f\n", "devmgr, all of it", used(kCpuDaemon));
    std::printf("  %-58s %6.2f\n", "  of which devctl serve's bridge thread",
                used(kCpuServeThread));
    std::printf("  %-58s %6.2f\n", "  of which the added bridge's thread", used(kCpuBridgeThread));
    if (gpsd) {
        std::printf("  %-58s %6.2f\n", "devctl pty", used(kCpuPty));
        std::printf("  %-58s %6.2f\n", "gpsd reading the pty", used(kCpuPtyGpsd));
        std::printf("  %-58s %6.2f\n", "gpsd fed directly", used(kCpuGpsd));
    }

    for (Receiver &r : receivers)
        close(r.fd);
    if (gpsdSource >= 0)
        close(gpsdSource);
    Stop(gpsd);
    Stop(ptyGpsd);
    Stop(pty);
    Stop(servePoll);
    Stop(serve);
    CloseHandle(port);
    DeregisterDevice(device);
    std::filesystem::remove_all(root); // the daemon ends by itself once its root is gone
    return 0;
}
