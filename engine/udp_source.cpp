#include "engine/udp_source.h"

#include "engine/take_line.h"
#include "engine/udp_socket.h"

#include <new>

UdpSource::UdpSource(uint16_t port) : NmeaSource(-1) {
    alive = 0;
    if (CreateUdpSocket(socket) && BindUdpSocket(socket, INADDR_ANY, port))
        alive = 1;
    unsigned long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}

UdpSource::~UdpSource() {
    Unwatch();
    CloseUdpSocket(socket);
}

PlatformWake *UdpSource::OpenWake(PLATFORM_WAKE_CALLBACK callback, void *context) {
    return PlatformWakeOnSocket(socket, callback, context);
}

bool UdpSource::ReadLine(char *line) {
    for (;;) {
        // A line that starts with a NUL byte reads as empty to the engine, which would end its
        // poll on it: such a line is passed over, as for no line.
        if (TakeLine(buffer, count, kUdpBufferSize, line) > 0 && line[0] != '\0')
            return true;
        // Pending bytes that already hold more than a line can carry, with no "\n" yet, would
        // be dropped when their "\n" comes; dropping them now keeps room for the datagrams
        // behind them, which would otherwise fail to fit and be lost for as long as it lasts.
        if (count >= kNmeaLineSize)
            count = 0;
        if (budget == 0)
            break;
        int got = ReceiveUdp(socket, buffer + count, kUdpBufferSize - count, nullptr, nullptr);
        if (got == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE)
            break; // nothing more queued (or the socket failed)
        --budget;
        if (got > 0)
            count += got;
    }
    budget = kUdpDatagramsPerPoll;
    line[0] = '\0';
    return true;
}

UdpSource *CreateUdpSource(uint16_t port) {
    UdpSource *source = new (std::nothrow) UdpSource(port);
    if (source && !source->alive) {
        delete source;
        return nullptr;
    }
    return source;
}
