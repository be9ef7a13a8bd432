// File search: FindFirstFileW, FindNextFileW, FindClose. The folder is read once at
// FindFirstFileW and its matching names are kept sorted (case-insensitively, then exactly),
// so the order does not depend on the host's directory order; each entry's attributes are
// read when it is handed out.
#include "core/handles.h"
#include "core/host_files.h"
#include "core/object_namespace.h"
#include "core/text.h"

#include <platform/files.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

// Serves a folder listing one entry at a time behind a search handle. FindFirstFileW splits the
// pattern into a folder and a name part, collects and sorts the matches, wraps them in a
// FileSearch and puts that in the handle table. FindNextFileW gets the object back through
// SearchOf and asks Next for one more entry, so next_ is the only state that changes during a
// search. The handle stays open at the end of the list until FindClose takes it out of the table.
class FileSearch final : public HandleObject {
public:
    FileSearch(std::string folder, std::vector<std::string> names)
        : folder_(std::move(folder)), names_(std::move(names)) {}

    // Fills data with the next entry that still exists; false at the end.
    bool Next(WIN32_FIND_DATAW *data) {
        while (next_ < names_.size()) {
            const std::string &name = names_[next_++];
            // folder_ ends in a slash just when it is the host root, so "/" gives "/etc" and not
            // "//etc".
            std::string path = folder_ + (folder_ == "/" ? "" : "/") + name;
            struct stat st;
            // stat follows links; lstat then catches a link whose target is missing, which is
            // listed as itself. A name for which both fail is skipped.
            if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
                continue;
            std::wstring wide = WideFromUtf8(name);
            memset(data, 0, sizeof *data);
            data->dwFileAttributes = AttributesOf(st);
            data->ftCreationTime = FileTimeOf(st.st_ctim);
            data->ftLastAccessTime = FileTimeOf(st.st_atim);
            data->ftLastWriteTime = FileTimeOf(st.st_mtim);
            // A folder keeps the zeros of memset as its size. A 5 GiB file, 0x140000000 bytes,
            // gives high 1 and low 0x40000000.
            if (!S_ISDIR(st.st_mode)) {
                uint64_t size = static_cast<uint64_t>(st.st_size);
                data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
                data->nFileSizeLow = static_cast<DWORD>(size);
            }
            wmemcpy(data->cFileName, wide.c_str(), wide.size() + 1);
            return true;
        }
        return false;
    }

private:
    std::string folder_;
    std::vector<std::string> names_;
    size_t next_ = 0;
};

// Null both for an unknown handle and for one of another kind, such as a file. The returned
// reference keeps the search alive if another thread closes it meanwhile.
std::shared_ptr<FileSearch> SearchOf(HANDLE handle) {
    auto search = std::dynamic_pointer_cast<FileSearch>(LookupHandle(handle));
    if (!search)
        SetLastError(ERROR_INVALID_HANDLE);
    return search;
}

} // namespace

} // namespace platform

using namespace platform;

extern "C" {

PLATFORM_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring_view whole(pattern);
    // "\Temp\*.txt" splits into "\Temp\" and "*.txt"; a pattern without a separator searches the
    // device root.
    size_t cut = whole.find_last_of(L"\\/");
    std::wstring folder =
        cut == std::wstring_view::npos ? L"\\" : std::wstring(whole.substr(0, cut + 1));
    std::wstring match(cut == std::wstring_view::npos ? whole : whole.substr(cut + 1));
    if (match.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string host;
    DWORD error = 0;
    if (!HostPathOf(folder.c_str(), &host, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    DIR *dir = opendir(host.c_str());
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    struct Entry {
        std::wstring folded;
        std::string name;
    };
    std::vector<Entry> entries;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::wstring wide = WideFromUtf8(name);
        // Bounds the wmemcpy in Next: cFileName holds MAX_PATH characters, terminator included.
        if (wide.size() >= MAX_PATH || !MatchPattern(match, wide))
            continue;
        entries.push_back({Folded(wide), name});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // "README" and "readme" fold alike, so the exact name decides and "README" comes first.
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    std::vector<std::string> names;
    for (Entry &entry : entries)
        names.push_back(std::move(entry.name));
    auto search = std::make_shared<FileSearch>(host, std::move(names));
    WIN32_FIND_DATAW first;
    // Fails when nothing matched, and also when each match vanished after the listing.
    if (!search->Next(&first)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = first;
    SetLastError(NO_ERROR);
    return InsertHandle(std::move(search));
}

PLATFORM_API BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
    auto search = SearchOf(handle);
    if (!search)
        return FALSE;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAW next;
    if (!search->Next(&next)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = next;
    return TRUE;
}

// The kind check comes first so that a handle of another kind fails here and stays open.
PLATFORM_API BOOL FindClose(HANDLE handle) {
    if (!SearchOf(handle))
        return FALSE;
    return CloseHandle(handle);
}

} // extern "C"
