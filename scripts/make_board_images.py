#!/usr/bin/env python3
"""Remakes the small HAL and boot-loader images of the shipped board kinds.

They are placeholders of realistic size (a few KiB: the boot ROM takes them
one word per USB request), a branch word followed by deterministic filler.
"""
import os
import random
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'share', 'platform')
IMAGES = [
    ('K7r/zorhal.bin', 2048, 1), ('K7r/bld.bin', 4096, 2), ('K7r/bld_emmc.bin', 4096, 3),
    ('H5x/zorhal.bin', 2048, 4), ('H5x/bld.bin', 3072, 5),
    ('M3s/zorhal.bin', 1024, 6), ('M3s/bld.bin', 2048, 7),
]

for rel, size, seed in IMAGES:
    rng = random.Random(seed)
    data = struct.pack('<I', 0xEA00000E) + bytes(rng.getrandbits(8) for _ in range(size - 4))
    with open(os.path.join(ROOT, rel), 'wb') as f:
        f.write(data)
