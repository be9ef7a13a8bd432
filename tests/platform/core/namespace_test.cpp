// The object namespace: device paths to host paths and back, and the device root.
#include "fixtures/device_root.h"

#include <platform/files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The call returns the length of the path it wrote and 0 on failure. Failure becomes "<failed>",
// which equals no expected path, so it shows up as an ordinary mismatch in the table tests.
std::string HostOf(const wchar_t *device) {
    char buffer[4096];
    DWORD n = PlatformHostPathFromDevicePath(device, buffer, sizeof buffer);
    return n ? std::string(buffer, n) : "<failed>";
}

// The size passed here counts wide characters, not bytes, so sizeof would overstate the buffer.
std::wstring DeviceOf(const std::string &host) {
    wchar_t buffer[4096];
    DWORD n = PlatformDevicePathFromHostPath(host.c_str(), buffer, 4096);
    return n ? std::wstring(buffer, n) : L"<failed>";
}

std::wstring Wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Works on its own copy of the path. A host path such as "/tmp/a" becomes L"\tmp\a", ready to be
// appended to L"\Host".
std::wstring Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return Wide(path);
}

TEST(CoreNamespace, DevicePathsMapToHostPaths) {
    fixtures::DeviceRoot root;
    const std::string r = PlatformDeviceRoot();
    ASSERT_EQ(r, root.Path());
    // Two folders whose names differ only in case, so the host file system must be case-sensitive.
    // In byte order "CASE" sorts before "Case" ('A' is 0x41, 'a' is 0x61), which is why a lookup
    // of "case", matching neither exactly, must give CASE.
    ASSERT_EQ(0, mkdir((r + "/Temp/Case").c_str(), 0755));
    ASSERT_EQ(0, mkdir((r + "/Temp/CASE").c_str(), 0755));
    // The bytes c3 b3 are UTF-8 for a small accented o. The table asks for it with the capital,
    // U+00D3, so ignoring case must work beyond ASCII too.
    ASSERT_EQ(0, mkdir((r + "/My Documents/Configuraci\xc3\xb3n").c_str(), 0755));
    FILE *f = fopen((r + "/My Documents/x.LOG").c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    // The root's own path in capitals, used below \Host to show that names outside the root are
    // also matched without regard to case.
    std::string upperRoot = r;
    for (char &c : upperRoot)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::wstring device;
        std::string host;
    } cases[] = {
        {L"\\", r},
        {L"\\My Documents\\x.LOG", r + "/My Documents/x.LOG"},
        {L"\\MY DOCUMENTS\\X.log", r + "/My Documents/x.LOG"}, // mixed case
        {L"\\my documents\\", r + "/My Documents"},            // trailing backslash
        {L"\\my documents\\CONFIGURACI\u00d3N", r + "/My Documents/Configuraci\xc3\xb3n"},
        {L"\\Temp\\CASE", r + "/Temp/CASE"},                          // exact match first
        {L"\\Temp\\case", r + "/Temp/CASE"},                          // else the first by name
        {L"\\Temp\\Missing\\DEEP.txt", r + "/Temp/Missing/DEEP.txt"}, // kept as written
        {L"\\Temp\\..\\Windows\\new.txt", r + "/Windows/new.txt"},
        {L"\\..\\..\\etc\\passwd", r + "/etc/passwd"}, // never above the root
        {L"\\Temp\\.\\\\x", r + "/Temp/x"},
        {L"Temp\\a.txt", r + "/Temp/a.txt"}, // relative: from the root
        {L"/Temp/a.txt", r + "/Temp/a.txt"},
        {L"\\Host", "/"},
        {L"\\Host\\", "/"},
        {L"\\host" + Backslashed(upperRoot) + L"\\my documents\\X.LOG", r + "/My Documents/x.LOG"},
        {L"\\Host\\..\\Temp", r + "/Temp"}, // ".." leaves \Host
        {L"\\Host\\usr\\..\\..\\..\\Windows", r + "/Windows"},
    };
    // The message narrows each wide character to one byte, which is good enough for a label; the
    // comparison itself uses the full path.
    for (const Case &c : cases)
        EXPECT_EQ(c.host, HostOf(c.device.c_str()))
            << "device path: " << std::string(c.device.begin(), c.device.end());
}

// Dots must be resolved before deciding whether a path lies inside the root. With a root of
// /tmp/r, the last case means /tmp/elsewhere, which is outside and so becomes \Host\tmp\elsewhere.
TEST(CoreNamespace, HostPathsMapToDevicePaths) {
    fixtures::DeviceRoot root;
    const std::string r = PlatformDeviceRoot();
    struct Case {
        std::string host;
        std::wstring device;
    } cases[] = {
        {r, L"\\"},
        {r + "/", L"\\"},
        {r + "/My Documents/x.LOG", L"\\My Documents\\x.LOG"},
        {r + "/Temp/../Windows/a.dll", L"\\Windows\\a.dll"},
        {"/usr/lib/x.dll", L"\\Host\\usr\\lib\\x.dll"},
        {"/", L"\\Host"},
        {r + "/../elsewhere", L"\\Host" + Backslashed(r.substr(0, r.rfind('/'))) + L"\\elsewhere"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.device, DeviceOf(c.host)) << "host path: " << c.host;
}

TEST(CoreNamespace, ShortBuffersFailAndWriteNothing) {
    fixtures::DeviceRoot root;
    char narrow[8];
    // The Z filling reveals any partial write. The part below the root alone takes 19 characters,
    // so 8 bytes can never hold the result.
    memset(narrow, 'Z', sizeof narrow);
    // A marker value, so that an error code left by an earlier call cannot satisfy the check.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0u, PlatformHostPathFromDevicePath(L"\\My Documents\\x.LOG", narrow, sizeof narrow));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::string(8, 'Z'), std::string(narrow, 8));

    wchar_t wide[4];
    wmemset(wide, L'Z', 4);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0u, PlatformDevicePathFromHostPath("/usr/lib", wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::wstring(4, L'Z'), std::wstring(wide, 4));

    EXPECT_EQ(0u, PlatformHostPathFromDevicePath(L"", narrow, sizeof narrow));
    EXPECT_EQ(0u, PlatformHostPathFromDevicePath(nullptr, narrow, sizeof narrow));
}

bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two fixtures live one after the other in one process, so a root remembered from the first would
// fail in the second. The strings outlive both scopes for the final comparison.
TEST(CoreNamespace, RootFollowsTheEnvironmentAndGetsItsStandardFolders) {
    std::string first, second;
    {
        fixtures::DeviceRoot root;
        first = PlatformDeviceRoot();
        EXPECT_EQ(root.Path(), first);
    }
    {
        fixtures::DeviceRoot root;
        second = PlatformDeviceRoot();
        EXPECT_EQ(root.Path(), second);
        for (const char *folder : {"My Documents", "Temp", "Windows"})
            EXPECT_TRUE(IsFolder(root.Host(folder))) << folder;

        // Without ORBIMUX_DEVICE_ROOT the root is under XDG_DATA_HOME.
        const char *oldXdg = getenv("XDG_DATA_HOME");
        // Copied because setenv may invalidate what getenv returned. Afterwards the old pointer
        // only tells whether the variable was set at all.
        std::string savedXdg = oldXdg ? oldXdg : "";
        setenv("XDG_DATA_HOME", root.Host("xdg").c_str(), 1);
        unsetenv("ORBIMUX_DEVICE_ROOT");
        // Nothing here creates the xdg folder beforehand, so the call itself has to make the whole
        // chain down to Temp.
        std::string xdgRoot = PlatformDeviceRoot();
        if (oldXdg)
            setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("ORBIMUX_DEVICE_ROOT", root.Path().c_str(), 1);
        EXPECT_EQ(root.Host("xdg/orbimux/device"), xdgRoot);
        EXPECT_TRUE(IsFolder(root.Host("xdg/orbimux/device/Temp")));
        EXPECT_EQ(root.Path(), std::string(PlatformDeviceRoot()));
    }
    EXPECT_NE(first, second);
}

// Where the sockets and locks of a root go: ORBIMUX_RUN_DIR, else the session's runtime
// folder for the user's default root, else <root>/run (a root named on its own).
TEST(CoreNamespace, RunFolderFollowsTheRootAndTheSession) {
    fixtures::DeviceRoot root;
    // The flag separates a variable that was unset from one set to an empty string, so each can be
    // put back exactly.
    struct Saved {
        const char *name;
        std::string value;
        bool had;
    } saved[] = {{"XDG_DATA_HOME", "", false},
                 {"XDG_RUNTIME_DIR", "", false},
                 {"ORBIMUX_RUN_DIR", "", false}};
    for (Saved &v : saved)
        if (const char *now = getenv(v.name)) {
            v.value = now;
            v.had = true;
        }
    EXPECT_EQ(root.Host("run"), std::string(PlatformRunFolder()));
    mkdir(root.Host("session").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", root.Host("session").c_str(), 1);
    EXPECT_EQ(root.Host("run"), std::string(PlatformRunFolder())) << "a root of its own";
    // With this data folder the default root is xdg/orbimux/device. Naming that same path outright
    // must still select the session folder, so the path decides, not whether the variable is set.
    setenv("XDG_DATA_HOME", root.Host("xdg").c_str(), 1);
    setenv("ORBIMUX_DEVICE_ROOT", root.Host("xdg/orbimux/device").c_str(), 1);
    EXPECT_EQ(root.Host("session/orbimux"), std::string(PlatformRunFolder()))
        << "the default root, even when named";
    unsetenv("ORBIMUX_DEVICE_ROOT");
    EXPECT_EQ(root.Host("session/orbimux"), std::string(PlatformRunFolder()));
    // The session folder would still apply here, which shows that the explicit setting wins over
    // it.
    setenv("ORBIMUX_RUN_DIR", root.Host("elsewhere").c_str(), 1);
    EXPECT_EQ(root.Host("elsewhere"), std::string(PlatformRunFolder()));
    for (const Saved &v : saved)
        if (v.had)
            setenv(v.name, v.value.c_str(), 1);
        else
            unsetenv(v.name);
    setenv("ORBIMUX_DEVICE_ROOT", root.Path().c_str(), 1);
}

// A root the user made with mkdir under a lax umask: the program's folders and files in it
// (a log, a folder made through the API) are 0700 and 0600 all the same, standard folders an
// earlier run left open are narrowed, and the root, left as the user made it, is said once.
TEST(CoreNamespace, WhatTheProgramMakesIsPrivateWhoeverMadeTheRoot) {
    fixtures::DeviceRoot scratch;
    const std::string made = scratch.Host("made-by-hand");
    // With no mask, the modes passed to mkdir apply unchanged and nothing narrows the program's
    // files for it. The mask belongs to the whole process, so it is put back below.
    const mode_t previousMask = umask(0);
    ASSERT_EQ(0, mkdir(made.c_str(), 0755));
    ASSERT_EQ(0, mkdir((made + "/Temp").c_str(), 0755)); // as an earlier run made it
    setenv("ORBIMUX_DEVICE_ROOT", made.c_str(), 1);
    // Capture has to begin before the first call that sees this root, since that call prints the
    // warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(made, std::string(PlatformDeviceRoot()));
    HANDLE log = CreateFileW(L"\\My Documents\\GPS0803031407.LOG", GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, log);
    CloseHandle(log);
    EXPECT_TRUE(CreateDirectoryW(L"\\My Documents\\tracks", nullptr));
    // Going to another root and back shows that the warning is remembered per root, not merely
    // skipped while the root stays unchanged.
    setenv("ORBIMUX_DEVICE_ROOT", scratch.Path().c_str(), 1);
    PlatformDeviceRoot();
    setenv("ORBIMUX_DEVICE_ROOT", made.c_str(), 1);
    PlatformDeviceRoot(); // the same root again: no second warning
    const std::string said = testing::internal::GetCapturedStderr();
    umask(previousMask);

    // A missing path gives -1, which matches no expected mode.
    auto modeOf = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    for (const char *folder : {"My Documents", "Temp", "Windows", "My Documents/tracks"})
        EXPECT_EQ(0700, modeOf(made + "/" + folder)) << folder;
    EXPECT_EQ(0600, modeOf(made + "/My Documents/GPS0803031407.LOG"));
    EXPECT_EQ(0755, modeOf(made)) << "the user's own folder is left as it is";
    const std::string warning = "the device root " + made + " is open to other users (mode 755)";
    // This must be an assertion that stops: without a match, npos + 1 wraps to 0 and the next
    // search for a second copy would pass without proving anything.
    ASSERT_NE(std::string::npos, said.find(warning)) << said;
    EXPECT_EQ(std::string::npos, said.find(warning, said.find(warning) + 1)) << said;
    setenv("ORBIMUX_DEVICE_ROOT", scratch.Path().c_str(), 1);
}

} // namespace
