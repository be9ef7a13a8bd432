// The daemon's wire protocol as a peer speaks it: each input is a series of packets (a
// 16-bit length, little-endian, then that many bytes) sent one at a time on a fresh
// connection served by the daemon's own connection code in this process (on this thread, as
// a worker thread serves it), with a virtual port of the driver active as COM7:. Checks that
// every answer is one well-formed reply packet, that a read never hands back more than was
// asked for, and that the connection always ends once the peer hangs up. Requests that would reach outside the process are not
// sent: starting a TCP bridge (it would listen on an address taken from the input), and
// activating or registering any module but the driver's (a name from the input could load
// any library of the program's folder).
#include "devices/devmgr/connection.h"
#include "devices/devmgr/device_table.h"
#include "devices/devmgr_protocol.h"
#include "fuzz_support.h"

#include <platform/files.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::devmgr;

namespace {

bool Register() {
    DWORD error = 0;
    return devmgr::RegisterFromValues(L"COM", 7, L"Tethrix.dll", 0, &error) != 0;
}

// Whether the packet may be sent; *changesDevices when it may change the table of devices.
bool MaySend(const std::vector<uint8_t> &packet, bool *changesDevices) {
    if (packet.size() < sizeof(RequestHeader))
        return true;
    RequestHeader header;
    std::memcpy(&header, packet.data(), sizeof header);
    switch (header.op) {
    case kOpServeBridge:
    case kOpActivate:
        return false;
    case kOpRegister: {
        const size_t chars = (packet.size() - sizeof header) / sizeof(WCHAR);
        std::wstring text(chars, L'\0');
        std::memcpy(text.data(), packet.data() + sizeof header, chars * sizeof(WCHAR));
        size_t nul = text.find(L'\0');
        if (nul == std::wstring::npos ||
            text.compare(nul + 1, std::wstring::npos, L"Tethrix.dll") != 0)
            return false;
        *changesDevices = true;
        return true;
    }
    case kOpDeactivate:
    case kOpSyncBuiltIn:
        *changesDevices = true;
        return true;
    default:
        return true;
    }
}

// Waits up to ms for fd to become readable. A signal does not cut the wait short (libFuzzer
// interrupts the process with one for its time-out checks).
bool WaitReadable(int fd, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::DeviceRoot();
    fuzz::Check(Register());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int ends[2];
    fuzz::Check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0);
    const int peer = ends[0];
    static std::vector<uint8_t> in(devmgr::kFrameBytes), out(kMaxPayload);
    const devmgr::WorkBuffers buffers{in.data(), out.data()};
    auto connection = std::make_unique<devmgr::Connection>(ends[1], getpid()); // we are the peer
    bool ended = false;
    std::vector<uint8_t> reply(sizeof(ReplyHeader) + kMaxPayload + 1);
    bool changesDevices = false;
    size_t at = 0;
    while (!ended && at + 2 <= size) {
        const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        std::vector<uint8_t> packet(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (!MaySend(packet, &changesDevices))
            continue;
        if (send(peer, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
            break;
        if (connection->Serve(buffers) == devmgr::Connection::kEnd) {
            ended = true;
            shutdown(ends[1], SHUT_RDWR); // as the pool does once a connection is over
        }
        // A request is answered or its connection closed; either comes well within the bound
        // (which stays below the run's time-out, so that the request is named).
        if (!WaitReadable(peer, 8000)) {
            RequestHeader stuck{};
            std::memcpy(&stuck, packet.data(), std::min(sizeof stuck, packet.size()));
            std::fprintf(stderr,
                         "no answer to a packet of %zu bytes: op %u a %u b %u c %u d %u flags %u\n",
                         packet.size(), stuck.op, stuck.a, stuck.b, stuck.c, stuck.d, stuck.flags);
            fuzz::Check(false);
        }
        ssize_t n = recv(peer, reply.data(), reply.size(), MSG_TRUNC);
        if (n <= 0)
            break; // closed: a request that breaks the protocol ends its connection
        fuzz::Check(size_t(n) >= sizeof(ReplyHeader) &&
                    size_t(n) <= sizeof(ReplyHeader) + kMaxPayload);
        ReplyHeader header;
        std::memcpy(&header, reply.data(), sizeof header);
        fuzz::Check(header.magic == kReplyMagic);
        fuzz::Check(header.status == kStatusOk || header.status == kStatusNoDevice);
        RequestHeader request{};
        std::memcpy(&request, packet.data(), std::min(sizeof request, packet.size()));
        if (request.op == kOpRead && header.status == kStatusOk)
            fuzz::Check(size_t(n) - sizeof header <= request.a);
    }
    close(peer);
    // Once its peer has gone the connection is over at its next turn.
    if (!ended)
        fuzz::Check(connection->Serve(buffers) == devmgr::Connection::kEnd);
    connection.reset();
    close(ends[1]);
    if (changesDevices) {
        devmgr::DeactivateAll(true);
        fuzz::Check(Register());
    }
    return 0;
}
