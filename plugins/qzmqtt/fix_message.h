// The payloads qzmqtt.dll publishes for a fix, as UTF-8 text. Numbers are written without the
// C library's locale. A field the cycle did not give is left out, never written as 0.
#pragma once

#include "cycle_facts.h"

#include <orbimux_plugin.h>

#include <string>

namespace qzmqtt {

// Metres of horizontal accuracy per unit of HDOP: the user equivalent range error of a
// consumer receiver without corrections, about 5 m.
inline constexpr double kMetresPerHdop = 5.0;

// The accuracy published as acc and gps_accuracy: HDOP x kMetresPerHdop rounded, at least 1;
// 0 when the cycle gave no HDOP (then the field is left out).
int AccuracyMetres(const FixFacts &facts);

// The location message of the common tracker JSON form (the one phones of that form send):
//   {"_type":"location","tid":"..","lat":..,"lon":..,"tst":..,"acc":..,"vel":..,"cog":..,
//    "alt":..,"fixq":..,"sats":..,"hdop":..}
// lat/lon with 7 decimals; tst the fix time in whole seconds since 1970 (UTC); acc metres
// (AccuracyMetres); vel km/h; cog degrees; alt metres; fixq, sats and hdop the GGA's quality,
// satellites used and HDOP as written. acc, vel, cog, alt, sats and hdop only when the
// cycle gave them. tid is the tracker id (two characters, see TrackerId). The fix must have
// a date (UnixSeconds above 0): a fix without one is not published.
std::string LocationJson(const FixRecord &fix, const FixFacts &facts, const std::string &tid);

// The attributes of a tracker of the home-automation discovery form:
//   {"latitude":..,"longitude":..,"gps_accuracy":..,"altitude":..,"speed":..,"course":..}
// gps_accuracy (metres), altitude (metres), speed (km/h) and course (degrees) only when known.
std::string TrackerJson(const FixRecord &fix, const FixFacts &facts);

// The last will of the common tracker form: {"_type":"lwt","tst":<connectedAt>}, the time
// the device first connected.
std::string LwtJson(long long connectedAt);

// The fix time as seconds since 1970-01-01 UTC; 0 for a record without a date (RMC missing,
// rejected, or with an empty or impossible date).
long long UnixSeconds(const FILETIME &time);

// Two characters that name the device on a map: the last two letters or digits of the
// last level of the topic ("orbimux/van07" gives "07"); "om" when there are none.
std::string TrackerId(const std::string &topic);

// Text as a JSON string, quotes included, with ", \ and control characters escaped.
std::string JsonString(const std::string &text);

} // namespace qzmqtt
