// The daemon's own calls for tools: status, start, stop, the device list and the built-in
// rescan, each one control request.
#include "devices/devmgr_link.h"

#include "core/registry_heal.h"

#include <platform/device_manager.h>
#include <platform/files.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::devmgr;

namespace {

// The payload is sized to kMaxPayload first, so ControlCall has the full room to write into, and
// is then cut to the length that arrived. A caller that wants no payload still needs a buffer
// here, so it gets a throwaway one.
bool Request(bool start, Op op, DWORD *result, std::vector<char> *payload = nullptr) {
    std::vector<char> ignored;
    if (!payload)
        payload = &ignored;
    Exchange x;
    x.request.op = op;
    payload->resize(kMaxPayload);
    x.into = payload->data();
    x.intoCapacity = payload->size();
    if (!ControlCall(start, &x))
        return false;
    payload->resize(x.intoLength);
    if (result)
        *result = DWORD(x.reply.result);
    return true;
}

// A process that finds the registry store damaged has the device manager heal it.
bool AskDeviceManagerToHeal(const std::string &, std::string *notice) {
    std::vector<char> payload;
    if (!Request(true, kOpCheckStore, nullptr, &payload))
        return false;
    notice->assign(payload.data(), payload.size());
    return true;
}

const bool healerSet = [] {
    platform::registry::SetStoreHealer(&AskDeviceManagerToHeal);
    return true;
}();

} // namespace

extern "C" {

PLATFORM_API BOOL PlatformDeviceManagerStatus(DWORD *pid) {
    DWORD value = 0;
    if (!Request(false, kOpStatus, &value))
        return FALSE;
    if (pid)
        *pid = value;
    return TRUE;
}

PLATFORM_API BOOL PlatformDeviceManagerStart(DWORD *pid) {
    DWORD value = 0;
    if (!Request(true, kOpStatus, &value))
        return FALSE;
    if (pid)
        *pid = value;
    return TRUE;
}

PLATFORM_API BOOL PlatformDeviceManagerStop(void) {
    DWORD pid = 0, stopping = 0;
    if (!Request(false, kOpStatus, &pid) || !Request(false, kOpStop, &stopping))
        return FALSE;
    if (!stopping)
        return FALSE; // refused (a member of the access group may not stop it): last error set
    // Gone when its pid file is no longer locked: the lock goes with the daemon's last thread.
    std::string pidFile = std::string(PlatformRunFolder()) + "/devmgr.pid";
    int fd = open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
    for (int waited = 0; waited < 10000; waited += 5) {
        if (fd >= 0 ? flock(fd, LOCK_SH | LOCK_NB) == 0 : ProcessEnded(pid_t(pid))) {
            if (fd >= 0)
                close(fd);
            return TRUE;
        }
        timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
    }
    if (fd >= 0)
        close(fd);
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
}

// Returns the full length without the NUL even when the text was cut: 25 bytes into a size of 10
// copies 9, adds the NUL and returns 25.
PLATFORM_API DWORD PlatformDeviceManagerList(char *text, DWORD size) {
    std::vector<char> payload;
    if (!Request(false, kOpList, nullptr, &payload))
        return 0;
    if (text && size) {
        size_t n = payload.size() < size - 1 ? payload.size() : size - 1;
        memcpy(text, payload.data(), n);
        text[n] = '\0';
    }
    // An empty list also returns 0, so the error is cleared to tell it from a failed request.
    SetLastError(NO_ERROR);
    return DWORD(payload.size());
}

PLATFORM_API BOOL PlatformDeviceManagerCheckStore(char *notice, DWORD size) {
    std::string text;
    if (!AskDeviceManagerToHeal("", &text))
        return FALSE;
    if (notice && size) {
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        memcpy(notice, text.data(), n);
        notice[n] = '\0';
    }
    return TRUE;
}

PLATFORM_API BOOL PlatformDeviceManagerSyncBuiltIn(DWORD *changes) {
    DWORD value = 0;
    if (!Request(true, kOpSyncBuiltIn, &value))
        return FALSE;
    if (changes)
        *changes = value;
    return TRUE;
}

} // extern "C"
