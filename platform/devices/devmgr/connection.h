// One client connection of the daemon: the protocol of its requests, served one request at a
// time by whichever worker thread takes its turn (worker_pool.h).
#pragma once

#include "devices/devmgr/device_table.h"
#include "devices/devmgr_protocol.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace devmgr {

// The largest request packet, and the buffers a worker thread lends to the connection it
// serves: a request and its reply live only while they are served, so they belong to the
// thread rather than to each of thousands of connections.
constexpr size_t kFrameBytes =
    sizeof(platform::devmgr::RequestHeader) + platform::devmgr::kMaxPayload;
struct WorkBuffers {
    uint8_t *in;  // kFrameBytes
    uint8_t *out; // kMaxPayload
};

class Connection {
public:
    // fd: the accepted connection, owned by the caller, which closes it after deleting this.
    // A read-only connection (a member of the daemon's access group, not its user) may open
    // virtual ports (devices whose readers get only what is written through the daemon) and
    // read them, list the devices and ask the status; anything else, writes included, is
    // refused with ERROR_ACCESS_DENIED.
    Connection(int fd, pid_t peer, bool readOnly = false);
    // Closes the handle it holds and stops the bridge it asked for, whatever ended it.
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int Fd() const { return fd_; }

    enum Turn {
        kWait, // nothing more until the descriptor is readable again
        kEnd,  // over: the peer went, a Close or Stop was answered, or a protocol fault
    };
    // Receives the next request without waiting for one, runs it on the calling thread (the
    // driver call may take long) and sends its reply. Never called on two threads at once.
    Turn Serve(const WorkBuffers &buffers);

private:
    struct Reply;
    struct Staged;
    bool Dispatch(const platform::devmgr::RequestHeader &r, const uint8_t *payload, size_t length,
                  const WorkBuffers &buffers, Reply *reply);
    bool Stage(const platform::devmgr::RequestHeader &r, const uint8_t *payload, size_t length,
               Reply *reply);
    bool StagedIoControl(const platform::devmgr::RequestHeader &r, size_t length, Reply *reply);
    template <class Call> bool OnDevice(Reply *reply, Call call);
    bool Control(const platform::devmgr::RequestHeader &r, const uint8_t *payload, size_t length,
                 const WorkBuffers &buffers, Reply *reply);
    bool SendReply(const Reply &reply, const WorkBuffers &buffers);

    int fd_;
    pid_t peer_; // the client process, from the socket's credentials
    bool readOnly_;
    OpenHandle handle_;
    bool opened_ = false;
    DWORD access_ = 0; // of the open
    // The buffers of a control call too large for one packet (kOpStage, kOpFetch), only
    // while such a call is under way.
    std::unique_ptr<Staged> staged_;
    uint64_t bridge_ = 0; // the bridge this connection asked for, stopped when it ends
};

// Readable once a kOpStop request has been answered; the main loop polls it.
int StopRequestFd();

} // namespace devmgr
