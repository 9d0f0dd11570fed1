// Decoding the installer's PNG pictures with GDI+.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace Gdiplus {
class Image;
}

// The picture in the stream, or null when it cannot be decoded or GDI+ has
// no memory left for it. The caller owns the picture.
Gdiplus::Image* DecodeImage(IStream* stream);
