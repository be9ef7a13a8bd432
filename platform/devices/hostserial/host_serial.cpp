// HostSerial.dll: a COMn: stream driver on a host tty (a USB GPS on /dev/ttyACM0, a
// pseudo-terminal). The tty comes from the HostDevice value of the driver key. One handle at
// a time (a second open fails with ERROR_ACCESS_DENIED, as a serial port does); reads and
// writes honour the handle's COMMTIMEOUTS with poll on the non-blocking descriptor, and
// XXX_PreDeinit wakes a call that waits when the device goes away.
//
// A receiver that is unplugged (or a pseudo-terminal whose other side closes) does not end
// the handle: reads then return no bytes, as from a silent receiver, writes fail, the
// device's Active key carries State "waiting for its device", and about once a second the
// driver opens the same host path again (a by-id link keeps naming the same receiver). Once
// it is back as a character device the handle's DCB is applied to it again (the time-outs
// live in the handle) and data flows as before. The device is taken for gone on EIO, ENXIO
// or ENODEV, on a hang-up, and when the host path no longer names the tty that is open.
#include "devices/hostserial/serial_termios.h"
#include "support/clock.h"
#include "support/host_errors.h"
#include "support/registry_key.h"
#include "support/text.h"
#include "support/eintr.h"

#include <platform/comm.h>
#include <platform/registry.h>
#include <platform/version.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct Port {
    std::string hostPath;
    std::wstring activeKey; // HKLM path of the device's Active key
    std::atomic<bool> inUse{false};
    std::atomic<bool> shutting{false};
    int wake = -1; // eventfd, readable once the device is shutting down
};

struct Handle {
    Port *port;
    int fd;       // -1 while the host device is away
    dev_t device; // the open tty's device number
    DCB dcb;
    COMMTIMEOUTS timeouts;
    DWORD waitMask;
    uint64_t nextCheckMs; // when Present next checks the tty or looks for it again
};

struct SerialQueueSize {
    DWORD InSize;
    DWORD OutSize;
};

constexpr DWORD kFailed = 0xFFFFFFFFu;
constexpr uint64_t kCheckMs = 1000;
constexpr const wchar_t *kWaitingState = L"waiting for its device";

// The tty of a failed open: the support library's map, except that a tty held exclusively
// by another host program is a port in use, as a serial port reports it.
DWORD OpenError(int error, const std::string &hostPath) {
    return error == EBUSY ? ERROR_ACCESS_DENIED : support::ErrorFromErrno(error, hostPath);
}

// Opens the host path as the port's tty. Only a character device is taken: a folder or a
// regular file at the path is not the receiver. -1 with *error.
int OpenTty(const std::string &path, dev_t *device, DWORD *error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = OpenError(errno, path);
        return -1;
    }
    if (!S_ISCHR(st.st_mode)) {
        *error = ERROR_OPEN_FAILED;
        return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = OpenError(errno, path);
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) { // replaced since the stat
        close(fd);
        *error = ERROR_OPEN_FAILED;
        return -1;
    }
    ioctl(fd, TIOCEXCL); // no other host program opens it behind our back
    *device = opened.st_rdev;
    return fd;
}

bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// After a read found nothing: a tty that hung up (its device gone) reports POLLHUP, and also
// POLLIN although its reads only ever return 0.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The State value of the device's Active key, which the device list shows; null removes it.
void SetState(const Port &port, const wchar_t *state) {
    support::Key key;
    if (port.activeKey.empty() ||
        key.Open(HKEY_LOCAL_MACHINE, port.activeKey, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    if (state)
        key.WriteString(L"State", state);
    else
        RegDeleteValueW(key.Get(), L"State");
}

// The host device went away: the handle stays, without a tty, until it is back.
void Lose(Handle &h) {
    if (h.fd < 0)
        return;
    close(h.fd);
    h.fd = -1;
    h.nextCheckMs = support::MonotonicMs() + kCheckMs;
    SetState(*h.port, kWaitingState);
}

// Whether the handle has its tty. At most once a second an open tty is checked against the
// host path (removed, or naming another device: gone), and a lost one is looked for again.
bool Present(Handle &h) {
    const uint64_t now = support::MonotonicMs();
    if (now < h.nextCheckMs)
        return h.fd >= 0;
    h.nextCheckMs = now + kCheckMs;
    if (h.fd >= 0) {
        struct stat st;
        if (stat(h.port->hostPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
            st.st_rdev != h.device)
            Lose(h);
        return h.fd >= 0;
    }
    DWORD error = 0;
    dev_t device = 0;
    int fd = OpenTty(h.port->hostPath, &device, &error);
    if (fd < 0)
        return false;
    if (!hostserial::ApplyDcb(fd, h.dcb)) {
        close(fd);
        return false;
    }
    h.fd = fd;
    h.device = device;
    SetState(*h.port, nullptr);
    return true;
}

// Waits until the tty is readable (or writable), the device shuts down, or waitMs pass
// (-1: no limit). True when the tty is ready. A hang-up loses the device; while it is away
// the wait ends by the next time it is looked for.
bool WaitReady(Handle &h, short events, int waitMs) {
    if (h.fd < 0) {
        int64_t untilCheck =
            std::max<int64_t>(int64_t(h.nextCheckMs) - int64_t(support::MonotonicMs()), 0);
        int ms = int(waitMs < 0 ? untilCheck : std::min<int64_t>(untilCheck, waitMs));
        pollfd wake{h.port->wake, POLLIN, 0};
        support::RetryOnEintr([&] { return poll(&wake, 1, ms); });
        return false;
    }
    pollfd fds[2] = {{h.fd, events, 0}, {h.port->wake, POLLIN, 0}};
    int n = support::RetryOnEintr([&] { return poll(fds, 2, waitMs); });
    if (n <= 0 || (fds[1].revents & POLLIN))
        return false;
    if (fds[0].revents & events)
        return true;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        Lose(h);
    return false;
}

// Reads what the tty has, without waiting. >0 bytes, 0 none (also while the device is away),
// -1 failure (last error set).
ssize_t ReadNow(Handle &h, BYTE *buffer, DWORD count) {
    if (!Present(h))
        return 0;
    ssize_t n = support::RetryOnEintr([&] { return read(h.fd, buffer, count); });
    if (n > 0)
        return n;
    if (n == 0 || errno == EAGAIN) {
        if (HungUp(h.fd))
            Lose(h);
        return 0;
    }
    if (DeviceGone(errno)) {
        Lose(h);
        return 0;
    }
    SetLastError(ERROR_GEN_FAILURE);
    return -1;
}

// COMMTIMEOUTS as documented: MAXDWORD interval with zero totals returns at once with what
// is buffered; MAXDWORD interval and multiplier with a constant waits up to the constant for
// the first byte and returns with it; otherwise the read ends when count bytes arrived, when
// the total (multiplier x count + constant) has passed, or when the interval between two
// bytes is exceeded; all zero waits for count bytes.
DWORD ReadWithTimeouts(Handle &h, BYTE *buffer, DWORD count) {
    const COMMTIMEOUTS &t = h.timeouts;
    if (count == 0)
        return 0;
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0) {
        ssize_t n = ReadNow(h, buffer, count);
        return n < 0 ? kFailed : DWORD(n);
    }
    const bool firstByteReturns = t.ReadIntervalTimeout == MAXDWORD &&
                                  t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                                  t.ReadTotalTimeoutConstant != MAXDWORD;
    const bool total =
        firstByteReturns || t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant;
    const uint64_t start = support::MonotonicMs();
    const uint64_t deadline =
        start + (firstByteReturns
                     ? uint64_t(t.ReadTotalTimeoutConstant)
                     : uint64_t(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant);
    const bool interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    DWORD got = 0;
    uint64_t lastByte = start;
    for (;;) {
        ssize_t n = ReadNow(h, buffer + got, count - got);
        if (n < 0)
            return got ? got : kFailed;
        if (n > 0) {
            got += DWORD(n);
            lastByte = support::MonotonicMs();
            if (got == count || firstByteReturns)
                return got;
            continue;
        }
        if (h.port->shutting.load())
            return got;
        uint64_t now = support::MonotonicMs();
        int64_t wait = -1;
        if (total) {
            if (now >= deadline)
                return got;
            wait = int64_t(deadline - now);
        }
        if (interval && got > 0) {
            uint64_t gapEnd = lastByte + t.ReadIntervalTimeout;
            if (now >= gapEnd)
                return got;
            wait =
                wait < 0 ? int64_t(gapEnd - now) : std::min<int64_t>(wait, int64_t(gapEnd - now));
        }
        WaitReady(h, POLLIN, wait < 0 ? -1 : int(std::min<int64_t>(wait, INT32_MAX)));
    }
}

DWORD WriteWithTimeouts(Handle &h, const BYTE *bytes, DWORD count) {
    const COMMTIMEOUTS &t = h.timeouts;
    const bool total = t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant;
    const uint64_t deadline = support::MonotonicMs() +
                              uint64_t(t.WriteTotalTimeoutMultiplier) * count +
                              t.WriteTotalTimeoutConstant;
    DWORD done = 0;
    while (done < count) {
        if (!Present(h)) {
            SetLastError(ERROR_GEN_FAILURE); // no device to write to
            return done ? done : kFailed;
        }
        ssize_t n = support::RetryOnEintr([&] { return write(h.fd, bytes + done, count - done); });
        if (n > 0) {
            done += DWORD(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            if (DeviceGone(errno))
                Lose(h);
            SetLastError(ERROR_GEN_FAILURE);
            return done ? done : kFailed;
        }
        uint64_t now = support::MonotonicMs();
        if (h.port->shutting.load() || (total && now >= deadline))
            break;
        WaitReady(h, POLLOUT, total ? int(deadline - now) : -1);
    }
    return done;
}

BOOL Refuse(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// One DeviceIoControl call on a handle. Each code's handler runs once the buffers it needs
// are there (at least the entry's sizes; a missing one is ERROR_INVALID_PARAMETER).
struct ControlCall {
    Handle *h;
    DWORD code;
    const void *in;
    DWORD inLength;
    void *out;
    DWORD outLength;
    DWORD *returned;
};

BOOL Give(const ControlCall &call, const void *data, DWORD size) {
    memcpy(call.out, data, size);
    if (call.returned)
        *call.returned = size;
    return TRUE;
}

BOOL SetDcb(const ControlCall &call) {
    DCB dcb;
    memcpy(&dcb, call.in, sizeof dcb);
    // While the device is away the DCB is kept and applied when it is back.
    if (call.h->fd < 0 ? !hostserial::ValidDcb(dcb) : !hostserial::ApplyDcb(call.h->fd, dcb))
        return FALSE;
    call.h->dcb = dcb;
    return TRUE;
}
BOOL GetDcb(const ControlCall &call) { return Give(call, &call.h->dcb, sizeof(DCB)); }
BOOL SetTimeouts(const ControlCall &call) {
    memcpy(&call.h->timeouts, call.in, sizeof(COMMTIMEOUTS));
    return TRUE;
}
BOOL GetTimeouts(const ControlCall &call) {
    return Give(call, &call.h->timeouts, sizeof(COMMTIMEOUTS));
}
BOOL SetWaitMask(const ControlCall &call) {
    memcpy(&call.h->waitMask, call.in, sizeof(DWORD));
    return TRUE;
}
BOOL GetWaitMask(const ControlCall &call) { return Give(call, &call.h->waitMask, sizeof(DWORD)); }

// Only EV_RXCHAR can be waited for; the wait ends when data arrives (from the device or, when
// it went away, from the device once it is back) or the device shuts down.
BOOL WaitOnMask(const ControlCall &call) {
    Handle *h = call.h;
    if (!(h->waitMask & EV_RXCHAR))
        return Refuse(ERROR_INVALID_PARAMETER);
    int waiting = 0;
    while (!h->port->shutting.load()) {
        if (Present(*h) && ioctl(h->fd, FIONREAD, &waiting) == 0 && waiting > 0)
            break;
        waiting = 0;
        if (h->fd >= 0 && HungUp(h->fd))
            Lose(*h);
        WaitReady(*h, POLLIN, -1);
    }
    DWORD event = waiting > 0 ? EV_RXCHAR : 0;
    Give(call, &event, sizeof event);
    return event ? TRUE : Refuse(ERROR_OPERATION_ABORTED);
}

BOOL GetCommStatus(const ControlCall &call) {
    int in = 0, pending = 0;
    ioctl(call.h->fd, FIONREAD, &in);
    ioctl(call.h->fd, TIOCOUTQ, &pending);
    SERIAL_DEV_STATUS status{};
    status.ComStat.cbInQue = DWORD(in);
    status.ComStat.cbOutQue = DWORD(pending);
    return Give(call, &status, sizeof status);
}
BOOL GetModemStatus(const ControlCall &call) {
    DWORD status = hostserial::ModemStatus(call.h->fd);
    return Give(call, &status, sizeof status);
}
BOOL GetProperties(const ControlCall &call) {
    COMMPROP properties = hostserial::Properties();
    return Give(call, &properties, sizeof properties);
}

// Without the tty the line calls below do nothing: the DCB applied on its return sets the lines.
BOOL SetDtr(const ControlCall &call) {
    if (call.h->fd < 0)
        return TRUE;
    return hostserial::SetModemLine(call.h->fd, TIOCM_DTR, call.code == IOCTL_SERIAL_SET_DTR);
}
BOOL SetRts(const ControlCall &call) {
    if (call.h->fd < 0)
        return TRUE;
    return hostserial::SetModemLine(call.h->fd, TIOCM_RTS, call.code == IOCTL_SERIAL_SET_RTS);
}
BOOL Break(const ControlCall &call) {
    ioctl(call.h->fd, call.code == IOCTL_SERIAL_SET_BREAK_ON ? TIOCSBRK : TIOCCBRK);
    return TRUE;
}
BOOL Flow(const ControlCall &call) {
    tcflow(call.h->fd, call.code == IOCTL_SERIAL_SET_XOFF ? TCOOFF : TCOON);
    return TRUE;
}
BOOL Purge(const ControlCall &call) {
    DWORD flags;
    memcpy(&flags, call.in, sizeof flags);
    if (flags & PURGE_RXCLEAR)
        tcflush(call.h->fd, TCIFLUSH);
    if (flags & PURGE_TXCLEAR)
        tcflush(call.h->fd, TCOFLUSH);
    return TRUE;
}
BOOL SetQueueSize(const ControlCall &) { return TRUE; }
BOOL ImmediateChar(const ControlCall &call) {
    if (call.h->fd < 0)
        return Refuse(ERROR_GEN_FAILURE);
    return write(call.h->fd, call.in, 1) == 1 ? TRUE : Refuse(ERROR_GEN_FAILURE);
}

struct ControlEntry {
    DWORD code;
    DWORD inAtLeast;  // 0: no input buffer needed
    DWORD outAtLeast; // 0: no output buffer needed
    BOOL (*action)(const ControlCall &call);
};

// Every other code is ERROR_NOT_SUPPORTED.
constexpr ControlEntry kControlTable[] = {
    {IOCTL_SERIAL_SET_DCB, sizeof(DCB), 0, SetDcb},
    {IOCTL_SERIAL_GET_DCB, 0, sizeof(DCB), GetDcb},
    {IOCTL_SERIAL_SET_TIMEOUTS, sizeof(COMMTIMEOUTS), 0, SetTimeouts},
    {IOCTL_SERIAL_GET_TIMEOUTS, 0, sizeof(COMMTIMEOUTS), GetTimeouts},
    {IOCTL_SERIAL_SET_WAIT_MASK, sizeof(DWORD), 0, SetWaitMask},
    {IOCTL_SERIAL_GET_WAIT_MASK, 0, sizeof(DWORD), GetWaitMask},
    {IOCTL_SERIAL_WAIT_ON_MASK, 0, sizeof(DWORD), WaitOnMask},
    {IOCTL_SERIAL_GET_COMMSTATUS, 0, sizeof(SERIAL_DEV_STATUS), GetCommStatus},
    {IOCTL_SERIAL_GET_MODEMSTATUS, 0, sizeof(DWORD), GetModemStatus},
    {IOCTL_SERIAL_GET_PROPERTIES, 0, sizeof(COMMPROP), GetProperties},
    {IOCTL_SERIAL_SET_DTR, 0, 0, SetDtr},
    {IOCTL_SERIAL_CLR_DTR, 0, 0, SetDtr},
    {IOCTL_SERIAL_SET_RTS, 0, 0, SetRts},
    {IOCTL_SERIAL_CLR_RTS, 0, 0, SetRts},
    {IOCTL_SERIAL_SET_BREAK_ON, 0, 0, Break},
    {IOCTL_SERIAL_SET_BREAK_OFF, 0, 0, Break},
    {IOCTL_SERIAL_SET_XOFF, 0, 0, Flow},
    {IOCTL_SERIAL_SET_XON, 0, 0, Flow},
    {IOCTL_SERIAL_PURGE, sizeof(DWORD), 0, Purge},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, sizeof(SerialQueueSize), 0, SetQueueSize},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, 1, 0, ImmediateChar},
};

} // namespace

extern "C" {

PLATFORM_API extern const PLATFORM_VERSION_INFO PlatformModuleVersion = {
    .companyName = L"Orbimux",
    .fileDescription = L"Host serial port driver",
    .fileVersion = L"1, 0, 0, 0",
    .internalName = L"HostSerial",
    .legalCopyright = L"",
    .originalFilename = L"HostSerial.dll",
    .productName = L"Orbimux platform layer",
    .productVersion = L"1, 0, 0, 0",
};

// The active key's Key value names the driver key, whose HostDevice names the tty.
PLATFORM_API uintptr_t COM_Init(const wchar_t *activeKey, const void *busContext) {
    if (!activeKey)
        return Refuse(ERROR_INVALID_PARAMETER);
    support::Key active, driver;
    std::wstring driverKey, host;
    if (active.Open(HKEY_LOCAL_MACHINE, activeKey) == ERROR_SUCCESS)
        driverKey = active.String(L"Key");
    if (!driverKey.empty() && driver.Open(HKEY_LOCAL_MACHINE, driverKey) == ERROR_SUCCESS)
        host = driver.String(L"HostDevice");
    if (host.empty())
        return Refuse(ERROR_INVALID_PARAMETER);
    Port *port = new Port;
    port->hostPath = support::Utf8FromWide(host); // lossless: any host path round-trips
    port->activeKey = activeKey;
    port->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return reinterpret_cast<uintptr_t>(port);
}

PLATFORM_API void COM_PreDeinit(uintptr_t device) {
    Port *port = reinterpret_cast<Port *>(device);
    port->shutting.store(true);
    uint64_t one = 1;
    (void)!write(port->wake, &one, sizeof one);
}

PLATFORM_API BOOL COM_Deinit(uintptr_t device) {
    Port *port = reinterpret_cast<Port *>(device);
    if (port->wake >= 0)
        close(port->wake);
    delete port;
    return TRUE;
}

PLATFORM_API uintptr_t COM_Open(uintptr_t device, DWORD access, DWORD shareMode) {
    Port *port = reinterpret_cast<Port *>(device);
    if (port->inUse.exchange(true))
        return Refuse(ERROR_ACCESS_DENIED);
    DWORD error = 0;
    dev_t tty = 0;
    int fd = OpenTty(port->hostPath, &tty, &error);
    if (fd < 0) {
        port->inUse.store(false);
        return Refuse(error);
    }
    Handle *h = new Handle{port,
                           fd,
                           tty,
                           hostserial::DefaultDcb(),
                           {},
                           0,
                           uint64_t(support::MonotonicMs()) + kCheckMs};
    if (!hostserial::ApplyDcb(fd, h->dcb)) {
        close(fd);
        delete h;
        port->inUse.store(false);
        return Refuse(ERROR_OPEN_FAILED);
    }
    return reinterpret_cast<uintptr_t>(h);
}

PLATFORM_API BOOL COM_Close(uintptr_t open) {
    Handle *h = reinterpret_cast<Handle *>(open);
    if (!h)
        return TRUE;
    if (h->fd >= 0) {
        ioctl(h->fd, TIOCNXCL);
        close(h->fd);
    } else {
        SetState(*h->port, nullptr); // no handle waits for the device any more
    }
    h->port->inUse.store(false);
    delete h;
    return TRUE;
}

// The open tty, which a client may wait on for bytes (the daemon passes a copy at open).
// While the receiver is away there is none; a copy handed out before it went reports a
// hang-up from then on.
PLATFORM_API int COM_HostDescriptor(uintptr_t open) {
    const Handle *h = reinterpret_cast<const Handle *>(open);
    return h ? h->fd : -1;
}

PLATFORM_API DWORD COM_Read(uintptr_t open, void *buffer, DWORD count) {
    Handle *h = reinterpret_cast<Handle *>(open);
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFailed;
    }
    return ReadWithTimeouts(*h, static_cast<BYTE *>(buffer), count);
}

PLATFORM_API DWORD COM_Write(uintptr_t open, const void *buffer, DWORD count) {
    Handle *h = reinterpret_cast<Handle *>(open);
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFailed;
    }
    return WriteWithTimeouts(*h, static_cast<const BYTE *>(buffer), count);
}

PLATFORM_API DWORD COM_Seek(uintptr_t open, long amount, DWORD type) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return kFailed;
}

PLATFORM_API BOOL COM_IOControl(uintptr_t open, DWORD code, const void *in, DWORD inLength,
                                void *out, DWORD outLength, DWORD *returned) {
    const ControlCall call{
        reinterpret_cast<Handle *>(open), code, in, inLength, out, outLength, returned};
    Present(*call.h); // a device that is back gets the handle's settings before the call
    for (const ControlEntry &entry : kControlTable) {
        if (entry.code != code)
            continue;
        if ((entry.inAtLeast && !(in && inLength >= entry.inAtLeast)) ||
            (entry.outAtLeast && !(out && outLength >= entry.outAtLeast)))
            return Refuse(ERROR_INVALID_PARAMETER);
        return entry.action(call);
    }
    return Refuse(ERROR_NOT_SUPPORTED);
}

PLATFORM_API void COM_PowerUp(uintptr_t device) {}
PLATFORM_API void COM_PowerDown(uintptr_t device) {}

} // extern "C"
