/* The socket library: the device's names over BSD sockets. SOCKET is the host descriptor.
 * Addresses in sockaddr_in are in network byte order, as usual. A test can make WSAStartup
 * fail with PlatformSocketsFailStartup. */
#ifndef PLATFORM_SOCKETS_H
#define PLATFORM_SOCKETS_H

#include <platform/types.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
} WSADATA, *LPWSADATA;

#define MAKEWORD(lo, hi) ((WORD)(((BYTE)(lo)) | (((WORD)((BYTE)(hi))) << 8)))

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEMSGSIZE 10040
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETUNREACH 10051
#define WSAECONNRESET 10054
#define WSAENOTCONN 10057
#define WSAECONNREFUSED 10061
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001

#ifndef FIONBIO
#define FIONBIO 0x5421
#endif

PLATFORM_BEGIN_C

/* 0 on success, an error code otherwise (WSASYSNOTREADY when made to fail). */
PLATFORM_API int WSAStartup(WORD version, LPWSADATA data);
PLATFORM_API int WSACleanup(void);
PLATFORM_API int WSAGetLastError(void);
PLATFORM_API int closesocket(SOCKET s);
PLATFORM_API int ioctlsocket(SOCKET s, long command, unsigned long *argument);
/* socket, bind, sendto, recvfrom, inet_addr, gethostbyname and the byte-order helpers are the
 * host's own (the same names and shapes); gethostbyname resolves through getaddrinfo. */

/* Test switch: the next WSAStartup calls fail while on. */
PLATFORM_API void PlatformSocketsFailStartup(BOOL fail);

PLATFORM_END_C

#endif
