// What the plug-in tests share: a program folder of their own and the frame's menu bar.
//
// ProgramFolder gives each test a fresh device root whose "\Windows" folder plays the
// program's folder: the host is told the program is "\Windows\orbimux" (its program-path
// seam), the module search looks there (ORBIMUX_MODULE_PATH), and the test copies in the
// plug-ins it wants. Destroying it unloads every plug-in still listed. FrameMenu is the menu
// bar of the main frame with the popups the host hands out, laid out as menu resource 128.
#pragma once

#include "fixtures/device_root.h"
#include "plugins/host/plugin_host.h"

#include <string>
#include <vector>

namespace plugintest {

class ProgramFolder {
public:
    // extraSearchFolders are host folders the module search tries after the program's.
    explicit ProgramFolder(const std::vector<std::string> &extraSearchFolders = {});
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    // Copies a module file (host path) into the folder, under its own name or asName.
    void Add(const std::string &module, const std::string &asName = "");
    // Host path of a file in the folder.
    std::string Host(const std::string &name) const;
    // What the host reads as the program's path from now on (default "\Windows\orbimux").
    static void SetProgramPath(const std::wstring &path);

    fixtures::DeviceRoot root;

private:
    std::string previousModulePath_;
    bool hadModulePath_ = false;
};

// The menu bar "&GPS" (with "Complementos" as its third item) and "Ay&uda".
struct FrameMenu {
    FrameMenu();
    ~FrameMenu();
    HMENU bar, gps, plugins, help;
};

// Whether the module file at this host path is mapped into the process now.
bool IsModuleLoaded(const std::string &hostPath);

// Wide text as UTF-8.
std::string Utf8(const WCHAR *text);

// The items of a popup as "id text" (separators "0 ").
std::vector<std::string> MenuItems(HMENU menu);

} // namespace plugintest
