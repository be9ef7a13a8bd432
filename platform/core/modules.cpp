// Modules: ELF shared objects loaded with dlopen under the device's module names. A bare name
// is looked up, case-insensitively, in the program's folder, the folder of libplatform.so,
// ../bin beside that folder, and the folders of ORBIMUX_MODULE_PATH (colon-separated); a name
// with a separator is a namespace path. HMODULE is the dlopen handle; the table of loaded
// modules keeps its reference count and file, so a stray handle fails instead of crashing.
#include "core/object_namespace.h"
#include "core/search_folders.h"
#include "core/text.h"

#include <platform/modules.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

struct Module {
    std::string hostPath;
    int references = 0;
};

struct ModuleTable {
    std::mutex lock;
    std::unordered_map<void *, Module> modules;
};

ModuleTable &Modules() {
    static ModuleTable *table = new ModuleTable;
    return *table;
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

std::string LibraryFolder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&LoadLibraryW), &info) || !info.dli_fname)
        return "";
    char resolved[PATH_MAX];
    return FolderOf(realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
}

std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    std::string program = ProgramPath();
    if (!program.empty())
        folders.push_back(FolderOf(program));
    std::string library = LibraryFolder();
    if (!library.empty()) {
        folders.push_back(library);
        folders.push_back(FolderOf(library) + "/bin");
    }
    AppendFoldersOf("ORBIMUX_MODULE_PATH", &folders);
    return folders;
}

// The host file a module name stands for, or "" when there is none.
std::string FindModuleFile(std::wstring name) {
    std::vector<std::wstring> names{name};
    if (name.find(L'.', name.find_last_of(L"\\/") + 1) == std::wstring::npos)
        names.push_back(name + L".dll"); // a name without extension means a .dll
    for (const std::wstring &candidate : names) {
        std::string host;
        DWORD error = 0;
        if (candidate.find_first_of(L"\\/") != std::wstring::npos) {
            if (HostPathOf(candidate.c_str(), &host, &error) && IsRegularFile(host))
                return host;
            continue;
        }
        for (const std::string &folder : SearchFolders()) {
            std::wstring device = DevicePathOf(folder) + L"\\" + candidate;
            if (HostPathOf(device.c_str(), &host, &error) && IsRegularFile(host))
                return host;
        }
    }
    return "";
}

thread_local std::string lastLoadError;

bool Known(HMODULE module) {
    ModuleTable &table = Modules();
    std::lock_guard guard(table.lock);
    return module && table.modules.count(module) != 0;
}

} // namespace

} // namespace platform

using namespace platform;

extern "C" {

PLATFORM_API HMODULE LoadLibraryW(LPCWSTR name) {
    lastLoadError.clear();
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string host = FindModuleFile(name);
    if (host.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // dlopen runs the module's constructors, which may load modules themselves: no lock here.
    void *handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        lastLoadError = why ? why : "";
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    ModuleTable &table = Modules();
    std::lock_guard guard(table.lock);
    Module &module = table.modules[handle];
    if (module.references++ == 0)
        module.hostPath = host;
    return static_cast<HMODULE>(handle);
}

PLATFORM_API const char *PlatformModuleLoadError(void) { return lastLoadError.c_str(); }

PLATFORM_API BOOL FreeLibrary(HMODULE module) {
    {
        ModuleTable &table = Modules();
        std::lock_guard guard(table.lock);
        auto it = module ? table.modules.find(module) : table.modules.end();
        if (it == table.modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.references == 0)
            table.modules.erase(it);
    }
    dlclose(module);
    return TRUE;
}

PLATFORM_API FARPROC GetProcAddressA(HMODULE module, LPCSTR name) {
    if (!Known(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Names only: a small integer is an export ordinal, which ELF files do not have.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void *symbol = dlsym(module, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

PLATFORM_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR name) {
    if (reinterpret_cast<uintptr_t>(name) < 0x10000)
        return GetProcAddressA(module, reinterpret_cast<LPCSTR>(name));
    std::string narrow = Utf8FromWide(name);
    return GetProcAddressA(module, narrow.c_str());
}

PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
    std::string host;
    if (!module) {
        host = ProgramPath();
    } else {
        ModuleTable &table = Modules();
        std::lock_guard guard(table.lock);
        auto it = table.modules.find(module);
        if (it == table.modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        host = it->second.hostPath;
    }
    char resolved[PATH_MAX];
    if (realpath(host.c_str(), resolved))
        host = resolved;
    if (host.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    std::wstring device = DevicePathOf(host);
    if (!name || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (device.size() + 1 > size) {
        wmemcpy(name, device.c_str(), size - 1);
        name[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size - 1;
    }
    wmemcpy(name, device.c_str(), device.size() + 1);
    return static_cast<DWORD>(device.size());
}

} // extern "C"
