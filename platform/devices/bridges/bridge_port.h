// What a bridge needs of the device: reader handles on one port. devctl opens them through
// the layer (CreateFileW), the daemon directly on its device table; the bridges cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // For a port whose readers get only bytes written through the daemon: the bytes of the
    // writes finished (WritesDone) and begun (WritesBegun) on the device so far, all handles
    // together. A reader cannot have gained more than WritesBegun() loaded after a moment
    // minus WritesDone() loaded before an earlier one, which tells a bridge whether the
    // ring may have overtaken its handle in between. False when the port cannot tell
    // (outside the daemon, hardware behind the port): no bound is known.
    virtual bool CountsWrites() const { return false; }
    virtual uint64_t WritesDone() const { return 0; }
    virtual uint64_t WritesBegun() const { return 0; }
    // WritesDone just before this handle was opened: the bound for its first read.
    virtual uint64_t WritesDoneAtOpen() const { return 0; }
    // Adds to the device's count of bytes the bridges dropped.
    virtual void CountDropped(uint64_t bytes) {}
    // A descriptor that polls readable while bytes may wait for this handle (a read that
    // takes everything clears it), or -1: the caller then polls the port on a timer.
    virtual int ReadyDescriptor() const { return -1; }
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
