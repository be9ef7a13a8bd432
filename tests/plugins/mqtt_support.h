// What the MQTT plug-in's tests share: fix cycles as NMEA, reading the location messages,
// the profile section of the plug-in, and certificates for a TLS broker.
#pragma once

#include <orbimux_plugin.h>

#include <string>
#include <vector>

namespace mqtttest {

// One closed cycle: GGA then RMC at hhmmss on 23 March 1994, quality 1 unless given.
std::vector<std::string> Cycle(const std::string &latitude, const std::string &longitude,
                               const std::string &hhmmss, int quality = 1);
// The i-th of a run of distinct fixes: one second and a little northing apart.
std::vector<std::string> NumberedCycle(int i);

// A number field of a JSON object ("lat", "tst"); NaN when absent.
double Number(const std::string &json, const std::string &name);
// A string field; empty when absent.
std::string Text(const std::string &json, const std::string &name);

// The fix time of a record as seconds since 1970, worked out from its calendar fields.
long long RecordSeconds(const FixRecord &fix);

// Writes the plug-in's section of the profile: a broker on 127.0.0.1 at port, this prefix.
void WriteSettings(uint16_t port, const std::wstring &prefix, int qos = 1, bool nmea = false);

// A CA, a server certificate it signs for "localhost" and 127.0.0.1 with its key, and a
// second CA that signed nothing, made with openssl into folder.
struct Certificates {
    std::string ca, serverCert, serverKey, otherCa;
};
bool MakeCertificates(const std::string &folder, Certificates *out);

} // namespace mqtttest
