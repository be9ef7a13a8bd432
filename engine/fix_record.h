// The fix record and its satellite entries. The structs themselves are the plug-in SDK's, so
// the engine and separately built plug-ins share one definition; the assertions pin the
// layout that plug-ins read by offset.
#pragma once

#include <orbimux_plugin.h>

#include <cstddef>

static_assert(sizeof(SatelliteEntry) == 4);
static_assert(sizeof(FixRecord) == 104);
static_assert(offsetof(FixRecord, longitude) == 0);
static_assert(offsetof(FixRecord, latitude) == 8);
static_assert(offsetof(FixRecord, fixTime) == 16);
static_assert(offsetof(FixRecord, altitude) == 24);
static_assert(offsetof(FixRecord, speed) == 26);
static_assert(offsetof(FixRecord, course) == 28);
static_assert(offsetof(FixRecord, fixQuality) == 30);
static_assert(offsetof(FixRecord, satellitesUsed) == 31);
static_assert(offsetof(FixRecord, hdop) == 32);
static_assert(offsetof(FixRecord, satelliteCount) == 34);
static_assert(offsetof(FixRecord, satellites) == 36);
static_assert(offsetof(FixRecord, reserved) == 100);
