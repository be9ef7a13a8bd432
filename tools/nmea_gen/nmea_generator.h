// The sentence generator that gpssim and modemsim share: a receiver on a straight track at
// constant speed and course, with a fixed constellation whose positions drift and whose
// signals vary cycle by cycle. Everything is a function of the options and the cycle
// number, so a run with a given start time always produces the same bytes.
#pragma once

#include "tools/nmea_gen/nmea_checksum.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nmeagen {

struct GeneratorOptions {
    std::string talker = "GP";                                     // two letters
    std::vector<std::string> order = {"GGA", "GSA", "GSV", "RMC"}; // sentence types of a cycle
    int quality = 1;            // GGA fix quality; 0 means no fix (empty position fields)
    double latitude = 40.4168;  // start, decimal degrees, north positive
    double longitude = -3.7038; // start, decimal degrees, east positive
    double altitude = 650.0;    // metres above mean sea level
    double speedKnots = 5.0;
    double courseDegrees = 45.0;
    int satellites = 8;           // satellites in view, 0 to kMaxSatellites
    double secondsPerCycle = 1.0; // simulated time between two fixes
    int64_t startTimeMs = 0;      // UTC of the first fix, milliseconds since 1970
    unsigned badEvery = 0;        // every Nth sentence gets a wrong checksum; 0: none
    // Constellations whose GSV sets a cycle carries, each under its own talker (GP GL GA GB
    // GQ GI), `satellites` of each; empty: one set of GPS satellites under `talker`.
    std::vector<std::string> gsvTalkers;
};

constexpr int kMaxSatellites = 16;

// Sentence types the generator can write.
bool IsKnownSentence(std::string_view type);

class NmeaGenerator {
public:
    explicit NmeaGenerator(const GeneratorOptions &options);

    // The sentences of the next cycle in the configured order, each "$...*HH\r\n".
    std::vector<std::string> NextCycle();
    // Cycles produced so far.
    uint64_t Cycles() const { return cycle_; }

private:
    struct Sky;
    std::string Sentence(std::string_view body);
    void AppendCycleSentences(std::string_view type, const Sky &sky, std::vector<std::string> &out);

    GeneratorOptions options_;
    uint64_t cycle_ = 0;
    uint64_t sentences_ = 0;
    double latitude_;
    double longitude_;
};

// Option texts shared by the simulators' command lines. Each returns false with a message
// in *error when the text is not acceptable.
bool ParseSentenceOrder(const std::string &text, std::vector<std::string> *order,
                        std::string *error);
// "GP,GL,GA": talkers of constellations the generator knows, each at most once.
bool ParseGsvTalkers(const std::string &text, std::vector<std::string> *talkers,
                     std::string *error);
// "2026-12-22T10:00:00Z", "2026-12-22 10:00:00.250" (UTC; the "Z" is optional).
bool ParseUtcTime(const std::string &text, int64_t *unixMs, std::string *error);

} // namespace nmeagen

namespace nmeagen {

// Applies one generator option of a simulator's command line: --order, --quality, --talker,
// --lat, --lon, --alt, --speed (knots), --course, --satellites, --start-time, --bad-every.
// NotMine when name is none of these; Bad with a message in *error for a wrong value.
enum class OptionResult { Applied, NotMine, Bad };
OptionResult ApplyGeneratorOption(GeneratorOptions *options, std::string_view name,
                                  const std::string &value, std::string *error);
// One line per option for a --help text.
extern const char kGeneratorOptionsHelp[];
// The options' names without "--" (each takes a value), read from kGeneratorOptionsHelp, so
// that an option is taken exactly when its help line is there.
const std::vector<std::string> &GeneratorOptionNames();

} // namespace nmeagen
