#!/usr/bin/env bash
# Builds the benchmarks with Release flags, runs zel against the limits and
# the peer libraries, prints one table and writes it to bench/results.md,
# with a chart of the ratios in bench/results.png (drawn by zel).
# BENCH_FILTER, a Google Benchmark regex, limits the C++ run (for a quick look).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_BUILD_DIR:-$root/build-bench}
python=/usr/bin/python3

# The peers are used by the benchmarks only.
bash "$root/scripts/deps.sh" libbenchmark-dev libpixman-1-dev libopencv-dev libcairo2-dev \
  libspng-dev libvips-dev python3-pil python3-numpy python3-skimage pngquant libraqm0 gifsicle

bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF \
  -DZEL_BUILD_BENCH=ON >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$dir/bench/zelbench" --write-data "$work"
# The table is only worth keeping from a quiet machine: the benchmarks keep
# one core busy themselves, so more than that means other work is running.
load_start=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load_start" 'BEGIN { exit !(l > 1.5) }'; then
  echo "bench: warning: load average $load_start before the run; the figures will not be" \
    "trustworthy (regenerate bench/results.md on a quiet machine)" >&2
fi
echo "bench: zel, limits and C/C++ peers ..." >&2
# Repetitions interleaved at random, so that a busy spell of the machine
# spreads over every implementation instead of falling on one. Every
# repetition is kept in the JSON, for the report's check of their spread.
"$dir/bench/zelbench" --benchmark_repetitions=3 --benchmark_display_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_filter="${BENCH_FILTER:-.}" \
  --benchmark_out="$work/zel.json" --benchmark_out_format=json >/dev/null
echo "bench: one row of each column again, by a plain loop ..." >&2
"$dir/bench/zelbench" --plain-check "$work/plain.json"
# The load after the single-threaded rows, before the threaded ones below
# raise it themselves.
load_end=$(cut -d' ' -f1 /proc/loadavg)
echo "bench: Pillow ..." >&2
"$python" "$root/bench/pillow_bench.py" "$work" "$work/pillow.json"
echo "bench: peak memory ..." >&2
"$dir/bench/zelpeakmem" write "$work/peak.png"
for run in 1 2 3; do
  for impl in zel libpng; do
    echo "$impl $("$dir/bench/zelpeakmem" "$impl" "$work/peak.png")" >>"$work/peak.txt"
  done
done

echo "bench: throughput with threads ..." >&2
"$dir/bench/zelthroughput" "$work/throughput_zel.json"
"$dir/bench/zelthroughput" --write-data "$work"
"$python" "$root/bench/pillow_throughput.py" "$work" "$work/throughput_pillow.json"

"$python" "$root/bench/report.py" --out "$root/bench/results.md" --ratios "$work/ratios.tsv" \
  --plain "$work/plain.json" --load-start "$load_start" --load-end "$load_end" \
  --peak "$work/peak.txt" --throughput "$work/throughput_zel.json" \
  --throughput "$work/throughput_pillow.json" "$work/zel.json" "$work/pillow.json"
"$dir/bench/zelchart" "$work/ratios.tsv" "$root/bench/results.png" \
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  "zel time (or memory) relative to the limit and to each peer; below 1: zel is faster"
echo "bench: photos to 256 colours (zel, pngquant, Pillow) ..." >&2
"$python" "$root/bench/photo_bench.py" "$dir/bench/zelphoto" "$root/bench/photos.md" >/dev/null
echo "bench: thumbnails (zel, libvips, Pillow) ..." >&2
"$python" "$root/bench/thumb_bench.py" "$dir/bench/zelthumb" "$root/bench/thumbnails.md" >/dev/null
echo "bench: table in bench/results.md, chart in bench/results.png, photos in bench/photos.md," \
  "thumbnails in bench/thumbnails.md" >&2
