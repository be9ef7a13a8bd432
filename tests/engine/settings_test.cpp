// The settings: each read site's default on a fresh store, where the values live, and the
// write sites with their order and their Cancel rule.
#include "engine/settings.h"
#include "settings/dialog_settings.h"
#include "fixtures/device_root.h"
#include "fixtures/run_program.h"

#include <platform/profile.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Each test gets a new fixture and with it a device root of its own, so a value written by one
// test is never read by the next, and the defaults can be checked on a store that holds nothing
// yet.
class Settings : public ::testing::Test {
protected:
    // Members are constructed before SetUp runs, so the key is named with the device root already
    // in place.
    void SetUp() override { settings::NameCompanyKey(); }
    fixtures::DeviceRoot root_;
};

// The checks run in a loop and share one source line, so the legend is what tells a failing read
// site from the others.
struct IntSite {
    const char *legend;
    std::function<int()> read;
    int expected;
};

struct TextSite {
    const char *legend;
    std::function<std::wstring()> read;
    std::wstring expected;
};

TEST_F(Settings, FreshStoreGivesEachReadSitesDefault) {
    // A default belongs to the read site, not to the stored value: LastBaudrate, while unset,
    // reads as 115200 in the connection dialog and as 4800 at engine start-up. Merging the two
    // readers would change one of them.
    const IntSite ints[] = {
        {"LastSerial, connection dialog", settings::ConnectionDialogSerial, 1},
        {"LastSerial, serial settings dialog", settings::SerialDialogSerial, 1},
        {"LastBaudrate, connection dialog", settings::ConnectionDialogBaudrate, 115200},
        {"LastBaudrate, engine start-up", settings::RestoreBaudrate, 4800},
        {"LastDtr", settings::LastDtr, 1},
        {"LastRts", settings::LastRts, 1},
        {"LastLocal", settings::LastLocal, -1},
    };
    for (const IntSite &site : ints)
        EXPECT_EQ(site.expected, site.read()) << site.legend;

    // Slots 0 and 7 are the two ends of the eight presets, and both fall back to the same text.
    const TextSite texts[] = {
        {"LastInit", settings::LastInit, L"AT\r\nATZ\r\n"},
        {"LastNumber", settings::LastNumber, L"069332468"},
        {"LogPath", settings::LogPath, L"\\My Documents\\"},
        {"LasInit0", [] { return settings::InitPreset(0); }, L"#Nueva configuraci\u00f3n\r\n"},
        {"LasInit7", [] { return settings::InitPreset(7); }, L"#Nueva configuraci\u00f3n\r\n"},
    };
    for (const TextSite &site : texts)
        EXPECT_EQ(site.expected, site.read()) << site.legend;
}

TEST_F(Settings, ValuesLiveUnderTheCompanyKeyAndAreSetFromOutside) {
    // What `devctl reg set` does for the keys that the program never writes.
    HKEY key = nullptr;
    // The path is spelled out rather than taken from the settings code, so moving the values to
    // another key fails here.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\Global", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &key, nullptr));
    const std::wstring logPath = L"\\Temp\\track";
    const std::wstring preset = L"AT&F\r\n";
    // The size is in bytes and counts the terminating null: the 11 characters of the path are
    // stored as 12 WCHARs.
    RegSetValueExW(key, L"LogPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(logPath.c_str()),
                   static_cast<DWORD>((logPath.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(key, L"LasInit3", 0, REG_SZ, reinterpret_cast<const BYTE *>(preset.c_str()),
                   static_cast<DWORD>((preset.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);

    EXPECT_EQ(logPath, settings::LogPath());
    EXPECT_EQ(preset, settings::InitPreset(3));
    EXPECT_EQ(preset, settings::InitPreset(11)); // presets are taken in turn, modulo 8
    // Slot 2 was not written, so it still gives the default: setting one preset leaves its
    // neighbours alone.
    EXPECT_EQ(L"#Nueva configuraci\u00f3n\r\n", settings::InitPreset(2));

    // A text longer than any first guess at its size comes back whole.
    const std::wstring longInit(300, L'A');
    // The 300 characters must survive both the write and the read, so neither side may cut the
    // text to a fixed buffer.
    settings::WriteSerialDialog(1, 1, longInit.c_str(), L"1", 1, 4800, true);
    EXPECT_EQ(longInit, settings::LastInit());
}

TEST_F(Settings, DevctlSetsTheLogFolderAndThePresets) {
    const std::string devctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";
    // This section ends in "global" where the test above creates "Global". The same readers must
    // find both, so the tests rely on key names matching without regard to case.
    const std::string section = "HKCU\\Software\\Valdor Software\\Orbimux\\global";
    // The value is written by a separate process and read back in this one. The "sz:" prefix gives
    // the type and is not part of the stored text, as the reads below show.
    auto set = [&](const std::string &name, const std::string &value) {
        fixtures::ProgramResult r =
            fixtures::RunProgram(devctl, {"reg", "set", section, name, value});
        EXPECT_EQ(0, r.status) << name << ": " << r.err;
    };
    set("LogPath", "sz:\\Temp\\GPS-");
    set("LasInit0", "sz:AT&F\r\nATE0\r\n");
    set("LasInit7", "sz:ATZ\r\n");
    EXPECT_EQ(L"\\Temp\\GPS-", settings::LogPath());
    EXPECT_EQ(L"AT&F\r\nATE0\r\n", settings::InitPreset(0));
    EXPECT_EQ(L"ATZ\r\n", settings::InitPreset(7));
}

TEST_F(Settings, SerialDialogWritesItsValuesAndCancelKeepsTheBaudrate) {
    // DTR and RTS are written as 0 because an unset store reads 1 for both; writing 1 would pass
    // even if nothing were stored.
    settings::WriteSerialDialog(0, 0, L"ATE0\r\n", L"600123456", 3, 9600, true);
    EXPECT_EQ(0, settings::LastDtr());
    EXPECT_EQ(0, settings::LastRts());
    EXPECT_EQ(L"ATE0\r\n", settings::LastInit());
    EXPECT_EQ(L"600123456", settings::LastNumber());
    EXPECT_EQ(3, settings::SerialDialogSerial());
    // Both serial readers share one stored value, so what the serial dialog writes also shows in
    // the connection dialog.
    EXPECT_EQ(3, settings::ConnectionDialogSerial());
    EXPECT_EQ(9600, settings::RestoreBaudrate());
    EXPECT_EQ(9600, settings::ConnectionDialogBaudrate());

    // The last argument is false for Cancel, and it holds back the baud rate alone: the serial
    // still becomes -1, while 9600 stays in place of 115200.
    settings::WriteSerialDialog(1, 1, L"AT\r\n", L"1", -1, 115200, false);
    EXPECT_EQ(-1, settings::SerialDialogSerial());
    EXPECT_EQ(9600, settings::RestoreBaudrate()) << "Cancel leaves LastBaudrate as it was";

    settings::WriteLastLocal(-1);
    EXPECT_EQ(-1, settings::LastLocal());
    // An unset LastLocal also reads -1, so it is this second value that proves the write reaches
    // the store.
    settings::WriteLastLocal(4);
    EXPECT_EQ(4, settings::LastLocal());
}

TEST_F(Settings, LastBaudrateIsSharedByTheLocalAndTheRemoteChoice) {
    // A local GPS chosen on COM3 at 9600, then the remote GPS configured at 115200: the
    // remote choice does not touch LastLocal, but its baud rate is the one the next start
    // reopens the local GPS with.
    settings::WriteSerialDialog(1, 1, L"AT\r\n", L"1", 3, 9600, true);
    settings::WriteLastLocal(3);
    settings::WriteSerialDialog(1, 1, L"AT\r\n", L"1", 5, 115200, true);
    EXPECT_EQ(3, settings::LastLocal());
    EXPECT_EQ(115200, settings::RestoreBaudrate());
}

} // namespace
