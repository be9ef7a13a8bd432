// Start-up, errors and the descriptor calls of the socket library.
//
// The sockets themselves are host descriptors, used with the host's own socket calls, which
// report through errno. WSAGetLastError therefore maps errno, unless a function of this
// library has since set its own code: WSASetLastError clears errno to 0 and records the
// code, and any later failing host call sets errno to non-zero again, which makes the
// mapped errno the last error once more.
#include <platform/sockets.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex startupLock;
int startups = 0;
bool failStartup = false;

thread_local int ownError = 0;

int MapErrno(int error) {
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK; // also EWOULDBLOCK
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

// 0 when s is a socket descriptor; the WSAE code otherwise.
int CheckSocket(SOCKET s) {
    struct stat st;
    if (s < 0 || fstat(s, &st) != 0 || !S_ISSOCK(st.st_mode))
        return WSAENOTSOCK;
    return 0;
}

int Fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

} // namespace

extern "C" {

PLATFORM_API int WSAStartup(WORD version, LPWSADATA data) {
    const BYTE major = static_cast<BYTE>(version & 0xFF);
    const BYTE minor = static_cast<BYTE>(version >> 8);
    std::lock_guard<std::mutex> lock(startupLock);
    if (failStartup)
        return WSASYSNOTREADY;
    if (!data)
        return WSAEFAULT;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : version;
    data->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(data->szDescription, sizeof data->szDescription, "Sockets 2.2 on BSD sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxUdpDg = 65507;
    ++startups;
    return 0;
}

PLATFORM_API int WSACleanup(void) {
    std::lock_guard<std::mutex> lock(startupLock);
    if (startups == 0)
        return Fail(WSANOTINITIALISED);
    --startups;
    return 0;
}

PLATFORM_API int WSAGetLastError(void) {
    if (errno == 0)
        return ownError;
    return MapErrno(errno);
}

PLATFORM_API void WSASetLastError(int error) {
    ownError = error;
    errno = 0;
}

PLATFORM_API int closesocket(SOCKET s) {
    if (int error = CheckSocket(s))
        return Fail(error);
    if (close(s) != 0 && errno != EINTR) // after EINTR the descriptor is closed on Linux
        return SOCKET_ERROR;
    return 0;
}

PLATFORM_API int ioctlsocket(SOCKET s, long command, unsigned long *argument) {
    if (int error = CheckSocket(s))
        return Fail(error);
    if (!argument)
        return Fail(WSAEFAULT);
    if (command == static_cast<long>(FIONBIO)) {
        int flags = fcntl(s, F_GETFL);
        if (flags < 0)
            return SOCKET_ERROR;
        flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
    }
    if (command == static_cast<long>(FIONREAD)) {
        int waiting = 0;
        if (ioctl(s, FIONREAD, &waiting) != 0)
            return SOCKET_ERROR;
        *argument = static_cast<unsigned long>(waiting);
        return 0;
    }
    return Fail(WSAEINVAL);
}

PLATFORM_API void PlatformSocketsFailStartup(BOOL fail) {
    std::lock_guard<std::mutex> lock(startupLock);
    failStartup = fail != FALSE;
}

} // extern "C"
