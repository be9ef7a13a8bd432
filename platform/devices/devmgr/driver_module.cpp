// Loading stream-driver modules by bare name from the driver folders.
#include "core/search_folders.h"
#include "devices/devmgr/driver_module.h"
#include "support/text.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#ifndef ORBIMUX_DRIVERS_FROM_DAEMON
#define ORBIMUX_DRIVERS_FROM_DAEMON "drivers"
#endif

namespace devmgr {

using support::Utf8FromWide;

namespace {

std::mutex modulesLock;
// The references are weak, so the table by itself keeps no module loaded. The map is never
// deleted, so a DriverModule destroyed during process exit still finds it. Use it only with
// modulesLock held.
std::map<std::string, std::weak_ptr<DriverModule>> &Loaded() {
    static auto *loaded = new std::map<std::string, std::weak_ptr<DriverModule>>;
    return *loaded;
}

std::vector<std::string> DriverFolders() {
    std::vector<std::string> folders;
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned count. With the
    // default define, /opt/x/bin/devmgr gives /opt/x/bin, then /opt/x/bin/drivers.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        std::string exe(buffer, static_cast<size_t>(n));
        std::string bin = exe.substr(0, exe.rfind('/'));
        folders.push_back(bin); // the build tree keeps the drivers beside the daemon
        folders.push_back(bin + "/" ORBIMUX_DRIVERS_FROM_DAEMON); // an installed tree
    }
    platform::AppendFoldersOf("ORBIMUX_DRIVER_PATH", &folders);
    return folders;
}

// The file of that name in a folder: the exact name first, then one that differs in case.
std::string FindInFolder(const std::string &folder, const std::string &name) {
    std::string exact = folder + "/" + name;
    if (platform::IsRegularFile(exact))
        return exact;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return "";
    std::string found;
    while (dirent *entry = readdir(dir)) {
        // Among names that differ only in case, the first that readdir returns wins. A matching
        // entry that is not a regular file is passed over and the scan goes on.
        if (strcasecmp(entry->d_name, name.c_str()) == 0 &&
            platform::IsRegularFile(folder + "/" + entry->d_name)) {
            found = folder + "/" + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

// Acquire joins the name to a folder path, so parts that could lead out of that folder are
// refused. ".." is refused anywhere, so "a..b.dll" fails too, as does a colon.
bool IsBareModuleName(const std::wstring &name) {
    if (name.empty() || name.size() > MAX_PATH)
        return false;
    if (name.find_first_of(L"\\/") != std::wstring::npos || name.find(L"..") != std::wstring::npos)
        return false;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F || c == L':')
            return false;
    return true;
}

DriverModule::DriverModule(std::string hostPath, void *handle)
    : hostPath_(std::move(hostPath)), handle_(handle) {
    version_ = static_cast<const PLATFORM_VERSION_INFO *>(dlsym(handle_, PLATFORM_VERSION_SYMBOL));
}

DriverModule::~DriverModule() {
    {
        std::lock_guard guard(modulesLock);
        auto it = Loaded().find(hostPath_);
        // Acquire may have stored a newer module under this path before the lock was taken here;
        // that reference is alive, so its entry must stay.
        if (it != Loaded().end() && it->second.expired())
            Loaded().erase(it);
    }
    // Gives back this object's own dlopen count; a newer module of the same file holds another,
    // which keeps the library loaded.
    dlclose(handle_);
}

bool DriverModule::Resolve(const std::wstring &prefix, EntryPoints *points, DWORD *error) const {
    std::string p = Utf8FromWide(prefix);
    auto symbol = [&](const char *entry) { return dlsym(handle_, (p + "_" + entry).c_str()); };
    EntryPoints e{};
    e.Init = reinterpret_cast<decltype(e.Init)>(symbol("Init"));
    e.Deinit = reinterpret_cast<decltype(e.Deinit)>(symbol("Deinit"));
    e.Open = reinterpret_cast<decltype(e.Open)>(symbol("Open"));
    e.Close = reinterpret_cast<decltype(e.Close)>(symbol("Close"));
    e.Read = reinterpret_cast<decltype(e.Read)>(symbol("Read"));
    e.Write = reinterpret_cast<decltype(e.Write)>(symbol("Write"));
    e.Seek = reinterpret_cast<decltype(e.Seek)>(symbol("Seek"));
    e.IOControl = reinterpret_cast<decltype(e.IOControl)>(symbol("IOControl"));
    e.PowerUp = reinterpret_cast<decltype(e.PowerUp)>(symbol("PowerUp"));
    e.PowerDown = reinterpret_cast<decltype(e.PowerDown)>(symbol("PowerDown"));
    e.PreDeinit = reinterpret_cast<decltype(e.PreDeinit)>(symbol("PreDeinit"));
    e.WritesReachReaders =
        reinterpret_cast<decltype(e.WritesReachReaders)>(symbol("WritesReachReaders"));
    e.HostDescriptor = reinterpret_cast<decltype(e.HostDescriptor)>(symbol("HostDescriptor"));
    e.Overruns = reinterpret_cast<decltype(e.Overruns)>(symbol("Overruns"));
    // The six entries not tested here, PowerUp to Overruns, may be null after success, so callers
    // must check them. *points is written only on success.
    if (!e.Init || !e.Deinit || !e.Open || !e.Close || !e.Read || !e.Write || !e.Seek ||
        !e.IOControl) {
        *error = ERROR_PROC_NOT_FOUND;
        return false;
    }
    *points = e;
    return true;
}

std::shared_ptr<DriverModule> DriverModule::Acquire(const std::wstring &dllName, DWORD *error) {
    if (!IsBareModuleName(dllName)) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    std::string name = Utf8FromWide(dllName);
    std::string file;
    // Folder order outranks spelling: a match that differs in case in an earlier folder beats the
    // exact name in a later one.
    for (const std::string &folder : DriverFolders()) {
        file = FindInFolder(folder, name);
        if (!file.empty())
            break;
    }
    if (file.empty()) {
        *error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    char resolved[PATH_MAX];
    // The resolved path is the table key, so symbolic links to one file share one module. If
    // realpath fails, the path as found is the key.
    if (realpath(file.c_str(), resolved))
        file = resolved;

    // Held from the lookup through dlopen to the insert, so two threads cannot both load one file.
    // The mutex is not recursive: code a module runs while loading must not call Acquire.
    std::lock_guard guard(modulesLock);
    if (auto alive = Loaded()[file].lock())
        return alive;
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // modules that export the same names apart.
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The lookup above inserted an empty entry through operator[]; a failed load must not
        // leave it behind.
        Loaded().erase(file);
        *error = ERROR_BAD_FORMAT;
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<DriverModule> module(new DriverModule(file, handle));
    Loaded()[file] = module;
    return module;
}

} // namespace devmgr
