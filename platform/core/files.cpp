// Files on the host file system: CreateFileW with access, share mode and disposition, the
// disk-file handle object, deletion, folders and attributes. Device names ("COM7:") go to the
// device manager client's opener.
#include "core/handles.h"
#include "core/host_files.h"
#include "core/object_namespace.h"
#include "core/share_modes.h"
#include "support/eintr.h"

#include <platform/files.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

// Another open file description of fd's file, for locking or truncating through an access
// mode fd itself lacks.
int Reopen(int fd, int flags) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

// Whether a symbolic link at host may be followed by an open that creates or truncates: in
// a folder that others can write to (sticky, group- or other-writable) only a link of this
// user or of the folder's owner is followed, so that nobody can plant a link there that
// makes us overwrite a file of ours (the rule of the kernel's protected_symlinks, applied
// whatever the system's setting). True when host is not a link.
bool LinkMayBeFollowed(const std::string &host) {
    struct stat link;
    if (lstat(host.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid == geteuid())
        return true;
    const size_t slash = host.rfind('/');
    const std::string folder =
        slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return false;
    return link.st_uid == st.st_uid || !(st.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH));
}

// open(2) for CreateFileW. With guardLinks, a link in the last component is followed only
// when LinkMayBeFollowed allows it (EACCES otherwise), and the name is checked again once
// the file is open, before anything is written or truncated, so that a link swapped in
// meanwhile is refused too.
int OpenHost(const std::string &host, int flags, mode_t mode, bool guardLinks) {
    if (!guardLinks)
        return open(host.c_str(), flags, mode);
    int fd = open(host.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != ELOOP)
        return fd;
    if (!LinkMayBeFollowed(host)) {
        errno = EACCES;
        return -1;
    }
    fd = open(host.c_str(), flags, mode);
    if (fd >= 0 && !LinkMayBeFollowed(host)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

class DiskFile final : public HandleObject {
public:
    DiskFile(int fd, int lockFd, bool read, bool write, std::string host)
        : fd_(fd), lockFd_(lockFd), read_(read), write_(write), host_(std::move(host)) {}
    // The descriptors (and with them the share-mode records) go when the last user lets go:
    // a read still running on another thread when CloseHandle is called keeps its file.
    ~DiskFile() override {
        if (lockFd_ >= 0 && lockFd_ != fd_)
            close(lockFd_);
        if (fd_ >= 0)
            close(fd_);
    }

    BOOL Read(void *buffer, DWORD count, DWORD *done) override {
        *done = 0;
        if (!read_) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        char *at = static_cast<char *>(buffer);
        while (*done < count) {
            ssize_t n = support::RetryOnEintr([&] { return read(fd_, at + *done, count - *done); });
            if (n < 0) {
                SetLastError(ErrorFromErrno(errno, host_));
                return FALSE;
            }
            if (n == 0)
                break; // end of file: success with what was read
            *done += static_cast<DWORD>(n);
        }
        return TRUE;
    }

    BOOL Write(const void *buffer, DWORD count, DWORD *done) override {
        *done = 0;
        if (!write_) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        const char *at = static_cast<const char *>(buffer);
        while (*done < count) {
            ssize_t n =
                support::RetryOnEintr([&] { return write(fd_, at + *done, count - *done); });
            if (n <= 0) {
                SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno, host_));
                return FALSE;
            }
            *done += static_cast<DWORD>(n);
        }
        return TRUE;
    }

    DWORD SetPointer(LONG distance, LONG *distanceHigh, DWORD method) override {
        int64_t move =
            distanceHigh ? static_cast<int64_t>(
                               (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance))
                         : static_cast<int64_t>(distance);
        int64_t base = 0;
        if (method == FILE_CURRENT) {
            base = lseek(fd_, 0, SEEK_CUR);
        } else if (method == FILE_END) {
            struct stat st;
            base = fstat(fd_, &st) == 0 ? st.st_size : -1;
        }
        if (base < 0) {
            SetLastError(ErrorFromErrno(errno, host_));
            return INVALID_SET_FILE_POINTER;
        }
        if ((move > 0 && base > INT64_MAX - move) || base + move < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        }
        int64_t target = base + move;
        if (!distanceHigh && target > 0xFFFFFFFFLL) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
        if (lseek(fd_, target, SEEK_SET) < 0) {
            SetLastError(ErrorFromErrno(errno, host_));
            return INVALID_SET_FILE_POINTER;
        }
        if (distanceHigh)
            *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
        SetLastError(NO_ERROR); // a position of 0xFFFFFFFF is then told apart from a failure
        return static_cast<DWORD>(target);
    }

    DWORD GetSize(DWORD *sizeHigh) override {
        struct stat st;
        if (fstat(fd_, &st) != 0) {
            SetLastError(ErrorFromErrno(errno, host_));
            return INVALID_FILE_SIZE;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (sizeHigh)
            *sizeHigh = static_cast<DWORD>(size >> 32);
        SetLastError(NO_ERROR);
        return static_cast<DWORD>(size);
    }

    BOOL Flush() override {
        if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
            SetLastError(ErrorFromErrno(errno, host_));
            return FALSE;
        }
        return TRUE;
    }

private:
    int fd_;
    int lockFd_;
    bool read_;
    bool write_;
    std::string host_;
};

HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD shareMode) {
    DeviceOpener opener = GetDeviceOpener();
    if (!opener) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_DEV_NOT_EXIST;
    std::shared_ptr<HandleObject> object = opener(name, access, shareMode, &error);
    if (!object) {
        SetLastError(error ? error : ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(NO_ERROR);
    return InsertHandle(std::move(object));
}

HANDLE Fail(DWORD error, int fd = -1) {
    if (fd >= 0)
        close(fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

} // namespace

} // namespace platform

using namespace platform;

extern "C" {

PLATFORM_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    if (IsDeviceName(name))
        return OpenDevice(name, access, shareMode);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER);
    const bool read = access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL);
    const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
    if (disposition == TRUNCATE_EXISTING && !write)
        return Fail(ERROR_INVALID_PARAMETER);

    std::string host;
    DWORD error = 0;
    if (!HostPathOf(name, &host, &error))
        return Fail(error);

    int flags = O_CLOEXEC | O_NOCTTY | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    // Files and folders made here are this user's alone, whatever the umask: logs hold a
    // position history.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
    // Opens that may create or truncate a file for writing do not follow links planted by
    // other users.
    const bool guardLinks = write && disposition != OPEN_EXISTING;
    int fd = -1;
    bool existed = false;
    switch (disposition) {
    case CREATE_NEW:
        fd = OpenHost(host, flags | O_CREAT | O_EXCL, mode, guardLinks);
        if (fd < 0)
            return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, host));
        break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        fd = OpenHost(host, flags, 0, guardLinks);
        if (fd < 0)
            return Fail(ErrorFromErrno(errno, host));
        existed = true;
        break;
    default: // OPEN_ALWAYS, CREATE_ALWAYS: tell "opened" from "created" without a race
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            fd = OpenHost(host, flags, 0, guardLinks);
            if (fd >= 0) {
                existed = true;
                break;
            }
            if (errno != ENOENT)
                return Fail(ErrorFromErrno(errno, host));
            fd = OpenHost(host, flags | O_CREAT | O_EXCL, mode, guardLinks);
            if (fd < 0 && errno != EEXIST)
                return Fail(ErrorFromErrno(errno, host));
        }
        if (fd < 0)
            return Fail(ERROR_GEN_FAILURE);
        break;
    }

    struct stat st;
    if (fstat(fd, &st) != 0)
        return Fail(ErrorFromErrno(errno, host), fd);
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED, fd);

    // Share modes are checked before anything is truncated: a refused open changes nothing.
    int lockFd = read ? fd : Reopen(fd, O_RDONLY);
    if (lockFd >= 0) {
        DWORD shareError = RecordShareMode(lockFd, read, write, shareMode);
        if (shareError) {
            if (lockFd != fd)
                close(lockFd);
            return Fail(shareError, fd);
        }
    }
    auto file = std::make_shared<DiskFile>(fd, lockFd, read, write, host);
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
        S_ISREG(st.st_mode)) {
        int truncFd = write ? fd : Reopen(fd, O_WRONLY);
        bool ok = truncFd >= 0 && ftruncate(truncFd, 0) == 0;
        int truncErrno = errno;
        if (truncFd >= 0 && truncFd != fd)
            close(truncFd);
        if (!ok)
            return Fail(ErrorFromErrno(truncErrno, host)); // file closes with its object
    }
    HANDLE handle = InsertHandle(std::move(file));
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : NO_ERROR);
    return handle;
}

PLATFORM_API BOOL DeleteFileW(LPCWSTR name) {
    std::string host;
    DWORD error = 0;
    if (!name || !HostPathOf(name, &host, &error)) {
        SetLastError(name ? error : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto unlinkIt = [](void *context) -> DWORD {
        const std::string &path = *static_cast<const std::string *>(context);
        return unlink(path.c_str()) == 0 ? NO_ERROR : ErrorFromErrno(errno, path);
    };
    int fd =
        S_ISREG(st.st_mode) ? open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY) : -1;
    if (fd >= 0) {
        error = WithDeleteAllowed(fd, unlinkIt, &host);
        close(fd);
    } else {
        error = unlinkIt(&host); // not readable, or not a plain file: nobody can hold it here
    }
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    std::string host;
    DWORD error = 0;
    if (!name || !HostPathOf(name, &host, &error)) {
        SetLastError(name ? error : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (mkdir(host.c_str(), 0700) != 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API BOOL RemoveDirectoryW(LPCWSTR name) {
    std::string host;
    DWORD error = 0;
    if (!name || !HostPathOf(name, &host, &error)) {
        SetLastError(name ? error : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (rmdir(host.c_str()) != 0) {
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno, host));
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API DWORD GetFileAttributesW(LPCWSTR name) {
    std::string host;
    DWORD error = 0;
    if (!name || !HostPathOf(name, &host, &error)) {
        SetLastError(name ? error : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

} // extern "C"
