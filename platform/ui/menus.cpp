// Menus: the item model behind HMENU, the menu bars and popups that show it.
//
// The model is the source of truth: Qt menus are built from it each time they open, so a
// popup shows the items plug-ins appended after the menu bar was made, and a grayed item is
// a disabled action that Qt cannot trigger. TrackPopupMenu runs QMenu::exec, whose nested
// loop keeps the owner's timers firing, and posts the chosen command to the owner.
#include "ui_internal.h"

#include <platform/ui/automation.h>
#include <platform/ui/app.h>
#include <platform/ui/menus.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace platform::ui {
namespace {

// One entry of a menu. An entry with a popup is recognised by its popup handle and keeps id 0; a
// separator has neither a popup nor an id.
struct MenuItem {
    UINT flags = 0;
    UINT id = 0;
    QString text;
    // A handle, not an owning pointer: the submenu has its own entry in the menu table, and Detach
    // clears this field when that entry goes.
    HMENU popup = nullptr;
};

struct Menu {
    bool isPopup = false;
    // Positions in the API calls are indexes into this vector, separators included.
    std::vector<MenuItem> items;
};

std::map<HMENU, std::unique_ptr<Menu>> menus;
// The counter only moves forward, so the first handle is 0x20004 and a destroyed menu's handle is
// not given to a later menu; a stale handle fails the lookup in FindMenu.
uintptr_t nextMenu = 0x20000;

Menu *FindMenu(HMENU menu) {
    auto it = menus.find(menu);
    if (it == menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

HMENU NewMenu(bool popup) {
    nextMenu += 4;
    HMENU handle = reinterpret_cast<HMENU>(nextMenu);
    auto menu = std::make_unique<Menu>();
    menu->isPopup = popup;
    menus[handle] = std::move(menu);
    return handle;
}

// The item named by position or by command identifier (searched in popups too).
MenuItem *FindItem(HMENU handle, UINT item, UINT flags, Menu **owner = nullptr,
                   size_t *index = nullptr) {
    // By position only this menu's own items count. By command the search goes depth first through
    // the popups, and owner and index then name the menu that really holds the item, which may not
    // be the one passed in. The returned pointer points into that menu's vector, so inserting or
    // erasing items there invalidates it.
    Menu *menu = FindMenu(handle);
    if (!menu)
        return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size())
            return nullptr;
        if (owner)
            *owner = menu;
        if (index)
            *index = item;
        return &menu->items[item];
    }
    for (size_t i = 0; i < menu->items.size(); ++i) {
        MenuItem &entry = menu->items[i];
        // An entry that opens a popup is searched through, but does not match by command itself;
        // it can be reached by position only.
        if (entry.popup) {
            if (MenuItem *found = FindItem(entry.popup, item, flags, owner, index))
                return found;
        } else if (!(entry.flags & MF_SEPARATOR) && entry.id == item) {
            if (owner)
                *owner = menu;
            if (index)
                *index = i;
            return &entry;
        }
    }
    return nullptr;
}

// Run when a popup is destroyed, so that no item keeps a handle FindMenu would reject. The item
// itself stays, now without a submenu.
void Detach(HMENU popup) {
    for (auto &[handle, menu] : menus)
        for (MenuItem &item : menu->items)
            if (item.popup == popup)
                item.popup = nullptr;
}

bool MakeItem(UINT flags, UINT_PTR idOrPopup, LPCWSTR text, MenuItem &item) {
    // Only flags that describe the item are kept. MF_BYPOSITION, for one, says where InsertMenuW
    // puts it and must not end up in what GetMenuState returns.
    item.flags =
        flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP | MF_MENUBREAK);
    if (flags & MF_POPUP) {
        HMENU popup = reinterpret_cast<HMENU>(idOrPopup);
        // The popup has to exist before it is attached; otherwise the call fails with the error
        // FindMenu set, and the callers have not touched the menu yet.
        if (!FindMenu(popup))
            return false;
        item.popup = popup;
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = (UINT)idOrPopup;
    }
    item.text = FromWide(text);
    return true;
}

using Chosen = std::function<void(UINT)>;

void Fill(QMenu *qmenu, HMENU handle, const Chosen &chosen);

// Adds exactly one action per model item, separators included, so an action's index in the Qt menu
// equals the item's position in the model. ChoosePopupItem depends on this.
QAction *AddItem(QMenu *qmenu, const MenuItem &item, const Chosen &chosen) {
    if (item.flags & MF_SEPARATOR)
        return qmenu->addSeparator();
    bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
    if (item.popup) {
        QMenu *sub = qmenu->addMenu(item.text);
        sub->setEnabled(enabled);
        HMENU popup = item.popup;
        // The submenu is refilled from the model at each opening. The lambda keeps the handle
        // rather than a Menu pointer, so if the popup has been destroyed by then, Fill finds
        // nothing and leaves the submenu empty.
        QObject::connect(sub, &QMenu::aboutToShow, sub,
                         [sub, popup, chosen] { Fill(sub, popup, chosen); });
        Fill(sub, popup, chosen);
        return sub->menuAction();
    }
    QAction *action = qmenu->addAction(item.text);
    action->setEnabled(enabled);
    if (item.flags & MF_CHECKED) {
        // A click flips the tick of this Qt action only. MF_CHECKED in the model changes through
        // CheckMenuItem, and the next fill shows the model's state again.
        action->setCheckable(true);
        action->setChecked(true);
    }
    UINT id = item.id;
    QObject::connect(action, &QAction::triggered, [chosen, id] { chosen(id); });
    return action;
}

// Menus that addMenu made for popups are children of their parent menu or bar, which clear()
// does not delete: drop them before building again.
void DropChildMenus(QWidget *parent) {
    for (QMenu *child : parent->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        if (!child->isVisible())
            delete child;
}

void Fill(QMenu *qmenu, HMENU handle, const Chosen &chosen) {
    // The device draws every separator a menu holds, a trailing one too; Qt would hide
    // leading, trailing and repeated ones.
    qmenu->setSeparatorsCollapsible(false);
    // Emptied before the lookup, so a menu whose handle is gone shows no items instead of old
    // ones.
    qmenu->clear();
    DropChildMenus(qmenu);
    Menu *menu = FindMenu(handle);
    if (!menu)
        return;
    for (const MenuItem &item : menu->items)
        AddItem(qmenu, item, chosen);
}

// The QPointers turn null when a bar is deleted and Changed sweeps them out; barMenus has plain
// pointers as keys, so FillMenuBar removes those entries on the destroyed signal.
std::vector<QPointer<QMenuBar>> bars;
std::map<QMenuBar *, std::pair<HMENU, HWND>> barMenus;

void Rebuild(QMenuBar *bar) {
    auto it = barMenus.find(bar);
    if (it == barMenus.end())
        return;
    HMENU handle = it->second.first;
    HWND owner = it->second.second;
    bar->clear();
    DropChildMenus(bar);
    Menu *menu = FindMenu(handle);
    if (!menu)
        return;
    // Commands are posted, not sent, so the handler runs after Qt has finished with the click. The
    // high word of wParam is 0: id 0x1234 arrives as wParam 0x1234.
    Chosen post = [owner](UINT id) { PostMessageW(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0); };
    for (const MenuItem &item : menu->items) {
        if (item.popup) {
            QMenu *sub = bar->addMenu(item.text);
            sub->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            HMENU popup = item.popup;
            QObject::connect(sub, &QMenu::aboutToShow, sub,
                             [sub, popup, post] { Fill(sub, popup, post); });
            Fill(sub, popup, post);
        } else if (!(item.flags & MF_SEPARATOR)) {
            QAction *action = bar->addAction(item.text);
            action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            UINT id = item.id;
            QObject::connect(action, &QAction::triggered, [post, id] { post(id); });
        }
    }
}

// A menu changed: rebuild the bars, once, later (the change may come from inside one of
// their own handlers, and plug-ins make many changes in a row).
bool rebuildPending = false;

// Must be called after each change to the model that a bar could show. Twenty AppendMenuW calls in
// one handler queue a single rebuild.
void Changed() {
    bars.erase(
        std::remove_if(bars.begin(), bars.end(), [](const QPointer<QMenuBar> &b) { return !b; }),
        bars.end());
    if (bars.empty() || rebuildPending || !QCoreApplication::instance())
        return;
    rebuildPending = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // Cleared before the work starts, so a change made during the rebuild queues another
            // one.
            rebuildPending = false;
            for (auto &bar : bars)
                if (bar)
                    Rebuild(bar);
        },
        Qt::QueuedConnection);
}

// Sets the item's flags under mask to those of flags (which also say how item is named).
// The previous flags under mask, or 0xFFFFFFFF when there is no such item.
UINT ReplaceItemFlags(HMENU menu, UINT item, UINT flags, UINT mask) {
    MenuItem *entry = FindItem(menu, item, flags);
    if (!entry)
        return 0xFFFFFFFFu;
    // Bits outside the mask survive. Graying (MF_GRAYED, 1) an item that is checked (MF_CHECKED,
    // 8) turns its flags from 8 into 9 and returns 0, as it was enabled before.
    UINT previous = entry->flags & mask;
    entry->flags = (entry->flags & ~mask) | (flags & mask);
    Changed();
    return previous;
}

// The state of one TrackPopupMenu call. It lives on that call's stack, and popupRuns only points
// to it, so the entry must be erased before the call returns.
struct PopupRun {
    QMenu *menu;
    bool chosen = false;
    UINT id = 0;
};
std::map<HWND, PopupRun *> popupRuns;

} // namespace

void FillMenuBar(QMenuBar *bar, HMENU menu, HWND owner) {
    barMenus[bar] = {menu, owner};
    bars.push_back(bar);
    QObject::connect(bar, &QObject::destroyed, [bar] { barMenus.erase(bar); });
    Rebuild(bar);
}

bool ChoosePopupItem(HWND popup, int position) {
    auto it = popupRuns.find(popup);
    if (it == popupRuns.end())
        return false;
    QList<QAction *> actions = it->second->menu->actions();
    if (position < 0 || position >= actions.size())
        return false;
    QAction *action = actions[position];
    if (action->isSeparator() || action->menu() || !action->isEnabled())
        return false;
    // Triggering runs the callback from TrackPopupMenu at once, which sets chosen and id. Closing
    // the menu afterwards ends its exec loop, and TrackPopupMenu then reports the choice.
    action->trigger();
    if (!it->second->chosen)
        return false;
    it->second->menu->close();
    return true;
}

bool CancelPopup(HWND popup) {
    auto it = popupRuns.find(popup);
    if (it == popupRuns.end())
        return false;
    // Closing with nothing chosen makes TrackPopupMenu return 0.
    it->second->menu->close();
    return true;
}

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API HMENU CreateMenu(void) { return NewMenu(false); }
PLATFORM_API HMENU CreatePopupMenu(void) { return NewMenu(true); }

PLATFORM_API BOOL DestroyMenu(HMENU menu) {
    auto it = menus.find(menu);
    if (it == menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // The menu leaves the table before its popups are destroyed. A popup listed twice, or a menu
    // that contains itself, then just fails the second lookup instead of being destroyed again or
    // recursing without end.
    std::unique_ptr<Menu> gone = std::move(it->second);
    menus.erase(it);
    Detach(menu);
    for (MenuItem &item : gone->items)
        if (item.popup)
            DestroyMenu(item.popup);
    Changed();
    return TRUE;
}

PLATFORM_API BOOL IsMenu(HMENU menu) { return menus.count(menu) ? TRUE : FALSE; }

PLATFORM_API HMENU GetSubMenu(HMENU handle, int position) {
    Menu *menu = FindMenu(handle);
    if (!menu || position < 0 || (size_t)position >= menu->items.size())
        return nullptr;
    return menu->items[(size_t)position].popup;
}

PLATFORM_API int GetMenuItemCount(HMENU handle) {
    Menu *menu = FindMenu(handle);
    return menu ? (int)menu->items.size() : -1;
}

PLATFORM_API UINT GetMenuItemID(HMENU handle, int position) {
    Menu *menu = FindMenu(handle);
    if (!menu || position < 0 || (size_t)position >= menu->items.size())
        return (UINT)-1;
    const MenuItem &item = menu->items[(size_t)position];
    // A popup entry has no command and gives -1 like a bad position; a separator gives 0.
    return item.popup ? (UINT)-1 : item.id;
}

PLATFORM_API int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int count, UINT flags) {
    MenuItem *entry = FindItem(menu, item, flags);
    if (!entry)
        return 0;
    // Without a buffer the result is the length in wide characters, with no terminator counted.
    if (!text || count <= 0)
        return (int)entry->text.toStdWString().size();
    return CopyToWide(entry->text, text, count);
}

PLATFORM_API BOOL AppendMenuW(HMENU handle, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    Menu *menu = FindMenu(handle);
    if (!menu)
        return FALSE;
    MenuItem item;
    if (!MakeItem(flags, idOrPopup, text, item))
        return FALSE;
    menu->items.push_back(item);
    Changed();
    return TRUE;
}

PLATFORM_API BOOL InsertMenuW(HMENU handle, UINT position, UINT flags, UINT_PTR idOrPopup,
                              LPCWSTR text) {
    Menu *menu = FindMenu(handle);
    if (!menu)
        return FALSE;
    MenuItem item;
    if (!MakeItem(flags, idOrPopup, text, item))
        return FALSE;
    Menu *target = menu;
    size_t index = menu->items.size();
    // By position, anything past the end appends: with 3 items, position 1 inserts at index 1 and
    // position 7 at index 3. By command, the new item goes before the one found, in whichever
    // popup holds it, and -1 appends to the menu passed in.
    if (flags & MF_BYPOSITION) {
        if (position < menu->items.size())
            index = position;
    } else if (!FindItem(handle, position, MF_BYCOMMAND, &target, &index)) {
        if (position != (UINT)-1) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        target = menu;
        index = menu->items.size();
    }
    target->items.insert(target->items.begin() + (ptrdiff_t)index, item);
    Changed();
    return TRUE;
}

PLATFORM_API BOOL RemoveMenu(HMENU handle, UINT item, UINT flags) {
    Menu *owner = nullptr;
    size_t index = 0;
    if (!FindItem(handle, item, flags, &owner, &index))
        return FALSE;
    // Only the entry goes. A popup it opened stays in the table, and its handle can be attached
    // elsewhere or destroyed.
    owner->items.erase(owner->items.begin() + (ptrdiff_t)index);
    Changed();
    return TRUE;
}

PLATFORM_API BOOL DeleteMenu(HMENU handle, UINT item, UINT flags) {
    Menu *owner = nullptr;
    size_t index = 0;
    MenuItem *entry = FindItem(handle, item, flags, &owner, &index);
    if (!entry)
        return FALSE;
    // Read before the erase, which invalidates entry. Unlike RemoveMenu, this destroys the popup
    // with everything below it.
    HMENU popup = entry->popup;
    owner->items.erase(owner->items.begin() + (ptrdiff_t)index);
    if (popup)
        DestroyMenu(popup);
    Changed();
    return TRUE;
}

PLATFORM_API UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    return ReplaceItemFlags(menu, item, flags, MF_GRAYED | MF_DISABLED);
}

PLATFORM_API DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    return ReplaceItemFlags(menu, item, flags, MF_CHECKED);
}

PLATFORM_API UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuItem *entry = FindItem(menu, item, flags);
    if (!entry)
        return 0xFFFFFFFFu;
    // An enabled, unchecked command gives 0, so only 0xFFFFFFFF means that there is no such item.
    return entry->flags;
}

PLATFORM_API BOOL TrackPopupMenu(HMENU popup, UINT flags, int x, int y, int reserved, HWND owner,
                                 const RECT *excluded) {
    if (!FindMenu(popup))
        return FALSE;
    // The owner matters only when the command is to be posted to it; with TPM_RETURNCMD the caller
    // gets the id directly.
    if (!(flags & TPM_RETURNCMD) && !CheckWindow(owner))
        return FALSE;
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    QMenu menu;
    PopupRun run{&menu};
    // The same callback is handed down to the submenus, so a choice at any depth lands in run.
    Fill(&menu, popup, [&run](UINT id) {
        run.chosen = true;
        run.id = id;
    });
    // An empty popup still opens (and is dismissed) as on the device.
    if (menu.actions().isEmpty())
        menu.setMinimumSize(8, 8);
    HWND hwnd = RegisterWindow(&menu, WindowKind::Popup, owner, 0, WS_POPUP);
    FacedInfo info;
    info.kind = AUTOMATION_POPUP;
    SetFacedInfo(hwnd, info);
    // Registered before the loop starts, because ChoosePopupItem and CancelPopup are called from
    // inside it and find the menu here.
    popupRuns[hwnd] = &run;
    // A quit in flight dismisses the popup before it shows; headless, nobody could choose.
    if (!QuitInFlight() && !Headless()) {
        PushModal(hwnd);
        menu.exec(QPoint(x, y));
        PopModal(hwnd);
    }
    popupRuns.erase(hwnd);
    ForgetWindow(hwnd);
    if (!run.chosen)
        return 0;
    if (flags & TPM_RETURNCMD)
        return (BOOL)run.id;
    // Posted once the popup is unregistered, so the handler does not run inside the popup's loop.
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(run.id, 0), 0);
    return TRUE;
}

PLATFORM_API BOOL TrackPopupMenuEx(HMENU popup, UINT flags, int x, int y, HWND owner,
                                   const void *) {
    return TrackPopupMenu(popup, flags, x, y, 0, owner, nullptr);
}

} // extern "C"
