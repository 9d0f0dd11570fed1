#!/usr/bin/env python3
"""Writes a few small ARM ELF32 files as the fuzzer's starting corpus."""
import struct
import sys
from pathlib import Path


def elf(segments, sections, size=0x1400):
    names = b"\0" + b"".join(s[0] + b"\0" for s in sections) + b".shstrtab\0"
    ph_at = 52
    sh_at = ph_at + 32 * len(segments)
    count = len(sections) + 2
    names_at = sh_at + 40 * count
    body = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    head = struct.pack("<16sHHIIIIIHHHHHH",
                       b"\x7fELF\x01\x01\x01" + bytes(9), 2, 40, 1, 0,
                       ph_at, sh_at, 0, 52, 32, len(segments), 40, count, count - 1)
    table = b"".join(struct.pack("<8I", t, o, a, a, fs, ms, 5, 4) for t, o, a, fs, ms in segments)
    shdrs = bytes(40)
    offset = 1
    for name, typ, flags, addr, off, sz in sections:
        shdrs += struct.pack("<10I", offset, typ, flags, addr, off, sz, 0, 0, 4, 0)
        offset += len(name) + 1
    shdrs += struct.pack("<10I", offset, 3, 0, 0, names_at, len(names), 0, 0, 1, 0)
    meta = head + table + shdrs + names
    body[:len(meta)] = meta
    return bytes(body)


def main(folder):
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / "one.elf").write_bytes(
        elf([(1, 0x400, 0x100000, 0x102, 0x102)], [(b".text", 1, 6, 0x100000, 0x400, 0x102)]))
    (out / "two.elf").write_bytes(
        elf([(1, 0x400, 0x100000, 0x200, 0x300), (1, 0x800, 0x200000, 0x100, 0x200)],
            [(b".text", 1, 6, 0x100000, 0x400, 0x200), (b".bss", 8, 3, 0x100200, 0x600, 0x100),
             (b".data", 1, 3, 0x200000, 0x800, 0x100)]))
    (out / "later.elf").write_bytes(
        elf([(6, 0x34, 0, 0x20, 0x20), (1, 0x400, 0x100000, 0x400, 0x400)],
            [(b".vectors", 1, 6, 0x100040, 0x440, 0x40), (b".comment", 1, 0, 0, 0x500, 0x10)]))


if __name__ == "__main__":
    main(sys.argv[1])
