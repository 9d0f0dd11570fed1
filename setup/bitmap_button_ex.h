// CBitmapButtonEx: a push button drawn from a PNG strip of four frames side
// by side: 0 normal, 1 mouse over, 2 unused, 3 disabled, with optional
// caption text over the right half. It is bound to a push button of a dialog
// template, whose own window procedure still gives focus, capture and
// BN_CLICKED; all drawing is its own.
#pragma once

#include "winlib.h"

// Notifications to the parent: wParam the control id, lParam the button's
// window handle.
#define WM_BITMAPBUTTON_DOWN (WM_USER + 100)  // posted on a left-button press
#define WM_BITMAPBUTTON_UP   (WM_USER + 101)  // sent on a left-button release

class CBitmapButtonEx : public CWnd {
    DECLARE_DYNAMIC(CBitmapButtonEx)
public:
    CBitmapButtonEx() = default;
    ~CBitmapButtonEx() override;

    // Loads the strip from a PNG resource or a file and sizes the window to
    // one frame, keeping its top-left corner. drawText: draw the caption.
    virtual BOOL loadFromResource(UINT id, BOOL drawText);
    virtual BOOL loadFromFile(LPCTSTR path, BOOL drawText);
    // Sizes the window to one frame, keeping its top-left corner.
    virtual void sizeToFrame();
    // dx >= 0: dx pixels right of the other window, tops level; then
    // dy >= 0: dy pixels below it, left edges level.
    virtual BOOL placeBeside(CWnd* other, int dx, int dy);
    // Multiplies colour by alpha, as per-pixel AlphaBlend expects.
    virtual void premultiplyAlpha();
    virtual void setTextColour(COLORREF colour);
    // Enables or disables the button and repaints it at once; answers the
    // previous state as EnableWindow does.
    virtual BOOL enable(BOOL enabled);
    // Draws the caption, left-aligned in the right half, centred vertically.
    virtual BOOL drawText(CDC* dc);

    // Frames of the strip.
    enum { kFrameNormal = 0, kFrameHover = 1, kFrameDisabled = 3, kFrameCount = 4 };

protected:
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnMouseMove(UINT flags, CPoint point);
    void OnMouseLeave();
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnEnable(BOOL enabled);

    DECLARE_MESSAGE_MAP()

private:
    BOOL finishLoad(BOOL drawText);
    int frameWidth() const { return image.GetWidth() / kFrameCount; }
    // Draws a frame (with the caption) onto the button: off screen over the
    // parent's face under the button, then copied in one piece, so a frame
    // never shows through the one before it.
    void drawFrame(HDC target, int frame);

    CGdiImage image;
    BOOL showText = FALSE;
    COLORREF textColour = RGB(0x9F, 0xA6, 0xAA);
    // From the first mouse move until the leave notification.
    bool mouseOver = false;
};
