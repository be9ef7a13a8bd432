/*
 * Points the plug-in host at a test's own program folder and lets tests inspect the outcome.
 * ProgramFolder works through process-wide state: the ORBIMUX_MODULE_PATH variable, the
 * PluginProgramPath hook and the programPath string that TestProgramPath reads. Its constructor
 * replaces them and its destructor puts the variable and the hook back, so the lifetimes of two
 * instances must not overlap.
 */
#include "plugin_harness.h"

#include <platform/modules.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>

namespace plugintest {

namespace {

std::wstring programPath = L"\\Windows\\orbimux";

// Behaves as GetModuleFileNameW of the program does, for the path the test chose.
DWORD TestProgramPath(HMODULE, LPWSTR name, DWORD size) {
    if (programPath.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    // The added 1 is the terminator: the default path has 16 characters and needs a size of 17,
    // while a size of 16 yields 15 characters and a terminator.
    if (programPath.size() + 1 > size) {
        wmemcpy(name, programPath.c_str(), size - 1);
        name[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size - 1;
    }
    wmemcpy(name, programPath.c_str(), programPath.size() + 1);
    return static_cast<DWORD>(programPath.size());
}

} // namespace

ProgramFolder::ProgramFolder(const std::vector<std::string> &extraSearchFolders) {
    // Copied because the setenv below may invalidate the pointer. The flag tells a variable set to
    // nothing from one not set.
    if (const char *old = std::getenv("ORBIMUX_MODULE_PATH")) {
        previousModulePath_ = old;
        hadModulePath_ = true;
    }
    std::string search = root.Host("Windows");
    for (const std::string &folder : extraSearchFolders)
        search += ":" + folder;
    setenv("ORBIMUX_MODULE_PATH", search.c_str(), 1);
    // programPath outlives each ProgramFolder, so a path chosen by an earlier test is reset here.
    SetProgramPath(L"\\Windows\\orbimux");
    PluginProgramPath = TestProgramPath;
}

ProgramFolder::~ProgramFolder() {
    // Must run in this body: root is destroyed after it, and the plug-ins came from that folder.
    UnloadPlugins();
    PluginProgramPath = GetModuleFileNameW;
    if (hadModulePath_)
        setenv("ORBIMUX_MODULE_PATH", previousModulePath_.c_str(), 1);
    else
        unsetenv("ORBIMUX_MODULE_PATH");
}

void ProgramFolder::Add(const std::string &module, const std::string &asName) {
    std::filesystem::path from(module);
    std::filesystem::copy_file(from, Host(asName.empty() ? from.filename().string() : asName));
}

std::string ProgramFolder::Host(const std::string &name) const {
    return root.Host("Windows/" + name);
}

void ProgramFolder::SetProgramPath(const std::wstring &path) { programPath = path; }

FrameMenu::FrameMenu() {
    bar = CreateMenu();
    gps = CreatePopupMenu();
    HMENU connections = CreatePopupMenu();
    plugins = CreatePopupMenu();
    help = CreatePopupMenu();
    AppendMenuW(gps, MF_STRING, 32772, L"Seleccionar GPS ...");
    AppendMenuW(connections, MF_STRING, 32774, L"Nueva conexión ...");
    AppendMenuW(connections, MF_STRING, 32775, L"Eliminar conexión ...");
    AppendMenuW(gps, MF_POPUP, reinterpret_cast<UINT_PTR>(connections), L"Conexiones IP");
    AppendMenuW(plugins, MF_STRING | MF_GRAYED, 33000, L"Configuración");
    AppendMenuW(plugins, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(gps, MF_POPUP, reinterpret_cast<UINT_PTR>(plugins), L"Complementos");
    AppendMenuW(gps, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(gps, MF_STRING, 32773, L"Ocultar Orbimux");
    AppendMenuW(gps, MF_STRING, 57665, L"&Salir de Orbimux");
    AppendMenuW(help, MF_STRING, 57664, L"&Acerca de Orbimux...");
    AppendMenuW(help, MF_STRING, 33001, L"");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(gps), L"&GPS");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"Ay&uda");
}

// Destroying the bar also destroys the popups attached to it, so the other handles need no call of
// their own.
FrameMenu::~FrameMenu() { DestroyMenu(bar); }

std::string Utf8(const WCHAR *text) {
    std::string out;
    for (; *text; ++text) {
        auto c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes: U+00F3 gives C3 (0xC0 | 3) and B3 (0x80 | 0x33).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsModuleLoaded(const std::string &hostPath) {
    // RTLD_NOLOAD yields a handle only for a module already loaded, but still adds a reference,
    // which dlclose gives back.
    void *handle = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

std::vector<std::string> MenuItems(HMENU menu) {
    std::vector<std::string> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        WCHAR text[128] = L"";
        // Read by position because separators share the identifier 0.
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        items.push_back(std::to_string(GetMenuItemID(menu, i)) + " " + Utf8(text));
    }
    return items;
}

} // namespace plugintest
