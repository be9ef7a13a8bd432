// The plug-in host: finds the qz*.dll modules in the plug-in folders (plugin_folders.h), lets
// each link its node into PluginList, has every node install its menu items, and routes the
// plug-in commands. Fix notification and unloading are NotifyPlugins and UnloadPlugins
// (plugin_list.h), run by the engine. Single user-interface thread; nothing is locked. A
// module that cannot be loaded or has no entry point is reported once on standard error (its
// path and why) and forgotten; one that declines is freed silently, as it chose.
#pragma once

#include "plugins/host/plugin_list.h"

#include <platform/ui/menus.h>

// Once, while the main frame is created: loads every "qz*.dll" of the plug-in folders, folder
// by folder in the order the search returns them (a name already loaded from an earlier
// folder is skipped), then calls InstallMenus on every node from the head with
// the plug-ins popup (submenu 2 of submenu 0 of frameMenu), the help popup (submenu 1) and a
// counter that starts at firstCommandId. Returns the number of modules that accepted.
// A program path without a backslash loads nothing and installs no menus.
int32_t LoadPlugins(HMENU frameMenu, uint32_t firstCommandId);

// Hands a command of the plug-in range to every node from the head; identifiers outside
// PLUGIN_FIRST_COMMAND..PLUGIN_LAST_COMMAND (SDK header) reach none.
void DispatchPluginCommand(HWND frame, uint32_t commandId);

// Where LoadPlugins reads the program's path: GetModuleFileNameW unless a test puts another
// function here to place the program in a folder of its own.
using ProgramPathProc = DWORD (*)(HMODULE module, LPWSTR name, DWORD size);
extern ProgramPathProc PluginProgramPath;
