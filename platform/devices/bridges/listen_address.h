// The address a TCP bridge listens on: "HOST:PORT", "[V6]:PORT" or a bare "PORT" (loopback).
// Only numeric addresses: a name would make the listening address depend on name service.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace bridges {

constexpr uint16_t kDefaultNmeaPort = 10110;
constexpr const char *kDefaultListen = "127.0.0.1:10110";

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string text; // as given, for messages
};

// False with *error for anything but a numeric address and a port 1..65535. An IPv4 address
// must be written as four decimal parts (every interface is "0.0.0.0", never "0"); an IPv6
// one in brackets ("[::]" for every interface).
bool ParseListenAddress(const std::string &text, ListenAddress *out, std::string *error);
// A listening TCP socket (non-blocking, close-on-exec, SO_REUSEADDR), or -1 with *error.
int ListenOn(const ListenAddress &address, std::string *error);
// The port a listening socket is bound to.
uint16_t BoundPort(int fd);

} // namespace bridges
