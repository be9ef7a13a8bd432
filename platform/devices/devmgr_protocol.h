// The wire protocol between the layer's device-manager client and the devmgr daemon.
//
// One SOCK_SEQPACKET connection per open device handle, plus short-lived control connections
// (activate, deactivate, list, stop). Every message is one packet: a fixed header, then at
// most kMaxPayload bytes. A control call whose buffers do not fit one packet sends them
// ahead in pieces (kOpStage) into a buffer the daemon sizes for that call, bounded by
// DEVICE_IO_CONTROL_MAX_BYTES, and fetches the out bytes beyond the reply's back in pieces
// (kOpFetch). A request carries the caller's last error, which the daemon sets on
// its thread before calling the driver, and the reply carries the thread's last error after
// the call, so a driver that leaves the last error alone leaves the caller's untouched.
//
// The daemon checks every field against the packet's real length; a packet that does not
// add up closes its connection.
#pragma once

#include <platform/devices.h>

#include <cstdint>

namespace platform::devmgr {

constexpr uint32_t kRequestMagic = 0x31524D44; // "DMR1"
constexpr uint32_t kReplyMagic = 0x31504D44;   // "DMP1"
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr uint32_t kMaxControlBytes = DEVICE_IO_CONTROL_MAX_BYTES; // in and out bytes of one call
constexpr uint32_t kMaxNameChars = 260;
constexpr uint32_t kMaxReasonBytes = 256; // the text of a refusal (kOpServeBridge)

// For a device whose readers get only bytes written through the daemon, the reply to kOpOpen
// carries (SCM_RIGHTS) a read-only descriptor of one shared page in this layout. writes grows
// after every write that reached the readers has returned from the driver, and once more
// when the device goes (gone set first). A read that came back with fewer bytes than asked
// took all there were; while writes stays as it was before that read, an empty read needs no
// round trip.
// The daemon wakes futex waiters on the low 32 bits of writes after each increase, so that
// a client can sleep until the next write instead of polling.
struct SharedWriteCount {
    uint64_t writes;
    uint32_t gone;
    uint32_t reserved;
};
constexpr size_t kSharedPageBytes = 4096;

// The futex word of the page: the low half of writes.
inline const uint32_t *WriteCountFutexWord(const SharedWriteCount *page) {
    const uint32_t *halves = reinterpret_cast<const uint32_t *>(&page->writes);
    return halves + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 1);
}

enum Op : uint32_t {
    // The first request of a handle connection: a = access, b = share mode, payload = the
    // device name as WCHARs (no NUL). Reply result: 1 when XXX_Open succeeded; with it, for
    // some devices, the descriptor of their SharedWriteCount page.
    kOpOpen = 1,
    kOpRead,      // a = count; reply payload = the bytes, result = XXX_Read's value
    kOpWrite,     // payload = the bytes; result = XXX_Write's value
    kOpSeek,      // a = amount (signed), b = type
    kOpIoControl, // a = code, b = in length, c = out length, d = *returned; flags below;
                  // payload = in bytes, then the caller's out bytes; reply payload = out bytes
    kOpClose,     // result = XXX_Close's value; the connection then ends
    kOpStage,     // a = offset, b = total in + out bytes of the coming kStaged control call;
                  // payload = the bytes at that offset. Pieces come in order from offset 0,
                  // which starts a new buffer. Reply result: 1, or 0 when the daemon has no
                  // memory for it (ERROR_NOT_ENOUGH_MEMORY)
    kOpFetch,     // after a kStaged control call: a = offset into its out bytes, b = count
                  // (at most kMaxPayload); reply payload = those bytes
    kOpReadiness, // reply result 1 with a copy (SCM_RIGHTS) of the handle's readiness
                  // descriptor (XXX_HostDescriptor), for a handle opened for reading and
                  // writing, which may wait on it but never needs it for more than its own
                  // calls already do; else 0

    // Control requests, on a connection that holds no open handle.
    kOpActivate = 32, // payload = HKLM key path; result = device handle or 0
    kOpRegister,      // a = index, b = context; payload = prefix, NUL, module name
    kOpDeactivate,    // a = device handle; result = TRUE/FALSE
    kOpList,          // reply payload = UTF-8 lines (see DeviceListText in the daemon)
    kOpSyncBuiltIn,   // activate new HKLM\Drivers\BuiltIn keys, drop removed or changed ones
    kOpStatus,        // result = daemon pid; reply payload = the device root (UTF-8)
    kOpStop,          // the daemon replies, then deactivates its devices and ends
    kOpSyncBridges,   // start new HKLM\Drivers\Bridges keys, stop removed or changed ones;
                      // result = the number of bridges started or stopped
    kOpServeBridge,   // payload = port name, NUL, listen address (WCHARs); result = 1 when a
                      // TCP bridge runs in the daemon, which stops it when this connection
                      // ends; else 0 and the reply payload says why (UTF-8). While it runs
                      // the daemon sends kStatusNotice packets on the connection.
    kOpCheckStore,    // the registry store is checked and healed; reply payload = what
                      // healing did (UTF-8, empty when nothing), result = 1
};

enum Flags : uint32_t {
    kHasIn = 1,       // the caller passed an in buffer
    kHasOut = 2,      // the caller passed an out buffer
    kHasReturned = 4, // the caller passed a returned-length address
    kStaged = 8,      // kOpIoControl: the in and out bytes were staged; the reply carries the
                      // first kMaxPayload out bytes, kOpFetch the rest
};

struct RequestHeader {
    uint32_t magic;
    uint32_t op;
    uint32_t lastError;
    uint32_t flags;
    uint32_t a, b, c, d;
};

enum Status : uint32_t {
    kStatusOk = 0,   // the call reached the driver (or the daemon's table)
    kStatusNoDevice, // the device behind this handle is gone; lastError says why
    kStatusNotice,   // unasked, on a bridge's connection: one line for its user (UTF-8
                     // payload), such as the port going missing or coming back
};

struct ReplyHeader {
    uint32_t magic;
    uint32_t status;
    uint64_t result;
    uint32_t lastError;
    uint32_t returned;
};

static_assert(sizeof(RequestHeader) == 32);
static_assert(sizeof(ReplyHeader) == 24);

// Device handles given to clients: never a multiple of 4, so never a handle of the
// process's handle table, and never 0.
inline uint32_t DeviceHandleValue(uint32_t id) { return id * 4 + 2; }
inline bool DeviceIdOf(uint64_t value, uint32_t *id) {
    if (value == 0 || value > 0xFFFFFFFFu || value % 4 != 2)
        return false;
    *id = static_cast<uint32_t>(value / 4);
    return true;
}

} // namespace platform::devmgr
