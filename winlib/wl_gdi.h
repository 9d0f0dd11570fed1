// Points, rectangles, device contexts and the GDI objects drawn with them.
#pragma once

#include <windows.h>
#include <windowsx.h>

// windowsx.h names a macro after the window operation of CWnd.
#undef SubclassWindow

class CPoint : public POINT {
public:
    CPoint() { x = 0; y = 0; }
    CPoint(int px, int py) { x = px; y = py; }
};

class CRect : public RECT {
public:
    CRect() { SetRectEmpty(this); }
    CRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    CRect(const RECT& r) { ::CopyRect(this, &r); }

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return CPoint(left, top); }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
    bool PtInRect(POINT pt) const { return ::PtInRect(this, pt) != FALSE; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// A device context. The base class only wraps a handle; the derived classes
// own theirs and give it back when they go out of scope.
class CDC {
public:
    CDC() = default;
    explicit CDC(HDC hdc) : m_hDC(hdc) {}
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    // Makes an owned memory DC compatible with another DC.
    BOOL CreateCompatibleDC(CDC* other);

    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    COLORREF SetTextColor(COLORREF colour) { return ::SetTextColor(m_hDC, colour); }
    int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format)
    {
        return ::DrawTextW(m_hDC, text, count, rect, format);
    }
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, xSrc, ySrc, rop);
    }

    HDC m_hDC = nullptr;

protected:
    bool ownsMemoryDC = false;
};

// The DC of a WM_PAINT: BeginPaint on creation, EndPaint on destruction.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(HWND hwnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps = {};

private:
    HWND m_hWnd;
};

// The client-area DC of a window: GetDC on creation, ReleaseDC on destruction.
class CClientDC : public CDC {
public:
    explicit CClientDC(HWND hwnd);
    ~CClientDC() override;

private:
    HWND m_hWnd;
};

// An owned GDI bitmap.
class CBitmap {
public:
    CBitmap() = default;
    ~CBitmap() { DeleteObject(); }
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    void DeleteObject();
    operator HBITMAP() const { return m_hBitmap; }

    HBITMAP m_hBitmap = nullptr;
};

// A menu handle that the object does not own (a window's system menu).
class CMenu {
public:
    explicit CMenu(HMENU menu = nullptr) : m_hMenu(menu) {}
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr)
    {
        return ::AppendMenuW(m_hMenu, flags, id, text);
    }
    HMENU m_hMenu;
};
