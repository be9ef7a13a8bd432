// bench_side_by_side [--seconds N] [--clients N] [--shown] [--wake] [--orbimux PROGRAM]:
// Orbimux and gpsd on one receiver, in one run: the CPU each spends, how often each wakes,
// and how long a sentence takes from the receiver to a client.
//
// One gpssim at 1 Hz is read by this program, which copies every chunk at once to two
// pseudo-terminals: one mapped as COM1 (the host serial driver) and restored as Orbimux's last
// local GPS, the other read by `gpsd -N -n -b`. Orbimux is the real program, headless (Qt's
// offscreen platform), gone to its tray as after a start with a restored GPS (--shown keeps
// its window on screen instead, so the status view paints every fix). Two phases, each a
// window of --seconds after a short settling:
//   1. no clients on either side;
//   2. --clients on each side: on ours, readers of the virtual port that poll as GPS programs
//      do (ReadFile with immediate-return time-outs, then 10 ms of sleep when it brought
//      nothing), on gpsd's, its clients as gpsd's clients are: raw NMEA watchers over TCP
//      (?WATCH={"enable":true,"raw":1}).
//   3. latency: on ours a reader that polls every 1 ms and a client of a TCP bridge of the
//      daemon (devctl bridge add ... tcp), on gpsd's a raw watcher; each RMC's latency runs
//      from the moment this program wrote the chunk that ended it to both pseudo-terminals
//      to the moment the client had the whole sentence.
// For phases 1 and 2 it prints the CPU of orbimux, of devmgr and of gpsd, scaled to seconds
// per hour, and the ratio of ours (orbimux + devmgr) to gpsd's, and for phase 1 also their
// wake-ups a second (the times the scheduler put one of their threads on a processor); for
// phase 3 the median and 99th percentile of each client's latency. Every client must have
// received every cycle of the window with valid checksums, or the run fails. --wake sets
// WakeOnData = 1 in Orbimux's profile before it starts. CPU is read from the
// scheduler's account of every thread (fixtures::CpuMeter), as gpsd's idle cost is far below
// one clock tick a minute. This program's own reading and copying is in neither figure.
// --orbimux runs another build of the program (an older tree's, to compare on the same
// machine at the same time) against this build's daemon. Loopback only; temporary device
// root.
#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/timing.h>

#include "engine/nmea.h"
#include "fixtures/device_list.h"
#include "fixtures/host_probes.h"
#include "fixtures/process.h"
#include "fixtures/pty_pair.h"
#include "fixtures/tcp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBin = ORBIMUX_BIN_DIR;

[[noreturn]] void Die(const std::string &message) {
    std::fprintf(stderr, "bench_side_by_side: %s\n", message.c_str());
    std::exit(1);
}

bool WaitFor(const std::function<bool()> &condition, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int Devctl(const std::vector<std::string> &args) {
    fixtures::ProcessOptions options;
    options.out = fixtures::Stream::Discard;
    fixtures::Process devctl(kBin + "/devctl", args, options);
    return devctl.Wait(30000);
}

pid_t DaemonPid(const std::string &root) {
    std::ifstream in(root + "/run/devmgr.pid");
    long pid = 0;
    in >> pid;
    return pid_t(pid);
}

// The handles open on a device, from the daemon's list (-1 when it is not active).
int HandlesOn(const char *device) {
    const std::vector<std::string> fields = fixtures::DeviceListRow(device);
    return fields.empty() ? -1 : std::atoi(fields.size() > 1 ? fields[1].c_str() : "");
}

// The virtual port's index, as Orbimux wrote it into its driver key (-1 before that).
int VirtualPortIndex() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix", 0, 0, &key) !=
        ERROR_SUCCESS)
        return -1;
    DWORD type = 0, value = 0, size = sizeof value;
    LSTATUS status =
        RegQueryValueExW(key, L"Index", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD ? int(value) : -1;
}

// Counts the whole, checksum-valid RMC sentences of a byte stream; anything else that ends
// in a line feed and is not valid NMEA (or gpsd's JSON) counts as broken.
class StreamCheck {
public:
    void Take(const char *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] != '\n') {
                line_ += bytes[i];
                continue;
            }
            line_ += '\n';
            if (line_[0] == '{')
                ; // gpsd's own reports to a watcher
            else if (line_.size() < 9 || line_.compare(line_.size() - 2, 2, "\r\n") != 0 ||
                     !IsChecksumValid(line_.c_str(), line_.size()))
                broken.fetch_add(1);
            else if (line_.compare(3, 4, "RMC,") == 0) {
                rmc.fetch_add(1);
                if (onRmc)
                    onRmc(line_);
            }
            line_.clear();
        }
    }
    std::atomic<int> rmc{0}, broken{0};
    // Called with every whole, valid RMC sentence as it completes (on the reading thread).
    std::function<void(const std::string &)> onRmc;

private:
    std::string line_;
};

// A GPS program on the virtual port: immediate-return reads, 10 ms (or sleepMs) of sleep after
// an empty one. check.onRmc must be set before the first byte can come.
class PollingClient {
public:
    explicit PollingClient(const std::wstring &port, int sleepMs = 10,
                           std::function<void(const std::string &)> onRmc = nullptr) {
        check.onRmc = std::move(onRmc);
        handle_ = CreateFileW(port.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        SetCommTimeouts(handle_, &timeouts);
        thread_ = std::thread([this, sleepMs] {
            char chunk[512];
            while (!stop_.load()) {
                DWORD got = 0;
                if (ReadFile(handle_, chunk, sizeof chunk, &got, nullptr) && got)
                    check.Take(chunk, got);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
            }
        });
    }
    ~PollingClient() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    bool Ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    StreamCheck check;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// gpsd's clients: raw NMEA watchers, read by one thread of this program (or, with an empty
// greeting, plain clients of a TCP bridge of NMEA).
constexpr const char *kRawWatch = "?WATCH={\"enable\":true,\"raw\":1}\n";

class Watchers {
public:
    Watchers(uint16_t port, int count, const char *greeting = kRawWatch,
             std::function<void(const std::string &)> onRmc = nullptr)
        : clients_(size_t(count)), checks_(size_t(count)) {
        for (StreamCheck &check : checks_)
            check.onRmc = onRmc;
        for (fixtures::TcpClient &client : clients_) {
            // gpsd (or the bridge) may still be starting: its port is tried for a while.
            if (!WaitFor([&] { return client.Connect(port); }, 10000) ||
                (*greeting && !client.Send(greeting)))
                Die("a TCP client could not connect");
        }
        thread_ = std::thread([this] {
            std::vector<pollfd> p;
            for (fixtures::TcpClient &client : clients_)
                p.push_back({client.Fd(), POLLIN, 0});
            char chunk[4096];
            while (!stop_.load()) {
                if (poll(p.data(), p.size(), 20) <= 0)
                    continue;
                for (size_t i = 0; i < p.size(); ++i) {
                    if (!(p[i].revents & POLLIN))
                        continue;
                    ssize_t got = recv(p[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
                    if (got > 0)
                        checks_[i].Take(chunk, size_t(got));
                }
            }
        });
    }
    ~Watchers() {
        stop_.store(true);
        thread_.join();
    }
    StreamCheck &Check(size_t i) { return checks_[i]; }

private:
    std::vector<fixtures::TcpClient> clients_;
    std::vector<StreamCheck> checks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct PhaseCpu {
    double orbimux, devmgr, gpsd; // seconds per hour (or wake-ups a second)
};

void PrintRow(const char *phase, const PhaseCpu &cpu) {
    const double ours = cpu.orbimux + cpu.devmgr;
    std::printf("%-26s %9.2f %9.2f %9.2f %9.2f %8.1fx\n", phase, cpu.orbimux, cpu.devmgr, ours,
                cpu.gpsd, cpu.gpsd > 0 ? ours / cpu.gpsd : 0.0);
}

// The receiver-to-client latencies of one client, in milliseconds.
class Latencies {
public:
    void Add(double ms) {
        std::lock_guard hold(lock_);
        ms_.push_back(ms);
    }
    // The q-quantile (0.5, 0.99); -1 without samples.
    double Quantile(double q) {
        std::lock_guard hold(lock_);
        if (ms_.empty())
            return -1;
        std::vector<double> sorted = ms_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    }
    size_t Count() {
        std::lock_guard hold(lock_);
        return ms_.size();
    }

private:
    std::mutex lock_;
    std::vector<double> ms_;
};

// When the wire wrote each RMC to both sides, by the sentence's time field.
class SentTimes {
public:
    void Note(std::string_view chunk, Clock::time_point at) {
        std::lock_guard hold(lock_);
        for (size_t i = chunk.find("RMC,"); i != std::string_view::npos;
             i = chunk.find("RMC,", i + 4))
            if (i + 10 <= chunk.size())
                sent_[std::string(chunk.substr(i + 4, 6))] = at;
    }
    // The latency of an RMC line received now; -1 when it was not seen going out.
    double Since(const std::string &line) {
        const auto now = Clock::now();
        std::lock_guard hold(lock_);
        auto it = line.size() > 13 ? sent_.find(line.substr(7, 6)) : sent_.end();
        if (it == sent_.end())
            return -1;
        return std::chrono::duration<double, std::milli>(now - it->second).count();
    }

private:
    std::mutex lock_;
    std::map<std::string, Clock::time_point> sent_;
};

} // namespace

int main(int argc, char **argv) {
    int seconds = 20, clients = 10;
    bool shown = false, wake = false;
    std::string program = kBin + "/orbimux";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--clients") && i + 1 < argc)
            clients = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--shown"))
            shown = true;
        else if (!std::strcmp(argv[i], "--wake"))
            wake = true;
        else if (!std::strcmp(argv[i], "--orbimux") && i + 1 < argc)
            program = argv[++i];
        else
            Die("usage: bench_side_by_side [--seconds N] [--clients N] [--shown] [--wake] "
                "[--orbimux PROGRAM]");
    }
    if (seconds < 5 || clients < 1 || clients > 200)
        Die("bad arguments (--seconds 5 or more, --clients 1 to 200)");
    const std::string gpsdProgram = fixtures::FindProgram("gpsd");
    if (gpsdProgram.empty())
        Die("gpsd is not installed");
    signal(SIGPIPE, SIG_IGN);

    std::string rootTemplate =
        (std::filesystem::temp_directory_path() / "bench-side-by-side-XXXXXX").string();
    if (!mkdtemp(rootTemplate.data()))
        Die("no temporary folder");
    const std::string root = rootTemplate;
    setenv("ORBIMUX_DEVICE_ROOT", root.c_str(), 1);

    // The receiver, and the wire that hands its bytes to both sides at once.
    const std::string link = root + "/gps";
    fixtures::ProcessOptions quiet;
    quiet.out = quiet.err = fixtures::Stream::Discard;
    fixtures::Process gpssim(kBin + "/gpssim", {"--link", link, "--rate", "1", "--satellites", "9"},
                             quiet);
    if (!WaitFor([&] { return std::filesystem::is_symlink(link); }, 10000))
        Die("gpssim did not start");
    const int receiver = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (receiver < 0)
        Die("cannot open the receiver");
    termios tio{};
    tcgetattr(receiver, &tio);
    cfmakeraw(&tio);
    tcsetattr(receiver, TCSANOW, &tio);
    fixtures::PtyPair toOrbimux, toGpsd;
    if (!toOrbimux.Ok() || !toGpsd.Ok())
        Die("no pseudo-terminals");
    std::atomic<bool> wiring{true};
    SentTimes sentTimes;
    std::thread wire([&] {
        char chunk[4096];
        while (wiring.load()) {
            pollfd p{receiver, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            ssize_t n = read(receiver, chunk, sizeof chunk);
            if (n <= 0)
                break;
            sentTimes.Note(std::string_view(chunk, size_t(n)), Clock::now());
            toOrbimux.Write(std::string_view(chunk, size_t(n)));
            toGpsd.Write(std::string_view(chunk, size_t(n)));
        }
    });

    // Orbimux with COM1 as its restored GPS, as the demo starts it.
    if (Devctl({"map", "COM1", toOrbimux.SlavePath()}) != 0)
        Die("devctl map failed");
    const std::string profile = "HKCU\\Software\\Valdor Software\\Orbimux\\global";
    if (Devctl({"reg", "set", profile, "LastLocal", "dword:1"}) != 0 ||
        Devctl({"reg", "set", profile, "LastBaudrate", "dword:4800"}) != 0 ||
        Devctl({"reg", "set", profile, "WakeOnData", wake ? "dword:1" : "dword:0"}) != 0)
        Die("devctl reg set failed");
    fixtures::ProcessOptions headless = quiet;
    headless.env = {{"QT_QPA_PLATFORM", "offscreen"},
                    {"ORBIMUX_TRAY", shown ? "none" : "simulated"}};
    fixtures::Process orbimux(program, {}, headless);
    int index = -1;
    if (!WaitFor(
            [&] {
                index = VirtualPortIndex();
                return index >= 0 && HandlesOn(("COM" + std::to_string(index) + ":").c_str()) >= 1;
            },
            30000))
        Die("Orbimux did not bring up its virtual port");
    const std::wstring port = L"COM" + std::to_wstring(index) + L":";
    const pid_t devmgr = DaemonPid(root);

    const uint16_t gpsdPort = fixtures::FreeTcpPort();
    fixtures::Process gpsd(
        gpsdProgram, {"-N", "-n", "-b", "-S", std::to_string(gpsdPort), toGpsd.SlavePath()}, quiet);

    // Both sides carry the stream before anything is measured.
    {
        PollingClient probe(port);
        Watchers watcher(gpsdPort, 1);
        if (!probe.Ok() ||
            !WaitFor([&] { return probe.check.rmc >= 2 && watcher.Check(0).rmc >= 2; }, 30000))
            Die("the stream did not reach both sides");
    }

    fixtures::CpuMeter orbimuxCpu(orbimux.Pid()), devmgrCpu(devmgr), gpsdCpu(gpsd.Pid());
    const double perHour = 3600.0 / seconds;
    PhaseCpu wakeups{};
    auto measure = [&] {
        orbimuxCpu.Start();
        devmgrCpu.Start();
        gpsdCpu.Start();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        wakeups =
            PhaseCpu{double(orbimuxCpu.Wakeups()) / seconds, double(devmgrCpu.Wakeups()) / seconds,
                     double(gpsdCpu.Wakeups()) / seconds};
        return PhaseCpu{orbimuxCpu.Seconds() * perHour, devmgrCpu.Seconds() * perHour,
                        gpsdCpu.Seconds() * perHour};
    };

    std::this_thread::sleep_for(std::chrono::seconds(2)); // the probe's handle is gone
    const PhaseCpu idle = measure();
    const PhaseCpu idleWakeups = wakeups;

    PhaseCpu polled{};
    bool complete = true;
    {
        std::vector<std::unique_ptr<PollingClient>> ours;
        for (int i = 0; i < clients; ++i) {
            ours.push_back(std::make_unique<PollingClient>(port));
            if (!ours.back()->Ok())
                Die("a client could not open the virtual port");
        }
        Watchers theirs(gpsdPort, clients);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<int> oursBefore, theirsBefore;
        for (int i = 0; i < clients; ++i) {
            oursBefore.push_back(ours[size_t(i)]->check.rmc);
            theirsBefore.push_back(theirs.Check(size_t(i)).rmc);
        }
        polled = measure();
        // At 1 Hz a window of N seconds holds N or N - 1 whole cycles.
        for (int i = 0; i < clients; ++i) {
            const int gotOurs = ours[size_t(i)]->check.rmc - oursBefore[size_t(i)];
            const int gotTheirs = theirs.Check(size_t(i)).rmc - theirsBefore[size_t(i)];
            if (gotOurs < seconds - 1 || ours[size_t(i)]->check.broken || gotTheirs < seconds - 1 ||
                theirs.Check(size_t(i)).broken) {
                std::fprintf(stderr,
                             "bench_side_by_side: client %d: ours %d cycles (%d broken lines), "
                             "gpsd's %d (%d broken) in %d s\n",
                             i, gotOurs, ours[size_t(i)]->check.broken.load(), gotTheirs,
                             theirs.Check(size_t(i)).broken.load(), seconds);
                complete = false;
            }
        }
    }

    // Latency: a reader polling every 1 ms and a TCP bridge's client on ours, a raw watcher
    // on gpsd's, all in the same window.
    Latencies polling, bridged, watched;
    {
        const uint16_t bridgePort = fixtures::FreeTcpPort();
        const std::string portName = "COM" + std::to_string(index);
        if (Devctl({"bridge", "add", "latency", "tcp", portName, "--listen",
                    "127.0.0.1:" + std::to_string(bridgePort)}) != 0)
            Die("devctl bridge add failed");
        auto into = [&](Latencies &latencies) {
            return [&](const std::string &line) {
                const double ms = sentTimes.Since(line);
                if (ms >= 0)
                    latencies.Add(ms);
            };
        };
        PollingClient fast(port, 1, into(polling));
        if (!fast.Ok())
            Die("the 1 ms client could not open the virtual port");
        Watchers bridge(bridgePort, 1, "", into(bridged));
        Watchers watcher(gpsdPort, 1, kRawWatch, into(watched));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        for (StreamCheck *check : {&fast.check, &bridge.Check(0), &watcher.Check(0)})
            if (check->rmc < seconds - 2 || check->broken) {
                std::fprintf(stderr,
                             "bench_side_by_side: a latency client got %d cycles (%d broken)\n",
                             check->rmc.load(), check->broken.load());
                complete = false;
            }
    }
    Devctl({"bridge", "del", "latency"});

    std::printf("1 Hz receiver, %d s a phase, Orbimux %s, WakeOnData %s\n\n", seconds,
                shown ? "shown (status view painting)" : "in its tray", wake ? "on" : "off");
    std::printf("%-26s %9s %9s %9s %9s %9s\n", "CPU seconds per hour", "orbimux", "devmgr", "ours",
                "gpsd", "ratio");
    PrintRow("no clients", idle);
    char label[64];
    std::snprintf(label, sizeof label, "%d polling clients", clients);
    PrintRow(label, polled);
    std::printf("\n%-26s %9s %9s %9s %9s %9s\n", "wake-ups a second", "orbimux", "devmgr", "ours",
                "gpsd", "ratio");
    PrintRow("no clients", idleWakeups);
    std::printf("\n%-26s %9s %9s %9s\n", "latency, ms", "p50", "p99", "samples");
    for (auto [name, latencies] :
         {std::pair<const char *, Latencies *>{"ours, TCP bridge", &bridged},
          {"ours, polling every 1 ms", &polling},
          {"gpsd, raw watcher", &watched}})
        std::printf("%-26s %9.2f %9.2f %9zu\n", name, latencies->Quantile(0.5),
                    latencies->Quantile(0.99), latencies->Count());

    orbimux.Stop(10000);
    gpsd.Stop(5000);
    wiring.store(false);
    wire.join();
    close(receiver);
    gpssim.Stop(5000);
    Devctl({"stop"});
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (!complete)
        Die("a client did not receive the whole stream");
    return 0;
}
