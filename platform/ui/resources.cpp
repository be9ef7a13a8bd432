// The registered resource tables and the lookups on them.
#include "ui_internal.h"

#include <platform/ui/resources.h>

#include <map>
#include <vector>

namespace platform::ui {
namespace {

// The maps hold pointers into the tables given to PlatformRegisterResources and copy nothing, so
// those tables must live as long as lookups are made.
struct Resources {
    std::map<UINT, const MenuResource *> menus;
    std::map<UINT, const DialogTemplate *> dialogs;
    std::map<UINT, const StringResource *> strings;
    std::map<UINT, const IconResource *> icons;
};

Resources &All() {
    static Resources resources;
    return resources;
}

// A name is either a small integer cast to a pointer or text such as L"#101", which gives 101.
// Null counts as the integer 0, and text without "#" gives 0 too.
UINT IdOf(LPCWSTR name) {
    if (IS_INTRESOURCE(name))
        return (UINT)(uintptr_t)name;
    if (name && name[0] == L'#')
        return (UINT)wcstoul(name + 1, nullptr, 10);
    return 0;
}

// Builds the items of one level; *next is the index after the level.
bool BuildLevel(HMENU menu, const MenuTemplateItem *items, UINT count, UINT *next) {
    UINT i = *next;
    while (i < count) {
        const MenuTemplateItem &item = items[i++];
        UINT state = item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        if (item.flags & MF_POPUP) {
            HMENU popup = CreatePopupMenu();
            UINT after = i;
            // The children follow their popup in the same flat array, and the nested call reports
            // where it stopped. For File (popup), Open, Exit (end), Help (popup, end), About
            // (end), the call for File starts at 1 and gives 3, the one for Help starts at 4 and
            // gives 5.
            if (!BuildLevel(popup, items, count, &after)) {
                DestroyMenu(popup);
                return false;
            }
            i = after;
            AppendMenuW(menu, MF_POPUP | state, (UINT_PTR)popup, item.text);
        } else if (item.flags & MF_SEPARATOR) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu, MF_STRING | state, item.id, item.text);
        }
        // Tested after the append, since the marked item is itself the last of its level. On a
        // popup the flag ends the level the popup stands in, not its children.
        if (item.flags & MF_END) {
            *next = i;
            return true;
        }
    }
    *next = i;
    return true;
}

} // namespace

const IconResource *FindIconResource(UINT id) {
    auto it = All().icons.find(id);
    return it == All().icons.end() ? nullptr : it->second;
}

UINT ResourceIdOf(LPCWSTR name) { return IdOf(name); }

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API void PlatformRegisterResources(const ResourceTable *table) {
    if (!table)
        return;
    // A later table adds to the earlier ones; an id that is already present then points to the
    // newer entry.
    for (UINT i = 0; i < table->menuCount; ++i)
        All().menus[table->menus[i].id] = &table->menus[i];
    for (UINT i = 0; i < table->dialogCount; ++i)
        All().dialogs[table->dialogs[i].id] = &table->dialogs[i];
    for (UINT i = 0; i < table->stringCount; ++i)
        All().strings[table->strings[i].id] = &table->strings[i];
    for (UINT i = 0; i < table->iconCount; ++i)
        All().icons[table->icons[i].id] = &table->icons[i];
}

PLATFORM_API const DialogTemplate *PlatformFindDialogTemplate(UINT id) {
    auto it = All().dialogs.find(id);
    if (it == All().dialogs.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

PLATFORM_API HMENU LoadMenuIndirectW(const MenuTemplateItem *items, UINT count) {
    if (!items) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMENU menu = CreateMenu();
    UINT next = 0;
    // An end mark on the top level stops only one call, so the loop goes on until the items are
    // used up and adds them to the same menu.
    while (next < count) {
        if (!BuildLevel(menu, items, count, &next)) {
            DestroyMenu(menu);
            return nullptr;
        }
    }
    return menu;
}

PLATFORM_API HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
    auto it = All().menus.find(IdOf(name));
    if (it == All().menus.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadMenuIndirectW(it->second->items, it->second->count);
}

PLATFORM_API int LoadStringW(HINSTANCE, UINT id, LPWSTR text, int count) {
    auto it = All().strings.find(id);
    if (it == All().strings.end() || !it->second->text) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (text && count > 0)
            text[0] = L'\0';
        return 0;
    }
    LPCWSTR value = it->second->text;
    int length = (int)wcslen(value);
    if (!text)
        return length;
    // With a count of 0, text is taken as the address of a pointer and receives the registered
    // text itself, which the caller must not change.
    if (count == 0) {
        *reinterpret_cast<LPCWSTR *>(text) = value;
        return length;
    }
    // One place is kept for the terminator: "Cancel" with a count of 5 gives "Canc" and returns 4.
    int n = length < count - 1 ? length : count - 1;
    wmemcpy(text, value, (size_t)n);
    text[n] = L'\0';
    return n;
}

} // extern "C"
