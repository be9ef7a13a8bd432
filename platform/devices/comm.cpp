// The comm API: each call is one DeviceIoControl with its serial control code on the port
// handle; the result and the last error are the driver's.
#include <platform/comm.h>
#include <platform/devices.h>

namespace {

// What IOCTL_SERIAL_SET_QUEUE_SIZE takes.
struct SerialQueueSize {
    DWORD InSize;
    DWORD OutSize;
};

BOOL Control(HANDLE port, DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength) {
    DWORD returned = 0;
    return DeviceIoControl(port, code, const_cast<void *>(in), inLength, out, outLength,
                           out ? &returned : nullptr, nullptr);
}

BOOL Missing() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// A control code that fills one structure; a null one is an invalid parameter.
template <typename T> BOOL Get(HANDLE port, DWORD code, T *out) {
    if (!out)
        return Missing();
    return Control(port, code, nullptr, 0, out, sizeof(T));
}

// A control code that takes one structure; a null one is an invalid parameter.
template <typename T> BOOL Set(HANDLE port, DWORD code, const T *in) {
    if (!in)
        return Missing();
    return Control(port, code, in, sizeof(T), nullptr, 0);
}

} // namespace

extern "C" {

PLATFORM_API BOOL GetCommState(HANDLE port, LPDCB dcb) {
    return Get(port, IOCTL_SERIAL_GET_DCB, dcb);
}

PLATFORM_API BOOL SetCommState(HANDLE port, LPDCB dcb) {
    return Set(port, IOCTL_SERIAL_SET_DCB, dcb);
}

PLATFORM_API BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    return Get(port, IOCTL_SERIAL_GET_TIMEOUTS, timeouts);
}

PLATFORM_API BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    return Set(port, IOCTL_SERIAL_SET_TIMEOUTS, timeouts);
}

PLATFORM_API BOOL GetCommMask(HANDLE port, LPDWORD mask) {
    return Get(port, IOCTL_SERIAL_GET_WAIT_MASK, mask);
}

PLATFORM_API BOOL SetCommMask(HANDLE port, DWORD mask) {
    return Control(port, IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof mask, nullptr, 0);
}

// The driver decides whether it waits; one that answers ERROR_IO_PENDING makes this return
// FALSE with that error at once.
PLATFORM_API BOOL WaitCommEvent(HANDLE port, LPDWORD event, LPOVERLAPPED overlapped) {
    if (overlapped)
        return Missing();
    DWORD happened = 0;
    BOOL ok = Control(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &happened, sizeof happened);
    if (event)
        *event = happened;
    return ok;
}

PLATFORM_API BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT stat) {
    SERIAL_DEV_STATUS status{};
    BOOL ok = Control(port, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status, sizeof status);
    if (ok) {
        if (errors)
            *errors = status.Errors;
        if (stat)
            *stat = status.ComStat;
    }
    return ok;
}

PLATFORM_API BOOL GetCommModemStatus(HANDLE port, LPDWORD status) {
    return Get(port, IOCTL_SERIAL_GET_MODEMSTATUS, status);
}

PLATFORM_API BOOL GetCommProperties(HANDLE port, LPCOMMPROP properties) {
    return Get(port, IOCTL_SERIAL_GET_PROPERTIES, properties);
}

PLATFORM_API BOOL EscapeCommFunction(HANDLE port, DWORD function) {
    DWORD code = 0;
    switch (function) {
    case SETXOFF:
        code = IOCTL_SERIAL_SET_XOFF;
        break;
    case SETXON:
        code = IOCTL_SERIAL_SET_XON;
        break;
    case SETRTS:
        code = IOCTL_SERIAL_SET_RTS;
        break;
    case CLRRTS:
        code = IOCTL_SERIAL_CLR_RTS;
        break;
    case SETDTR:
        code = IOCTL_SERIAL_SET_DTR;
        break;
    case CLRDTR:
        code = IOCTL_SERIAL_CLR_DTR;
        break;
    case SETBREAK:
        code = IOCTL_SERIAL_SET_BREAK_ON;
        break;
    case CLRBREAK:
        code = IOCTL_SERIAL_SET_BREAK_OFF;
        break;
    default:
        return Missing();
    }
    return Control(port, code, nullptr, 0, nullptr, 0);
}

PLATFORM_API BOOL PurgeComm(HANDLE port, DWORD flags) {
    return Control(port, IOCTL_SERIAL_PURGE, &flags, sizeof flags, nullptr, 0);
}

PLATFORM_API BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    SerialQueueSize sizes{inQueue, outQueue};
    return Control(port, IOCTL_SERIAL_SET_QUEUE_SIZE, &sizes, sizeof sizes, nullptr, 0);
}

} // extern "C"
