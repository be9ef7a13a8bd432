// What a cycle's sentences said about the fields of its fix record that the record cannot
// tell from a real 0: an altitude, a speed, a course or a satellite count left empty by the
// receiver is 0 in the record, and the record keeps only the integer part of the HDOP.
#pragma once

#include <orbimux_plugin.h>

#include <string>
#include <vector>

namespace qzmqtt {

struct FixFacts {
    bool altitude = false;   // the GGA had an altitude in metres
    bool satellites = false; // the GGA had a satellite count
    bool speed = false;      // the RMC had a speed
    bool course = false;     // the RMC had a course
    double hdop = 0;         // the GGA's HDOP as written; 0 when it had none
};

// Looks through the NMEA texts, in their order, for the GGA that gave the record's position
// and the RMC of the record's time of day (of any talker, as the engine may read them), and
// says which of their fields were filled. A field whose sentence is not found is unknown.
FixFacts ReadFacts(const FixRecord &fix, const std::vector<const std::string *> &texts);

} // namespace qzmqtt
