// A modem with the alarm unit behind it, inside the test process and on the platform clock:
// modemsim's device logic behind a handle that CreateFileW gives out for one port name.
// What the client writes reaches the device inside WriteFile, and a reply is due at the tick
// the device decides (at once, or after its dial delay, on GetTickCount()), so a connection
// sequence waiting on the virtual clock meets the same modem at the same moments on every
// run. Other device names still go to the device manager. One double at a time.
#pragma once

#include "tools/modemsim/modem_device.h"

#include <platform/comm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace modemtest {

class ModemDouble {
public:
    // Serves "COM<port>:" from now on (one open at a time, as a serial port).
    ModemDouble(int port, const modemsim::ModemOptions &options);
    // Gives the name back to the device manager. Close every handle of the port first.
    ~ModemDouble();
    ModemDouble(const ModemDouble &) = delete;
    ModemDouble &operator=(const ModemDouble &) = delete;

    // One entry per write and per read that handed out bytes, in order: "> " and the bytes
    // received, or "< " and the bytes handed out.
    std::vector<std::string> transcript;
    // Every byte received, in order.
    std::string received;
    int opens = 0;
    int closes = 0;
    // Settings the client made.
    DCB dcb = {};
    bool dcbSet = false;
    COMMTIMEOUTS timeouts = {};
    bool timeoutsSet = false;
    // From now on every read fails.
    bool failReads = false;
    // Called inside WriteFile after the device has taken the bytes, and at the start of
    // every ReadFile.
    std::function<void(const std::string &bytes)> onReceive;
    std::function<void()> onRead;

    // The tick at which a read first handed out bytes containing text (0 when none did).
    DWORD DeliveredAt(const std::string &text) const;
    bool IsOpen() const { return opens > closes; }
    const modemsim::ModemDevice &Device() const { return *device_; }

    struct Port;

private:
    friend struct Port;
    void Deliver(const std::string &bytes, DWORD tick);

    int port_;
    modemsim::ModemOptions options_;
    std::unique_ptr<modemsim::ModemDevice> device_;
    DWORD startTick_ = 0;
    struct Delivery {
        DWORD tick;
        std::string bytes;
    };
    std::vector<Delivery> deliveries_;
};

} // namespace modemtest
