// The program: the application object and its version texts.
#include "ui/mux_app.h"

#include <platform/version.h>

#include "ui/apply_config.h"
#include "ui/config_file.h"
#include "ui/status_report.h"

#include "cmdline/command_line.h"

#include <platform/files.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// C linkage and default visibility keep the symbol's name plain and exported, so it can be looked
// up by name in the module.
extern "C" __attribute__((visibility("default")))
const PLATFORM_VERSION_INFO PlatformModuleVersion = {
    L"",
    L"Multiplexor de puerto serie para GPS.",
    L"1, 0, 0, 2",
    L"Orbimux",
    L"",
    L"Orbimux.exe",
    L"Aplicación Orbimux",
    L"1, 0, 0, 2",
};

// Must be constructed before main runs, because AfxWinMain works on the program's application
// object without being handed it.
MuxApp theApp;

namespace {

const char kHelp[] =
    "usage: orbimux [--headless] [--config FILE] [-- TOOLKIT-ARGUMENTS...]\n"
    "       orbimux --check-config [--config FILE] | --status\n"
    "Shares one GPS receiver among many programs through the virtual port; starts in the\n"
    "tray. The device root is $ORBIMUX_DEVICE_ROOT (default ~/.local/share/orbimux/device).\n"
    "Arguments after -- go to the windowing toolkit (for example -- -platform "
    "offscreen).\n"
    "  --headless         no display, window or tray: message boxes become log lines with\n"
    "                     their default answer (standard error, or the journal under\n"
    "                     systemd); SIGTERM ends it in order\n"
    "  --config FILE      the configuration file (default:\n"
    "                     $XDG_CONFIG_HOME/orbimux/orbimux.conf, when it exists); see\n"
    "                     man orbimux.conf\n"
    "  --check-config     check the configuration file and say what is wrong (status 2)\n"
    "                     or that it is good (status 0), starting nothing\n"
    "  --status           the running program's state as JSON: source, fix and its age,\n"
    "                     clients, bridges, MQTT; status 0 when its fix is current, 1 when\n"
    "                     not, 3 when no orbimux runs for the device root\n" CMDLINE_COMMON_HELP;

// The configuration file, read and checked before anything starts. Status 2 (reported) for
// a file that is refused, -1 to go on.
int ReadConfig(const std::string &named, bool check, config::Config *file, bool *have) {
    const std::string path = named.empty() ? config::DefaultConfigPath() : named;
    struct stat st;
    *have = false;
    if (named.empty() && stat(path.c_str(), &st) != 0) {
        if (check)
            std::printf("%s: no configuration file; the stored profile is used as it is\n",
                        path.c_str());
        return check ? 0 : -1;
    }
    std::string error;
    if (!config::ReadConfigFile(path, file, &error)) {
        std::fprintf(stderr, "orbimux: %s\n", error.c_str());
        return 2;
    }
    *have = true;
    if (check) {
        std::printf("%s: good\n", path.c_str());
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    // Our own options come before "--"; what follows is the toolkit's.
    int ours = 1;
    while (ours < argc && std::strcmp(argv[ours], "--") != 0)
        ++ours;
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"orbimux", kHelp},
                               {{"headless", cmdline::Arg::kNone},
                                {"config", cmdline::Arg::kRequired},
                                {"check-config", cmdline::Arg::kNone},
                                {"status", cmdline::Arg::kNone}},
                               ours - 1, argv + 1, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    if (!parsed.operands.empty())
        return cmdline::UsageError("orbimux", "unexpected argument '" + parsed.operands[0] + "'");
    std::string configPath;
    bool check = false;
    for (const cmdline::Option &o : parsed.options) {
        if (o.name == "headless")
            AfxSetHeadless(TRUE);
        else if (o.name == "check-config")
            check = true;
        else if (o.name == "status")
            return PrintStatus();
        else if (o.value.empty())
            return cmdline::UsageError("orbimux", "--config needs a file");
        else
            configPath = o.value;
    }
    static config::Config file;
    bool haveFile = false;
    int read = ReadConfig(configPath, check, &file, &haveFile);
    if (read >= 0)
        return read;
    // A device root this user cannot reach (another user's folder, a path through a file)
    // would leave every call of the layer failing: one line, and the program ends.
    const char *root = PlatformDeviceRoot();
    if (access(root, R_OK | W_OK | X_OK) != 0) {
        std::fprintf(stderr, "orbimux: cannot use the device root %s: %s\n", root,
                     std::strerror(errno));
        return 1;
    }
    if (haveFile)
        config::SetProgramConfig(&file);
    std::vector<char *> toolkit{argv[0]};
    for (int i = ours + 1; i < argc; ++i)
        toolkit.push_back(argv[i]);
    toolkit.push_back(nullptr);
    return AfxWinMain(int(toolkit.size()) - 1, toolkit.data());
}
