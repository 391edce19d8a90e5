"""Thumbnails: zel against libvips and Pillow, quality and speed, in one run.

Usage: thumb_bench.py ZELTHUMB OUT.md

The photos are the sample photos of Debian's python3-skimage and the
repository's own test photo (docs/images/photo.png). For each one, the
whole job of a thumbnail service: decode, reduce to fit 160 x 160, quantise
to 256 colours, encode a PNG.

- quality: PSNR of each thumbnail against Pillow's truecolour
  resize(LANCZOS) of the whole decoded photo to the same size: zel's palette
  thumbnail (zelImageCreateFromJpegPtr / zelImageCreateFromPngCtxEx with
  maxSide 160 and 256 colours, then zelImagePngPtr), libvips' palette
  thumbnail (vips_thumbnail_buffer + vips_pngsave_buffer with palette, as
  `vipsthumbnail -o x.png[palette]`) and zel's RGBA thumbnail (colors 0);
- speed: median of several runs of the whole job, zel and libvips measured
  in one process each by zelthumb (libvips on one thread, libimagequant's
  OpenMP threads included, its operation cache off), Pillow's open + thumbnail((160, 160)) + quantize(256) + save
  in this process.

Writes a markdown table to OUT.md and prints it.
"""
import io
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

from photo_bench import REPEATS, median_ms, psnr

PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"
NAMES = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "rocket.jpg",
         "hubble_deep_field.jpg", "retina.jpg"]
OWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "images", "photo.png")
SIDE = 160


# libvips' palette save quantises through libimagequant, whose OpenMP
# threads vips_concurrency_set does not limit: without this it keeps about
# ten cores busy, and its time depends on how idle the machine is. libgomp
# reads it when it is loaded, so it is set for the process.
ONE_THREAD = dict(os.environ, OMP_NUM_THREADS="1")


def zelthumb(tool, *args):
    out = subprocess.run([tool, *map(str, args)], check=True, capture_output=True, text=True,
                         env=ONE_THREAD)
    return float(out.stdout.strip())


def pillow(path):
    with open(path, "rb") as f:
        data = f.read()

    def run():
        im = Image.open(io.BytesIO(data))
        im.thumbnail((SIDE, SIDE))
        q = im.convert("RGB").quantize(256)
        out = io.BytesIO()
        q.save(out, "PNG")
        return out

    return median_ms(run)


def reference(photo, size):
    return photo.resize(size, Image.Resampling.LANCZOS)


def main():
    tool, out_md = sys.argv[1], sys.argv[2]
    paths = [os.path.join(PHOTOS, n) for n in NAMES] + [OWN]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for path in paths:
            if not os.path.exists(path):
                continue
            name = os.path.basename(path)
            photo = Image.open(path).convert("RGB")
            zel_png = os.path.join(work, "zel.png")
            vips_png = os.path.join(work, "vips.png")
            rgba_ppm = os.path.join(work, "rgba.ppm")
            zel_ms = zelthumb(tool, "zel", path, zel_png, SIDE, 256, REPEATS)
            vips_ms = zelthumb(tool, "vips", path, vips_png, SIDE, REPEATS)
            zelthumb(tool, "zel", path, rgba_ppm, SIDE, 0, 1)
            pil_ms = pillow(path)
            z, v, r = (Image.open(p) for p in (zel_png, vips_png, rgba_ppm))
            rows.append((name, photo.size, z.size, psnr(reference(photo, z.size), z),
                         psnr(reference(photo, v.size), v), psnr(reference(photo, r.size), r),
                         zel_ms, vips_ms, pil_ms))

    lines = ["# Thumbnails", "",
             f"Each photo to fit {SIDE} x {SIDE}: decode, reduce, quantise to 256 colours, "
             "encode a PNG. PSNR (dB) against Pillow's truecolour resize(LANCZOS) of the whole "
             "photo to the same size. zel: the reader with maxSide 160 (Lanczos-3, shrink-on-load "
             "to at least three times the size) and zelImagePngPtr; RGBA: the same with colors 0 "
             "(not quantised). libvips: vips_thumbnail_buffer + vips_pngsave_buffer(palette), "
             "one thread (vips_concurrency_set(1), and OMP_NUM_THREADS=1 for libimagequant), "
             "operation cache off. Pillow: open + thumbnail + quantize(256) + save. "
             f"Times in ms, median of {REPEATS} runs. photo.png is a palette PNG: Pillow "
             "shrinks a palette image by the nearest pixel and quantises nothing, so its time "
             "there is not that of the same job.", "",
             "| photo | size | thumbnail | zel | libvips | zel - libvips | zel RGBA | zel ms | "
             "libvips ms | Pillow ms | zel / libvips | zel / Pillow |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, size, tsize, z, v, r, zms, vms, pms in rows:
        lines.append(f"| {name} | {size[0]} x {size[1]} | {tsize[0]} x {tsize[1]} | {z:.2f} | "
                     f"{v:.2f} | {z - v:+.2f} | {r:.2f} | {zms:.1f} | {vms:.1f} | {pms:.1f} | "
                     f"{zms / vms:.2f}x | {zms / pms:.2f}x |")
    text = "\n".join(lines) + "\n"
    with open(out_md, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
