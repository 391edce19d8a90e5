"""Folds the benchmark results into one table of ratios.

Usage: report.py --out RESULTS.md --ratios RATIOS.tsv --peak PEAK.txt
                 [--throughput TP.json ...] JSON...

JSON files are Google Benchmark output (zelbench, with repetitions: the
median is used) or the Pillow script's output of the same shape. Names are
WORKLOAD/IMPLEMENTATION, where the implementation "limit" is the lower
bound the workload is held against. PEAK.txt holds lines
"IMPLEMENTATION KIB_BEFORE KIB_PEAK" from zelpeakmem. TP.json files
(zelthroughput, pillow_throughput.py) hold "throughput/IMPL/THREADS" entries
with jobs_per_second; they make a second table.
"""
import argparse
import datetime
import json
import os
import platform
import sys

MIB = 1024.0
# The limit of the fill and line rows: the runs of pixels zel's drawing of
# each shape sets, stored again with memset (a lone pixel with one store).
SPANS = "memset of the same spans"
# Repetitions of a row that spread by more than this (max - min over the
# median) make the row unreliable.
SPREAD_LIMIT = 0.10
# A plain loop and the benchmark of the same row that differ by more than
# this disagree.
PLAIN_LIMIT = 0.10
# A 1-minute load average above this, before or after the run, means other
# work shared the machine (the benchmarks themselves keep one core busy).
LOAD_LIMIT = 1.5

WORKLOADS = [
    ("fill_rect", "filled rectangle over 4096 x 4096, plain colour", "memset"),
    ("lines", "100,000 random lines in 1024 x 1024", SPANS),
    ("polygons", "10,000 random filled 12-gons in 1024 x 1024", SPANS),
    ("ellipses", "10,000 ellipse outlines in 1024 x 1024", SPANS),
    ("ellipses_large", "10,000 ellipse outlines 20..320 wide and high in 1024 x 1024", SPANS),
    ("poly_convex", "10,000 filled convex 12-gons in 1024 x 1024", SPANS),
    ("poly_star", "10,000 filled star-shaped 12-gons in 1024 x 1024", SPANS),
    ("poly_crossing", "10,000 filled 12-gons, vertices anywhere in 200 x 200", SPANS),
    ("poly_spread", "10,000 filled 12-gons, vertices within 100 of centres all over 1024 x 1024",
     SPANS),
    ("poly_1000", "100 filled star-shaped 1,000-gons in 1024 x 1024", SPANS),
    ("poly_huge", "1,000 filled 12-gons, vertices in +-20,000 around the image", SPANS),
    ("filled_ellipses", "10,000 filled ellipses in 1024 x 1024", SPANS),
    ("thick3", "10,000 random lines 3 px wide in 1024 x 1024", SPANS),
    ("thick9", "10,000 random lines 9 px wide in 1024 x 1024", SPANS),
    ("aa_lines", "10,000 random anti-aliased lines in 1024 x 1024", None),
    ("aa_polygons", "10,000 anti-aliased star-shaped 12-gons in 1024 x 1024", None),
    ("aa_lines_rgba", "10,000 random anti-aliased lines over 1024 x 1024 RGBA", None),
    ("aa_polygons_rgba", "10,000 anti-aliased star-shaped 12-gons over 1024 x 1024 RGBA", None),
    ("fill_rect_rgba", "filled rectangle, alpha 0.5, over 1024 x 1024 RGBA", None),
    ("flood_whole", "flood fill, whole 4096 x 4096", "memset"),
    ("flood_maze", "flood fill, 2048 x 2048 serpentine maze", "memset"),
    ("copy", "copy 2048 x 2048, same palette", "memcpy"),
    ("copy_rgba_over", "copy 512 x 512 RGBA with alpha over opaque RGBA", None),
    ("resize_shrink", "resize 2048^2 to 1024^2", "memcpy of the result"),
    ("resize_grow", "resize 1024^2 to 3000^2", "memcpy of the result"),
] + [
    (f"png_{kind}_{pattern}{colors}{suffix}",
     f"PNG {kind} 2048^2, {colors} colours ({depth}-bit), {pattern}"
     + (", interlaced" if suffix else ""), "raw libpng")
    for kind in ("write", "read")
    for suffix in ("", "_interlaced")
    for pattern in ("chart", "noise")
    for colors, depth in ((2, 1), (4, 2), (16, 4), (256, 8))
] + [
    ("png_read_rgb", "PNG read 2048^2 truecolour, quantised", "raw libpng"),
    ("png_write_rgba", "PNG write 1024^2 RGBA, level 6", "raw libpng"),
    ("png_read_rgba", "PNG read 1024^2 RGBA into an RGBA image", "raw libpng"),
] + [
    (f"png_level{level}_{pattern}256", f"PNG write 2048^2, 256 colours, {pattern}, level {level}",
     "raw libpng")
    for pattern in ("chart", "noise")
    for level in (1, 6, 9)
] + [
    ("jpeg_write_photo", "JPEG write 1024^2 RGBA photo, quality 75", "raw libjpeg"),
    ("jpeg_write_chart", "JPEG write 1024^2 palette chart, 256 colours, quality 75", "raw libjpeg"),
    ("webp_write_photo", "WebP write 1024^2 RGBA photo, quality 75", "WebPEncodeRGBA"),
    ("webp_lossless_chart", "WebP lossless 1024^2 palette chart, 256 colours",
     "WebPEncodeLosslessRGBA"),
    ("gif_write_chart", "GIF write 1024 x 768, 16 colours, chart", "raw giflib"),
    ("gif_read_chart", "GIF read 1024 x 768, 16 colours, chart", "raw giflib"),
    ("gif_anim_write", "GIF write, 100 frames 320 x 240, a chart's moving cursor", None),
    ("gif_anim_read", "GIF read frame by frame, 100 frames 320 x 240, the cursor", None),
] + [
    ("text_12pt_0deg", "text, 1,000 chars, 12 pt, 0 deg, measure + draw", "FreeType direct"),
    ("text_12pt_30deg", "text, 1,000 chars, 12 pt, 30 deg, measure + draw", "FreeType direct"),
    ("text_40pt_0deg", "text, 1,000 chars, 40 pt, 0 deg, measure + draw", "FreeType direct"),
    ("text_40pt_30deg", "text, 1,000 chars, 40 pt, 30 deg, measure + draw", "FreeType direct"),
    ("text_labels_rgba", "30 chart labels, 12 pt, measure + draw over 1024 x 1024 RGBA", None),
    ("shaped_12pt_0deg", "shaped text, 1,000 new chars, 12 pt, 0 deg, measure + draw", None),
    ("shaped_12pt_30deg", "shaped text, 1,000 new chars, 12 pt, 30 deg, measure + draw", None),
    ("shaped_40pt_0deg", "shaped text, 1,000 new chars, 40 pt, 0 deg, measure + draw", None),
    ("shaped_40pt_30deg", "shaped text, 1,000 new chars, 40 pt, 30 deg, measure + draw", None),
    ("shaped_arabic", "shaped text, Arabic paragraph, 1,000 new chars, 16 pt, measure + draw",
     None),
    ("shaped_12pt_0deg_again", "shaped text, the same 1,000 chars again (layouts kept), 12 pt, "
     "0 deg, measure + draw", None),
]
# Shaped text is held against its peers: at least 3x Pillow's speed, within
# 1.5x cairo.
SHAPED_AIMS = {"pillow": 1.0 / 3.0, "cairo": 1.5}
# The team's aims: (largest zel/limit, whether zel must beat every peer).
DRAWING = {"fill_rect", "lines", "polygons", "ellipses", "ellipses_large", "flood_whole",
           "flood_maze", "poly_convex", "poly_star", "poly_crossing", "poly_spread", "poly_1000",
           "poly_huge",
           "filled_ellipses", "thick3", "thick9", "aa_lines", "aa_polygons", "fill_rect_rgba",
           "aa_lines_rgba", "aa_polygons_rgba"}
# Workloads held to a ratio against their peers other than 1.
PEER_BOUND = {"aa_lines_rgba": 0.7, "aa_polygons_rgba": 0.7, "text_labels_rgba": 0.7,
              "lines": 0.8, "ellipses_large": 0.8, "poly_convex": 0.8, "poly_star": 0.8,
              "poly_crossing": 0.8, "poly_1000": 0.8, "poly_huge": 0.8, "thick3": 0.5,
              "thick9": 0.5}
# Workloads whose aim is met by either bound, whichever is slower: a ratio to
# the peers, or one to the limit.
PEER_OR_LIMIT = {"poly_spread": (0.7, 1.1)}


def aims(key):
    if key.startswith("gif_"):
        return None, False
    if key.startswith(("jpeg_", "webp_")):
        return 1.05, False
    if key.startswith("png_level"):
        return 1.1, False
    if key.startswith("png_"):
        return 1.1, True
    if key == "text_labels_rgba":
        return None, True
    if key.startswith("text_"):
        return 1.5, False
    if key == "copy_rgba_over":
        return None, True
    if key in ("fill_rect", "flood_whole", "flood_maze", "copy", "resize_shrink", "resize_grow"):
        return 1.3, key in DRAWING
    return None, key in DRAWING


def verdict(key, limit_ratio, peer_ratios, by_peer=None):
    bound, beat_peers = aims(key)
    parts = []
    if key in PEER_OR_LIMIT and peer_ratios and limit_ratio is not None:
        peer_aim, limit_aim = PEER_OR_LIMIT[key]
        ok = max(peer_ratios) <= peer_aim or limit_ratio <= limit_aim
        return (f"peers x{peer_aim} or limit x{limit_aim}: "
                + ("met" if ok else f"missed (x{max(peer_ratios):.2f}, limit x{limit_ratio:.2f})"))
    if key.startswith("shaped_") and by_peer:
        for peer, aim in SHAPED_AIMS.items():
            if peer in by_peer:
                ok = by_peer[peer] <= aim
                parts.append(f"{peer} x{aim:.2f}: " + ("met" if ok else "missed"))
    if bound is not None and limit_ratio is not None:
        parts.append(f"limit x{bound}: " + ("met" if limit_ratio <= bound else "missed"))
    if beat_peers and peer_ratios:
        worst = max(peer_ratios)
        bound = PEER_BOUND.get(key, 1.0)
        label = "peers" if bound == 1.0 else f"peers x{bound}"
        parts.append(label + ": " + ("met" if worst <= bound else f"missed (x{worst:.2f})"))
    return "; ".join(parts) or "-"


PEERS = [("pixman", "pixman"), ("opencv", "OpenCV"), ("cairo", "cairo"),
         ("libspng", "libspng"), ("pillow", "Pillow"), ("pillow_optimize", "Pillow optimize=True"),
         ("libpng", "raw libpng"), ("gifsicle", "gifsicle -O3")]


# Whether the limit's output matched zel's (PNG: same file bytes, same pixels).
SAME = {}
# PNG sizes written, by benchmark name.
SIZES = {}


def gif_note(key, zel, times):
    """Sizes, and the aims: writes 3x faster than Pillow, the chart read 2x
    faster (the frame reader has no aim);
    stills no larger than Pillow's, animations no larger than gifsicle's."""
    parts = [f"{label} {SIZES[f'{key}/{impl}'] / 1024:.1f} KiB"
             for impl, label in (("zel", "zel"), ("pillow", "Pillow"), ("gifsicle", "gifsicle"))
             if f"{key}/{impl}" in SIZES]
    pillow = times.get(f"{key}/pillow")
    if pillow:
        if key == "gif_anim_read":
            parts.append(f"{pillow / zel:.2f}x Pillow's speed (no aim set)")
        elif "_read" in key:
            parts.append(f"{pillow / zel:.1f}x faster than Pillow (aim 2x: "
                         + ("met" if pillow / zel >= 2 else "missed") + ")")
        else:
            parts.append(f"{pillow / zel:.1f}x faster than Pillow (aim 3x: "
                         + ("met" if pillow / zel >= 3 else "missed") + ")")
    rival = "gifsicle" if key == "gif_anim_write" else "pillow"
    if f"{key}/zel" in SIZES and f"{key}/{rival}" in SIZES:
        small = SIZES[f"{key}/zel"] <= SIZES[f"{key}/{rival}"]
        parts.append(f"size vs {rival}: " + ("met" if small else "missed"))
    return "; ".join(parts)


# Milliseconds per unit of Google Benchmark's time_unit.
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
# The single runs of each row, for their spread.
REPS = {}


def load_times(paths):
    times = {}
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        for b in doc.get("benchmarks", []):
            if "error_occurred" in b and b["error_occurred"]:
                continue
            name = b.get("run_name", b["name"])
            kind = b.get("aggregate_name")
            if b.get("run_type") == "iteration" and "repetition_index" in b:
                REPS.setdefault(name, []).append(
                    float(b["real_time"]) * TO_MS[b.get("time_unit", "ms")])
            if kind not in (None, "median"):
                continue
            if kind is None and name in times:
                continue  # a median seen earlier wins over a single run
            times[name] = float(b["real_time"]) * TO_MS[b.get("time_unit", "ms")]
            if "same_as_zel" in b:
                SAME[name] = b["same_as_zel"] >= 0.5
            if "bytes" in b:
                SIZES[name] = float(b["bytes"])
    return times


def row_spread(key):
    """The widest spread of a row's repetitions over SPREAD_LIMIT, as
    (spread, implementation), or None."""
    worst = None
    for name, reps in REPS.items():
        if not name.startswith(key + "/") or len(reps) < 2:
            continue
        median = sorted(reps)[len(reps) // 2]
        spread = (max(reps) - min(reps)) / median if median > 0 else 0.0
        if spread > SPREAD_LIMIT and (worst is None or spread > worst[0]):
            worst = (spread, name.split("/", 1)[1])
    return worst


def plain_table(path, times, warnings):
    """Each peer column (and zel's) once more by a plain loop of the same
    calls, beside the benchmark's median of the same row."""
    with open(path) as f:
        plain = json.load(f)
    lines = ["| row | benchmark | plain loop | benchmark/plain | |", "|---|---|---|---|---|"]
    for name, ms in plain.items():
        bench = times.get(name)
        if bench is None:
            continue
        ratio = bench / ms
        ok = abs(ratio - 1) <= PLAIN_LIMIT
        if not ok:
            warnings.append(f"{name}: the benchmark ({fmt_time(bench)}) and a plain loop of "
                            f"the same calls ({fmt_time(ms)}) disagree")
        lines.append(f"| {name} | {fmt_time(bench)} | {fmt_time(ms)} | {ratio:.2f} | "
                     + ("agree" if ok else "DISAGREE") + " |")
    return ("\n## Plain-loop check\n\nOne row of each column measured again, after the "
            "benchmarks, by a plain `std::chrono` loop around the same calls (median of at "
            "least five runs and half a second): a column slowed by a busy spell of the "
            f"machine shows as a ratio off 1 by more than {PLAIN_LIMIT * 100:.0f}%.\n\n"
            + "\n".join(lines) + "\n")


def fmt_time(ms):
    if ms >= 100:
        return f"{ms:.0f} ms"
    if ms >= 10:
        return f"{ms:.1f} ms"
    if ms >= 1:
        return f"{ms:.2f} ms"
    return f"{ms:.3f} ms"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def throughput_table(paths):
    """Jobs per second by thread count, with the scaling efficiency: the
    throughput at N threads over N times the one-thread throughput."""
    rates, cpu = {}, {}
    for path in paths:
        with open(path) as f:
            for b in json.load(f).get("benchmarks", []):
                _, impl, threads = b["name"].split("/")
                rates.setdefault(impl, {})[int(threads)] = float(b["jobs_per_second"])
                if "cpu_ms_per_job" in b:
                    cpu.setdefault(impl, {})[int(threads)] = float(b["cpu_ms_per_job"])
    zel = rates.get("zel", {})
    pillow = rates.get("pillow", {})
    if not zel:
        return ""
    zel_cpu = cpu.get("zel", {})
    procs = rates.get("zel-processes", {})
    procs_cpu = cpu.get("zel-processes", {})
    lines = ["| threads | zel jobs/s | zel efficiency | zel CPU ms/job "
             "| processes efficiency | processes CPU ms/job | threads/processes "
             "| Pillow jobs/s | Pillow efficiency | zel/Pillow throughput |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for n in sorted(zel):
        row = [str(n), f"{zel[n]:.1f}", f"{zel[n] / (n * zel[1]):.2f}" if 1 in zel else "",
               f"{zel_cpu[n]:.2f}" if n in zel_cpu else "",
               f"{procs[n] / (n * procs[1]):.2f}" if n in procs and 1 in procs else "",
               f"{procs_cpu[n]:.2f}" if n in procs_cpu else "",
               f"{zel[n] / procs[n]:.2f}" if n in procs else ""]
        if n in pillow:
            row += [f"{pillow[n]:.1f}",
                    f"{pillow[n] / (n * pillow[1]):.2f}" if 1 in pillow else "",
                    f"{zel[n] / pillow[n]:.2f}"]
        else:
            row += ["", "", ""]
        lines.append("| " + " | ".join(row) + " |")
    return ("\n## Throughput with threads\n\nA chart-like job (800 x 600 image, 40 lines, "
            "10 filled polygons, 30 labels in DejaVu Sans at 10 to 14 points, a quarter "
            "of them turned by 90 and some by 30 degrees, PNG written to memory) run by "
            "1, 2, 4 and 8 threads at once (no more than the cores present), each thread "
            "on images of its own after one warm-up job, the threads taking the jobs "
            "from one shared count as a thread pool does; medians of three runs of "
            "about a second, the thread counts taken in turn. Pillow runs the same job "
            "in a thread pool of the same size. Efficiency is the throughput at N "
            "threads over N times the one-thread throughput; the aim is 0.85 or more at "
            "8 threads on a quiet machine of at least 8 cores. The processes columns "
            "run the same job in N processes of one thread each, which share no "
            "memory, allocator or lock: the machine's own scaling (cores it shares with "
            "other work, caches, memory), which no library's threads can beat. zel's "
            "threads hold each other up only as far as their throughput falls short of "
            "the processes' (threads/processes below 1) or their processor time per job "
            "exceeds it (the machine's load average is above).\n\n" + "\n".join(lines) + "\n"
            + rgba_throughput(rates))


def rgba_throughput(rates):
    """The same job drawn on an RGBA image by zel and by Pillow; the aim is
    at least 3 times Pillow's throughput."""
    zel, pillow = rates.get("zel-rgba", {}), rates.get("pillow-rgba", {})
    if not zel:
        return ""
    lines = ["| threads | zel RGBA jobs/s | Pillow RGBA jobs/s | zel/Pillow throughput |",
             "|---|---|---|---|"]
    for n in sorted(zel):
        row = [str(n), f"{zel[n]:.1f}"]
        row += [f"{pillow[n]:.1f}", f"{zel[n] / pillow[n]:.2f}"] if n in pillow else ["", ""]
        lines.append("| " + " | ".join(row) + " |")
    return ("\nThe same job on an RGBA image (a white background filled first, the same "
            "colours, text laid over by its coverage, an RGBA PNG written); Pillow draws "
            "it in RGBA mode. The aim is 3 times Pillow's throughput or more.\n\n"
            + "\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--ratios", required=True)
    ap.add_argument("--peak")
    ap.add_argument("--throughput", action="append", default=[])
    ap.add_argument("--plain", help="zelbench --plain-check output")
    ap.add_argument("--load-start", type=float,
                    help="1-minute load average before the run")
    ap.add_argument("--load-end", type=float,
                    help="1-minute load average after the single-threaded rows")
    ap.add_argument("json", nargs="+")
    args = ap.parse_args()
    times = load_times(args.json)
    warnings = []

    header = ["workload", "zel", "limit", "zel/limit"]
    for _, label in PEERS:
        header += [label, f"zel/{label}"]
    header.append("aim")
    rows, ratios = [], []
    for key, title, limit_name in WORKLOADS:
        zel = times.get(f"{key}/zel")
        if zel is None:
            continue
        row = [title, fmt_time(zel)]
        limit = times.get(f"{key}/limit")
        limit_ratio = None
        if limit_name and limit:
            limit_ratio = zel / limit
            row += [f"{limit_name}: {fmt_time(limit)}", f"{limit_ratio:.2f}"]
            ratios.append((f"{title} / {limit_name}", limit_ratio))
        else:
            row += ["-", "-"]
        peer_ratios = []
        by_peer = {}
        for peer, label in PEERS:
            t = times.get(f"{key}/{peer}")
            if t:
                row += [fmt_time(t), f"{zel / t:.2f}"]
                ratios.append((f"{title} / {label}", zel / t))
                peer_ratios.append(zel / t)
                by_peer[peer] = zel / t
            else:
                row += ["", ""]
        note = verdict(key, limit_ratio, peer_ratios, by_peer)
        if key.startswith("png_level"):
            parts = [f"{label} {SIZES[f'{key}/{impl}'] / 1024:.0f} KiB"
                     for impl, label in (("zel", "zel"), ("pillow", "Pillow"),
                                         ("pillow_optimize", "Pillow optimize"))
                     if f"{key}/{impl}" in SIZES]
            if parts:
                note += "; sizes: " + ", ".join(parts)
            # The aim: level 1 at least 5x faster than the default on the chart.
            default = times.get(key.replace("png_level1_", "png_write_") + "/zel")
            if key.startswith("png_level1_chart") and default:
                speedup = default / zel
                note += f"; {speedup:.1f}x faster than level -1 (aim 5x: " + (
                    "met" if speedup >= 5 else "missed") + ")"
        # Pillow's zlib stream (memory level 9): what it would save, at the
        # cost of other bytes.
        pillow_zlib = times.get(f"{key}/libpng_memlevel9")
        if pillow_zlib:
            note += (f"; raw libpng with Pillow's zlib settings (memLevel 9, 64 KiB IDAT): "
                     f"{fmt_time(pillow_zlib)}, zel x{zel / pillow_zlib:.2f}, "
                     + ("same bytes" if SAME.get(f"{key}/libpng_memlevel9") else "other bytes"))
        if key.startswith("gif_"):
            note = gif_note(key, zel, times)
        if SAME.get(f"{key}/limit") is False:
            note += "; output differs from the limit's"
        elif f"{key}/limit" in SAME:
            note += "; output identical to the limit's"
        spread = row_spread(key)
        if spread:
            worst, impl = spread
            note += f"; unreliable: {impl} repetitions spread {worst * 100:.0f}%"
            warnings.append(f"{title}: {impl} repetitions spread by {worst * 100:.0f}% "
                            f"(more than {SPREAD_LIMIT * 100:.0f}%)")
        row.append(note)
        rows.append(row)

    if args.peak:
        peak = {}
        with open(args.peak) as f:
            for line in f:
                name, before, after = line.split()
                extra = (int(after) - int(before)) / MIB
                peak[name] = min(extra, peak.get(name, extra))
        if "zel" in peak:
            title = "peak memory, read 4096^2 truecolour PNG"
            pixels = 16.0
            row = [title, f"{peak['zel']:.1f} MiB", f"decoded pixels: {pixels:.0f} MiB",
                   f"{peak['zel'] / pixels:.2f}"]
            ratios.append((f"{title} / pixels", peak["zel"] / pixels))
            for peer, label in PEERS:
                if peer in peak:
                    row += [f"{peak[peer]:.1f} MiB", f"{peak['zel'] / peak[peer]:.2f}"]
                    ratios.append((f"{title} / {label}", peak["zel"] / peak[peer]))
                else:
                    row += ["", ""]
            row.append("-")
            rows.append(row)

    # Columns no row uses are dropped.
    keep = [i for i in range(len(header))
            if i < 4 or i == len(header) - 1 or any(r[i] for r in rows)]
    lines = ["| " + " | ".join(header[i] for i in keep) + " |",
             "|" + "|".join("---" for _ in keep) + "|"]
    lines += ["| " + " | ".join(r[i] for i in keep) + " |" for r in rows]
    table = "\n".join(lines)

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load = args.load_end if args.load_end is not None else os.getloadavg()[0]
    intro = (f"# zel benchmarks\n\n{now}; {os.cpu_count()} cores ({cpu_model()}), "
             + (f"load average {args.load_start:.1f} before and {load:.1f} at the end of the "
                "run; " if args.load_start is not None
                else f"load average {load:.1f} at the end of the run; ")
             + "every figure measured in one run, single-threaded (OpenCV limited to one "
             "thread), Release build. Times are medians of three repetitions (Pillow: means "
             "over at least 0.5 s). A ratio below 1 means zel is faster (or smaller). "
             "Aims: within 1.3x memset/memcpy on fills and copies, within 1.1x raw libpng on "
             "PNG and no slower than any peer on PNG reads and writes at the default level, "
             "within 1.5x FreeType on text, no slower than any peer on drawing; shaped text "
             "at least 3x Pillow's speed (HarfBuzz layout) and within 1.5x cairo. "
             "Workload parameters: bench/README.md.\n\n")
    plain = plain_table(args.plain, times, warnings) if args.plain else ""
    busy = [f"load average {v:.1f} {when}" for v, when in ((args.load_start, "before the run"),
                                                          (load, "at the end"))
            if v is not None and v > LOAD_LIMIT]
    if busy:
        warnings.insert(0, "the machine was not quiet: " + ", ".join(busy)
                        + f" (above {LOAD_LIMIT:.1f}); regenerate on a quiet machine")
    warn = ""
    if warnings:
        warn = ("**Warnings** (the figures below are not to be trusted where these apply):\n\n"
                + "\n".join(f"- {w}" for w in warnings) + "\n\n")
    text = intro + warn + table + "\n" + plain + throughput_table(args.throughput)
    for w in warnings:
        print(f"report: warning: {w}", file=sys.stderr)
    print(text)
    with open(args.out, "w") as f:
        f.write(text)
    with open(args.ratios, "w") as f:
        for label, r in ratios:
            f.write(f"{label}\t{r:.4f}\n")


if __name__ == "__main__":
    main()
