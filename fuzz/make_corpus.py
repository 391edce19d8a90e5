#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, valid program for its target's byte format (see the
target's source), chosen to reach the main paths at once. Run again after
changing a target's format; the files are committed.
"""
import os
import struct
import sys
import zlib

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

    # Font: 2 glyphs from code 65, 4 x 5, ink on every other pixel.
    font = bytes([1]) + bytes([0]) + u16(65 + 4) + bytes([3, 4]) + bytes([i % 2 for i in range(40)])
    prog = sizes + font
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

    shapes = sizes + font
    shapes += bytes([2, 0, 0]) + num(0) + num(0) + num(0)
    shapes += bytes([2, 0, 0]) + num(200) + num(10) + num(10)
    shapes += bytes([7, 0, 0, 3]) + col(1) + col(0) + bytes([0xB0 + 5])
    for op in range(17, 26):
        args = num(1) + num(2) + num(30) + num(20) + col(1)
        args += (col(1) if op == 24 else num(0)) + num(270)
        if op in (21, 22):
            args += bytes([5]) + num(2) + num(1) + num(8) + num(3) + num(5) + num(9) + num(0) + num(6)
        shapes += bytes([op, 0, 0]) + args
        shapes += bytes([op, 0, 0]) + num(-5) + num(3) + num(12) + num(9) + bytes([0xB0 + 1]) + num(0) + num(90)
        if op in (21, 22):
            shapes += bytes([3]) + num(0) + num(0) + num(6) + num(0) + num(3) + num(6)
    for kind in range(6):
        shapes += bytes([16, 0, 0]) + num(1) + num(6) + col(1) + bytes([kind])
        shapes += num(66) if kind < 2 else bytes([3]) + (b"ABC" if kind < 4 else u16(65) + u16(66) + u16(67))
    shapes += bytes([8, 0, 1]) + bytes([17, 0, 0]) + num(0) + num(0) + num(8) + num(6) + bytes([0xB0 + 2]) + num(0) + num(0)
    shapes += bytes([9, 0, 2]) + bytes([25, 0, 0]) + num(3) + num(3) + bytes([0xB0 + 4]) + num(0) + num(0)
    write("draw", "shapes", shapes)


# ---- png: PNG streams of every colour type, bit depth and tRNS form -----
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
         (1, 0, 2, 2), (0, 1, 1, 2)]


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    out, acc, bits = bytearray(), 0, 0
    for v in samples:
        acc = acc << depth | v
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(width, height, depth, color_type, pixel, extra=b"", interlace=0):
    """pixel(x, y) gives the samples of one pixel as a list."""
    def rows(xs, ys):
        return b"".join(b"\0" + pack_row([v for x in xs for v in pixel(x, y)], depth) for y in ys)
    if interlace:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, width, dx), range(y0, height, dy)
            if len(xs) and len(ys):
                raw += rows(xs, ys)
    else:
        raw = rows(range(width), range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def pngs():
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        write("png", "gray%d" % depth, png(5, 3, depth, 0, lambda x, y: [(x * 3 + y) % (top + 1)]))
    write("png", "gray8_trns", png(4, 4, 8, 0, lambda x, y: [x * 7], png_chunk(b"tRNS", b"\0\7")))
    write("png", "gray16_trns", png(3, 2, 16, 0, lambda x, y: [0x1234 * x],
                                    png_chunk(b"tRNS", b"\x12\x34")))
    plte = png_chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9]))
    for depth in (1, 2, 4, 8):
        write("png", "indexed%d" % depth, png(6, 2, depth, 3, lambda x, y: [(x + y) % 2], plte))
    write("png", "indexed_trns", png(4, 3, 8, 3, lambda x, y: [(x + y) % 4],
                                     plte + png_chunk(b"tRNS", bytes([255, 0, 255]))))
    write("png", "indexed_partial", png(4, 3, 8, 3, lambda x, y: [x % 4],
                                        plte + png_chunk(b"tRNS", bytes([40, 20, 20]))))
    write("png", "rgb8", png(6, 6, 8, 2, lambda x, y: [x * 51, y * 51, 255 - x * 40]))
    write("png", "rgb16_trns", png(3, 3, 16, 2, lambda x, y: [x * 30000, y * 30000, 0],
                                   png_chunk(b"tRNS", struct.pack(">HHH", 0, 0, 0))))
    write("png", "rgba8", png(3, 2, 8, 6, lambda x, y: [x * 90, y * 90, 30, 128]))
    write("png", "graya8", png(3, 2, 8, 4, lambda x, y: [x * 90, 200]))
    write("png", "rgb8_interlaced", png(9, 9, 8, 2, lambda x, y: [x * 28, y * 28, 77], b"", 1))
    write("png", "gray2_interlaced", png(10, 3, 2, 0, lambda x, y: [(x + y) % 4], b"", 1))
    whole = png(4, 4, 8, 0, lambda x, y: [x * 60 + y])
    write("png", "truncated", whole[:len(whole) - 20])


# ---- jpeg: [colors][flags] then a JPEG stream -------------------------------
def jpegs():
    """Encoded by Pillow over libjpeg: every colour space and coding the
    reader handles, small enough for the fuzzer to take apart."""
    from PIL import Image
    import io

    def picture(mode, width, height):
        im = Image.new("RGB", (width, height))
        im.putdata([(x * 255 // width, y * 255 // height, (x * y) % 256)
                    for y in range(height) for x in range(width)])
        return im.convert(mode)

    def encoded(im, **options):
        out = io.BytesIO()
        im.save(out, "JPEG", quality=70, **options)
        return out.getvalue()

    write("jpeg", "baseline", bytes([0, 0]) + encoded(picture("RGB", 16, 12)))
    write("jpeg", "progressive", bytes([16, 1]) + encoded(picture("RGB", 20, 9), progressive=True))
    write("jpeg", "grey_thumbnail", bytes([0, 8]) + encoded(picture("L", 24, 16)))
    write("jpeg", "cmyk", bytes([255, 3]) + encoded(picture("CMYK", 9, 9)))
    write("jpeg", "subsampled", bytes([2, 0]) + encoded(picture("RGB", 17, 11), subsampling=2))
    # Pillow writes no restart markers; the reader's tests cover them with
    # libjpeg's own writer.
    write("jpeg", "truncated", bytes([0, 0]) + encoded(picture("RGB", 16, 16))[:200])


# ---- webp: [colors][flags] then a WebP stream -------------------------------
def webps():
    """Encoded by Pillow over libwebp: lossy and lossless, with alpha, an
    animation and an EXIF orientation."""
    from PIL import Image
    import io

    def picture(width, height, alpha):
        im = Image.new("RGBA", (width, height))
        im.putdata([(x * 255 // width, y * 255 // height, (x * y) % 256,
                     (x * 40 + y * 7) % 256 if alpha else 255)
                    for y in range(height) for x in range(width)])
        return im

    def encoded(im, **options):
        out = io.BytesIO()
        im.save(out, "WEBP", **options)
        return out.getvalue()

    write("webp", "lossy", bytes([0, 0]) + encoded(picture(16, 12, False), quality=60))
    write("webp", "lossy_alpha", bytes([16, 1]) + encoded(picture(13, 9, True), quality=40))
    write("webp", "lossless", bytes([255, 8]) + encoded(picture(11, 7, True), lossless=True))
    frames = [picture(10, 8, i == 1) for i in range(3)]
    write("webp", "animation", bytes([0, 4]) + encoded(frames[0], save_all=True,
                                                       append_images=frames[1:], duration=50,
                                                       loop=0, lossless=True))
    exif = Image.Exif()
    exif[0x0112] = 6
    write("webp", "rotated", bytes([8, 6]) + encoded(picture(12, 5, False), quality=50,
                                                     exif=exif.tobytes()))
    write("webp", "truncated", bytes([0, 0]) + encoded(picture(16, 16, False), quality=80)[:60])


# ---- xbm: bitmap texts -------------------------------------------------------
def xbms():
    write("xbm", "plain", b"#define t_width 10\n#define t_height 3\nstatic char t_bits[] = {\n"
          b"0x01, 0x02, 0xff, 0x03, 0x80, 0x00 };\n")
    write("xbm", "hotspot", b"#define i_width 16\n#define i_height 2\n#define i_x_hot 1\n"
          b"#define i_y_hot 1\nstatic unsigned char i_bits[] = {\n 0x0f, 0xf0, 0x55, 0xaa};\n")
    write("xbm", "short", b"#define s_width 8\n#define s_height 4\nstatic char s_bits[] = {\n0x01, 0x0")
    write("xbm", "odd", b"#define  o_width 0x10\n#define o_height 2\n{\n0X01 0xzz 0x7 x12\n")


# ---- font: [trials][u16 size][angle]... [text] then the font file ----------
def fonts():
    import subprocess
    import tempfile
    generator = os.path.join(ROOT, "..", "tests", "fonts", "make_test_fonts.py")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, generator, folder], check=True)
        for i, name in enumerate(sorted(os.listdir(folder))):
            with open(os.path.join(folder, name), "rb") as f:
                font = f.read()
            # Two trials: 12 points upright, 30 points turned by about -1.5.
            header = bytes([1]) + u16(96) + bytes([128]) + u16(240) + bytes([98])
            write("font", os.path.splitext(name)[0], header + bytes([i]) + font)
    # A few glyphs of a real, hinted font, so that the engine's bytecode
    # interpreter and composite glyphs are reached too.
    from fontTools import subset
    real = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    if os.path.exists(real):
        options = subset.Options()
        options.hinting = True
        options.notdef_outline = True
        font = subset.load_font(real, options)
        subsetter = subset.Subsetter(options)
        subsetter.populate(text="Hello, Qyjpqg\u00e9")
        subsetter.subset(font)
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "subset.ttf")
            subset.save_font(font, out, options)
            with open(out, "rb") as f:
                header = bytes([2]) + u16(96) + bytes([128]) + u16(400) + bytes([160]) + u16(17) + bytes([100])
                write("font", "real_subset", header + bytes([0]) + f.read())


# ---- ttftext: [size][angle][colour][x][y][background] then the text --------
def ttftexts():
    def head(points, radians, colour=1, x=5, y=40):
        return (bytes([0]) + u16(int(points * 10)) + bytes([0]) + struct.pack("<h", int(radians * 1000)) +
                bytes([0]) + u16(colour + 300) + bytes([0]) + u16(x + 100) + bytes([0]) + u16(y + 100) +
                bytes([2]))
    write("ttftext", "hello", head(12, 0) + b"Hello. Qyjpqg,")
    write("ttftext", "down", head(40, -1.570796, 0) + b"Hello. Qyjpqg,")
    write("ttftext", "lines", head(9, 0.3, -1) + b"AB\nC\r\nD\rE\n\n")
    write("ttftext", "utf8", head(16, 0, 2) + "é€ あ ﬁ".encode() + b"&#65;&#x41;&#12354;&#;&#9999999;")
    write("ttftext", "bytes", head(20, 2.5, 3) + bytes(range(1, 256)))


# ---- gif: GIF streams; gifwrite: frames described byte by byte ---------------
def gif_lzw(pixels, code_size):
    """Literal codes only, the table cleared before it would grow."""
    clear = 1 << code_size
    codes = [clear]
    since = 0
    for p in pixels:
        if since == clear - 2:
            codes.append(clear)
            since = 0
        codes.append(p & (clear - 1))
        since += 1
    codes.append(clear + 1)
    bits = count = 0
    packed = bytearray()
    for c in codes:
        bits |= c << count
        count += code_size + 1
        while count >= 8:
            packed.append(bits & 255)
            bits >>= 8
            count -= 8
    if count:
        packed.append(bits & 255)
    out = bytearray([code_size])
    for i in range(0, len(packed), 255):
        out += bytes([len(packed[i:i + 255])]) + packed[i:i + 255]
    return bytes(out + b"\0")


def gif_file(width, height, table, frames, background=0, loops=None):
    bits = max(1, (len(table) - 1).bit_length())
    out = bytearray(b"GIF89a") + struct.pack("<HHBBB", width, height, 0xF0 | (bits - 1), background, 0)
    for i in range(1 << bits):
        out += bytes(table[i] if i < len(table) else (0, 0, 0))
    if loops is not None:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loops) + b"\0"
    for f in frames:
        x, y, w, h, pixels = f["rect"] + (f["pixels"],)
        t = f.get("transparent", -1)
        out += b"\x21\xf9\x04" + bytes([f.get("disposal", 0) << 2 | (t >= 0)]) + \
            struct.pack("<H", f.get("delay", 5)) + bytes([max(t, 0), 0])
        local = f.get("local")
        flags = 0x40 if f.get("interlace") else 0
        lbits = bits
        if local:
            lbits = max(1, (len(local) - 1).bit_length())
            flags |= 0x80 | (lbits - 1)
        out += b"\x2c" + struct.pack("<HHHHB", x, y, w, h, flags)
        if local:
            for i in range(1 << lbits):
                out += bytes(local[i] if i < len(local) else (0, 0, 0))
        out += gif_lzw(pixels, max(2, lbits))
    return bytes(out + b"\x3b")


def gifs():
    four = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 250)]
    write("gif", "still", gif_file(5, 3, four, [dict(rect=(0, 0, 5, 3), pixels=[i % 4 for i in range(15)])]))
    write("gif", "interlaced", gif_file(3, 9, four, [dict(rect=(0, 0, 3, 9), interlace=True,
                                                          pixels=[i // 3 % 4 for i in range(27)])]))
    write("gif", "animation", gif_file(6, 4, four, [
        dict(rect=(0, 0, 6, 4), pixels=[1] * 24),
        dict(rect=(1, 1, 2, 2), pixels=[0, 3, 3, 0], transparent=3, disposal=2, local=four[::-1]),
        dict(rect=(4, 0, 4, 6), pixels=[2] * 24, disposal=3),
        dict(rect=(0, 3, 2, 1), pixels=[3, 7], delay=300),
    ], background=2, loops=0))
    write("gif", "small_first", gif_file(4, 4, four, [dict(rect=(1, 1, 2, 2), pixels=[0, 1, 2, 3])],
                                         background=3))
    whole = gif_file(8, 8, four, [dict(rect=(0, 0, 8, 8), pixels=[(x * y) % 4 for x in range(8) for y in range(8)])])
    write("gif", "truncated", whole[:len(whole) - 9])

    def frame(colors, seed, freed, transparent, interlace, delay, pixels):
        return bytes([colors - 1, seed, len(freed)] + freed + [transparent, interlace]) + \
            u16(delay) + bytes(pixels)
    write("gifwrite", "still", bytes([7, 4, 0, 0]) + frame(5, 3, [], 255, 0, 0, [(i * 3) % 5 for i in range(32)]))
    write("gifwrite", "cursor", bytes([11, 6, 4, 1]) + b"".join(
        frame(4, 9, [], 255, 0, 10, [3 if x == k * 2 else (x + y) % 3 for y in range(6) for x in range(12)])
        for k in range(5)))
    write("gifwrite", "holes", bytes([9, 5, 3, 0]) + b"".join(
        frame(6, 40 + k, [2], 1, k % 2, 7, [1 if k <= x <= k + 2 else (x * 7 + y) % 9 for y in range(6) for x in range(10)])
        for k in range(4)))
    write("gifwrite", "many", bytes([15, 15, 2, 255]) + frame(256, 1, [0, 5], 7, 1, 1, list(range(256))) +
          frame(200, 77, [], 255, 0, 65535, [(i * 5) % 256 for i in range(256)]))
    # A full table: pixels moved within it, then turned transparent (refused).
    write("gifwrite", "full_table", bytes([15, 15, 2, 0]) +
          frame(256, 9, [], 255, 0, 5, list(range(256))) +
          frame(256, 9, [], 255, 0, 5, [(i + 1) % 256 for i in range(256)]) +
          frame(256, 9, [], 0, 0, 5, [0 if i < 40 else (i + 1) % 256 for i in range(256)]))


TARGETS = {"kanji": kanji, "memctx": memctx, "draw": draw, "png": pngs, "xbm": xbms,
           "font": fonts, "ttftext": ttftexts, "jpeg": jpegs, "webp": webps,
           "gif": gifs, "gifwrite": gifs}

if __name__ == "__main__":
    for name in sys.argv[1:] or TARGETS:
        TARGETS[name]()
