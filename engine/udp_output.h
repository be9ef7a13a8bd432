// UDP output connections: at the close of every fix cycle with a valid fix, each one sends
// the cycle's NMEA text to its host as one datagram. Nodes of the process-wide
// ConnectionList, created by the IP connection dialog and removed through the delete popup or
// by the engine's shutdown; nothing about them is saved. User-interface thread only.
#pragma once

#include "engine/output_connection.h"

#include <platform/sockets.h>

// The 8-bit conversion buffer of a host text, terminator included.
constexpr int kHostTextSize = 256;

class UdpOutput : public OutputConnection {
public:
    // Destination in host byte order; never 0 and never 0xFFFFFFFF.
    uint32_t hostAddress = 0;
    uint16_t port = 0;
    // INVALID_SOCKET when creating it failed; every send then fails silently.
    SOCKET socket = INVALID_SOCKET;

    UdpOutput(uint32_t address, uint16_t destinationPort);

    // Closes the socket, unlinks the node and frees it.
    void Destroy() override;
    // Sends the cycle text (without its NUL) as one datagram; the result is ignored.
    void OnCycle(const MuxEngine *engine) override;

private:
    ~UdpOutput() override;
};

// Resolves the host text (dotted address or name), links a new connection in front of the
// list and names it "udp://<host>:<port>". Null, and nothing created, when the host does not
// resolve, resolves to 0, or does not fit the 256-byte conversion buffer (no real host name
// is that long). A host text too long for the 64-character name is cut in the name only, so
// that the name still ends with ":<port>".
UdpOutput *CreateUdpOutput(uint16_t port, const WCHAR *hostText);

// Destroys the connection at that position (0 = head, the newest); beyond the end nothing.
void DeleteConnectionAt(int position);
