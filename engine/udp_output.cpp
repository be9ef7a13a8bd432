/*
 * Creates connections that send the engine's cycle text to a resolved host, and removes them by
 * list position. The host is converted and resolved before the node is allocated, so a refused
 * host leaves the list unchanged. The base constructor links the new node; on Destroy the socket
 * is closed first, then the base destructor unlinks the node.
 */
#include "engine/udp_output.h"

#include "engine/mux_engine.h"
#include "engine/udp_socket.h"

#include <platform/codepage.h>

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// "udp://%s:%d" into the 64-character name, cutting the host text when it does not fit.
void FormatDisplayName(WCHAR *name, const WCHAR *hostText, uint16_t port) {
    // The longest suffix, ":65535", takes 6 characters and a NUL, so 8 are enough.
    WCHAR suffix[8];
    swprintf(suffix, 8, L":%d", static_cast<int>(port));
    const size_t prefixLength = 6; // "udp://"
    // For port 10110 this leaves 64 - 1 - 6 - 6 = 51 characters for the host.
    const size_t room = kConnectionNameSize - 1 - prefixLength - wcslen(suffix);
    size_t hostLength = wcslen(hostText);
    if (hostLength > room)
        hostLength = room;
    swprintf(name, kConnectionNameSize, L"udp://%.*ls%ls", static_cast<int>(hostLength), hostText,
             suffix);
}

} // namespace

UdpOutput::UdpOutput(uint32_t address, uint16_t destinationPort)
    : hostAddress(address), port(destinationPort) {}

UdpOutput::~UdpOutput() { CloseUdpSocket(socket); }

// Needs a node made with new, and the pointer is dead once this returns.
void UdpOutput::Destroy() { delete this; }

void UdpOutput::OnCycle(const MuxEngine *engine) {
    // Bounded by the array size, so a text that fills it without a NUL is not read past its end.
    const size_t length = strnlen(engine->cycleText, sizeof engine->cycleText);
    SendUdp(socket, engine->cycleText, static_cast<int>(length), hostAddress, port);
}

UdpOutput *CreateUdpOutput(uint16_t port, const WCHAR *hostText) {
    if (!hostText)
        return nullptr;
    char host[kHostTextSize];
    if (WideCharToMultiByte(CP_ACP, 0, hostText, -1, host, kHostTextSize, nullptr, nullptr) == 0)
        return nullptr; // does not fit the buffer: refused rather than resolved cut short
    const uint32_t address = ResolveHost(host);
    if (address == 0xFFFFFFFFu || address == 0)
        return nullptr;
    UdpOutput *node = new (std::nothrow) UdpOutput(address, port);
    if (!node)
        return nullptr;
    CreateUdpSocket(node->socket);
    FormatDisplayName(node->displayName, hostText, port);
    return node;
}

void DeleteConnectionAt(int position) {
    if (position < 0)
        return;
    OutputConnection *node = ConnectionList;
    for (int i = 0; node && i < position; ++i)
        node = node->next;
    if (node)
        node->Destroy();
}
