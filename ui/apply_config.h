// Putting a checked configuration file into force, in two steps around the engine's start-up.
#pragma once

#include "ui/config_file.h"

class MuxEngine;

namespace config {

// The file the program runs with (set by main before the application starts), or null.
void SetProgramConfig(const Config *config);
const Config *ProgramConfig();

// Before the engine starts: writes the file's values over the profile and the bridges' keys
// (a bridge the file names is replaced whole), maps a serial or modem input's tty as its
// COMn: (HKLM\Drivers\BuiltIn\Serial<n>, as devctl map does) and stores it as the port to
// open (LastLocal and LastBaudrate for a receiver; LastSerial and LastBaudrate for a modem);
// an input of another kind sets LastLocal to -1. Headless, WakeOnData is turned on unless the
// file or the profile already says. Each step that fails is one log line; the rest goes on.
void ApplyBeforeStart(const Config &config);

// After the engine has started: opens a UDP, replay or remote input (the remote one through
// the connection dialog), starts or stops the NMEA log when the file says, adds the UDP
// outputs, and has the device manager start the bridges.
void ApplyAfterStart(MuxEngine &engine, const Config &config);

} // namespace config
