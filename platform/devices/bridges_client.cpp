// The client side of the daemon's bridges: the request that makes it re-read their keys, and
// the one that runs a bridge for as long as its connection stays open.
#include "devices/devmgr_link.h"
#include "support/eintr.h"

#include <platform/device_bridges.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cwchar>
#include <string>

using namespace platform::devmgr;

// Returns FALSE both when the control call fails and when the reply's status is not kStatusOk;
// *changes is written only on success.
BOOL PlatformDeviceManagerSyncBridges(DWORD *changes) {
    Exchange exchange;
    exchange.request.op = kOpSyncBridges;
    if (!ControlCall(true, &exchange) || exchange.reply.status != kStatusOk)
        return FALSE;
    if (changes)
        *changes = DWORD(exchange.reply.result);
    return TRUE;
}

// On success the caller owns the returned descriptor and must close it to end the bridge. On
// failure it returns -1 with the last error set, and why holds text only if the daemon answered
// and refused.
int PlatformDeviceManagerServeBridge(const WCHAR *port, const WCHAR *listen, char *why,
                                     DWORD whySize) {
    if (why && whySize)
        why[0] = '\0';
    if (!port || !listen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Both names travel in one buffer split by a NUL: "COM7:" and "5000" make 5 + 1 + 4 = 10
    // characters. The limit below applies to that total, not to each name.
    std::wstring text = std::wstring(port) + L'\0' + listen;
    if (text.size() > 2 * kMaxNameChars + 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    DWORD error = 0;
    int fd = Connect(true, &error);
    if (fd < 0) {
        SetLastError(error);
        return -1;
    }
    char reason[kMaxReasonBytes];
    Exchange exchange;
    exchange.request.op = kOpServeBridge;
    exchange.request.lastError = GetLastError();
    exchange.first = text.data();
    exchange.firstLength = text.size() * sizeof(WCHAR);
    exchange.into = reason;
    exchange.intoCapacity = sizeof reason;
    if (!Transact(fd, &exchange) || exchange.reply.status != kStatusOk) {
        close(fd);
        SetLastError(ERROR_DEV_NOT_EXIST);
        return -1;
    }
    if (exchange.reply.result != 1) {
        close(fd);
        if (why && whySize) {
            // Cuts the reason to leave room for the terminator: with whySize 8, a 20-byte reason
            // gives 7 bytes and the NUL.
            size_t n = std::min<size_t>(exchange.intoLength, whySize - 1);
            std::copy(reason, reason + n, why);
            why[n] = '\0';
        }
        // The fallback keeps a refusal from returning -1 with a last error of zero.
        SetLastError(exchange.reply.lastError ? exchange.reply.lastError : ERROR_INVALID_PARAMETER);
        return -1;
    }
    SetLastError(exchange.reply.lastError);
    return fd;
}

int PlatformDeviceManagerBridgeNotice(int link, char *text, DWORD size) {
    if (text && size)
        text[0] = '\0';
    ReplyHeader header{};
    char line[kMaxReasonBytes];
    iovec in[2] = {{&header, sizeof header}, {line, sizeof line}};
    msghdr message{};
    message.msg_iov = in;
    message.msg_iovlen = 2;
    ssize_t got = support::RetryOnEintr([&] { return recvmsg(link, &message, MSG_DONTWAIT); });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (got < ssize_t(sizeof header))
        return -1; // ended, or not a packet of the daemon's
    if (header.magic != kReplyMagic || header.status != kStatusNotice)
        return 0;
    if (text && size) {
        size_t n = std::min<size_t>(size_t(got) - sizeof header, size - 1);
        std::copy(line, line + n, text);
        text[n] = '\0';
    }
    return 1;
}
