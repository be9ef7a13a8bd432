// Modal dialogs from templates, data exchange and the file-open dialog class.
//
// DoModal builds the dialog from its registered template (platform/ui/resources.h): the
// window, then every control with its identifier, then WM_INITDIALOG (OnInitDialog, whose
// default moves the members into the controls with DoDataExchange). It then runs the
// dialog's own nested loop, which goes on dispatching the timers and posted messages of
// every window of the thread, until EndDialog. The result is EndDialog's value, or -1 when
// the template does not exist or the window cannot be made.
//
// Commands: IDOK runs OnOK (controls back into the members, then EndDialog(IDOK)); IDCANCEL
// runs OnCancel (EndDialog(IDCANCEL)). Enter sends the default push button's identifier
// (IDOK when there is none), Escape and the caption's close button send IDCANCEL; a message
// map entry for IDOK or IDCANCEL takes precedence over OnOK / OnCancel. UI thread only.
#pragma once

#include <platform/ui/wnd.h>
#include <platform/ui/filedialog.h>

#include <string>

class CDialog;

class PLATFORM_API CDataExchange {
public:
    CDataExchange(CWnd *dialog, BOOL saveAndValidate);
    BOOL m_bSaveAndValidate; // TRUE: controls to members
    CWnd *m_pDlgWnd;
    // The control's handle; marks the exchange failed when there is none.
    HWND PrepareCtrl(int id);
    // Marks the exchange failed (UpdateData returns FALSE) and focuses the last control.
    void Fail();
    bool failed = false;
    HWND lastControl = nullptr;
};

// Text of an edit, combo box or static.
PLATFORM_API void DDX_Text(CDataExchange *dx, int id, std::wstring &value);
// A decimal integer in an edit; a text that is not one fails the exchange.
PLATFORM_API void DDX_Text(CDataExchange *dx, int id, int &value);
PLATFORM_API void DDX_Text(CDataExchange *dx, int id, UINT &value);
// Check box mark: 0, 1 (2 indeterminate).
PLATFORM_API void DDX_Check(CDataExchange *dx, int id, int &value);
// Index of the marked radio button in the group that starts at id (-1: none marked).
PLATFORM_API void DDX_Radio(CDataExchange *dx, int id, int &value);
// Selected index of a combo box (-1: none).
PLATFORM_API void DDX_CBIndex(CDataExchange *dx, int id, int &index);
// Text of a combo box; loading selects the first entry starting with value, if any, and
// sets the text of an editable combo box.
PLATFORM_API void DDX_CBString(CDataExchange *dx, int id, std::wstring &value);
// Makes control a view of the dialog's control id (once; later exchanges do nothing).
PLATFORM_API void DDX_Control(CDataExchange *dx, int id, CWnd &control);

class PLATFORM_API CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd *parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    void EndDialog(int result);
    // TRUE: controls to members; FALSE: members to controls. FALSE when an exchange failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    UINT TemplateId() const { return templateId_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

protected:
    virtual BOOL OnInitDialog(); // TRUE: the system sets the focus
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange *dx);

private:
    friend struct ::platform::ui::DialogAccess;
    UINT templateId_;
    CWnd *parent_;
    bool running_ = false;
    bool ended_ = false;
    int result_ = 0;
};

// The standard file-open dialog (GetOpenFileNameW). The filter uses "|" between its parts:
// "Log de GPS(*.LOG)|*.log||". DoModal returns IDOK or IDCANCEL.
class PLATFORM_API CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension = nullptr, LPCWSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY, LPCWSTR filter = nullptr, CWnd *parent = nullptr);
    virtual ~CFileDialog();
    virtual INT_PTR DoModal();
    // The chosen device path ("\Host\tmp\track.log").
    std::wstring GetPathName() const { return path_; }
    // The chosen file's name without its folder.
    std::wstring GetFileName() const;
    OPENFILENAMEW m_ofn;

private:
    std::wstring filter_;
    std::wstring defExt_;
    std::wstring path_;
    WCHAR buffer_[MAX_PATH];
};
