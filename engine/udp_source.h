// NMEA text from UDP datagrams, from any sender, on a non-blocking socket bound to a port.
// Datagram boundaries mean nothing: a datagram may carry several lines or part of one, and
// lines are cut at "\n" and before the "$" or "!" that starts a sentence, so noise left
// pending without a line end is cut off by the next sentence instead of being glued to it.
// A datagram that completes no line (noise, an empty or an over-long datagram) is passed over
// for the next one within the same call, so junk from any host of the network never ends the
// engine's poll early; the datagrams received between two empty lines, that is in one poll,
// are bounded, so a flood cannot hold the interface thread.
#pragma once

#include "engine/nmea_source.h"

#include <platform/sockets.h>

constexpr int32_t kUdpBufferSize = 2048;
// Datagrams received at most between two empty lines. A socket's default receive queue holds
// about 256 small datagrams, so one poll drains what a flood left queued.
constexpr int32_t kUdpDatagramsPerPoll = 1024;

class UdpSource : public NmeaSource {
public:
    char buffer[kUdpBufferSize];
    int32_t count = 0;
    SOCKET socket = INVALID_SOCKET;
    int32_t budget = kUdpDatagramsPerPoll; // datagrams left to receive before an empty line

    // Creates the socket and binds it to every local address at the port; alive only if both
    // succeed. The socket is made non-blocking in every case.
    explicit UdpSource(uint16_t port);
    ~UdpSource() override;

    // A buffered line if there is one; otherwise receives until one is complete, the socket
    // has nothing more, or the budget is spent; the empty line then handed out restores the
    // budget. A datagram larger than the free part of the buffer is lost. A line longer than 255 characters is
    // dropped (see TakeLine), and so are pending bytes that already exceed 255 characters
    // without a "\n", so that they cannot keep the buffer full. Never false: the source does
    // not stop by itself.
    bool ReadLine(char *line) override;

protected:
    // Waits on the socket's readiness.
    PlatformWake *OpenWake(PLATFORM_WAKE_CALLBACK callback, void *context) override;
};

// Null when the socket cannot be created or bound (for instance, the port is in use).
UdpSource *CreateUdpSource(uint16_t port);
