// A bridge's profile: the stream one consumer wants, cut from the port's. Talkers rewritten
// to one (a program that knows only $GP...), sentence types kept or dropped, at most one
// receiver cycle per period (chosen by the receiver's time), and the pace of a serial line
// of a given baud rate (whole cycles dropped when the stream does not fit). A bridge without
// a profile passes the port's stream as it is.
//
// Single-threaded: used by the thread that runs the bridge's round.
#pragma once

#include "support/cycle_end.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bridges {

constexpr size_t kMaxProfileTypes = 16;
constexpr size_t kMaxTypeChars = 8; // "RMC"; a proprietary address, "PUBX", up to 8

// Sentence types, as named in the sentence's address after its talker ("RMC" of "$GNRMC",
// "VDM" of "!AIVDM"; a proprietary sentence by its whole address, "PUBX").
struct SentenceTypes {
    size_t count = 0;
    char names[kMaxProfileTypes][kMaxTypeChars + 1] = {};

    bool Has(std::string_view type) const;
    bool operator==(const SentenceTypes &) const = default;
};

struct Profile {
    char talker[3] = {};     // "GP": every navigation talker becomes it; "" keeps them
    SentenceTypes sentences; // only these pass; none: every type
    SentenceTypes drop;      // these never pass
    uint32_t rateMs = 0;     // at most one cycle per period of receiver time; 0: every cycle
    uint32_t baud = 0;       // the pace of a serial line (8N1); 0: unpaced

    bool Empty() const {
        return !talker[0] && sentences.count == 0 && drop.count == 0 && rateMs == 0 && baud == 0;
    }
    bool operator==(const Profile &) const = default;
};

// The option texts, as typed ("GP", "RMC,GGA", "0.5", "4800"; empty: not given), read into
// *profile; false with a one-line *error naming what is wrong.
bool ParseTalker(const std::string &text, Profile *profile, std::string *error);
bool ParseSentenceList(const std::string &text, SentenceTypes *types, std::string *error);
bool ParseRate(const std::string &text, uint32_t *rateMs, std::string *error);
bool ParseBaud(const std::string &text, uint32_t *baud, std::string *error);
// "talker=GP sentences=RMC,GGA rate=1 baud=4800"; "" for no profile.
std::string ProfileText(const Profile &profile);
// The rate as seconds, "1", "0.5".
std::string RateText(uint32_t rateMs);

// What a profile has dropped so far.
struct ProfileDrops {
    uint64_t cycles = 0;   // whole cycles that did not fit the baud rate
    uint64_t bytes = 0;    // their bytes
    uint64_t badLines = 0; // lines that were not sound sentences (checksum, length)
};

// The profile applied to a stream. Buffers are sized once: taking a line allocates nothing.
class ProfileStream {
public:
    explicit ProfileStream(const Profile &profile);

    // Bytes read from the port, cut anywhere; nowMs is a monotonic clock in milliseconds
    // (the pace of --baud runs on it; every other choice is made on the receiver's time).
    void Take(const char *bytes, size_t count, int64_t nowMs);
    // The stream broke (bytes lost, a new handle): the line and the cycle in progress go.
    void Break();
    // Moves the paced lines whose time has come to the output.
    void Release(int64_t nowMs);
    // Milliseconds until the next paced line is due; -1 when none waits.
    int MsUntilDue(int64_t nowMs) const;
    // Whole lines ready to send, until ClearOutput.
    std::string_view Output() const { return out_; }
    void ClearOutput() { out_.clear(); }
    const ProfileDrops &Drops() const { return drops_; }
    // Changes each time Drops grows.
    uint64_t DropVersion() const { return drops_.cycles + drops_.badLines; }

    static constexpr size_t kMaxLine = 256;        // longer is not a sentence
    static constexpr size_t kMaxCycleLines = 128;  // a cycle this long is closed as it is
    static constexpr size_t kMaxCycleBytes = 8192; // likewise

private:
    struct LineInfo {
        uint32_t offset, length; // in cycle_
        char type[kMaxTypeChars + 1];
        char talker[3]; // the sentence's own navigation talker; "" for others
    };
    struct Paced {
        uint32_t offset, length; // in paced_
        int64_t dueMs;
    };
    void TakeLine(const char *line, size_t length, int64_t nowMs);
    void CloseCycle(int64_t nowMs);
    void AppendKept(std::string *to);

    Profile profile_;
    char line_[kMaxLine];
    size_t lineLength_ = 0;
    bool overlong_ = false;
    std::string scratch_; // one line being rewritten
    // The cycle in progress.
    std::string cycle_;
    LineInfo lines_[kMaxCycleLines];
    bool keep_[kMaxCycleLines];
    size_t lineCount_ = 0;
    int64_t cycleTime_ = -1;  // receiver time of day, ms; -1: none seen yet
    bool cycleWhole_ = false; // it began after a cycle ended (the first one may be partial)
    int64_t lastSlot_ = -1;   // rate period of the last cycle with a time
    CycleEndLearner cycleEnd_;
    // Lines admitted to the paced line, and when it is free again.
    std::string paced_;
    Paced pacedLines_[kMaxCycleLines];
    size_t pacedCount_ = 0, pacedNext_ = 0;
    int64_t lineFreeMs_ = 0;
    std::string out_;
    ProfileDrops drops_;
};

// Tells a bridge's profile drops on (to its registry key), at once for the first and then at
// most every kEveryMs, so a stream that does not fit costs a write now and then, not per cycle.
class DropsReporter {
public:
    using Report = std::function<void(const ProfileDrops &drops)>;
    static constexpr int64_t kEveryMs = 2000;

    explicit DropsReporter(Report report) : report_(std::move(report)) {}
    // Reports when the drops grew and the time has come.
    void Check(const ProfileStream &stream, int64_t nowMs);
    // Milliseconds until a grown count is due to be told; -1 when none waits.
    int MsUntilDue(const ProfileStream &stream, int64_t nowMs) const;

private:
    Report report_;
    uint64_t told_ = 0;
    int64_t nextMs_ = 0;
};

// What a bridge's SetProfile does: a stream and its reporter for a profile, neither (the plain
// stream) for an empty one.
void InstallProfile(const Profile &profile, DropsReporter::Report report,
                    std::unique_ptr<ProfileStream> *stream,
                    std::unique_ptr<DropsReporter> *reporter);

} // namespace bridges
