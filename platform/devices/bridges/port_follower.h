// Following a port that goes away and comes back. A handle fails for good when its device is
// deactivated (the program that activated it ended, the device manager died); what reads the
// port for others (a bridge, devctl cat) keeps its own side up and opens a new handle as soon
// as a device of that name is active again. The follower decides when to try, and says once
// that the port is missing and once that it is back.
//
// Single-threaded: used by the one thread that owns the handles.
#pragma once

#include "bridges/bridge_port.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace bridges {

// How often a missing port is tried again.
constexpr int kPortRetryMs = 250;

class PortFollower {
public:
    // report(false, why) when the port goes missing, report(true, "") when it is back.
    using Report = std::function<void(bool present, const std::string &why)>;

    PortFollower(PortOpener *opener, Report report);

    // Opens a handle now. A failure marks the port missing (reported once); a success after
    // that reports it back.
    std::unique_ptr<BridgePort> Open();
    // A handle failed because its device went away: the port is missing from now on.
    void Lost();
    bool Missing() const { return missing_; }
    // Whether a missing port is due for another attempt (kPortRetryMs after the last one).
    bool Due() const;
    // Milliseconds until the next attempt is due: a poll time-out; -1 when nothing is missing.
    int MsUntilDue() const;

private:
    void MarkMissing(const std::string &why);

    PortOpener *opener_;
    Report report_;
    bool missing_ = false;
    std::chrono::steady_clock::time_point lastTry_{};
};

} // namespace bridges
