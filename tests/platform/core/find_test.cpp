// File search patterns, order, attributes and errors.
#include "fixtures/device_root.h"

#include <platform/files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs searches over a fixed set of entries in the Windows folder and compares the names, their
// order, the attributes and the errors. Successful searches mostly go through Find, which collects
// a whole search into a list; tests that look at single entries or at failures call FindFirstFileW
// themselves. This value is put in the last error before a failing call, so the code found
// afterwards must come from that call.
constexpr DWORD kSentinel = 0xdeadbeef;

// An empty list stands for no match and for any other failure alike, so tests about errors do not
// use this.
std::vector<std::wstring> Find(const wchar_t *pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern, &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first entry, so it is stored before FindNextFileW
    // is asked for more.
    do
        names.push_back(data.cFileName);
    while (FindNextFileW(search, &data));
    // The loop ends on any failure; only this code means that the search really ran out of
    // entries.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(FindClose(search));
    return names;
}

class CoreFind : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name :
             {"qzgpx.dll", "QZMAP.DLL", "qz.dll", "Tethrix.dll", "a.txt", "GPS0101.LOG", "readme"})
            std::ofstream(root.Host(std::string("Windows/") + name)) << "12345";
        // A folder with a .dll name, to show that patterns select folders as well as files.
        mkdir(root.Host("Windows/qzfolder.dll").c_str(), 0755);
    }
    fixtures::DeviceRoot root;
};

TEST_F(CoreFind, PatternsMatchCaseInsensitivelyInNameOrder) {
    using V = std::vector<std::wstring>;
    struct Case {
        const wchar_t *pattern;
        V names;
    } cases[] = {
        {L"\\Windows\\qz*.dll", V{L"qz.dll", L"qzfolder.dll", L"qzgpx.dll", L"QZMAP.DLL"}},
        {L"\\WINDOWS\\QZ???.DLL", V{L"qzgpx.dll", L"QZMAP.DLL"}},
        {L"\\Windows\\*.log", V{L"GPS0101.LOG"}},
        {L"\\Windows\\*", V{L"a.txt", L"GPS0101.LOG", L"qz.dll", L"qzfolder.dll", L"qzgpx.dll",
                            L"QZMAP.DLL", L"readme", L"Tethrix.dll"}},
        {L"\\Windows\\*.*", V{L"a.txt", L"GPS0101.LOG", L"qz.dll", L"qzfolder.dll", L"qzgpx.dll",
                              L"QZMAP.DLL", L"readme", L"Tethrix.dll"}},
        {L"\\Windows\\tethrix.dll", V{L"Tethrix.dll"}},
        {L"\\Windows\\*x*", V{L"a.txt", L"qzgpx.dll", L"Tethrix.dll"}},
        {L"\\Windows\\?", V{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.names, Find(c.pattern)) << std::wstring(c.pattern).size();
}

TEST_F(CoreFind, EntriesCarryAttributesAndSizes) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(L"\\Windows\\qz*", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    EXPECT_EQ(std::wstring(L"qz.dll"), data.cFileName);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes);
    // SetUp wrote "12345" into each file.
    EXPECT_EQ(5u, data.nFileSizeLow);
    // FILETIME counts 100 ns steps from 1601, so any present-day time has a nonzero high word.
    EXPECT_NE(0u, data.ftLastWriteTime.dwHighDateTime);
    ASSERT_TRUE(FindNextFileW(search, &data));
    EXPECT_EQ(std::wstring(L"qzfolder.dll"), data.cFileName);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(search));

    // The root lists the standard folders; "." and ".." never appear.
    std::vector<std::wstring> top = Find(L"\\*");
    for (const wchar_t *folder : {L"My Documents", L"Temp", L"Windows"})
        EXPECT_NE(top.end(), std::find(top.begin(), top.end(), folder)) << folder;
    EXPECT_EQ(top.end(), std::find(top.begin(), top.end(), L"."));
    EXPECT_EQ(top.end(), std::find(top.begin(), top.end(), L".."));
}

TEST_F(CoreFind, FailuresLeaveTheOutputAlone) {
    struct Case {
        const wchar_t *pattern;
        DWORD error;
    } cases[] = {
        {L"\\Windows\\*.exe", ERROR_FILE_NOT_FOUND},
        {L"\\Nowhere\\*", ERROR_PATH_NOT_FOUND},
        {L"\\Windows\\a.txt\\*", ERROR_PATH_NOT_FOUND},
        {L"\\Windows\\", ERROR_FILE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        WIN32_FIND_DATAW data;
        // A known byte pattern, so that a write to the structure by the failing call would show
        // below.
        memset(&data, 0x5A, sizeof data);
        SetLastError(kSentinel);
        EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(c.pattern, &data));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(0x5A5A5A5Au, data.dwFileAttributes);
    }
    // A file handle is not a search handle.
    HANDLE file = CreateFileW(L"\\Windows\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    WIN32_FIND_DATAW data;
    EXPECT_FALSE(FindNextFileW(file, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    // A failed FindClose must leave the file handle open, which the successful CloseHandle after
    // it confirms.
    EXPECT_FALSE(FindClose(file));
    EXPECT_TRUE(CloseHandle(file));
}

} // namespace
