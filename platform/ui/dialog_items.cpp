// The dialog-item calls: controls of a dialog by identifier.
#include "ui_internal.h"

#include <platform/ui/dialog.h>

#include <QDialog>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>

using namespace platform::ui;

extern "C" {

PLATFORM_API HWND GetDlgItem(HWND dialog, int id) {
    if (!CheckWindow(dialog))
        return nullptr;
    // IDC_STATIC is -1, while the lookup uses its 16-bit form, 0xFFFF.
    HWND item = FindChildById(dialog, id == IDC_STATIC ? 0xFFFF : id);
    if (!item)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return item;
}

PLATFORM_API BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

PLATFORM_API UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int count) {
    // Cleared first, so the caller gets an empty string and not old contents if the control is
    // missing.
    if (text && count > 0)
        text[0] = L'\0';
    HWND item = GetDlgItem(dialog, id);
    return item ? (UINT)GetWindowTextW(item, text, count) : 0;
}

PLATFORM_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits print differently: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
    // not.
    std::wstring text = isSigned ? std::to_wstring((int)value) : std::to_wstring(value);
    return SetDlgItemTextW(dialog, id, text.c_str());
}

// A result of 0 can be a real value or a failure; callers tell them apart by translated, which
// becomes TRUE only at the very end.
PLATFORM_API UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL isSigned) {
    WCHAR text[64];
    if (translated)
        *translated = FALSE;
    if (!GetDlgItem(dialog, id))
        return 0;
    GetDlgItemTextW(dialog, id, text, 64);
    WCHAR *end = nullptr;
    // The conversion sets errno on overflow but does not clear it, so an old ERANGE would look
    // like a failure.
    errno = 0;
    long long value = isSigned ? wcstoll(text, &end, 10) : (long long)wcstoull(text, &end, 10);
    // Trailing spaces are accepted, so "42 " is 42, while "42x" is refused below.
    while (end && *end == L' ')
        ++end;
    if (end == text || (end && *end) || errno == ERANGE)
        return 0;
    // Unsigned "-1" wraps in wcstoull and comes out of the cast as -1, which this test refuses;
    // 4294967296 is refused as too large.
    if (isSigned ? (value < INT32_MIN || value > INT32_MAX) : (value < 0 || value > UINT32_MAX))
        return 0;
    if (translated)
        *translated = TRUE;
    return (UINT)value;
}

PLATFORM_API LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

PLATFORM_API BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return FALSE;
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

PLATFORM_API UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? (UINT)SendMessageW(item, BM_GETCHECK, 0, 0) : 0;
}

PLATFORM_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!CheckWindow(dialog))
        return FALSE;
    // Ids without a control are skipped. If check lies outside the range, the buttons in it all
    // end up unchecked.
    for (int id = first; id <= last; ++id)
        if (HWND item = FindChildById(dialog, id))
            SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

PLATFORM_API BOOL EndDialog(HWND dialog, INT_PTR result) {
    WindowRecord *record = CheckWindow(dialog);
    if (!record)
        return FALSE;
    // A CDialog must be asked first: DoModal returns the result stored by its own EndDialog, so
    // closing just the Qt dialog would report IDCANCEL.
    if (auto *cdialog = dynamic_cast<CDialog *>(record->owner)) {
        cdialog->EndDialog((int)result);
        return TRUE;
    }
    if (auto *qdialog = qobject_cast<QDialog *>(record->widget.data())) {
        qdialog->done((int)result);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

} // extern "C"
