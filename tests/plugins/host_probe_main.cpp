// A program that hosts plug-ins as the application does, with nothing put in place by a test:
// the program's path comes from GetModuleFileNameW. It loads the plug-ins of its folder, sends
// them command 32800, unloads them, and prints every call the probe plug-ins report.
#include "plugin_harness.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) void
PluginProbe(const char *plugin, const char *event, const void *, const void *, uint32_t value) {
    std::printf("%s.%s %u\n", plugin, event, value);
}

int main() {
    plugintest::FrameMenu menu;
    std::printf("loaded %d\n", LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND));
    DispatchPluginCommand(nullptr, PLUGIN_FIRST_COMMAND);
    UnloadPlugins();
    return 0;
}
