// gpssim: a GPS receiver on a pseudo-terminal (or standard output) for the demo, the tests
// and the benchmarks. One cycle of sentences per fix, paced at --rate fixes per second on
// real time; --rate 0 writes as fast as the reader takes the bytes. With --start-time the
// bytes are a pure function of the options, so runs can be compared with fixed corpora.
#include "tools/nmea_gen/nmea_generator.h"
#include "tools/sim_common/pty_port.h"
#include "tools/sim_common/sim_runtime.h"
#include "platform/support/clock.h"

#include "cmdline/command_line.h"
#include "platform/support/eintr.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: gpssim [--link PATH | --stdout] [options]\n"
    "  --link PATH        make PATH a symbolic link to the pseudo-terminal (removed on exit)\n"
    "  --stdout           write to standard output instead of a pseudo-terminal\n"
    "  --rate R           fixes per second (default 1; 0: as fast as the reader takes them)\n"
    "  --count N          cycles to send, then exit (default 0: until stopped)\n"
    "  --log FILE         also write every byte sent to FILE\n";

// After the last cycle the pseudo-terminal stays open at least kLingerMs (bytes written to
// the master reach the slave's queue asynchronously) and then until the reader has taken
// what is queued, kDrainMs at most: closing the master would throw that away.
constexpr int64_t kLingerMs = 500;
constexpr int64_t kDrainMs = 5000;

struct Settings {
    nmeagen::GeneratorOptions generator;
    std::string link;
    std::string logPath;
    bool toStdout = false;
    double rate = 1.0;
    unsigned long long count = 0;
};

int Fail(const std::string &message) {
    fprintf(stderr, "gpssim: %s\n", message.c_str());
    return 2;
}

std::vector<cmdline::OptionSpec> OptionSpecs() {
    std::vector<cmdline::OptionSpec> specs = {{"link", cmdline::Arg::kRequired},
                                              {"stdout", cmdline::Arg::kNone},
                                              {"rate", cmdline::Arg::kRequired},
                                              {"count", cmdline::Arg::kRequired},
                                              {"log", cmdline::Arg::kRequired}};
    for (const std::string &name : nmeagen::GeneratorOptionNames())
        specs.push_back({name.c_str(), cmdline::Arg::kRequired});
    return specs;
}

bool ReadSettings(const cmdline::Parsed &parsed, Settings *s, std::string *error) {
    if (!parsed.operands.empty()) {
        *error = "unexpected argument '" + parsed.operands[0] + "'";
        return false;
    }
    bool haveStart = false;
    for (const cmdline::Option &o : parsed.options) {
        long long count = 0;
        if (o.name == "link") {
            s->link = o.value;
        } else if (o.name == "stdout") {
            s->toStdout = true;
        } else if (o.name == "log") {
            s->logPath = o.value;
        } else if (o.name == "rate") {
            if (!cmdline::ReadDecimal(o.value, 0, 1000, &s->rate)) {
                *error =
                    "--rate expects fixes per second between 0 and 1000 (got '" + o.value + "')";
                return false;
            }
        } else if (o.name == "count") {
            if (!cmdline::ReadInteger(o.value, 0, LLONG_MAX, &count)) {
                *error = "--count expects a number of cycles (got '" + o.value + "')";
                return false;
            }
            s->count = static_cast<unsigned long long>(count);
        } else {
            std::string name = "--" + o.name;
            nmeagen::OptionResult applied =
                nmeagen::ApplyGeneratorOption(&s->generator, name, o.value, error);
            if (applied == nmeagen::OptionResult::NotMine)
                *error = "unknown option " + name; // in the help, but no generator option
            if (applied != nmeagen::OptionResult::Applied)
                return false;
            haveStart |= o.name == "start-time";
        }
    }
    if (s->toStdout && !s->link.empty()) {
        *error = "--link and --stdout exclude each other";
        return false;
    }
    if (!haveStart) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        s->generator.startTimeMs = static_cast<int64_t>(now.tv_sec) * 1000;
    }
    s->generator.secondsPerCycle = s->rate > 0 ? 1.0 / s->rate : 1.0;
    return true;
}

// Reads and drops whatever a client writes to the receiver, so that a client that echoes
// or sends commands never fills the line.
void DiscardInput(int master) {
    char scratch[512];
    while (read(master, scratch, sizeof scratch) > 0) {
    }
}

// Blocking write of a whole sentence to standard output; the bytes written.
size_t WriteBlocking(int fd, const std::string &bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = support::RetryOnEintr(
            [&] { return write(fd, bytes.data() + written, bytes.size() - written); });
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    return written;
}

} // namespace

int main(int argc, char **argv) {
    const std::string help =
        std::string(kUsage) + nmeagen::kGeneratorOptionsHelp + CMDLINE_COMMON_HELP;
    cmdline::Parsed parsed;
    int parse =
        cmdline::Parse({"gpssim", help.c_str()}, OptionSpecs(), argc - 1, argv + 1, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    Settings s;
    std::string error;
    if (!ReadSettings(parsed, &s, &error))
        return cmdline::UsageError("gpssim", error);
    simcommon::InstallStopSignals();

    simcommon::ByteLog log;
    if (!s.logPath.empty() && !log.Open(s.logPath, &error))
        return Fail(error);

    simcommon::PtyPort pty;
    int out = STDOUT_FILENO;
    if (!s.toStdout) {
        if (!pty.Open(s.link, &error))
            return Fail(error);
        out = pty.Master();
        if (s.link.empty()) {
            printf("%s\n", pty.SlaveName().c_str());
            fflush(stdout);
        }
    }

    nmeagen::NmeaGenerator generator(s.generator);
    const int64_t intervalMs = s.rate > 0 ? std::llround(1000.0 / s.rate) : 0;
    const int64_t start = support::MonotonicMs();
    bool ended = false;
    while (!ended && !simcommon::StopRequested() &&
           (s.count == 0 || generator.Cycles() < s.count)) {
        const int64_t due = start + static_cast<int64_t>(generator.Cycles()) * intervalMs;
        // Wait for the cycle's time, taking what the client writes meanwhile.
        for (int64_t now = support::MonotonicMs(); now < due && !simcommon::StopRequested();
             now = support::MonotonicMs()) {
            struct pollfd p {
                out == STDOUT_FILENO ? -1 : out, POLLIN, 0
            };
            poll(&p, 1, static_cast<int>(due - now < 100 ? due - now : 100));
            if (!s.toStdout)
                DiscardInput(out);
        }
        if (simcommon::StopRequested())
            break;
        // A paced receiver does not wait for a slow reader beyond its next fix: what does
        // not fit by then is lost, as on a serial line.
        const int64_t deadline = intervalMs > 0 ? due + intervalMs : INT64_MAX;
        bool lost = false;
        for (const std::string &sentence : generator.NextCycle()) {
            if (lost)
                break;
            size_t written;
            if (s.toStdout) {
                written = WriteBlocking(out, sentence);
                if (written < sentence.size())
                    ended = true; // the reader went away (or the write failed)
            } else {
                written = simcommon::WriteUntil(out, sentence.data(), sentence.size(), deadline);
                DiscardInput(out);
            }
            lost = written < sentence.size();
            log.Append(sentence.data(), written);
        }
    }
    if (!s.toStdout && !simcommon::StopRequested()) {
        const int64_t lastWrite = support::MonotonicMs();
        while (!simcommon::StopRequested() && support::MonotonicMs() < lastWrite + kDrainMs &&
               (support::MonotonicMs() < lastWrite + kLingerMs || pty.PendingForClient() > 0)) {
            DiscardInput(out);
            usleep(10000);
        }
    }
    pty.Close();
    return 0;
}
