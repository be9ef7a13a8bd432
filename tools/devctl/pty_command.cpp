// devctl pty COMn --link PATH [--mode 0660] [--group NAME]: the port as a tty for one
// program, reached through a symbolic link that is removed again when devctl ends. --group
// gives the tty to a group, such as dialout for a gpsd that runs as a user of its own.
#include "client_port.h"
#include "commands.h"
#include "daemon_groups.h"
#include "device_list.h"
#include "text.h"

#include "bridges/bridge_config.h"
#include "bridges/pty_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kPtyHelp[] =
    "usage: devctl pty COMn --link PATH [--mode 0660] [--group NAME]\n"
    "Gives the port to one program as a tty reached through the symbolic link PATH.\n"
    "  --link PATH        the link to make (removed again when devctl ends)\n"
    "  --mode MODE        the tty's permissions, octal (default 0660)\n"
    "  --group NAME       the tty's group (root or a member of the group may give "
    "it)\n" CMDLINE_COMMON_HELP;

} // namespace

int PtyCommand(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devctl pty", kPtyHelp},
                               {{"link", cmdline::Arg::kRequired},
                                {"mode", cmdline::Arg::kRequired},
                                {"group", cmdline::Arg::kRequired}},
                               argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    const char *link = nullptr;
    std::string group;
    // Used when --mode is absent; ReadOctal replaces it when the option is given.
    unsigned long mode = bridges::kDefaultPtyMode;
    for (const cmdline::Option &o : parsed.options) {
        if (o.name == "link") {
            // Points into parsed, which therefore has to live until the bridge has finished with
            // the link.
            link = o.value.c_str();
        } else if (o.name == "group") {
            if (o.value.empty())
                return cmdline::UsageError("devctl pty", "--group expects a group name");
            // Of the three registered options only --mode is left for the last branch, so a new
            // option needs a branch of its own before it.
            group = o.value;
        } else if (!cmdline::ReadOctal(o.value, 0777, &mode)) {
            return cmdline::UsageError(
                "devctl pty", "--mode expects octal permissions 0 to 0777 (got '" + o.value + "')");
        }
    }
    // Anything but exactly one operand gives a null port and then an empty name, so a missing,
    // surplus or invalid port and a missing --link all end in the same usage message with status
    // 2.
    const char *port = parsed.operands.size() == 1 ? parsed.operands[0].c_str() : nullptr;
    std::wstring portName = port ? bridges::PortName(port) : L"";
    if (portName.empty() || !link) {
        std::fprintf(
            stderr,
            "devctl pty: usage: devctl pty COMn --link PATH [--mode 0660] [--group NAME]\n");
        return 2;
    }
    // An inactive port is only warned about, and the bridge is still set up for when the port
    // appears.
    WarnIfPortInactive("pty", Utf8FromWide(portName));
    int stop = StopSignalFd();
    // The bridge keeps a pointer to the opener, so the opener is declared first and outlives it.
    ClientPortOpener opener(portName);
    bridges::PtyBridge bridge(&opener, [](const std::string &line) {
        std::fprintf(stderr, "devctl pty: %s\n", line.c_str());
    });
    std::string error;
    if (!bridge.Create(link, mode_t(mode), group, &error)) {
        // The hint depends on the wording of the error from Create: if that phrase changes, the
        // hint silently disappears. AccountJoinedLater then confirms that the group database lists
        // the user while this process lacks the group, the one case where logging in again helps.
        if (error.find("only root or a member of the group") != std::string::npos &&
            AccountJoinedLater(group))
            error += " (this user was given the group after this session began: log in again)";
        std::fprintf(stderr, "devctl pty: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "devctl pty: %s is %s for %s\n", link, bridge.SlavePath().c_str(), port);
    bridge.Run(stop, bridges::Wakeup{});
    return 0;
}
