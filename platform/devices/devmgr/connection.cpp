// The protocol of one client connection of the daemon.
//
// What it is up against. Each open device handle of every client process is one
// SOCK_SEQPACKET connection, so a client that crashes simply closes its connections and the
// daemon must still close the driver's contexts it held. The peer may be anything that got
// past the uid check: a packet may be shorter than a header, longer than any request may be
// (recv reports its real length with MSG_TRUNC), carry lengths that disagree with its size,
// name a handle or an index it never received, arrive in an order the protocol does not
// allow (a read before an open, a second open), or never read its replies. None of it may
// reach a driver or another connection. Driver entry points meanwhile run on the worker
// threads of the daemon, several at the same time, as on the device; a call may take long (a
// host serial read with time-outs).
//
// Policy. Every packet is checked against its real length before any field is used; the
// first packet that does not add up ends this connection (and closes its handle) and nothing
// else. Replies are one packet each; a peer that leaves its replies unread for a second is
// ended too, so that it cannot hold a worker thread. A connection that ends for any reason -
// a Close request, the peer closing, a protocol fault, the daemon stopping - closes its
// handle exactly once, and stops the bridge it asked for, so a killed devctl serve leaves no
// listener behind.
#include "devices/devmgr/connection.h"
#include "devices/devmgr/store_check.h"

#include "devices/devmgr/bridge_host.h"
#include "devices/devmgr/log.h"
#include "devices/devmgr/owners.h"
#include "support/eintr.h"

#include <platform/files.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace devmgr {

using namespace platform::devmgr;

namespace {

constexpr int kUnreadReplyMs = 1000; // how long a reply may wait for room in the peer's queue

int StopFd() {
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

bool ValidName(const uint8_t *payload, size_t length, std::wstring *name) {
    if (length == 0 || length % sizeof(WCHAR) != 0 || length / sizeof(WCHAR) > kMaxNameChars)
        return false;
    name->assign(reinterpret_cast<const WCHAR *>(payload), length / sizeof(WCHAR));
    return name->find(L'\0') == std::wstring::npos;
}

bool ValidNameWithNul(const uint8_t *payload, size_t length, std::wstring *text) {
    if (length == 0 || length % sizeof(WCHAR) != 0 ||
        length / sizeof(WCHAR) > 2 * kMaxNameChars + 1)
        return false;
    text->assign(reinterpret_cast<const WCHAR *>(payload), length / sizeof(WCHAR));
    return true;
}

} // namespace

struct Connection::Reply {
    ReplyHeader header{kReplyMagic, kStatusOk, 0, 0, 0};
    size_t length = 0;                // bytes of payload
    const uint8_t *payload = nullptr; // where they are, when not in the thread's out buffer
    int passFd = -1;                  // a descriptor that goes along (SCM_RIGHTS), not owned
    bool last = false;                // the connection ends once this is sent
    bool stopAfter = false;           // the daemon stops once this is sent
    bool releaseStaged = false;       // the staged buffer goes once this is sent
};

struct Connection::Staged {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0, fill = 0;
    uint32_t fetchFrom = 0; // where the out bytes begin
    bool fetchable = false; // the out bytes wait for kOpFetch
};

Connection::Connection(int fd, pid_t peer, bool readOnly)
    : fd_(fd), peer_(peer), readOnly_(readOnly) {}

namespace {

// What a read-only connection may ask.
bool ReadOnlyMay(uint32_t op) {
    switch (op) {
    case kOpOpen:
    case kOpRead:
    case kOpSeek:
    case kOpIoControl:
    case kOpClose:
    case kOpStage:
    case kOpFetch:
    case kOpList:
    case kOpStatus:
        return true;
    default:
        return false;
    }
}

} // namespace

Connection::~Connection() {
    if (opened_)
        CloseDeviceHandle(&handle_);
    if (bridge_)
        StopConnectionBridge(bridge_);
}

Connection::Turn Connection::Serve(const WorkBuffers &buffers) {
    ssize_t n = support::RetryOnEintr(
        [&] { return recv(fd_, buffers.in, kFrameBytes, MSG_TRUNC | MSG_DONTWAIT); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return kWait;
    if (n <= 0)
        return kEnd; // the peer closed, or the daemon is ending
    if (size_t(n) > kFrameBytes || size_t(n) < sizeof(RequestHeader)) {
        Log("closing a connection: a packet of %zd bytes", n);
        return kEnd;
    }
    RequestHeader request;
    memcpy(&request, buffers.in, sizeof request);
    if (request.magic != kRequestMagic) {
        Log("closing a connection: not a request");
        return kEnd;
    }
    Reply reply;
    SetLastError(request.lastError);
    if (!Dispatch(request, buffers.in + sizeof request, size_t(n) - sizeof request, buffers,
                  &reply)) {
        Log("closing a connection: malformed request (op %u)", unsigned(request.op));
        return kEnd;
    }
    reply.header.lastError = GetLastError();
    const bool sent = SendReply(reply, buffers);
    if (reply.releaseStaged)
        staged_.reset();
    if (reply.stopAfter) {
        uint64_t one = 1;
        (void)!write(StopFd(), &one, sizeof one);
    }
    return sent && !reply.last ? kWait : kEnd;
}

bool Connection::SendReply(const Reply &reply, const WorkBuffers &buffers) {
    iovec parts[2] = {
        {const_cast<ReplyHeader *>(&reply.header), sizeof reply.header},
        {const_cast<uint8_t *>(reply.payload ? reply.payload : buffers.out), reply.length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = reply.length ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (reply.passFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &reply.passFd, sizeof(int));
    }
    // A client waits for each reply, so there is always room for it; a peer whose queue is
    // full has stopped reading and must not keep this thread.
    for (bool waited = false;;) {
        if (support::RetryOnEintr(
                [&] { return sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT); }) >= 0)
            return true;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited)
            break;
        pollfd room{fd_, POLLOUT, 0};
        support::RetryOnEintr([&] { return poll(&room, 1, kUnreadReplyMs); });
        waited = true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        Log("closing a connection: its peer does not read its replies");
    return false;
}

// False for a request that breaks the protocol.
bool Connection::Dispatch(const RequestHeader &r, const uint8_t *payload, size_t length,
                          const WorkBuffers &buffers, Reply *reply) {
    // A staged call's buffer lives only until its pieces are done with.
    if (staged_ && r.op != kOpStage && r.op != kOpFetch &&
        !(r.op == kOpIoControl && (r.flags & kStaged)))
        staged_.reset();
    if (readOnly_ && !ReadOnlyMay(r.op)) {
        reply->header.result = 0;
        SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    switch (r.op) {
    case kOpOpen: {
        std::wstring name;
        if (opened_ || !ValidName(payload, length, &name))
            return false;
        DWORD error = 0;
        if (OpenDevice(name, r.a, r.b, &handle_, &error, peer_)) {
            if (readOnly_ && handle_.device->sharedReadOnlyFd < 0) {
                CloseDeviceHandle(&handle_); // a port of the host: its user's alone
                SetLastError(ERROR_ACCESS_DENIED);
                return true;
            }
            opened_ = true;
            reply->header.result = 1;
            reply->passFd = handle_.device->sharedReadOnlyFd;
            access_ = r.a;
        } else {
            SetLastError(error);
        }
        return true;
    }
    case kOpRead:
        if (!opened_ || length != 0 || r.a > kMaxPayload)
            return false;
        return OnDevice(reply, [&](Device &device) {
            DWORD got = device.entry.Read(handle_.context, buffers.out, r.a);
            if (got != MAXDWORD && got > r.a)
                got = r.a; // a driver that claims more than it was asked for
            reply->header.result = got;
            reply->length = got == MAXDWORD ? 0 : got;
        });
    case kOpWrite:
        if (!opened_ || length != r.a)
            return false;
        return OnDevice(reply, [&](Device &device) {
            reply->header.result = WriteDevice(device, handle_, payload, r.a);
        });
    case kOpSeek:
        if (!opened_ || length != 0)
            return false;
        return OnDevice(reply, [&](Device &device) {
            reply->header.result = device.entry.Seek(handle_.context, long(int32_t(r.a)), r.b);
        });
    case kOpStage:
        return Stage(r, payload, length, reply);
    case kOpReadiness: {
        if (!opened_ || length != 0)
            return false;
        // The descriptor reads and writes the device itself: only for a handle that may do
        // both through the daemon.
        const DWORD both = GENERIC_READ | GENERIC_WRITE;
        if ((access_ & both) != both || !handle_.device->entry.HostDescriptor)
            return true;
        return OnDevice(reply, [&](Device &device) {
            reply->passFd = device.entry.HostDescriptor(handle_.context);
            reply->header.result = reply->passFd >= 0 ? 1 : 0;
        });
    }
    case kOpFetch:
        // Only the out bytes of the staged call just made, within them.
        if (!opened_ || length != 0 || !staged_ || !staged_->fetchable || r.b > kMaxPayload ||
            uint64_t(r.a) + r.b > staged_->size - staged_->fetchFrom)
            return false;
        reply->payload = staged_->bytes.get() + staged_->fetchFrom + r.a;
        reply->length = r.b;
        reply->header.result = 1;
        reply->releaseStaged = uint64_t(r.a) + r.b == staged_->size - staged_->fetchFrom;
        return true;
    case kOpIoControl: {
        if (!opened_ || (r.flags & ~uint32_t(kHasIn | kHasOut | kHasReturned | kStaged)))
            return false;
        if (r.flags & kStaged)
            return StagedIoControl(r, length, reply);
        const bool hasIn = r.flags & kHasIn, hasOut = r.flags & kHasOut;
        const uint64_t inBytes = hasIn ? r.b : 0, outBytes = hasOut ? r.c : 0;
        if (inBytes > kMaxPayload || outBytes > kMaxPayload || inBytes + outBytes > kMaxPayload ||
            length != inBytes + outBytes)
            return false;
        if (hasOut)
            memcpy(buffers.out, payload + inBytes, outBytes);
        return OnDevice(reply, [&](Device &device) {
            DWORD returned = r.d;
            BOOL ok = device.entry.IOControl(handle_.context, r.a, hasIn ? payload : nullptr, r.b,
                                             hasOut ? buffers.out : nullptr, r.c,
                                             (r.flags & kHasReturned) ? &returned : nullptr);
            reply->header.result = uint32_t(ok);
            reply->header.returned = returned;
            reply->length = outBytes;
        });
    }
    case kOpClose:
        if (!opened_ || length != 0)
            return false;
        reply->header.result = uint32_t(CloseDeviceHandle(&handle_));
        opened_ = false;
        reply->last = true;
        return true;
    default:
        break;
    }
    if (opened_)
        return false; // a handle connection carries handle requests only
    return Control(r, payload, length, buffers, reply);
}

// A piece of the buffers of a control call too large for one packet. Offset 0 starts a
// new buffer of the call's size; later pieces must follow on exactly.
bool Connection::Stage(const RequestHeader &r, const uint8_t *payload, size_t length,
                       Reply *reply) {
    if (!opened_ || r.b == 0 || r.b > kMaxControlBytes || r.a > r.b || length > r.b - r.a)
        return false;
    if (r.a == 0) {
        staged_.reset();
        auto staged = std::unique_ptr<Staged>(new (std::nothrow) Staged);
        if (staged)
            staged->bytes.reset(new (std::nothrow) uint8_t[r.b]);
        if (!staged || !staged->bytes) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return true; // result 0: the client gives up this call
        }
        staged->size = r.b;
        staged_ = std::move(staged);
    } else if (!staged_ || staged_->size != r.b || r.a != staged_->fill) {
        return false;
    }
    memcpy(staged_->bytes.get() + r.a, payload, length);
    staged_->fill = r.a + uint32_t(length);
    reply->header.result = 1;
    return true;
}

// The control call whose in bytes, then out bytes, fill the staged buffer.
bool Connection::StagedIoControl(const RequestHeader &r, size_t length, Reply *reply) {
    const bool hasIn = r.flags & kHasIn, hasOut = r.flags & kHasOut;
    const uint64_t inBytes = hasIn ? r.b : 0, outBytes = hasOut ? r.c : 0;
    if (length != 0 || !staged_ || staged_->fetchable || staged_->fill != staged_->size ||
        inBytes + outBytes != staged_->size)
        return false;
    uint8_t *in = staged_->bytes.get(), *out = staged_->bytes.get() + inBytes;
    reply->releaseStaged = true;
    return OnDevice(reply, [&](Device &device) {
        DWORD returned = r.d;
        BOOL ok = device.entry.IOControl(handle_.context, r.a, hasIn ? in : nullptr, r.b,
                                         hasOut ? out : nullptr, r.c,
                                         (r.flags & kHasReturned) ? &returned : nullptr);
        reply->header.result = uint32_t(ok);
        reply->header.returned = returned;
        reply->payload = out;
        reply->length = outBytes < kMaxPayload ? outBytes : kMaxPayload;
        if (outBytes > kMaxPayload) {
            staged_->fetchable = true; // the rest goes back through kOpFetch
            staged_->fetchFrom = uint32_t(inBytes);
            reply->releaseStaged = false;
        }
    });
}

// Runs a call on the open handle's driver, or answers kStatusNoDevice when the device
// has been deactivated meanwhile.
template <class Call> bool Connection::OnDevice(Reply *reply, Call call) {
    Device &device = *handle_.device;
    if (!handle_.live || !device.gate.Enter()) {
        reply->header.status = kStatusNoDevice;
        SetLastError(ERROR_DEV_NOT_EXIST);
        return true;
    }
    if (handle_.live) {
        call(device);
    } else {
        reply->header.status = kStatusNoDevice;
        SetLastError(ERROR_DEV_NOT_EXIST);
    }
    device.gate.Leave();
    return true;
}

bool Connection::Control(const RequestHeader &r, const uint8_t *payload, size_t length,
                         const WorkBuffers &buffers, Reply *reply) {
    DWORD error = 0;
    switch (r.op) {
    case kOpActivate: {
        std::wstring key;
        if (!ValidName(payload, length, &key))
            return false;
        ReapEndedOwners();
        reply->header.result = ActivateFromKey(key, &error, peer_);
        if (reply->header.result)
            WatchOwner(peer_);
        break;
    }
    case kOpRegister: {
        std::wstring text;
        if (!ValidNameWithNul(payload, length, &text))
            return false;
        size_t nul = text.find(L'\0');
        if (nul == std::wstring::npos)
            return false;
        ReapEndedOwners();
        reply->header.result =
            RegisterFromValues(text.substr(0, nul), r.a, text.substr(nul + 1), r.b, &error, peer_);
        if (reply->header.result)
            WatchOwner(peer_);
        break;
    }
    case kOpDeactivate:
        if (length != 0)
            return false;
        reply->header.result = Deactivate(r.a, &error) ? 1 : 0;
        break;
    case kOpList: {
        if (length != 0)
            return false;
        std::string text = DeviceListText();
        reply->length = text.size() < kMaxPayload ? text.size() : kMaxPayload;
        memcpy(buffers.out, text.data(), reply->length);
        reply->header.result = 1;
        break;
    }
    case kOpSyncBuiltIn:
        if (length != 0)
            return false;
        reply->header.result = uint32_t(SyncBuiltIn());
        break;
    case kOpSyncBridges:
        if (length != 0)
            return false;
        reply->header.result = uint32_t(SyncBridges());
        break;
    case kOpServeBridge: {
        std::wstring text;
        if (bridge_ || !ValidNameWithNul(payload, length, &text))
            return false; // one bridge per connection
        size_t nul = text.find(L'\0');
        if (nul == std::wstring::npos || text.find(L'\0', nul + 1) != std::wstring::npos)
            return false;
        std::string why;
        bridge_ = StartConnectionBridge(text.substr(0, nul), text.substr(nul + 1), fd_, &why);
        reply->header.result = bridge_ ? 1 : 0;
        if (!bridge_) {
            reply->length = std::min<size_t>(why.size(), kMaxReasonBytes);
            memcpy(buffers.out, why.data(), reply->length);
            error = ERROR_INVALID_PARAMETER;
        }
        break;
    }
    case kOpStatus: {
        if (length != 0)
            return false;
        const char *root = PlatformDeviceRoot();
        reply->length = strnlen(root, kMaxPayload);
        memcpy(buffers.out, root, reply->length);
        reply->header.result = uint64_t(getpid());
        break;
    }
    case kOpCheckStore: {
        if (length != 0)
            return false;
        std::string text = CheckStoreForClient();
        reply->length = std::min<size_t>(text.size(), kMaxPayload);
        memcpy(buffers.out, text.data(), reply->length);
        reply->header.result = 1;
        break;
    }
    case kOpStop: {
        if (length != 0)
            return false;
        reply->header.result = 1;
        reply->stopAfter = true; // the main loop ends connections: answer this one first
        reply->last = true;
        break;
    }
    default:
        return false;
    }
    if (!reply->header.result && error)
        SetLastError(error);
    return true;
}

int StopRequestFd() { return StopFd(); }

} // namespace devmgr
