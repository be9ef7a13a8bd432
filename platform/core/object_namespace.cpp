// Device paths to host paths and back, and the device root.
#include "core/object_namespace.h"

#include "core/text.h"

#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <platform/files.h>

namespace platform {

namespace {

// Works out a device root folder from the environment, prepares it on disk, and translates between
// device paths and host paths. Both translations ask CurrentDeviceRoot for the root, which caches
// it under a lock and hands out pointers to strings it keeps. Going to the host, a path is split,
// resolved by name and matched against real folder entries ignoring case; going back, the root
// prefix is removed or "\Host" is put in front. The extern "C" functions wrap this for callers
// with fixed buffers and also choose the run and configuration folders.
std::string Env(const char *name) {
    const char *value = getenv(name);
    return value ? value : "";
}

std::string WorkingFolder() {
    std::string buffer(PATH_MAX, '\0');
    if (!getcwd(buffer.data(), buffer.size()))
        return "/";
    // Going through c_str() cuts the PATH_MAX buffer at the first NUL, so the result has the
    // length of the path itself.
    return buffer.c_str();
}

// Removes ".", ".." and repeated or trailing slashes from an absolute host path.
std::string NormalHostPath(const std::string &path) {
    std::string absolute = path;
    // An empty path becomes the working folder. A doubled slash made here does no harm, since
    // empty parts are dropped below.
    if (absolute.empty() || absolute[0] != '/')
        absolute = WorkingFolder() + "/" + absolute;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < absolute.size()) {
        size_t j = absolute.find('/', i);
        if (j == std::string::npos)
            j = absolute.size();
        std::string part = absolute.substr(i, j - i);
        // ".." is resolved on the text alone, without following links, and has no effect at the
        // top: "/a/./b//../c/" gives "/a/c".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

void MakeFolders(const std::string &path, mode_t mode) {
    // Starts at 1 so the leading slash does not yield an empty prefix; "/a/b" makes "/a" at i = 2
    // and "/a/b" at i = 4.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), mode); // an existing folder is fine
    }
}

struct RootCache {
    std::mutex lock;
    std::string key;            // the environment it was computed from
    const char *root = nullptr; // interned in `roots`
    // A deque because push_back leaves existing elements in place; pointers already handed out
    // would dangle if the strings moved or were erased.
    std::deque<std::string> roots;
};

RootCache &Cache() {
    // Never deleted, so returned roots stay readable even while static objects are being destroyed
    // at exit.
    static RootCache *cache = new RootCache;
    return *cache;
}

// The first usable source wins: the explicit root (which may be relative), an absolute XDG folder,
// the home folder, the user database's home, then /tmp. With only HOME=/home/u the result is
// "/home/u/.local/share/orbimux/device".
std::string RootFromEnvironment(const std::string &explicitRoot, const std::string &xdg,
                                const std::string &home) {
    if (!explicitRoot.empty())
        return NormalHostPath(explicitRoot);
    if (!xdg.empty() && xdg[0] == '/')
        return NormalHostPath(xdg + "/orbimux/device");
    std::string base = home;
    if (base.empty()) {
        if (struct passwd *pw = getpwuid(getuid()))
            base = pw->pw_dir ? pw->pw_dir : "";
    }
    if (base.empty())
        base = "/tmp";
    return NormalHostPath(base + "/.local/share/orbimux/device");
}

// The folder entry of `folder` whose name equals `name` ignoring case (the smallest such
// name, so the choice does not depend on directory order), or "" when there is none.
std::string FindNoCase(const std::string &folder, const std::string &name) {
    // A folder that cannot be opened counts as having no match.
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return "";
    std::wstring wanted = WideFromUtf8(name);
    std::string best;
    while (struct dirent *entry = readdir(dir)) {
        std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..")
            continue;
        // The smallest name is by byte order: for "log" among "Log" and "LOG", "LOG" is chosen.
        if (EqualNoCase(WideFromUtf8(candidate), wanted) && (best.empty() || candidate < best))
            best = candidate;
    }
    closedir(dir);
    return best;
}

// The standard folders are this user's alone (the logs in "My Documents" are a position
// history); ones that an earlier run made open to others are narrowed. The root itself may
// be a folder the user made and chose to share: it is not changed, but said once.
void PrepareRoot(const std::string &root) {
    MakeFolders(root, 0700);
    for (const char *standard : {"My Documents", "Temp", "Windows"}) {
        const std::string folder = root + "/" + standard;
        // mkdir leaves the mode of an existing folder alone, which is why the check below is still
        // needed.
        mkdir(folder.c_str(), 0700);
        struct stat st;
        // lstat does not follow a link, so a standard folder that is a symbolic link fails S_ISDIR
        // and its target keeps its mode.
        if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) != 0)
            chmod(folder.c_str(), 0700);
    }
    // A root its group may read (0750: the system-wide root, shared with the group of the
    // device manager's readers) is a choice too, and not said.
    struct stat st;
    // 027 covers group write and every right of others: 0750 passes, while 0755 and 0770 are
    // warned about.
    if (stat(root.c_str(), &st) == 0 && (st.st_mode & 027) != 0)
        std::fprintf(stderr,
                     "%s: warning: the device root %s is open to other users (mode %03o); "
                     "chmod 700 it to keep its logs and settings private\n",
                     program_invocation_short_name, root.c_str(), unsigned(st.st_mode & 0777));
}

} // namespace

const char *CurrentDeviceRoot() {
    std::string explicitRoot = Env("ORBIMUX_DEVICE_ROOT");
    std::string xdg = Env("XDG_DATA_HOME");
    std::string home = Env("HOME");
    // Environment values cannot contain a NUL, so with it as separator two different sets of
    // values never give the same key.
    std::string key = explicitRoot + '\0' + xdg + '\0' + home;
    RootCache &cache = Cache();
    std::lock_guard guard(cache.lock);
    if (cache.root && cache.key == key)
        return cache.root;
    std::string root = RootFromEnvironment(explicitRoot, xdg, home);
    const char *interned = nullptr;
    // A root seen before gets its earlier pointer back, so switching between roots does not grow
    // the list.
    for (const std::string &known : cache.roots)
        if (known == root)
            interned = known.c_str();
    if (interned) { // folders of a root seen before may have been removed since
        MakeFolders(root, 0700);
        for (const char *standard : {"My Documents", "Temp", "Windows"})
            mkdir((root + "/" + standard).c_str(), 0700);
    } else {
        PrepareRoot(root);
        cache.roots.push_back(root);
        // The pointer must come from the stored copy, as the local string ends with this call.
        interned = cache.roots.back().c_str();
    }
    cache.key = key;
    cache.root = interned;
    return interned;
}

bool HostPathOf(const WCHAR *devicePath, std::string *hostPath, DWORD *error) {
    if (!devicePath || !*devicePath) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // Split into components and resolve "." and ".." by name.
    std::vector<std::wstring> parts;
    std::wstring_view path(devicePath);
    size_t i = 0;
    // The last round may start at path.size(), after a trailing separator; it yields an empty
    // part, which is skipped.
    while (i <= path.size()) {
        size_t j = path.find_first_of(L"\\/", i);
        if (j == std::wstring_view::npos)
            j = path.size();
        std::wstring part(path.substr(i, j - i));
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string host;
    size_t first = 0;
    // Tested after ".." is resolved, so "\Temp\..\Host\tmp" names the host's "/tmp" and "\Host\.."
    // is the device root.
    if (!parts.empty() && EqualNoCase(parts[0], L"Host")) {
        host = "";
        first = 1;
    } else {
        host = CurrentDeviceRoot();
        // "/" is held as an empty string here, because each component is appended with its own
        // slash.
        if (host == "/")
            host = "";
    }
    bool searching = true;
    for (size_t k = first; k < parts.size(); ++k) {
        std::string name = Utf8FromWide(parts[k]);
        std::string folder = host.empty() ? "/" : host;
        if (searching) {
            struct stat st;
            std::string exact = host + "/" + name;
            // lstat also finds a link whose target is missing, so such a name counts as an exact
            // match.
            if (lstat(exact.c_str(), &st) != 0) {
                std::string match = FindNoCase(folder, name);
                // For "\my documents\new\A.log" with no "new" folder, the first part becomes "My
                // Documents", and "new" and "A.log" are appended unchanged without further
                // lookups.
                if (match.empty())
                    searching = false; // the rest cannot exist: keep it as written
                else
                    name = match;
            }
        }
        host += "/" + name;
    }
    *hostPath = host.empty() ? "/" : host;
    return true;
}

std::wstring DevicePathOf(const std::string &hostPath) {
    std::string path = NormalHostPath(hostPath);
    std::string root = CurrentDeviceRoot();
    std::vector<std::string> roots{root};
    char resolved[PATH_MAX];
    // The root and the path may each be reached through links, so both spellings of each are
    // compared. realpath fails for a path that does not exist, leaving just the written form.
    if (realpath(root.c_str(), resolved) && root != resolved)
        roots.push_back(resolved);
    std::vector<std::string> candidates{path};
    if (realpath(path.c_str(), resolved) && path != resolved)
        candidates.push_back(resolved);
    for (const std::string &candidate : candidates) {
        for (const std::string &r : roots) {
            std::string rest;
            // The prefix is compared with its slash, so "/a/device2" is not taken as inside
            // "/a/device". For root "/" the whole path is kept, as its leading slash becomes the
            // leading backslash.
            if (candidate == r)
                rest = "";
            else if (r == "/" ? true : candidate.compare(0, r.size() + 1, r + "/") == 0)
                rest = candidate.substr(r == "/" ? 0 : r.size());
            else
                continue;
            std::wstring device = WideFromUtf8(rest);
            for (WCHAR &c : device)
                if (c == L'/')
                    c = L'\\';
            return device.empty() ? L"\\" : device;
        }
    }
    // Uses the path as written rather than its resolved form: "/tmp/a.log" gives
    // "\Host\tmp\a.log", and "/" gives "\Host".
    std::wstring device = L"\\Host" + WideFromUtf8(path == "/" ? "" : path);
    for (WCHAR &c : device)
        if (c == L'/')
            c = L'\\';
    return device;
}

} // namespace platform

extern "C" {

PLATFORM_API const char *PlatformDeviceRoot(void) { return platform::CurrentDeviceRoot(); }

PLATFORM_API const char *PlatformRunFolder(void) {
    // One string per thread keeps the returned pointer valid until the same thread calls this
    // function again.
    static thread_local std::string folder;
    const std::string named = platform::Env("ORBIMUX_RUN_DIR");
    const std::string root = platform::CurrentDeviceRoot();
    // A program started outside the session (cron, su) lacks XDG_RUNTIME_DIR but must meet
    // the same daemon: the session's folder, /run/user/<uid>, when it is there and ours.
    std::string runtime = platform::Env("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime.empty()) {
        const std::string session = "/run/user/" + std::to_string(geteuid());
        if (stat(session.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            runtime = session;
    }
    // The session's runtime folder is used just when the root equals the one chosen without an
    // explicit setting. Another root, say "/tmp/t", gets "/tmp/t/run", so programs on different
    // roots do not share a run folder.
    if (!named.empty() && named[0] == '/')
        folder = platform::NormalHostPath(named);
    else if (root == PLATFORM_SYSTEM_DEVICE_ROOT)
        folder = PLATFORM_SYSTEM_RUN_FOLDER;
    else if (!runtime.empty() && runtime[0] == '/' && stat(runtime.c_str(), &st) == 0 &&
             S_ISDIR(st.st_mode) &&
             root == platform::RootFromEnvironment("", platform::Env("XDG_DATA_HOME"),
                                                   platform::Env("HOME")))
        folder = platform::NormalHostPath(runtime) + "/orbimux";
    else
        folder = root + "/run";
    return folder.c_str();
}

PLATFORM_API const char *PlatformUserConfigFolder(void) {
    static thread_local std::string folder;
    folder = platform::Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an empty one.
    if (folder.empty() || folder[0] != '/')
        folder = platform::Env("HOME") + "/.config";
    return folder.c_str();
}

PLATFORM_API DWORD PlatformHostPathFromDevicePath(LPCWSTR devicePath, char *hostPath, DWORD size) {
    std::string host;
    DWORD error = 0;
    if (!platform::HostPathOf(devicePath, &host, &error)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return 0;
    }
    // size includes the terminating NUL, while the returned length does not: a 9-byte path needs
    // size 10 and returns 9. The needed size is not reported on failure.
    if (!hostPath || host.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(hostPath, host.c_str(), host.size() + 1);
    return static_cast<DWORD>(host.size());
}

PLATFORM_API DWORD PlatformDevicePathFromHostPath(const char *hostPath, LPWSTR devicePath,
                                                  DWORD count) {
    // Refused here because DevicePathOf would take an empty path as the working folder.
    if (!hostPath || !*hostPath) {
        SetLastError(ERROR_BAD_PATHNAME);
        return 0;
    }
    std::wstring device = platform::DevicePathOf(hostPath);
    if (!devicePath || device.size() + 1 > count) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Both count and this copy are in wide characters, not bytes, and include the terminator.
    wmemcpy(devicePath, device.c_str(), device.size() + 1);
    return static_cast<DWORD>(device.size());
}

} // extern "C"
