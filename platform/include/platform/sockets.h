/* The socket library: the device's names over BSD sockets. SOCKET is the host descriptor.
 * Addresses in sockaddr_in are in network byte order, as usual. A test can make WSAStartup
 * fail with PlatformSocketsFailStartup.
 *
 * Errors: a failing call returns SOCKET_ERROR (or INVALID_SOCKET, or NULL) and
 * WSAGetLastError then gives the WSAE* code of the calling thread's last failure, whether it
 * came from a host call (errno mapped) or from a function of this header. */
#ifndef PLATFORM_SOCKETS_H
#define PLATFORM_SOCKETS_H

#include <platform/types.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>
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
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAENAMETOOLONG 10063
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

#ifndef FIONBIO
#define FIONBIO 0x5421
#endif
#ifndef FIONREAD
#define FIONREAD 0x541B
#endif

PLATFORM_BEGIN_C

/* Reference counted: every successful WSAStartup wants one WSACleanup. Returns 0 and fills
 * data (version 2.2 at most, highest 2.2), or an error code: WSASYSNOTREADY when made to
 * fail, WSAVERNOTSUPPORTED below 1.0, WSAEFAULT for a NULL data. */
PLATFORM_API int WSAStartup(WORD version, LPWSADATA data);
/* 0, or SOCKET_ERROR with WSANOTINITIALISED when there was no matching WSAStartup. */
PLATFORM_API int WSACleanup(void);
PLATFORM_API int WSAGetLastError(void);
PLATFORM_API void WSASetLastError(int error);
/* Only closes a descriptor that is a socket: anything else is WSAENOTSOCK and stays open. */
PLATFORM_API int closesocket(SOCKET s);
/* FIONBIO (*argument non-zero: non-blocking) and FIONREAD (bytes waiting); others WSAEINVAL. */
PLATFORM_API int ioctlsocket(SOCKET s, long command, unsigned long *argument);

/* gethostbyname through getaddrinfo (IPv4 addresses). The entry is the calling thread's own
 * and stays valid until its next call. NULL on failure (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
 * WSANO_RECOVERY, WSANO_DATA). A NULL or empty name is this host's own name. Code that
 * includes this header gets it under the device's name; the host's resolver is untouched. */
PLATFORM_API struct hostent *PlatformGetHostByName(const char *name);
#define gethostbyname PlatformGetHostByName

/* socket, bind, sendto, recvfrom, inet_addr and the byte-order helpers are the host's own
 * (the same names and shapes). */

/* Test switch: the next WSAStartup calls fail while on. */
PLATFORM_API void PlatformSocketsFailStartup(BOOL fail);

PLATFORM_END_C

#endif
