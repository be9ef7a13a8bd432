// The payloads qzmqtt.dll publishes, as UTF-8 text.
#pragma once

#include <orbimux_plugin.h>

#include <string>

namespace qzmqtt {

// The fix as a location message of the common tracker JSON form:
//   {"_type":"location","tid":"..","lat":..,"lon":..,"tst":..,"vel":..,"cog":..,"alt":..,
//    "fixq":..,"sats":..,"hdop":..}
// lat/lon with 7 decimals, tst the fix time in whole seconds since 1970 (UTC), vel km/h, cog
// degrees, alt metres; fixq, sats and hdop are the record's GGA quality, satellites used and
// HDOP. Numbers are written without the C library's locale. tid is the tracker id (two
// characters, see TrackerId).
std::string LocationJson(const FixRecord &fix, const std::string &tid);

// The fix time as seconds since 1970-01-01 UTC (0 for a record without a time).
long long UnixSeconds(const FILETIME &time);

// Two characters that name the device on a map: the last two letters or digits of the
// prefix's last level ("orbimux/van07" gives "07"); "om" when there are none.
std::string TrackerId(const std::string &prefix);

} // namespace qzmqtt
