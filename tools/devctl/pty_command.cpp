// devctl pty COMn --link PATH [--mode 0660] [--group NAME]: the port as a tty for one
// program, reached through a symbolic link that is removed again when devctl ends. --group
// gives the tty to a group, such as dialout for a gpsd that runs as a user of its own.
#include "client_port.h"
#include "commands.h"

#include "bridges/bridge_config.h"
#include "bridges/pty_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int PtyCommand(int argc, char **argv) {
    const char *port = nullptr, *link = nullptr, *group = "";
    long mode = bridges::kDefaultPtyMode;
    bool bad = false;
    for (int i = 0; i < argc && !bad; ++i) {
        if (!std::strcmp(argv[i], "--link") && i + 1 < argc) {
            link = argv[++i];
        } else if (!std::strcmp(argv[i], "--group") && i + 1 < argc && argv[i + 1][0]) {
            group = argv[++i];
        } else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) {
            char *end = nullptr;
            mode = std::strtol(argv[++i], &end, 8);
            bad = !*argv[i] || *end || mode < 0 || mode > 0777;
        } else if (!port && argv[i][0] != '-') {
            port = argv[i];
        } else {
            bad = true;
        }
    }
    std::wstring portName = port ? bridges::PortName(port) : L"";
    if (bad || portName.empty() || !link) {
        std::fprintf(stderr, "devctl pty: usage: devctl pty COMn --link PATH [--mode 0660] [--group NAME]\n");
        return 2;
    }
    int stop = StopSignalFd();
    ClientPortOpener opener(portName);
    bridges::PtyBridge bridge(&opener, [](const std::string &line) {
        std::fprintf(stderr, "devctl pty: %s\n", line.c_str());
    });
    std::string error;
    if (!bridge.Create(link, mode_t(mode), group, &error)) {
        std::fprintf(stderr, "devctl pty: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "devctl pty: %s is %s for %s\n", link, bridge.SlavePath().c_str(), port);
    bridge.Run(stop, bridges::Wakeup{});
    return 0;
}
