// devctl serve COMn [--listen ADDRESS:PORT] [--poll]: the port as an NMEA server on TCP. Every
// connection is a reader handle of its own; loopback unless another address is asked for.
//
// The bridge runs inside the daemon when it can, woken by each write to the port, for as long
// as this process holds the connection that asked for it: when devctl ends, however it ends,
// the daemon stops the bridge and its listener. With --poll, when the daemon refuses, or once
// the daemon has ended, the bridge runs here instead and polls the port as any client does.
#include "client_port.h"
#include "commands.h"
#include "device_list.h"
#include "text.h"

#include "bridges/bridge_config.h"
#include "bridges/listen_address.h"
#include "bridges/tcp_bridge.h"

#include <platform/device_bridges.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class InDaemon { kStopped, kRefused, kEnded };

// Serves through the daemon until a stop signal (kStopped) or the daemon's end (kEnded).
InDaemon ServeInDaemon(const char *port, const std::wstring &portName,
                       const bridges::ListenAddress &address, int stop) {
    char why[256];
    std::wstring listen(address.text.begin(), address.text.end()); // numeric, so ASCII
    int link = PlatformDeviceManagerServeBridge(portName.c_str(), listen.c_str(), why, sizeof why);
    if (link < 0) {
        std::fprintf(stderr, "devctl serve: not in the daemon (%s); polling the port\n",
                     why[0] ? why : "no answer");
        return InDaemon::kRefused;
    }
    std::fprintf(stderr, "devctl serve: serving %s on %s\n", port, address.text.c_str());
    pollfd watched[2] = {{stop, POLLIN, 0}, {link, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0)
            continue; // EINTR
        if (watched[0].revents)
            break;
        if (watched[1].revents) {
            char line[256];
            int notice = PlatformDeviceManagerBridgeNotice(link, line, sizeof line);
            if (notice > 0)
                std::fprintf(stderr, "devctl serve: %s\n", line);
            if (notice >= 0)
                continue;
            close(link);
            std::fprintf(stderr, "devctl serve: the daemon ended; polling the port\n");
            return InDaemon::kEnded;
        }
    }
    close(link);
    return InDaemon::kStopped;
}

const char kServeHelp[] =
    "usage: devctl serve COMn [--listen ADDRESS:PORT] [--poll]\n"
    "Serves the port as NMEA over TCP; every connection is a reader of its own.\n"
    "  --listen ADDRESS:PORT  numeric address to listen on (default 127.0.0.1:10110;\n"
    "                         [::1]:10110 for IPv6)\n"
    "  --poll             run the bridge in devctl, polling the port, not in the "
    "daemon\n" CMDLINE_COMMON_HELP;

} // namespace

int ServeCommand(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devctl serve", kServeHelp},
                               {{"listen", cmdline::Arg::kRequired}, {"poll", cmdline::Arg::kNone}},
                               argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    std::string listen = bridges::kDefaultListen;
    bool usePoll = false;
    for (const cmdline::Option &o : parsed.options) {
        if (o.name == "listen")
            listen = o.value;
        else
            usePoll = true;
    }
    const char *port = parsed.operands.size() == 1 ? parsed.operands[0].c_str() : nullptr;
    std::wstring portName = port ? bridges::PortName(port) : L"";
    if (portName.empty()) {
        std::fprintf(stderr,
                     "devctl serve: usage: devctl serve COMn [--listen ADDRESS:PORT] [--poll]\n");
        return 2;
    }
    bridges::ListenAddress address;
    std::string error;
    if (!bridges::ParseListenAddress(listen, &address, &error)) {
        std::fprintf(stderr, "devctl serve: %s\n", error.c_str());
        return 2;
    }
    WarnIfPortInactive("serve", Utf8FromWide(portName));
    int stop = StopSignalFd();
    if (!usePoll && ServeInDaemon(port, portName, address, stop) == InDaemon::kStopped)
        return 0;
    RaiseDescriptorLimit();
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
