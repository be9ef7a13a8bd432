/*
 * Keeps one missing flag and the time of the last attempt, from which Due and MsUntilDue pace the
 * retries; Open and Lost update both.
 */
#include "bridges/port_follower.h"

namespace bridges {

using Clock = std::chrono::steady_clock;

PortFollower::PortFollower(PortOpener *opener, Report report)
    : opener_(opener), report_(std::move(report)) {}

std::unique_ptr<BridgePort> PortFollower::Open() {
    lastTry_ = Clock::now();
    std::string why;
    std::unique_ptr<BridgePort> port = opener_->Open(&why);
    if (!port) {
        MarkMissing(why);
        return nullptr;
    }
    if (missing_) {
        missing_ = false;
        report_(true, "");
    }
    return port;
}

void PortFollower::Lost() {
    // The loss counts as an attempt, so the first retry waits the full kPortRetryMs.
    lastTry_ = Clock::now();
    MarkMissing("the device has gone");
}

// Repeated failures stay silent; only the first reason is reported.
void PortFollower::MarkMissing(const std::string &why) {
    if (missing_)
        return;
    missing_ = true;
    report_(false, why);
}

bool PortFollower::Due() const { return missing_ && MsUntilDue() == 0; }

int PortFollower::MsUntilDue() const {
    if (!missing_)
        return -1;
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastTry_);
    // 100 ms after the last attempt this gives 150.
    return since.count() >= kPortRetryMs ? 0 : int(kPortRetryMs - since.count());
}

} // namespace bridges
