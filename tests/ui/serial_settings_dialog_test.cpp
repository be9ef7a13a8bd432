// The serial settings dialog run headless: the port list from the device's drivers, the
// local and remote layouts, the baud clamping, the ">>" presets and what its destruction
// writes to the profile after OK and after Cancel.
#include "engine/settings.h"
#include "fixtures/device_root.h"
#include "ui/modal_steps.h"
#include "ui/registry_setup.h"
#include "ui/serial_settings_dialog.h"

#include <platform/profile.h>
#include <platform/ui/app.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using uitest::IsChecked;
using uitest::IsVisible;
using uitest::ModalSteps;
using uitest::TextOf;

namespace {

// Each dialog test seeds the profile, builds the dialog, queues one lambda in ModalSteps and runs
// DoModal. The lambda reads and drives the controls by id, then clicks OK or Cancel to end the
// loop. What the controls left behind is read from the dialog's members after DoModal, and what
// was saved is read from the profile once the dialog is destroyed, because the destructor does the
// writing. The clamping test needs no window and calls its function directly.
class SerialDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no dialog is opened
        // without an application.
        ASSERT_TRUE(platform::ui::EnsureApplication());
        settings::NameCompanyKey();
    }
    // Built anew for each test before SetUp, and destroyed after the body's locals, so a dialog's
    // destructor still runs while it exists.
    fixtures::DeviceRoot root;
};

std::vector<std::wstring> ComboLines(HWND dialog, int id) {
    std::vector<std::wstring> lines;
    // On an error the count is -1, the loop does not run and the result is empty.
    int count = static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        int length = static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, i, 0));
        // The reported length leaves out the terminator that CB_GETLBTEXT also writes, so the
        // buffer has one more character and is trimmed afterwards.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(length));
        lines.push_back(text);
    }
    return lines;
}

// Gives -1 (CB_ERR) when no line is selected.
int Selection(HWND dialog, int id) {
    return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

// Compared whole, so order counts too. The first and last rates are also the limits of
// ClampedBaudRate.
const std::vector<std::wstring> kBaudLines = {L"4800",  L"9600",  L"14400", L"19200",
                                              L"38400", L"57600", L"115200"};
// Controls hidden when the dialog is built with 0 and shown when it is built with 1.
const int kRemoteOnly[] = {1005, 1008, 1009, 1010, 1011, 1012, 1015};

TEST_F(SerialDialogTest, FreshStoreLocalModeShowsPortAndBaudOnly) {
    // Held by pointer so that reset() below can trigger the profile writes before they are
    // checked.
    auto dialog = std::make_unique<SerialSettingsDialog>(0, nullptr);
    ModalSteps steps;
    steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
        std::vector<std::wstring> expected;
        for (int i = 0; i < 10; ++i)
            expected.push_back(L"COM" + std::to_wstring(i) + L": No instalado");
        EXPECT_EQ(expected, ComboLines(w, 1004));
        EXPECT_EQ(1, Selection(w, 1004));
        EXPECT_EQ(L"4800", TextOf(w, 1041));
        EXPECT_EQ(kBaudLines, ComboLines(w, 1041));
        for (int id : kRemoteOnly)
            EXPECT_FALSE(IsVisible(w, id)) << id;
        EXPECT_TRUE(IsVisible(w, 1004));
        EXPECT_TRUE(IsVisible(w, 1041));
        AutomationClick(w, IDOK);
    });
    ASSERT_EQ(IDOK, dialog->DoModal());
    EXPECT_EQ(1, dialog->serialPort);
    EXPECT_EQ(4800, dialog->baudRate);
    dialog.reset();
    const std::vector<std::wstring> order = {L"LastDtr",    L"LastRts",    L"LastInit",
                                             L"LastNumber", L"LastSerial", L"LastBaudrate"};
    // Checks the sequence in which the destructor creates the values, not just their presence.
    EXPECT_EQ(order, uitest::ProfileValueOrder());
    // The fallbacks -7 and "?" differ from the expected values, so a value that was never written
    // fails the check.
    EXPECT_EQ(1, uitest::ProfileInt(L"LastDtr", -7));
    EXPECT_EQ(1, uitest::ProfileInt(L"LastRts", -7));
    EXPECT_EQ(L"AT\r\nATZ\r\n", uitest::ProfileText(L"LastInit", L"?"));
    EXPECT_EQ(L"069332468", uitest::ProfileText(L"LastNumber", L"?"));
    EXPECT_EQ(1, uitest::ProfileInt(L"LastSerial", -7));
    EXPECT_EQ(4800, uitest::ProfileInt(L"LastBaudrate", -7));
}

TEST_F(SerialDialogTest, RemoteModeShowsTheStoredModemSettings) {
    ProfileWriteInt(settings::kSection, L"LastSerial", 4);
    ProfileWriteInt(settings::kSection, L"LastRts", 0);
    ProfileWriteString(settings::kSection, L"LastNumber", L"600111222");
    SerialSettingsDialog dialog(1, nullptr);
    ModalSteps steps;
    steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
        for (int id : kRemoteOnly)
            EXPECT_TRUE(IsVisible(w, id)) << id;
        EXPECT_EQ(4, Selection(w, 1004));
        // With no LastBaudrate stored, this layout starts at 115200, where the local one starts at
        // 4800.
        EXPECT_EQ(L"115200", TextOf(w, 1041));
        EXPECT_EQ(kBaudLines, ComboLines(w, 1041));
        EXPECT_EQ(L"AT\r\nATZ\r\n", TextOf(w, 1012));
        EXPECT_EQ(L"600111222", TextOf(w, 1011));
        // LastRts was stored as 0, while LastDtr is absent and falls back to 1. Both boxes are
        // then flipped, so mixing up the two would show in rtsOn and dtrOn.
        EXPECT_FALSE(IsChecked(w, 1009));
        EXPECT_TRUE(IsChecked(w, 1010));
        AutomationSetCheck(w, 1009, TRUE);
        AutomationSetCheck(w, 1010, FALSE);
        AutomationSetText(w, 1011, L"699000000");
        AutomationClick(w, IDOK);
    });
    ASSERT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ(4, dialog.serialPort);
    EXPECT_EQ(115200, dialog.baudRate);
    EXPECT_EQ(1, dialog.rtsOn);
    EXPECT_EQ(0, dialog.dtrOn);
    EXPECT_EQ(L"699000000", dialog.phoneNumber);
}

TEST_F(SerialDialogTest, PortListLabelsTheActiveComDrivers) {
    uitest::WriteActiveEntry(L"01", L"Drivers\\BuiltIn\\Serial2", L"COM", 2, 1, L"Serie host");
    uitest::WriteActiveEntry(L"02", L"Drivers\\ValdorSoft\\Tethrix", L"COM", 7, 3,
                             L"Puerto GPS virtual");
    // Index 12 is past COM9 and must not add a line, which the size check below confirms.
    uitest::WriteActiveEntry(L"03", L"Drivers\\Test\\Twelve", L"COM", 12, 1, L"Doce");
    uitest::WriteActiveEntry(L"04", L"Drivers\\Test\\Long", L"COM", 3, 1, std::wstring(60, L'a'));
    // A later driver with the same index replaces the earlier one.
    uitest::WriteActiveEntry(L"05", L"Drivers\\Test\\Again", L"COM", 2, 1, L"Segundo");
    // Left without a selection when the stored port is not in 0..9.
    ProfileWriteInt(settings::kSection, L"LastSerial", 10);
    SerialSettingsDialog dialog(0, nullptr);
    ModalSteps steps;
    steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
        std::vector<std::wstring> lines = ComboLines(w, 1004);
        // Stops the lambda before the indexing below could run past a shorter list.
        ASSERT_EQ(10u, lines.size());
        EXPECT_EQ(L"COM0: No instalado", lines[0]);
        EXPECT_EQ(L"COM2: Segundo", lines[2]);
        // "COM3: " and 60 characters are cut to the 63 that a line holds.
        EXPECT_EQ(L"COM3: " + std::wstring(57, L'a'), lines[3]);
        EXPECT_EQ(L"COM7: Puerto GPS virtual", lines[7]);
        EXPECT_EQ(L"COM9: No instalado", lines[9]);
        EXPECT_EQ(-1, Selection(w, 1004));
        AutomationClick(w, IDOK);
    });
    ASSERT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ(-1, dialog.serialPort);
}

// Text without leading digits counts as 0 and rises to 4800; "9600 bps" is read up to the space.
// Taken as unsigned, -5 becomes 4294967291 and so falls to 115200, not to the lower limit.
TEST(BaudRate, ClampedAsAnUnsignedNumber) {
    struct Case {
        const wchar_t *text;
        int32_t baud;
    } cases[] = {
        {L"", 4800},       {L"abc", 4800},           {L"4799", 4800},     {L"4800", 4800},
        {L"10000", 10000}, {L"9600 bps", 9600},      {L"115200", 115200}, {L"115201", 115200},
        {L"-5", 115200},   {L"99999999999", 115200}, {L"  19200", 19200},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.baud, ClampedBaudRate(c.text)) << testing::PrintToString(c.text);
}

TEST_F(SerialDialogTest, TypedBaudRateOutsideTheListIsKept) {
    SerialSettingsDialog dialog(0, nullptr);
    ModalSteps steps;
    steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
        // 10000 lies within the limits but is not in the list; it must come back unrounded.
        AutomationSetText(w, 1041, L"10000");
        AutomationSelect(w, 1004, 6);
        AutomationClick(w, IDOK);
    });
    ASSERT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ(10000, dialog.baudRate);
    EXPECT_EQ(6, dialog.serialPort);
}

TEST_F(SerialDialogTest, CancelWritesBackWhatWasReadAndKeepsTheBaudRate) {
    ProfileWriteInt(settings::kSection, L"LastBaudrate", 9600);
    ProfileWriteInt(settings::kSection, L"LastSerial", 3);
    {
        // The inner block destroys the dialog before the profile is checked.
        SerialSettingsDialog dialog(1, nullptr);
        ModalSteps steps;
        steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
            AutomationSelect(w, 1004, 5);
            AutomationSetText(w, 1011, L"611111111");
            AutomationSetText(w, 1041, L"57600");
            AutomationClick(w, IDCANCEL);
        });
        ASSERT_EQ(IDCANCEL, dialog.DoModal());
    }
    // Still the stored 3, not the 5 selected before Cancel.
    EXPECT_EQ(3, uitest::ProfileInt(L"LastSerial", -7));
    EXPECT_EQ(9600, uitest::ProfileInt(L"LastBaudrate", -7));
    // Nothing stored a number beforehand, so this is the default the dialog read, written back in
    // place of the typed one.
    EXPECT_EQ(L"069332468", uitest::ProfileText(L"LastNumber", L"?"));
}

TEST_F(SerialDialogTest, PresetsLoadInTurnAndCancelKeepsTheLoadedOne) {
    // The presets live under LasInit and a digit, apart from LastInit, which holds the current
    // text. Only three are filled here.
    ProfileWriteString(settings::kSection, L"LasInit0", L"AT&F\r\n");
    ProfileWriteString(settings::kSection, L"LasInit1", L"ATE0\r\n");
    ProfileWriteString(settings::kSection, L"LasInit2", L"AT+CBST=7\r\n");
    {
        SerialSettingsDialog dialog(1, nullptr);
        ModalSteps steps;
        steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
            std::vector<std::wstring> shown;
            for (int i = 0; i < 3; ++i) {
                AutomationClick(w, 1008);
                shown.push_back(TextOf(w, 1012));
            }
            EXPECT_EQ((std::vector<std::wstring>{L"AT&F\r\n", L"ATE0\r\n", L"AT+CBST=7\r\n"}),
                      shown);
            // The fourth press reaches LasInit3, which is not stored, so the placeholder text
            // appears.
            AutomationClick(w, 1008);
            EXPECT_EQ(L"#Nueva configuraci\u00f3n\r\n", TextOf(w, 1012));
            AutomationClick(w, 1008);
            AutomationClick(w, IDCANCEL);
        });
        ASSERT_EQ(IDCANCEL, dialog.DoModal());
        // Five presses were made, and the index stands at the preset the next press would load.
        EXPECT_EQ(5, dialog.presetIndex);
    }
    // Unlike typed edits, a loaded preset survives Cancel and is saved as the current text.
    EXPECT_EQ(L"#Nueva configuraci\u00f3n\r\n", uitest::ProfileText(L"LastInit", L"?"));

    // A new dialog starts again at LasInit0; eight presses come back round to it.
    SerialSettingsDialog again(1, nullptr);
    ModalSteps steps;
    steps.Dialog(IDD_SERIAL_SETTINGS, [](HWND w) {
        // Presses one to eight load presets 0 to 7, and the ninth loads preset 0 again.
        for (int i = 0; i < 9; ++i)
            AutomationClick(w, 1008);
        EXPECT_EQ(L"AT&F\r\n", TextOf(w, 1012));
        AutomationClick(w, IDCANCEL);
    });
    ASSERT_EQ(IDCANCEL, again.DoModal());
}

} // namespace
