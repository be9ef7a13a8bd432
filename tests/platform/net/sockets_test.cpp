// The socket library: start-up and its test switch, the error codes, the descriptor calls
// and name lookup.
#include <platform/sockets.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Exercises Winsock-style calls on real host descriptors: start-up counting and its failure
// switch, a datagram sent over loopback, and name lookup. Successful WSAStartup calls are paired
// with WSACleanup, so a test leaves the count as it found it. The failing calls report
// SOCKET_ERROR or null, and the reason is read through WSAGetLastError before another call can
// replace it. The descriptor and lookup tests run without a WSAStartup of their own.
TEST(Sockets, StartupReportsTwoTwoAndIsCounted) {
    WSADATA data;
    // The 0xEE fill leaves no terminator in szDescription, so the strlen check below depends on
    // WSAStartup writing one.
    std::memset(&data, 0xEE, sizeof data);
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
    EXPECT_EQ(MAKEWORD(2, 2), data.wHighVersion);
    EXPECT_LT(std::strlen(data.szDescription), sizeof data.szDescription);
    ASSERT_EQ(0, WSAStartup(MAKEWORD(3, 0), &data)); // a later version is offered 2.2
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
    // A version below the supported range is refused and not counted: two starts succeeded, so two
    // cleanups succeed and the third fails.
    EXPECT_EQ(WSAVERNOTSUPPORTED, WSAStartup(MAKEWORD(0, 9), &data));

    EXPECT_EQ(0, WSACleanup());
    EXPECT_EQ(0, WSACleanup());
    EXPECT_EQ(SOCKET_ERROR, WSACleanup());
    EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
}

TEST(Sockets, StartupFailsWhileSwitchedAndCountsNothing) {
    PlatformSocketsFailStartup(TRUE);
    WSADATA data;
    EXPECT_EQ(WSASYSNOTREADY, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(WSASYSNOTREADY, WSAStartup(MAKEWORD(2, 2), &data));
    // The switch outlasts a single call, as the two failures show, so it must be off before the
    // normal start below and before later tests.
    PlatformSocketsFailStartup(FALSE);
    EXPECT_EQ(SOCKET_ERROR, WSACleanup()); // the failed starts left nothing to clean up
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(0, WSACleanup());
}

TEST(Sockets, NonBlockingReceiveWouldBlockAndErrorsMapToTheirCodes) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    // The port stays zero, so bind picks a free one; getsockname later reads it back so that the
    // socket can send to itself.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local));
    unsigned long on = 1;
    ASSERT_EQ(0, ioctlsocket(s, FIONBIO, &on));
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);

    char buffer[16];
    EXPECT_EQ(SOCKET_ERROR, recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());

    // A datagram to itself is then waiting (FIONREAD) and received.
    socklen_t length = sizeof local;
    ASSERT_EQ(0, getsockname(s, reinterpret_cast<sockaddr *>(&local), &length));
    ASSERT_EQ(5, sendto(s, "$GPxx", 5, 0, reinterpret_cast<sockaddr *>(&local), sizeof local));
    unsigned long waiting = 0;
    // Polls up to 1000 times with a 1 ms sleep, so a lost datagram ends in a failed check after
    // about a second instead of a hang.
    for (int i = 0; i < 1000 && waiting == 0; ++i) { // loopback delivery is immediate in practice
        ASSERT_EQ(0, ioctlsocket(s, FIONREAD, &waiting));
        if (waiting == 0)
            usleep(1000);
    }
    EXPECT_EQ(5u, waiting);
    EXPECT_EQ(5, recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr));

    unsigned long off = 0;
    EXPECT_EQ(0, ioctlsocket(s, FIONBIO, &off));
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(SOCKET_ERROR, ioctlsocket(s, 0x1234, &off));
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
    EXPECT_EQ(0, closesocket(s));

    // A closed descriptor, and one that is not a socket (which stays open).
    EXPECT_EQ(SOCKET_ERROR, closesocket(s));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    EXPECT_EQ(SOCKET_ERROR, closesocket(pipeEnds[0]));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, ioctlsocket(pipeEnds[0], FIONBIO, &on));
    // A result of 0 here proves that closesocket refused the pipe end without closing it.
    EXPECT_EQ(0, close(pipeEnds[0]));
    close(pipeEnds[1]);

    // A host call's failure after one of ours is reported as the host's.
    EXPECT_EQ(SOCKET_ERROR, sendto(-1, "x", 1, 0, nullptr, 0));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
}

TEST(Sockets, HostLookupGivesIpv4EntriesAndAClearFailure) {
    for (const char *name : {"127.0.0.1", "localhost"}) {
        hostent *entry = gethostbyname(name);
        ASSERT_NE(nullptr, entry) << name;
        EXPECT_EQ(AF_INET, entry->h_addrtype);
        EXPECT_EQ(4, entry->h_length);
        ASSERT_NE(nullptr, entry->h_addr_list[0]);
        in_addr first;
        // Copies the four bytes out, because h_addr_list holds char pointers to an address in
        // network order; ntohl then gives the host-order value to compare.
        std::memcpy(&first, entry->h_addr_list[0], 4);
        EXPECT_EQ(INADDR_LOOPBACK, ntohl(first.s_addr)) << name;
        EXPECT_NE(nullptr, entry->h_name);
        EXPECT_EQ(nullptr, entry->h_aliases[0]);
    }
    // The .invalid top-level domain is reserved and never resolves, so the failure does not depend
    // on the network.
    EXPECT_EQ(nullptr, gethostbyname("no.such.host.invalid"));
    EXPECT_EQ(WSAHOST_NOT_FOUND, WSAGetLastError());
}

} // namespace
