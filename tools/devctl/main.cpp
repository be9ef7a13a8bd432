// devctl SUBCOMMAND ARGS...: looks the subcommand up in the table and runs it.
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace {

const Command kCommands[] = {
    {"reg", RegCommand,
     "reg get KEY [NAME]\n"
     "reg set KEY NAME (dword:N|sz:TEXT|expand_sz:TEXT|multi_sz:LINES|binary:HEX)\n"
     "reg del KEY [NAME]\n"
     "reg list KEY"},
    {"map", MapCommand, "map COMn HOSTDEVICE [--name FRIENDLY]"},
    {"unmap", UnmapCommand, "unmap COMn"},
    {"devices", DevicesCommand, "devices"},
    {"cat", CatCommand, "cat COMn [--seconds S]"},
    {"start", StartCommand, "start"},
    {"stop", StopCommand, "stop"},
    {"status", StatusCommand, "status"},
    {"serve", ServeCommand, "serve COMn [--listen ADDRESS:PORT] [--poll]   (default 127.0.0.1:10110)"},
    {"pty", PtyCommand, "pty COMn --link PATH [--mode 0660]"},
    {"bridge", BridgeCommand,
     "bridge add NAME tcp COMn [--listen ADDRESS:PORT]\n"
     "bridge add NAME pty COMn --link PATH [--mode 0660]\n"
     "bridge del NAME\n"
     "bridge list"},
};

void Usage(FILE *out) {
    std::fprintf(out, "usage:\n");
    for (const Command &command : kCommands) {
        const char *line = command.usage;
        while (*line) {
            const char *end = std::strchr(line, '\n');
            int length = end ? int(end - line) : int(std::strlen(line));
            std::fprintf(out, "  devctl %.*s\n", length, line);
            line += length + (end ? 1 : 0);
        }
    }
    std::fprintf(out, "KEY is HKLM\\..., HKCU\\... or HKCR\\...; NAME empty is the default value.\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help")) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command &command : kCommands)
        if (!std::strcmp(argv[1], command.name))
            return command.run(argc - 2, argv + 2);
    std::fprintf(stderr, "devctl: unknown subcommand '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
