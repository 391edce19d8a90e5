#!/usr/bin/python3
"""Builds the tiny TrueType fonts the test suite renders with.

Every glyph is made of axis-aligned boxes whose edges lie on multiples of
64 font units.  With 1024 units per em, 12 points at 96 dpi is 16 pixels
per em, so 64 units are exactly one pixel and every pixel of a glyph is
either fully covered or empty -- except the "H" glyph, whose right edge
sits half-way through a pixel on purpose, and the "F" glyph, which has no
symmetry at all so that flipped or mirrored rasters show.

The fonts differ only in their character maps.  tests/support/test_fonts.h
documents every font, code and box; keep the two in step.

Usage: make_test_fonts.py OUTPUT_DIRECTORY
"""

import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

UNITS_PER_EM = 1024
PIXEL = 64  # font units per pixel at 16 ppem
ASCENDER = 14 * PIXEL
DESCENDER = -4 * PIXEL

# Glyph shapes in pixels at 16 ppem.  Each shape is a list of closed
# polygons given as (x, y) points, y growing upward, listed clockwise as
# TrueType wants for filled contours.  Advances are in pixels too.


def box(x0, y0, x1, y1):
    return [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]


# The F: a stem on the left, a long bar on top, a short bar in the middle.
F_SHAPE = [(1, 0), (1, 10), (7, 10), (7, 8), (3, 8), (3, 6), (5, 6), (5, 4),
           (3, 4), (3, 0)]

GLYPHS = {
    # name: (contours, advance)
    ".notdef": ([box(1, 0, 2, 10)], 4),
    "space": ([], 8),
    "A": ([box(1, 0, 9, 8)], 10),
    "B": ([box(2, 0, 5, 12)], 7),
    "F": ([F_SHAPE], 8),
    "H": ([box(1, 0, 4.5, 8)], 6),
    "g": ([box(1, -3, 5, 6)], 6),
    "eacute": ([box(1, 0, 6, 11)], 7),
    "Euro": ([box(0, 2, 9, 7)], 10),
    "hiraA": ([box(1, -1, 13, 11)], 14),    # HIRAGANA LETTER A
    "kanjiA": ([box(2, 0, 12, 4)], 14),     # CJK U+4E9C
    "kanjiOne": ([box(1, 5, 13, 7)], 14),   # CJK U+4E00
}
GLYPH_ORDER = [".notdef", "space", "A", "B", "F", "H", "g", "eacute", "Euro",
               "hiraA", "kanjiA", "kanjiOne"]

ASCII = {0x20: "space", 0x41: "A", 0x42: "B", 0x46: "F", 0x48: "H",
         0x67: "g"}
UNICODE = {**ASCII, **{0xE9: "eacute", 0x20AC: "Euro", 0x3042: "hiraA",
                         0x4E9C: "kanjiA", 0x4E00: "kanjiOne"}}
# Mac Roman puts e-acute at 0x8E and the euro sign at 0xDB.
ROMAN = {**ASCII, **{0x8E: "eacute", 0xDB: "Euro"}}
SYMBOL = {0xF000 + code: name for code, name in ASCII.items()}
SJIS = {**ASCII, **{0x82A0: "hiraA", 0x889F: "kanjiA"}}
BIG5 = {**ASCII, **{0xC6A6: "hiraA", 0xA440: "kanjiOne"}}
# Korean Wansung (3, 5): a map the renderer does not handle.
WANSUNG = dict(ASCII)


def subtable(fmt, platform, encoding, mapping):
    table = CmapSubtable.newSubtable(fmt)
    table.platformID = platform
    table.platEncID = encoding
    table.language = 0
    table.cmap = dict(mapping)
    return table


def unicodeMap(mapping=UNICODE):
    return subtable(4, 3, 1, mapping)


def romanMap():
    return subtable(0, 1, 0, ROMAN)


def variationSequences():
    # A (0, 5) table maps code and selector pairs, not codes: it is no
    # character map, though its platform is Unicode's.
    table = subtable(14, 0, 5, {})
    table.uvsDict = {0xFE00: [(0x41, "B")]}
    return table


# A glyph program for "A" that keeps state between loads of the glyph, in
# the twilight zone (which outlives a glyph program): it raises the
# top-right point by the height of twilight point 0, then sets that height
# to two pixels.  Loaded from a fresh state the glyph keeps its box; a
# hinter that carries the twilight zone over from an earlier load gives it
# a box two pixels taller.
STATEFUL_HINTS = bytes([
    0x00,                 # SVTCA[y]: measure and move along y
    0xB0, 0, 0x15,        # SZP2 0: the twilight zone
    0xB0, 0, 0x46,        # GC[current] of twilight point 0: its height
    0xB0, 1, 0x15,        # SZP2 1: the glyph zone
    0xB0, 2, 0x2E,        # MDAP[no round] point 2: touched in y, not moved
    0xB0, 2, 0x23, 0x38,  # SHPIX point 2 by the height read
    0xB0, 0, 0x15,        # SZP2 0: the twilight zone
    0xB1, 0, 128, 0x48,   # SCFS: twilight point 0 at 128 (two pixels)
])


FONTS = {
    "unicode_roman.ttf": lambda: [romanMap(), unicodeMap()],
    "symbol.ttf": lambda: [subtable(4, 3, 0, SYMBOL)],
    "sjis.ttf": lambda: [subtable(4, 3, 2, SJIS)],
    "big5.ttf": lambda: [subtable(4, 3, 4, BIG5)],
    "roman.ttf": lambda: [romanMap()],
    "unicode_sjis.ttf": lambda: [unicodeMap(), subtable(4, 3, 2, SJIS)],
    "unhandled_map.ttf": lambda: [subtable(4, 3, 5, WANSUNG)],
    "unicode_variations.ttf": lambda: [subtable(4, 0, 3, UNICODE),
                                       variationSequences()],
    "stateful_hints.ttf": lambda: [unicodeMap()],
}
# Glyph programs by font, for the fonts that have any.
PROGRAMS = {"stateful_hints.ttf": {"A": STATEFUL_HINTS}}


def drawGlyph(contours):
    pen = TTGlyphPen(None)
    for contour in contours:
        points = [(round(x * PIXEL), round(y * PIXEL)) for x, y in contour]
        pen.moveTo(points[0])
        for point in points[1:]:
            pen.lineTo(point)
        pen.closePath()
    return pen.glyph()


def addPrograms(font, programs):
    from fontTools.ttLib.tables import ttProgram
    for name, code in programs.items():
        program = ttProgram.Program()
        program.fromBytecode(code)
        font["glyf"][name].program = program
    maxp = font["maxp"]
    maxp.maxZones = 2
    maxp.maxTwilightPoints = 1
    maxp.maxStackElements = 8
    maxp.maxSizeOfInstructions = max(len(c) for c in programs.values())


def buildFont(family, subtables, symbol, style="Regular", glyphs=None):
    shapes = dict(GLYPHS, **(glyphs or {}))
    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.setupGlyphOrder(GLYPH_ORDER)
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    # The cmap directory must be sorted by platform and encoding.
    cmap.tables = sorted(subtables, key=lambda t: (t.platformID, t.platEncID))
    fb.font["cmap"] = cmap
    glyphs = {name: drawGlyph(shapes[name][0]) for name in GLYPH_ORDER}
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    metrics = {}
    for name in GLYPH_ORDER:
        glyph = glyf[name]
        lsb = glyph.xMin if glyph.numberOfContours else 0
        metrics[name] = (shapes[name][1] * PIXEL, lsb)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENDER, descent=DESCENDER, lineGap=0)
    fb.setupNameTable({"familyName": family, "styleName": style})
    fb.setupOS2(sTypoAscender=ASCENDER, sTypoDescender=DESCENDER,
                sTypoLineGap=0, usWinAscent=ASCENDER,
                usWinDescent=-DESCENDER,
                ulCodePageRange1=(1 << 31) if symbol else 1)
    fb.setupPost()
    return fb.font


def writeBroken(outdir, reference):
    with open(reference, "rb") as f:
        data = f.read()
    # The table directory promises tables that are cut off.
    with open(os.path.join(outdir, "truncated.ttf"), "wb") as f:
        f.write(data[:100])
    with open(os.path.join(outdir, "garbage.ttf"), "wb") as f:
        f.write(b"This is plain text pretending to be a font.\n" * 8)
    with open(os.path.join(outdir, "empty.ttf"), "wb") as f:
        pass


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_fonts.py OUTPUT_DIRECTORY")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for fileName, maps in FONTS.items():
        family = "ZelTest " + fileName[:-4]
        font = buildFont(family, maps(), fileName == "symbol.ttf")
        if fileName in PROGRAMS:
            addPrograms(font, PROGRAMS[fileName])
        font.save(os.path.join(outdir, fileName))
    writeBroken(outdir, os.path.join(outdir, "unicode_roman.ttf"))
    writeStyles(os.path.join(outdir, "styles"))
    writeColorLayers(outdir)


def writeColorLayers(outdir):
    # "A" in two colour layers: the B box in palette red, then the H box in
    # the text colour (0xFFFF) over it.
    from fontTools.colorLib.builder import buildCOLR, buildCPAL
    font = buildFont("ZelTest colr", [unicodeMap()], False)
    font["COLR"] = buildCOLR({"A": [("B", 0), ("H", 0xFFFF)]}, version=0)
    font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0)]])
    font.save(os.path.join(outdir, "colr.ttf"))


def writeStyles(outdir):
    # One family in two faces that declare the same weight, the "Bold" one
    # first in name order (and so first in fontconfig's scan), with an A
    # two pixels taller: only the style names tell the faces apart.
    os.makedirs(outdir, exist_ok=True)
    bold = buildFont("ZelTest Styles", [unicodeMap()], False, "Bold",
                     {"A": ([box(1, 0, 9, 10)], 10)})
    bold.save(os.path.join(outdir, "a_bold.ttf"))
    regular = buildFont("ZelTest Styles", [unicodeMap()], False)
    regular.save(os.path.join(outdir, "b_regular.ttf"))


if __name__ == "__main__":
    main()
