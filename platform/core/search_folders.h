// Folder lists for finding loadable files, shared by the module loader and the device
// manager's driver loader. Header-only: the daemon compiles it in rather than reaching into
// libplatform's hidden symbols.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {

// Appends the folders of a colon-separated list in the environment variable `variable`
// (unset: nothing); empty entries are skipped.
inline void AppendFoldersOf(const char *variable, std::vector<std::string> *folders) {
    const char *extra = getenv(variable);
    if (!extra)
        return;
    std::string list = extra;
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos)
            colon = list.size();
        if (colon > start)
            folders->push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
}

// True for an existing regular file (symbolic links followed).
inline bool IsRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace platform
