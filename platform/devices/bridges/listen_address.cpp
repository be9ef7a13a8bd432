/*
 * Turns the text of a listening address into a socket address and opens the listening socket on
 * it. ParseListenAddress separates host from port, checks both strictly and lets the resolver
 * build the sockaddr; ListenOn takes that result through socket, bind and listen. BoundPort asks
 * the kernel which port a socket got. A failed parse leaves *out untouched, and the functions
 * share no state.
 */
#include "bridges/listen_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bridges {

namespace {

bool ParsePort(const std::string &text, uint16_t *port) {
    // strtol would accept signs and leading spaces, so only digits pass; five of them cannot
    // overflow a long. "99999" gets through here and fails the range check.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return false;
    *port = uint16_t(value);
    return true;
}

} // namespace

bool ParseListenAddress(const std::string &text, ListenAddress *out, std::string *error) {
    // The resolver reads up to a NUL: "0\0[:1:10" would be taken as "0", every interface.
    if (text.find('\0') != std::string::npos) {
        *error = "bad address (a NUL in it)";
        return false;
    }
    // Text without a colon is all port, so "10110" keeps this loopback host.
    std::string host = "127.0.0.1", portText = text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "bad address '" + text + "' (use [V6ADDRESS]:PORT)";
            return false;
        }
        // For "[::1]:10110" close is 4: the host is the three characters "::1" and the port starts
        // at index 6.
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        // ":10110" leaves the host empty, which inet_pton refuses below; it does not fall back to
        // loopback.
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    uint16_t port = 0;
    if (!ParsePort(portText, &port)) {
        *error = "bad port in '" + text + "' (1 to 65535)";
        return false;
    }
    // An IPv4 address only in full dotted-quad form: the resolver's numeric form also takes
    // "0" (every interface), "127.1" or octal and hex parts, which would make a short or
    // mistyped address listen somewhere else than it reads.
    in_addr dotted{};
    if (host.find(':') == std::string::npos && inet_pton(AF_INET, host.c_str(), &dotted) != 1) {
        *error = "bad address '" + text +
                 "' (a numeric IPv4 address written in full, such as 0.0.0.0, or [IPv6] is needed)";
        return false;
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_family = host.find(':') == std::string::npos ? AF_INET : AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), portText.c_str(), &hints, &found) != 0 ||
        !found) {
        *error = "bad address '" + text + "' (a numeric IPv4 or [IPv6] address is needed)";
        return false;
    }
    // The result belongs to the resolver's list, so it is copied before freeaddrinfo;
    // sockaddr_storage has room for either family.
    memcpy(&out->address, found->ai_addr, found->ai_addrlen);
    out->length = found->ai_addrlen;
    out->text = text;
    freeaddrinfo(found);
    return true;
}

int ListenOn(const ListenAddress &address, std::string *error) {
    int fd = socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted bridge bind while connections of the previous one linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Must precede bind. "[::]" then takes IPv6 only and can share a port number with a socket on
    // 0.0.0.0.
    if (address.address.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address.address), address.length) != 0 ||
        listen(fd, 256) != 0) {
        *error = "cannot listen on " + address.text + ": " + strerror(errno);
        // Closed after the message is built, since close may change errno.
        close(fd);
        return -1;
    }
    return fd;
}

// Returns 0, which is no valid bound port, when getsockname fails.
uint16_t BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return 0;
    if (bound.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
}

} // namespace bridges
