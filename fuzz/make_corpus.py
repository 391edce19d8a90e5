#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, valid program for its target's byte format (see the
target's source), chosen to reach the main paths at once. Run again after
changing a target's format; the files are committed.
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def s32(v):
    return struct.pack("<i", v)


# ---- kanji: [size kind][u16 size][locale][text] NUL, repeated -------------
def kanji_string(text, size=1024, locale=0):
    return bytes([0]) + u16(size) + bytes([locale]) + text + b"\0"


def kanji():
    esc = b"\x1b"
    write("kanji", "ascii", kanji_string(b"abc"))
    write("kanji", "sjis", kanji_string(b"\x82\xa0\xb1\xb6\xde\xca\xdf\xb1\xde\xde"))
    write("kanji", "jis", kanji_string(esc + b"$B\x24\x22\n" + esc + b"(Bx" + esc + b"(I\x31"))
    write("kanji", "euc_then_sjis",
          kanji_string(b"\xa4\xf0\x8e\xb1z") + kanji_string(b"\x82\xa0", 3))
    write("kanji", "kana_locale", kanji_string(b"\xb6\xde", 1024, 1))
    write("kanji", "nec", kanji_string(esc + b"Kabc"))
    write("kanji", "overflow", kanji_string(b"\x82\xa0" + b"\xb1" * 600))
    write("kanji", "sizes", kanji_string(b"abc", 3) + kanji_string(b"abc", 4) +
          bytes([7]) + s32(1025) + bytes([0]) + b"x\0")


# ---- memctx: [mode][size...] then [op][args...] ------------------------------
def refusing(op, twice):
    """The op byte for operation op (its value modulo 13) with one (or, when
    twice, two) allocations refused during it."""
    flags = 0xC0 if twice else 0x80
    return next(b for b in range(flags, 256) if b % 13 == op and (b & 0xC0) == flags)


def memctx():
    # Fresh context of 16 bytes; putC, putBuf, seek, getBuf, extraction.
    fresh = bytes([0]) + u16(16)
    prog = fresh
    prog += bytes([0]) + u16(0x41)                       # putC 'A'
    prog += bytes([1, 20]) + bytes(range(20))            # putBuf 20 bytes
    prog += bytes([2]) + u16(5000) + bytes([7])          # large putBuf
    prog += bytes([6, 0]) + u16(3)                       # seek 3
    prog += bytes([4]) + u16(10)                         # getBuf 10
    prog += bytes([5, 2])                                # getWord
    prog += bytes([3]) + s32(0x12345678) + bytes([1])    # putInt
    prog += bytes([9])                                   # zero-sized transfers
    prog += bytes([8])                                   # extraction
    prog += bytes([1, 4]) + b"wxyz"                      # write after extraction
    write("memctx", "basic", prog)
    # Adopted block, then reads past the end.
    adopted = bytes([1, 6]) + b"abcdef"
    write("memctx", "adopted", adopted + bytes([4]) + u16(10) + bytes([4]) + u16(1) +
          bytes([5, 0]) + bytes([10]) + u16(2) + bytes([5, 3]))
    # Growth refused once (absorbed) and twice (context invalid for good).
    refused = fresh + bytes([refusing(2, False)]) + u16(100) + bytes([1])
    refused += bytes([refusing(2, True)]) + u16(4000) + bytes([2])
    refused += bytes([1, 3]) + b"abc" + bytes([4]) + u16(50) + bytes([8])
    write("memctx", "refused", refused)
    write("memctx", "huge_seek", fresh + bytes([refusing(6, True), 0xF4]) + bytes([8]))


# ---- draw: three [w][h], then [op][image][other][args...] -------------------
def draw():
    sizes = bytes([9, 7, 2, 2, 4, 3])

    def num(v):  # the in-range form of Input::number for lo = -64
        return bytes([0]) + u16(v + 64)

    def col(v):
        return bytes([0, v])

    prog = sizes
    prog += bytes([2, 0, 0]) + bytes([0]) + u16(555) + bytes([0]) + u16(300) + bytes([0]) + u16(300)
    prog += bytes([2, 1, 0]) + bytes([0]) + u16(300) + bytes([0]) + u16(300) + bytes([0]) + u16(555)
    prog += bytes([0, 0, 0]) + num(3) + num(2) + col(1)
    prog += bytes([8, 0, 1])                             # brush
    prog += bytes([9, 0, 2])                             # tile
    prog += bytes([7, 0, 0, 4]) + col(1) + bytes([0xB0 + 1]) + bytes([0xB0 + 5]) + bytes([0xB0 + 2])
    for op in (0,):
        for c in (0xB0 + 1, 0xB0 + 2, 0xB0 + 3, 0xB0 + 4):
            prog += bytes([op, 0, 0]) + num(4) + num(4) + bytes([c])
    prog += bytes([10, 2, 0]) + num(0) + num(0) + num(1) + num(1) + num(5) + num(5) + num(5) + num(5) + num(50)
    prog += bytes([11, 0, 2]) + num(1) + num(1) + num(0) + num(0) + num(3) + num(3) + num(3) + num(3) + num(50)
    prog += bytes([12, 0, 0]) + num(2) + num(1) + num(0) + num(0) + num(6) + num(6) + num(6) + num(6) + num(30)
    prog += bytes([13, 1, 0]) + num(0) + num(0) + num(0) + num(0) + num(2) + num(2) + num(9) + num(7) + num(0)
    prog += bytes([14, 0, 1, 15, 2, 0, 3, 0, 0]) + bytes([0]) + u16(64 + 8)
    prog += bytes([1, 0, 0]) + num(3) + num(2)
    write("draw", "tour", prog)


TARGETS = {"kanji": kanji, "memctx": memctx, "draw": draw}

if __name__ == "__main__":
    for name in sys.argv[1:] or TARGETS:
        TARGETS[name]()
