/*
 * Builds the fix cycles the MQTT tests feed in and reads back the JSON that comes out, so that
 * both sides can be compared by time and position. The JSON readers search the text for a quoted
 * name instead of parsing it, which suits flat, compact objects. Profile settings and certificate
 * files are prepared here too, the latter by running the openssl program.
 */
#include "mqtt_support.h"

#include "fixtures/nmea_sentence.h"
#include "fixtures/run_program.h"

#include <platform/profile.h>
#include <platform/timing.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace mqtttest {

std::vector<std::string> Cycle(const std::string &latitude, const std::string &longitude,
                               const std::string &hhmmss, int quality) {
    // Quality goes into GGA alone; RMC says "A" even for quality 0.
    return {fixtures::Sentence("GPGGA," + hhmmss + "," + latitude + "," + longitude + "," +
                               std::to_string(quality) + ",08,1.9,545.4,M,46.9,M,,"),
            fixtures::Sentence("GPRMC," + hhmmss + ",A," + latitude + "," + longitude +
                               ",022.4,084.4,230394,003.1,W")};
}

std::vector<std::string> NumberedCycle(int i) {
    char time[16], latitude[32];
    // The start is 10:00:00, so i = 3661 gives 110101. Latitude repeats after 1000 cycles, but the
    // time still tells them apart.
    snprintf(time, sizeof time, "%02d%02d%02d", 10 + i / 3600, i / 60 % 60, i % 60);
    snprintf(latitude, sizeof latitude, "4807.%03d,N", i % 1000);
    return Cycle(latitude, "01131.000,E", time);
}

double Number(const std::string &json, const std::string &name) {
    // The quotes and colon are part of the search, so "lat" can't match inside a longer name; a
    // space before the colon would prevent a match.
    size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

std::string Text(const std::string &json, const std::string &name) {
    size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos)
        return {};
    // Skips the name, three quotes and a colon: for "tid" the value starts 7 characters after the
    // match.
    size_t start = at + name.size() + 4;
    return json.substr(start, json.find('"', start) - start);
}

long long RecordSeconds(const FixRecord &fix) {
    SYSTEMTIME utc;
    if (!FileTimeToSystemTime(&fix.fixTime, &utc))
        return -1;
    // tm counts years from 1900 and months from 0, so March 1994 is 94 and 2. timegm takes the
    // fields as UTC, whatever the machine's time zone.
    std::tm calendar{};
    calendar.tm_year = utc.wYear - 1900;
    calendar.tm_mon = utc.wMonth - 1;
    calendar.tm_mday = utc.wDay;
    calendar.tm_hour = utc.wHour;
    calendar.tm_min = utc.wMinute;
    calendar.tm_sec = utc.wSecond;
    return static_cast<long long>(timegm(&calendar));
}

// User, Password and Tls keep whatever the profile already holds.
void WriteSettings(uint16_t port, const std::wstring &prefix, int qos, bool nmea) {
    ProfileWriteString(L"mqtt", L"Host", L"127.0.0.1");
    ProfileWriteInt(L"mqtt", L"Port", port);
    ProfileWriteString(L"mqtt", L"Prefix", prefix.c_str());
    ProfileWriteString(L"mqtt", L"ClientId", (L"test-" + std::to_wstring(port)).c_str());
    ProfileWriteInt(L"mqtt", L"Qos", qos);
    ProfileWriteInt(L"mqtt", L"Nmea", nmea ? 1 : 0);
    ProfileWriteInt(L"mqtt", L"KeepAlive", 10);
}

namespace {

bool OpenSsl(const std::vector<std::string> &args) {
    fixtures::ProgramResult r = fixtures::RunProgram("/usr/bin/openssl", args, 60);
    if (r.status != 0)
        fprintf(stderr, "openssl %s: %s\n", args[0].c_str(), r.err.c_str());
    return r.status == 0;
}

// -nodes leaves the key unencrypted, so openssl asks for no passphrase.
bool SelfSigned(const std::string &key, const std::string &cert, const std::string &name) {
    return OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name});
}

} // namespace

bool MakeCertificates(const std::string &folder, Certificates *out) {
    out->ca = folder + "/ca.pem";
    out->otherCa = folder + "/other-ca.pem";
    out->serverCert = folder + "/server.pem";
    out->serverKey = folder + "/server.key";
    std::string csr = folder + "/server.csr", extensions = folder + "/server.ext";
    // The temporary stream closes at the end of this statement, so the text is on file before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    // Order matters: signing the server's request needs the CA's key and certificate. The first
    // failure stops the chain.
    return SelfSigned(folder + "/ca.key", out->ca, "Test CA") &&
           SelfSigned(folder + "/other-ca.key", out->otherCa, "Other CA") &&
           OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", out->serverKey, "-out", csr, "-subj", "/CN=localhost"}) &&
           OpenSsl({"x509", "-req", "-in", csr, "-CA", out->ca, "-CAkey", folder + "/ca.key",
                    "-CAcreateserial", "-out", out->serverCert, "-days", "2", "-extfile",
                    extensions});
}

} // namespace mqtttest
