// Thin control classes: views of a dialog's controls (attach with DDX_Control or Attach)
// whose members send the control messages of platform/ui/controls.h.
#pragma once

#include <platform/ui/wnd.h>

#include <string>

// Each method turns a call into one synchronous SendMessageW to m_hWnd and casts the result back,
// so the control itself holds all state and these classes add no fields. An object must therefore
// be attached to a control's window before its methods are of use.
class CButton : public CWnd {
public:
    int GetCheck() const { return (int)::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0); }
    void SetCheck(int check) { ::SendMessageW(m_hWnd, BM_SETCHECK, (WPARAM)check, 0); }
};

class CEdit : public CWnd {
public:
    void SetSel(int start, int end) {
        ::SendMessageW(m_hWnd, EM_SETSEL, (WPARAM)start, (LPARAM)end);
    }
    DWORD GetSel() const { return (DWORD)::SendMessageW(m_hWnd, EM_GETSEL, 0, 0); }
    // The message writes through two DWORD pointers, so locals of that type receive the positions
    // before they are converted to int.
    void GetSel(int &start, int &end) const {
        DWORD s = 0, e = 0;
        ::SendMessageW(m_hWnd, EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
        start = (int)s;
        end = (int)e;
    }
    int GetLineCount() const { return (int)::SendMessageW(m_hWnd, EM_GETLINECOUNT, 0, 0); }
    // The message takes characters in wParam and lines in lParam, the reverse of this parameter
    // order.
    void LineScroll(int lines, int chars = 0) {
        ::SendMessageW(m_hWnd, EM_LINESCROLL, (WPARAM)chars, (LPARAM)lines);
    }
    BOOL SetReadOnly(BOOL readOnly = TRUE) {
        return (BOOL)::SendMessageW(m_hWnd, EM_SETREADONLY, (WPARAM)readOnly, 0);
    }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCWSTR text) {
        return (int)::SendMessageW(m_hWnd, CB_ADDSTRING, 0, (LPARAM)text);
    }
    int InsertString(int index, LPCWSTR text) {
        return (int)::SendMessageW(m_hWnd, CB_INSERTSTRING, (WPARAM)index, (LPARAM)text);
    }
    int GetCount() const { return (int)::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0); }
    int GetCurSel() const { return (int)::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0); }
    int SetCurSel(int index) { return (int)::SendMessageW(m_hWnd, CB_SETCURSEL, (WPARAM)index, 0); }
    void ResetContent() { ::SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0); }
    std::wstring GetLBText(int index) const {
        int n = (int)::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, (WPARAM)index, 0);
        // CB_ERR is -1, so a failed length query gives an empty string, which looks the same as an
        // empty entry.
        if (n < 0)
            return {};
        // The length excludes the terminator, which the copy also writes: "COM1" gives n = 4, a
        // buffer of 5, then a resize back to 4.
        std::wstring text((size_t)n + 1, L'\0');
        ::SendMessageW(m_hWnd, CB_GETLBTEXT, (WPARAM)index, (LPARAM)text.data());
        text.resize((size_t)n);
        return text;
    }
};

class CStatic : public CWnd {};
