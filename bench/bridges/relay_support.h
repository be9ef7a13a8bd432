// What the relay benchmarks share: loopback connections, the programs they run, checksummed
// sentences, gpsd fed from a TCP source of the benchmark's own, and percentiles.
#pragma once

#include "tools/nmea_gen/nmea_checksum.h"

#include "fixtures/process.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace relaybench {

double NowUs(); // a steady clock, in microseconds
[[noreturn]] void Die(const std::string &message);

// A TCP connection to 127.0.0.1:port (TCP_NODELAY), tried every 10 ms; -1 when none came.
int ConnectTo(uint16_t port, int attempts = 500);
// A connection that asks gpsd at the port for raw NMEA (?WATCH raw).
int WatchRaw(uint16_t port);

// A program for the life of the run; quiet ones have their output discarded.
std::unique_ptr<fixtures::Process> Spawn(const std::string &program,
                                         const std::vector<std::string> &args, bool quiet);
// SIGTERM, then SIGKILL after 5 s.
void Stop(std::unique_ptr<fixtures::Process> &process);
pid_t DaemonPid(const std::string &root);

// A whole sentence (without its LF) whose checksum matches.
bool WholeAndValid(const std::string &line);
// The bytes the daemon's bridges dropped on COM7: (the device list's eighth field).
std::string BridgeDroppedBytes();

// gpsd serving raw watchers on a free port, reading its one device from a TCP listener of
// ours: *source is our end of that connection (TCP_NODELAY). Null when gpsd is missing.
struct FedGpsd {
    std::unique_ptr<fixtures::Process> process;
    int source = -1;
    uint16_t port = 0;
};
FedGpsd StartFedGpsd(const std::string &program);

double Percentile(std::vector<double> values, double fraction);
// CPU seconds the daemon's threads of that name ("bridge", "bridge send") have run so far
// (their scheduler account).
double BridgeThreadsCpu(pid_t pid, const std::string &thread);

} // namespace relaybench
