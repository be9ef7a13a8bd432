// bench_bridges --profiles [--seconds N] [--clients N] [--runs N]: the CPU a profile costs a
// bridge in the daemon. A four-constellation receiver's cycle (21 sentences, $GN and the GSV
// of four talkers) is written into COM7: at 10 Hz, sentence by sentence, as the application
// writes them; one daemon bridge at a time serves N clients (64 unless told) on loopback, for
// each profile in turn, the turns interleaved over the runs. Each client's lines are checked
// (whole, valid checksum) and counted. Printed per profile: the sentences each client got,
// the CPU seconds of the bridge's threads (its own and its send pool's), and that CPU per
// client-sentence, counted two ways: per sentence of the port's stream and client (the work
// the bridge is given) and per sentence a client received, each with the ratio to the
// unprofiled bridge of the same run; ranges over the runs. Then the pace: the same receiver
// through --talker GP --drop GSV,GSA --rate 1 --baud 4800, one client timing what arrives:
// the most bytes in any second (a sliding window over the arrivals), whole cycles a second,
// lines that are not whole sentences, and the cycles the bridge counted as dropped.
#include "profile_bench.h"

#include "relay_support.h"

#include "fixtures/device_root.h"
#include "fixtures/host_probes.h"

#include <platform/devices.h>
#include <platform/files.h>
#include <platform/registry.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace relaybench {

namespace {

struct Case {
    const char *name;
    std::vector<std::string> options;
};

const Case kCases[] = {
    {"no profile", {}},
    {"--talker GP", {"--talker", "GP"}},
    {"--drop GSV,GSA", {"--drop", "GSV,GSA"}},
    {"--talker GP --sentences RMC,GGA", {"--talker", "GP", "--sentences", "RMC,GGA"}},
};

// One cycle at the tenth of a second n: what a receiver of four constellations sends.
std::vector<std::string> Cycle(int n) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d.%02d", n / 36000 % 24, n / 600 % 60, n / 10 % 60,
                  n % 10 * 10);
    const std::string t = time;
    std::vector<std::string> lines = {
        "GNRMC," + t + ",A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V",
        "GNVTG,,T,,M,0.040,N,0.075,K,D",
        "GNGGA," + t + ",3806.62964,N,12237.61382,W,2,12,0.54,83.1,M,-29.5,M,,0000",
        "GNGSA,A,3,29,20,18,16,51,13,44,26,,,,,0.99,0.54,0.83,1",
        "GNGSA,A,3,82,73,74,67,81,83,68,,,,,,0.99,0.54,0.83,2",
        "GNGSA,A,3,03,05,30,27,15,,,,,,,,0.99,0.54,0.83,3",
        "GNGSA,A,3,32,28,30,33,27,,,,,,,,0.99,0.54,0.83,4",
        "GPGSV,4,1,16,05,01,047,,10,29,224,,13,22,062,23,15,40,094,,1",
        "GPGSV,4,2,16,16,25,306,30,18,68,358,39,20,63,235,37,21,35,292,,1",
        "GPGSV,4,3,16,23,58,225,,25,00,179,,26,33,265,35,27,07,316,,1",
        "GPGSV,4,4,16,29,46,133,43,44,45,171,45,46,45,191,43,51,43,156,43,1",
        "GLGSV,3,1,10,66,09,027,,67,56,054,40,68,55,168,44,69,08,194,21,1",
        "GLGSV,3,2,10,73,13,282,27,74,10,318,13,81,09,110,16,82,51,077,39,1",
        "GLGSV,3,3,10,83,52,346,29,84,05,307,,1",
        "GAGSV,3,1,10,03,44,149,40,05,42,071,39,08,08,190,,09,06,034,,7",
        "GAGSV,3,2,10,13,11,292,,15,56,322,39,21,10,318,,27,24,268,26,7",
        "GAGSV,3,3,10,30,14,215,16,36,08,098,,7",
        "GBGSV,2,1,07,04,01,262,,07,03,328,,27,78,059,44,28,29,115,34,1",
        "GBGSV,2,2,07,30,37,312,36,32,45,196,44,33,20,043,27,1",
        "GNGLL,3806.62964,N,12237.61382,W," + t + ",A,D",
        "GNZDA," + t + ",11,07,2020,00,00",
    };
    for (std::string &line : lines)
        line = nmeagen::Frame(line);
    return lines;
}

constexpr int kCycleSentences = 21;

// What one client got, line by line, with the moment each arrived (one run's, optional).
struct Arrival {
    double us;
    std::string line;
};

struct Result {
    double sentencesPerClient = 0, cpu = 0;
    double perPortSentenceUs = 0; // CPU per sentence written to the port, per client
    double perReceivedUs = 0;     // CPU per sentence a client received
    long broken = 0;
    long droppedCycles = 0; // as the bridge counted them (the pace's run)
};

Result RunCase(const Case &c, HANDLE port, pid_t daemon, int seconds, int clients, int *next,
               std::vector<Arrival> *arrivals = nullptr) {
    const std::string devctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";
    const uint16_t tcp = fixtures::FreeTcpPort();
    std::vector<std::string> args = {
        "bridge", "add", "profiled", "tcp", "COM7", "--listen", "127.0.0.1:" + std::to_string(tcp)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (Spawn(devctl, args, false)->Wait(60000) != 0)
        Die("devctl bridge add failed");
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i)
        if ((fds.emplace_back(ConnectTo(tcp))) < 0)
            Die("a client could not connect");
    for (int i = 0; i < 1000; ++i) { // every client holds a handle of the port
        DWORD count = 0, returned = 0;
        DeviceIoControl(port, 0x001B00F0, nullptr, 0, &count, 4, &returned, nullptr);
        if (count == DWORD(clients + 1))
            break;
        usleep(10000);
    }
    std::atomic<bool> done{false};
    std::atomic<long> lines{0}, broken{0};
    std::thread reader([&] {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        std::vector<std::string> buffers(fds.size());
        for (size_t i = 0; i < fds.size(); ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &e);
        }
        epoll_event events[64];
        char chunk[65536];
        while (!done.load()) {
            const int n = epoll_wait(epoll, events, 64, 100);
            for (int k = 0; k < n; ++k) {
                std::string &buffer = buffers[events[k].data.u64];
                const ssize_t got = recv(fds[events[k].data.u64], chunk, sizeof chunk, 0);
                if (got <= 0)
                    continue;
                buffer.append(chunk, size_t(got));
                const double now = NowUs();
                size_t start = 0, end;
                while ((end = buffer.find('\n', start)) != std::string::npos) {
                    const std::string line = buffer.substr(start, end - start);
                    (WholeAndValid(line) ? lines : broken)++;
                    if (arrivals && events[k].data.u64 == 0)
                        arrivals->push_back({now, line + "\n"});
                    start = end + 1;
                }
                buffer.erase(0, start);
            }
        }
        close(epoll);
    });
    auto cpu = [&] {
        return BridgeThreadsCpu(daemon, "bridge") + BridgeThreadsCpu(daemon, "bridge send");
    };
    const double before = cpu();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < seconds * 10; ++k, ++*next) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
        for (const std::string &line : Cycle(*next)) {
            DWORD written = 0;
            WriteFile(port, line.data(), DWORD(line.size()), &written, nullptr);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Result result;
    result.cpu = cpu() - before;
    done.store(true);
    reader.join();
    if (arrivals) { // the cycles the bridge dropped, as it stores them (every 2 s at most)
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        HKEY key = nullptr;
        DWORD value = 0, size = sizeof value, type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Bridges\\profiled", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            if (RegQueryValueExW(key, L"DroppedCycles", nullptr, &type,
                                 reinterpret_cast<BYTE *>(&value), &size) == ERROR_SUCCESS)
                result.droppedCycles = value;
            RegCloseKey(key);
        }
    }
    for (int fd : fds)
        close(fd);
    if (Spawn(devctl, {"bridge", "del", "profiled"}, false)->Wait(60000) != 0)
        Die("devctl bridge del failed");
    result.broken = broken.load();
    result.sentencesPerClient = double(lines.load()) / clients;
    result.perPortSentenceUs =
        result.cpu * 1e6 / (double(seconds) * 10 * kCycleSentences * clients);
    result.perReceivedUs = lines.load() ? result.cpu * 1e6 / double(lines.load()) : 0;
    return result;
}

} // namespace

int ProfileBench(int seconds, int clients, int runs) {
    fixtures::DeviceRoot deviceRoot; // removed at the end, and the daemon ends by itself
    const std::string &root = deviceRoot.Path();
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    HANDLE port =
        CreateFileW(L"COM7:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!device || port == INVALID_HANDLE_VALUE)
        Die("cannot bring up COM7: (error " + std::to_string(GetLastError()) + ")");
    const pid_t daemon = DaemonPid(root);
    const size_t cases = sizeof kCases / sizeof kCases[0];
    std::vector<std::vector<Result>> results(cases);
    int next = 12 * 36000; // 12:00:00.0
    for (int run = 0; run < runs; ++run)
        for (size_t c = 0; c < cases; ++c)
            results[c].push_back(RunCase(kCases[c], port, daemon, seconds, clients, &next));

    std::printf("a 21-sentence cycle at 10 Hz for %d s, %d clients, %d run(s) of each profile\n\n",
                seconds, clients, runs);
    std::printf("%-32s %10s %10s %22s %22s %7s\n", "", "sentences", "CPU s", "us/client/port sent.",
                "us/received sentence", "broken");
    std::printf("%-32s %10s %10s %22s %22s\n", "profile", "per client", "", "(x unprofiled)",
                "(x unprofiled)");
    for (size_t c = 0; c < cases; ++c) {
        // A figure's range over the runs, and its ratio to the unprofiled one of each run.
        auto range = [&](double Result::*field, const char *format, bool ratio) {
            double low = 1e300, high = -1e300, lowRatio = 1e300, highRatio = -1e300;
            for (size_t r = 0; r < results[c].size(); ++r) {
                const double value = results[c][r].*field, plain = results[0][r].*field;
                low = std::min(low, value);
                high = std::max(high, value);
                lowRatio = std::min(lowRatio, plain > 0 ? value / plain : 0);
                highRatio = std::max(highRatio, plain > 0 ? value / plain : 0);
            }
            char text[96];
            int n = std::snprintf(text, sizeof text, format, low, high);
            if (ratio)
                std::snprintf(text + n, sizeof text - size_t(n), " (%.2f-%.2f)", lowRatio,
                              highRatio);
            return std::string(text);
        };
        long broken = 0;
        for (const Result &r : results[c])
            broken += r.broken;
        std::printf("%-32s %10s %10s %22s %22s %7ld\n", kCases[c].name,
                    range(&Result::sentencesPerClient, "%.0f-%.0f", false).c_str(),
                    range(&Result::cpu, "%.2f-%.2f", false).c_str(),
                    range(&Result::perPortSentenceUs, "%.2f-%.2f", true).c_str(),
                    range(&Result::perReceivedUs, "%.2f-%.2f", true).c_str(), broken);
    }

    // The pace: one client's arrivals through a rate and a baud rate, with a cycle that fits
    // a second of the line (about 270 bytes) and one that does not (about 500).
    struct Pace {
        Case profile;
        std::string cycle; // the addresses of a whole cycle, in order
    } paces[] = {
        {{"--talker GP --drop GSV,GSA --rate 1 --baud 4800",
          {"--talker", "GP", "--drop", "GSV,GSA", "--rate", "1", "--baud", "4800"}},
         "$GPRMC$GPVTG$GPGGA$GPGLL$GPZDA"},
        {{"--talker GP --drop GSV --rate 1 --baud 4800",
          {"--talker", "GP", "--drop", "GSV", "--rate", "1", "--baud", "4800"}},
         "$GPRMC$GPVTG$GPGGA$GPGSA$GPGSA$GPGSA$GPGSA$GPGLL$GPZDA"},
    };
    std::string report[2]; // each pace's runs, printed together at the end
    for (int run = 0; run < runs * 2; ++run) {
        const Pace &p = paces[run % 2];
        const Case &pace = p.profile;
        std::vector<Arrival> arrivals;
        const Result r = RunCase(pace, port, daemon, seconds, 1, &next, &arrivals);
        size_t most = 0, inWindow = 0, first = 0;
        for (size_t i = 0; i < arrivals.size(); ++i) { // the most bytes in any one second
            inWindow += arrivals[i].line.size();
            while (arrivals[i].us - arrivals[first].us >= 1e6)
                inWindow -= arrivals[first++].line.size();
            most = std::max(most, inWindow);
        }
        // Whole cycles: each RMC followed by the rest of its cycle up to its ZDA; and how far
        // apart the cycles began.
        int cycles = 0, whole = 0;
        double lastStart = -1, nearest = 1e300, farthest = 0;
        std::string cycle;
        for (const Arrival &a : arrivals) {
            if (a.line.rfind("$GPRMC,", 0) == 0) {
                ++cycles;
                cycle.clear();
                if (lastStart >= 0) {
                    nearest = std::min(nearest, a.us - lastStart);
                    farthest = std::max(farthest, a.us - lastStart);
                }
                lastStart = a.us;
            }
            cycle += a.line.substr(0, 6);
            if (a.line.rfind("$GPZDA,", 0) == 0 && cycle == p.cycle)
                ++whole;
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "  run %d: %d cycles received, %d whole, %.2f to %.2f s apart; at most %zu "
                      "bytes in any second; %ld broken lines; %ld cycles dropped by the bridge\n",
                      run / 2 + 1, cycles, whole, nearest / 1e6, farthest / 1e6, most, r.broken,
                      r.droppedCycles);
        report[run % 2] += line;
    }
    for (int k = 0; k < 2; ++k)
        std::printf("\n%s, one client, %d s of the 10 Hz receiver:\n%s", paces[k].profile.name,
                    seconds, report[k].c_str());
    CloseHandle(port);
    DeregisterDevice(device);
    return 0;
}

} // namespace relaybench
