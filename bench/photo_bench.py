"""Photos to 256 colours: zel against pngquant and Pillow, in one run.

Usage: photo_bench.py ZELPHOTO OUT.md

The photos are the sample images of Debian's python3-skimage (JPEG and
truecolour PNG files). For each one:

- quality: PSNR of the 256-colour result against the decoded photo, for
  zel (zelImageCreateFromJpegPtr / zelImageCreateFromPngCtxEx), pngquant
  (run as a program: `pngquant --nofs --speed 1 256`, and with its default
  dithering for the dithered rows) and Pillow (`quantize(256,
  method=MEDIANCUT)`; dithered, a second `quantize(palette=that result,
  dither=FLOYDSTEINBERG)`, since Pillow dithers only towards a given
  palette), undithered and dithered;
- speed: the whole read and quantise, zel against Pillow's open + convert
  + quantize, median of several runs in this process (zel's own median is
  measured inside zelphoto);
- scaling: zel's 256-colour result shrunk to fit 160 x 160 by
  zelImageScaleFilter with the area average (zelFilterBox), against Pillow converting it to RGB, resize(BOX) and then
  the same quantisation (zel's, on the PNG Pillow wrote), both measured
  against the original photo shrunk by the exact area average (computed
  here with numpy). Pillow's BOX is not that average: it weighs each
  source pixel whose centre falls in the area fully, and those partly
  covered not at all, so against its own output it would always win.

Writes a markdown table to OUT.md and prints it.
"""
import io
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"
NAMES = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "rocket.jpg",
         "hubble_deep_field.jpg", "retina.jpg"]
REPEATS = 5
THUMB = 160


def psnr(a, b):
    a = np.asarray(a.convert("RGB"), dtype=np.float64)
    b = np.asarray(b.convert("RGB"), dtype=np.float64)
    mse = ((a - b) ** 2).mean()
    return 99.0 if mse == 0 else 10 * np.log10(255.0 * 255.0 / mse)


def median_ms(run):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        run()
        times.append(1000.0 * (time.perf_counter() - start))
    return sorted(times)[len(times) // 2]


def zel(zelphoto, *args):
    out = subprocess.run([zelphoto, *map(str, args)], check=True, capture_output=True, text=True)
    return float(out.stdout.strip())


def pngquant(src_png, out_png, dither):
    args = ["pngquant", "--speed", "1", "--force", "--output", out_png, "256", src_png]
    if not dither:
        args.insert(1, "--nofs")
    subprocess.run(args, check=True)
    return Image.open(out_png)


def pillow(path, dither):
    mode = Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE
    with open(path, "rb") as f:
        data = f.read()

    def run():
        im = Image.open(io.BytesIO(data)).convert("RGB")
        q = im.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        # Pillow dithers only towards a given palette: the median cut's own.
        return im.quantize(palette=q, dither=mode) if dither else q

    return run(), median_ms(run)


def area_average(im, w, h):
    """Each destination pixel the mean of the source area it covers, every
    source pixel weighed by the part of it inside that area."""
    def weights(n, m):
        out = np.zeros((m, n))
        scale = n / m
        for d in range(m):
            lo, hi = d * scale, (d + 1) * scale
            for i in range(int(np.floor(lo)), min(n, int(np.ceil(hi)))):
                out[d, i] = (min(hi, i + 1) - max(lo, i)) / scale
        return out
    pixels = np.asarray(im.convert("RGB"), dtype=np.float64)
    rows, cols = weights(im.height, h), weights(im.width, w)
    mean = np.stack([rows @ pixels[:, :, c] @ cols.T for c in range(3)], axis=2)
    return Image.fromarray(np.clip(np.rint(mean), 0, 255).astype(np.uint8), "RGB")


def fit(w, h, side):
    if w <= side and h <= side:
        return w, h
    if w >= h:
        return side, max(1, (2 * h * side + w) // (2 * w))
    return max(1, (2 * w * side + h) // (2 * h)), side


def main():
    zelphoto, out_md = sys.argv[1], sys.argv[2]
    rows = {False: [], True: []}
    scale_rows = []
    with tempfile.TemporaryDirectory() as work:
        for name in NAMES:
            path = os.path.join(PHOTOS, name)
            if not os.path.exists(path):
                continue
            photo = Image.open(path).convert("RGB")
            source_png = os.path.join(work, "source.png")
            photo.save(source_png)
            for dither in (False, True):
                zel_png = os.path.join(work, f"zel{int(dither)}.png")
                zel_ms = zel(zelphoto, "read", path, zel_png, 256, int(dither), 0, REPEATS)
                zel_im = Image.open(zel_png)
                pq = pngquant(source_png, os.path.join(work, "pq.png"), dither)
                pil, pil_ms = pillow(path, dither)
                rows[dither].append((name, photo.size, psnr(photo, zel_im), psnr(photo, pq),
                                     psnr(photo, pil), zel_ms, pil_ms))

            # Scaling the undithered 256-colour result.
            zel_png = os.path.join(work, "zel0.png")
            w, h = fit(photo.width, photo.height, THUMB)
            reference = area_average(photo, w, h)
            scaled_png = os.path.join(work, "scaled.png")
            scale_ms = zel(zelphoto, "scale", zel_png, scaled_png, w, h, REPEATS)
            boxed_png = os.path.join(work, "boxed.png")
            Image.open(zel_png).convert("RGB").resize((w, h), Image.Resampling.BOX).save(boxed_png)
            requantised_png = os.path.join(work, "requantised.png")
            zel(zelphoto, "read", boxed_png, requantised_png, 256, 0, 0, 1)
            scale_rows.append((name, (w, h), psnr(reference, Image.open(scaled_png)),
                               psnr(reference, Image.open(requantised_png)), scale_ms))

    lines = ["# Photos to 256 colours", "",
             "PSNR (dB) against the decoded photo; times in ms, median of "
             f"{REPEATS} runs of the whole read and quantise. pngquant: "
             "`--nofs --speed 1 256` (dithered rows: its default dithering); Pillow: open + "
             "convert(\"RGB\") + quantize(256, MEDIANCUT) (dithered rows: then quantize(palette=that, "
             "dither=FLOYDSTEINBERG), Pillow's only way to dither).", ""]
    for dither in (False, True):
        lines += [f"## {'Dithered' if dither else 'Undithered'}", "",
                  "| photo | size | zel | pngquant | Pillow | zel - pngquant | zel ms | Pillow ms | "
                  "Pillow / zel |",
                  "|---|---|---|---|---|---|---|---|---|"]
        for name, size, z, q, p, zms, pms in rows[dither]:
            lines.append(f"| {name} | {size[0]} x {size[1]} | {z:.2f} | {q:.2f} | {p:.2f} | "
                         f"{z - q:+.2f} | {zms:.1f} | {pms:.1f} | {pms / zms:.1f}x |")
        lines.append("")
    lines += ["## Scaling the 256-colour result to fit 160 x 160", "",
              "PSNR against the original photo shrunk by the exact area average. zel: "
              "zelImageScaleFilter(zelFilterBox); Pillow: convert(\"RGB\"), resize(BOX), then zel's quantiser.", "",
              "| photo | size | zelImageScale | Pillow BOX + same quantiser | difference | zel ms |",
              "|---|---|---|---|---|---|"]
    for name, size, z, p, zms in scale_rows:
        lines.append(f"| {name} | {size[0]} x {size[1]} | {z:.2f} | {p:.2f} | {z - p:+.2f} | "
                     f"{zms:.2f} |")
    text = "\n".join(lines) + "\n"
    with open(out_md, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
