// The control table of COM_IOControl: each known code with its length test and its action.
#include "serial_control.h"

#include "tethrix.h"

#include <platform/timing.h>

#include <cstring>

namespace tethrix {
namespace {

// What GET_PROPERTIES hands out: a 64-byte COMMPROP. The packet length is 0xFFFF, not 64.
constexpr COMMPROP kPortProperties = {
    .wPacketLength = 0xFFFF,
    .wPacketVersion = 0xFFFF,
    .dwServiceMask = 0x00000001, // SP_SERIALCOMM
    .dwReserved1 = 0,
    .dwMaxTxQueue = 16,
    .dwMaxRxQueue = 16,
    .dwMaxBaud = 0x00020000,          // BAUD_115200
    .dwProvSubType = 0x00000001,      // PST_RS232
    .dwProvCapabilities = 0x000001FF, // DTR/DSR, RTS/CTS, RLSD, parity check, XON/XOFF,
                                      // settable XON/XOFF, total and interval time-outs,
                                      // special characters; not 16-bit mode
    .dwSettableParams = 0x0000007F,   // parity, baud, data bits, stop bits, handshaking,
                                      // parity check, RLSD
    .dwSettableBaud = 0x1007FFFB,     // 75 to 57600 except 134.5, plus user-defined
    .wSettableData = 0x000F,          // 5 to 8 data bits
    .wSettableStopParity = 0x1F05,    // 1 and 2 stop bits (not 1.5); every parity
    .dwCurrentTxQueue = 0,
    .dwCurrentRxQueue = 0,
    .dwProvSpec1 = 0,
    .dwProvSpec2 = 0,
    .wcProvChar = {0},
    .wPad = 0,
};
static_assert(sizeof(COMMPROP) == 64);

constexpr DWORD kCommStatusMinimum = 16;      // Errors + COMSTAT(flags, in queue, out queue)
constexpr DWORD kCommStatusInQueueOffset = 8; // SERIAL_DEV_STATUS.ComStat.cbInQue

enum class LengthTest { kInExactly, kOutExactly, kOutAtLeast };

using Action = BOOL (*)(OpenContext &context, const ControlCall &call);

struct ControlEntry {
    DWORD code;
    LengthTest test;
    DWORD length;
    BOOL resultWhenTestFails; // what the call returns, writing nothing, when the test fails
    Action action;
};

void PutReturned(const ControlCall &call, DWORD length) {
    if (call.returned != nullptr) {
        *call.returned = length;
    }
}

BOOL MissingBuffer() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL PutWord(const ControlCall &call, DWORD value) {
    if (call.out == nullptr) {
        return MissingBuffer();
    }
    PutReturned(call, sizeof(value));
    std::memcpy(call.out, &value, sizeof(value));
    return TRUE;
}

BOOL GetWaitMask(OpenContext &context, const ControlCall &call) {
    return PutWord(call, context.waitMask);
}

BOOL SetWaitMask(OpenContext &context, const ControlCall &call) {
    if (call.in == nullptr) {
        return MissingBuffer();
    }
    std::memcpy(&context.waitMask, call.in, sizeof(context.waitMask));
    return TRUE;
}

// Never waits: either the event is there now or the caller hears ERROR_IO_PENDING.
BOOL WaitOnMask(OpenContext &context, const ControlCall &call) {
    DWORD event = (context.waitMask & EV_RXCHAR) != 0 && DataWaiting(context) ? EV_RXCHAR : 0;
    if (!PutWord(call, event)) {
        return FALSE;
    }
    if (event == 0) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return TRUE;
}

// The whole out buffer is zeroed, the bytes waiting go into cbInQue and an overrun since
// the last status into Errors (CE_RXOVER). A missing buffer is
// part of this code's test and so, like a short one, gives TRUE with nothing written.
BOOL GetCommStatus(OpenContext &context, const ControlCall &call) {
    if (call.out == nullptr) {
        return TRUE;
    }
    DWORD waiting = BytesWaiting(context);
    // An overrun is reported once, by the first status after it, as a serial port does.
    const DWORD errors = TakeOverrun(context) ? CE_RXOVER : 0;
    PutReturned(call, call.outLength);
    std::memset(call.out, 0, call.outLength);
    std::memcpy(call.out, &errors, sizeof errors);
    std::memcpy(static_cast<BYTE *>(call.out) + kCommStatusInQueueOffset, &waiting,
                sizeof(waiting));
    return TRUE;
}

BOOL GetModemStatus(OpenContext &, const ControlCall &call) {
    return PutWord(call, MS_CTS_ON | MS_DSR_ON);
}

// Copies the record and leaves the returned length as it was.
BOOL GetProperties(OpenContext &, const ControlCall &call) {
    if (call.out == nullptr) {
        return MissingBuffer();
    }
    std::memcpy(call.out, &kPortProperties, sizeof(kPortProperties));
    return TRUE;
}

template <typename T> BOOL Store(T &field, const ControlCall &call) {
    if (call.in == nullptr) {
        return MissingBuffer();
    }
    std::memcpy(&field, call.in, sizeof(T));
    return TRUE;
}

template <typename T> BOOL HandBack(const T &field, const ControlCall &call) {
    if (call.out == nullptr) {
        return MissingBuffer();
    }
    PutReturned(call, sizeof(T));
    std::memcpy(call.out, &field, sizeof(T));
    return TRUE;
}

BOOL SetTimeouts(OpenContext &context, const ControlCall &call) {
    return Store(context.timeouts, call);
}
BOOL GetTimeouts(OpenContext &context, const ControlCall &call) {
    return HandBack(context.timeouts, call);
}
// The DCB is taken as it comes, without any check of its values.
BOOL SetDcb(OpenContext &context, const ControlCall &call) { return Store(context.dcb, call); }
BOOL GetDcb(OpenContext &context, const ControlCall &call) { return HandBack(context.dcb, call); }

BOOL GetClientCount(OpenContext &, const ControlCall &call) {
    return PutWord(call, static_cast<DWORD>(OpenCount()));
}

// Every other code (break, DTR, RTS, XON/XOFF, purge, queue size, immediate character, IR,
// and unknown codes) succeeds without touching anything: a purge keeps the waiting bytes.
constexpr ControlEntry kControlTable[] = {
    {IOCTL_SERIAL_GET_WAIT_MASK, LengthTest::kOutExactly, 4, FALSE, GetWaitMask},
    {IOCTL_SERIAL_SET_WAIT_MASK, LengthTest::kInExactly, 4, FALSE, SetWaitMask},
    {IOCTL_SERIAL_WAIT_ON_MASK, LengthTest::kOutExactly, 4, FALSE, WaitOnMask},
    {IOCTL_SERIAL_GET_COMMSTATUS, LengthTest::kOutAtLeast, kCommStatusMinimum, TRUE, GetCommStatus},
    {IOCTL_SERIAL_GET_MODEMSTATUS, LengthTest::kOutExactly, 4, FALSE, GetModemStatus},
    {IOCTL_SERIAL_GET_PROPERTIES, LengthTest::kOutAtLeast, sizeof(COMMPROP), FALSE, GetProperties},
    {IOCTL_SERIAL_SET_TIMEOUTS, LengthTest::kInExactly, sizeof(COMMTIMEOUTS), FALSE, SetTimeouts},
    {IOCTL_SERIAL_GET_TIMEOUTS, LengthTest::kOutExactly, sizeof(COMMTIMEOUTS), FALSE, GetTimeouts},
    {IOCTL_SERIAL_GET_DCB, LengthTest::kOutExactly, sizeof(DCB), FALSE, GetDcb},
    {IOCTL_SERIAL_SET_DCB, LengthTest::kInExactly, sizeof(DCB), FALSE, SetDcb},
    {IOCTL_GET_CLIENT_COUNT, LengthTest::kOutExactly, 4, FALSE, GetClientCount},
};

bool LengthPasses(const ControlEntry &entry, const ControlCall &call) {
    switch (entry.test) {
    case LengthTest::kInExactly:
        return call.inLength == entry.length;
    case LengthTest::kOutExactly:
        return call.outLength == entry.length;
    case LengthTest::kOutAtLeast:
        return call.outLength >= entry.length;
    }
    return false;
}

} // namespace

BOOL SerialControl(OpenContext &context, const ControlCall &call) {
    Sleep(0); // clients polling in a tight loop leave time to the application feeding the ring
    for (const ControlEntry &entry : kControlTable) {
        if (entry.code == call.code) {
            return LengthPasses(entry, call) ? entry.action(context, call)
                                             : entry.resultWhenTestFails;
        }
    }
    return TRUE;
}

} // namespace tethrix
