// Small UDP helpers on the socket library, shared by the UDP input source and the UDP output
// connections. Addresses and ports are always passed in host byte order; the helpers convert
// them for the socket calls. A socket variable holds INVALID_SOCKET when it has none. The
// socket library must have been started (WSAStartup) before any of these is used.
#pragma once

#include <platform/sockets.h>

#include <cstdint>

// Closes the socket the variable holds, if any, and sets it to INVALID_SOCKET.
void CloseUdpSocket(SOCKET &socketVar);
// Closes what the variable held, then creates an AF_INET datagram socket into it. True when
// the new socket is valid.
bool CreateUdpSocket(SOCKET &socketVar);
// Binds to the IPv4 address and port. True unless bind fails.
bool BindUdpSocket(SOCKET s, uint32_t address, uint16_t port);
// One sendto with flags 0 to the address and port; returns what sendto returns.
int SendUdp(SOCKET s, const void *data, int length, uint32_t address, uint16_t port);
// One recvfrom with flags 0; returns what recvfrom returns (SOCKET_ERROR on a non-blocking
// socket without data, or for a datagram larger than capacity, which is then lost). When it
// returns more than 0, stores the sender's address and port into the outputs that are given.
int ReceiveUdp(SOCKET s, void *buffer, int capacity, uint32_t *address, uint16_t *port);
// The dotted-decimal address of text, or 0xFFFFFFFF when text is not one.
uint32_t ParseDottedAddress(const char *text);
// The first address of a host entry; 0 for a null entry or one without addresses.
uint32_t HostEntryAddress(const hostent *entry);
// A dotted address, else a name lookup; 0xFFFFFFFF when neither works (so 255.255.255.255
// cannot be told from failure).
uint32_t ResolveHost(const char *text);
