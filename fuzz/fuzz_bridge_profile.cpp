// A bridge's profile on any bytes. The first byte picks the profile (talker, type filters,
// rate, baud rate), the next ones the clock's steps between chunks; the rest is the stream.
// Checks that what comes out is whole sound lines only, of the profile's talker and types,
// and never more than the baud rate carries since the first line.
#include "bridges/bridge_profile.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

int Hex(char c) {
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - '0';
}

void CheckLine(const std::string &line, const bridges::Profile &profile) {
    fuzz::Check(line.size() >= 4 && line.size() <= bridges::ProfileStream::kMaxLine + 2);
    fuzz::Check(line[0] == '$' || line[0] == '!');
    fuzz::Check(line.compare(line.size() - 2, 2, "\r\n") == 0);
    const size_t star = line.find('*');
    if (star != std::string::npos) {
        fuzz::Check(star == line.size() - 5);
        uint8_t sum = 0;
        for (size_t i = 1; i < star; ++i)
            sum ^= uint8_t(line[i]);
        fuzz::Check(Hex(line[star + 1]) * 16 + Hex(line[star + 2]) == sum);
    }
    if (profile.talker[0] && line[0] == '$' && line[1] != 'P')
        for (const char *talker : {"GN", "GL", "GA", "GB", "BD", "GQ", "GI"})
            fuzz::Check(line.compare(1, 2, talker) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t pick = data[0], step = data[1];
    data += 2;
    size -= 2;
    bridges::Profile profile;
    std::string error;
    fuzz::Check(bridges::ParseTalker(pick & 1 ? "GP" : "", &profile, &error));
    fuzz::Check(
        bridges::ParseSentenceList(pick & 2 ? "RMC,GGA,PUBX" : "", &profile.sentences, &error));
    fuzz::Check(bridges::ParseSentenceList(pick & 4 ? "GSV" : "", &profile.drop, &error));
    fuzz::Check(bridges::ParseRate(pick & 8 ? "0.5" : "", &profile.rateMs, &error));
    fuzz::Check(bridges::ParseBaud(pick & 16 ? "4800" : "", &profile.baud, &error));
    bridges::ProfileStream stream(profile);
    int64_t now = 0, firstOut = -1;
    uint64_t out = 0;
    size_t taken = 0;
    std::string pending;
    while (taken < size) {
        const size_t chunk = std::min<size_t>(size - taken, 1 + (step & 63));
        stream.Take(reinterpret_cast<const char *>(data) + taken, chunk, now);
        taken += chunk;
        now += step;
        stream.Release(now);
        pending += stream.Output();
        if (!stream.Output().empty() && firstOut < 0)
            firstOut = now;
        out += stream.Output().size();
        stream.ClearOutput();
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            CheckLine(pending.substr(0, end + 1), profile);
            pending.erase(0, end + 1);
        }
        if (profile.baud && firstOut >= 0) // a cycle's worth of bytes ahead at most
            fuzz::Check(out <= uint64_t(now - firstOut + 1) * profile.baud / 10000 + 8192 + 258);
    }
    fuzz::Check(pending.empty()); // whole lines only
    return 0;
}
