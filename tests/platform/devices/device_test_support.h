// Helpers of the device-manager tests: driver keys, the virtual port's client count, child
// processes that hold a port, and waits bounded in real time (never measurements).
#pragma once

#include <platform/devices.h>

#include "fixtures/process.h"

#include <sys/types.h>

#include <functional>
#include <string>

namespace devtest {

constexpr DWORD kClientCountCode = 0x001B00F0; // the virtual port driver's own control code

// Creates HKLM\<path> with Dll, Prefix and Index.
void WriteDriverKey(const std::wstring &path, const std::wstring &dll, const std::wstring &prefix,
                    DWORD index);
// Writes a REG_SZ value under HKLM\<path>.
void WriteKeyString(const std::wstring &path, const std::wstring &name, const std::wstring &value);
// True when HKLM\<path> exists.
bool KeyExists(const std::wstring &path);
// A REG_SZ value of HKLM\<path>, or "" when missing.
std::wstring ReadKeyString(const std::wstring &path, const std::wstring &name);

HANDLE OpenPort(const WCHAR *name, DWORD access = GENERIC_READ | GENERIC_WRITE);
// IOCTL_GET_CLIENT_COUNT on an open port; -1 when the call fails.
long ClientCount(HANDLE port);
// Sets the immediate-return read time-outs (MAXDWORD interval, zero totals).
bool SetImmediateReads(HANDLE port);

// Polls the condition every few milliseconds until it holds or `seconds` of real time pass.
bool WaitUntil(const std::function<bool()> &condition, int seconds = 10);
// Reads the port as a GPS program polls it until `count` bytes came or `seconds` pass;
// everything read.
std::string ReadBytes(HANDLE port, size_t count, int seconds = 10);

// The pid of the daemon of the current device root, from its pid file; 0 when none.
pid_t DaemonPid();
bool ProcessAlive(pid_t pid);

// A forked child running body(); its exit status comes from Wait (-1 for a signal or a
// child still running after `seconds`, which is then killed). The destructor kills a child
// that still runs.
class Child {
public:
    explicit Child(const std::function<int()> &body);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t Pid() const { return process_.Pid(); }
    int Wait(int seconds = 20) { return process_.Wait(seconds * 1000); }
    void Kill() { process_.Kill(); }

private:
    fixtures::Process process_;
};

// A program of the build run as a child with its standard output captured. The destructor
// kills a program that still runs.
class Program {
public:
    Program(const std::string &path, const std::vector<std::string> &args);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    pid_t Pid() const { return process_.Pid(); }
    // Reads standard output until it contains text or `seconds` pass; everything read so far.
    std::string ReadUntil(const std::string &text, int seconds = 10);
    int Wait(int seconds = 20) { return process_.Wait(seconds * 1000); }

private:
    fixtures::Process process_;
};

// The path of a program or module of the build (ORBIMUX_BIN_DIR).
std::string BinPath(const std::string &name);

} // namespace devtest
