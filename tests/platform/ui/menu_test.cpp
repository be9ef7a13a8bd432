// Menus: resources with grayed items, the HMENU calls, and tracked popups whose choice
// arrives as WM_COMMAND.
#include "ui_support.h"

#include <platform/ui/automation.h>
#include <platform/ui/frame.h>
#include <platform/ui/resources.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <string>
#include <vector>

using namespace uitest;

namespace {

// Builds menus from a template and by calls, then tracks popups and checks where the choice goes.
// The template is a flat list in depth-first order: MF_POPUP opens a nested level with the entries
// that follow, and MF_END marks the last entry of a level. TrackPopupMenu blocks while a popup is
// open, so an OnModal hook must choose an item or cancel. The choice then reaches CommandSink as a
// command, or is returned directly with TPM_RETURNCMD.
const MenuTemplateItem kMainMenu[] = {
    {MF_POPUP, 0, L"&GPS"},
    {0, 32772, L"Seleccionar GPS ..."},
    {MF_POPUP, 0, L"Conexiones IP"},
    {0, 32774, L"Nueva conexión ..."},
    {MF_END, 32775, L"Eliminar conexión ..."},
    {MF_POPUP, 0, L"Complementos"},
    {MF_GRAYED, 33000, L"Configuración"},
    {MF_SEPARATOR | MF_END, 0, nullptr},
    {MF_SEPARATOR, 0, nullptr},
    {0, 32773, L"Ocultar Orbimux"},
    {MF_END, 57665, L"&Salir de Orbimux"},
    {MF_POPUP | MF_END, 0, L"Ay&uda"},
    {0, 57664, L"&Acerca de Orbimux..."},
    {MF_END, 33001, L""},
};

// Frame that owns the tracked popups and keeps the identifiers of the commands it gets, in order
// of arrival. An empty list after pumping shows that nothing was posted.
class CommandSink : public CFrameWnd {
public:
    std::vector<UINT> commands;

protected:
    void OnAnyCommand(UINT id) { commands.push_back(id); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CommandSink, CFrameWnd)
ON_COMMAND_RANGE(1, 65535, &CommandSink::OnAnyCommand)
END_MESSAGE_MAP()

TEST(Menus, TemplateBuildsPopupsWithGrayedItems) {
    HMENU bar = LoadMenuIndirectW(kMainMenu, (UINT)std::size(kMainMenu));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    HMENU gps = GetSubMenu(bar, 0);
    HMENU help = GetSubMenu(bar, 1);
    // Position 2 counts direct children alone: "Seleccionar GPS ..." is 0, "Conexiones IP" is 1,
    // and the entries nested under the latter are not counted.
    HMENU plugins = GetSubMenu(gps, 2);
    ASSERT_NE(plugins, nullptr);
    EXPECT_EQ(GetMenuItemCount(gps), 6);
    EXPECT_EQ(GetMenuItemID(gps, 0), 32772u);
    EXPECT_EQ(GetMenuItemID(gps, 1), (UINT)-1) << "a popup";
    EXPECT_EQ(GetMenuItemCount(plugins), 2);
    // Found from the bar although the item lies two levels down: a lookup by command searches the
    // popups too.
    EXPECT_TRUE(GetMenuState(bar, 33000, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_EQ(GetMenuItemCount(help), 2);
    WCHAR text[32];
    EXPECT_EQ(GetMenuStringW(help, 1, text, 32, MF_BYPOSITION), 0) << "the empty item";
    EXPECT_EQ(GetMenuItemID(help, 1), 33001u);

    // What a plug-in does with the popups it is given.
    ASSERT_TRUE(AppendMenuW(plugins, MF_STRING, 32800, L"Exportar GPX"));
    // Inserting at position 0 moves the existing help entries down by one.
    ASSERT_TRUE(InsertMenuW(help, 0, MF_BYPOSITION | MF_STRING, 32801, L"Ayuda del complemento"));
    EXPECT_EQ(GetMenuItemID(help, 0), 32801u);
    // Returns the state before the change, so each call also confirms the one before it: enabled
    // first, then grayed. An unknown identifier gives -1, seen below as 0xFFFFFFFF.
    EXPECT_EQ(EnableMenuItem(bar, 32800, MF_BYCOMMAND | MF_GRAYED), (UINT)MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(bar, 32800, MF_BYCOMMAND | MF_ENABLED), (UINT)MF_GRAYED);
    EXPECT_EQ(CheckMenuItem(bar, 32800, MF_BYCOMMAND | MF_CHECKED), (DWORD)MF_UNCHECKED);
    EXPECT_EQ(EnableMenuItem(bar, 4711, MF_BYCOMMAND | MF_GRAYED), 0xFFFFFFFFu);
    // Destroys the popups along with the bar, so gps, help and plugins are dead handles from here
    // on.
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(plugins)) << "popups go with their menu";
    SetLastError(0);
    EXPECT_FALSE(AppendMenuW(plugins, MF_STRING, 1, L"x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_MENU_HANDLE);
}

class TrackedPopup : public ::testing::Test {
protected:
    void SetUp() override {
        StartUi();
        // Not deleted in TearDown: a CFrameWnd deletes itself when its window is destroyed.
        frame = new CommandSink;
        ASSERT_TRUE(frame->LoadFrame(1));
        popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, 32900, L"udp://192.168.1.10:4756");
        AppendMenuW(popup, MF_STRING | MF_GRAYED, 32901, L"udp://10.0.0.1:9000");
        AppendMenuW(popup, MF_STRING, 32902, L"udp://10.0.0.2:9000");
    }
    void TearDown() override {
        DestroyMenu(popup);
        frame->DestroyWindow();
    }
    // Tracks without TPM_RETURNCMD, so the result tells whether an item was chosen, and the
    // identifier travels to the frame as WM_COMMAND.
    BOOL Track() {
        POINT at;
        GetCursorPos(&at);
        return TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, frame->m_hWnd,
                              nullptr);
    }
    CommandSink *frame = nullptr;
    HMENU popup = nullptr;
};

TEST_F(TrackedPopup, ChosenItemArrivesAsCommand) {
    OnModal hook([](const AutomationEvent &e) {
        if (e.kind == AUTOMATION_POPUP)
            AutomationChoosePopupItem(e.window, 2);
    });
    EXPECT_TRUE(Track());
    // The command is posted, so it may still be queued when Track returns; pumping lets it reach
    // the frame.
    EXPECT_TRUE(PumpUntil([&] { return !frame->commands.empty(); }));
    EXPECT_EQ(frame->commands, std::vector<UINT>{32902});
}

TEST_F(TrackedPopup, GrayedItemCannotBeChosen) {
    BOOL chose = TRUE;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.kind != AUTOMATION_POPUP)
            return;
        chose = AutomationChoosePopupItem(e.window, 1);
        // The refused choice leaves the popup open, so it has to be cancelled or TrackPopupMenu
        // would not return.
        AutomationCancel(e.window);
    });
    EXPECT_FALSE(Track());
    EXPECT_FALSE(chose);
    // The condition is never true, so this pumps until its limit and gives a stray command time to
    // show up.
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(frame->commands.empty());
}

TEST_F(TrackedPopup, EmptyPopupOpensAndYieldsNothing) {
    HMENU empty = CreatePopupMenu();
    int opened = 0;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.kind == AUTOMATION_POPUP) {
            // The FALSE result alone could also mean that no popup appeared; the count shows that
            // it opened once.
            ++opened;
            AutomationCancel(e.window);
        }
    });
    EXPECT_FALSE(TrackPopupMenu(empty, 0, 10, 10, 0, frame->m_hWnd, nullptr));
    EXPECT_EQ(opened, 1);
    DestroyMenu(empty);
}

// What a popup draws: opened, shot as it is shown, then dismissed.
QImage DrawnPopup(HMENU menu, HWND owner) {
    // Each call uses the same file name. The image is loaded into memory before the file is
    // removed, so a later call starts without an old shot.
    const std::string png = testing::TempDir() + "/drawn_popup.png";
    bool shot = false;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.kind != AUTOMATION_POPUP)
            return;
        shot = AutomationSaveScreenshot(e.window, png.c_str());
        AutomationCancel(e.window);
    });
    // TPM_RETURNCMD keeps the owner out of it: no command is posted to the frame.
    TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, owner, nullptr);
    EXPECT_TRUE(shot);
    QImage image(QString::fromStdString(png));
    std::remove(png.c_str());
    return image;
}

// The rows of an image that hold more than one colour: what is drawn on the background.
int DrawnRows(const QImage &image) {
    // Compares each row with its own first pixel and counts it at most once, stopping at the first
    // difference.
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 1; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, y)) {
                ++rows;
                break;
            }
    return rows;
}

// A trailing separator, as under "Configuración" when no plug-in adds items, is drawn.
TEST_F(TrackedPopup, ATrailingSeparatorIsDrawn) {
    HMENU bar = LoadMenuIndirectW(kMainMenu, (UINT)std::size(kMainMenu));
    HMENU plugins = GetSubMenu(GetSubMenu(bar, 0), 2);
    HMENU alone = CreatePopupMenu();
    // The same grayed item as in the template, without the separator, so the difference in height
    // and drawn rows comes from the separator.
    AppendMenuW(alone, MF_STRING | MF_GRAYED, 33000, L"Configuración");

    const QImage withSeparator = DrawnPopup(plugins, frame->m_hWnd);
    const QImage itemAlone = DrawnPopup(alone, frame->m_hWnd);
    ASSERT_FALSE(withSeparator.isNull());
    ASSERT_FALSE(itemAlone.isNull());
    EXPECT_GT(withSeparator.height(), itemAlone.height()) << "room for the separator";
    EXPECT_GT(DrawnRows(withSeparator), DrawnRows(itemAlone)) << "and its line drawn";
    DestroyMenu(alone);
    // Takes plugins with it, which is why that popup is not destroyed on its own.
    DestroyMenu(bar);
}

TEST_F(TrackedPopup, ReturnCommandGivesTheIdentifierAndPostsNothing) {
    OnModal hook([](const AutomationEvent &e) {
        if (e.kind == AUTOMATION_POPUP)
            AutomationChoosePopupItem(e.window, 0);
    });
    // Here the result is the identifier of item 0, not a success flag, and the frame must get no
    // command.
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, frame->m_hWnd, nullptr), 32900);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(frame->commands.empty());
}

} // namespace
