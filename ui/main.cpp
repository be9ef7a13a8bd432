// The program: the application object and its version texts.
#include "ui/mux_app.h"

#include <platform/version.h>

#include "cmdline/command_line.h"

#include <cstring>
#include <vector>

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

MuxApp theApp;

namespace {

const char kHelp[] =
    "usage: orbimux [--headless] [-- TOOLKIT-ARGUMENTS...]\n"
    "Shares one GPS receiver among many programs through the virtual port; starts in the\n"
    "tray. The device root is $ORBIMUX_DEVICE_ROOT (default ~/.local/share/orbimux/device).\n"
    "Arguments after -- go to the windowing toolkit (for example -- -platform "
    "offscreen).\n"
    "  --headless         no display, window or tray: message boxes become log lines with\n"
    "                     their default answer (standard error, or the journal under\n"
    "                     systemd); SIGTERM ends it in order\n" CMDLINE_COMMON_HELP;

} // namespace

int main(int argc, char **argv) {
    // Our own options come before "--"; what follows is the toolkit's.
    int ours = 1;
    while (ours < argc && std::strcmp(argv[ours], "--") != 0)
        ++ours;
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"orbimux", kHelp}, {{"headless", cmdline::Arg::kNone}}, ours - 1,
                               argv + 1, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    if (!parsed.operands.empty())
        return cmdline::UsageError("orbimux", "unexpected argument '" + parsed.operands[0] + "'");
    for (const cmdline::Option &o : parsed.options)
        if (o.name == "headless")
            AfxSetHeadless(TRUE);
    std::vector<char *> toolkit{argv[0]};
    for (int i = ours + 1; i < argc; ++i)
        toolkit.push_back(argv[i]);
    toolkit.push_back(nullptr);
    return AfxWinMain(int(toolkit.size()) - 1, toolkit.data());
}
