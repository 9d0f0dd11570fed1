#include "png_image.h"

#include <gdiplus.h>

// GDI+ objects come from GdipAlloc, which answers null when memory is short
// rather than throwing: this file is built with -fcheck-new, so such a null
// skips the constructor and reaches the check below.
Gdiplus::Image* DecodeImage(IStream* stream)
{
    if (!stream)
        return nullptr;
    Gdiplus::Image* image = new Gdiplus::Image(stream);
    if (!image)
        return nullptr;
    if (image->GetLastStatus() != Gdiplus::Ok) {
        delete image;
        return nullptr;
    }
    return image;
}
