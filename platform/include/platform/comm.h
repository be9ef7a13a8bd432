/* Serial ports: the comm API and the serial control codes it turns into DeviceIoControl.
 * Layouts are the device's: DCB 28 bytes, COMMTIMEOUTS 20, COMMPROP 64, COMSTAT 12. */
#ifndef PLATFORM_COMM_H
#define PLATFORM_COMM_H

#include <platform/types.h>
#include <platform/files.h> /* LPOVERLAPPED */

/* Declares the fixed layouts, constant values and calls through which a program configures,
   watches and controls a serial port. Each call packs its arguments into a buffer, sends one
   control code to the driver behind the port handle and hands back what the driver filled in.
   Those buffers travel as raw bytes to a driver in the daemon, so field order, widths and code
   values must match on both sides. Settings are usually changed by reading the DCB, editing fields
   and writing it back, which keeps the untouched ones. */
typedef struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    /* Turns parity checking on or off; the scheme itself is chosen by Parity below. */
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    /* Fills the flags to exactly one DWORD: the named bits above take 15, and 15 + 17 = 32. A new
       flag must take its bits from here, or the fields after it move. */
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

/* In the comm API a total timeout is multiplier times bytes requested plus constant, in
   milliseconds: multiplier 2 and constant 50 give 70 ms for 10 bytes. The interval limits the gap
   between two received bytes. */
typedef struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

typedef struct COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WORD wcProvChar[1]; /* a 16-bit character on the device */
    /* Brings the final WORD pair to a DWORD boundary, 60 + 2 + 2 = 64 bytes, with no hidden
       padding. */
    WORD wPad;
} COMMPROP, *LPCOMMPROP;

typedef struct COMSTAT {
    DWORD fFlags; /* fCtsHold .. fTxim bit fields of the device, kept as one word */
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

/* Errors of ClearCommError: the receive buffer overran (bytes were lost). */
#define CE_RXOVER 0x0001u

/* What IOCTL_SERIAL_GET_COMMSTATUS fills: errors, then the COMSTAT. */
typedef struct SERIAL_DEV_STATUS {
    DWORD Errors;
    COMSTAT ComStat;
} SERIAL_DEV_STATUS;

#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
/* The largest value the two-bit fRtsControl can hold. */
#define RTS_CONTROL_TOGGLE 3

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
/* Stop bits are codes, not counts: 0 means one stop bit and 1 means one and a half. */
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define CBR_1200 1200
#define CBR_2400 2400
#define CBR_4800 4800
#define CBR_9600 9600
#define CBR_19200 19200
#define CBR_38400 38400
#define CBR_57600 57600
#define CBR_115200 115200

/* Event bits combine with OR into one mask for SetCommMask, and one wait can report several. */
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

/* Unlike the masks around them, these are plain numbers: EscapeCommFunction takes one per call,
   and they must not be combined. */
#define SETXOFF 1
#define SETXON 2
#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6
#define SETBREAK 8
#define CLRBREAK 9

/* Not interchangeable with the EV_ bits: 0x0010 is CTS here but DSR there. */
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

/* Serial control codes: device type FILE_DEVICE_SERIAL_PORT (0x1B), METHOD_BUFFERED. */
#define IOCTL_SERIAL_SET_BREAK_ON 0x001B0004u
/* The function number sits above the two method bits, so codes step by 4: function 2 gives
   0x001B0000 + (2 << 2) = 0x001B0008. */
#define IOCTL_SERIAL_SET_BREAK_OFF 0x001B0008u
#define IOCTL_SERIAL_SET_DTR 0x001B000Cu
#define IOCTL_SERIAL_CLR_DTR 0x001B0010u
#define IOCTL_SERIAL_SET_RTS 0x001B0014u
#define IOCTL_SERIAL_CLR_RTS 0x001B0018u
#define IOCTL_SERIAL_SET_XOFF 0x001B001Cu
#define IOCTL_SERIAL_SET_XON 0x001B0020u
#define IOCTL_SERIAL_GET_WAIT_MASK 0x001B0024u
#define IOCTL_SERIAL_SET_WAIT_MASK 0x001B0028u
#define IOCTL_SERIAL_WAIT_ON_MASK 0x001B002Cu
#define IOCTL_SERIAL_GET_COMMSTATUS 0x001B0030u
#define IOCTL_SERIAL_GET_MODEMSTATUS 0x001B0034u
#define IOCTL_SERIAL_GET_PROPERTIES 0x001B0038u
#define IOCTL_SERIAL_SET_TIMEOUTS 0x001B003Cu
#define IOCTL_SERIAL_GET_TIMEOUTS 0x001B0040u
#define IOCTL_SERIAL_PURGE 0x001B0044u
#define IOCTL_SERIAL_SET_QUEUE_SIZE 0x001B0048u
#define IOCTL_SERIAL_IMMEDIATE_CHAR 0x001B004Cu
#define IOCTL_SERIAL_GET_DCB 0x001B0050u
#define IOCTL_SERIAL_SET_DCB 0x001B0054u
#define IOCTL_SERIAL_ENABLE_IR 0x001B0058u
#define IOCTL_SERIAL_DISABLE_IR 0x001B005Cu

PLATFORM_BEGIN_C

/* Each call becomes one DeviceIoControl on the port handle with the code above; the result
 * and the last error are the driver's. WaitCommEvent never blocks on a driver that answers
 * ERROR_IO_PENDING: it returns FALSE with that error. */
PLATFORM_API BOOL GetCommState(HANDLE port, LPDCB dcb);
PLATFORM_API BOOL SetCommState(HANDLE port, LPDCB dcb);
PLATFORM_API BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
PLATFORM_API BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
PLATFORM_API BOOL GetCommMask(HANDLE port, LPDWORD mask);
PLATFORM_API BOOL SetCommMask(HANDLE port, DWORD mask);
PLATFORM_API BOOL WaitCommEvent(HANDLE port, LPDWORD event, LPOVERLAPPED overlapped);
/* Both results come from a single SERIAL_DEV_STATUS reply, so the errors and the queue counts
   belong to the same moment. */
PLATFORM_API BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT stat);
PLATFORM_API BOOL GetCommModemStatus(HANDLE port, LPDWORD status);
PLATFORM_API BOOL GetCommProperties(HANDLE port, LPCOMMPROP properties);
PLATFORM_API BOOL EscapeCommFunction(HANDLE port, DWORD function);
PLATFORM_API BOOL PurgeComm(HANDLE port, DWORD flags);
PLATFORM_API BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);

PLATFORM_END_C

#endif
