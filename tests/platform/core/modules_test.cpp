// LoadLibraryW, GetProcAddressW, FreeLibrary and GetModuleFileNameW on a module built beside
// this program.
#include "fixtures/device_root.h"

#include <platform/modules.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace {

// Loads a real module built beside the test program and follows its handle through lookup,
// repeated loading and release. Calls into its exports show whether two loads share one instance,
// and the file name calls show where module and program lie in the device namespace. This value
// goes into the last error first, so that a code seen later was set by the call under test.
constexpr DWORD kSentinel = 0xdeadbeef;
using IntFunction = int (*)();

// The string is built from the returned length, so a failed call, which returns 0, gives an empty
// name.
std::wstring ModuleName(HMODULE module) {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

// Each byte becomes one wide character, which is right for ASCII paths only.
std::wstring Backslashed(const std::string &path) {
    std::wstring wide(path.begin(), path.end());
    for (wchar_t &c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

// FARPROC is a generic function pointer; the test module's exports return int.
IntFunction AsInt(FARPROC proc) {
    // The step through void (*)() avoids GCC's warning about casts between unlike function types.
    // A null pointer stays null, so callers can still test the result.
    return reinterpret_cast<IntFunction>(reinterpret_cast<void (*)()>(proc));
}

TEST(CoreModules, LoadsByBareNameFromTheProgramFolder) {
    fixtures::DeviceRoot root;
    HMODULE module = LoadLibraryW(L"coretestmodule.DLL"); // names are case-insensitive
    ASSERT_NE(nullptr, module);
    auto answer = AsInt(GetProcAddressW(module, L"CoreTestAnswer"));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());

    // The same file again, by bare name without extension and by namespace path: one module.
    std::wstring path = ModuleName(module);
    char bin[PATH_MAX];
    // Symbolic links are resolved, so that the expected path is the real one.
    ASSERT_TRUE(realpath(ORBIMUX_BIN_DIR, bin));
    // The name has the spelling of the file on disk, not the .DLL used in the request.
    EXPECT_EQ(L"\\Host" + Backslashed(bin) + L"\\CoreTestModule.dll", path);
    HMODULE again = LoadLibraryW(L"CoreTestModule");
    HMODULE byPath = LoadLibraryW(path.c_str());
    EXPECT_EQ(module, again);
    EXPECT_EQ(module, byPath);
    auto counter = AsInt(GetProcAddressA(again, "CoreTestCounter"));
    ASSERT_NE(nullptr, counter);
    int first = counter();
    // Only the difference matters: one more than the last call means both handles reach the same
    // static counter.
    EXPECT_EQ(first + 1, AsInt(GetProcAddressA(module, "CoreTestCounter"))());

    SetLastError(kSentinel);
    EXPECT_EQ(nullptr, GetProcAddressW(module, L"NoSuchExport"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

    // Three loads need three releases, and the handle stays valid until the last of them. A fourth
    // is refused.
    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(kSentinel);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(nullptr, GetProcAddressW(module, L"CoreTestAnswer"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(CoreModules, MissingAndMalformedModules) {
    fixtures::DeviceRoot root;
    // The file exists but is no module, which separates ERROR_BAD_FORMAT from ERROR_MOD_NOT_FOUND.
    std::ofstream(root.Host("Windows/bad.dll")) << "not an ELF file";
    struct Case {
        const wchar_t *name;
        DWORD error;
    } cases[] = {
        {L"NoSuchModule.dll", ERROR_MOD_NOT_FOUND},
        {L"\\Windows\\missing.dll", ERROR_MOD_NOT_FOUND},
        {L"\\Windows\\BAD.dll", ERROR_BAD_FORMAT},
        {L"", ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SetLastError(kSentinel);
        EXPECT_EQ(nullptr, LoadLibraryW(c.name));
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST(CoreModules, ProgramFileNameIsANamespacePath) {
    fixtures::DeviceRoot root;
    std::wstring program = ModuleName(nullptr);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(0u, program.rfind(L"\\Host\\", 0));
    EXPECT_EQ(L"\\core_modules_test", program.substr(program.rfind(L'\\')));
    EXPECT_EQ(std::wstring::npos, program.find(L'/'));

    // A short buffer gets the beginning, NUL-terminated.
    wchar_t small[6];
    wmemset(small, L'Z', 6);
    SetLastError(kSentinel);
    // Six characters hold five of the path and the NUL. The terminator is not counted in the
    // result.
    EXPECT_EQ(5u, GetModuleFileNameW(nullptr, small, 6));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::wstring(L"\\Host"), std::wstring(small));

    SetLastError(kSentinel);
    EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1234), small, 6));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

} // namespace
