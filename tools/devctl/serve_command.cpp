// devctl serve COMn [--listen ADDRESS:PORT]: the port as an NMEA server on TCP. Every
// connection is a reader handle of its own; loopback unless another address is asked for.
#include "client_port.h"
#include "commands.h"

#include "bridges/bridge_config.h"
#include "bridges/listen_address.h"
#include "bridges/tcp_bridge.h"

#include <cstdio>
#include <cstring>
#include <string>

int ServeCommand(int argc, char **argv) {
    const char *port = nullptr;
    std::string listen = bridges::kDefaultListen;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--listen") && i + 1 < argc)
            listen = argv[++i];
        else if (!port && argv[i][0] != '-')
            port = argv[i];
        else
            port = nullptr, i = argc;
    }
    std::wstring portName = port ? bridges::PortName(port) : L"";
    if (portName.empty()) {
        std::fprintf(stderr, "devctl serve: usage: devctl serve COMn [--listen ADDRESS:PORT]\n");
        return 2;
    }
    bridges::ListenAddress address;
    std::string error;
    if (!bridges::ParseListenAddress(listen, &address, &error)) {
        std::fprintf(stderr, "devctl serve: %s\n", error.c_str());
        return 2;
    }
    RaiseDescriptorLimit();
    int stop = StopSignalFd();
    ClientPortOpener opener(portName);
    bridges::TcpBridge bridge(&opener, [](const std::string &line) {
        std::fprintf(stderr, "devctl serve: %s\n", line.c_str());
    });
    if (!bridge.Listen(address, &error)) {
        std::fprintf(stderr, "devctl serve: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "devctl serve: serving %s on %s\n", port, address.text.c_str());
    bridge.Run(stop, bridges::Wakeup{});
    return 0;
}
