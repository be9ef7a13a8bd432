// modemsim: a Hayes modem with a remote alarm unit behind it, on a pseudo-terminal. The
// device logic is ModemDevice; this file parses the command line and moves bytes between
// the pseudo-terminal and the device on real time.
#include "tools/modemsim/modem_device.h"
#include "tools/sim_common/pty_port.h"
#include "tools/sim_common/sim_runtime.h"
#include "platform/support/clock.h"

#include "cmdline/command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/inotify.h>
#include <string>
#include <unistd.h>

namespace {

// Only the modem's own options; main appends the generator's and the common ones. An option added
// here also needs an entry in OptionSpecs and a branch in ReadSettings: without the branch it goes
// to the generator and is refused unless the generator knows it.
const char kUsage[] =
    "usage: modemsim [--link PATH] [options]\n"
    "  --link PATH            make PATH a symbolic link to the pseudo-terminal\n"
    "  --log FILE             write every byte received from the client to FILE\n"
    "  --echo[=on|off]        command echo at start and after ATZ (default off)\n"
    "  --dial OUTCOME         reply to ATD: CONNECT, BUSY, NO CARRIER, NO DIALTONE,\n"
    "                         NO ANSWER, ERROR, OK, silent (none) or noise (unmatched lines)\n"
    "  --dial-delay MS        time from the dial command to its outcome (default 200)\n"
    "  --connect-text TEXT    the CONNECT line (default \"CONNECT 9600\")\n"
    "  --noise-every MS       while dialling with noise, a line this often (default 300)\n"
    "  --noise-text TEXT      the noise line (default RINGING)\n"
    "  --unsolicited TEXT     an unsolicited line, sent before replies and/or periodically\n"
    "  --unsolicited-every MS send it this often in command mode\n"
    "  --unsolicited-before   send it before every reply\n"
    "  --split N              write replies in pieces of N bytes (default 0: whole)\n"
    "  --split-delay MS       pause between pieces (default 20)\n"
    "  --guard MS             silence needed before and after \"+++\" (default 250; 0: none)\n"
    "  --error-on CMD         answer ERROR to this command line (repeatable)\n"
    "  --jecho-try N          the unit answers JECHO from the Nth try on (default 1; 0: never)\n"
    "  --jecho-reply TEXT     the unit's answer (default JECHO)\n"
    "  --rate R               NMEA cycles per second after NMEA (default 1)\n"
    "  --online               start with the call up and the unit streaming, as after\n"
    "                         CONNECT, GPS1 and NMEA\n"
    "  (MS: milliseconds, decimals allowed, e.g. 150.5)\n";

// For failures after the command line was accepted, such as opening the log or the
// pseudo-terminal; main returns the 2 as its exit status. Bad options go through
// cmdline::UsageError instead.
int Fail(const std::string &message) {
    fprintf(stderr, "modemsim: %s\n", message.c_str());
    return 2;
}

// Milliseconds, decimals allowed (rounded).
bool ReadMs(const std::string &text, int64_t *out) {
    // The limit is one day. The value is read into a long long first, as int64_t may be another
    // type of the same size, whose pointer would not convert. A refused text leaves *out as it
    // was.
    long long ms = 0;
    if (!cmdline::ReadMilliseconds(text, 0, 86400000, &ms))
        return false;
    *out = ms;
    return true;
}

std::vector<cmdline::OptionSpec> OptionSpecs() {
    std::vector<cmdline::OptionSpec> specs;
    for (const char *name :
         {"link", "log", "dial", "dial-delay", "connect-text", "noise-every", "noise-text",
          "unsolicited", "unsolicited-every", "split", "split-delay", "guard", "error-on",
          "jecho-try", "jecho-reply", "rate"})
        specs.push_back({name, cmdline::Arg::kRequired});
    // The value is optional, so a bare --echo is accepted; ReadSettings takes the empty value as
    // on.
    specs.push_back({"echo", cmdline::Arg::kOptional});
    specs.push_back({"unsolicited-before", cmdline::Arg::kNone});
    specs.push_back({"online", cmdline::Arg::kNone});
    for (const std::string &name : nmeagen::GeneratorOptionNames())
        specs.push_back({name.c_str(), cmdline::Arg::kRequired});
    return specs;
}

// Applies the options in command-line order, so a repeated one replaces the earlier value, except
// --error-on, which adds to a list. It stops at the first bad option with false and *error set;
// the outputs may then be partly filled and are not to be used.
bool ReadSettings(const cmdline::Parsed &parsed, modemsim::ModemOptions *m, std::string *link,
                  std::string *logPath, std::string *error) {
    if (!parsed.operands.empty()) {
        *error = "unexpected argument '" + parsed.operands[0] + "'";
        return false;
    }
    bool haveStart = false;
    for (const cmdline::Option &o : parsed.options) {
        const std::string &v = o.value;
        int64_t ms = 0;
        long long count = 0;
        // Returns false so that a branch can set the message and leave in one statement: --split
        // with the value x gives "--split expects a piece size in bytes, 0 to 4096 (got 'x')".
        auto bad = [&](const char *what) {
            *error = "--" + o.name + " " + what + " (got '" + v + "')";
            return false;
        };
        if (o.name == "link") {
            *link = v;
        } else if (o.name == "log") {
            *logPath = v;
        } else if (o.name == "echo") {
            if (v.empty() || v == "on" || v == "1")
                m->echo = true;
            else if (v == "off" || v == "0")
                m->echo = false;
            else
                return bad("expects on or off");
        } else if (o.name == "dial") {
            // The modem's replies are matched in upper case, so "no carrier" is stored as "NO
            // CARRIER". The words silent and noise are no replies and stay in lower case. Only
            // ASCII letters change, whatever the locale.
            std::string outcome = v;
            if (outcome != "silent" && outcome != "noise")
                for (char &c : outcome)
                    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if (!modemsim::IsDialOutcome(outcome))
                return bad("expects CONNECT, BUSY, NO CARRIER, NO DIALTONE, NO ANSWER, ERROR, "
                           "OK, silent or noise");
            m->dialOutcome = outcome;
        } else if (o.name == "dial-delay") {
            if (!ReadMs(v, &m->dialDelayMs))
                return bad("expects milliseconds");
        } else if (o.name == "connect-text") {
            // Compares the first seven characters at most, so a shorter text such as "CONN" is
            // refused, and so is "connect", as case counts.
            if (v.compare(0, 7, "CONNECT") != 0)
                return bad("must begin with CONNECT");
            m->connectText = v;
        } else if (o.name == "noise-every") {
            // Zero is within ReadMs's range but is no usable interval between lines, so it is
            // refused here.
            if (!ReadMs(v, &m->noiseEveryMs) || m->noiseEveryMs == 0)
                return bad("expects milliseconds above 0");
        } else if (o.name == "noise-text") {
            m->noiseText = v;
        } else if (o.name == "unsolicited") {
            m->unsolicited = v;
        } else if (o.name == "unsolicited-every") {
            if (!ReadMs(v, &m->unsolicitedEveryMs))
                return bad("expects milliseconds");
        } else if (o.name == "online") {
            m->startOnLine = true;
        } else if (o.name == "unsolicited-before") {
            m->unsolicitedBeforeReplies = true;
        } else if (o.name == "split") {
            if (!cmdline::ReadInteger(v, 0, 4096, &count))
                return bad("expects a piece size in bytes, 0 to 4096");
            ms = count;
            m->splitBytes = static_cast<size_t>(ms);
        } else if (o.name == "split-delay") {
            if (!ReadMs(v, &m->splitDelayMs))
                return bad("expects milliseconds");
        } else if (o.name == "guard") {
            if (!ReadMs(v, &m->guardMs))
                return bad("expects milliseconds");
        } else if (o.name == "error-on") {
            m->errorCommands.push_back(v);
        } else if (o.name == "jecho-try") {
            if (!cmdline::ReadInteger(v, 0, 1000, &count))
                return bad("expects a try number, 0 to 1000");
            ms = count;
            m->jechoTry = static_cast<int>(ms);
        } else if (o.name == "jecho-reply") {
            m->jechoReply = v;
        } else if (o.name == "rate") {
            // The range check lets 0 through, so it is refused separately; unlike in gpssim, 0
            // does not mean unpaced here.
            if (!cmdline::ReadDecimal(v, 0, 1000, &m->rate) || m->rate <= 0)
                return bad("expects cycles per second above 0");
        } else {
            // Names without a branch above are offered to the generator, which expects them with
            // their dashes. When it knows the option but refuses the value, the message it left in
            // *error stands.
            std::string name = "--" + o.name;
            nmeagen::OptionResult applied =
                nmeagen::ApplyGeneratorOption(&m->generator, name, v, error);
            if (applied == nmeagen::OptionResult::NotMine)
                *error = "unknown option " + name; // in the help, but no generator option
            if (applied != nmeagen::OptionResult::Applied)
                return false;
            haveStart |= o.name == "start-time";
        }
    }
    // Without --start-time the sentences begin at the present time, cut to whole seconds:
    // 1700000000.9 s becomes 1700000000000 ms. The wall clock serves only this; pacing uses the
    // monotonic clock.
    if (!haveStart) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        m->generator.startTimeMs = static_cast<int64_t>(now.tv_sec) * 1000;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // Kept in a named string because Parse is given only a pointer into it.
    const std::string help =
        std::string(kUsage) + nmeagen::kGeneratorOptionsHelp + CMDLINE_COMMON_HELP;
    cmdline::Parsed parsed;
    int parse =
        cmdline::Parse({"modemsim", help.c_str()}, OptionSpecs(), argc - 1, argv + 1, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    modemsim::ModemOptions options;
    std::string link, logPath, error;
    if (!ReadSettings(parsed, &options, &link, &logPath, &error))
        return cmdline::UsageError("modemsim", error);
    // Installed before the pseudo-terminal and its link exist, so that a stop request ends the
    // main loop and still reaches pty.Close.
    simcommon::InstallStopSignals();

    simcommon::ByteLog log;
    // Opened before the pseudo-terminal, so a bad log path ends the program before a link is made.
    if (!logPath.empty() && !log.Open(logPath, &error))
        return Fail(error);
    simcommon::PtyPort pty;
    // The client's opens and closes of the line, seen on the slave device: when the last of
    // its handles goes, the modem sees DTR drop. The watch starts before the link exists, so
    // every client open is counted (modemsim's own handle predates it).
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Run by pty.Open, as the slave's name is not known before. If the watch cannot be set, watch
    // becomes -1 and the modem works on without noticing when the client closes the line.
    auto startWatch = [&] {
        if (watch >= 0 && inotify_add_watch(watch, pty.SlaveName().c_str(),
                                            IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            close(watch);
            watch = -1;
        }
    };
    if (!pty.Open(link, &error, startWatch))
        return Fail(error);
    // Without a link the printed name is the only way to find the port. The flush matters when
    // standard output is a pipe: the name would otherwise stay in the buffer while the loop runs.
    if (link.empty()) {
        printf("%s\n", pty.SlaveName().c_str());
        fflush(stdout);
    }

    const int master = pty.Master();
    // The device keeps absolute times, so each time passed to it must come from this same
    // monotonic clock.
    modemsim::ModemDevice device(options, support::MonotonicMs());
    int clientOpens = 0;
    bool blocked = false; // the client's side is full: wait for room before writing again
    while (!simcommon::StopRequested()) {
        int64_t now = support::MonotonicMs();
        // Advance goes first, so that bytes produced by an event due now can be taken and written
        // in this same pass.
        device.Advance(now);
        std::string due = device.TakeDue(now);
        if (!due.empty()) {
            // A failed write counts as 0 bytes. What was not written goes back to the device: with
            // 100 bytes due and 60 written, the last 40 are returned and blocked is set. Dropping
            // them would cut a reply in the middle.
            ssize_t n = write(master, due.data(), due.size());
            size_t written = n > 0 ? static_cast<size_t>(n) : 0;
            blocked = written < due.size();
            device.Unsend(due.substr(written));
        }
        // An event 30 ms away gives a wait of 30, an overdue one 0, and one 2500 ms away 100,
        // which also bounds the delay before a stop request is seen. While blocked the event time
        // is ignored, as an overdue one would make the loop spin against a full line.
        int64_t wait = 100;
        if (!blocked) {
            int64_t next = device.NextEventMs();
            wait = std::clamp<int64_t>(next == INT64_MAX ? 100 : next - now, 0, 100);
        }
        // POLLOUT is asked for only while blocked; a line with room is ready at once, and poll
        // would then never sleep.
        struct pollfd polled[2] = {
            {master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}, {watch, POLLIN, 0}};
        // A timeout and an interrupted poll are treated alike: back to the top, where the stop
        // request and the device's timed events are looked at.
        if (poll(polled, watch >= 0 ? 2 : 1, static_cast<int>(wait)) <= 0)
            continue;
        // The line's closing before what was written after it was reopened.
        if (watch >= 0 && (polled[1].revents & POLLIN)) {
            // Aligned because the bytes are read in place as inotify_event records, several of
            // which may arrive in one read.
            alignas(inotify_event) char events[4096];
            ssize_t n = read(watch, events, sizeof events);
            // The cast keeps the comparison signed. When read fails, n is -1 and the loop is not
            // entered; as an unsigned number it would pass for a huge length.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                // With the count at 2, one close leaves 1 and nothing happens; the next makes it 0
                // and hangs up. The test for a count above 0 comes before the decrement, so a
                // close without a counted open cannot take it below zero.
                if (event->mask & IN_OPEN) {
                    ++clientOpens;
                } else if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && clientOpens > 0 &&
                           --clientOpens == 0) {
                    device.LineClosed();
                    // LineClosed dropped the queued bytes, so nothing is left that waits for room.
                    blocked = false;
                }
                // Records vary in size: len counts the name bytes that follow the fixed part.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        const struct pollfd &p = polled[0];
        if (p.revents & POLLOUT)
            blocked = false;
        if (p.revents & POLLIN) {
            char buffer[4096];
            // Takes at most 4096 bytes a pass; the rest keeps the line readable, so the next poll
            // returns at once.
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                log.Append(buffer, static_cast<size_t>(n));
                // The time is taken anew because poll may have slept up to 100 ms since now was
                // read; an old time would distort the silence measured around "+++".
                device.Receive(buffer, static_cast<size_t>(n), support::MonotonicMs());
            }
        }
    }
    if (watch >= 0)
        close(watch);
    pty.Close();
    return 0;
}
