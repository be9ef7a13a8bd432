// devctl bridge add|del|list: the bridges that the device manager runs itself, kept in
// HKLM\Drivers\Bridges, so they come up with the daemon and need no terminal.
#include "commands.h"
#include "text.h"

#include "bridges/bridge_config.h"
#include "bridges/listen_address.h"

#include <platform/device_bridges.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Fail(const std::string &message, int status = 1) {
    std::fprintf(stderr, "devctl bridge: %s\n", message.c_str());
    return status;
}

int Usage() {
    return Fail("usage: devctl bridge add NAME tcp COMn [--listen ADDRESS:PORT] | "
                "bridge add NAME pty COMn --link PATH [--mode 0660] [--group NAME] | "
                "bridge del NAME | "
                "bridge list",
                2);
}

int Sync() {
    DWORD changes = 0;
    if (!PlatformDeviceManagerSyncBridges(&changes))
        return Fail("the device manager cannot be reached (error " +
                    std::to_string(GetLastError()) + ")");
    return 0;
}

int Add(int argc, char **argv) {
    if (argc < 3)
        return Usage();
    if (!bridges::ValidBridgeName(argv[0]))
        return Fail("bad bridge name '" + std::string(argv[0]) + "' (letters, digits, - _ .)", 2);
    bridges::BridgeConfig config;
    config.name = WideFromUtf8(argv[0]);
    config.kind = WideFromUtf8(argv[1]);
    config.port = bridges::PortName(argv[2]);
    if (config.port.empty())
        config.port = WideFromUtf8(argv[2]); // reported by the check below
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--listen") && i + 1 < argc && config.kind == L"tcp") {
            config.listen = WideFromUtf8(argv[++i]);
        } else if (!std::strcmp(argv[i], "--link") && i + 1 < argc && config.kind == L"pty") {
            config.link = WideFromUtf8(argv[++i]);
        } else if (!std::strcmp(argv[i], "--group") && i + 1 < argc && config.kind == L"pty" &&
                   argv[i + 1][0]) {
            config.group = WideFromUtf8(argv[++i]);
        } else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc && config.kind == L"pty") {
            char *end = nullptr;
            long mode = std::strtol(argv[++i], &end, 8);
            if (!*argv[i] || *end || mode < 0 || mode > 0777)
                return Fail("bad mode '" + std::string(argv[i]) + "' (octal, 0 to 0777)", 2);
            config.mode = DWORD(mode);
        } else {
            return Usage();
        }
    }
    if (config.kind == L"tcp" && config.listen.empty())
        config.listen = WideFromUtf8(bridges::kDefaultListen);
    std::string error;
    if (!bridges::CheckBridgeConfig(config, &error))
        return Fail(error, 2);
    LSTATUS status = bridges::WriteBridgeConfig(config);
    if (status != ERROR_SUCCESS)
        return Fail("cannot write the bridge's key (error " + std::to_string(status) + ")");
    if (int result = Sync())
        return result;
    std::string state = bridges::ReadBridgeState(config.name);
    if (state != "running") {
        // Nothing is kept of a bridge that did not start, so no daemon retries it.
        bridges::DeleteBridgeConfig(config.name);
        Sync();
        return Fail(std::string(argv[0]) + ": " + (state.empty() ? "not started" : state));
    }
    return 0;
}

int Delete(int argc, char **argv) {
    if (argc != 1)
        return Usage();
    LSTATUS status = bridges::DeleteBridgeConfig(WideFromUtf8(argv[0]));
    if (status == ERROR_FILE_NOT_FOUND)
        return Fail(std::string("no bridge named ") + argv[0]);
    if (status != ERROR_SUCCESS)
        return Fail("cannot remove the bridge's key (error " + std::to_string(status) + ")");
    return Sync();
}

int List(int argc) {
    if (argc != 0)
        return Usage();
    for (const bridges::BridgeConfig &config : bridges::ReadBridgeConfigs()) {
        std::string where = config.kind == L"tcp" ? Utf8FromWide(config.listen)
                                                  : Utf8FromWide(config.link);
        std::string mode; // pty: the tty's mode and group ("-": the system's default)
        if (config.kind == L"pty") {
            char octal[16];
            std::snprintf(octal, sizeof octal, "\t%04o\t", unsigned(config.mode));
            mode = octal + (config.group.empty() ? std::string("-") : Utf8FromWide(config.group));
        }
        std::printf("%s\t%s\t%s\t%s%s\t%s\n", Utf8FromWide(config.name).c_str(),
                    Utf8FromWide(config.kind).c_str(), Utf8FromWide(config.port).c_str(),
                    where.c_str(), mode.c_str(), bridges::ReadBridgeState(config.name).c_str());
    }
    return 0;
}

} // namespace

int BridgeCommand(int argc, char **argv) {
    if (argc >= 1 && !std::strcmp(argv[0], "add"))
        return Add(argc - 1, argv + 1);
    if (argc >= 1 && !std::strcmp(argv[0], "del"))
        return Delete(argc - 1, argv + 1);
    if (argc >= 1 && !std::strcmp(argv[0], "list"))
        return List(argc - 1);
    return Usage();
}
