/*
 * Translates errno values through one switch in which several host errors can share a code. Only
 * ENOENT needs hostPath: it looks at the file system to tell a missing file from a missing folder,
 * so that answer reflects the moment of the call rather than of the failure.
 */
#include "support/host_errors.h"

#include <platform/types.h>

#include <sys/stat.h>

#include <cerrno>

namespace support {

DWORD ErrorFromErrno(int error, const std::string &hostPath) {
    switch (error) {
    case ENOENT: {
        // "/a/b" has the parent "/a"; for "/b" the slash is at 0 and substr would give an empty
        // path, so "/" is used.
        size_t slash = hostPath.rfind('/');
        std::string parent =
            slash == 0 || slash == std::string::npos ? "/" : hostPath.substr(0, slash);
        struct stat st;
        if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return ERROR_FILE_NOT_FOUND;
        return ERROR_PATH_NOT_FOUND;
    }
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
        return ERROR_BUSY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace support
