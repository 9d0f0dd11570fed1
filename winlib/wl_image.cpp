/*
 * Turns encoded pictures into DIB sections and draws them. Both Load overloads drop the held
 * picture, let GDI+ open the source and pass it to LoadFromBitmap, which copies the pixels into a
 * section that GDI can select and callers can address directly. Draw and AlphaBlend borrow a
 * temporary memory DC for each call. CreateResourceStream supplies a stream from the program's
 * resources, which the stream overload of Load can read.
 */
#include "wl_image.h"

#include <gdiplus.h>

#include <string.h>

namespace {

// Runs a function with a memory DC that holds the picture's bitmap.
template <typename Fn>
BOOL WithBitmapDC(HBITMAP bitmap, Fn fn)
{
    HDC memory = ::CreateCompatibleDC(nullptr);
    if (!memory)
        return FALSE;
    // A bitmap can be selected into only one DC at a time, so the old object is put back before
    // the DC is deleted; otherwise the picture would stay tied to it.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    const BOOL ok = fn(memory);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    return ok;
}

} // namespace

void CGdiImage::Destroy()
{
    if (m_hBitmap)
        ::DeleteObject(m_hBitmap);
    // The pixel memory belongs to the section and goes with it, so m_bits must be cleared along
    // with the handle.
    m_hBitmap = nullptr;
    m_bits = nullptr;
    m_width = m_height = m_bpp = m_pitch = 0;
}

HRESULT CGdiImage::Load(IStream* stream)
{
    Destroy();
    if (!stream)
        return E_FAIL;
    Gdiplus::Bitmap bitmap(stream);
    return LoadFromBitmap(&bitmap);
}

HRESULT CGdiImage::Load(LPCWSTR path)
{
    Destroy();
    if (!path)
        return E_FAIL;
    Gdiplus::Bitmap bitmap(path);
    return LoadFromBitmap(&bitmap);
}

HRESULT CGdiImage::LoadFromBitmap(void* gdiplusBitmap)
{
    Gdiplus::Bitmap& bitmap = *static_cast<Gdiplus::Bitmap*>(gdiplusBitmap);
    // GDI+ constructors report failure through the status, so an unreadable or undecodable source
    // is caught here.
    if (bitmap.GetLastStatus() != Gdiplus::Ok)
        return E_FAIL;
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());
    if (width <= 0 || height <= 0)
        return E_FAIL;
    const bool alpha = (bitmap.GetPixelFormat() & PixelFormatAlpha) != 0;
    const int bpp = alpha ? 32 : 24;
    // DIB rows are padded to a multiple of 4 bytes. A 24-bit picture 5 pixels wide needs 120 bits:
    // (120 + 31) / 32 = 4 words, so the pitch is 16 bytes, one of them padding.
    const int pitch = ((width * bpp + 31) / 32) * 4;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits) {
        if (dib)
            ::DeleteObject(dib);
        return E_FAIL;
    }

    // Let GDI+ write the pixels straight into the section.
    Gdiplus::Rect all(0, 0, width, height);
    Gdiplus::BitmapData data = {};
    data.Width = static_cast<UINT>(width);
    data.Height = static_cast<UINT>(height);
    data.Stride = pitch;
    data.PixelFormat = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    data.Scan0 = bits;
    // With the user-buffer flag LockBits converts into Scan0 at the given stride, so both must
    // describe the section exactly. The lock is read-only, so unlocking writes nothing back to the
    // source.
    const Gdiplus::Status status = bitmap.LockBits(
        &all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, data.PixelFormat, &data);
    if (status != Gdiplus::Ok) {
        ::DeleteObject(dib);
        return E_FAIL;
    }
    bitmap.UnlockBits(&data);

    // The members are set only after every step has succeeded; a failed load leaves the object
    // empty, as Destroy left it.
    m_hBitmap = dib;
    m_bits = static_cast<BYTE*>(bits);
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_pitch = pitch;
    return S_OK;
}

BYTE* CGdiImage::GetPixelAddress(int x, int y) const
{
    if (!m_bits || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return nullptr;
    // With a pitch of 16 and 3 bytes per pixel, pixel (2, 1) lies at 16 + 6 = 22 bytes from the
    // start.
    return m_bits + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * (m_bpp / 8);
}

BOOL CGdiImage::AlphaBlend(HDC dest, int xDest, int yDest, int width, int height, int xSrc,
                           int ySrc, BYTE constantAlpha, BYTE sourceFormat) const
{
    if (!m_hBitmap || !dest)
        return FALSE;
    BLENDFUNCTION blend = { AC_SRC_OVER, 0, constantAlpha, sourceFormat };
    return WithBitmapDC(m_hBitmap, [&](HDC source) {
        return ::AlphaBlend(dest, xDest, yDest, width, height, source, xSrc, ySrc, width, height, blend);
    });
}

BOOL CGdiImage::Draw(HDC dest, int xDest, int yDest, int width, int height, int xSrc, int ySrc) const
{
    if (!m_hBitmap || !dest)
        return FALSE;
    if (HasAlpha())
        return AlphaBlend(dest, xDest, yDest, width, height, xSrc, ySrc, 255, AC_SRC_ALPHA);
    return WithBitmapDC(m_hBitmap, [&](HDC source) {
        return ::BitBlt(dest, xDest, yDest, width, height, source, xSrc, ySrc, SRCCOPY);
    });
}

IStream* CreateResourceStream(UINT id, LPCWSTR type)
{
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!info)
        return nullptr;
    HGLOBAL loaded = ::LoadResource(module, info);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    const DWORD size = ::SizeofResource(module, info);
    if (!bytes || size == 0)
        return nullptr;
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block)
        return nullptr;
    void* target = ::GlobalLock(block);
    if (!target) {
        ::GlobalFree(block);
        return nullptr;
    }
    memcpy(target, bytes, size);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last release; the block is freed
    // here only when no stream took it over.
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
        ::GlobalFree(block);
        return nullptr;
    }
    return stream;
}
