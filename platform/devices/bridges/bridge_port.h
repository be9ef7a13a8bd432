// What a bridge needs of the device: reader handles on one port. devctl opens them through
// the layer (CreateFileW), the daemon directly on its device table; the bridges cannot tell.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace bridges {

// One open handle on the port. Closing is destruction.
class BridgePort {
public:
    virtual ~BridgePort() = default;
    // Copies the bytes waiting for this handle (never waits): their count, 0 for none, -1
    // when the device has gone.
    virtual long Read(void *buffer, size_t size) = 0;
    // Writes to the handle (a reader's bytes are dropped by the driver). False when the
    // device has gone.
    virtual bool Write(const void *bytes, size_t count) = 0;
};

class PortOpener {
public:
    virtual ~PortOpener() = default;
    // A new handle, or null with *error saying why.
    virtual std::unique_ptr<BridgePort> Open(std::string *error) = 0;
};

// One line of the bridge's log (no newline); devctl prints it, the daemon logs it.
using BridgeLog = std::function<void(const std::string &line)>;

// How a bridge learns that the port may have new bytes: wakeFd, when not -1, becomes
// readable (an eventfd, drained by the bridge) after each write to the device; without it
// the bridge reads the port every pollMs milliseconds, as any client program does.
struct Wakeup {
    int wakeFd = -1;
    int pollMs = 5;
};

} // namespace bridges
