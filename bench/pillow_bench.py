"""Pillow on the same seeded workloads, written by `zelbench --write-data`.

Usage: pillow_bench.py DATA_DIR OUT.json

Palette ("P") images throughout, as Pillow has them. Prints nothing; writes
Google Benchmark-shaped JSON (name, real_time in ms) for the report.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw, ImageFont, ImageSequence

MIN_SECONDS = 0.5
DRAW_SIZE = 1024
FILL_SIZE = 4096
COPY_SIZE = 2048
DPI = 96.0
ANIM_FRAMES = 100
ANIM_DELAY_MS = 100


def timed(run, setup=None):
    """Mean milliseconds per run over at least MIN_SECONDS (and 2 runs)."""
    state = setup() if setup else None
    run(state)  # warm-up, as Google Benchmark's first estimate
    count, total = 0, 0.0
    while total < MIN_SECONDS or count < 2:
        start = time.perf_counter()
        run(state)
        total += time.perf_counter() - start
        count += 1
    return 1000.0 * total / count


def read_ints(path):
    with open(path) as f:
        return [list(map(int, line.split())) for line in f]


def p_image(size):
    im = Image.new("P", (size, size), 0)
    im.putpalette([255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255])
    return im


def main():
    data, out_path = sys.argv[1], sys.argv[2]
    results = {}
    lines = read_ints(f"{data}/lines.txt")
    polygons = read_ints(f"{data}/polygons.txt")
    ellipses = read_ints(f"{data}/ellipses.txt")

    def draw_setup(size):
        return lambda: ImageDraw.Draw(p_image(size))

    colour = [1]

    def fill(d):
        colour[0] ^= 3
        d.rectangle([0, 0, FILL_SIZE - 1, FILL_SIZE - 1], fill=colour[0])

    results["fill_rect"] = timed(fill, draw_setup(FILL_SIZE))

    def draw_lines(d):
        for x1, y1, x2, y2 in lines:
            d.line([(x1, y1), (x2, y2)], fill=1)

    results["lines"] = timed(draw_lines, draw_setup(DRAW_SIZE))

    point_lists = [list(zip(p[0::2], p[1::2])) for p in polygons]

    def draw_polygons(d):
        for pts in point_lists:
            d.polygon(pts, fill=1)

    results["polygons"] = timed(draw_polygons, draw_setup(DRAW_SIZE))

    # zel's arcs take the full width and height about the centre.
    boxes = [[cx - w // 2, cy - h // 2, cx + w // 2, cy + h // 2] for cx, cy, w, h in ellipses]

    def draw_ellipses(d):
        for box in boxes:
            d.ellipse(box, outline=1)

    results["ellipses"] = timed(draw_ellipses, draw_setup(DRAW_SIZE))

    noise = Image.open(f"{data}/noise256.png")
    noise.load()

    def copy_setup():
        return p_image(COPY_SIZE)

    results["copy"] = timed(lambda dst: dst.paste(noise, (0, 0)), copy_setup)
    small = noise.resize((1024, 1024), Image.NEAREST)
    results["resize_shrink"] = timed(lambda _: noise.resize((1024, 1024), Image.NEAREST))
    results["resize_grow"] = timed(lambda _: small.resize((3000, 3000), Image.NEAREST))

    sizes = {}

    def saved_size(im, **options):
        out = io.BytesIO()
        im.save(out, "PNG", **options)
        return out.tell()

    bits_for = {2: 1, 4: 2, 16: 4, 256: 8}
    for pattern in ("chart", "noise"):
        for colors, bits in bits_for.items():
            name = f"{pattern}{colors}"
            for suffix in ("", "_interlaced"):
                with open(f"{data}/{name}{suffix}.png", "rb") as f:
                    encoded = f.read()
                results[f"png_read_{name}{suffix}"] = timed(
                    lambda _, e=encoded: Image.open(io.BytesIO(e)).load())
            # Pillow writes no interlaced PNG.
            im = Image.open(f"{data}/{name}.png")
            im.load()
            results[f"png_write_{name}"] = timed(
                lambda _, im=im, bits=bits: im.save(io.BytesIO(), "PNG", bits=bits,
                                                    compress_level=6))
            if colors == 256:
                for level in (1, 6, 9):
                    key = f"png_level{level}_{name}"
                    results[key] = timed(
                        lambda _, im=im, level=level: im.save(io.BytesIO(), "PNG",
                                                              compress_level=level))
                    sizes[key] = saved_size(im, compress_level=level)
                key = f"png_level9_{name}/pillow_optimize"
                results[key] = timed(
                    lambda _, im=im: im.save(io.BytesIO(), "PNG", optimize=True))
                sizes[key] = saved_size(im, optimize=True)
    with open(f"{data}/rgba.png", "rb") as f:
        rgba = f.read()
    results["png_read_rgba"] = timed(lambda _: Image.open(io.BytesIO(rgba)).load())
    rgba_image = Image.open(io.BytesIO(rgba))
    rgba_image.load()
    results["png_write_rgba"] = timed(
        lambda _: rgba_image.save(io.BytesIO(), "PNG", compress_level=6))
    sizes["png_write_rgba"] = saved_size(rgba_image, compress_level=6)
    with open(f"{data}/rgb.png", "rb") as f:
        rgb = f.read()
    # Reduced to the 216-colour web palette without dithering, the nearest
    # Pillow has to the reader's colour cube.
    results["png_read_rgb"] = timed(
        lambda _: Image.open(io.BytesIO(rgb)).convert("P", dither=Image.Dither.NONE))

    # GIF: the chart written (optimize=True, as for the animation) and read;
    # the animation written by Pillow's optimiser and by gifsicle -O3, run as
    # a program over the same frames as single GIFs.
    chart = Image.open(f"{data}/gif_chart.png")
    chart.load()
    results["gif_write_chart"] = timed(
        lambda _: chart.save(io.BytesIO(), "GIF", optimize=True))
    out = io.BytesIO()
    chart.save(out, "GIF", optimize=True)
    sizes["gif_write_chart"] = out.tell()
    with open(f"{data}/gif_chart.gif", "rb") as f:
        chart_gif = f.read()
    results["gif_read_chart"] = timed(lambda _: Image.open(io.BytesIO(chart_gif)).load())
    frames = []
    for k in range(ANIM_FRAMES):
        im = Image.open(f"{data}/anim_{k:03d}.png")
        im.load()
        frames.append(im)

    def animation(_):
        out = io.BytesIO()
        frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], optimize=True,
                       duration=ANIM_DELAY_MS, loop=0)
        return out

    with open(f"{data}/gif_anim.gif", "rb") as f:
        anim_gif = f.read()

    def read_frames(_):
        im = Image.open(io.BytesIO(anim_gif))
        for frame in ImageSequence.Iterator(im):
            frame.load()

    results["gif_anim_read"] = timed(read_frames)
    results["gif_anim_write"] = timed(animation)
    sizes["gif_anim_write"] = animation(None).tell()
    if shutil.which("gifsicle"):
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "anim.gif")
            command = (["gifsicle", "-O3", "--delay", str(ANIM_DELAY_MS // 10),
                        "--loopcount=forever"]
                       + [f"{data}/anim_{k:03d}.gif" for k in range(ANIM_FRAMES)]
                       + ["-o", target])
            key = "gif_anim_write/gifsicle"
            results[key] = timed(lambda _: subprocess.run(command, check=True))
            sizes[key] = os.path.getsize(target)

    # Text: Pillow draws no rotated text, so only the unrotated cases.
    # Text: Pillow draws no rotated text, so only the unrotated cases; with
    # its basic layout for the TrueType workload, with its HarfBuzz layout
    # (raqm) for the shaped one.
    with open(f"{data}/text.txt") as f:
        font_path = f.readline().rstrip("\n")
        rows = [line.rstrip("\n").split("\t", 4) for line in f]
    with open(f"{data}/arabic.txt", encoding="utf-8") as f:
        arabic = [(int(x), int(y), t) for x, y, t in
                  (line.rstrip("\n").split("\t", 2) for line in f)]

    # The shaped-text workload draws a new set of lines each repetition (the
    # _again row the first set every time), as zelbench does.
    def read_sets(path):
        sets = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                k, i, text = line.rstrip("\n").split("\t", 2)
                sets.setdefault(int(k), {})[int(i)] = text
        return [[s[i] for i in sorted(s)] for _, s in sorted(sets.items())]

    latin_sets = read_sets(f"{data}/shaped_latin.txt")
    arabic_sets = read_sets(f"{data}/shaped_arabic.txt")

    def measure_and_draw(font, cases, sets=None):
        origins = [(x, y) for x, y, _ in cases]
        turn = [0]

        def run(d):
            if sets:
                texts = sets[turn[0] % len(sets)]
                turn[0] += 1
            else:
                texts = [t for _, _, t in cases]
            for (x, y), text in zip(origins, texts):
                d.textbbox((x, y), text, font=font, anchor="ls")
                d.text((x, y), text, fill=1, font=font, anchor="ls")
        return timed(run, draw_setup(2048))

    for points in (12, 40):
        cases = [(int(r[2]), int(r[3]), r[4]) for r in rows
                 if float(r[0]) == points and float(r[1]) == 0.0]
        size = round(points * DPI / 72.0)
        results[f"text_{points}pt_0deg"] = measure_and_draw(
            ImageFont.truetype(font_path, size), cases)
        raqm = ImageFont.truetype(font_path, size, layout_engine=ImageFont.Layout.RAQM)
        results[f"shaped_{points}pt_0deg"] = measure_and_draw(raqm, cases, latin_sets)
        if points == 12:
            results["shaped_12pt_0deg_again"] = measure_and_draw(raqm, cases)
    results["shaped_arabic"] = measure_and_draw(
        ImageFont.truetype(font_path, round(16 * DPI / 72.0),
                           layout_engine=ImageFont.Layout.RAQM), arabic, arabic_sets)

    with open(out_path, "w") as f:
        benchmarks = []
        for k, v in results.items():
            name = k if "/" in k else f"{k}/pillow"
            entry = {"name": name, "real_time": v, "time_unit": "ms"}
            if k in sizes:
                entry["bytes"] = sizes[k]
            benchmarks.append(entry)
        json.dump({"benchmarks": benchmarks}, f, indent=1)


if __name__ == "__main__":
    main()
