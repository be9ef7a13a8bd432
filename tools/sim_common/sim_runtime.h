// Process plumbing of the simulators: stop signals, a monotonic millisecond clock and a byte
// log. Simulators are separate processes and run on real time; the code under test may run
// on a virtual clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace simcommon {

// SIGTERM, SIGINT and SIGHUP ask the main loop to stop; SIGPIPE is ignored.
void InstallStopSignals();
bool StopRequested();

// Appends bytes to a file, flushed at once so that a test can read it while the simulator
// runs. Closed (and everything discarded) when no file was opened.
class ByteLog {
public:
    ~ByteLog();
    bool Open(const std::string &path, std::string *error);
    void Append(const void *data, size_t length);

private:
    FILE *file_ = nullptr;
};

// Writes all of data to a non-blocking descriptor, waiting for room until deadlineMs (of
// support::MonotonicMs) or a stop request. Returns the number of bytes written; fewer than length on
// time-out, stop or error.
size_t WriteUntil(int fd, const char *data, size_t length, int64_t deadlineMs);

} // namespace simcommon
