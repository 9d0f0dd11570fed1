#!/usr/bin/python3
"""Draws the installer's pictures: the dialog face, the step and status
icons, the button strips and the program icon.

Run with Debian's Python (python3-pil), from any folder:
    /usr/bin/python3 setup/res/make_images.py
The files land beside this script and are committed, so the build does not
need Pillow; run it again after changing a picture.
"""
import os
import struct
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

BLUE = (0x00, 0x50, 0xA4)        # the dialog's blue (ARGB 0xFF0050A4)
GREY = (0x71, 0x71, 0x71)        # the dialog's grey (ARGB 0xFF717171)
HEADER = (0xDD, 0xEC, 0xF9)      # light-blue header band
WHITE = (0xFF, 0xFF, 0xFF)
SCALE = 4                        # icons are drawn 4x and scaled down


def font(size, bold=True):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, name), size)
    except OSError:
        return ImageFont.load_default()


def save(image, name):
    image.save(os.path.join(HERE, name), optimize=True)


def smooth(draw_fn, size, mode="RGBA", ground=(0, 0, 0, 0)):
    """Draws at SCALE times the size and scales down for soft edges."""
    big = Image.new(mode, (size[0] * SCALE, size[1] * SCALE), ground)
    draw_fn(ImageDraw.Draw(big), SCALE)
    return big.resize(size, Image.LANCZOS)


def background():
    """145: the dialog face, 800x560, no alpha."""
    img = Image.new("RGB", (800, 560), WHITE)
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, 799, 149], fill=HEADER)
    d.line([0, 150, 799, 150], fill=(0xB9, 0xD3, 0xEC), width=2)
    d.text((48, 48), "Tavrel-Tool", font=font(40), fill=BLUE)
    d.text((50, 100), "Installation", font=font(18, bold=False), fill=(0x4A, 0x6F, 0x96))
    # Thin separator left of the Close button's corner.
    d.line([704, 10, 704, 32], fill=(0xB9, 0xD3, 0xEC), width=1)
    # A monitor with a camera before it, in the left half of the body.
    d.rounded_rectangle([70, 220, 330, 390], radius=10, fill=(0x3C, 0x45, 0x50))
    d.rectangle([84, 234, 316, 376], fill=(0xCF, 0xE3, 0xF6))
    d.polygon([(180, 390), (220, 390), (236, 440), (164, 440)], fill=(0x8A, 0x94, 0xA0))
    d.rounded_rectangle([130, 438, 270, 452], radius=5, fill=(0x6B, 0x75, 0x82))
    d.rounded_rectangle([250, 330, 360, 440], radius=14, fill=(0x22, 0x2A, 0x33))
    d.ellipse([272, 352, 338, 418], fill=(0x4B, 0x5A, 0x6C))
    d.ellipse([286, 366, 324, 404], fill=(0x0B, 0x12, 0x1A))
    d.ellipse([296, 374, 306, 384], fill=(0x9C, 0xC4, 0xEA))
    d.rectangle([262, 338, 280, 346], fill=(0xD0, 0x3A, 0x2E))
    save(img, "background.png")


def check_icon():
    """132: blue check mark, 32x32 with alpha."""
    def draw(d, s):
        d.line([(6 * s, 17 * s), (13 * s, 24 * s), (26 * s, 8 * s)], fill=BLUE + (255,),
               width=4 * s, joint="curve")
    save(smooth(draw, (32, 32)), "check.png")


def arrow_icon():
    """137: grey arrow pointing right, 32x32 with alpha."""
    def draw(d, s):
        d.rectangle([5 * s, 13 * s, 18 * s, 19 * s], fill=GREY + (255,))
        d.polygon([(17 * s, 6 * s), (28 * s, 16 * s), (17 * s, 26 * s)], fill=GREY + (255,))
    save(smooth(draw, (32, 32)), "arrow.png")


def warning_icon():
    """141: blue warning triangle, 20x20 with alpha."""
    def draw(d, s):
        d.polygon([(10 * s, 1 * s), (19 * s, 18 * s), (1 * s, 18 * s)], fill=BLUE + (255,))
        d.rectangle([9 * s, 7 * s, 11 * s, 12 * s], fill=WHITE + (255,))
        d.rectangle([9 * s, 14 * s, 11 * s, 16 * s], fill=WHITE + (255,))
    save(smooth(draw, (20, 20)), "warning.png")


def text_strip(word, colours, name):
    """A four-frame 440x44 strip of a text button, no alpha.

    colours: per frame (fill, border, text)."""
    img = Image.new("RGB", (440, 44), WHITE)
    d = ImageDraw.Draw(img)
    f = font(17)
    for i, (fill, border, text) in enumerate(colours):
        x = i * 110
        d.rounded_rectangle([x + 2, 2, x + 107, 41], radius=6, fill=fill, outline=border, width=2)
        left, top, right, bottom = d.textbbox((0, 0), word, font=f)
        d.text((x + 55 - (right - left) / 2 - left, 22 - (bottom - top) / 2 - top), word,
               font=f, fill=text)
    save(img, name)


def close_strip():
    """133: a cross in four frames of 76x42 with alpha; the hover and
    pressed frames put it on a blue square."""
    img = Image.new("RGBA", (304, 42), (0, 0, 0, 0))
    looks = [(None, (0x4A, 0x5A, 0x6C)), (BLUE, WHITE), ((0x00, 0x3F, 0x82), WHITE),
             (None, (0xB4, 0xB4, 0xB4))]
    for i, (square, cross) in enumerate(looks):
        def draw(d, s, square=square, cross=cross):
            if square:
                d.rectangle([0, 0, 76 * s - 1, 42 * s - 1], fill=square + (255,))
            d.line([(30 * s, 13 * s), (46 * s, 29 * s)], fill=cross + (255,), width=3 * s)
            d.line([(46 * s, 13 * s), (30 * s, 29 * s)], fill=cross + (255,), width=3 * s)
        img.paste(smooth(draw, (76, 42)), (i * 76, 0))
    save(img, "close.png")


def program_icon():
    """128: the program icon, a camera on a blue tile."""
    def draw(d, s):
        d.rounded_rectangle([1 * s, 1 * s, 46 * s, 46 * s], radius=9 * s, fill=BLUE + (255,))
        d.rounded_rectangle([9 * s, 15 * s, 39 * s, 36 * s], radius=4 * s, fill=WHITE + (255,))
        d.ellipse([17 * s, 18 * s, 31 * s, 32 * s], fill=BLUE + (255,))
        d.ellipse([21 * s, 22 * s, 27 * s, 28 * s], fill=WHITE + (255,))
        d.rectangle([14 * s, 11 * s, 22 * s, 15 * s], fill=WHITE + (255,))
    icon = smooth(draw, (48, 48))
    write_ico([icon.resize((n, n), Image.LANCZOS) for n in (16, 32, 48)], "setup.ico")


def write_ico(images, name):
    """An icon file with uncompressed 32-bit entries, which every Windows
    version reads (entries stored as PNG need Vista or later)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for img in images:
        w, h = img.size
        xor = b"".join(bytes((b, g, r, a)) for y in range(h - 1, -1, -1)
                       for (r, g, b, a) in (img.getpixel((x, y)) for x in range(w)))
        mask_row = ((w + 31) // 32) * 4
        mask = bytes(mask_row * h)  # all zero: the alpha channel decides
        dib = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask),
                          0, 0, 0, 0) + xor + mask
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(dib), offset)
        blobs += dib
        offset += len(dib)
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(header + entries + blobs)


def main():
    background()
    check_icon()
    arrow_icon()
    warning_icon()
    pale = (0xE6, 0xF0, 0xFA)
    pressed = (0xCC, 0xE0, 0xF5)
    off = ((0xF2, 0xF2, 0xF2), (0xC8, 0xC8, 0xC8), (0xA8, 0xA8, 0xA8))
    text_strip("Install", [(WHITE, BLUE, BLUE), (pale, BLUE, BLUE), (pressed, BLUE, BLUE), off],
               "install.png")
    dark = (0x33, 0x33, 0x33)
    text_strip("Complete", [(WHITE, dark, dark), (pale, BLUE, BLUE), (pressed, BLUE, BLUE), off],
               "complete.png")
    close_strip()
    program_icon()


if __name__ == "__main__":
    main()
