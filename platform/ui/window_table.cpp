// The window table and the calls every window answers the same way.
#include "ui_internal.h"

#include <QObject>
#include <QVariant>

#include <unordered_map>

namespace platform::ui {
namespace {

// Keeps the records that link handles to widgets and passes each message to whoever answers for
// the window. Registering also stores the handle as a property of the widget, so lookups work in
// both directions. A record counts as live only while its widget exists, and it leaves through
// ForgetWindow, called directly or by the widget's destroyed signal.
std::unordered_map<HWND, std::unique_ptr<WindowRecord>> &Table() {
    static std::unordered_map<HWND, std::unique_ptr<WindowRecord>> table;
    return table;
}
uintptr_t nextHandle = 0x10000;
const char *const kHandleProperty = "platformHwnd";

} // namespace

HWND RegisterWindow(QWidget *widget, WindowKind kind, HWND parent, int id, DWORD style) {
    // Handles only count upwards, the first being 0x10004, so an old handle does not come to name
    // a newer window.
    nextHandle += 4;
    HWND hwnd = reinterpret_cast<HWND>(nextHandle);
    auto record = std::make_unique<WindowRecord>();
    record->handle = hwnd;
    record->kind = kind;
    record->widget = widget;
    record->parent = parent;
    record->id = id;
    record->style = style;
    Table()[hwnd] = std::move(record);
    if (widget) {
        widget->setProperty(kHandleProperty, QVariant::fromValue<quintptr>((quintptr)hwnd));
        // If the record was already forgotten, this second call finds nothing and returns.
        QObject::connect(widget, &QObject::destroyed, [hwnd] { ForgetWindow(hwnd); });
    }
    return hwnd;
}

WindowRecord *FindWindowRecord(HWND hwnd) {
    auto it = Table().find(hwnd);
    if (it == Table().end() || !it->second->widget)
        return nullptr;
    return it->second.get();
}

WindowRecord *CheckWindow(HWND hwnd) {
    WindowRecord *record = FindWindowRecord(hwnd);
    if (!record)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return record;
}

HWND HandleOfWidget(const QWidget *widget) {
    if (!widget)
        return nullptr;
    QVariant v = widget->property(kHandleProperty);
    if (!v.isValid())
        return nullptr;
    HWND hwnd = reinterpret_cast<HWND>(v.value<quintptr>());
    // The property outlasts the record while a destroyed window's widget awaits deletion, so the
    // handle is checked against the table.
    return FindWindowRecord(hwnd) ? hwnd : nullptr;
}

void ForgetWindow(HWND hwnd) {
    auto it = Table().find(hwnd);
    if (it == Table().end())
        return;
    KillWindowTimers(hwnd);
    // Moved out before the erase, so the handle is already unknown when the record and its view
    // are destroyed at the end.
    std::unique_ptr<WindowRecord> record = std::move(it->second);
    Table().erase(it);
    if (record->owner && record->owner->m_hWnd == hwnd)
        record->owner->m_hWnd = nullptr;
    // record (and its view object) go here.
}

// The table has no order: if two children share an identifier, either may be returned.
HWND FindChildById(HWND parent, int id) {
    for (auto &[hwnd, record] : Table())
        if (record->parent == parent && record->id == id && record->widget)
            return hwnd;
    return nullptr;
}

LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord *record = FindWindowRecord(hwnd);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Caught ahead of the owner, so no WindowProc sees this internal message.
    if (message == kFacedMessage) {
        AutomationFaced(hwnd, wParam != 0);
        return 0;
    }
    // The record is not touched after the handler returns, because handling a message may destroy
    // the window.
    if (record->owner)
        return record->owner->WindowProc(message, wParam, lParam);
    if (record->procedure)
        return record->procedure->Handle(hwnd, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void NotifyParent(HWND control, UINT code) {
    WindowRecord *record = FindWindowRecord(control);
    if (!record || !record->parent)
        return;
    // Identifier in the low word, code in the high one: id 5 with code 1 gives 0x10005.
    CallWindow(record->parent, WM_COMMAND, MAKEWPARAM(record->id, code), (LPARAM)control);
}

QString FromWide(LPCWSTR text, int count) {
    if (!text)
        return QString();
    if (count < 0)
        count = (int)wcslen(text);
    return QString::fromWCharArray(text, count);
}

// Cuts the text to fit and returns the length without the NUL: "Hello" with count 4 stores "Hel"
// and returns 3.
int CopyToWide(const QString &text, LPWSTR buffer, int count) {
    if (!buffer || count <= 0)
        return 0;
    std::wstring wide = text.toStdWString();
    int n = (int)wide.size();
    if (n > count - 1)
        n = count - 1;
    wmemcpy(buffer, wide.data(), (size_t)n);
    buffer[n] = L'\0';
    return n;
}

std::wstring ToWide(const QString &text) { return text.toStdWString(); }

} // namespace platform::ui
