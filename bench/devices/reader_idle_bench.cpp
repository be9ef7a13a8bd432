// What devctl cat and devctl pty cost while a 1 Hz receiver feeds the virtual port: this
// program registers COM7 and is its writer (as the application is), writes one cycle of a
// four-constellation receiver (1.3 KB, one write) a second, and measures both readers' CPU
// time and wake-ups over the window from the scheduler's account. A reader that sleeps
// until the next write wakes about once a second; one that polls, every few milliseconds.
//
// Usage: bench_reader_idle [--seconds S] [--devctl PATH] (another build's devctl, to compare)
#include "fixtures/device_root.h"
#include "fixtures/host_probes.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/process.h"

#include <platform/devices.h>
#include <platform/files.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One second of the receiver: GGA, GSA x4, GSV x16, RMC and the rest, 23 lines.
std::string Cycle(int second) {
    char time[16];
    std::snprintf(time, sizeof time, "2237%02d.00", second % 60);
    std::string t = time, cycle;
    cycle += fixtures::Sentence("GNRMC," + t + ",A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V");
    cycle += fixtures::Sentence("GNVTG,,T,,M,0.040,N,0.075,K,D");
    cycle += fixtures::Sentence("GNGGA," + t +
                                ",3806.62964,N,12237.61382,W,2,12,0.54,83.1,M,-29.5,M,,0000");
    for (int i = 0; i < 4; ++i)
        cycle += fixtures::Sentence("GNGSA,A,3,29,20,18,16,51,13,44,26,,,,,0.99,0.54,0.83,1");
    for (int i = 0; i < 12; ++i)
        cycle += fixtures::Sentence("GPGSV,4,1,16,05,01,047,,10,29,224,,13,22,062,23,15,40,094,,1");
    cycle += fixtures::Sentence("GNGLL,3806.62964,N,12237.61382,W," + t + ",A,D");
    cycle += fixtures::Sentence("GNGST," + t + ",228650,2.5,2.4,126,0.98,1.0,3.1");
    cycle += fixtures::Sentence("GNZDA," + t + ",11,07,2020,00,00");
    return cycle;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 20;
    std::string devctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--devctl") == 0)
            devctl = argv[i + 1];
    }
    signal(SIGPIPE, SIG_IGN);
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    HANDLE port =
        CreateFileW(L"COM7:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!device || port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "bench_reader_idle: cannot register COM7 (%u)\n", GetLastError());
        return 1;
    }
    const std::string link = root.Host("gps0");
    fixtures::ProcessOptions quiet;
    quiet.out = quiet.err = fixtures::Stream::Discard;
    fixtures::Process cat(devctl, {"cat", "COM7"}, quiet);
    fixtures::Process pty(devctl, {"pty", "COM7", "--link", link}, quiet);
    int tty = -1;
    for (int i = 0; i < 200 && tty < 0; ++i) {
        tty = open(link.c_str(), O_RDONLY | O_NOCTTY);
        if (tty < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::atomic<long long> ttyBytes{0};
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(tty, buffer, sizeof buffer)) > 0;)
            ttyBytes += n;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2)); // both readers settled

    fixtures::CpuMeter catCpu(cat.Pid()), ptyCpu(pty.Pid());
    catCpu.Start();
    ptyCpu.Start();
    long long written = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < seconds; ++s) {
        const std::string cycle = Cycle(s);
        DWORD put = 0;
        WriteFile(port, cycle.data(), DWORD(cycle.size()), &put, nullptr);
        written += put;
        std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
    }
    const double catSeconds = catCpu.Seconds(), ptySeconds = ptyCpu.Seconds();
    const unsigned long long catWakeups = catCpu.Wakeups(), ptyWakeups = ptyCpu.Wakeups();
    std::printf("%d s at 1 Hz, %lld bytes written (%lld through the pty)\n", seconds, written,
                ttyBytes.load());
    std::printf("devctl cat: %.1f us CPU a second, %.1f wake-ups a second\n",
                catSeconds * 1e6 / seconds, double(catWakeups) / seconds);
    std::printf("devctl pty: %.1f us CPU a second, %.1f wake-ups a second\n",
                ptySeconds * 1e6 / seconds, double(ptyWakeups) / seconds);

    cat.Stop();
    pty.Stop();
    close(tty);
    reader.join();
    CloseHandle(port);
    DeregisterDevice(device);
    return 0;
}
