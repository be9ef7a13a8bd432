// devctl bridge add|del|list: the bridges that the device manager runs itself, kept in
// HKLM\Drivers\Bridges, so they come up with the daemon and need no terminal.
#include "commands.h"
#include "daemon_groups.h"
#include "device_list.h"
#include "text.h"

#include "bridges/bridge_config.h"
#include "bridges/listen_address.h"

#include <platform/device_bridges.h>
#include <platform/device_manager.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the operands and options of the bridge subcommands into stored bridge configurations and
// has the device manager take them up. BridgeCommand parses the whole command line once and hands
// the remaining operands to Add, Delete or List. Add and Delete change the store first and call
// Sync afterwards; Add then reads the state the bridge reports and takes its entry back unless
// that state is running or waiting. List only reads the store and the states. Failures pass
// through Fail, whose return value is the exit status: 1 for a failed operation, 2 for bad usage.
int Fail(const std::string &message, int status = 1) {
    std::fprintf(stderr, "devctl bridge: %s\n", message.c_str());
    return status;
}

const char kHelp[] =
    "usage: devctl bridge add NAME tcp COMn [--listen ADDRESS:PORT] [PROFILE] [--replace]\n"
    "       devctl bridge add NAME pty COMn --link PATH [--mode 0660] [--group NAME] [PROFILE]\n"
    "                         [--replace]\n"
    "       devctl bridge del NAME\n"
    "       devctl bridge list\n"
    "Bridges that the device manager runs itself, kept in HKLM\\Drivers\\Bridges.\n"
    "  --listen ADDRESS:PORT  tcp: numeric address to listen on (default 127.0.0.1:10110)\n"
    "  --link PATH        pty: the symbolic link to make (an absolute path)\n"
    "  --mode MODE        pty: the tty's permissions, octal (default 0660)\n"
    "  --group NAME       pty: the tty's group (root or a member of the group may give it)\n"
    "  --replace          replace a bridge of the same name (refused otherwise)\n"
    "PROFILE: what this bridge's consumers get of the port's stream (default: all of it)\n"
    "  --talker GP        every navigation talker (GN, GL, GA, GB, BD, GQ, GI) sent as GP,\n"
    "                     checksum recomputed; of a sentence sent for several talkers in one\n"
    "                     cycle only the combined one\n"
    "  --sentences LIST   only these types pass (any talker), RMC,GGA,GLL\n"
    "  --drop LIST        these types never pass, GSV\n"
    "  --rate SECONDS     at most one whole receiver cycle per period, by the receiver's time\n"
    "  --baud N           no more than a serial line of N baud carries (8N1); cycles that do\n"
    "                     not fit are dropped whole and counted\n" CMDLINE_COMMON_HELP;

// The short form for a wrong number of operands or an unknown subcommand, printed to standard
// error with status 2; the long text in kHelp goes to the parser instead.
int Usage() {
    return Fail("usage: devctl bridge add NAME tcp COMn [--listen ADDRESS:PORT] [PROFILE] "
                "[--replace] | bridge add NAME pty COMn --link PATH [--mode 0660] [--group NAME] "
                "[PROFILE] [--replace] | "
                "bridge del NAME | bridge list",
                2);
}

// Returns an exit status, so callers can pass it on as their own result. Success says nothing
// about a single bridge, which is why Add reads the bridge's state afterwards.
int Sync() {
    DWORD changes = 0;
    if (!PlatformDeviceManagerSyncBridges(&changes))
        return Fail("the device manager cannot be reached (error " +
                    std::to_string(GetLastError()) + ")");
    return 0;
}

// The stored bridge of that name (names are registry key names: case does not count).
bool FindBridge(const std::wstring &name, bridges::BridgeConfig *found) {
    // *found stays untouched when no name matches. On a match it is a full copy with the name as
    // stored, which may differ in case from the one asked for.
    for (const bridges::BridgeConfig &config : bridges::ReadBridgeConfigs())
        if (support::EqualNoCase(config.name, name)) {
            *found = config;
            return true;
        }
    return false;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences pass through:
// "rmc,Gga" becomes "RMC,GGA".
std::string Upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// A profile option into config; false with a one-line *error when its value is refused.
bool TakeProfileOption(const cmdline::Option &o, bridges::BridgeConfig *config,
                       std::string *error) {
    // Scratch space: the talker and the sentence lists are parsed only to check them, and config
    // keeps their upper-case text. Rate and baud are kept as the parsed numbers.
    bridges::Profile profile;
    const std::string value = Upper(o.value);
    if (o.name == "talker") {
        if (!bridges::ParseTalker(value.empty() ? "?" : value, &profile, error))
            return false;
        config->talker = WideFromUtf8(value.c_str());
    } else if (o.name == "sentences" || o.name == "drop") {
        if (value.empty()) {
            *error = "--" + o.name + " expects sentence types, RMC,GGA";
            return false;
        }
        // Both lists share one check, so even --drop parses into profile.sentences; the option's
        // name then picks the field that is stored. "--drop gsv" puts "GSV" into config->drop.
        if (!bridges::ParseSentenceList(value, &profile.sentences, error))
            return false;
        (o.name == "drop" ? config->drop : config->sentences) = WideFromUtf8(value.c_str());
    } else if (o.name == "rate") {
        uint32_t ms = 0;
        if (!bridges::ParseRate(o.value.empty() ? "0" : o.value, &ms, error))
            return false;
        config->rateMs = ms;
    } else {
        // Only baud is left for this branch, because Add passes no names but the profile ones. A
        // new profile option needs its own branch above and its name in Add's condition.
        uint32_t baud = 0;
        if (!bridges::ParseBaud(o.value.empty() ? "0" : o.value, &baud, error))
            return false;
        config->baud = baud;
    }
    return true;
}

// argv holds the bridge's name, kind and port, with "add" and the options already taken out.
// Everything is checked before the store is touched, so a usage error (status 2) leaves the
// existing bridges as they were.
int Add(const cmdline::Parsed &parsed, int argc, char **argv) {
    if (argc != 3)
        return Usage();
    if (!bridges::ValidBridgeName(argv[0]))
        return Fail("bad bridge name '" + std::string(argv[0]) + "' (letters, digits, - _ .)", 2);
    bridges::BridgeConfig config;
    config.name = WideFromUtf8(argv[0]);
    config.kind = WideFromUtf8(argv[1]);
    config.port = bridges::PortName(argv[2]);
    if (config.port.empty())
        config.port = WideFromUtf8(argv[2]); // reported by the check below
    bool replace = false;
    // Options apply in the order given, and a later one overwrites an earlier one of the same
    // name: "--baud 4800 --baud 9600" leaves 9600.
    for (const cmdline::Option &o : parsed.options) {
        unsigned long mode = 0;
        std::string error;
        if (o.name == "replace") {
            replace = true;
        } else if (o.name == "talker" || o.name == "sentences" || o.name == "drop" ||
                   o.name == "rate" || o.name == "baud") {
            if (!TakeProfileOption(o, &config, &error))
                return Fail(error, 2);
        } else if (o.name == "listen" && config.kind == L"tcp") {
            config.listen = WideFromUtf8(o.value.c_str());
        } else if (o.name == "link" && config.kind == L"pty") {
            config.link = WideFromUtf8(o.value.c_str());
        } else if (o.name == "group" && config.kind == L"pty") {
            if (o.value.empty())
                return Fail("--group expects a group name", 2);
            config.group = WideFromUtf8(o.value.c_str());
        } else if (o.name == "mode" && config.kind == L"pty") {
            // Read as octal with 0777 as the upper bound, so "0660" is stored as the number 432.
            if (!cmdline::ReadOctal(o.value, 0777, &mode))
                return Fail("bad mode '" + o.value + "' (octal, 0 to 0777)", 2);
            config.mode = DWORD(mode);
        } else {
            // Known options land here too when they belong to the other kind: --link on a tcp
            // bridge, or --listen on a pty one.
            return Fail("--" + o.name + " is not an option of a " + argv[1] + " bridge", 2);
        }
    }
    // Filled in before the check and the write, so the stored entry names its address explicitly
    // and List can show it.
    if (config.kind == L"tcp" && config.listen.empty())
        config.listen = WideFromUtf8(bridges::kDefaultListen);
    std::string error;
    if (!bridges::CheckBridgeConfig(config, &error))
        return Fail(error, 2);
    bridges::BridgeConfig previous;
    // The copy in previous is what a failed replacement is restored from once the old entry has
    // been deleted.
    bool existed = FindBridge(config.name, &previous);
    if (existed && !replace)
        return Fail("a bridge named " + Utf8FromWide(previous.name) +
                    " exists already (devctl bridge add --replace replaces it)");
    // The new entry takes over the stored spelling of the name: if "Car" exists and "car" is given
    // with --replace, the bridge remains "Car".
    if (existed) {
        // The old bridge lets go of its address or link before the new one takes them.
        config.name = previous.name;
        bridges::DeleteBridgeConfig(previous.name);
        // If the device manager cannot be reached, the old entry is written back and the command
        // ends before the new one is stored.
        if (int result = Sync()) {
            bridges::WriteBridgeConfig(previous);
            return result;
        }
    }
    LSTATUS status = bridges::WriteBridgeConfig(config);
    if (status != ERROR_SUCCESS)
        return Fail("cannot write the bridge's key (error " + std::to_string(status) + ")");
    if (int result = Sync())
        return result;
    // Read only after Sync, since the state is what came of the device manager taking up the new
    // entry.
    std::string state = bridges::ReadBridgeState(config.name);
    // A group the daemon lacks because this user joined it after the daemon started: run
    // by a systemd service, devctl restarts the daemon and tries once more; otherwise it
    // says so.
    std::string notice;
    // Receives the daemon's process id, which GroupsNotice needs. If the state has another cause
    // or the daemon does not answer, notice stays empty and no restart is tried.
    DWORD daemon = 0;
    if (state.find("only root or a member of the group") != std::string::npos &&
        PlatformDeviceManagerStatus(&daemon))
        notice = GroupsNotice(pid_t(daemon));
    if (!notice.empty() && RunBySystemd()) {
        std::string why;
        std::fprintf(stderr, "devctl bridge: %s: restarting it\n", notice.c_str());
        // The second Sync runs only after a successful restart. When both succeed, the state is
        // read again, so the check below judges the second attempt and the old notice is dropped.
        if (RestartDaemon(&why) && Sync() == 0) {
            state = bridges::ReadBridgeState(config.name);
            notice.clear();
        } else if (!why.empty()) {
            notice = "the restart failed: " + why;
        }
    }
    // rfind from position 0 tests for a prefix, so a waiting state passes whatever text follows
    // kWaitingState, while "running" must match exactly.
    if (state != "running" && state.rfind(bridges::kWaitingState, 0) != 0) {
        // Nothing is kept of a bridge that did not start, so no daemon retries it; a
        // replaced bridge comes back as it was.
        bridges::DeleteBridgeConfig(config.name);
        // Written after the delete because both entries have the same name; in the other order the
        // delete would remove the restored bridge. The Sync that follows covers both changes.
        if (existed)
            bridges::WriteBridgeConfig(previous);
        Sync();
        return Fail(std::string(argv[0]) + ": " + (state.empty() ? "not started" : state) +
                    (existed ? " (the bridge it was to replace is kept)" : "") +
                    (notice.empty() ? "" : "; " + notice));
    }
    // Reached by waiting bridges as well as running ones; the warning does not change the exit
    // status.
    WarnIfPortInactive("bridge", Utf8FromWide(config.port));
    return 0;
}

int Delete(int argc, char **argv) {
    if (argc != 1)
        return Usage();
    LSTATUS status = bridges::DeleteBridgeConfig(WideFromUtf8(argv[0]));
    // A missing bridge gets its own message; other errors are reported with their number.
    if (status == ERROR_FILE_NOT_FOUND)
        return Fail(std::string("no bridge named ") + argv[0]);
    if (status != ERROR_SUCCESS)
        return Fail("cannot remove the bridge's key (error " + std::to_string(status) + ")");
    // The entry is already gone here, so status 1 from Sync means that the device manager was not
    // told, not that the bridge is still stored.
    return Sync();
}

int List(int argc) {
    if (argc != 0)
        return Usage();
    for (const bridges::BridgeConfig &config : bridges::ReadBridgeConfigs()) {
        std::string where =
            config.kind == L"tcp" ? Utf8FromWide(config.listen) : Utf8FromWide(config.link);
        std::string mode; // pty: the tty's mode and group ("-": the system's default)
        if (config.kind == L"pty") {
            char octal[16];
            // Brings its own tabs, so a tcp line has no empty columns: tcp prints name, kind,
            // port, address and state, while pty has mode and group before the state, as in "0660"
            // and "-".
            std::snprintf(octal, sizeof octal, "\t%04o\t", unsigned(config.mode));
            mode = octal + (config.group.empty() ? std::string("-") : Utf8FromWide(config.group));
        }
        // A profiled bridge: its profile and what it dropped, after the state.
        std::string profile = BridgeProfileText(config);
        std::printf("%s\t%s\t%s\t%s%s\t%s%s%s\n", Utf8FromWide(config.name).c_str(),
                    Utf8FromWide(config.kind).c_str(), Utf8FromWide(config.port).c_str(),
                    where.c_str(), mode.c_str(), bridges::ReadBridgeState(config.name).c_str(),
                    profile.empty() ? "" : "\t", profile.c_str());
    }
    return 0;
}

} // namespace

int BridgeCommand(int argc, char **argv) {
    cmdline::Parsed parsed;
    // One table serves all the subcommands, so the parser accepts add's options after del and list
    // too; the check further down refuses them.
    int parse = cmdline::Parse({"devctl bridge", kHelp},
                               {{"listen", cmdline::Arg::kRequired},
                                {"link", cmdline::Arg::kRequired},
                                {"mode", cmdline::Arg::kRequired},
                                {"group", cmdline::Arg::kRequired},
                                {"talker", cmdline::Arg::kRequired},
                                {"sentences", cmdline::Arg::kRequired},
                                {"drop", cmdline::Arg::kRequired},
                                {"rate", cmdline::Arg::kRequired},
                                {"baud", cmdline::Arg::kRequired},
                                {"replace", cmdline::Arg::kNone}},
                               argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    // The pointers refer to the strings inside parsed, which must outlive them and stay unchanged.
    // A null pointer ends the list.
    std::vector<char *> operands = OperandPointers(parsed);
    int count = int(parsed.operands.size());
    // Drops the word "add" from the operands: "add car tcp COM7" has count 4 and reaches Add with
    // argc 3.
    if (count >= 1 && !std::strcmp(operands[0], "add"))
        return Add(parsed, count - 1, operands.data() + 1);
    // Stands after the add branch and before the others, so "list --rate 1" fails with status 2
    // instead of ignoring the option.
    if (!parsed.options.empty())
        return Fail("--" + parsed.options[0].name + " belongs to bridge add", 2);
    if (count >= 1 && !std::strcmp(operands[0], "del"))
        return Delete(count - 1, operands.data() + 1);
    if (count >= 1 && !std::strcmp(operands[0], "list"))
        return List(count - 1);
    return Usage();
}
