// Device-context classes over the GDI calls of platform/ui/gdi.h.
#pragma once

#include <platform/ui/gdi.h>
#include <platform/ui/wnd.h>

// Wraps a device context handle and passes drawing calls on to the GDI functions. How the handle
// is given up depends on its source: a context made by CreateCompatibleDC sets owned_ and is
// deleted by the base destructor, while the paint and client variants leave owned_ false and end
// or release theirs in their own destructors.
class CDC {
public:
    CDC() = default;
    virtual ~CDC() {
        if (owned_ && m_hDC)
            ::DeleteDC(m_hDC);
    }
    // A copy would hold the same handle, and both destructors would delete it.
    CDC(const CDC &) = delete;
    CDC &operator=(const CDC &) = delete;

    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    BOOL CreateCompatibleDC(CDC *dc) {
        // A null dc passes a null handle, which asks for a memory context compatible with the
        // screen.
        m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
        owned_ = m_hDC != nullptr;
        return owned_;
    }
    BOOL DeleteDC() {
        BOOL ok = ::DeleteDC(m_hDC);
        // Clearing both fields keeps the destructor from deleting the handle a second time.
        m_hDC = nullptr;
        owned_ = false;
        return ok;
    }
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    // Returns the previously selected object, which callers keep to select back later.
    HGDIOBJ SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    void FillRect(const RECT *rect, HBRUSH brush) { ::FillRect(m_hDC, rect, brush); }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    POINT MoveTo(int x, int y) {
        POINT p{0, 0};
        ::MoveToEx(m_hDC, x, y, &p);
        return p;
    }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format) {
        return ::DrawTextW(m_hDC, text, count, rect, format);
    }
    BOOL BitBlt(int x, int y, int w, int h, CDC *src, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
    }

private:
    bool owned_ = false;
};

class CPaintDC : public CDC {
public:
    // The window handle is kept because EndPaint needs the same window and the m_ps filled here;
    // wnd must not be null.
    explicit CPaintDC(CWnd *wnd) : hwnd_(wnd->m_hWnd) { m_hDC = ::BeginPaint(hwnd_, &m_ps); }
    ~CPaintDC() override {
        ::EndPaint(hwnd_, &m_ps);
        m_hDC = nullptr;
    }
    PAINTSTRUCT m_ps{};

private:
    HWND hwnd_;
};

class CClientDC : public CDC {
public:
    // GetDC must be paired with ReleaseDC on the same window, hence the stored handle.
    explicit CClientDC(CWnd *wnd) : hwnd_(wnd->m_hWnd) { m_hDC = ::GetDC(hwnd_); }
    ~CClientDC() override {
        ::ReleaseDC(hwnd_, m_hDC);
        m_hDC = nullptr;
    }

private:
    HWND hwnd_;
};
