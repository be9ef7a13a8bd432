// The daemon's connection loop: one thread per client connection.
//
// What it is up against. Each open device handle of every client process is one
// SOCK_SEQPACKET connection, so a client that crashes simply closes its connections and the
// daemon must still close the driver's contexts it held. The peer may be anything that got
// past the uid check: a packet may be shorter than a header, longer than any request may be
// (recv reports its real length with MSG_TRUNC), carry lengths that disagree with its size,
// name a handle or an index it never received, or arrive in an order the protocol does not
// allow (a read before an open, a second open). None of it may reach a driver or another
// connection. Driver entry points meanwhile run on as many threads as there are clients, at
// the same time, as on the device; a call may take long (a host serial read with time-outs).
//
// Policy. Every packet is checked against its real length before any field is used; the
// first packet that does not add up ends this connection (and closes its handle) and nothing
// else. Replies are one packet each. A connection that ends for any reason - a Close request,
// the peer closing, a protocol fault, the daemon stopping - closes its handle exactly once,
// and stops the bridge it asked for, so a killed devctl serve leaves no listener behind.
#include "devices/devmgr/connection.h"

#include "devices/devmgr/bridge_host.h"
#include "devices/devmgr/device_table.h"
#include "devices/devmgr/log.h"
#include "devices/devmgr/owners.h"
#include "devices/devmgr_protocol.h"

#include <platform/files.h>

#include <malloc.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace devmgr {

using namespace platform::devmgr;

namespace {

constexpr size_t kThreadStack = 256 * 1024;
constexpr size_t kFrameCapacity = sizeof(RequestHeader) + kMaxPayload;

// Connection threads run on stacks of our own, unmapped once the thread is joined, so the
// daemon's memory goes back to its idle size when clients go (the C library would keep the
// stacks of ended threads in a cache).
struct Finished {
    pthread_t thread;
    void *stack;
};

std::mutex connectionsLock;
std::condition_variable connectionsEnded;
std::set<int> connections;
std::vector<Finished> finished;
bool ending = false;

int ReapFd() {
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

struct ThreadStart {
    int fd;
    pid_t peer;
    void *stack;
};

int StopFd() {
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

struct Reply {
    ReplyHeader header{kReplyMagic, kStatusOk, 0, 0, 0};
    size_t length = 0;                // bytes of payload
    const uint8_t *payload = nullptr; // where they are, when not in the connection's out buffer
    int passFd = -1;                  // a descriptor that goes along (SCM_RIGHTS), not owned
};

bool ValidName(const uint8_t *payload, size_t length, std::wstring *name) {
    if (length == 0 || length % sizeof(WCHAR) != 0 || length / sizeof(WCHAR) > kMaxNameChars)
        return false;
    name->assign(reinterpret_cast<const WCHAR *>(payload), length / sizeof(WCHAR));
    return name->find(L'\0') == std::wstring::npos;
}

class Connection {
public:
    Connection(int fd, pid_t peer)
        : fd_(fd), peer_(peer), in_(new uint8_t[kFrameCapacity]), out_(new uint8_t[kMaxPayload]) {}

    void Serve() {
        for (;;) {
            ssize_t n;
            do
                n = recv(fd_, in_.get(), kFrameCapacity, MSG_TRUNC);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                break; // the peer closed, or the daemon is ending
            if (size_t(n) > kFrameCapacity || size_t(n) < sizeof(RequestHeader)) {
                Log("closing a connection: a packet of %zd bytes", n);
                break;
            }
            RequestHeader request;
            memcpy(&request, in_.get(), sizeof request);
            if (request.magic != kRequestMagic) {
                Log("closing a connection: not a request");
                break;
            }
            Reply reply;
            bool last = false;
            SetLastError(request.lastError);
            if (!Dispatch(request, in_.get() + sizeof request, size_t(n) - sizeof request, &reply,
                          &last)) {
                Log("closing a connection: malformed request (op %u)", unsigned(request.op));
                break;
            }
            reply.header.lastError = GetLastError();
            iovec parts[2] = {
                {&reply.header, sizeof reply.header},
                {const_cast<uint8_t *>(reply.payload ? reply.payload : out_.get()), reply.length}};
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
            ssize_t sent;
            do
                sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
            while (sent < 0 && errno == EINTR);
            if (releaseStaged_)
                ReleaseStaged();
            if (stopAfterReply_) {
                uint64_t one = 1;
                (void)!write(StopFd(), &one, sizeof one);
            }
            if (sent < 0 || last)
                break;
        }
        if (opened_)
            CloseDeviceHandle(&handle_);
        if (bridge_)
            StopConnectionBridge(bridge_);
    }

private:
    // False for a request that breaks the protocol.
    bool Dispatch(const RequestHeader &r, const uint8_t *payload, size_t length, Reply *reply,
                  bool *last) {
        // A staged call's buffer lives only until its pieces are done with.
        if (staged_ && r.op != kOpStage && r.op != kOpFetch &&
            !(r.op == kOpIoControl && (r.flags & kStaged)))
            ReleaseStaged();
        switch (r.op) {
        case kOpOpen: {
            std::wstring name;
            if (opened_ || !ValidName(payload, length, &name))
                return false;
            DWORD error = 0;
            if (OpenDevice(name, r.a, r.b, &handle_, &error, peer_)) {
                opened_ = true;
                reply->header.result = 1;
                reply->passFd = handle_.device->sharedReadOnlyFd;
            } else {
                SetLastError(error);
            }
            return true;
        }
        case kOpRead:
            if (!opened_ || length != 0 || r.a > kMaxPayload)
                return false;
            return OnDevice(reply, [&](Device &device) {
                DWORD got = device.entry.Read(handle_.context, out_.get(), r.a);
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
        case kOpFetch:
            // Only the out bytes of the staged call just made, within them.
            if (!opened_ || length != 0 || !fetchable_ || r.b > kMaxPayload ||
                uint64_t(r.a) + r.b > stagedSize_ - fetchFrom_)
                return false;
            reply->payload = staged_.get() + fetchFrom_ + r.a;
            reply->length = r.b;
            reply->header.result = 1;
            releaseStaged_ = uint64_t(r.a) + r.b == stagedSize_ - fetchFrom_;
            return true;
        case kOpIoControl: {
            if (!opened_ || (r.flags & ~uint32_t(kHasIn | kHasOut | kHasReturned | kStaged)))
                return false;
            if (r.flags & kStaged)
                return StagedIoControl(r, length, reply);
            const bool hasIn = r.flags & kHasIn, hasOut = r.flags & kHasOut;
            const uint64_t inBytes = hasIn ? r.b : 0, outBytes = hasOut ? r.c : 0;
            if (inBytes > kMaxPayload || outBytes > kMaxPayload ||
                inBytes + outBytes > kMaxPayload || length != inBytes + outBytes)
                return false;
            if (hasOut)
                memcpy(out_.get(), payload + inBytes, outBytes);
            return OnDevice(reply, [&](Device &device) {
                DWORD returned = r.d;
                BOOL ok = device.entry.IOControl(handle_.context, r.a, hasIn ? payload : nullptr,
                                                 r.b, hasOut ? out_.get() : nullptr, r.c,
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
            *last = true;
            return true;
        default:
            break;
        }
        if (opened_)
            return false; // a handle connection carries handle requests only
        return Control(r, payload, length, reply, last);
    }

    // A piece of the buffers of a control call too large for one packet. Offset 0 starts a
    // new buffer of the call's size; later pieces must follow on exactly.
    bool Stage(const RequestHeader &r, const uint8_t *payload, size_t length, Reply *reply) {
        if (!opened_ || r.b == 0 || r.b > kMaxControlBytes || r.a > r.b || length > r.b - r.a)
            return false;
        if (r.a == 0) {
            ReleaseStaged();
            staged_.reset(new (std::nothrow) uint8_t[r.b]);
            if (!staged_) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return true; // result 0: the client gives up this call
            }
            stagedSize_ = r.b;
        } else if (!staged_ || stagedSize_ != r.b || r.a != stagedFill_) {
            return false;
        }
        memcpy(staged_.get() + r.a, payload, length);
        stagedFill_ = r.a + uint32_t(length);
        reply->header.result = 1;
        return true;
    }

    // The control call whose in bytes, then out bytes, fill the staged buffer.
    bool StagedIoControl(const RequestHeader &r, size_t length, Reply *reply) {
        const bool hasIn = r.flags & kHasIn, hasOut = r.flags & kHasOut;
        const uint64_t inBytes = hasIn ? r.b : 0, outBytes = hasOut ? r.c : 0;
        if (length != 0 || !staged_ || fetchable_ || stagedFill_ != stagedSize_ ||
            inBytes + outBytes != stagedSize_)
            return false;
        uint8_t *in = staged_.get(), *out = staged_.get() + inBytes;
        releaseStaged_ = true;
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
                fetchable_ = true; // the rest goes back through kOpFetch
                fetchFrom_ = uint32_t(inBytes);
                releaseStaged_ = false;
            }
        });
    }

    void ReleaseStaged() {
        staged_.reset();
        stagedSize_ = stagedFill_ = fetchFrom_ = 0;
        fetchable_ = releaseStaged_ = false;
    }

    // Runs a call on the open handle's driver, or answers kStatusNoDevice when the device
    // has been deactivated meanwhile.
    template <class Call> bool OnDevice(Reply *reply, Call call) {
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

    bool Control(const RequestHeader &r, const uint8_t *payload, size_t length, Reply *reply,
                 bool *last) {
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
            reply->header.result = RegisterFromValues(text.substr(0, nul), r.a,
                                                      text.substr(nul + 1), r.b, &error, peer_);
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
            memcpy(out_.get(), text.data(), reply->length);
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
                memcpy(out_.get(), why.data(), reply->length);
                error = ERROR_INVALID_PARAMETER;
            }
            break;
        }
        case kOpStatus: {
            if (length != 0)
                return false;
            const char *root = PlatformDeviceRoot();
            reply->length = strnlen(root, kMaxPayload);
            memcpy(out_.get(), root, reply->length);
            reply->header.result = uint64_t(getpid());
            break;
        }
        case kOpStop: {
            if (length != 0)
                return false;
            reply->header.result = 1;
            stopAfterReply_ = true; // the main loop ends connections: answer this one first
            *last = true;
            break;
        }
        default:
            return false;
        }
        if (!reply->header.result && error)
            SetLastError(error);
        return true;
    }

    static bool ValidNameWithNul(const uint8_t *payload, size_t length, std::wstring *text) {
        if (length == 0 || length % sizeof(WCHAR) != 0 ||
            length / sizeof(WCHAR) > 2 * kMaxNameChars + 1)
            return false;
        text->assign(reinterpret_cast<const WCHAR *>(payload), length / sizeof(WCHAR));
        return true;
    }

    int fd_;
    pid_t peer_; // the client process, from the socket's credentials
    std::unique_ptr<uint8_t[]> in_;
    std::unique_ptr<uint8_t[]> out_;
    OpenHandle handle_;
    bool opened_ = false;
    bool stopAfterReply_ = false;
    // The buffers of a control call too large for one packet (kOpStage, kOpFetch).
    std::unique_ptr<uint8_t[]> staged_;
    uint32_t stagedSize_ = 0, stagedFill_ = 0;
    uint32_t fetchFrom_ = 0;     // where the out bytes begin
    bool fetchable_ = false;     // the out bytes wait for kOpFetch
    bool releaseStaged_ = false; // drop the buffer once the reply is sent
    uint64_t bridge_ = 0;        // the bridge this connection asked for, stopped when it ends
};

void *ServeThread(void *argument) {
    ThreadStart start = *static_cast<ThreadStart *>(argument);
    delete static_cast<ThreadStart *>(argument);
    {
        Connection connection(start.fd, start.peer);
        connection.Serve();
    }
    std::lock_guard guard(connectionsLock);
    connections.erase(start.fd);
    close(start.fd);
    finished.push_back({pthread_self(), start.stack});
    uint64_t one = 1;
    (void)!write(ReapFd(), &one, sizeof one);
    connectionsEnded.notify_all();
    return nullptr;
}

} // namespace

bool StartConnection(int fd, pid_t peer) {
    {
        std::lock_guard guard(connectionsLock);
        if (ending) {
            close(fd);
            return false;
        }
        connections.insert(fd);
    }
    void *stack = mmap(nullptr, kThreadStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    int result = ENOMEM;
    if (stack != MAP_FAILED) {
        mprotect(stack, 4096, PROT_NONE); // guard page below the stack
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stack, kThreadStack);
        pthread_t thread;
        auto *start = new ThreadStart{fd, peer, stack};
        result = pthread_create(&thread, &attributes, ServeThread, start);
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            delete start;
            munmap(stack, kThreadStack);
        }
    }
    if (result != 0) {
        Log("no thread for a new connection (error %d)", result);
        std::lock_guard guard(connectionsLock);
        connections.erase(fd);
        close(fd);
        return false;
    }
    return true;
}

void EndAllConnections(int timeoutMs) {
    std::unique_lock guard(connectionsLock);
    ending = true;
    for (int fd : connections)
        shutdown(fd, SHUT_RDWR);
    connectionsEnded.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [] { return connections.empty(); });
}

int StopRequestFd() { return StopFd(); }

int ReapRequestFd() { return ReapFd(); }

void ReapConnections() {
    uint64_t count;
    (void)!read(ReapFd(), &count, sizeof count);
    std::vector<Finished> done;
    {
        std::lock_guard guard(connectionsLock);
        done.swap(finished);
    }
    for (const Finished &f : done) {
        pthread_join(f.thread, nullptr);
        munmap(f.stack, kThreadStack);
    }
    if (!done.empty())
        malloc_trim(0);
}

} // namespace devmgr
