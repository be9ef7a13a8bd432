// The application profile: defaults of the read sites, round trips, and where it lives.
#include <platform/profile.h>
#include <platform/registry.h>

#include "fixtures/device_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks application settings that are kept as registry values under the company name, the
// application name and a section. Both names are state that outlives a call, so SetUp sets them
// and TearDown clears them, while root_ gives every test an empty store for its whole run. Tests
// write through the profile functions and read back either the same way or through the registry
// API, which shows the actual key path and value types.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        ProfileSetRegistryKey(L"Valdor Software");
        ProfileSetApplicationName(L"Orbimux");
    }
    void TearDown() override {
        ProfileSetRegistryKey(nullptr);
        ProfileSetApplicationName(nullptr);
    }
    // Reads through a 128-character buffer, so a longer value would come back cut; test values
    // must stay shorter than that.
    std::wstring GetString(const WCHAR *section, const WCHAR *entry, const WCHAR *defaultValue) {
        WCHAR text[128];
        ProfileGetString(section, entry, defaultValue, text, 128);
        return text;
    }
    fixtures::DeviceRoot root_;
};

TEST_F(Profile, FreshStoreGivesTheDefaultsOfEachReadSite) {
    EXPECT_EQ(1, int(ProfileGetInt(L"global", L"LastSerial", 1)));
    // The cast to int keeps the comparison signed, so a default of -1 is compared as -1.
    EXPECT_EQ(-1, int(ProfileGetInt(L"global", L"LastLocal", -1)));
    EXPECT_EQ(L"069332468", GetString(L"global", L"LastNumber", L"069332468"));
    EXPECT_EQ(L"\\My Documents\\", GetString(L"Global", L"LogPath", L"\\My Documents\\"));
    // A null default reads as an empty string.
    EXPECT_EQ(L"", GetString(L"global", L"LasInit0", nullptr));
}

TEST_F(Profile, ValuesRoundTripUnderCompanyAndApplication) {
    ASSERT_TRUE(ProfileWriteInt(L"global", L"LastLocal", -1));
    ASSERT_TRUE(ProfileWriteInt(L"global", L"LastBaudrate", 115200));
    ASSERT_TRUE(ProfileWriteString(L"global", L"LastInit", L"AT\r\nATZ\r\n"));
    EXPECT_EQ(-1, int(ProfileGetInt(L"global", L"LastLocal", 5)));
    // Sections and entries are registry names: "Global" and "global" are one key.
    EXPECT_EQ(115200, int(ProfileGetInt(L"GLOBAL", L"lastbaudrate", 4800)));
    EXPECT_EQ(L"AT\r\nATZ\r\n", GetString(L"Global", L"LastInit", L"x"));

    HKEY key = nullptr;
    // Opening the full path through the registry API pins down the layout: Software, company,
    // application, then section.
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\global", 0,
                            KEY_READ, &key));
    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"LastBaudrate", nullptr, &type,
                                              reinterpret_cast<BYTE *>(&value), &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(115200u, value);
    // With no data buffer the query returns just the type and the size in bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"LastInit", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(10 * sizeof(WCHAR), size); // nine characters and the NUL
    RegCloseKey(key);

    // A NULL text deletes the entry; the default applies again.
    ASSERT_TRUE(ProfileWriteString(L"global", L"LastInit", nullptr));
    EXPECT_EQ(L"x", GetString(L"global", L"LastInit", L"x"));
}

TEST_F(Profile, StringsAreCutToTheBufferAndValuesOfAnotherTypeGiveTheDefault) {
    ASSERT_TRUE(ProfileWriteString(L"global", L"LastNumber", L"0123456789"));
    WCHAR small[5] = {L'#', L'#', L'#', L'#', L'#'};
    // The result is the full length of the stored text, 10, while the five-character buffer
    // receives four characters and the NUL.
    EXPECT_EQ(10u, ProfileGetString(L"global", L"LastNumber", L"", small, 5));
    EXPECT_STREQ(L"0123", small);

    ASSERT_TRUE(ProfileWriteString(L"global", L"LastSerial", L"3"));
    // The text "3" is not converted to a number; a type mismatch counts as a missing value and
    // gives the default 1.
    EXPECT_EQ(1, int(ProfileGetInt(L"global", L"LastSerial", 1)));
    // Writing an integer over the string replaces its type too, so the string read then falls back
    // to its default.
    ASSERT_TRUE(ProfileWriteInt(L"global", L"LastNumber", 5));
    EXPECT_EQ(L"dflt", GetString(L"global", L"LastNumber", L"dflt"));
}

TEST_F(Profile, ApplicationNameDefaultsToTheProgramName) {
    // Undoes the name from SetUp. The path expected below contains registry_tests, so renaming the
    // test program breaks this test.
    ProfileSetApplicationName(nullptr);
    ASSERT_TRUE(ProfileWriteInt(L"global", L"Probe", 1));
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valdor Software\\registry_tests\\global",
                            0, KEY_READ, &key));
    RegCloseKey(key);
}

} // namespace
