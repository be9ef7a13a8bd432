// Icons from the icon resources, and the tray icon on QSystemTrayIcon.
#include "ui_internal.h"

#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/resources.h>
#include <platform/ui/shell.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace platform::ui {

const IconResource *FindIconResource(UINT id); // resources.cpp
UINT ResourceIdOf(LPCWSTR name);

namespace {

// Holds the icons behind the handles from LoadImageW until DestroyIcon removes them. Tray entries
// store just the handle, and Apply looks it up here.
std::map<HICON, QIcon> icons;
// Handles are plain numbers, not pointers. The counter goes up by 4 before each use, so the first
// icon gets 0x30004, and destroying an icon does not turn it back.
uintptr_t nextIcon = 0x30000;

QImage ImageOf(const IconImage &image) {
    QImage result(image.width, image.height, QImage::Format_ARGB32);
    // Pixels lie row after row without padding: in an image 16 wide, the pixel at x 3, y 2 is
    // argb[2 * 16 + 3], the 35th counted from 0.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            result.setPixel(x, y, image.argb[y * image.width + x]);
    return result;
}

// The image of the resource closest to the size asked for (0: the first one).
const IconImage *Pick(const IconResource *resource, int width, int height) {
    // A null resource is accepted, so callers can pass on the result of FindIconResource
    // unchecked.
    if (!resource || resource->count == 0 || !resource->images)
        return nullptr;
    const IconImage *best = &resource->images[0];
    if (width <= 0 && height <= 0)
        return best;
    // Only an image that matches both sizes replaces the first one. With 16x16 and 32x32 stored in
    // that order, asking for 32x32 gives the second and asking for 24x24 gives the first.
    for (UINT i = 0; i < resource->count; ++i) {
        const IconImage &image = resource->images[i];
        if (image.width == width && image.height == height)
            return &image;
    }
    return best;
}

// One tray icon of one window. With a simulated tray the icon pointer stays null while the other
// fields are still kept, so clicks and tips work without a desktop tray. The entry does not own
// hIcon.
struct TrayEntry {
    std::unique_ptr<QSystemTrayIcon> icon;
    UINT callbackMessage = 0;
    QString tip;
    HICON hIcon = nullptr;
};
// Keyed by window and icon id, so a window can have several icons and two windows can use the same
// id.
std::map<std::pair<HWND, UINT>, TrayEntry> tray;
bool simulatedTray = false;

// Real and simulated clicks both end here. The entry is looked up at the time of the click, so an
// icon deleted meanwhile, or one without a callback message, posts nothing. The window gets the
// icon id in wParam and the mouse message in lParam.
void Deliver(HWND hwnd, UINT id, LPARAM event) {
    auto it = tray.find({hwnd, id});
    if (it == tray.end() || !it->second.callbackMessage)
        return;
    PostMessageW(hwnd, it->second.callbackMessage, id, event);
}

// Takes over only the fields whose flag is set: a NIM_MODIFY with NIF_TIP alone keeps the earlier
// message and icon.
void Apply(TrayEntry &entry, HWND hwnd, const NOTIFYICONDATAW &data) {
    if (data.uFlags & NIF_MESSAGE)
        entry.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_TIP) {
        size_t n = 0;
        // A tip may come without a terminating zero, so reading stops after 64 characters at the
        // latest.
        while (n < 64 && data.szTip[n])
            ++n;
        entry.tip = QString::fromWCharArray(data.szTip, (int)n);
    }
    if (data.uFlags & NIF_ICON)
        entry.hIcon = data.hIcon;
    if (entry.icon) {
        entry.icon->setToolTip(entry.tip);
        // A handle that is no longer in the map gives an empty icon instead of an error.
        auto it = icons.find(entry.hIcon);
        entry.icon->setIcon(it != icons.end() ? it->second : QIcon());
    }
}

} // namespace

QPixmap IconPixmap(UINT id, int width, int height) {
    const IconImage *image = Pick(FindIconResource(id), width, height);
    return image ? QPixmap::fromImage(ImageOf(*image)) : QPixmap();
}

namespace {

// What ORBIMUX_TRAY asks for: none, simulated, or the desktop's answer.
enum class TrayChoice { Desktop, None, Simulated };

TrayChoice TrayFromEnvironment() {
    // The variable is read once per process, so later changes to it have no effect and the notice
    // about a bad value appears at most once.
    static const TrayChoice choice = [] {
        const char *value = std::getenv("ORBIMUX_TRAY");
        if (!value || !*value)
            return TrayChoice::Desktop;
        if (std::strcmp(value, "none") == 0)
            return TrayChoice::None;
        if (std::strcmp(value, "simulated") == 0)
            return TrayChoice::Simulated;
        std::fprintf(stderr, "orbimux: ORBIMUX_TRAY=%s is neither none nor simulated; ignored\n",
                     value);
        return TrayChoice::Desktop;
    }();
    return choice;
}

bool Simulated() { return simulatedTray || TrayFromEnvironment() == TrayChoice::Simulated; }

} // namespace

// The order decides: headless mode and "none" win over a simulated tray, and a simulated tray is
// available without starting the Qt application or asking the desktop.
bool TrayIconAvailable() {
    if (Headless() || TrayFromEnvironment() == TrayChoice::None)
        return false;
    if (Simulated())
        return true;
    return EnsureApplication() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool HasTrayIcon(HWND hwnd) {
    for (const auto &entry : tray)
        if (entry.first.first == hwnd)
            return true;
    return false;
}

// Prefers the path of a tray click, so the program's own handler decides how its window comes
// back. That path only posts a message and returns before the window has reacted. Without a tray
// icon that has a callback, the window is shown directly.
void BringMainWindowToFront() {
    CWnd *main = AfxGetMainWnd();
    HWND hwnd = main ? main->m_hWnd : nullptr;
    if (!hwnd)
        return;
    for (const auto &entry : tray)
        if (entry.first.first == hwnd && entry.second.callbackMessage) {
            Deliver(hwnd, entry.first.second, WM_LBUTTONUP);
            return;
        }
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
}

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int width, int height, UINT) {
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const IconResource *resource = FindIconResource(ResourceIdOf(name));
    // This only finds out whether the resource has an image. The handle gets all the images, so
    // the size asked for does not change the icon.
    const IconImage *image = Pick(resource, width, height);
    if (!image) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // QPixmap needs a running GUI application, so this must come before the images are converted.
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
    QIcon icon;
    for (UINT i = 0; i < resource->count; ++i)
        icon.addPixmap(QPixmap::fromImage(ImageOf(resource->images[i])));
    nextIcon += 4;
    HICON handle = reinterpret_cast<HICON>(nextIcon);
    icons[handle] = icon;
    return handle;
}

PLATFORM_API HICON LoadIconW(HINSTANCE module, LPCWSTR name) {
    return (HICON)LoadImageW(module, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
}

// A second call with the same handle fails, as the first removed it. A tray icon already showing
// this icon keeps its own QIcon copy until the next Apply.
PLATFORM_API BOOL DestroyIcon(HICON icon) {
    if (!icons.erase(icon)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto key = std::make_pair(data->hWnd, data->uID);
    switch (message) {
    case NIM_ADD: {
        if (!CheckWindow(data->hWnd))
            return FALSE;
        if (tray.count(key)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (!TrayIconAvailable()) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        // Indexing creates the entry, so it comes after all the checks; a refused NIM_ADD must not
        // leave an entry that HasTrayIcon would find.
        TrayEntry &entry = tray[key];
        if (!Simulated()) {
            entry.icon = std::make_unique<QSystemTrayIcon>();
            // The lambda captures copies of the window and id because the caller's structure need
            // not outlive this call.
            HWND hwnd = data->hWnd;
            UINT id = data->uID;
            QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated,
                             [hwnd, id](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger)
                                     Deliver(hwnd, id, WM_LBUTTONUP);
                                 else if (reason == QSystemTrayIcon::DoubleClick)
                                     Deliver(hwnd, id, WM_LBUTTONDBLCLK);
                             });
        }
        // Tip and icon are set before show, so the icon does not appear blank first.
        Apply(entry, data->hWnd, *data);
        if (entry.icon)
            entry.icon->show();
        return TRUE;
    }
    case NIM_MODIFY: {
        auto it = tray.find(key);
        if (it == tray.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        Apply(it->second, data->hWnd, *data);
        return TRUE;
    }
    case NIM_DELETE: {
        // Erasing the entry also destroys its QSystemTrayIcon, which takes the icon off the
        // desktop.
        if (!tray.erase(key)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

// FALSE does not make the tray unavailable; it goes back to what ORBIMUX_TRAY or the desktop says.
// Entries already added keep the form they have.
PLATFORM_API void AutomationSetTrayAvailable(BOOL available) { simulatedTray = available != FALSE; }

// TRUE means that the icon exists, not that a message was posted: an entry without a callback
// message also gives TRUE.
PLATFORM_API BOOL AutomationClickTrayIcon(HWND hwnd, UINT id) {
    if (!tray.count({hwnd, id}))
        return FALSE;
    Deliver(hwnd, id, WM_LBUTTONUP);
    return TRUE;
}

PLATFORM_API int AutomationGetTrayTip(HWND hwnd, UINT id, LPWSTR text, int count) {
    auto it = tray.find({hwnd, id});
    if (it == tray.end())
        return 0;
    return CopyToWide(it->second.tip, text, count);
}

} // extern "C"
