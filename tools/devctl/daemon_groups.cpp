/*
 * Finds which groups of the calling process a running daemon does not have, words the advice to
 * restart it, and carries out that restart. The daemon's ids come from /proc, this process's own
 * from getgroups and getegid, and the difference becomes the names that GroupsNotice puts into one
 * sentence. UnitOf tells both GroupsNotice and RestartDaemon which systemd unit runs the daemon
 * and whether a user's service manager is involved. Nothing is cached between calls.
 */
#include "daemon_groups.h"

#include "commands.h"
#include "text.h"

#include <platform/device_manager.h>
#include <platform/files.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The uid and groups (primary and supplementary) of a process, from /proc; false when it
// cannot be read.
bool ProcessIds(pid_t pid, uid_t *uid, std::vector<gid_t> *groups) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool haveUid = false;
    while (std::getline(status, line)) {
        std::istringstream fields(line.substr(line.find(':') + 1));
        if (line.rfind("Uid:", 0) == 0) {
            // The Uid line holds the real, effective, saved and filesystem ids in that order; the
            // first is taken because the caller compares it with getuid(), also a real id.
            unsigned long real = 0;
            haveUid = bool(fields >> real);
            *uid = uid_t(real);
        } else if (line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0) {
            unsigned long id = 0;
            // "Groups: 20 1000" adds both ids, while "Gid: 1000 1000 1000 1000" would add one id
            // four times if the loop did not stop after the first.
            while (fields >> id) {
                groups->push_back(gid_t(id));
                if (line[0] == 'G' && line[1] == 'i')
                    break; // the real gid only
            }
        }
    }
    return haveUid;
}

std::string GroupName(gid_t gid) {
    struct group *entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// The systemd unit that runs pid (its cgroup's last .service), and whether it is the user's
// service manager's; "" when none does.
std::string UnitOf(pid_t pid, bool *user) {
    std::ifstream cgroup("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line, unit;
    while (std::getline(cgroup, line)) {
        const std::string path = line.substr(line.rfind(':') + 1);
        *user = path.find("/user@") != std::string::npos;
        size_t end = path.size();
        while (end > 0) {
            size_t start = path.rfind('/', end - 1);
            const std::string part = path.substr(start + 1, end - start - 1);
            if (part.size() > 8 && part.compare(part.size() - 8, 8, ".service") == 0 &&
                part.rfind("user@", 0) != 0) {
                unit = part;
                break;
            }
            if (start == std::string::npos || start == 0)
                break;
            end = start;
        }
    }
    return unit;
}

int Run(const std::vector<std::string> &args) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execvp returns only when it fails. The child then ends with 127, as a shell does for a
        // command it cannot find, and uses _exit so that stdio buffers copied from the parent are
        // not flushed twice.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char kRestartHelp[] =
    "usage: devctl restart\n"
    "Restarts the device manager (through systemctl when a systemd unit runs it), for instance\n"
    "so that it gets the groups its user joined after it started. Its devices and bridges\n"
    "come back as the registry and the programs that use them set them up "
    "again.\n" CMDLINE_COMMON_HELP;

} // namespace

std::vector<std::string> GroupsTheDaemonLacks(pid_t daemon) {
    uid_t uid = 0;
    std::vector<gid_t> theirs;
    // A bad pid, an unreadable process and another user's daemon all give an empty list, so the
    // caller cannot tell them from a daemon that lacks nothing.
    if (daemon <= 0 || !ProcessIds(daemon, &uid, &theirs) || uid != getuid())
        return {};
    // The first getgroups call only counts. The extra element keeps the vector from being empty
    // and is not offered to the second call: with 3 groups it has 4 elements, offers 3 and is cut
    // back to 3.
    std::vector<gid_t> mine(size_t(std::max(getgroups(0, nullptr), 0)) + 1);
    int count = getgroups(int(mine.size()) - 1, mine.data());
    mine.resize(size_t(std::max(count, 0)));
    // getgroups need not report the effective gid, so it is added here; if that makes a duplicate,
    // the check by name below drops it.
    mine.push_back(getegid());
    std::vector<std::string> lacking;
    for (gid_t gid : mine)
        if (std::find(theirs.begin(), theirs.end(), gid) == theirs.end()) {
            const std::string name = GroupName(gid);
            if (std::find(lacking.begin(), lacking.end(), name) == lacking.end())
                lacking.push_back(name);
        }
    return lacking;
}

std::string GroupsNotice(pid_t daemon) {
    const std::vector<std::string> lacking = GroupsTheDaemonLacks(daemon);
    if (lacking.empty())
        return "";
    std::string names;
    for (const std::string &name : lacking)
        names += (names.empty() ? "" : ", ") + name;
    bool user = false;
    const std::string unit = UnitOf(daemon, &user);
    std::string notice = "the device manager (pid " + std::to_string(daemon) +
                         ") started before this user joined group " + names +
                         ": restart it (devctl restart)";
    if (user)
        notice += "; it runs under your service manager (" + unit +
                  "), which keeps the groups of its login: log out of every session first";
    return notice;
}

bool AccountJoinedLater(const std::string &group) {
    struct group *entry = getgrnam(group.c_str());
    struct passwd *account = getpwuid(getuid());
    if (!entry || !account)
        return false;
    std::vector<gid_t> mine(size_t(std::max(getgroups(0, nullptr), 0)) + 1);
    int count = getgroups(int(mine.size()) - 1, mine.data());
    mine.resize(size_t(std::max(count, 0)));
    if (getegid() == entry->gr_gid ||
        std::find(mine.begin(), mine.end(), entry->gr_gid) != mine.end())
        return false;
    int listed = 64;
    std::vector<gid_t> theirs(static_cast<size_t>(listed), 0);
    // When the room is too small getgrouplist returns -1 and sets listed to the number needed:
    // with 70 groups the first call fails on 64, the vector grows to 70 and the second call fills
    // it.
    if (getgrouplist(account->pw_name, account->pw_gid, theirs.data(), &listed) < 0) {
        theirs.resize(size_t(listed));
        if (getgrouplist(account->pw_name, account->pw_gid, theirs.data(), &listed) < 0)
            return false;
    }
    theirs.resize(size_t(listed));
    return std::find(theirs.begin(), theirs.end(), entry->gr_gid) != theirs.end();
}

bool RunBySystemd() {
    const char *invocation = std::getenv("INVOCATION_ID");
    return invocation && *invocation;
}

bool RestartDaemon(std::string *error) {
    DWORD pid = 0;
    if (PlatformDeviceManagerStatus(&pid)) {
        bool user = false;
        const std::string unit = UnitOf(pid_t(pid), &user);
        // Once a unit is found this branch returns in every case, even when systemctl fails: a
        // stop and start from here would leave the new daemon outside its unit.
        if (!unit.empty()) {
            std::vector<std::string> args = {"systemctl"};
            if (user)
                args.push_back("--user");
            args.insert(args.end(), {"restart", unit});
            if (Run(args) != 0) {
                *error = "systemctl restart " + unit + " failed";
                return false;
            }
            if (!PlatformDeviceManagerStatus(&pid)) {
                *error = ErrorText(GetLastError());
                return false;
            }
            return true;
        }
        if (!PlatformDeviceManagerStop()) {
            *error = ErrorText(GetLastError());
            return false;
        }
    }
    // Reached after a successful stop, and also when no daemon was running, so a restart then
    // simply starts one.
    if (!PlatformDeviceManagerStart(&pid)) {
        *error = ErrorText(GetLastError());
        return false;
    }
    return true;
}

int RestartCommand(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devctl restart", kRestartHelp}, {}, argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    if (!parsed.operands.empty())
        return cmdline::UsageError("devctl restart",
                                   "unexpected argument '" + parsed.operands[0] + "'");
    std::string error;
    if (!RestartDaemon(&error)) {
        std::fprintf(stderr, "devctl restart: %s\n", error.c_str());
        return 1;
    }
    DWORD pid = 0;
    PlatformDeviceManagerStatus(&pid);
    std::printf("devmgr running (pid %u) for %s\n", unsigned(pid), PlatformDeviceRoot());
    return 0;
}
