// devctl map|unmap|devices|cat|start|stop|status: the device manager from the command line.
// Host serial ports are built-in devices: `map` writes HKLM\Drivers\BuiltIn\Serial<n> for
// HostSerial.dll and has the daemon activate it at once; `unmap` removes key and device.
#include "client_port.h"
#include "commands.h"
#include "daemon_groups.h"
#include "device_list.h"
#include "text.h"

#include "bridges/port_follower.h"
#include "support/registry_key.h"

#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/devices.h>
#include <platform/registry.h>
#include <platform/timing.h>

#include <limits.h>
#include <strings.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Marks the registry keys these commands may touch: Map refuses a key that names another DLL, and
// Unmap deletes a key only when it names this one.
constexpr const wchar_t *kHostSerialDll = L"HostSerial.dll";

// Returns the status so that a caller can print and leave in one statement: 1 for a failed
// operation, 2 for wrong usage. Cat also calls it just to print a message and drops the result.
int Fail(const char *command, const std::string &message, int status = 1) {
    std::fprintf(stderr, "devctl %s: %s\n", command, message.c_str());
    return status;
}

// "COM3", "com3" or "COM3:" -> 3; -1 otherwise.
int PortIndex(const char *text) {
    // Exactly one digit is accepted, so "COM10" gives -1 because text[4] is '0'. The tests run
    // from left to right and stop at the first mismatch, so a short string such as "CO" is never
    // read past its terminator.
    if (strncasecmp(text, "COM", 3) != 0 || text[3] < '0' || text[3] > '9')
        return -1;
    if (text[4] == '\0' || (text[4] == ':' && text[5] == '\0'))
        return text[3] - '0';
    return -1;
}

// Map and Unmap both get the key path from here, so that one finds what the other wrote; index 3
// gives Drivers\BuiltIn\Serial3.
std::wstring BuiltInKey(int index) { return L"Drivers\\BuiltIn\\Serial" + std::to_wstring(index); }

std::string PortName(int index) { return "COM" + std::to_string(index) + ":"; }

// Everything that can be refused on the arguments, the host path or a port in use is checked
// before the registry is opened for writing. After that come the values, the daemon's
// synchronisation, and a look at the device list to see that the port really came up.
int Map(int argc, char **argv, const std::string &friendly) {
    if (argc != 2)
        return Fail("map", "usage: devctl map COMn HOSTDEVICE [--name FRIENDLY]", 2);
    int index = PortIndex(argv[0]);
    if (index < 0)
        return Fail("map", std::string("not a port name: ") + argv[0] + " (COM0 to COM9)", 2);
    std::string host = argv[1];
    if (host.empty())
        return Fail("map", "empty host device", 2);
    // Run in /dev, "ttyS0" becomes "/dev/ttyS0".
    if (host[0] != '/') { // the daemon runs elsewhere: keep the path absolute
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            host = std::string(cwd) + "/" + host;
    }
    struct stat st;
    // A path that cannot be examined only gets a warning, so a port can be mapped before its
    // device is plugged in. One that exists but is not a character device, such as a plain file or
    // a directory, ends the command with nothing written.
    if (stat(host.c_str(), &st) != 0)
        std::fprintf(stderr, "devctl map: warning: %s does not exist (yet)\n", host.c_str());
    else if (!S_ISCHR(st.st_mode))
        return Fail("map", host + " is not a character device");

    const std::wstring keyPath = BuiltInKey(index);
    const std::string port = PortName(index);
    std::vector<DeviceLine> devices;
    DWORD pid = 0;
    // This check only runs when the daemon is up and can list its devices. A port that is active
    // under this same key is not a conflict, which lets a second map of COM3 replace the first;
    // under any other key, or none, it is refused.
    if (PlatformDeviceManagerStatus(&pid) && ListDevices(&devices)) {
        const DeviceLine *taken = FindDevice(devices, port);
        if (taken && WideFromUtf8(taken->key.c_str()) != keyPath)
            return Fail("map",
                        port + " is in use by " + (taken->key.empty() ? taken->dll : taken->key));
    }
    support::Key key;
    if (key.Create(HKEY_LOCAL_MACHINE, keyPath) != ERROR_SUCCESS)
        return Fail("map", "cannot write the registry");
    // An empty Dll is taken as a free key. A key that names another driver is left with its
    // values, since overwriting them would take that driver's configuration away.
    std::wstring dll = key.String(L"Dll");
    if (!dll.empty() && !support::EqualNoCase(dll, kHostSerialDll))
        return Fail("map", "HKLM\\" + Utf8FromWide(keyPath) + " belongs to " + Utf8FromWide(dll));
    key.WriteString(L"Dll", kHostSerialDll);
    key.WriteString(L"Prefix", L"COM");
    key.WriteDword(L"Index", DWORD(index));
    key.WriteDword(L"Order", 10);
    key.WriteString(L"HostDevice", WideFromUtf8(host));
    // Without --name an earlier friendly name has to be deleted, or mapping the port again would
    // keep the old one.
    if (friendly.empty())
        RegDeleteValueW(key.Get(), L"FriendlyName");
    else
        key.WriteString(L"FriendlyName", WideFromUtf8(friendly));
    key.Close();

    // The mapping is already in the registry from here on and is not rolled back, which is why the
    // failures below say "mapped, but" and still return 1.
    DWORD changes = 0;
    if (!PlatformDeviceManagerSyncBuiltIn(&changes))
        return Fail("map", "mapped, but " + ErrorText(GetLastError()));
    // ListDevices appends to its vector, so entries from the earlier check must go first;
    // otherwise a port that was active before could be found in the stale list and hide a failed
    // activation.
    devices.clear();
    if (!ListDevices(&devices) || !FindDevice(devices, port))
        return Fail("map",
                    "mapped, but the device manager could not activate " + port + " (see its log)");
    std::printf("%s -> %s\n", port.c_str(), host.c_str());
    return 0;
}

int Unmap(int argc, char **argv) {
    if (argc != 1)
        return Fail("unmap", "usage: devctl unmap COMn", 2);
    int index = PortIndex(argv[0]);
    if (index < 0)
        return Fail("unmap", std::string("not a port name: ") + argv[0], 2);
    const std::wstring keyPath = BuiltInKey(index);
    support::Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath) != ERROR_SUCCESS)
        return Fail("unmap", PortName(index) + " is not mapped");
    std::wstring dll = key.String(L"Dll");
    key.Close();
    // The DLL is compared before the deletion so that unmap cannot remove a built-in device that
    // belongs to another driver.
    if (!support::EqualNoCase(dll, kHostSerialDll))
        return Fail("unmap", PortName(index) + " is not a host serial port");
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath.c_str()) != ERROR_SUCCESS)
        return Fail("unmap", "cannot write the registry");
    DWORD pid = 0, changes = 0;
    // With no daemon running, deleting the key is all there is to do. With one running, it must
    // synchronise so that the active device goes too.
    if (PlatformDeviceManagerStatus(&pid) && !PlatformDeviceManagerSyncBuiltIn(&changes))
        return Fail("unmap", "unmapped, but " + ErrorText(GetLastError()));
    return 0;
}

int Devices(int argc, char **argv) {
    if (argc != 0)
        return Fail("devices", "usage: devctl devices", 2);
    // Listing starts the daemon when it is not running, unlike status, which only asks.
    DWORD pid = 0;
    if (!PlatformDeviceManagerStart(&pid))
        return Fail("devices", ErrorText(GetLastError()));
    std::vector<DeviceLine> devices;
    if (!ListDevices(&devices))
        return Fail("devices", ErrorText(GetLastError()));
    std::printf("%-6s %-7s %-16s %-32s %s\n", "NAME", "HANDLES", "DLL", "KEY", "DESCRIPTION");
    for (const DeviceLine &d : devices) { // a driver's state follows its description
        std::printf("%-6s %-7s %-16s %-32s %s%s%s\n", d.name.c_str(), d.opens.c_str(),
                    d.dll.c_str(), d.key.empty() ? "-" : d.key.c_str(), d.description.c_str(),
                    d.state.empty() ? "" : ": ", d.state.c_str());
        // The counters are text as the daemon sent them: "" means that nothing was reported and
        // "0" that nothing was lost, and neither prints a line.
        if (!d.bridgeDropped.empty() && d.bridgeDropped != "0")
            std::printf("%-6s bridges fell behind it: %s bytes dropped\n", "",
                        d.bridgeDropped.c_str());
        if (!d.overruns.empty() && d.overruns != "0")
            std::printf("%-6s readers overtaken: %s times (each went on at the next line)\n", "",
                        d.overruns.c_str());
        // Bridges are matched to the device by port name in any case. BridgeProfileText gives ""
        // for a bridge without a profile, which is then left out.
        for (const bridges::BridgeConfig &bridge : bridges::ReadBridgeConfigs()) {
            const std::string profile = BridgeProfileText(bridge);
            if (!profile.empty() &&
                strcasecmp(Utf8FromWide(bridge.port).c_str(), d.name.c_str()) == 0)
                std::printf("%-6s bridge %s: %s\n", "", Utf8FromWide(bridge.name).c_str(),
                            profile.c_str());
        }
    }
    return 0;
}

// Written by the signal handler and read by the loop in Cat; volatile sig_atomic_t is the type the
// language lets a handler assign.
volatile sig_atomic_t stopCat = 0;
void StopCat(int) { stopCat = 1; }

// Opens the port as a GPS program does and copies what arrives to standard output.
// limitMs < 0: until stopped.
int Cat(int argc, char **argv, long long limitMs) {
    if (argc != 1)
        return Fail("cat", "usage: devctl cat COMn [--seconds S]", 2);
    int index = PortIndex(argv[0]);
    if (index < 0)
        return Fail("cat", std::string("not a port name: ") + argv[0], 2);
    // The first open's failure ends the command; later the port is followed: when its device
    // goes away cat says so once, waits for a device of that name and goes on reading.
    const std::string portText = PortName(index);
    ClientPortOpener opener(WideFromUtf8(portText.c_str()), GENERIC_READ, true);
    std::string why;
    std::unique_ptr<bridges::BridgePort> port = opener.Open(&why);
    if (!port)
        return Fail("cat", portText + ": " + why);
    // The follower keeps a pointer to the opener, so the opener is declared first and destroyed
    // last. The callback reports through Fail for its wording only; going missing or coming back
    // does not end the command.
    bridges::PortFollower follower(&opener, [&](bool present, const std::string &reason) {
        if (present)
            Fail("cat", portText + " is back");
        else
            Fail("cat", portText + " is missing (" + reason + "); waiting for it");
    });
    // SIGINT and SIGTERM only set the flag, so the loop ends normally with status 0. SIGPIPE is
    // ignored so that a closed output shows up as a failed write below instead of killing the
    // process.
    signal(SIGINT, StopCat);
    signal(SIGTERM, StopCat);
    signal(SIGPIPE, SIG_IGN);

    const std::string root = PlatformDeviceRoot();
    const DWORD start = GetTickCount();
    char buffer[4096];
    while (!stopCat && (limitMs < 0 || GetTickCount() - start < DWORD(limitMs))) {
        // While the port is away, each turn first checks that the device root still exists, since
        // without it the port cannot come back. The follower decides when an attempt is due;
        // between attempts the loop sleeps 20 ms so that it does not spin.
        if (!port) {
            struct stat st;
            if (stat(root.c_str(), &st) != 0)
                return Fail("cat", "the device root has gone");
            if (follower.Due())
                port = follower.Open();
            if (!port)
                Sleep(20);
            continue;
        }
        // A negative result means that the port is lost, 0 that nothing has arrived yet, and a
        // positive one is the number of bytes. A lost port is released before the follower is
        // told, and the empty pointer sends the next turn into the waiting branch.
        long got = port->Read(buffer, sizeof buffer);
        if (got < 0) {
            port.reset();
            follower.Lost();
            continue;
        }
        if (got == 0) {
            // Asleep until the next write (or the port goes, or a signal); without a waiter,
            // a short pause.
            const int ready = port->ReadyDescriptor();
            if (ready < 0) {
                Sleep(20);
                continue;
            }
            int timeout = -1;
            if (limitMs >= 0) {
                const long long left = limitMs - (long long)(GetTickCount() - start);
                timeout = left > 0 ? int(left) : 0;
            }
            // The result of poll is not looked at: whether data, a timeout or a signal ended the
            // wait, the loop tests its conditions again and the next Read finds out what happened.
            pollfd fd{ready, POLLIN, 0};
            poll(&fd, 1, timeout);
            continue;
        }
        // Flushing after each read hands the data on at once even when output is a pipe, where
        // stdio would otherwise hold it until its buffer filled.
        if (std::fwrite(buffer, 1, size_t(got), stdout) != size_t(got) || std::fflush(stdout) != 0)
            break; // the reader of our output has gone
    }
    return 0;
}

int Start(int argc, char **argv) {
    if (argc != 0)
        return Fail("start", "usage: devctl start", 2);
    DWORD pid = 0;
    if (!PlatformDeviceManagerStart(&pid))
        return Fail("start", ErrorText(GetLastError()));
    std::printf("devmgr running (pid %u) for %s\n", unsigned(pid), PlatformDeviceRoot());
    char notice[1024];
    if (PlatformDeviceManagerCheckStore(notice, sizeof notice) && notice[0])
        std::fprintf(stderr, "devctl: %s\n", notice);
    return 0;
}

int Stop(int argc, char **argv) {
    if (argc != 0)
        return Fail("stop", "usage: devctl stop", 2);
    if (!PlatformDeviceManagerStop())
        return Fail("stop", ErrorText(GetLastError()));
    std::printf("devmgr stopped\n");
    return 0;
}

int Status(int argc, char **argv) {
    if (argc != 0)
        return Fail("status", "usage: devctl status", 2);
    DWORD pid = 0;
    if (!PlatformDeviceManagerStatus(&pid)) {
        std::printf("devmgr not running for %s\n", PlatformDeviceRoot());
        return 1;
    }
    std::vector<DeviceLine> devices;
    ListDevices(&devices);
    std::printf("devmgr running (pid %u) for %s, %zu device(s)\n", unsigned(pid),
                PlatformDeviceRoot(), devices.size());
    const std::string notice = GroupsNotice(pid_t(pid));
    // Inside a systemd service the restart is done right away; elsewhere the notice is only
    // printed and the choice is left to the user. A pending notice does not change the status, but
    // a failed restart gives 1.
    if (!notice.empty() && RunBySystemd()) {
        std::string why;
        std::fprintf(stderr, "devctl status: %s: restarting it\n", notice.c_str());
        if (!RestartDaemon(&why))
            return Fail("status", "the restart failed: " + why);
    } else if (!notice.empty()) {
        std::fprintf(stderr, "devctl status: %s\n", notice.c_str());
    }
    return 0;
}

// --help texts: the usage line, what the subcommand does, its options.

const char kMapHelp[] = "usage: devctl map COMn HOSTDEVICE [--name FRIENDLY]\n"
                        "Maps a host tty as the built-in serial port COMn (HostSerial.dll).\n"
                        "  --name FRIENDLY    the port's friendly name\n" CMDLINE_COMMON_HELP;
const char kUnmapHelp[] =
    "usage: devctl unmap COMn\n"
    "Removes a host serial port mapped with devctl map.\n" CMDLINE_COMMON_HELP;
const char kDevicesHelp[] =
    "usage: devctl devices\n"
    "Lists the active devices and their open handles.\n" CMDLINE_COMMON_HELP;
const char kCatHelp[] =
    "usage: devctl cat COMn [--seconds S]\n"
    "Opens the port as a client program does and copies what arrives to standard output.\n"
    "  --seconds S        end after S seconds (decimals allowed: 2.5; default: until "
    "stopped)\n" CMDLINE_COMMON_HELP;
const char kStartHelp[] = "usage: devctl start\n"
                          "Starts the device manager of the device root.\n" CMDLINE_COMMON_HELP;
const char kStopHelp[] = "usage: devctl stop\n"
                         "Stops the device manager of the device root.\n" CMDLINE_COMMON_HELP;
const char kStatusHelp[] =
    "usage: devctl status\n"
    "Tells whether the device manager runs (status 0) or not (status 1).\n" CMDLINE_COMMON_HELP;

// Parses a subcommand without options of its own and runs it on the operands.
int RunPlain(const char *name, const char *help, int (*run)(int, char **), int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({name, help}, {}, argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    // The operands become a count and an array without a program name in front: for "devctl unmap
    // COM3" the subcommand sees argc 1 and argv[0] "COM3".
    std::vector<char *> operands = OperandPointers(parsed);
    return run(int(parsed.operands.size()), operands.data());
}

} // namespace

int MapCommand(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devctl map", kMapHelp}, {{"name", cmdline::Arg::kRequired}}, argc,
                               argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    std::string friendly;
    // Only --name is registered, so the option's name needs no test; when it is given twice the
    // last one wins.
    for (const cmdline::Option &o : parsed.options)
        friendly = o.value;
    std::vector<char *> operands = OperandPointers(parsed);
    return Map(int(parsed.operands.size()), operands.data(), friendly);
}

int CatCommand(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devctl cat", kCatHelp}, {{"seconds", cmdline::Arg::kRequired}},
                               argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    // Stays -1 without --seconds, which Cat takes as no limit. A limit of 0 still opens the port,
    // so a failure to open is reported, but the copy loop is never entered.
    long long limitMs = -1;
    for (const cmdline::Option &o : parsed.options)
        if (!cmdline::ReadSeconds(o.value, 0, 31536000, &limitMs))
            return cmdline::UsageError("devctl cat", "--seconds expects seconds from 0 to "
                                                     "31536000, decimals allowed (got '" +
                                                         o.value + "')");
    std::vector<char *> operands = OperandPointers(parsed);
    return Cat(int(parsed.operands.size()), operands.data(), limitMs);
}

int UnmapCommand(int argc, char **argv) {
    return RunPlain("devctl unmap", kUnmapHelp, Unmap, argc, argv);
}
int DevicesCommand(int argc, char **argv) {
    return RunPlain("devctl devices", kDevicesHelp, Devices, argc, argv);
}
int StartCommand(int argc, char **argv) {
    return RunPlain("devctl start", kStartHelp, Start, argc, argv);
}
int StopCommand(int argc, char **argv) {
    return RunPlain("devctl stop", kStopHelp, Stop, argc, argv);
}
int StatusCommand(int argc, char **argv) {
    return RunPlain("devctl status", kStatusHelp, Status, argc, argv);
}
