// Reader handles on a port through the layer, as any client program opens them.
#pragma once

#include "bridges/bridge_port.h"

#include <platform/files.h>

#include <string>

// The first open starts the device manager when none runs, as any client's open does; a
// later one (a bridge or reader following its port) waits for one instead, so that a
// stopped device manager stays stopped.
class ClientPortOpener : public bridges::PortOpener {
public:
    // immediateReads sets the read time-outs that make reads return at once (as a host
    // serial port needs; the virtual port never waits anyway).
    explicit ClientPortOpener(std::wstring port, DWORD access = GENERIC_READ | GENERIC_WRITE,
                              bool immediateReads = false)
        : port_(std::move(port)), access_(access), immediateReads_(immediateReads) {}
    std::unique_ptr<bridges::BridgePort> Open(std::string *error) override;

private:
    std::wstring port_;
    DWORD access_;
    bool immediateReads_;
    bool opened_ = false;
};

// Lets the process hold as many descriptors as it may (each bridged client costs two: its
// socket and its handle's connection to the daemon).
void RaiseDescriptorLimit();
// A descriptor that becomes readable on SIGTERM or SIGINT (which then no longer end the
// process by themselves), or -1.
int StopSignalFd();
