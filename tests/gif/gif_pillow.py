#!/usr/bin/python3
"""Pillow as an independent GIF decoder and encoder for the GIF tests.

  gif_pillow.py dump IN.gif OUT      every frame of IN as Pillow composes it
  gif_pillow.py fixtures DIR         GIFs written by Pillow, each with its dump

A dump is little-endian int32 width, height and frame count, then for each
frame an int32 delay in centiseconds and width * height RGBA pixels (alpha
0 where the frame shows nothing).
"""
import os
import struct
import sys

from PIL import Image, ImageDraw


def dump(path, out):
    im = Image.open(path)
    frames = []
    n = getattr(im, "n_frames", 1)
    for i in range(n):
        im.seek(i)
        delay = int(round(im.info.get("duration", 0) / 10))
        frames.append((delay, im.convert("RGBA").tobytes()))
    with open(out, "wb") as f:
        f.write(struct.pack("<iii", im.size[0], im.size[1], len(frames)))
        for delay, pixels in frames:
            f.write(struct.pack("<i", delay))
            f.write(pixels)


def palette_image(size, colors):
    im = Image.new("P", size, 0)
    flat = []
    for c in colors:
        flat.extend(c)
    im.putpalette(flat)
    return im


def chart_colors(shift=0):
    return [((i * 53 + shift) % 256, (i * 101 + 40) % 256, (255 - i * 15) % 256) for i in range(16)]


def chart(size, cursor, colors=None, shift=0):
    """A little bar chart with a vertical cursor line."""
    im = palette_image(size, colors or chart_colors(shift))
    d = ImageDraw.Draw(im)
    w, h = size
    d.rectangle([0, 0, w - 1, h - 1], fill=1)
    for i in range(6):
        top = h - 4 - (i * 7 + 5) % (h - 8)
        d.rectangle([4 + i * (w // 7), top, 4 + i * (w // 7) + w // 10, h - 3], fill=2 + i)
    d.line([0, h // 2, w - 1, h // 3], fill=9)
    d.line([cursor, 0, cursor, h - 1], fill=12)
    return im


def fixtures(folder):
    os.makedirs(folder, exist_ok=True)

    def save(name, first, **options):
        path = os.path.join(folder, name + ".gif")
        first.save(path, **options)
        dump(path, os.path.join(folder, name + ".rgba"))

    still = chart((61, 37), 20)
    save("pillow_still", still, interlace=False)
    save("pillow_interlaced", still, interlace=True)
    save("pillow_transparent", still, transparency=1, interlace=False)

    frames = [chart((48, 30), 3 + 4 * k) for k in range(8)]
    save("pillow_anim_global", frames[0], save_all=True, append_images=frames[1:],
         duration=70, loop=0, optimize=False)
    save("pillow_anim_optimized", frames[0], save_all=True, append_images=frames[1:],
         duration=[30 + 10 * k for k in range(8)], loop=2, optimize=True)
    # Every frame a palette of its own.
    own = [chart((48, 30), 5 + 3 * k, shift=40 * k) for k in range(5)]
    save("pillow_anim_local", own[0], save_all=True, append_images=own[1:], duration=50)
    # Transparent frames disposed of to the background.
    clear = []
    for k in range(4):
        im = chart((40, 24), 4 + 6 * k)
        ImageDraw.Draw(im).rectangle([k * 8, 0, k * 8 + 9, 23], fill=0)
        clear.append(im)
    save("pillow_anim_transparent", clear[0], save_all=True, append_images=clear[1:],
         duration=40, transparency=0, disposal=2)
    # Truecolour frames, quantised by Pillow.
    rgb = []
    for k in range(4):
        im = Image.new("RGB", (32, 20), (250, 250, 240))
        d = ImageDraw.Draw(im)
        d.ellipse([k * 5, 2, k * 5 + 14, 16], fill=(200, 30 + 50 * k, 40))
        d.line([0, 19, 31, 0], fill=(0, 0, 128))
        rgb.append(im)
    save("pillow_anim_rgb", rgb[0], save_all=True, append_images=rgb[1:], duration=100)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "fixtures":
        fixtures(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
