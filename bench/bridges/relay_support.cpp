/*
 * Helpers shared by the bridge benchmarks: they start and stop the relay processes, connect
 * receivers over loopback, and supply the clock, checksum test, CPU totals and percentiles behind
 * the printed figures. StartFedGpsd listens first and then spawns gpsd as its client, so the
 * caller writes sentences into the returned source and reads them back through WatchRaw on the
 * returned port. Setup failures that would void a run end the process through Die.
 */
#include "relay_support.h"

#include <platform/device_manager.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/device_list.h"
#include "fixtures/host_probes.h"
#include "platform/support/clock.h"
#include "tools/nmea_gen/nmea_checksum.h"

namespace relaybench {

double NowUs() { return double(support::MonotonicNs()) / 1e3; }

[[noreturn]] void Die(const std::string &message) {
    std::fprintf(stderr, "bench_bridges: %s\n", message.c_str());
    std::exit(1);
}

// Retries while a freshly spawned relay may not be listening yet, with 10 ms between tries and a
// new socket for each. Returns -1 once the attempts run out; otherwise the caller owns the
// descriptor.
int ConnectTo(uint16_t port, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        usleep(10000);
    }
    return -1;
}

std::unique_ptr<fixtures::Process> Spawn(const std::string &program,
                                         const std::vector<std::string> &args, bool quiet) {
    fixtures::ProcessOptions options;
    options.searchPath = true;
    if (quiet)
        options.out = options.err = fixtures::Stream::Discard;
    return std::make_unique<fixtures::Process>(program, args, options);
}

void Stop(std::unique_ptr<fixtures::Process> &process) {
    if (process)
        process->Stop(5000);
}

// Gives 0 when the pid file is missing or does not start with a number.
pid_t DaemonPid(const std::string &root) {
    std::ifstream in(root + "/run/devmgr.pid");
    long pid = 0;
    in >> pid;
    return pid_t(pid);
}

// Sentence n: an RMC whose time field (hundredths of a second from midnight) is n.
bool WholeAndValid(const std::string &line) {
    if (line.size() < 6 || line[0] != '$' || line.back() != '\r')
        return false;
    // Expects the line with its '\n' already cut off, so it ends in '*', two checksum digits and
    // '\r': in a 20-character line the star is at 16. An earlier star means two sentences ran
    // together.
    const size_t star = line.size() - 4;
    return line[star] == '*' && line.find('*') == star && nmeagen::ChecksumMatches(line);
}

std::string BridgeDroppedBytes() {
    const std::vector<std::string> fields = fixtures::DeviceListRow("COM7:");
    return fields.size() > 7 ? fields[7] : "-";
}

int WatchRaw(uint16_t port) {
    int fd = ConnectTo(port);
    const char watch[] = "?WATCH={\"enable\":true,\"raw\":1}\n";
    if (fd >= 0)
        (void)!write(fd, watch, sizeof watch - 1);
    return fd;
}

FedGpsd StartFedGpsd(const std::string &program) {
    FedGpsd gpsd;
    if (program.empty())
        return gpsd;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in the address is 0, so the kernel picks a free one and getsockname reads it back
    // for gpsd's source URL.
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
    gpsd.port = fixtures::FreeTcpPort();
    gpsd.process = Spawn(program,
                         {"-N", "-n", "-b", "-S", std::to_string(gpsd.port),
                          "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
                         true);
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        Die("gpsd never connected to its source");
    gpsd.source = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Without this, small sentences could wait for earlier ones to be acknowledged, inflating
    // gpsd's latency.
    int one = 1;
    setsockopt(gpsd.source, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(listener);
    return gpsd;
}

// Names must match exactly: "bridge" leaves out "bridge send", so callers add the two. Only
// threads alive at the call are counted.
double BridgeThreadsCpu(pid_t pid, const std::string &thread) {
    double total = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != thread)
            continue;
        // The scheduler's own account, in nanoseconds: far finer than the clock ticks of
        // /proc/PID/task/TID/stat.
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += double(ns) / 1e9;
    }
    return total;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank: for ten values, 0.5 gives index 5 and 0.99 gives index 9.
    size_t index = size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace relaybench
