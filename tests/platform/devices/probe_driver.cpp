// Probe.dll: a stream driver with prefix PRB for the device-manager tests. It reports what
// reached it (access and share mode of each open, seek arguments), fails on request, meets
// other calls inside the driver to show that they run at the same time, holds calls until
// told to let them go, inverts buffers of any length, and logs its closes
// and deinits to <device root>/probe.log so a test can read their order.
#include "probe_codes.h"

#include <platform/files.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Open {
    DWORD access;
    DWORD shareMode;
};

std::atomic<int> inside{0};
std::atomic<int> held{0};
std::atomic<bool> released{false};

void LogLine(const std::string &line) {
    const char *root = getenv("ORBIMUX_DEVICE_ROOT");
    if (!root)
        return;
    if (FILE *log = fopen((std::string(root) + "/probe.log").c_str(), "a")) {
        fprintf(log, "%s\n", line.c_str());
        fclose(log);
    }
}

} // namespace

extern "C" {

PLATFORM_API uintptr_t PRB_Init(const wchar_t *activeKey, const void *busContext) {
    return uintptr_t(busContext) == 99 ? 0 : uintptr_t(busContext) + 1000;
}

PLATFORM_API BOOL PRB_Deinit(uintptr_t device) {
    LogLine("deinit " + std::to_string(device - 1000));
    return TRUE;
}

// GENERIC_EXECUTE alone is refused, with the driver's own error.
PLATFORM_API uintptr_t PRB_Open(uintptr_t device, DWORD access, DWORD shareMode) {
    if (access == GENERIC_EXECUTE) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(new Open{access, shareMode});
}

PLATFORM_API BOOL PRB_Close(uintptr_t open) {
    LogLine("close");
    delete reinterpret_cast<Open *>(open);
    return TRUE;
}

PLATFORM_API DWORD PRB_Read(uintptr_t open, void *buffer, DWORD count) {
    const char text[] = "probe";
    DWORD n = count < 5 ? count : 5;
    memcpy(buffer, text, n);
    return n;
}

PLATFORM_API DWORD PRB_Write(uintptr_t open, const void *buffer, DWORD count) {
    return count > 3 ? 3 : count;
}

PLATFORM_API DWORD PRB_Seek(uintptr_t open, long amount, DWORD type) {
    return DWORD(amount * 10 + long(type));
}

PLATFORM_API BOOL PRB_IOControl(uintptr_t open, DWORD code, const void *in, DWORD inLength,
                                void *out, DWORD outLength, DWORD *returned) {
    Open *o = reinterpret_cast<Open *>(open);
    switch (code) {
    case kProbeWhatOpened:
        if (!out || outLength < 8)
            return FALSE;
        memcpy(out, &o->access, 4);
        memcpy(static_cast<char *>(out) + 4, &o->shareMode, 4);
        if (returned)
            *returned = 8;
        return TRUE;
    case kProbeFail:
        SetLastError(1234);
        return FALSE;
    case kProbeMeet: {
        if (!in || inLength != 4)
            return FALSE;
        int wanted;
        memcpy(&wanted, in, 4);
        inside.fetch_add(1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool met = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (inside.load() >= wanted) {
                met = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Stay until everyone has seen the meeting, so late arrivals still count the others.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inside.fetch_sub(1);
        return met;
    }
    case kProbeHold: {
        held.fetch_add(1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!released.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held.fetch_sub(1);
        return released.load();
    }
    case kProbeRelease:
        released.store(true);
        return TRUE;
    case kProbeHeld: {
        if (!out || outLength != 4)
            return FALSE;
        int n = held.load();
        memcpy(out, &n, 4);
        return TRUE;
    }
    case kProbeInvert: {
        const DWORD n = inLength < outLength ? inLength : outLength;
        for (DWORD i = 0; i < n; ++i)
            static_cast<unsigned char *>(out)[i] = ~static_cast<const unsigned char *>(in)[i];
        if (returned)
            *returned = n;
        return TRUE;
    }
    default:
        return TRUE;
    }
}

} // extern "C"
