// CDialog: modal dialogs built from templates, and data exchange.
#include "control_widgets.h"
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/dialog.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QPointer>

#include <cwchar>

namespace platform::ui {

namespace {
// The same font is set on the dialog and measured for its units; if the two differed, texts would
// no longer fit the sizes given in the template.
QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}
// Zero means not measured yet. The values are kept after the first use, so a later change of the
// application font does not alter them.
int baseX = 0, baseY = 0;
void EnsureBaseUnits() {
    if (baseX)
        return;
    QFontMetrics metrics(DialogFont());
    int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average width over 52 letters, rounded to the nearest pixel: 312 gives 12, then 13 / 2 =
    // 6, while 338 gives 13, then 14 / 2 = 7.
    baseX = (width / 26 + 1) / 2;
    baseY = metrics.height();
    // The fallback also keeps baseX from staying zero, which would cause a new measurement on each
    // call.
    if (baseX <= 0)
        baseX = 6;
    if (baseY <= 0)
        baseY = 13;
}
} // namespace

int DialogUnitsX(int units) {
    EnsureBaseUnits();
    // A horizontal unit is a quarter of the average character width, and adding 2 rounds to the
    // nearest pixel: 7 units at baseX 6 are 44 / 4 = 11.
    return (units * baseX + 2) / 4;
}
int DialogUnitsY(int units) {
    EnsureBaseUnits();
    // A vertical unit is an eighth of the font height: 14 units at baseY 13 are 186 / 8 = 23.
    return (units * baseY + 4) / 8;
}

// Lets code outside the class set running_, on which EndDialog depends to decide whether there is
// a modal loop to end.
struct DialogAccess {
    static void Ran(CDialog *dialog, bool running) { dialog->running_ = running; }
};

} // namespace platform::ui

using namespace platform::ui;

CDataExchange::CDataExchange(CWnd *dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

// A missing control marks the whole exchange as failed, in both directions, and UpdateData then
// returns FALSE. The handle is remembered so that Fail can put the focus on the control at fault;
// after a missing control it is null and the focus stays where it is.
HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!control)
        failed = true;
    lastControl = control;
    return control;
}

// The flag is not reset during an exchange, and the DDX functions here do not test it. Those after
// the failure still run, and a second failure moves the focus on to its own control.
void CDataExchange::Fail() {
    failed = true;
    if (lastControl)
        ::SetFocus(lastControl);
}

PLATFORM_API void DDX_Text(CDataExchange *dx, int id, std::wstring &value) {
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate) {
        int n = ::GetWindowTextLengthW(control);
        std::wstring text((size_t)n + 1, L'\0');
        n = ::GetWindowTextW(control, text.data(), n + 1);
        text.resize((size_t)n);
        value = text;
    } else {
        ::SetWindowTextW(control, value.c_str());
    }
}

namespace {
// Saving leaves value unchanged if GetDlgItemInt reports that it could not translate the text. The
// number travels as a UINT in both directions: "-5" comes back as 0xFFFFFFFB, and the cast to int
// makes it -5 again.
template <class T> void ExchangeNumber(CDataExchange *dx, int id, T &value, bool isSigned) {
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        UINT n = ::GetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, &ok, isSigned);
        if (!ok) {
            dx->Fail();
            return;
        }
        value = (T)n;
    } else {
        ::SetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, (UINT)value, isSigned);
    }
}
} // namespace

PLATFORM_API void DDX_Text(CDataExchange *dx, int id, int &value) {
    ExchangeNumber(dx, id, value, true);
}
PLATFORM_API void DDX_Text(CDataExchange *dx, int id, UINT &value) {
    ExchangeNumber(dx, id, value, false);
}

// The value is the button's raw state, 0 for unchecked, 1 for checked and 2 for indeterminate, so
// it should not be treated as a plain yes or no for three-state boxes.
PLATFORM_API void DDX_Check(CDataExchange *dx, int id, int &value) {
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        value = (int)::SendMessageW(control, BM_GETCHECK, 0, 0);
    else
        ::SendMessageW(control, BM_SETCHECK, (WPARAM)value, 0);
}

// The value is a position in the group, not a control id: with three buttons starting at id, the
// third one checked gives 2. No checked button gives -1, and loading -1 unchecks the whole group.
PLATFORM_API void DDX_Radio(CDataExchange *dx, int id, int &value) {
    HWND first = dx->PrepareCtrl(id);
    if (!first)
        return;
    WindowRecord *dialog = FindWindowRecord(dx->m_pDlgWnd->m_hWnd);
    if (!dialog)
        return;
    // The group: the radio buttons from id up to the next control with WS_GROUP.
    std::vector<HWND> group;
    bool inGroup = false;
    // The search follows Qt's child order, which is the order of creation unless widgets are
    // raised or lowered. DoModal creates the controls in template order, so that order defines the
    // group.
    for (QWidget *w : dialog->widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        HWND h = HandleOfWidget(w);
        WindowRecord *r = FindWindowRecord(h);
        if (!r)
            continue;
        // The first button is tested before WS_GROUP because it normally carries that style itself
        // and must not end its own group.
        if (h == first) {
            inGroup = true;
        } else if (inGroup && (r->style & WS_GROUP)) {
            break;
        }
        UINT type = r->style & BS_TYPEMASK;
        // Other controls between the buttons are passed over and do not use up a position.
        if (inGroup && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON))
            group.push_back(h);
    }
    if (dx->m_bSaveAndValidate) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (::SendMessageW(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = (int)i;
    } else {
        for (size_t i = 0; i < group.size(); ++i)
            ::SendMessageW(group[i], BM_SETCHECK, (int)i == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// An index of -1 stands for no selection in both directions, as the combo box messages define it.
PLATFORM_API void DDX_CBIndex(CDataExchange *dx, int id, int &index) {
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        index = (int)::SendMessageW(control, CB_GETCURSEL, 0, 0);
    else
        ::SendMessageW(control, CB_SETCURSEL, (WPARAM)index, 0);
}

PLATFORM_API void DDX_CBString(CDataExchange *dx, int id, std::wstring &value) {
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate) {
        DDX_Text(dx, id, value);
        return;
    }
    // The start index of -1 makes the search begin at the first item. CB_SELECTSTRING matches by
    // prefix, so an item that merely begins with the value can be selected.
    LRESULT index = ::SendMessageW(control, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)value.c_str());
    WindowRecord *record = FindWindowRecord(control);
    // The low two style bits hold the combo box type. A drop-down list has no edit field, so an
    // unknown value is dropped there; the other types show it as typed text.
    if (index == CB_ERR && record && (record->style & 3) != CBS_DROPDOWNLIST)
        ::SetWindowTextW(control, value.c_str());
}

// Does the same in both directions and only once per control, as UpdateData runs the exchange many
// times. Attach does not take ownership, so destroying the CWnd member leaves the control to its
// dialog.
PLATFORM_API void DDX_Control(CDataExchange *dx, int id, CWnd &control) {
    if (control.m_hWnd)
        return;
    HWND hwnd = dx->PrepareCtrl(id);
    if (hwnd)
        control.Attach(hwnd);
}

CDialog::CDialog(UINT templateId, CWnd *parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() = default;

// Builds the window from the template, lets WM_INITDIALOG fill it, runs the modal loop and tears
// it down. Returns the value given to EndDialog, or -1 if the template is missing, the object
// already has a window or there is no application. The object must outlive the call, since members
// are written after the loop.
INT_PTR CDialog::DoModal() {
    const DialogTemplate *tmpl = PlatformFindDialogTemplate(templateId_);
    if (!tmpl)
        return -1;
    if (m_hWnd || !EnsureApplication()) {
        SetLastError(m_hWnd ? ERROR_BUSY : ERROR_NOT_READY);
        return -1;
    }
    WindowRecord *parentRecord = parent_ ? FindWindowRecord(parent_->m_hWnd) : nullptr;
    // The QPointer turns null if the widget is deleted while messages are handled, which the
    // checks further down rely on.
    QPointer<DialogWidget> widget =
        new DialogWidget(parentRecord ? parentRecord->widget->window() : nullptr);
    widget->setModal(true);
    widget->setFont(DialogFont());
    widget->setWindowTitle(FromWide(tmpl->caption));
    widget->setFixedSize(DialogUnitsX(tmpl->cx), DialogUnitsY(tmpl->cy));
    HWND hwnd = RegisterWindow(widget, WindowKind::Dialog, parentRecord ? parent_->m_hWnd : nullptr,
                               0, tmpl->style);
    WindowRecord *record = FindWindowRecord(hwnd);
    record->owner = this;
    record->templateId = tmpl->id;
    record->exStyle = tmpl->exStyle;
    // Handle and owner are set before the controls are made and WM_INITDIALOG is sent: UpdateData
    // refuses to work without m_hWnd.
    m_hWnd = hwnd;
    WindowAccess::SetOwned(this, true);
    for (UINT i = 0; i < tmpl->itemCount; ++i)
        CreateDialogControl(hwnd, widget, tmpl->items[i]);
    if (tmpl->exStyle & WS_EX_CAPTIONOKBTN) {
        // The caption's OK button, at the top right corner.
        HWND ok = CreatePushButton(hwnd, widget, IDOK, QStringLiteral("OK"), false);
        QWidget *button = FindWindowRecord(ok)->widget;
        // Keeps a gap of 2 pixels at the right: in a dialog 240 wide the button covers 210 to 238.
        button->setGeometry(widget->width() - 30, 2, 28, 18);
        button->show();
    }
    FacedInfo info;
    info.kind = AUTOMATION_DIALOG;
    info.templateId = tmpl->id;
    info.text = FromWide(tmpl->caption);
    SetFacedInfo(hwnd, info);

    // Both are reset before WM_INITDIALOG because its handler may already call EndDialog. IDCANCEL
    // remains the result if the dialog goes away without EndDialog.
    ended_ = false;
    result_ = IDCANCEL;
    ::SendMessageW(hwnd, WM_INITDIALOG, 0, 0);
    // The loop is skipped if the handler ended the dialog or destroyed its window; result_ then
    // already holds the answer.
    if (!ended_ && widget && FindWindowRecord(hwnd)) {
        running_ = true;
        RunModal(widget, hwnd);
        running_ = false;
    }
    // Copied before the teardown, so an EndDialog call from a handler run by DestroyWindow cannot
    // change the result.
    int result = result_;
    if (m_hWnd == hwnd)
        ::DestroyWindow(hwnd);
    // If the widget is already gone the pointer is null and delete does nothing.
    delete widget.data();
    return result;
}

// Outside the modal loop, as in OnInitDialog, this just records the result and DoModal then skips
// the loop. Inside it, done ends the loop; the window itself is destroyed later by DoModal.
void CDialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
    if (!running_)
        return;
    WindowRecord *record = FindWindowRecord(m_hWnd);
    if (record)
        if (auto *dialog = qobject_cast<QDialog *>(record->widget.data()))
            dialog->done(result);
}

// TRUE copies from the controls to the members, FALSE the other way. A failure does not undo
// anything: members handled before or after the faulty control keep their new values.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    if (!m_hWnd)
        return FALSE;
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.failed ? FALSE : TRUE;
}

// An override that does not call this one has to call UpdateData(FALSE) itself, or the controls
// will not show the members. DoModal ignores the return value.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // On a failed exchange the dialog stays open, so the user can correct the entry.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange *) {}

// The messages handled here do not reach CWnd::WindowProc, so message map entries for them are not
// consulted and Default does not know of them.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_CLOSE:
        // Closing is turned into a click on Cancel, so it takes the same path as the button,
        // including a map entry for IDCANCEL or an overridden OnCancel.
        return ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                              (LPARAM)FindChildById(m_hWnd, IDCANCEL));
    case DM_GETDEFID: {
        WindowRecord *record = FindWindowRecord(m_hWnd);
        if (!record)
            return 0;
        // Style bits alone do not identify the default button, because their meaning depends on
        // the control: ES_CENTER on an edit has the same value as BS_DEFPUSHBUTTON. Hence the
        // check of the widget's type as well.
        for (QWidget *w : record->widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            WindowRecord *child = FindWindowRecord(HandleOfWidget(w));
            if (child && child->kind == WindowKind::Control &&
                (child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
                qobject_cast<QAbstractButton *>(w) && !qobject_cast<QCheckBox *>(w))
                return MAKELONG(child->id, DC_HASDEFID);
        }
        return 0;
    }
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

// The message map comes first, so an entry for IDOK replaces the default handling and must call
// OnOK itself if it is wanted. FALSE sends the command on to DefWindowProc.
BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    if (HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}
