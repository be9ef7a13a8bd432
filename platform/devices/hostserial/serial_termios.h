// The serial settings of the comm API on a host tty: a DCB turned into termios and modem
// lines, and the modem status read back. All calls take the tty's descriptor.
#pragma once

#include <platform/comm.h>

namespace hostserial {

// The DCB a port has when it is opened: 9600 baud, 8N1, DTR and RTS on, no flow control.
DCB DefaultDcb();
// Whether ApplyDcb can set the DCB's values (sets ERROR_INVALID_PARAMETER when not).
bool ValidDcb(const DCB &dcb);
// Applies the DCB: baud rates 4800 to 115200, 5 to 8 data bits, no, odd or even parity, one
// or two stop bits, RTS/CTS and XON/XOFF flow control, DTR and RTS lines. False with the
// last error (ERROR_INVALID_PARAMETER for a value it cannot set; the tty is then unchanged).
bool ApplyDcb(int fd, const DCB &dcb);
// DTR or RTS on or off (lines a pseudo-terminal does not have are ignored).
bool SetModemLine(int fd, int line, bool on);
// MS_CTS_ON, MS_DSR_ON, MS_RING_ON and MS_RLSD_ON as the tty reports them (0 without lines).
DWORD ModemStatus(int fd);
// What IOCTL_SERIAL_GET_PROPERTIES reports.
COMMPROP Properties();

} // namespace hostserial
