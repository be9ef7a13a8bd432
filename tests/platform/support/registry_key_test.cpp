// The registry key wrapper against a fresh device root: values of any length, types checked.
#include "support/registry_key.h"

#include "fixtures/device_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests support::Key, a wrapper that opens or creates a registry key and reads and writes typed
// values. Each test has its own empty store through root_. The read methods return false for a
// missing value or another type and leave the output alone, and the raw registry call is used to
// store data that ends in the middle.
class SupportKey : public ::testing::Test {
protected:
    fixtures::DeviceRoot root_;
};

TEST_F(SupportKey, ReadsStringsOfAnyLength) {
    support::Key key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\Serial3"));
    // Longer than a 1024-character buffer and than 4096 bytes: both limits cut values once.
    const std::wstring path = L"/dev/serial/by-id/" + std::wstring(5000, L'x');
    // The path is 5018 characters, over 20000 bytes at 4 bytes each, so reading it back whole
    // needs a buffer sized to the value.
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"HostDevice", path));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"Empty", L""));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteDword(L"Index", 3));

    support::Key read;
    ASSERT_EQ(ERROR_SUCCESS, read.Open(HKEY_LOCAL_MACHINE, L"drivers\\builtin\\serial3"));
    std::wstring value = L"stale";
    EXPECT_TRUE(read.ReadString(L"HostDevice", &value));
    EXPECT_EQ(path, value);
    // The variable still holds the long path, so a successful empty read must clear it.
    EXPECT_TRUE(read.ReadString(L"Empty", &value));
    EXPECT_EQ(L"", value);
    DWORD index = 0;
    EXPECT_TRUE(read.ReadDword(L"Index", &index));
    EXPECT_EQ(3u, index);
}

TEST_F(SupportKey, RefusesMissingValuesAndOtherTypes) {
    support::Key key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, L"Software\\Test"));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteDword(L"Number", 7));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"Text", L"7"));
    // The array keeps the text behind the inner NUL, and sizeof stores all 11 characters, so the
    // cut has to happen on reading.
    const WCHAR cut[] = L"COM3:\0rest";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), L"Cut", 0, REG_SZ,
                                            reinterpret_cast<const BYTE *>(cut), sizeof cut));

    std::wstring text = L"kept";
    DWORD number = 99;
    EXPECT_FALSE(key.ReadString(L"Missing", &text));
    EXPECT_FALSE(key.ReadString(L"Number", &text));
    EXPECT_EQ(L"kept", text);
    // The text "7" is not parsed as a number; the type decides.
    EXPECT_FALSE(key.ReadDword(L"Text", &number));
    EXPECT_EQ(99u, number);
    // String returns an empty text for a missing value, so a caller that must tell missing from
    // empty needs ReadString.
    EXPECT_EQ(L"", key.String(L"Missing"));
    EXPECT_EQ(L"COM3:", key.String(L"Cut")); // a string ends at its first NUL

    support::Key missing;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.Open(HKEY_LOCAL_MACHINE, L"Software\\Absent"));
    // Reading through a key that failed to open simply returns false.
    EXPECT_FALSE(missing.ReadString(L"Text", &text));
}

} // namespace
