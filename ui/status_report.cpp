#include "ui/status_report.h"

#include "engine/mux_engine.h"

#include "support/registry_key.h"
#include "support/text.h"

#include <platform/files.h>
#include <platform/registry.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr DWORD kReportEveryMs = 1000;
// The client count is a round trip to the device manager: asked this often at most.
constexpr DWORD kClientsEveryMs = 5000;
// A report older than this is of a program that no longer writes it (hung, or killed).
constexpr long long kReportStaleSeconds = 5;
constexpr unsigned long long kUnixEpoch = 116444736000000000ull; // 1970 in FILETIME ticks

std::string Quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

const char *StateName(StreamState kind) {
    switch (kind) {
    case StreamState::Fix:
        return "fix";
    case StreamState::NoFix:
        return "no fix";
    case StreamState::Stale:
        return "stale";
    case StreamState::NoSource:
        return "no source";
    }
    return "no source";
}

long long UnixSeconds(const FILETIME &time) {
    unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks <= kUnixEpoch ? 0 : static_cast<long long>((ticks - kUnixEpoch) / 10000000ull);
}

// The bridges of the device manager as their keys say: state and what they dropped.
std::string BridgesJson() {
    std::string out = "[";
    support::Key bridges;
    if (bridges.Open(HKEY_LOCAL_MACHINE, L"Drivers\\Bridges") == ERROR_SUCCESS) {
        WCHAR name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(bridges.Get(), i, name, &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS)
                break;
            support::Key bridge;
            if (bridge.Open(bridges.Get(), name) != ERROR_SUCCESS)
                continue;
            DWORD cycles = 0, bytes = 0;
            bridge.ReadDword(L"DroppedCycles", &cycles);
            bridge.ReadDword(L"DroppedBytes", &bytes);
            out += std::string(out.size() > 1 ? "," : "") +
                   "{\"name\":" + Quoted(support::Utf8FromWide(name)) +
                   ",\"kind\":" + Quoted(support::Utf8FromWide(bridge.String(L"Kind"))) +
                   ",\"state\":" + Quoted(support::Utf8FromWide(bridge.String(L"State"))) +
                   ",\"dropped_cycles\":" + std::to_string(cycles) +
                   ",\"dropped_bytes\":" + std::to_string(bytes) + "}";
        }
    }
    return out + "]";
}

// The value of "key": in the report's flat text (a number, true/false or null); empty when
// absent.
std::string Field(const std::string &json, const std::string &key) {
    const std::string look = "\"" + key + "\":";
    size_t at = json.find(look);
    if (at == std::string::npos)
        return "";
    at += look.size();
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

// The report lives in a folder of its own inside the run folder: the device manager watches
// the run folder's entries (its socket), and a file replaced there every second would wake it
// every second.
static std::string StatusFolder() { return std::string(PlatformRunFolder()) + "/status"; }

std::string StatusReportPath() { return StatusFolder() + "/orbimux.status.json"; }

// The report's folder, 0700, or 0750 of the run folder's group when that group may read the
// run folder (a shared device manager's); false when it cannot be had.
static bool PrepareStatusFolder() {
    struct stat run;
    if (stat(PlatformRunFolder(), &run) != 0)
        return false;
    const bool shared = (run.st_mode & 0050) == 0050;
    const std::string folder = StatusFolder();
    mkdir(folder.c_str(), shared ? 0750 : 0700);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if (shared && st.st_gid != run.st_gid)
        (void)!chown(folder.c_str(), uid_t(-1), run.st_gid);
    const mode_t mode = shared ? 0750 : 0700;
    if ((st.st_mode & 0777) != mode)
        chmod(folder.c_str(), mode);
    return true;
}

StatusReporter::~StatusReporter() {
    if (written_) {
        unlink(StatusReportPath().c_str());
        rmdir(StatusFolder().c_str());
    }
}

// The MQTT plug-in's link state as its menu item names it, "" without the plug-in.
static std::string MqttState(HMENU menu) {
    for (int i = 0, n = menu ? GetMenuItemCount(menu) : 0; i < n; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            std::string inner = MqttState(sub);
            if (!inner.empty())
                return inner;
            continue;
        }
        WCHAR text[128] = {};
        GetMenuStringW(menu, UINT(i), text, 128, MF_BYPOSITION);
        const std::string item = support::Utf8FromWide(text);
        if (item.rfind("MQTT (", 0) == 0 && item.back() == ')')
            return item.substr(6, item.size() - 7);
    }
    return "";
}

void StatusReporter::Tick(MuxEngine &engine, const StatusState &state, HMENU menu, DWORD tick) {
    if (engine.CyclesClosed() != cycles_) {
        cycles_ = engine.CyclesClosed();
        lastCycle_ = static_cast<long long>(std::time(nullptr));
    }
    if (written_ && tick - last_ < kReportEveryMs)
        return;
    written_ = true;
    last_ = tick;
    const FixRecord &fix = engine.lastFix;
    if (!clientsAsked_ || tick - clientsAt_ >= kClientsEveryMs) {
        clientsAsked_ = true;
        clientsAt_ = tick;
        clients_ = engine.output ? int(engine.output->ClientCount()) - 1 : 0;
    }
    const int clients = clients_ > 0 ? clients_ : 0;
    const std::string mqttState = MqttState(menu);
    // The bridges' keys are read again only when the registry has changed since.
    const DWORD stamp = PlatformRegistryChangeCount();
    if (!bridgesRead_ || stamp != bridgesStamp_) {
        bridgesRead_ = true;
        bridgesStamp_ = stamp;
        bridges_ = BridgesJson();
    }
    std::ostringstream json;
    json.precision(9);
    json << "{\"pid\":" << getpid() << ",\"written\":" << std::time(nullptr)
         << ",\"source\":" << Quoted(support::Utf8FromWide(engine.statusText.c_str()))
         << ",\"state\":" << Quoted(StateName(state.kind)) << ",\"fix\":";
    if (fix.fixQuality != 0)
        json << "{\"time\":" << UnixSeconds(fix.fixTime) << ",\"lat\":" << fix.latitude
             << ",\"lon\":" << fix.longitude << ",\"alt\":" << fix.altitude
             << ",\"speed_kmh\":" << fix.speed << ",\"course\":" << fix.course
             << ",\"quality\":" << int(fix.fixQuality)
             << ",\"satellites\":" << int(fix.satellitesUsed) << ",\"hdop\":" << fix.hdop << "}";
    else
        json << "null";
    json << ",\"last_cycle\":" << (lastCycle_ ? std::to_string(lastCycle_) : "null")
         << ",\"clients\":" << clients
         << ",\"mqtt\":" << (mqttState.empty() ? "null" : Quoted(mqttState))
         << ",\"bridges\":" << bridges_ << "}\n";
    if (!folderReady_)
        folderReady_ = PrepareStatusFolder();
    if (!folderReady_)
        return;
    const std::string path = StatusReportPath();
    const std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        folderReady_ = false; // made again on the next report (a new run folder)
        return;
    }
    fchmod(fd, 0640);
    // Readable by the group that may read the run folder (a shared device manager's).
    struct stat folder;
    if (stat(StatusFolder().c_str(), &folder) == 0 && (folder.st_mode & 0050) == 0050)
        (void)!fchown(fd, uid_t(-1), folder.st_gid);
    const std::string text = json.str();
    bool whole = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (whole)
        rename(temporary.c_str(), path.c_str());
    else
        unlink(temporary.c_str());
}

int PrintStatus() {
    std::ifstream in(StatusReportPath());
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    while (!json.empty() && (json.back() == '\n' || json.back() == '}'))
        json.pop_back();
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long pid = std::atoll(Field(json + "}", "pid").c_str());
    const long long written = std::atoll(Field(json + "}", "written").c_str());
    const bool alive = pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
    if (json.empty() || !alive || now - written > kReportStaleSeconds) {
        std::printf("{\"running\":false}\n");
        return 3;
    }
    const std::string lastCycle = Field(json + "}", "last_cycle");
    const bool current = Field(json + "}", "state") == "\"fix\"" && lastCycle != "null" &&
                         now - std::atoll(lastCycle.c_str()) <= kStaleAfterMs / 1000;
    std::printf("%s,\"running\":true,\"fix_age_s\":%s,\"fix_current\":%s}\n", json.c_str(),
                lastCycle == "null" ? "null"
                                    : std::to_string(now - std::atoll(lastCycle.c_str())).c_str(),
                current ? "true" : "false");
    return current ? 0 : 1;
}
