// The remote GPS link for the source selection: runs the modem connection dialog, which
// opens the modem port with the settings just stored in the profile, dials the remote alarm
// unit and switches it to NMEA output.
#pragma once

#include <platform/types.h>

#include <cstdint>

// True when the unit was reached: *modemLine is then the open, connected port (owned by the
// caller from now on) and *serialPort its number n. False when the connection dialog ended
// otherwise; it has reported why and closed the port.
bool ConnectRemoteGps(HANDLE *modemLine, int32_t *serialPort);
