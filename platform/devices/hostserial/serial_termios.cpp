/*
 * Turns the DCB a serial handle keeps into termios settings and modem line states on a host tty,
 * and answers the line status and capability queries. Nothing is stored here: callers pass the
 * descriptor and keep the DCB. A DCB is checked in full before the tty is touched, so a refused
 * one leaves the line as it was. The check also stands alone, for settings that arrive while no
 * tty is open.
 */
#include "devices/hostserial/serial_termios.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace hostserial {

namespace {

// Any rate outside this list, 14400 for instance, returns false and leaves *speed unset. The list
// has to agree with dwSettableBaud in Properties.
bool SpeedOf(DWORD baud, speed_t *speed) {
    switch (baud) {
    case 4800:
        *speed = B4800;
        return true;
    case 9600:
        *speed = B9600;
        return true;
    case 19200:
        *speed = B19200;
        return true;
    case 38400:
        *speed = B38400;
        return true;
    case 57600:
        *speed = B57600;
        return true;
    case 115200:
        *speed = B115200;
        return true;
    default:
        return false;
    }
}

} // namespace

DCB DefaultDcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = 1;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

// Mark and space parity and 1.5 stop bits are refused along with unlisted rates; ApplyDcb relies
// on the 5 to 8 range of ByteSize for its table index.
bool ValidDcb(const DCB &dcb) {
    speed_t speed;
    if (!SpeedOf(dcb.BaudRate, &speed) || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
        dcb.Parity > EVENPARITY || (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

bool ApplyDcb(int fd, const DCB &dcb) {
    speed_t speed;
    if (!ValidDcb(dcb) || !SpeedOf(dcb.BaudRate, &speed))
        return false;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL keeps a receiver that raises no carrier usable; CREAD turns the receiving side on.
    tio.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw leaves CS8 set, and OR-ing a smaller size onto it would still read as CS8, so the
    // size bits are cleared first.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // 8 data bits give sizes[3], CS8.
    tio.c_cflag |= sizes[dcb.ByteSize - 5];
    if (dcb.Parity == ODDPARITY)
        tio.c_cflag |= PARENB | PARODD;
    else if (dcb.Parity == EVENPARITY)
        tio.c_cflag |= PARENB;
    if (dcb.StopBits == TWOSTOPBITS)
        tio.c_cflag |= CSTOPB;
    // termios has one flag for both directions, so either DCB setting turns on RTS and CTS flow
    // control together.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    // With both zero a read returns at once even when nothing has arrived; the driver does its
    // waiting with poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    SetModemLine(fd, TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE);
    // Under handshake the tty drives RTS itself, so it is not forced here.
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        SetModemLine(fd, TIOCM_RTS, dcb.fRtsControl != RTS_CONTROL_DISABLE);
    return true;
}

bool SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    if (errno == ENOTTY || errno == EINVAL)
        return true; // a pseudo-terminal has no modem lines
    SetLastError(ERROR_GEN_FAILURE);
    return false;
}

// A descriptor without modem lines, or -1, reports every line as off.
DWORD ModemStatus(int fd) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0)
        return 0;
    DWORD status = 0;
    if (lines & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (lines & TIOCM_RI)
        status |= MS_RING_ON;
    if (lines & TIOCM_CD)
        status |= MS_RLSD_ON;
    return status;
}

COMMPROP Properties() {
    COMMPROP p{};
    p.wPacketLength = sizeof(COMMPROP);
    p.wPacketVersion = 2;
    p.dwServiceMask = 0x00000001; // SP_SERIALCOMM
    p.dwMaxTxQueue = 4096;
    p.dwMaxRxQueue = 4096;
    p.dwMaxBaud = 0x00020000;                                          // BAUD_115200
    p.dwProvSubType = 0x00000001;                                      // PST_RS232
    p.dwProvCapabilities = 0x0001 | 0x0002 | 0x0010 | 0x0040 | 0x0080; // DTRDSR RTSCTS XONXOFF
                                                                       // TOTAL/INT TIMEOUTS
    p.dwSettableParams = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010;   // parity baud data stop
                                                                       // handshaking
    p.dwSettableBaud = 0x00000200 | 0x00000800 | 0x00002000 | 0x00004000 | 0x00040000 |
                       0x00020000; // 4800 9600 19200 38400 57600 115200
    p.wSettableData = 0x000F;      // 5 to 8 data bits
    p.wSettableStopParity = 0x0001 | 0x0004 | 0x0100 | 0x0200 | 0x0400; // 1 or 2 stop bits;
                                                                        // none, odd, even
    p.dwCurrentTxQueue = 4096;
    p.dwCurrentRxQueue = 4096;
    return p;
}

} // namespace hostserial
