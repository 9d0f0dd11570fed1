// CGdiImage: a picture held as a device-independent bitmap, decoded with
// GDI+ (which the program must have started). A picture with an alpha
// channel becomes a 32-bit bitmap with alpha, any other a 24-bit bitmap.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <ole2.h>

class CGdiImage {
public:
    CGdiImage() = default;
    ~CGdiImage() { Destroy(); }
    CGdiImage(const CGdiImage&) = delete;
    CGdiImage& operator=(const CGdiImage&) = delete;

    // Decodes a picture from a stream or a file; replaces the held one.
    // S_OK on success, E_FAIL (and no picture) otherwise.
    HRESULT Load(IStream* stream);
    HRESULT Load(LPCWSTR path);
    void Destroy();

    bool IsNull() const { return m_hBitmap == nullptr; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBPP() const { return m_bpp; }
    bool HasAlpha() const { return m_bpp == 32; }
    // Rows run top-down; the pitch is the byte distance between them.
    int GetPitch() const { return m_pitch; }
    BYTE* GetPixelAddress(int x, int y) const;
    operator HBITMAP() const { return m_hBitmap; }

    // Blends a part of the picture onto a DC (AlphaBlend); sourceFormat is
    // AC_SRC_ALPHA for per-pixel alpha (premultiplied) or 0.
    BOOL AlphaBlend(HDC dest, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                    BYTE constantAlpha, BYTE sourceFormat) const;
    // Draws a part of the picture: blended by its per-pixel alpha when it has
    // one, copied otherwise.
    BOOL Draw(HDC dest, int xDest, int yDest, int width, int height, int xSrc, int ySrc) const;

private:
    HRESULT LoadFromBitmap(void* gdiplusBitmap);

    HBITMAP m_hBitmap = nullptr;
    BYTE* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    int m_pitch = 0;
};

// A stream over a copy of a resource of the program module (a movable global
// memory block that the stream frees); null when the resource is missing.
// The caller releases the stream.
IStream* CreateResourceStream(UINT id, LPCWSTR type);
