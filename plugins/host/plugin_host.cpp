#include "plugins/host/plugin_host.h"

#include <platform/files.h>
#include <platform/modules.h>

#include <cwchar>

ProgramPathProc PluginProgramPath = GetModuleFileNameW;

namespace {

constexpr WCHAR kPluginPattern[] = L"\\qz*.dll";
constexpr size_t kPatternLength = sizeof kPluginPattern / sizeof kPluginPattern[0] - 1;

// Loads one search entry and offers it the list. True when it accepted.
bool LoadPlugin(const WIN32_FIND_DATAW &entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    // The bare name: the module search starts in the program's folder, where it was found.
    HMODULE module = LoadLibraryW(entry.cFileName);
    if (!module)
        return false;
    auto entryPoint = reinterpret_cast<DllGetClassObjectProc>(
        reinterpret_cast<void *>(GetProcAddressW(module, L"DllGetClassObject")));
    if (!entryPoint) {
        FreeLibrary(module);
        return false;
    }
    PluginNode *head = PluginList;
    if (entryPoint(module, head, &PluginList) != 0) {
        // A declining plug-in must leave the list alone; one that linked itself anyway
        // would leave a node in memory about to be unmapped, so the head is put back.
        PluginList = head;
        FreeLibrary(module);
        return false;
    }
    return true;
}

} // namespace

int32_t LoadPlugins(HMENU frameMenu, uint32_t firstCommandId) {
    // Room for the program's full path and, at worst, the pattern after its last character.
    WCHAR pattern[MAX_PATH + kPatternLength] = {};
    SetLastError(0);
    DWORD length = PluginProgramPath(nullptr, pattern, MAX_PATH);
    // A path cut to the buffer would name some other folder: no plug-ins then either.
    if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return 0;
    pattern[MAX_PATH - 1] = 0;
    WCHAR *slash = wcsrchr(pattern, L'\\');
    if (!slash)
        return 0;
    wcscpy(slash, kPluginPattern);

    int32_t accepted = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (LoadPlugin(entry))
                ++accepted;
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }

    HMENU helpPopup = GetSubMenu(frameMenu, 1);
    HMENU pluginsPopup = GetSubMenu(GetSubMenu(frameMenu, 0), 2);
    uint32_t nextCommandId = firstCommandId;
    for (PluginNode *node = PluginList; node; node = node->next)
        node->table->InstallMenus(node, pluginsPopup, helpPopup, &nextCommandId);
    return accepted;
}

void DispatchPluginCommand(HWND frame, uint32_t commandId) {
    if (commandId < PLUGIN_FIRST_COMMAND || commandId > PLUGIN_LAST_COMMAND)
        return;
    for (PluginNode *node = PluginList; node; node = node->next)
        node->table->OnCommand(node, frame, commandId);
}
