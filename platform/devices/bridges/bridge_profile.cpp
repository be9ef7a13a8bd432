// The profile works on whole receiver cycles: a rewrite needs them to keep one sentence of
// each type, a rate and a pace to keep or drop cycles whole, and a filter alone gains by
// them too: a cycle goes to the clients in one send each, not a send per sentence that
// passed (what makes a profiled bridge cheaper per sentence than an unprofiled one). Where a
// cycle ends is the cycle-end learner's answer (support/cycle_end.h), the engine's own rule:
// a sentence with another time begins the next cycle, and once the receiver's last line of a
// cycle is learnt (RMC first or last alike) the cycle is sent right after that line, not when
// the next one begins. Sentences without a time (GSA, GSV, VTG) belong to the cycle in
// progress. The first cycle after a start or a break may have lost its beginning: a profile
// that thins or paces drops it.
//
// Duplicates: a receiver may send one sentence for several talkers in a cycle ($GPGGA and
// $GNGGA). Rewritten to one talker they would reach the consumer twice, so of each type the
// combined one ($GN) is kept, or, when there is none, the talker that came first (the GSV
// group of one constellation, whole, instead of groups whose numbers clash).
//
// Pacing: a cycle is admitted when the line is idle, and its lines are handed on as a line
// of that baud rate would have finished carrying them (ten bits a byte), and never more of
// them in any one second than the line carries in a second; a cycle that comes while the
// line is still busy is dropped whole and counted.
#include "bridges/bridge_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bridges {

namespace {

constexpr const char *kNavigationTalkers[] = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"};

// The standard sentence types a receiver or an instrument sends.
constexpr const char *kKnownTypes[] = {
    "AAM", "ALM", "APB", "BOD", "BWC", "BWR", "BWW", "DBK", "DBS", "DBT", "DPT", "DTM",
    "GBS", "GGA", "GLL", "GNS", "GRS", "GSA", "GST", "GSV", "HDG", "HDM", "HDT", "MTW",
    "MWD", "MWV", "RMA", "RMB", "RMC", "ROT", "RPM", "RSA", "RTE", "THS", "TXT", "VBW",
    "VDM", "VDO", "VHW", "VLW", "VTG", "VWR", "WCV", "WPL", "XTE", "ZDA"};

// The serial line rates a port can be set to.
constexpr uint32_t kBaudRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                   19200, 38400, 57600, 115200, 230400, 460800, 921600};

constexpr int64_t kDayMs = 86400000;
// The second over which a pace counts what it hands on, with a little more so that a
// consumer's own timing of the lines never finds more than a second's worth in a second.
constexpr int64_t kPaceWindowMs = 1010;

bool IsNavigationTalker(const char *two) {
    for (const char *talker : kNavigationTalkers)
        if (two[0] == talker[0] && two[1] == talker[1])
            return true;
    return false;
}

bool KnownType(const std::string &type) {
    for (const char *known : kKnownTypes)
        if (type == known)
            return true;
    // A proprietary address: P, a maker's code and its own type, "PUBX", "PGRME".
    if (type.size() >= 2 && type.size() <= kMaxTypeChars && type[0] == 'P')
        return std::all_of(type.begin(), type.end(),
                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    return false;
}

int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

uint8_t Checksum(const char *from, const char *to) {
    uint8_t sum = 0;
    for (; from < to; ++from)
        sum ^= uint8_t(*from);
    return sum;
}

void CopyType(char *to, std::string_view type) {
    const size_t n = std::min(type.size(), kMaxTypeChars);
    std::memcpy(to, type.data(), n);
    to[n] = '\0';
}

} // namespace

bool SentenceTypes::Has(std::string_view type) const {
    for (size_t i = 0; i < count; ++i)
        if (type == names[i])
            return true;
    return false;
}

bool ParseTalker(const std::string &text, Profile *profile, std::string *error) {
    profile->talker[0] = '\0';
    if (text.empty())
        return true;
    if (text.size() != 2 || !IsNavigationTalker(text.c_str())) {
        *error = "unknown talker '" + text + "' (GP, GN, GL, GA, GB, BD, GQ or GI)";
        return false;
    }
    std::memcpy(profile->talker, text.c_str(), 3);
    return true;
}

bool ParseSentenceList(const std::string &text, SentenceTypes *types, std::string *error) {
    *types = SentenceTypes{};
    if (text.empty())
        return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string type =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!KnownType(type)) {
            *error = type.empty() ? "empty sentence type in '" + text + "'"
                                  : "unknown sentence type '" + type + "'";
            return false;
        }
        if (!types->Has(type)) {
            if (types->count == kMaxProfileTypes) {
                *error = "more than " + std::to_string(kMaxProfileTypes) + " sentence types";
                return false;
            }
            CopyType(types->names[types->count++], type);
        }
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool ParseRate(const std::string &text, uint32_t *rateMs, std::string *error) {
    *rateMs = 0;
    if (text.empty())
        return true;
    // Seconds with up to three decimals, more than 0, at most a day.
    uint64_t ms = 0;
    size_t i = 0, decimals = 0;
    bool point = false, digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9' && (!point || decimals < 3) && ms <= kDayMs) {
            ms = ms * 10 + uint64_t(c - '0');
            digits = true;
            decimals += point;
        } else {
            break;
        }
    }
    for (; decimals < 3; ++decimals)
        ms *= 10;
    if (i != text.size() || !digits || ms == 0 || ms > uint64_t(kDayMs)) {
        *error = "bad rate '" + text + "' (seconds, more than 0, at most 86400)";
        return false;
    }
    *rateMs = uint32_t(ms);
    return true;
}

bool ParseBaud(const std::string &text, uint32_t *baud, std::string *error) {
    *baud = 0;
    if (text.empty())
        return true;
    for (uint32_t rate : kBaudRates)
        if (text == std::to_string(rate)) {
            *baud = rate;
            return true;
        }
    *error = "bad baud rate '" + text + "' (a serial line's: 110, 300, ... 4800, 9600, ... 921600)";
    return false;
}

std::string RateText(uint32_t rateMs) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", rateMs / 1000, rateMs % 1000);
    std::string seconds = text;
    while (seconds.back() == '0')
        seconds.pop_back();
    if (seconds.back() == '.')
        seconds.pop_back();
    return seconds;
}

std::string ProfileText(const Profile &profile) {
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : " ") + part; };
    auto list = [](const SentenceTypes &types) {
        std::string names;
        for (size_t i = 0; i < types.count; ++i)
            names += (i ? "," : "") + std::string(types.names[i]);
        return names;
    };
    if (profile.talker[0])
        add("talker=" + std::string(profile.talker));
    if (profile.sentences.count)
        add("sentences=" + list(profile.sentences));
    if (profile.drop.count)
        add("drop=" + list(profile.drop));
    if (profile.rateMs)
        add("rate=" + RateText(profile.rateMs));
    if (profile.baud)
        add("baud=" + std::to_string(profile.baud));
    return text;
}

ProfileStream::ProfileStream(const Profile &profile) : profile_(profile) {
    scratch_.reserve(kMaxLine + 8);
    cycle_.reserve(kMaxCycleBytes + kMaxLine + 8);
    paced_.reserve(kMaxCycleBytes + kMaxLine + 8);
    out_.reserve(2 * (kMaxCycleBytes + kMaxLine + 8));
}

void ProfileStream::Take(const char *bytes, size_t count, int64_t nowMs) {
    Release(nowMs);
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (overlong_)
                ++drops_.badLines;
            else
                TakeLine(line_,
                         lineLength_ && line_[lineLength_ - 1] == '\r' ? lineLength_ - 1
                                                                       : lineLength_,
                         nowMs);
            lineLength_ = 0;
            overlong_ = false;
        } else if (lineLength_ < kMaxLine) {
            line_[lineLength_++] = c;
        } else {
            overlong_ = true;
        }
    }
}

void ProfileStream::Break() {
    lineLength_ = 0;
    overlong_ = false;
    cycle_.clear();
    lineCount_ = 0;
    cycleTime_ = -1;
    cycleWhole_ = false;
    cycleEnd_.Reset(); // what was learnt may not hold across the gap
}

void ProfileStream::TakeLine(const char *line, size_t length, int64_t nowMs) {
    if (length == 0)
        return;
    // A sound sentence: '$' or '!', an address, and a checksum that holds when there is one.
    const char *end = line + length;
    const char *star = length >= 4 && end[-3] == '*' ? end - 3 : nullptr;
    if ((line[0] != '$' && line[0] != '!') || std::memchr(line, '*', length) != star ||
        (star && (Hex(star[1]) < 0 || Hex(star[2]) < 0 ||
                  Checksum(line + 1, star) != uint8_t(Hex(star[1]) * 16 + Hex(star[2]))))) {
        ++drops_.badLines;
        return;
    }
    const char *body = star ? star : end;
    const char *comma = static_cast<const char *>(std::memchr(line, ',', size_t(body - line)));
    const char *addressEnd = comma ? comma : body;
    const size_t addressLength = size_t(addressEnd - line - 1);
    if (addressLength < 2 || addressLength > kMaxTypeChars + 2) {
        ++drops_.badLines;
        return;
    }
    const bool proprietary = line[0] == '$' && line[1] == 'P';
    const bool navigation = !proprietary && line[0] == '$' && IsNavigationTalker(line + 1);
    const std::string_view type = proprietary ? std::string_view(line + 1, addressLength)
                                              : std::string_view(line + 3, addressLength - 2);

    // Where the receiver's cycle ends, told by the learner from every sound line (whatever
    // the profile lets through).
    const unsigned marks = cycleEnd_.Take(line, length);
    if (marks & CycleEndLearner::kEndsBefore)
        CloseCycle(nowMs);
    if (cycleTime_ < 0)
        cycleTime_ = CycleEndLearner::TimeOf(line, length);
    const bool endsCycle = marks & CycleEndLearner::kEndsAfter;

    if ((profile_.sentences.count && !profile_.sentences.Has(type)) || profile_.drop.Has(type)) {
        if (endsCycle)
            CloseCycle(nowMs);
        return;
    }

    // The line as it is to be sent: the talker rewritten (and the checksum with it).
    const char *text = line;
    size_t textLength = length;
    if (navigation && profile_.talker[0] &&
        (line[1] != profile_.talker[0] || line[2] != profile_.talker[1])) {
        scratch_.assign(line, length);
        scratch_[1] = profile_.talker[0];
        scratch_[2] = profile_.talker[1];
        if (star) {
            static const char kDigits[] = "0123456789ABCDEF";
            const uint8_t sum = Checksum(scratch_.data() + 1, scratch_.data() + (star - line));
            scratch_[size_t(star - line) + 1] = kDigits[sum >> 4];
            scratch_[size_t(star - line) + 2] = kDigits[sum & 15];
        }
        text = scratch_.data();
    }

    if (lineCount_ == kMaxCycleLines || cycle_.size() + textLength + 2 > kMaxCycleBytes)
        CloseCycle(nowMs); // not a receiver's cycle: sent as far as it came
    LineInfo &info = lines_[lineCount_++];
    info.offset = uint32_t(cycle_.size());
    info.length = uint32_t(textLength + 2);
    CopyType(info.type, type);
    info.talker[0] = navigation ? line[1] : '\0';
    info.talker[1] = navigation ? line[2] : '\0';
    info.talker[2] = '\0';
    cycle_.append(text, textLength);
    cycle_.append("\r\n");
    if (endsCycle)
        CloseCycle(nowMs);
}

// Appends the cycle's kept lines.
void ProfileStream::AppendKept(std::string *to) {
    for (size_t i = 0; i < lineCount_; ++i)
        if (keep_[i])
            to->append(cycle_, lines_[i].offset, lines_[i].length);
}

void ProfileStream::CloseCycle(int64_t nowMs) {
    const bool whole = cycleWhole_;
    const int64_t time = cycleTime_;
    cycleWhole_ = true;
    cycleTime_ = -1;
    if (lineCount_ == 0)
        return;
    // Of each type, one talker: the combined one, else the first.
    size_t bytes = 0;
    for (size_t i = 0; i < lineCount_; ++i) {
        keep_[i] = true;
        const LineInfo &line = lines_[i];
        if (profile_.talker[0] && line.talker[0]) {
            const char *chosen = nullptr;
            for (size_t k = 0; k < lineCount_; ++k) {
                const LineInfo &other = lines_[k];
                if (!other.talker[0] || std::strcmp(other.type, line.type) != 0)
                    continue;
                if (std::strcmp(other.talker, "GN") == 0) {
                    chosen = "GN";
                    break;
                }
                if (!chosen)
                    chosen = other.talker;
            }
            keep_[i] = std::strcmp(chosen, line.talker) == 0;
        }
        if (keep_[i])
            bytes += line.length;
    }
    bool send = true;
    if (profile_.rateMs || profile_.baud)
        send = whole; // the first cycle may lack its start
    if (profile_.rateMs) {
        // The first cycle of each period of the receiver's day: periods start at whole
        // multiples of the rate (a rate of 1: every whole second), so the choice does not
        // drift, and a receiver whose time jitters around the start still gives one a period.
        const int64_t slot = time < 0 ? -1 : time / profile_.rateMs;
        send = send && slot >= 0 && lastSlot_ >= 0 && slot != lastSlot_;
        if (slot >= 0)
            lastSlot_ = slot;
    }
    if (send && bytes && profile_.baud) {
        Release(nowMs);
        if (pacedNext_ < pacedCount_ || nowMs < lineFreeMs_) {
            ++drops_.cycles;
            drops_.bytes += bytes;
        } else {
            // The lines handed on in the last second (of the cycle before, all released by
            // now), then this cycle's as they are scheduled: no second holds more than the
            // line carries in one, baud / 10 bytes (a line alone longer than that goes alone).
            struct Sent {
                int64_t dueMs;
                uint32_t length;
            } window[2 * kMaxCycleLines];
            size_t windowFirst = 0, windowCount = 0;
            for (size_t i = 0; i < pacedCount_; ++i)
                if (pacedLines_[i].dueMs > nowMs - kPaceWindowMs)
                    window[windowCount++] = {pacedLines_[i].dueMs, pacedLines_[i].length};
            const uint64_t perSecond = profile_.baud / 10;
            paced_.clear();
            pacedCount_ = pacedNext_ = 0;
            uint64_t carried = 0;
            int64_t lastDue = nowMs;
            for (size_t i = 0; i < lineCount_; ++i) {
                if (!keep_[i])
                    continue;
                Paced &paced = pacedLines_[pacedCount_++];
                paced.offset = uint32_t(paced_.size());
                paced.length = lines_[i].length;
                carried += lines_[i].length;
                // When the line would have finished carrying it, and not before the bytes of
                // the second up to then leave room for it.
                int64_t due =
                    std::max(lastDue, nowMs + int64_t((carried * 10 * 1000 + profile_.baud - 1) /
                                                      profile_.baud));
                for (;;) {
                    uint64_t inSecond = 0;
                    while (windowFirst < windowCount &&
                           window[windowFirst].dueMs <= due - kPaceWindowMs)
                        ++windowFirst;
                    for (size_t k = windowFirst; k < windowCount; ++k)
                        inSecond += window[k].length;
                    if (inSecond == 0 || inSecond + paced.length <= perSecond)
                        break;
                    due = window[windowFirst].dueMs + kPaceWindowMs; // the oldest has left
                }
                paced.dueMs = lastDue = due;
                window[windowCount++] = {due, paced.length};
                paced_.append(cycle_, lines_[i].offset, lines_[i].length);
            }
            lineFreeMs_ = pacedLines_[pacedCount_ - 1].dueMs;
        }
    } else if (send) {
        AppendKept(&out_);
    }
    cycle_.clear();
    lineCount_ = 0;
}

void ProfileStream::Release(int64_t nowMs) {
    while (pacedNext_ < pacedCount_ && pacedLines_[pacedNext_].dueMs <= nowMs) {
        // A line handed on late (the bridge was busy) moves the ones after it as late, so
        // the spacing the pace chose holds between the moments the lines really went.
        const int64_t late = nowMs - pacedLines_[pacedNext_].dueMs;
        if (late > 0) {
            for (size_t i = pacedNext_; i < pacedCount_; ++i)
                pacedLines_[i].dueMs += late;
            lineFreeMs_ += late;
        }
        const Paced &paced = pacedLines_[pacedNext_++];
        out_.append(paced_, paced.offset, paced.length);
    }
}

int ProfileStream::MsUntilDue(int64_t nowMs) const {
    if (pacedNext_ >= pacedCount_)
        return -1;
    return int(std::max<int64_t>(0, pacedLines_[pacedNext_].dueMs - nowMs));
}

void DropsReporter::Check(const ProfileStream &stream, int64_t nowMs) {
    if (stream.DropVersion() == told_ || nowMs < nextMs_)
        return;
    told_ = stream.DropVersion();
    nextMs_ = nowMs + kEveryMs;
    if (report_)
        report_(stream.Drops());
}

int DropsReporter::MsUntilDue(const ProfileStream &stream, int64_t nowMs) const {
    if (stream.DropVersion() == told_)
        return -1;
    return int(std::max<int64_t>(0, nextMs_ - nowMs));
}

void InstallProfile(const Profile &profile, DropsReporter::Report report,
                    std::unique_ptr<ProfileStream> *stream,
                    std::unique_ptr<DropsReporter> *reporter) {
    if (profile.Empty()) {
        stream->reset();
        reporter->reset();
        return;
    }
    *stream = std::make_unique<ProfileStream>(profile);
    *reporter = std::make_unique<DropsReporter>(std::move(report));
}

} // namespace bridges
