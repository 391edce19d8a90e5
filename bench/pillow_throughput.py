"""Pillow on the chart-like throughput job, written by `zelthroughput
--write-data DIR`, run by 1, 2, 4 and 8 threads of a thread pool (no more
than the cores present).

Usage: pillow_throughput.py DATA_DIR OUT.json [MAX_THREADS]

A palette ("P") image of the job's size (and the same job on an RGBA image): the lines, the filled polygons and
the labels (turned ones drawn into a mask, rotated and pasted, as Pillow
has no rotated text), then saved as PNG to memory. Each thread keeps fonts
of its own, as zel's threads do. Writes the same JSON shape as zelthroughput.
"""
import io
import json
import os
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from PIL import Image, ImageDraw, ImageFont

DPI = 96.0
REPETITIONS = 3
SECONDS_PER_RUN = 1.0


def load(data):
    with open(f"{data}/chart.txt") as f:
        font = f.readline().strip()
        width, height = map(int, f.readline().split())
        lines, polygons, labels = [], [], []
        for row in f:
            row = row.rstrip("\n")
            if row.startswith("line "):
                lines.append(tuple(map(int, row.split()[1:])))
            elif row.startswith("polygon "):
                v = list(map(int, row.split()[1:]))
                polygons.append(list(zip(v[0::2], v[1::2])))
            elif row.startswith("label\t"):
                _, x, y, points, angle, text = row.split("\t", 5)
                labels.append((int(x), int(y), float(points), float(angle), text))
    return font, width, height, lines, polygons, labels


def make_job(chart, rgba=False):
    """The job on a palette image, or with rgba on an RGBA image of a white
    background in the same colours."""
    font_path, width, height, lines, polygons, labels = chart
    local = threading.local()
    palette = [(255, 255, 255), (20, 20, 20), (180, 180, 200), (230, 80, 60), (60, 130, 220),
               (90, 190, 90)]

    def colour(index):
        return palette[index] + (255,) if rgba else index

    def font(points):
        fonts = getattr(local, "fonts", None)
        if fonts is None:
            fonts = local.fonts = {}
        if points not in fonts:
            fonts[points] = ImageFont.truetype(font_path, round(points * DPI / 72.0))
        return fonts[points]

    def job():
        if rgba:
            im = Image.new("RGBA", (width, height), colour(0))
        else:
            im = Image.new("P", (width, height), 0)
            im.putpalette([c for rgb in palette for c in rgb])
        d = ImageDraw.Draw(im)
        for x1, y1, x2, y2 in lines:
            d.line([x1, y1, x2, y2], fill=colour(2))
        for i, p in enumerate(polygons):
            d.polygon(p, fill=colour(3 + i % 3))
        for x, y, points, angle, text in labels:
            f = font(points)
            if angle == 0.0:
                d.text((x, y), text, fill=colour(1), font=f, anchor="ls")
                continue
            left, top, right, bottom = f.getbbox(text, anchor="ls")
            mask = Image.new("L", (right - left, bottom - top), 0)
            ImageDraw.Draw(mask).text((-left, -top), text, fill=255, font=f, anchor="ls")
            turned = mask.rotate(angle * 180.0 / 3.141592653589793, expand=True)
            im.paste(colour(1), (x, y - turned.size[1]), turned)
        out = io.BytesIO()
        im.save(out, "PNG")
        return len(out.getvalue())

    return job


def jobs_per_second(job, n, jobs_each):
    barrier = threading.Barrier(n + 1)

    def worker():
        job()  # warm-up: the thread's fonts loaded
        barrier.wait()
        for _ in range(jobs_each):
            job()

    with ThreadPoolExecutor(max_workers=n) as pool:
        futures = [pool.submit(worker) for _ in range(n)]
        barrier.wait()
        start = time.perf_counter()
        for f in futures:
            f.result()
        seconds = time.perf_counter() - start
    return n * jobs_each / seconds


def main():
    data, out_path = sys.argv[1], sys.argv[2]
    cores = os.cpu_count() or 1
    if len(sys.argv) > 3:
        cores = min(cores, max(1, int(sys.argv[3])))
    chart = load(data)
    results = []
    for impl, job in (("pillow", make_job(chart)), ("pillow-rgba", make_job(chart, rgba=True))):
        single = jobs_per_second(job, 1, 5)
        jobs_each = max(5, int(single * SECONDS_PER_RUN))
        for n in (1, 2, 4, 8):
            if n > cores:
                break
            runs = sorted(jobs_per_second(job, n, jobs_each) for _ in range(REPETITIONS))
            results.append({"name": f"throughput/{impl}/{n}",
                            "jobs_per_second": runs[len(runs) // 2]})
    with open(out_path, "w") as f:
        json.dump({"benchmarks": results}, f, indent=1)


if __name__ == "__main__":
    main()
