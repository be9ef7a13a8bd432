// The TCP bridge: a server on which every accepted connection is its own reader handle on
// the port, so it gets the byte stream from the moment it connected and counts as a client
// of the port for as long as it stays. Bytes a client sends are written to its handle.
// When the port goes away the clients stay connected and get their new handles (and the
// stream) as soon as the port is back.
#pragma once

#include "bridges/bridge_port.h"
#include "bridges/listen_address.h"
#include "bridges/port_follower.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bridges {

class TcpBridge {
public:
    // onPortState, when set, hears when the port goes missing and when it is back (after the
    // log line that says so).
    TcpBridge(PortOpener *opener, BridgeLog log, PortFollower::Report onPortState = nullptr);
    ~TcpBridge();
    TcpBridge(const TcpBridge &) = delete;
    TcpBridge &operator=(const TcpBridge &) = delete;

    // Binds and listens; false with *error (address in use, not an address of this host).
    bool Listen(const ListenAddress &address, std::string *error);
    uint16_t Port() const;
    // Serves until stopFd becomes readable, then closes every client (and its handle).
    void Run(int stopFd, const Wakeup &wakeup);

private:
    struct Client;
    void Accept();
    void TakeInput(Client &client);
    void Deliver(Client &client, const char *bytes, size_t count);
    bool Pump(Client &client);
    void Drop(Client &client, const std::string &why);
    void PortLost(Client &client);
    void Reopen();
    bool AnyWaiting() const;

    BridgeLog log_;
    PortFollower follower_;
    int listener_ = -1;
    std::vector<std::unique_ptr<Client>> clients_; // oldest first
    std::unique_ptr<char[]> buffer_;
};

} // namespace bridges
