#!/usr/bin/env python3
"""Checks Setup's resources: each PNG named in setup.rc under the id the
dialog and its buttons load has the size and colour type they are drawn
with (button strips of four frames, alpha where a picture is blended), and
the program icon holds entries every Windows version reads.

    check_images.py SETUP_SOURCE_DIR
"""
import os
import re
import struct
import sys

# id: (width, height, alpha)
EXPECTED = {
    145: (800, 560, False),   # the face
    132: (32, 32, True),      # check mark
    137: (32, 32, True),      # arrow
    141: (20, 20, True),      # warning
    144: (440, 44, False),    # Install strip, 4 x 110
    143: (440, 44, False),    # Complete strip, 4 x 110
    133: (304, 42, True),     # Close strip, 4 x 76
}


def png_header(path):
    with open(path, "rb") as f:
        data = f.read(33)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def main(source):
    defines = {}
    with open(os.path.join(source, "resource.h")) as f:
        for name, value in re.findall(r"#define\s+(\w+)\s+(\d+)", f.read()):
            defines[name] = int(value)
    with open(os.path.join(source, "setup.rc"), encoding="utf-8") as f:
        rc = f.read()
    pngs = {defines[name]: path for name, path in re.findall(r"^(\w+)\s+PNG\s+\"([^\"]+)\"", rc, re.M)}
    problems = []
    if set(pngs) != set(EXPECTED):
        problems.append("PNG resources %s, expected %s" % (sorted(pngs), sorted(EXPECTED)))
    for rid, (width, height, alpha) in sorted(EXPECTED.items()):
        if rid not in pngs:
            continue
        header = png_header(os.path.join(source, pngs[rid]))
        want = (width, height, 8, 6 if alpha else 2)
        if header != want:
            problems.append("PNG %d (%s): %s, expected %s (width, height, depth, colour type)"
                            % (rid, pngs[rid], header, want))
    icon = re.search(r"^IDR_MAINFRAME\s+ICON\s+\"([^\"]+)\"", rc, re.M)
    if not icon or defines.get("IDR_MAINFRAME") != 128:
        problems.append("no icon 128")
    else:
        with open(os.path.join(source, icon.group(1)), "rb") as f:
            data = f.read()
        count = struct.unpack_from("<HHH", data)[2]
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            if data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
                problems.append("icon entry %dx%d is PNG-compressed (Windows XP cannot read it)" % (w, h))
            sizes.append((w or 256, h or 256))
        if (16, 16) not in sizes or (32, 32) not in sizes:
            problems.append("icon sizes %s lack 16x16 or 32x32" % sizes)
    for p in problems:
        print("FAIL", p)
    if not problems:
        print("ok: %d pictures and the icon" % len(EXPECTED))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
