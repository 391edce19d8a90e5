"""Compares zel with Pillow on real files: what zel reads, what it writes
and reads back, and GIF animations frame by frame.

Usage: compare.py TOOLS LIST_DIR [CHECK ...]  (run.sh builds TOOLS and makes
LIST_DIR; CHECK: run only the checks whose names contain it)
Prints one line of counts per check and the files that differ."""
import collections
import os
import subprocess
import sys

import numpy as np
from PIL import Image, ImageSequence

tools, lists = sys.argv[1], sys.argv[2]
work = os.path.join(lists, 'work')
os.makedirs(work, exist_ok=True)


def files(kind):
    with open(os.path.join(lists, kind + '.txt')) as f:
        return [line.rstrip('\n') for line in f]


def raw_frames(path):
    """The frames of a raw file: arrays of h x w x 4 ints."""
    data = open(path, 'rb').read()
    pos, out = 0, []
    while pos < len(data):
        nl = data.index(b'\n', pos)
        w, h = map(int, data[pos:nl].split()[:2])
        pos = nl + 1
        out.append(np.frombuffer(data[pos:pos + w * h * 4], np.uint8).reshape(h, w, 4).astype(int))
        pos += w * h * 4
    return out


def pillow_rgba(im):
    """Pillow's pixels as RGBA; 16-bit grey (mode I), which Pillow's own
    conversion clips at 255, is scaled to 8 bits by rounding instead."""
    if im.mode in ('I', 'I;16'):
        grey = np.rint(np.asarray(im).astype(float) / 257).astype(int)
        return np.stack([grey, grey, grey, np.full_like(grey, 255)], axis=2)
    return np.asarray(im.convert('RGBA')).astype(int)


def difference(z, ref):
    """(alpha, colour) largest differences; colours only where zel shows one."""
    if z.shape != ref.shape:
        return None
    alpha = int(np.abs(z[..., 3] - ref[..., 3]).max())
    shown = z[..., 3] > 0
    colour = int(np.abs(z[..., :3] - ref[..., :3]).max(axis=2)[shown].max()) if shown.any() else 0
    return alpha, colour


def verdict(stats, bad, name, d):
    if d is None:
        stats['size differs'] += 1
        bad.append((name, 'size'))
    elif d == (0, 0):
        stats['identical'] += 1
    elif max(d) <= 1:
        stats['within 1'] += 1
    else:
        stats['differs'] += 1
        bad.append((name, 'alpha %d colour %d' % d))


def run(args):
    try:
        return subprocess.run(args, timeout=60, capture_output=True).returncode
    except subprocess.TimeoutExpired:
        return 'timeout'


def palette_like(im):
    """Whether a palette image holds the file as it is: at most 256 colours
    and at most one of them transparent (the palette kind's reader maps
    truecolour files to a fixed cube and partial alpha to one slot)."""
    if im.mode in ('1', 'L'):
        return 'transparency' not in im.info or isinstance(im.info['transparency'], int)
    if im.mode != 'P':
        return False
    t = im.info.get('transparency')
    return t is None or isinstance(t, int) or sum(1 for a in t if a != 255) <= 1 and all(a in (0, 255) for a in t)


def check_read(kind, listname, wanted=lambda im: True):
    stats, bad = collections.Counter(), []
    raw = os.path.join(work, 'read.raw')
    for f in files(listname):
        try:
            im = Image.open(f)
            if not wanted(im):
                stats['skipped'] += 1
                continue
            im.load()
            ref = pillow_rgba(im)
        except Exception:
            ref = None
        rc = run([os.path.join(tools, 'dump'), kind, f, raw])
        if rc != 0 or ref is None:
            key = {(True, True): 'both refuse', (True, False): 'only zel refuses',
                   (False, True): 'only Pillow refuses'}.get((rc != 0, ref is None))
            stats[key] += 1
            if key == 'only zel refuses':
                bad.append((f, 'exit %s' % rc))
            continue
        verdict(stats, bad, f, difference(raw_frames(raw)[0], ref))
    return stats, bad


def check_round_trip(kind, codec, listname):
    stats, bad = collections.Counter(), []
    raw, out = os.path.join(work, 'rt.raw'), os.path.join(work, 'rt.' + codec)
    for f in files(listname):
        rc = run([os.path.join(tools, 'dump'), kind, f, raw, codec, out])
        if rc == 2:
            stats['unreadable'] += 1
            continue
        if rc != 0:
            stats['write fails'] += 1
            bad.append((f, 'exit %s' % rc))
            continue
        try:
            im = Image.open(out)
            im.load()
            ref = np.asarray(im.convert('RGBA')).astype(int)
        except Exception as e:
            stats['Pillow cannot read it'] += 1
            bad.append((f, str(e)))
            continue
        verdict(stats, bad, f, difference(raw_frames(raw)[0], ref))
    return stats, bad


def check_frames():
    stats, bad = collections.Counter(), []
    raw = os.path.join(work, 'frames.raw')
    for f in files('gif'):
        try:
            im = Image.open(f)
            if getattr(im, 'n_frames', 1) < 2:
                continue
            ref = [np.asarray(fr.convert('RGBA')).astype(int) for _, fr in zip(range(300), ImageSequence.Iterator(im))]
        except Exception:
            continue
        if run([os.path.join(tools, 'frames'), f, raw]) != 0:
            stats['zel refuses'] += 1
            bad.append((f, 'refused'))
            continue
        got = raw_frames(raw)
        if len(got) != len(ref):
            stats['frame count differs'] += 1
            bad.append((f, '%d frames, Pillow %d' % (len(got), len(ref))))
            continue
        ds = [difference(z, q) for z, q in zip(got, ref)]
        verdict(stats, bad, f, None if None in ds else max(ds, key=max))
    return stats, bad


checks = [('read png (RGBA)', lambda: check_read('png', 'png')),
          ('read png (palette)', lambda: check_read('pngpal', 'png', palette_like)),
          ('read gif', lambda: check_read('gif', 'gif')),
          ('read jpeg (RGBA)', lambda: check_read('jpeg', 'jpeg')),
          ('png RGBA -> png', lambda: check_round_trip('png', 'png', 'png')),
          ('png RGBA -> lossless webp', lambda: check_round_trip('png', 'webp', 'png')),
          ('png palette -> png', lambda: check_round_trip('pngpal', 'png', 'png')),
          ('gif -> gif', lambda: check_round_trip('gif', 'gif', 'gif')),
          ('jpeg RGBA -> png', lambda: check_round_trip('jpeg', 'png', 'jpeg')),
          ('gif frames', check_frames)]
only = sys.argv[3:]
for name, check in checks:
    if only and not any(o in name for o in only):
        continue
    stats, bad = check()
    print('%-28s %s' % (name, ', '.join('%s %d' % kv for kv in sorted(stats.items()))), flush=True)
    for f, why in bad[:20]:
        print('    %s: %s' % (f, why))
