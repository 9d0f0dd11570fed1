/*
 * Paints a push button from one frame of a picture strip and tells the parent about presses and
 * releases. Loading prepares the pixels once and fits an existing window to a frame. After that,
 * the mouse handlers keep mouseOver, OnPaint picks the frame from it and the enabled state, and
 * drawFrame composes ground, frame and caption off screen. Mouse moves skip OnPaint and draw the
 * hover frame directly. The parent must answer WM_ERASEBKGND and WM_PRINTCLIENT on a DC whose
 * origin has been moved.
 */
#include "bitmap_button_ex.h"

IMPLEMENT_DYNAMIC(CBitmapButtonEx, CWnd)

BEGIN_MESSAGE_MAP(CBitmapButtonEx, CWnd)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_ENABLE()
END_MESSAGE_MAP()

CBitmapButtonEx::~CBitmapButtonEx()
{
    image.Destroy();
}

BOOL CBitmapButtonEx::loadFromResource(UINT id, BOOL drawText)
{
    // The old picture goes first, so a missing resource answers FALSE and also leaves the button
    // without one.
    image.Destroy();
    IStream* stream = CreateResourceStream(id, L"PNG");
    if (!stream)
        return FALSE;
    image.Load(stream);  // a decoding failure leaves the button without a picture
    stream->Release();
    return finishLoad(drawText);
}

BOOL CBitmapButtonEx::loadFromFile(LPCTSTR path, BOOL drawText)
{
    if (FAILED(image.Load(path)))
        return FALSE;
    return finishLoad(drawText);
}

BOOL CBitmapButtonEx::finishLoad(BOOL drawText)
{
    // Must run just once per load, as it changes the pixels in place: at alpha 128 a colour of 200
    // becomes 100, and a second pass would make it 50.
    premultiplyAlpha();
    showText = drawText;
    if (IsWindow())
        sizeToFrame();
    return TRUE;
}

void CBitmapButtonEx::sizeToFrame()
{
    if (image.IsNull() || !IsWindow())
        return;
    CRect rect;
    GetWindowRect(&rect);
    // MoveWindow takes a child's position in the parent's client coordinates, while GetWindowRect
    // answers in screen coordinates.
    if (HWND parent = GetParentHwnd())
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&rect), 2);
    MoveWindow(rect.left, rect.top, frameWidth(), image.GetHeight(), TRUE);
}

BOOL CBitmapButtonEx::placeBeside(CWnd* other, int dx, int dy)
{
    if (!other || !other->IsWindow())
        return FALSE;
    HWND parent = GetParentHwnd();
    if (!parent)
        return TRUE;
    CRect otherRect;
    other->GetWindowRect(&otherRect);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&otherRect), 2);
    CRect own;
    GetWindowRect(&own);
    const int width = image.IsNull() ? own.Width() : frameWidth();
    const int height = image.IsNull() ? own.Height() : image.GetHeight();
    // With both offsets non-negative the second move wins, and the button ends below the other
    // window; a negative offset skips its move.
    if (dx >= 0)
        MoveWindow(otherRect.right + dx, otherRect.top, width, height, TRUE);
    if (dy >= 0)
        MoveWindow(otherRect.left, otherRect.bottom + dy, width, height, TRUE);
    return TRUE;
}

void CBitmapButtonEx::premultiplyAlpha()
{
    if (image.GetBPP() != 32 || image.GetWidth() <= 0)
        return;
    for (int y = 0; y < image.GetHeight(); ++y) {
        // The address is fetched anew for each row, so the loop assumes nothing about row padding
        // or direction.
        BYTE* pixel = image.GetPixelAddress(0, y);
        for (int x = 0; x < image.GetWidth(); ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            pixel[0] = static_cast<BYTE>(pixel[0] * alpha / 255);
            pixel[1] = static_cast<BYTE>(pixel[1] * alpha / 255);
            pixel[2] = static_cast<BYTE>(pixel[2] * alpha / 255);
        }
    }
}

void CBitmapButtonEx::setTextColour(COLORREF colour)
{
    textColour = colour;
}

BOOL CBitmapButtonEx::enable(BOOL enabled)
{
    const BOOL previous = EnableWindow(enabled);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return previous;
}

BOOL CBitmapButtonEx::drawText(CDC* dc)
{
    if (!dc || !dc->GetSafeHdc())
        return FALSE;
    HGDIOBJ oldFont = dc->SelectObject(GetFont());
    const CString caption = GetWindowText();
    CRect rect;
    GetClientRect(&rect);
    // A client area 100 wide shrinks to 6..94; half of those 88 pixels is then added to the left
    // edge, so the caption runs from 50 to 94.
    rect.InflateRect(-6, -4);
    rect.left += rect.Width() / 2;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(textColour);
    dc->DrawText(caption, -1, &rect, DT_VCENTER | DT_SINGLELINE);
    if (oldFont)
        dc->SelectObject(oldFont);
    return TRUE;
}

void CBitmapButtonEx::drawFrame(HDC target, int frame)
{
    CRect client;
    GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    CDC screen(target);
    CDC memory;
    CBitmap bitmap;
    if (!memory.CreateCompatibleDC(&screen) || !bitmap.CreateCompatibleBitmap(&screen, client.Width(), client.Height()))
        return;
    HGDIOBJ oldBitmap = memory.SelectObject(bitmap);

    // The ground: the parent's face under the button, drawn by the parent
    // into our bitmap with its origin moved to the button's corner.
    HWND parent = GetParentHwnd();
    if (parent) {
        // For a button at (600, 457) in the parent the origin becomes (-600, -457), so the
        // parent's pixel there lands on the bitmap's (0, 0).
        CRect inParent(client);
        ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<LPPOINT>(&inParent), 2);
        POINT oldOrigin;
        ::SetViewportOrgEx(memory, -inParent.left, -inParent.top, &oldOrigin);
        ::SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory.GetSafeHdc()), 0);
        ::SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory.GetSafeHdc()), PRF_CLIENT);
        ::SetViewportOrgEx(memory, oldOrigin.x, oldOrigin.y, nullptr);
    } else {
        ::FillRect(memory, &client, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    }

    // In a strip 400 wide each frame is 100 wide, and frame 3 starts at x = 300.
    image.AlphaBlend(memory, 0, 0, frameWidth(), image.GetHeight(), frame * frameWidth(), 0, 255,
                     image.HasAlpha() ? AC_SRC_ALPHA : 0);
    if (showText)
        drawText(&memory);

    ::BitBlt(target, 0, 0, client.Width(), client.Height(), memory, 0, 0, SRCCOPY);
    // The bitmap is destroyed before the memory DC, and GDI cannot delete a bitmap that is still
    // selected.
    memory.SelectObject(oldBitmap);
}

void CBitmapButtonEx::OnPaint()
{
    {
        // Validates the window even when there is no picture; otherwise WM_PAINT would keep
        // coming.
        CPaintDC validate(m_hWnd);
    }
    if (image.IsNull())
        return;
    int frame = kFrameDisabled;
    if (IsWindowEnabled())
        frame = mouseOver ? kFrameHover : kFrameNormal;
    // A client DC is not clipped to the update region, so the whole button is drawn even when
    // OnEnable sends WM_PAINT with nothing invalid.
    CClientDC dc(m_hWnd);
    drawFrame(dc, frame);
}

BOOL CBitmapButtonEx::OnEraseBkgnd(CDC*)
{
    // The frames are drawn over a copy of the parent's face; erasing here
    // would only flicker.
    return FALSE;
}

void CBitmapButtonEx::OnMouseMove(UINT, CPoint)
{
    // Leave tracking ends once WM_MOUSELEAVE is delivered, so every move requests it again.
    TRACKMOUSEEVENT track = {};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    track.dwHoverTime = 1;
    ::TrackMouseEvent(&track);
    mouseOver = true;
    if (!image.IsNull()) {
        CClientDC dc(m_hWnd);
        drawFrame(dc, kFrameHover);
    }
    Default();
}

void CBitmapButtonEx::OnMouseLeave()
{
    mouseOver = false;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CBitmapButtonEx::OnLButtonDown(UINT, CPoint)
{
    Default();
    // The press shows the normal frame; the next mouse move brings the
    // hover frame back.
    mouseOver = false;
    Invalidate(FALSE);
    if (HWND parent = GetParentHwnd())
        ::PostMessageW(parent, WM_BITMAPBUTTON_DOWN, static_cast<WPARAM>(GetDlgCtrlID()),
                       reinterpret_cast<LPARAM>(m_hWnd));
}

void CBitmapButtonEx::OnLButtonUp(UINT, CPoint)
{
    // The standard procedure sends BN_CLICKED from here, so the parent handles the click before
    // WM_BITMAPBUTTON_UP. With the mouse captured, a release outside the button is still reported,
    // though it is no click.
    Default();
    if (HWND parent = GetParentHwnd())
        ::SendMessageW(parent, WM_BITMAPBUTTON_UP, static_cast<WPARAM>(GetDlgCtrlID()),
                       reinterpret_cast<LPARAM>(m_hWnd));
}

void CBitmapButtonEx::OnEnable(BOOL)
{
    // The enabled state has already changed when WM_ENABLE arrives, so OnPaint picks the right
    // frame.
    SendMessage(WM_PAINT);
}
