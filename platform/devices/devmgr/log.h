// The daemon's log, one line per event. Where the lines go is chosen once at start:
// - run by systemd with its standard error on the journal (JOURNAL_STREAM names it): each
//   line carries its severity as a "<N>" prefix, which the journal reads and strips;
// - LogToFile: time-stamped lines appended to a file, which is moved to FILE.1 (replacing the
//   one before) when it passes its cap; standard error goes to the same file, so that
//   anything else the process writes there (a sanitizer's report) is kept too;
// - otherwise standard error as it is (a terminal), each line prefixed "devmgr: ".
// Thread-safe: connection threads log at any time.
#pragma once

#include <cstddef>
#include <string>

namespace devmgr {

constexpr size_t kLogCapBytes = 1024 * 1024;

// Appends the log to path (created 0600) from now on. False with *error when it cannot be
// opened; the log stays where it was then.
bool LogToFile(const std::string &path, size_t capBytes, std::string *error);

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));        // information
void LogWarning(const char *format, ...) __attribute__((format(printf, 1, 2))); // refused input
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));   // cannot serve

} // namespace devmgr
