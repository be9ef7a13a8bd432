// devctl SUBCOMMAND ARGS...: looks the subcommand up in the table and runs it.
#include "commands.h"

#include <platform/registry.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Help prints the entries in this order, and main compares the names exactly, including case. A
// usage text may hold several lines separated by newlines, without one at the end.
const Command kCommands[] = {
    {"reg", RegCommand,
     "reg get KEY [NAME]\n"
     "reg set KEY NAME (dword:N|sz:TEXT|expand_sz:TEXT|multi_sz:LINES|binary:HEX)\n"
     "reg del KEY [NAME]\n"
     "reg list KEY"},
    {"map", MapCommand, "map COMn HOSTDEVICE [--name FRIENDLY]"},
    {"unmap", UnmapCommand, "unmap COMn"},
    {"devices", DevicesCommand, "devices"},
    {"cat", CatCommand, "cat COMn [--seconds S]   (S may have decimals: 2.5)"},
    {"start", StartCommand, "start"},
    {"stop", StopCommand, "stop"},
    {"status", StatusCommand, "status"},
    {"restart", RestartCommand, "restart"},
    {"serve", ServeCommand,
     "serve COMn [--listen ADDRESS:PORT] [--poll]   (default 127.0.0.1:10110)"},
    {"pty", PtyCommand, "pty COMn --link PATH [--mode 0660] [--group NAME]"},
    {"bridge", BridgeCommand,
     "bridge add NAME tcp COMn [--listen ADDRESS:PORT] [--replace]\n"
     "bridge add NAME pty COMn --link PATH [--mode 0660] [--group NAME] [--replace]\n"
     "bridge del NAME\n"
     "bridge list"},
};

std::string Help() {
    std::string help = "usage:\n";
    for (const Command &command : kCommands) {
        const char *line = command.usage;
        // Each usage line gets its own "devctl" prefix: "bridge del NAME\nbridge list" becomes two
        // lines. The step over the newline is left out on the last line, so the pointer stops on
        // the terminator.
        while (*line) {
            const char *end = std::strchr(line, '\n');
            size_t length = end ? size_t(end - line) : std::strlen(line);
            help += "  devctl " + std::string(line, length) + "\n";
            line += length + (end ? 1 : 0);
        }
    }
    help += "KEY is HKLM\\..., HKCU\\... or HKCR\\...; NAME empty is the default value.\n"
            "Every subcommand also takes --help and --version (devctl SUBCOMMAND --help).\n";
    return help;
}

} // namespace

int main(int argc, char **argv) {
    const std::string help = Help();
    cmdline::Parsed parsed;
    // Parsing stops at the subcommand's name, so options after it, such as --link, are left for
    // the subcommand to parse.
    int parse = cmdline::Parse({"devctl", help.c_str()}, {}, argc - 1, argv + 1, &parsed,
                               cmdline::Operands::kStopAtFirst);
    if (parse != cmdline::kRun)
        return parse;
    if (parsed.operands.empty())
        return cmdline::UsageError("devctl", "no subcommand given");
    if (parsed.operands[0] == "help") {
        std::fputs(help.c_str(), stdout);
        return 0;
    }
    // The subcommand's arguments are what follows its name in argv.
    int first = argc - int(parsed.operands.size()) + 1;
    for (const Command &command : kCommands)
        if (parsed.operands[0] == command.name) {
            // For "devctl map COM3 /dev/ttyS0" argc is 4 with 3 operands, so first is 2 and the
            // subcommand gets argc 2 with argv[0] "COM3".
            int status = command.run(argc - first, argv + first);
            // A damaged registry store healed during the command is said once.
            char notice[1024];
            // Asked only after the subcommand has run, and on standard error, so neither its
            // output nor its status changes.
            if (PlatformRegistryNotice(notice, sizeof notice))
                std::fprintf(stderr, "devctl: %s\n", notice);
            return status;
        }
    return cmdline::UsageError("devctl", "unknown subcommand '" + parsed.operands[0] + "'");
}
