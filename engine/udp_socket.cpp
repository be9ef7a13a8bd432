/*
 * Wraps the datagram socket calls so that callers handle only host-order integers: outgoing
 * addresses go through one builder, and received ones are converted back. The caller's socket
 * variable is the only state kept between calls. It must be initialised before its first use,
 * because creating a socket first closes whatever the variable holds.
 */
#include "engine/udp_socket.h"

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

} // namespace

void CloseUdpSocket(SOCKET &socketVar) {
    if (socketVar != INVALID_SOCKET)
        closesocket(socketVar);
    socketVar = INVALID_SOCKET;
}

bool CreateUdpSocket(SOCKET &socketVar) {
    CloseUdpSocket(socketVar);
    socketVar = socket(AF_INET, SOCK_DGRAM, 0);
    return socketVar != INVALID_SOCKET;
}

bool BindUdpSocket(SOCKET s, uint32_t address, uint16_t port) {
    sockaddr_in local = MakeAddress(address, port);
    return bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != SOCKET_ERROR;
}

int SendUdp(SOCKET s, const void *data, int length, uint32_t address, uint16_t port) {
    // A negative length would become a huge size_t in the cast below.
    if (length < 0)
        return SOCKET_ERROR;
    sockaddr_in to = MakeAddress(address, port);
    return static_cast<int>(sendto(s, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr *>(&to), sizeof to));
}

int ReceiveUdp(SOCKET s, void *buffer, int capacity, uint32_t *address, uint16_t *port) {
    if (capacity < 0)
        return SOCKET_ERROR;
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes the host report a datagram's full length, so one that did not fit is
    // seen as such and refused below instead of being handed on cut short.
    ssize_t got = recvfrom(s, buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                           reinterpret_cast<sockaddr *>(&from), &fromLength);
    // With capacity 1000, a 1500-byte datagram gives got 1500 and is refused; a failed receive
    // gives -1, skips both branches and is returned unchanged.
    if (got > capacity) {
        errno = EMSGSIZE;
        return SOCKET_ERROR;
    }
    if (got > 0) {
        if (address)
            *address = ntohl(from.sin_addr.s_addr);
        if (port)
            *port = ntohs(from.sin_port);
    }
    return static_cast<int>(got);
}

uint32_t ParseDottedAddress(const char *text) {
    if (!text)
        return 0xFFFFFFFFu;
    // inet_addr reports failure as all one bits, which ntohl leaves unchanged.
    return ntohl(inet_addr(text));
}

uint32_t HostEntryAddress(const hostent *entry) {
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
        !entry->h_addr_list[0])
        return 0;
    uint32_t networkOrder;
    // The list holds char pointers, so the four bytes are copied instead of read through a cast
    // that might be misaligned.
    std::memcpy(&networkOrder, entry->h_addr_list[0], sizeof networkOrder);
    return ntohl(networkOrder);
}

uint32_t ResolveHost(const char *text) {
    if (!text)
        return 0xFFFFFFFFu;
    uint32_t address = ParseDottedAddress(text);
    if (address != 0xFFFFFFFFu)
        return address;
    const hostent *entry = gethostbyname(text);
    if (!entry)
        return 0xFFFFFFFFu;
    return HostEntryAddress(entry);
}
