/*
 * Client bytes enter through Receive, which calls Advance for timed events and then, by state,
 * parses a command, abandons a dial or feeds the remote unit. All output goes through Send into
 * one queue ordered by due time, which TakeDue empties. The clock comes in as arguments that must
 * not go backwards, and Advance has to run before TakeDue for fresh events to appear. NextEventMs
 * repeats the conditions of Advance, so the two must change together.
 */
#include "tools/modemsim/modem_device.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace modemsim {

namespace {

const char *const kResultOutcomes[] = {"CONNECT",   "BUSY",  "NO CARRIER", "NO DIALTONE",
                                       "NO ANSWER", "ERROR", "OK"};
// Commands longer than this are refused with ERROR, as a modem's command buffer is small.
constexpr size_t kCommandBufferSize = 256;
// A stream nobody reads is not queued without end: cycles are dropped past this many bytes.
constexpr size_t kStreamBacklogLimit = 16384;

std::string Upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Text of only blanks and tabs becomes empty, and callers skip it, so a bare CR gets no result
// code.
std::string Trim(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool IsDialOutcome(const std::string &outcome) {
    for (const char *o : kResultOutcomes)
        if (outcome == o)
            return true;
    return outcome == "silent" || outcome == "noise";
}

ModemDevice::ModemDevice(const ModemOptions &options, int64_t nowMs)
    : options_(options), echo_(options.echo) {
    for (std::string &c : options_.errorCommands)
        c = Upper(c);
    if (options_.unsolicitedEveryMs > 0)
        nextUnsolicited_ = nowMs + options_.unsolicitedEveryMs;
    // The line below and Advance both divide by the rate, so zero must not get through. Rate 4
    // gives 0.25 seconds per cycle and a 250 ms interval.
    if (options_.rate <= 0)
        options_.rate = 1.0;
    options_.generator.secondsPerCycle = 1.0 / options_.rate;
    if (options_.startOnLine) {
        state_ = State::OnLine;
        lastOnLineByte_ = nowMs;
        generator_ = std::make_unique<nmeagen::NmeaGenerator>(options_.generator);
        streaming_ = true;
        nextCycle_ = nowMs;
    }
}

// Advance runs before each byte, since a due outcome or an ended guard time decides which state
// reads it. All bytes of one call share one time, so with a guard time set, "+++ATH" arriving in
// one piece is data, not an escape.
void ModemDevice::Receive(const char *data, size_t length, int64_t nowMs) {
    for (size_t i = 0; i < length; ++i) {
        Advance(nowMs);
        switch (state_) {
        case State::Command:
        case State::OnLineCommand:
            CommandByte(data[i], nowMs);
            break;
        case State::Dialling:
            // A key pressed while the modem dials abandons the call (a line feed that
            // follows the dial command's carriage return is no key).
            if (data[i] == '\n')
                break;
            state_ = State::Command;
            Reply("NO CARRIER", nowMs);
            break;
        case State::OnLine:
            OnLineByte(data[i], nowMs);
            break;
        }
    }
}

void ModemDevice::CommandByte(char c, int64_t now) {
    // Echo is queued before the byte acts, so ATE0 is still echoed through its CR.
    if (echo_)
        Send(std::string(1, c), now, false);
    if (c == '\r') {
        std::string line = Trim(commandLine_);
        commandLine_.clear();
        if (!line.empty())
            ExecuteCommandLine(line, now);
    } else if (c == '\b' || c == 0x7F) {
        if (!commandLine_.empty())
            commandLine_.pop_back();
    } else if (c != '\n') {
        // One byte past the buffer marks the line as too long; it is refused at its CR.
        if (commandLine_.size() <= kCommandBufferSize)
            commandLine_ += c;
    }
}

// Commands take effect one by one and are not undone by a later error: "ATE1?" turns echo on and
// then answers ERROR at the question mark. A line gets one result code at its end, or none yet if
// it dials.
void ModemDevice::ExecuteCommandLine(const std::string &line, int64_t now) {
    const std::string upper = Upper(line);
    if (upper.size() > kCommandBufferSize || upper.compare(0, 2, "AT") != 0 ||
        std::find(options_.errorCommands.begin(), options_.errorCommands.end(), upper) !=
            options_.errorCommands.end()) {
        Reply("ERROR", now);
        return;
    }
    // A command line may chain several commands ("ATE0V1&FS0=0"): apply the ones that
    // matter here and accept the others.
    const std::string body = upper.substr(2);
    // Remembered because the rest of the line still runs: ATHE1 on a kept call hangs up, sets echo
    // and answers NO CARRIER.
    bool hungUp = false;
    size_t i = 0;
    while (i < body.size()) {
        char c = body[i++];
        if (c == ' ')
            continue;
        // The rest of the line is taken as the number and not checked. No reply comes here;
        // Advance gives the outcome at dialDue_. A kept call rules out a new dial.
        if (c == 'D') {
            if (state_ != State::Command) {
                Reply("ERROR", now);
                return;
            }
            state_ = State::Dialling;
            dialDue_ = now + options_.dialDelayMs;
            nextNoise_ = now + options_.noiseEveryMs;
            return;
        }
        if (c == '+' || c == '#' || c == '%' || c == '\\')
            break; // an extended command takes the rest of the line
        // c stays '&' while its letter is skipped, so AT&H0 cannot reach the H case and hang up.
        if (c == '&') {
            if (i < body.size())
                ++i;
        } else if (c == 'S') {
            while (i < body.size() && IsDigit(body[i]))
                ++i;
            if (i < body.size() && body[i] == '?')
                ++i;
            else if (i < body.size() && body[i] == '=') {
                ++i;
                while (i < body.size() && IsDigit(body[i]))
                    ++i;
            }
            continue;
        } else if (c < 'A' || c > 'Z') {
            Reply("ERROR", now);
            return;
        }
        // A missing number counts as 0, so ATH equals ATH0; the cap at 1000 keeps long digit
        // strings from overflowing.
        int argument = 0;
        while (i < body.size() && IsDigit(body[i]))
            argument = std::min(argument * 10 + (body[i++] - '0'), 1000);
        switch (c) {
        case 'E':
            echo_ = argument != 0;
            break;
        case 'Z':
            echo_ = options_.echo;
            if (state_ == State::OnLineCommand) {
                HangUp();
                hungUp = true;
            }
            break;
        case 'H':
            if (argument == 0 && state_ == State::OnLineCommand) {
                HangUp();
                hungUp = true;
            }
            break;
        case 'O':
            if (state_ != State::OnLineCommand) {
                Reply("ERROR", now);
                return;
            }
            state_ = State::OnLine;
            lastOnLineByte_ = now;
            Reply(options_.connectText, now);
            return;
        default:
            break;
        }
    }
    Reply(hungUp ? "NO CARRIER" : "OK", now);
}

// With a guard of 250 and the last byte at 1000, a plus at 1250 counts, and the next two count
// however soon they follow. A third at 1260 sets escapeDue_ to 1510; any byte before then, even a
// fourth plus, turns the held ones into unit data.
void ModemDevice::OnLineByte(char c, int64_t now) {
    const int64_t quiet = now - lastOnLineByte_;
    lastOnLineByte_ = now;
    if (c == '+' && plusCount_ < 3 &&
        (plusCount_ > 0 || options_.guardMs == 0 || quiet >= options_.guardMs)) {
        if (++plusCount_ == 3) {
            if (options_.guardMs == 0) {
                plusCount_ = 0;
                state_ = State::OnLineCommand;
                Reply("OK", now);
            } else {
                escapeDue_ = now + options_.guardMs;
            }
        }
        return;
    }
    // Not an escape after all: the plusses were data.
    std::string data(static_cast<size_t>(plusCount_), '+');
    data += c;
    plusCount_ = 0;
    escapeDue_ = 0;
    for (char d : data) {
        if (d == '\r' || d == '\n') {
            std::string line = Trim(unitLine_);
            unitLine_.clear();
            if (!line.empty())
                UnitLine(line, now);
        } else if (unitLine_.size() < kCommandBufferSize) {
            unitLine_ += d;
        }
    }
}

// JECHO matches as a prefix, the others exactly, and unknown lines get no answer. With jechoTry 3
// the first two tries of a call stay unanswered and every later one is answered.
void ModemDevice::UnitLine(const std::string &line, int64_t now) {
    if (line.compare(0, 5, "JECHO") == 0) {
        ++jechoCount_;
        if (options_.jechoTry > 0 && jechoCount_ >= options_.jechoTry)
            Send(options_.jechoReply + "\r\n", now, true);
    } else if (line == "GPS1") {
        Send("OK\r\n", now, true);
    } else if (line == "NMEA") {
        Send("OK\r\n", now, true);
        // Kept across calls: HangUp stops the stream but leaves the generator, so a later call
        // carries on from its last cycle.
        if (!generator_)
            generator_ = std::make_unique<nmeagen::NmeaGenerator>(options_.generator);
        streaming_ = true;
        nextCycle_ = now;
    }
}

// Echo keeps its setting, but a half-typed command must go, or it would run into the next client's
// first line.
void ModemDevice::LineClosed() {
    if (state_ != State::Command)
        HangUp();
    commandLine_.clear();
    out_.clear();
}

void ModemDevice::HangUp() {
    state_ = State::Command;
    streaming_ = false;
    jechoCount_ = 0;
    plusCount_ = 0;
    escapeDue_ = 0;
    unitLine_.clear();
}

void ModemDevice::Advance(int64_t now) {
    if (state_ != State::OnLine && options_.unsolicitedEveryMs > 0 &&
        !options_.unsolicited.empty()) {
        // With a period of 1000 and a line due at 2000, a call at 5000 sends one line and plans
        // the next for 6000. The schedule stands still on line, so this happens after long calls
        // too.
        if (nextUnsolicited_ <= now - options_.unsolicitedEveryMs)
            nextUnsolicited_ = now; // after a stall, one line rather than a burst
        while (nextUnsolicited_ <= now) {
            Send("\r\n" + options_.unsolicited + "\r\n", now, true);
            nextUnsolicited_ += options_.unsolicitedEveryMs;
        }
    }
    if (state_ == State::Dialling) {
        if (options_.dialOutcome == "noise") {
            // Unlike the other timers this one catches up on missed lines; the step of at least 1
            // ends the loop for an interval of 0.
            while (nextNoise_ <= now) {
                Send("\r\n" + options_.noiseText + "\r\n", now, true);
                nextNoise_ += std::max<int64_t>(options_.noiseEveryMs, 1);
            }
        } else if (options_.dialOutcome != "silent" && now >= dialDue_) {
            if (options_.dialOutcome == "CONNECT") {
                state_ = State::OnLine;
                lastOnLineByte_ = now;
                jechoCount_ = 0;
                Reply(options_.connectText, now);
            } else {
                state_ = State::Command;
                Reply(options_.dialOutcome, now);
            }
        }
    }
    // Checked before the stream, so no cycle follows the guard time's OK in the same call.
    if (state_ == State::OnLine && escapeDue_ != 0 && now >= escapeDue_) {
        escapeDue_ = 0;
        plusCount_ = 0;
        state_ = State::OnLineCommand;
        Reply("OK", now);
    }
    if (state_ == State::OnLine && streaming_) {
        // Rate 3 gives 333 ms; the floor of 1 keeps the loop moving above 2000 cycles per second,
        // where rounding gives 0.
        const int64_t interval = std::max<int64_t>(std::llround(1000.0 / options_.rate), 1);
        if (nextCycle_ < now - interval)
            nextCycle_ = now;
        while (nextCycle_ <= now) {
            // Drawn even when the queue is full, so a dropped cycle leaves a gap instead of
            // shifting later ones.
            std::vector<std::string> cycle = generator_->NextCycle();
            if (Queued() < kStreamBacklogLimit)
                for (const std::string &s : cycle)
                    Send(s, now, false);
            nextCycle_ += interval;
        }
    }
}

int64_t ModemDevice::NextEventMs() const {
    int64_t next = INT64_MAX;
    // Can be 0, after Unsend, or otherwise in the past; the caller has to clamp the wait.
    if (!out_.empty())
        next = std::min(next, out_.front().due);
    if (state_ != State::OnLine && options_.unsolicitedEveryMs > 0 && !options_.unsolicited.empty())
        next = std::min(next, nextUnsolicited_);
    if (state_ == State::Dialling) {
        if (options_.dialOutcome == "noise")
            next = std::min(next, nextNoise_);
        else if (options_.dialOutcome != "silent")
            next = std::min(next, dialDue_);
    }
    if (state_ == State::OnLine && escapeDue_ != 0)
        next = std::min(next, escapeDue_);
    if (state_ == State::OnLine && streaming_)
        next = std::min(next, nextCycle_);
    return next;
}

void ModemDevice::Reply(const std::string &text, int64_t now) {
    if (options_.unsolicitedBeforeReplies && !options_.unsolicited.empty())
        Send("\r\n" + options_.unsolicited + "\r\n", now, true);
    Send("\r\n" + text + "\r\n", now, true);
}

// Nothing may be due before the piece ahead of it. With splitBytes 4, splitDelayMs 20 and now 100,
// "\r\nOK\r\n" becomes four bytes at 100 and two at 120; bytes sent at 110 then wait for 120 as
// well.
void ModemDevice::Send(const std::string &bytes, int64_t now, bool split) {
    int64_t due = out_.empty() ? now : std::max(now, out_.back().due);
    if (!split || options_.splitBytes == 0 || bytes.size() <= options_.splitBytes) {
        if (!out_.empty() && out_.back().due == due)
            out_.back().bytes += bytes; // same moment: one write
        else
            out_.push_back({due, bytes});
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += options_.splitBytes) {
        if (at > 0)
            due += options_.splitDelayMs;
        out_.push_back({due, bytes.substr(at, options_.splitBytes)});
    }
}

std::string ModemDevice::TakeDue(int64_t nowMs) {
    std::string bytes;
    while (!out_.empty() && out_.front().due <= nowMs) {
        bytes += out_.front().bytes;
        out_.pop_front();
    }
    return bytes;
}

// Time 0 makes the bytes due at once and ahead of all others. Return them before the next TakeDue,
// or the order is lost.
void ModemDevice::Unsend(std::string bytes) {
    if (!bytes.empty())
        out_.push_front({0, std::move(bytes)});
}

size_t ModemDevice::Queued() const {
    size_t total = 0;
    for (const Piece &p : out_)
        total += p.bytes.size();
    return total;
}

} // namespace modemsim
