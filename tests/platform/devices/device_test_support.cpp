/*
 * Gives the device tests short calls over the registry, port, process and wait APIs. The registry
 * helpers each open a key under HKEY_LOCAL_MACHINE and close it before they return, so no key
 * handle is kept between calls. Waiting rests on WaitUntil, which ReadBytes drives with a
 * condition that itself reads the port. DaemonPid and ProcessAlive combine to tell whether a
 * daemon has really ended, and Child and Program tie a process's life to a C++ object.
 */
#include "device_test_support.h"

#include <platform/registry.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace devtest {

namespace {

HKEY Create(const std::wstring &path) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

void SetString(HKEY key, const std::wstring &name, const std::wstring &value) {
    // The byte count includes the terminating null, as REG_SZ data should: "COM" is stored as 4
    // WCHARs.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(WCHAR)));
}

} // namespace

void WriteDriverKey(const std::wstring &path, const std::wstring &dll, const std::wstring &prefix,
                    DWORD index) {
    HKEY key = Create(path);
    SetString(key, L"Dll", dll);
    SetString(key, L"Prefix", prefix);
    RegSetValueExW(key, L"Index", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&index), 4);
    RegCloseKey(key);
}

void WriteKeyString(const std::wstring &path, const std::wstring &name, const std::wstring &value) {
    HKEY key = Create(path);
    SetString(key, name, value);
    RegCloseKey(key);
}

bool KeyExists(const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring ReadKeyString(const std::wstring &path, const std::wstring &name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"";
    WCHAR text[512] = {};
    // Holds back one WCHAR of the zeroed buffer, so text ends in a null even if the stored value
    // has none. A value that does not fit makes the query fail and reads as "".
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : L"";
}

// The caller owns the handle and closes it; failure is INVALID_HANDLE_VALUE, not null.
HANDLE OpenPort(const WCHAR *name, DWORD access) {
    return CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

long ClientCount(HANDLE port) {
    DWORD count = 0, returned = 0;
    if (!DeviceIoControl(port, kClientCountCode, nullptr, 0, &count, sizeof count, &returned,
                         nullptr))
        return -1;
    return long(count);
}

bool SetImmediateReads(HANDLE port) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    return SetCommTimeouts(port, &timeouts);
}

bool WaitUntil(const std::function<bool()> &condition, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so it runs at least once even with zero seconds. A
    // condition that blocks can overrun the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string ReadBytes(HANDLE port, size_t count, int seconds) {
    std::string text;
    // Each poll is one read, and a failed read just adds nothing. The result can exceed count:
    // asked for 10, reads of 8 and then 5 bytes return 13.
    WaitUntil(
        [&] {
            char buffer[256];
            DWORD got = 0;
            if (ReadFile(port, buffer, sizeof buffer, &got, nullptr))
                text.append(buffer, got);
            return text.size() >= count;
        },
        seconds);
    return text;
}

pid_t DaemonPid() {
    std::ifstream file(std::string(PlatformDeviceRoot()) + "/run/devmgr.pid");
    long pid = 0;
    // Without a readable file pid stays 0, which ProcessAlive reports as not alive.
    file >> pid;
    return pid_t(pid);
}

// Alive while any of its threads is: a killed process's main thread can look dead while
// the others, which still hold its files, are ending.
bool ProcessAlive(pid_t pid) {
    // Zero and negative pids address process groups in kill, so they are ruled out first.
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    std::error_code error;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself contain ')', so the last one counts: in "42 (a) b) Z
        // 1" it is at 8 and the state at 10. Z is a zombie, X a dead thread.
        size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' &&
            line[paren + 2] != 'X')
            return true;
    }
    return false;
}

Child::Child(const std::function<int()> &body) : process_(body) {}

Child::~Child() { process_.Kill(); }

Program::Program(const std::string &path, const std::vector<std::string> &args)
    : process_(path, args, [] {
          fixtures::ProcessOptions options;
          options.out = fixtures::Stream::Capture;
          return options;
      }()) {}

Program::~Program() { process_.Kill(); }

std::string Program::ReadUntil(const std::string &text, int seconds) {
    // A time-out is not reported here; the caller checks the returned text.
    process_.WaitForOutput(
        [&](const std::string &out) { return out.find(text) != std::string::npos; },
        seconds * 1000);
    return process_.Output();
}

std::string BinPath(const std::string &name) { return std::string(ORBIMUX_BIN_DIR) + "/" + name; }

} // namespace devtest

namespace {
// Every daemon these tests start also finds the probe driver.
const bool driverPathSet = (setenv("ORBIMUX_DRIVER_PATH", PROBE_DRIVER_DIR, 1), true);
} // namespace
