// The engine meeting the world, measured with real processes in a temporary device root:
//
// 1. Throughput: gpssim at full speed on a pseudo-terminal mapped as COM2, the engine polling
//    without pause, the virtual port COM7 and one `devctl cat COM7` client: sentences per
//    second that reach the client.
// 2. Latency at 1 Hz: this program is the receiver (the master of a pseudo-terminal) and an
//    in-process reader of COM7; the engine polls every 300 ms as the frame's timer does. The
//    time from the receiver's write of each cycle (GGA, GSA, GSV, RMC) to the reader's read
//    of the last byte of its RMC, median and p99.
// 3. Receivers at 5 and 10 Hz: gpssim at --rate fixes a second, read by this program and
//    passed on unchanged to a pseudo-terminal mapped as COM1 (so that the moment each cycle
//    leaves the receiver is known), the engine polling every 300 ms, an in-process reader of
//    COM7 polling every millisecond: RMC sentences received per second over the window, and
//    the time from the receiver's RMC to the reader's read of it, median and p99.
// 4. Soak: 100,000 cycles from gpssim through the engine into the virtual port and one UDP
//    connection; the resident memory of this process and of the daemon after 1,000 cycles
//    and at the end, and the descriptors of both before start-up and after shutdown.
//
// Usage: bench_end_to_end [--throughput-seconds S] [--latency-samples N] [--soak-cycles N]
//                         [--rate-seconds S] [--rates R,R,...]
#include "engine/driver_output.h"
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "engine/settings.h"
#include "engine/startup.h"
#include "engine/udp_output.h"
#include "fixtures/host_probes.h"
#include "tools/nmea_gen/nmea_checksum.h"

#include <platform/files.h>
#include <platform/timing.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBin = ORBIMUX_BIN_DIR;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Die(const std::string &message) {
    fprintf(stderr, "bench_end_to_end: %s\n", message.c_str());
    exit(1);
}

// A child process with its standard output on a pipe (or /dev/null).
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Forks and runs args[0], which must be a path because execv does not search PATH. The caller owns
// the result and must hand it to WaitChild or StopChild, which reap the process and close its
// pipe.
Child Spawn(const std::vector<std::string> &args, bool captureOutput) {
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of children started later. Without it, such a child would hold
    // the write end open and the reader would not see end of file when this child exits. The copy
    // that dup2 makes as descriptor 1 does not carry the flag, so the child's output survives its
    // own exec.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        Die("pipe");
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        int target = captureOutput ? pipeFds[1] : open("/dev/null", O_WRONLY);
        dup2(target, 1);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice; 127 is the shell's code
        // for a command that could not be run.
        _exit(127);
    }
    if (captureOutput) {
        // The parent gives up its write end, so a read on the other end returns 0 once the child
        // has gone.
        close(pipeFds[1]);
        child.out = pipeFds[0];
    }
    return child;
}

// Blocks until the child ends, then resets the record to pid -1 and out -1, so a later StopChild
// on it does nothing. Returns the exit code, or -1 when a signal ended the child.
int WaitChild(Child &child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out >= 0)
        close(child.out);
    child = Child{};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopChild(Child &child) {
    // The test matters: kill with pid -1, the value of a Child not started or already reaped,
    // would signal every process this user may signal.
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        WaitChild(child);
    }
}

// Runs one devctl command to its end with its output discarded. The result is its exit code: 127
// when it could not be executed, -1 when a signal killed it.
int Devctl(const std::vector<std::string> &args) {
    std::vector<std::string> all = {kBin + "/devctl"};
    all.insert(all.end(), args.begin(), args.end());
    Child c = Spawn(all, false);
    return WaitChild(c);
}

// A fresh device root for one phase; removed at the end (which also ends its daemon).
struct Root {
    std::string path;
    Root() {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/end-to-end-XXXXXX";
        // mkdtemp replaces the X's in place, which is why pattern is a writable string and is
        // copied to path only afterwards.
        if (!mkdtemp(pattern.data()))
            Die("mkdtemp");
        path = pattern;
        // Set before any child is spawned, because children get the root through the inherited
        // environment. The 1 overwrites the value left by the previous phase.
        setenv("ORBIMUX_DEVICE_ROOT", path.c_str(), 1);
    }
    ~Root() {
        // The error_code overload is used so that a failed removal does not throw out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

long RssKb(pid_t pid) { return fixtures::StatusField(pid, "VmRSS:"); }

using fixtures::OpenDescriptors;

// Reads the pid from the current root's run directory, so the answer belongs to the phase under
// way. Returns 0 when the file is missing or holds no number; call it once something has started
// the daemon.
pid_t DaemonPid() {
    std::ifstream in(std::string(PlatformDeviceRoot()) + "/run/devmgr.pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Tests the condition before the deadline, so a condition that already holds returns at once and
// it is tested at least once whatever the limit. Between tests it sleeps 5 ms, so the answer may
// come that much late.
bool WaitFor(const std::function<bool()> &condition, int seconds = 20) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the cycles the engine closes with a fix (a poll may close several).
class CycleCount : public OutputConnection {
public:
    void Destroy() override { delete this; }
    void OnCycle(const MuxEngine *) override { ++cycles; }
    unsigned long long cycles = 0;
};

// Prints the text of a message box and clicks it, because nobody sits at the benchmark to answer.
// The box's text on stderr is then the explanation for a start-up that fails.
void RefuseMessageBoxes(const AutomationEvent *event, void *) {
    if (event->kind == AUTOMATION_MESSAGEBOX) {
        fprintf(stderr, "bench_end_to_end: the engine showed: %ls\n", event->text);
        AutomationClick(event->window, 1);
    }
}

// Starts the engine with the local GPS on COM2 (already mapped); dies unless it runs on the
// real driver at COM7.
void StartEngine(MuxEngine &engine) {
    // The settings are written before StartUp so that it finds COM2 as the local port to use.
    settings::NameCompanyKey();
    settings::WriteLastLocal(2);
    // The cast proves that the output is the driver's and not another kind, which would turn the
    // figures into a measurement of something else.
    if (!StartUp(engine) || !dynamic_cast<DriverOutput *>(engine.output) || !engine.source)
        Die("start-up did not reach the driver and COM2");
}

void Throughput(int seconds) {
    Root root;
    const std::string link = root.path + "/gps";
    Child gpssim = Spawn({kBin + "/gpssim", "--link", link, "--rate", "0"}, false);
    // is_symlink looks at the link itself and is false while the path does not exist, so this
    // waits for gpssim to create it. The map that follows names that link.
    if (!WaitFor([&] { return std::filesystem::is_symlink(link); }))
        Die("gpssim did not start");
    if (Devctl({"map", "COM2", link}) != 0)
        Die("devctl map failed");
    MuxEngine engine;
    StartEngine(engine);
    Child cat = Spawn({kBin + "/devctl", "cat", "COM7"}, true);
    // Waits until cat is counted as a client, which keeps its process start-up out of the warm-up
    // and the window.
    if (!WaitFor([&] { return engine.output->ClientCount() == 2; }))
        Die("the client did not open COM7");

    // The reader thread adds to these while the polling thread samples them, hence atomics.
    std::atomic<unsigned long long> lines{0}, bytes{0};
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char chunk[65536];
        while (reading) {
            pollfd p{cat.out, POLLIN, 0};
            // The 100 ms limit lets the thread look at reading again when no data comes; a plain
            // blocking read could keep the join below waiting.
            if (poll(&p, 1, 100) != 1)
                continue;
            ssize_t n = read(cat.out, chunk, sizeof chunk);
            if (n <= 0)
                break;
            // Counting line feeds makes a sentence split over two reads count once, in the read
            // that brings its end.
            lines += static_cast<unsigned long long>(std::count(chunk, chunk + n, '\n'));
            bytes += static_cast<unsigned long long>(n);
        }
    });
    // A warm-up second, then the measured window; the engine polls without pause.
    auto *counter = new CycleCount;
    unsigned long long polls = 0;
    // The clock is looked at between polls, so a window runs over by up to one poll. The rates
    // therefore divide by the measured elapsed time and not by the window asked for.
    auto pollFor = [&](double window) {
        const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(window));
        while (Clock::now() < until) {
            engine.Poll();
            ++polls;
        }
    };
    pollFor(1.0);
    // The counters are not reset after the warm-up; the window is the difference from this
    // snapshot. With 50,000 lines here and 300,000 at the end, 250,000 count, which over 5.00 s is
    // 50,000 a second.
    const unsigned long long linesBefore = lines, bytesBefore = bytes, pollsBefore = polls,
                             cyclesBefore = counter->cycles;
    const Clock::time_point start = Clock::now();
    pollFor(seconds);
    const double elapsed = Seconds(Clock::now() - start);
    const unsigned long long got = lines - linesBefore, gotBytes = bytes - bytesBefore;
    printf("throughput: %llu sentences (%llu bytes) reached the client in %.2f s: %.0f "
           "sentences/s, %.0f bytes/s; %.0f polls/s, %.0f cycles/s\n",
           got, gotBytes, elapsed, got / elapsed, gotBytes / elapsed,
           (polls - pollsBefore) / elapsed, (counter->cycles - cyclesBefore) / elapsed);
    // The order matters: StopChild closes cat.out, so the reader must have been joined before it.
    reading = false;
    reader.join();
    StopChild(cat);
    // The figures are already taken, from steady_clock. The virtual clock covers ShutDown alone,
    // and the real one is put back before the next phase starts.
    PlatformClockUseVirtual(0, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
    StopChild(gpssim);
}

void Latency(int samples) {
    Root root;
    int master = -1, slave = -1;
    char slaveName[256];
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        Die("openpty");
    termios tio{};
    tcgetattr(slave, &tio);
    // Raw mode stops the terminal from echoing, from waiting for whole lines and from translating
    // characters. With the usual input translation a carriage return would arrive as a line feed,
    // and the "\r\n" looked for below would not match.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    if (Devctl({"map", "COM2", slaveName}) != 0)
        Die("devctl map failed");
    MuxEngine engine;
    StartEngine(engine);
    HANDLE client = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE)
        Die("cannot open COM7 as a client");

    const std::string cycle =
        nmeagen::Frame("GPGGA,120000,4024.9999,N,00342.2222,W,1,08,0.9,650.0,M,50.0,M,,") +
        nmeagen::Frame("GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.6,0.9,1.3") +
        nmeagen::Frame("GPGSV,2,1,08,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45") +
        nmeagen::Frame("GPRMC,120000,A,4024.9999,N,00342.2222,W,005.0,045.0,221226,,");
    std::atomic<bool> running{true};
    std::vector<double> latencies;
    // The pause comes after each poll, so the period is 300 ms plus the poll itself. One-second
    // writes meet it at shifting points: with polls at exact multiples of 300 ms, writes at 1000,
    // 2000 and 3000 ms would wait 200, 100 and 0 ms.
    std::thread engineThread([&] {
        while (running) {
            engine.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    for (int i = 0; i < samples; ++i) {
        const Clock::time_point written = Clock::now();
        if (write(master, cycle.data(), cycle.size()) != static_cast<ssize_t>(cycle.size()))
            Die("write to the pseudo-terminal");
        std::string received;
        // A cycle is complete when the RMC has begun and the text ends in a line end; the line end
        // of an earlier sentence is not enough. The first test also protects the second: once
        // "$GPRMC" is found, size() - 2 cannot wrap below zero.
        while (received.find("$GPRMC") == std::string::npos ||
               received.compare(received.size() - 2, 2, "\r\n") != 0) {
            char chunk[512];
            DWORD got = 0;
            ReadFile(client, chunk, sizeof chunk, &got, nullptr);
            // A read that brings nothing is followed by a 200 us pause, which adds about that much
            // to the measured latency at worst, plus scheduling delay.
            if (got)
                received.append(chunk, got);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (Seconds(Clock::now() - written) > 5)
                Die("a cycle did not reach the client");
        }
        latencies.push_back(Seconds(Clock::now() - written) * 1000.0);
        // Counted from the write and not from the receipt, so the rate stays at 1 Hz whatever the
        // latency was. If a cycle took over a second, the next goes out at once.
        std::this_thread::sleep_until(written + std::chrono::seconds(1));
    }
    running = false;
    // Joined before ShutDown, so that the engine is not polled while it is being shut down.
    engineThread.join();
    std::sort(latencies.begin(), latencies.end());
    // For an even count this is the upper of the two middle values. The p99 index is rounded down:
    // 20 samples give 19, the largest, and 200 give 198, the second largest. The list is not
    // empty, because main calls this with at least one sample.
    const double median = latencies[latencies.size() / 2];
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    printf("latency at 1 Hz over %d cycles: median %.1f ms, p99 %.1f ms, max %.1f ms\n", samples,
           median, p99, latencies.back());
    CloseHandle(client);
    PlatformClockUseVirtual(0, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
    close(master);
    close(slave);
}

// The RMC sentences in a stream of bytes, each keyed by its time field, with the moment the
// line was complete.
class RmcTimes {
public:
    // An unfinished line stays in line_ for the next call, so a sentence cut between chunks gets
    // the time of the chunk that ended it. There is no locking here; a caller that shares the
    // object must provide it.
    void Take(const char *bytes, size_t count, Clock::time_point at) {
        for (size_t i = 0; i < count; ++i) {
            line_ += bytes[i];
            if (bytes[i] != '\n')
                continue;
            // Offset 3 skips the "$" and the two-letter talker, so any talker's RMC matches. In
            // "$GPRMC,120000,A" the time starts at 7 and the next comma is at 13, which gives the
            // key "120000". The size test keeps both offsets within the line.
            if (line_.size() > 7 && line_.compare(3, 4, "RMC,") == 0)
                times.push_back({line_.substr(7, line_.find(',', 7) - 7), at});
            line_.clear();
        }
    }
    std::vector<std::pair<std::string, Clock::time_point>> times;

private:
    std::string line_;
};

void Rate(double rate, int seconds) {
    Root root;
    const std::string link = root.path + "/gps";
    Child gpssim = Spawn({kBin + "/gpssim", "--link", link, "--rate", std::to_string(rate),
                          "--order", "GGA,GSA,GSV,RMC,VTG"},
                         false);
    if (!WaitFor([&] { return std::filesystem::is_symlink(link); }))
        Die("gpssim did not start");
    const int receiver = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int master = -1, slave = -1;
    char slaveName[256];
    if (receiver < 0 || openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        Die("cannot open the receiver or a pseudo-terminal");
    termios tio{};
    tcgetattr(receiver, &tio);
    cfmakeraw(&tio);
    tcsetattr(receiver, TCSANOW, &tio);
    tcsetattr(slave, TCSANOW, &tio);
    if (Devctl({"map", "COM1", slaveName}) != 0)
        Die("devctl map failed");

    // The wire: what gpssim writes goes on to COM1 at once, and its RMCs are timed. What the
    // port's side does not take (its buffer full) is lost, as on a serial line.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::atomic<bool> running{true};
    std::atomic<unsigned long long> lost{0};
    RmcTimes sent, received;
    std::mutex sentLock;
    std::thread wire([&] {
        char chunk[4096];
        while (running) {
            pollfd p{receiver, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            ssize_t n = read(receiver, chunk, sizeof chunk);
            if (n <= 0)
                break;
            // Taken before the write to COM1, so the latency includes passing the bytes on. All
            // sentences that end in this chunk share the one moment.
            const Clock::time_point at = Clock::now();
            ssize_t written = write(master, chunk, size_t(n));
            // A short write loses the remainder and a failed one the whole chunk: of 300 bytes,
            // 180 written means 120 lost, and -1 means 300. The whole chunk is still recorded as
            // sent, so sent may hold RMCs that do not arrive.
            if (written < n)
                lost += static_cast<unsigned long long>(n - (written > 0 ? written : 0));
            std::lock_guard<std::mutex> hold(sentLock);
            sent.Take(chunk, size_t(n), at);
        }
    });

    MuxEngine engine;
    settings::NameCompanyKey();
    settings::WriteLastLocal(1);
    if (!StartUp(engine) || !dynamic_cast<DriverOutput *>(engine.output) || !engine.source)
        Die("start-up did not reach the driver and COM1");
    HANDLE client = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE)
        Die("cannot open COM7 as a client");
    std::thread engineThread([&] {
        while (running) {
            engine.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    // A warm-up second, then the window.
    auto readFor = [&](double window) {
        const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(window));
        while (Clock::now() < until) {
            char chunk[4096];
            DWORD got = 0;
            ReadFile(client, chunk, sizeof chunk, &got, nullptr);
            if (got)
                received.Take(chunk, got, Clock::now());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    readFor(1.0);
    // Index of the first RMC of the window; what came during the warm-up lies below it and is left
    // out of both the count and the latencies.
    const size_t before = received.times.size();
    readFor(seconds);
    const size_t got = received.times.size() - before;
    // This one flag ends both the engine thread and the wire thread.
    running = false;
    engineThread.join();
    wire.join();

    std::vector<double> latencies;
    {
        std::lock_guard<std::mutex> hold(sentLock);
        // Both lists are in order of time, so each search starts after the last match and no sent
        // RMC is used twice. If A, B, C and D were sent and B and D received, B matches the
        // second, the search goes on at C, and D matches the fourth. A received RMC without a
        // match adds no latency and leaves the start where it was.
        size_t from = 0;
        for (size_t i = before; i < received.times.size(); ++i) {
            for (size_t j = from; j < sent.times.size(); ++j)
                if (sent.times[j].first == received.times[i].first) {
                    latencies.push_back(Seconds(received.times[i].second - sent.times[j].second) *
                                        1000.0);
                    from = j + 1;
                    break;
                }
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // Must come before the indexing below, which needs at least one element.
    if (latencies.empty())
        Die("no RMC reached the client");
    const double median = latencies[latencies.size() / 2];
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    // The deviation compares the received rate with the nominal one: 147 RMC in 30 s at 5 Hz is
    // 4.90 a second, or -2.00 %.
    printf("receiver at %.0f Hz for %d s: the client received %zu RMC (%.2f a second, %+.2f %% "
           "of the receiver's); latency median %.1f ms, p99 %.1f ms, max %.1f ms; %llu bytes "
           "lost on the line\n",
           rate, seconds, got, got / double(seconds), 100.0 * (got / double(seconds) - rate) / rate,
           median, p99, latencies.back(), lost.load());
    CloseHandle(client);
    PlatformClockUseVirtual(0, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
    StopChild(gpssim);
    close(receiver);
    close(master);
    close(slave);
}

void Soak(unsigned long long cycles) {
    Root root;
    const std::string link = root.path + "/gps";
    // More cycles than needed: start-up discards what the port held before it.
    Child gpssim = Spawn({kBin + "/gpssim", "--link", link, "--rate", "0", "--count",
                          std::to_string(cycles + cycles / 10 + 1000)},
                         false);
    if (!WaitFor([&] { return std::filesystem::is_symlink(link); }))
        Die("gpssim did not start");
    if (Devctl({"map", "COM2", link}) != 0)
        Die("devctl map failed");
    // The UDP peer that counts the datagrams.
    int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the kernel picks a free one; getsockname then reads it
    // back for the UDP output to send to.
    bind(peer, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(peer, reinterpret_cast<sockaddr *>(&address), &length);
    std::atomic<bool> counting{true};
    std::atomic<unsigned long long> datagrams{0};
    std::thread counter([&] {
        char buffer[8192];
        while (counting) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 100) == 1 && recv(peer, buffer, sizeof buffer, 0) > 0)
                ++datagrams;
        }
    });

    const pid_t self = getpid();
    // Read after the map because the pid file has to exist by now.
    const pid_t daemon = DaemonPid(); // started by the map
    const int fdsBefore = OpenDescriptors(self), daemonFdsBefore = OpenDescriptors(daemon);
    MuxEngine engine;
    StartEngine(engine);
    CreateUdpOutput(ntohs(address.sin_port), L"127.0.0.1");

    auto *cycleCount = new CycleCount;
    long rssAt1000 = 0, daemonRssAt1000 = 0;
    int daemonFdsAt1000 = 0;
    unsigned long long closed = 0;
    int quiet = 0;
    const Clock::time_point start = Clock::now();
    // quiet counts polls in a row that closed no cycle, and each closed cycle sets it back to 0.
    // It ends the loop when the receiver has no more to send, which would otherwise never reach
    // the target.
    while (closed < cycles && quiet < 20000) {
        const unsigned long long before = closed;
        engine.Poll();
        closed = cycleCount->cycles;
        if (closed != before) {
            quiet = 0;
            // Tests for crossing 1,000 and not for equality, since one poll may close several
            // cycles: a step from 997 to 1,003 still takes the sample, and later steps do not take
            // it again.
            if (before < 1000 && closed >= 1000) {
                rssAt1000 = RssKb(self);
                daemonRssAt1000 = RssKb(daemon);
                daemonFdsAt1000 = OpenDescriptors(daemon);
            }
        } else {
            ++quiet;
        }
    }
    const double elapsed = Seconds(Clock::now() - start);
    // Taken before ShutDown, so that it compares with the sample at 1,000 cycles: the same outputs
    // are open in both.
    const long rssEnd = RssKb(self), daemonRssEnd = RssKb(daemon);
    const int daemonFdsEnd = OpenDescriptors(daemon);
    PlatformClockUseVirtual(0, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
    // Datagrams may still wait in the socket when the engine is done, so the counting thread gets
    // up to 5 s to catch up. The result is ignored; a shortfall shows in the printed count.
    WaitFor([&] { return datagrams.load() >= closed; }, 5);
    counting = false;
    counter.join();
    close(peer);
    StopChild(gpssim);
    const int fdsAfter = OpenDescriptors(self), daemonFdsAfter = OpenDescriptors(daemon);

    printf("soak: %llu cycles in %.1f s (%.0f cycles/s), %llu datagrams\n", closed, elapsed,
           closed / elapsed, datagrams.load());
    printf("soak: engine process RSS %ld kB after 1,000 cycles, %ld kB at the end (%+.2f %%)\n",
           rssAt1000, rssEnd, 100.0 * (rssEnd - rssAt1000) / rssAt1000);
    printf("soak: daemon RSS %ld kB after 1,000 cycles, %ld kB at the end (%+.2f %%)\n",
           daemonRssAt1000, daemonRssEnd,
           100.0 * (daemonRssEnd - daemonRssAt1000) / daemonRssAt1000);
    printf("soak: daemon descriptors %d after 1,000 cycles, %d at the end\n", daemonFdsAt1000,
           daemonFdsEnd);
    printf("soak: descriptors before start-up and after shutdown: engine process %d and %d, "
           "daemon %d and %d\n",
           fdsBefore, fdsAfter, daemonFdsBefore, daemonFdsAfter);
    // Checked last, so the figures are printed even when the run fell short and the exit status is
    // 1.
    if (closed < cycles)
        Die("the soak stopped early");
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long soakCycles = 100000;
    int throughputSeconds = 5;
    int latencySamples = 20;
    int rateSeconds = 30;
    std::vector<double> rates = {1, 5, 10};
    // Options are taken in pairs of name and value. A value that atoi cannot read becomes 0, which
    // skips that option's phase below.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--rate-seconds") {
            rateSeconds = std::atoi(argv[i + 1]);
            continue;
        }
        if (name == "--rates") {
            rates.clear();
            // strtod stops at the first character that is not part of the number, and a comma
            // there is stepped over: "5,10" gives 5, then 10. When nothing was consumed, end
            // equals p and the program stops instead of looping on the same character.
            for (const char *p = argv[i + 1]; *p;) {
                char *end = nullptr;
                rates.push_back(std::strtod(p, &end));
                if (end == p)
                    Die("--rates expects numbers separated by commas");
                p = *end == ',' ? end + 1 : end;
            }
            continue;
        }
        if (name == "--throughput-seconds")
            throughputSeconds = std::atoi(argv[i + 1]);
        else if (name == "--latency-samples")
            latencySamples = std::atoi(argv[i + 1]);
        else if (name == "--soak-cycles")
            soakCycles = std::strtoull(argv[i + 1], nullptr, 10);
        else
            Die("usage: bench_end_to_end [--throughput-seconds S] [--latency-samples N] "
                "[--soak-cycles N] [--rate-seconds S] [--rates R,R,...]");
    }
    // A write to a pipe or socket whose reader has gone then returns an error instead of killing
    // the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // The application and the callback are set up before any phase, because StartUp may already
    // show a message box.
    if (!platform::ui::EnsureApplication())
        Die("no user interface for the engine's messages");
    AutomationSetCallback(RefuseMessageBoxes, nullptr);
    // A value of 0 skips a phase. The tests also keep zero out of the phases, where Latency needs
    // a sample to index and Rate divides by its seconds.
    if (throughputSeconds > 0)
        Throughput(throughputSeconds);
    if (latencySamples > 0)
        Latency(latencySamples);
    if (rateSeconds > 0)
        for (double rate : rates)
            Rate(rate, rateSeconds);
    if (soakCycles)
        Soak(soakCycles);
    return 0;
}
