// The control codes of the probe driver (probe_driver.cpp), for the driver and the tests
// that call it.
#pragma once

#include <platform/types.h>

constexpr DWORD kProbeWhatOpened = 0x100; // out: access, share mode (8 bytes)
constexpr DWORD kProbeFail = 0x101;       // FALSE with last error 1234
constexpr DWORD kProbeMeet = 0x102;       // in: n; TRUE once n calls are inside at once
constexpr DWORD kProbeInvert = 0x103;     // out: the in bytes inverted, as many as both hold
constexpr DWORD kProbeHold = 0x104;       // waits until kProbeRelease (at most a minute)
constexpr DWORD kProbeRelease = 0x105;    // lets every held call go, now and from now on
constexpr DWORD kProbeHeld = 0x106;       // out: the number of calls held now (4 bytes)
