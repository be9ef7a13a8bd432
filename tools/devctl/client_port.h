// Reader handles on a port through the layer, as any client program opens them.
#pragma once

#include "bridges/bridge_port.h"

#include <string>

class ClientPortOpener : public bridges::PortOpener {
public:
    explicit ClientPortOpener(std::wstring port) : port_(std::move(port)) {}
    std::unique_ptr<bridges::BridgePort> Open(std::string *error) override;

private:
    std::wstring port_;
};

// Lets the process hold as many descriptors as it may (each bridged client costs two: its
// socket and its handle's connection to the daemon).
void RaiseDescriptorLimit();
// A descriptor that becomes readable on SIGTERM or SIGINT (which then no longer end the
// process by themselves), or -1.
int StopSignalFd();
