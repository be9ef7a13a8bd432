// bench_handles: what many open handles cost the device manager, and how it behaves at its
// descriptor limit.
//
// A daemon in a temporary device root serves COM7: (Tethrix.dll). This process opens the
// writer; --processes child processes then open --handles reader handles each and hold them.
// While they are held: the daemon's threads, resident memory (and per handle, against the
// idle figure), descriptors and mappings, three runs of the real `devctl devices`, and a
// write/read round trip on one more handle opened then. Everything is closed and the daemon
// measured again.
//
// Then, unless --skip-limit: the daemon's descriptor limit is lowered to a little above what
// it has open and more handles are opened than fit. Reported: how the refused opens fail, the
// daemon's CPU over 3 s with silent connections knocking (it must idle, not spin), that the
// handles it has are still served, and that opens succeed again once descriptors are freed.
//
// The daemon inherits this process's descriptor limit (and raises its soft limit to the
// hard one); the hard limit is raised as far as the host allows, and what it gave is shown.
// Every child and the daemon are stopped on every way out, a failure or Ctrl-C included.
#include "fixtures/device_root.h"
#include "fixtures/file_text.h"
#include "fixtures/host_probes.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"

#include "cmdline/command_line.h"
#include "driver/tethrix.h"
#include "platform/support/clock.h"

#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/devices.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMaxProcesses = 1000;
// Descriptors kept free beside the children's handles: the extra handle and the
// connections of devctl.
constexpr long kSpareDescriptors = 8;
// At the limit: the room left above what the daemon has open, the opens tried past it and
// the connections that knock while its CPU is read.
constexpr long kLimitRoom = 16;
constexpr int kOpensPastLimit = 48;
constexpr int kKnocking = 8;
// A child gives up after this many refusals in a row (the daemon is out of something).
constexpr int kGiveUpAfter = 10;

volatile sig_atomic_t interrupted = 0;

void OnSignal(int) { interrupted = 1; }

double SecondsSince(int64_t startNs) { return double(support::MonotonicNs() - startNs) / 1e9; }

void SleepMs(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Polls condition every 10 ms for up to timeoutMs; false on time-out or Ctrl-C.
bool WaitFor(const std::function<bool()> &condition, long timeoutMs) {
    const int64_t until = support::MonotonicNs() + timeoutMs * 1000000;
    while (!condition()) {
        if (interrupted || support::MonotonicNs() >= until)
            return false;
        SleepMs(10);
    }
    return true;
}

// Sleeps ms, or less on Ctrl-C.
bool Pause(long ms) {
    return !WaitFor([] { return false; }, ms) && !interrupted;
}

const char *ErrorName(DWORD error) {
    switch (error) {
    case ERROR_DEV_NOT_EXIST:
        return "ERROR_DEV_NOT_EXIST";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "ERROR_TOO_MANY_OPEN_FILES";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_NOT_READY:
        return "ERROR_NOT_READY";
    case ERROR_SERVICE_NOT_ACTIVE:
        return "ERROR_SERVICE_NOT_ACTIVE";
    case ERROR_GEN_FAILURE:
        return "ERROR_GEN_FAILURE";
    default:
        return "";
    }
}

std::string ErrorText(DWORD error) {
    std::string name = ErrorName(error);
    return "error " + std::to_string(error) + (name.empty() ? "" : " " + name);
}

// "12,345"
std::string Count(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The one table everything goes into, printed at the end (also after a failure).
class Table {
public:
    void Section(const std::string &title) { rows_.push_back({"", title}); }
    // The row's place, for a figure known only later (Set).
    size_t Row(const std::string &what, const std::string &figure = "") {
        rows_.push_back({what, figure});
        return rows_.size() - 1;
    }
    void Set(size_t row, const std::string &figure) { rows_[row].second = figure; }
    void Print() const {
        size_t width = 0;
        for (const auto &row : rows_)
            width = std::max(width, row.first.size());
        std::printf("\n");
        for (const auto &row : rows_) {
            if (row.first.empty())
                std::printf("-- %s\n", row.second.c_str());
            else
                std::printf("  %-*s  %s\n", int(width), row.first.c_str(), row.second.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

// What a child reports through shared memory.
struct ChildReport {
    std::atomic<int> opened;
    std::atomic<int> refused;
    std::atomic<int> done;
    DWORD firstError;
    int firstRefusedAt; // handles this child held when its first open was refused
};

struct Shared {
    std::atomic<int> release; // the children close their handles and end
    ChildReport children[kMaxProcesses];
};

HANDLE OpenPort(DWORD access) {
    return CreateFileW(L"COM7:", access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The handles open on the port (IOCTL_GET_CLIENT_COUNT), -1 when the call fails.
long ClientCount(HANDLE port) {
    DWORD count = 0, returned = 0;
    if (!DeviceIoControl(port, IOCTL_GET_CLIENT_COUNT, nullptr, 0, &count, sizeof count, &returned,
                         nullptr))
        return -1;
    return long(count);
}

// Running: neither gone nor a zombie waiting to be reaped.
bool Alive(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    const std::string stat = fixtures::FileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// A child: opens its handles one after another, says so, holds them until released.
int HoldHandles(Shared *shared, int index, int quota, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark
    if (getppid() != parent)
        return 1;
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    ChildReport &report = shared->children[index];
    std::vector<HANDLE> handles;
    handles.reserve(size_t(quota));
    int inRow = 0;
    for (int i = 0; i < quota && inRow < kGiveUpAfter; ++i) {
        HANDLE port = OpenPort(GENERIC_READ);
        if (port == INVALID_HANDLE_VALUE) {
            if (report.refused.fetch_add(1) == 0) {
                report.firstError = GetLastError();
                report.firstRefusedAt = int(handles.size());
            }
            ++inRow;
            continue;
        }
        inRow = 0;
        handles.push_back(port);
        report.opened.store(int(handles.size()));
    }
    report.done.store(1);
    while (!shared->release.load() && getppid() == parent)
        SleepMs(20);
    for (HANDLE port : handles)
        CloseHandle(port);
    return 0;
}

// The daemon's figures at one moment.
struct Sample {
    long threads = -1, rssKb = -1, virtualKb = -1, descriptors = -1, mappings = -1;
};

Sample Measure(pid_t pid) {
    Sample s;
    s.threads = fixtures::StatusField(pid, "Threads:");
    s.rssKb = fixtures::StatusField(pid, "VmRSS:");
    s.virtualKb = fixtures::StatusField(pid, "VmSize:");
    s.descriptors = fixtures::OpenDescriptors(pid);
    s.mappings = fixtures::Mappings(pid);
    return s;
}

// A write on the writer and the read of it on reader; the time of both, or a negative
// value when the bytes did not come back whole.
double RoundTripUs(HANDLE writer, HANDLE reader) {
    char drain[4096];
    DWORD got = 0;
    while (ReadFile(reader, drain, sizeof drain, &got, nullptr) && got)
        ; // what was written before is not this trip's
    static const char line[] = "$GPTXT,01,01,02,MANY HANDLES ROUND TRIP*00\r\n";
    const DWORD size = DWORD(sizeof line - 1);
    const int64_t start = support::MonotonicNs();
    DWORD written = 0;
    if (!WriteFile(writer, line, size, &written, nullptr) || written != size)
        return -1;
    std::string back;
    WaitFor(
        [&] {
            char buffer[256];
            DWORD n = 0;
            if (!ReadFile(reader, buffer, sizeof buffer, &n, nullptr))
                return true;
            back.append(buffer, n);
            return back.size() >= size;
        },
        5000);
    const double us = double(support::MonotonicNs() - start) / 1000.0;
    return back == std::string(line, size) ? us : -1;
}

std::string RoundTripText(double us) {
    return us < 0 ? "FAILED (the bytes did not come back)" : Format("%.0f us, bytes exact", us);
}

// The HANDLES column of COM7 in `devctl devices`, -1 when absent.
long ListedHandles(const std::string &listing) {
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end == std::string::npos ? end : end - at);
        if (line.rfind("COM7:", 0) == 0)
            return std::strtol(line.c_str() + 5, nullptr, 10);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return -1;
}

int RawConnect(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
        errno != EAGAIN && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Lines of a file, -1 when it does not exist (the daemon logs to a terminal it was started on).
long LineCount(const std::string &path) {
    if (access(path.c_str(), F_OK) != 0)
        return -1;
    const std::string text = fixtures::FileText(path);
    return long(std::count(text.begin(), text.end(), '\n'));
}

// The last lines of the daemon's log, for a failure's report.
void ShowLogTail(const std::string &path, size_t lines) {
    std::istringstream text(fixtures::FileText(path));
    std::vector<std::string> all;
    for (std::string line; std::getline(text, line);)
        all.push_back(line);
    if (all.empty())
        return;
    std::fprintf(stderr, "bench_handles: the daemon's log ends:\n");
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        std::fprintf(stderr, "  %s\n", all[i].c_str());
}

struct Options {
    int processes = 20;
    int handles = 1000;
    bool skipLimit = false;
};

class Bench {
public:
    explicit Bench(const Options &options) : options_(options) {}

    ~Bench() { Cleanup(); }

    int Run() {
        if (!Start() || !HoldMany() || (!options_.skipLimit && !AtTheLimit())) {
            table_.Print();
            ShowLogTail(logPath_, 12);
            return 1;
        }
        table_.Print();
        return 0;
    }

private:
    bool Fail(const std::string &what) {
        std::fprintf(stderr, "bench_handles: %s\n", what.c_str());
        table_.Row("FAILED", what);
        return false;
    }

    // The daemon's descriptor limit follows this process's: ask for room for every handle.
    void RaiseDescriptorLimit() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t wanted = rlim_t(options_.processes) * rlim_t(options_.handles) + 1024;
        if (limit.rlim_max < wanted) {
            rlimit raised{wanted, wanted};
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                return;
            raiseError_ = errno;
        }
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    bool Start() {
        RaiseDescriptorLimit();
        logPath_ = root_.Path() + "/run/devmgr.log";
        socketPath_ = root_.Path() + "/run/devmgr.sock";
        device_ = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
        if (!device_)
            return Fail("COM7: could not be activated (" + ErrorText(GetLastError()) + ")");
        writer_ = OpenPort(GENERIC_WRITE);
        if (writer_ == INVALID_HANDLE_VALUE)
            return Fail("the writer of COM7: could not be opened (" + ErrorText(GetLastError()) +
                        ")");
        DWORD pid = 0;
        if (!PlatformDeviceManagerStatus(&pid))
            return Fail("no daemon pid");
        daemon_ = pid_t(pid);
        rlimit limit{};
        prlimit(daemon_, RLIMIT_NOFILE, nullptr, &limit);
        daemonLimit_ = limit;
        std::string how =
            raiseError_ ? Format(" (could not raise it to %s: %s)",
                                 Count(long(options_.processes) * options_.handles + 1024).c_str(),
                                 strerror(raiseError_))
                        : "";
        table_.Section(
            Format("%d processes x %d handles of COM7:", options_.processes, options_.handles));
        table_.Row("daemon descriptor limit (soft / hard)",
                   Count(long(limit.rlim_cur)) + " / " + Count(long(limit.rlim_max)) + how);
        Pause(300); // let the daemon settle after its start
        idle_ = Measure(daemon_);
        return true;
    }

    bool HoldMany() {
        const long asked = long(options_.processes) * options_.handles;
        // Room the daemon has for the children: its limit less what it holds and the spare.
        const long room = long(daemonLimit_.rlim_cur) - idle_.descriptors - kSpareDescriptors;
        const long total = std::min(asked, std::max(room, 0L));
        if (total < asked)
            table_.Row("handles that fit under the limit",
                       Count(total) + Format(" of %s asked (the daemon holds %ld descriptors idle; "
                                             "%ld are kept for the measurements)",
                                             Count(asked).c_str(), idle_.descriptors,
                                             kSpareDescriptors));

        shared_ = static_cast<Shared *>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (shared_ == MAP_FAILED) {
            shared_ = nullptr;
            return Fail("no shared memory for the children");
        }
        new (shared_) Shared{};
        const pid_t self = getpid();
        const int64_t openStart = support::MonotonicNs();
        for (int i = 0; i < options_.processes; ++i) {
            const int quota = int(total / options_.processes + (i < total % options_.processes));
            Shared *shared = shared_;
            children_.push_back(std::make_unique<fixtures::Process>(
                [shared, i, quota, self] { return HoldHandles(shared, i, quota, self); }));
            if (!children_.back()->Started())
                return Fail("could not start a child process");
        }
        auto allDone = [&] {
            for (int i = 0; i < options_.processes; ++i)
                if (!shared_->children[i].done.load() && !children_[size_t(i)]->Ended() &&
                    Alive(children_[size_t(i)]->Pid()))
                    return false;
            return true;
        };
        const bool opened = WaitFor(allDone, 120000 + total * 10);
        const double openSeconds = SecondsSince(openStart);
        long held = 0, refused = 0;
        std::map<DWORD, long> errors;
        int firstRefusedAt = -1;
        for (int i = 0; i < options_.processes; ++i) {
            const ChildReport &r = shared_->children[i];
            held += r.opened.load();
            refused += r.refused.load();
            if (r.refused.load()) {
                ++errors[r.firstError];
                if (firstRefusedAt < 0 || r.firstRefusedAt < firstRefusedAt)
                    firstRefusedAt = r.firstRefusedAt;
            }
        }
        std::string refusals;
        for (const auto &[error, children] : errors)
            refusals += Format("; first refusal %s in %ld process%s", ErrorText(error).c_str(),
                               children, children == 1 ? "" : "es");
        table_.Row("handles held / refused",
                   Count(held) + " / " + Count(refused) + refusals +
                       (refused ? Format(" (earliest after %d of its own)", firstRefusedAt) : ""));
        if (!opened)
            return Fail(interrupted ? "interrupted" : "the children did not finish opening");
        if (!Alive(daemon_))
            return Fail(
                Format("the daemon ended while %s handles were being opened", Count(held).c_str()));
        table_.Row("time to open them (all processes at once)",
                   Format("%.2f s (%s handles/s)", openSeconds,
                          Count(long(double(held) / std::max(openSeconds, 1e-6))).c_str()));

        const Sample loaded = Measure(daemon_);
        const size_t threadsRow = table_.Row("daemon threads (idle / held / after)");
        const size_t rssRow = table_.Row("daemon RSS (idle / held / after)");
        const size_t perHandleRow = table_.Row("daemon RSS / virtual memory per handle held");
        const size_t descriptorsRow = table_.Row("daemon descriptors (idle / held / after)");
        const size_t mappingsRow = table_.Row("daemon mappings (idle / held / after; per handle)");
        std::printf("held: %s handles; daemon threads %ld, RSS %ld kB, %ld descriptors, %ld "
                    "mappings\n",
                    Count(held).c_str(), loaded.threads, loaded.rssKb, loaded.descriptors,
                    loaded.mappings);
        std::fflush(stdout);

        // One more handle while they are held: its open, and a write/read through it.
        const int64_t extraStart = support::MonotonicNs();
        reader_ = OpenPort(GENERIC_READ);
        const double extraOpenMs = SecondsSince(extraStart) * 1000;
        if (reader_ == INVALID_HANDLE_VALUE) {
            table_.Row("one more handle", "REFUSED (" + ErrorText(GetLastError()) + ")");
        } else {
            table_.Row("one more handle: open; write on the writer, read on it",
                       Format("%.2f ms; ", extraOpenMs) +
                           RoundTripText(RoundTripUs(writer_, reader_)));
        }

        const std::string devctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";
        std::string walls;
        long listed = -1;
        bool allOk = true;
        for (int run = 0; run < 3 && !interrupted; ++run) {
            const int64_t start = support::MonotonicNs();
            fixtures::ProgramResult result = fixtures::RunProgram(devctl, {"devices"}, 30);
            const double ms = SecondsSince(start) * 1000;
            if (result.status != 0) {
                allOk = false;
                walls += Format("%sfailed (status %d: %s)", run ? ", " : "", result.status,
                                result.err.substr(0, result.err.find('\n')).c_str());
                continue;
            }
            listed = ListedHandles(result.out);
            walls += Format("%s%.0f ms", run ? ", " : "", ms);
        }
        table_.Row("`devctl devices`, three runs (wall)",
                   walls + (listed >= 0 ? ", listing " + Count(listed) + " handles" : ""));

        const int64_t closeStart = support::MonotonicNs();
        shared_->release.store(1);
        for (auto &child : children_)
            child->Wait(60000);
        const double closeSeconds = SecondsSince(closeStart);
        children_.clear();
        // The daemon ends each connection's thread and frees its buffers as it goes.
        const long expected = reader_ == INVALID_HANDLE_VALUE ? 1 : 2;
        WaitFor([&] { return ClientCount(writer_) <= expected; }, 60000);
        WaitFor(
            [&] {
                return fixtures::StatusField(daemon_, "Threads:") <= idle_.threads + expected - 1;
            },
            10000);
        const Sample after = Settled();

        table_.Set(threadsRow, Format("%ld / %s / %ld", idle_.threads,
                                      Count(loaded.threads).c_str(), after.threads));
        table_.Set(rssRow, Format("%.1f / %.1f / %.1f MB", idle_.rssKb / 1024.0,
                                  loaded.rssKb / 1024.0, after.rssKb / 1024.0));
        if (held > 0)
            table_.Set(perHandleRow,
                       Format("%.2f KB / %.2f KB",
                              double(loaded.rssKb - idle_.rssKb) / double(held),
                              double(loaded.virtualKb - idle_.virtualKb) / double(held)));
        table_.Set(descriptorsRow, Format("%ld / %s / %ld", idle_.descriptors,
                                          Count(loaded.descriptors).c_str(), after.descriptors));
        table_.Set(mappingsRow,
                   Format("%s / %s / %s; %.2f", Count(idle_.mappings).c_str(),
                          Count(loaded.mappings).c_str(), Count(after.mappings).c_str(),
                          double(loaded.mappings - idle_.mappings) / double(std::max(held, 1L))));
        table_.Row("closing them all (processes ending)", Format("%.2f s", closeSeconds));
        if (interrupted)
            return Fail("interrupted");
        if (!allOk)
            return Fail("`devctl devices` failed while the handles were held");
        return Alive(daemon_) || Fail("the daemon ended");
    }

    bool AtTheLimit() {
        table_.Section("at the daemon's descriptor limit");
        const long open = fixtures::OpenDescriptors(daemon_);
        rlimit lowered{rlim_t(open + kLimitRoom), daemonLimit_.rlim_max};
        if (prlimit(daemon_, RLIMIT_NOFILE, &lowered, nullptr) != 0)
            return Fail(Format("prlimit on the daemon failed: %s", strerror(errno)));
        lowered_ = true;
        const long logBefore = LineCount(logPath_);
        table_.Row("soft limit lowered to",
                   Format("%ld (%ld descriptors open)", long(lowered.rlim_cur), open));

        std::vector<HANDLE> &fitted = limitHandles_;
        std::map<DWORD, int> errors;
        double slowestRefusalMs = 0;
        for (int i = 0; i < kOpensPastLimit && !interrupted; ++i) {
            const int64_t start = support::MonotonicNs();
            HANDLE port = OpenPort(GENERIC_READ);
            const double ms = SecondsSince(start) * 1000;
            if (port != INVALID_HANDLE_VALUE) {
                fitted.push_back(port);
                continue;
            }
            ++errors[GetLastError()];
            slowestRefusalMs = std::max(slowestRefusalMs, ms);
        }
        int refused = 0;
        std::string how;
        for (const auto &[error, n] : errors) {
            refused += n;
            how += Format("%s%s x %d", how.empty() ? "" : ", ", ErrorText(error).c_str(), n);
        }
        table_.Row("opens tried / opened / refused",
                   Format("%d / %zu / %d", kOpensPastLimit, fitted.size(), refused) +
                       (refused
                            ? " (" + how + Format("; slowest refusal %.1f ms)", slowestRefusalMs)
                            : ""));
        if (interrupted)
            return Fail("interrupted");
        if (!refused)
            return Fail("no open was refused at the limit");

        // Silent connections knock while the daemon has no descriptor for them: a loop that
        // kept a refused connection queued would spin on its listener.
        std::vector<int> &knocking = knocking_;
        for (int i = 0; i < kKnocking; ++i)
            if (int fd = RawConnect(socketPath_); fd >= 0)
                knocking.push_back(fd);
        const double cpuBefore = fixtures::CpuSeconds(daemon_);
        const int64_t cpuStart = support::MonotonicNs();
        Pause(3000);
        const double cpu = fixtures::CpuSeconds(daemon_) - cpuBefore;
        const double wall = SecondsSince(cpuStart);
        table_.Row(Format("daemon CPU at the limit, %zu silent connections", knocking.size()),
                   Format("%.2f s in %.1f s (%.1f %% of a core)", cpu, wall, 100 * cpu / wall));
        const long threadsAtLimit = fixtures::StatusField(daemon_, "Threads:");
        table_.Row("daemon threads at the limit", Format("%ld", threadsAtLimit));

        const double trip = reader_ == INVALID_HANDLE_VALUE ? -1 : RoundTripUs(writer_, reader_);
        table_.Row("handles it has: write on the writer, read on the reader", RoundTripText(trip));

        const long atLimit = fixtures::OpenDescriptors(daemon_);
        const size_t knocked = knocking.size();
        CloseKnocking();
        const size_t freed = std::min<size_t>(fitted.size(), kLimitRoom / 2);
        for (size_t i = 0; i < freed; ++i)
            CloseHandle(fitted[fitted.size() - 1 - i]);
        fitted.resize(fitted.size() - freed);
        // The daemon lets go of a connection's descriptor once it has seen the close.
        WaitFor([&] { return fixtures::OpenDescriptors(daemon_) <= atLimit - long(freed); }, 10000);
        int reopened = 0;
        for (size_t i = 0; i < freed; ++i) {
            HANDLE port = OpenPort(GENERIC_READ);
            if (port != INVALID_HANDLE_VALUE) {
                ++reopened;
                fitted.push_back(port);
            }
        }
        table_.Row("after closing handles: opens that succeed",
                   Format("%d of %zu (%zu handles closed, %zu connections gone)", reopened, freed,
                          freed, knocked));
        CloseLimitHandles();
        const long logAfter = LineCount(logPath_);
        if (logBefore >= 0 && logAfter >= 0)
            table_.Row("daemon log lines written meanwhile", Format("%ld", logAfter - logBefore));
        RestoreLimit();
        if (interrupted)
            return Fail("interrupted");
        if (trip < 0)
            return Fail("the handles it had were not served at the limit");
        if (reopened != int(freed))
            return Fail("opens still refused after descriptors were freed");
        if (cpu > 0.15)
            return Fail("the daemon was busy at the limit");
        return Alive(daemon_) || Fail("the daemon ended");
    }

    // The daemon's figures once its memory and mappings stop changing (it joins the threads
    // of closed connections and unmaps their stacks after they end), within 15 s.
    Sample Settled() {
        Sample last = Measure(daemon_), now;
        WaitFor(
            [&] {
                Pause(250);
                now = Measure(daemon_);
                const bool same = now.rssKb == last.rssKb && now.mappings == last.mappings;
                last = now;
                return same;
            },
            15000);
        return last;
    }

    void CloseLimitHandles() {
        for (HANDLE port : limitHandles_)
            CloseHandle(port);
        limitHandles_.clear();
    }

    void CloseKnocking() {
        for (int fd : knocking_)
            close(fd);
        knocking_.clear();
    }

    void RestoreLimit() {
        if (!lowered_ || !Alive(daemon_))
            return;
        prlimit(daemon_, RLIMIT_NOFILE, &daemonLimit_, nullptr);
        lowered_ = false;
    }

    // Every way out: children killed, handles closed, the daemon stopped (killed when it does
    // not stop), the device root removed with the fixture.
    void Cleanup() {
        if (shared_)
            shared_->release.store(1);
        for (auto &child : children_)
            child->Wait(10000);
        children_.clear();
        CloseKnocking();
        CloseLimitHandles();
        RestoreLimit();
        if (reader_ != INVALID_HANDLE_VALUE)
            CloseHandle(reader_);
        if (writer_ != INVALID_HANDLE_VALUE)
            CloseHandle(writer_);
        reader_ = writer_ = INVALID_HANDLE_VALUE;
        if (device_)
            DeactivateDevice(device_);
        device_ = nullptr;
        // Whatever daemon serves the root now (a child may have started a new one after
        // the first ended), and the first one if it lingers.
        DWORD running = 0;
        if (PlatformDeviceManagerStatus(&running) && !PlatformDeviceManagerStop())
            kill(pid_t(running), SIGKILL);
        if (Alive(daemon_)) {
            kill(daemon_, SIGKILL);
            WaitFor([&] { return !Alive(daemon_); }, 5000);
        }
        if (shared_)
            munmap(shared_, sizeof(Shared));
        shared_ = nullptr;
    }

    Options options_;
    fixtures::DeviceRoot root_;
    std::string logPath_, socketPath_;
    Table table_;
    rlimit daemonLimit_{};
    int raiseError_ = 0;
    bool lowered_ = false;
    HANDLE device_ = nullptr;
    HANDLE writer_ = INVALID_HANDLE_VALUE, reader_ = INVALID_HANDLE_VALUE;
    pid_t daemon_ = -1;
    Sample idle_;
    Shared *shared_ = nullptr;
    std::vector<std::unique_ptr<fixtures::Process>> children_;
    std::vector<HANDLE> limitHandles_; // opened at the descriptor limit
    std::vector<int> knocking_;        // silent connections at the limit
};

const char kHelp[] =
    "usage: bench_handles [--processes N] [--handles N] [--skip-limit]\n"
    "Many open handles of COM7: held by many processes: the device manager's threads, memory\n"
    "and descriptors, `devctl devices` meanwhile, and its behaviour at its descriptor limit.\n"
    "  --processes N      child processes holding handles (default 20)\n"
    "  --handles N        handles each child opens (default 1000)\n"
    "  --skip-limit       leave out the run at the descriptor limit\n" CMDLINE_COMMON_HELP;

} // namespace

int main(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"bench_handles", kHelp},
                               {{"processes", cmdline::Arg::kRequired},
                                {"handles", cmdline::Arg::kRequired},
                                {"skip-limit", cmdline::Arg::kNone}},
                               argc - 1, argv + 1, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    if (!parsed.operands.empty())
        return cmdline::UsageError("bench_handles",
                                   "unexpected argument '" + parsed.operands[0] + "'");
    Options options;
    for (const cmdline::Option &o : parsed.options) {
        long long value = 0;
        if (o.name == "skip-limit") {
            options.skipLimit = true;
        } else if (!cmdline::ReadInteger(o.value, 1, o.name == "processes" ? kMaxProcesses : 100000,
                                         &value)) {
            return cmdline::UsageError("bench_handles",
                                       "--" + o.name + ": not a count: " + o.value);
        } else if (o.name == "processes") {
            options.processes = int(value);
        } else {
            options.handles = int(value);
        }
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Bench bench(options);
    return bench.Run();
}
