#include "plugins/host/plugin_host.h"

#include "plugins/host/plugin_folders.h"
#include "support/text.h"

#include <platform/files.h>
#include <platform/modules.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

ProgramPathProc PluginProgramPath = GetModuleFileNameW;

namespace {

constexpr WCHAR kPluginPattern[] = L"\\qz*.dll";

// Says once per file and process why a plug-in could not be loaded.
void ReportFailure(const std::wstring &path, const std::string &why) {
    static std::set<std::wstring> reported;
    if (reported.insert(path).second)
        std::fprintf(stderr, "orbimux: plug-in %s not loaded: %s\n", ShownPath(path).c_str(),
                     why.c_str());
}

// Loads one module by its path and offers it the list. True when it accepted.
bool LoadPlugin(const std::wstring &path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        DWORD error = GetLastError();
        const char *loader = PlatformModuleLoadError();
        ReportFailure(path, *loader ? loader : "error " + std::to_string(error));
        return false;
    }
    auto entryPoint = reinterpret_cast<DllGetClassObjectProc>(
        reinterpret_cast<void *>(GetProcAddressW(module, L"DllGetClassObject")));
    if (!entryPoint) {
        ReportFailure(path, "it has no DllGetClassObject");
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
    WCHAR program[MAX_PATH] = {};
    SetLastError(0);
    DWORD length = PluginProgramPath(nullptr, program, MAX_PATH);
    // A path cut to the buffer would name some other folder: no plug-ins then either.
    if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return 0;
    program[MAX_PATH - 1] = 0;
    WCHAR *slash = wcsrchr(program, L'\\');
    if (!slash)
        return 0;
    *slash = 0;

    // A name found in an earlier folder hides the same name (in any case) in later ones.
    std::vector<std::wstring> names;
    int32_t accepted = 0;
    for (const std::wstring &folder : PluginFolders(program)) {
        std::wstring pattern = folder + kPluginPattern;
        if (pattern.size() >= MAX_PATH)
            continue;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            bool seen = false;
            for (const std::wstring &name : names)
                seen = seen || support::EqualNoCase(name, entry.cFileName);
            if (seen)
                continue;
            names.push_back(entry.cFileName);
            if (LoadPlugin(folder + L"\\" + entry.cFileName))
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
