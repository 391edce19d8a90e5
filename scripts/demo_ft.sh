#!/usr/bin/env bash
# Installs what is missing (the fallback fonts included: fonts-kacst for
# Arabic, fonts-vlgothic for Japanese), builds the library and zeltestft,
# and runs it from the repository root.  Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

# The program reads its first font from the same fixed path as zeltestttf;
# scripts/demo.sh explains the stand-in it links there.
font=/usr/local/lib/fonts/truetype/misc/times.ttf
serif=/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf
if [ ! -e "$font" ]; then
  if ! { mkdir -p "$(dirname "$font")" && ln -sfn "$serif" "$font"; } 2>/dev/null; then
    echo "demo_ft: no font at $font; link a TrueType serif font there (as root):" >&2
    echo "  ln -s $serif $font" >&2
    exit 1
  fi
  echo "demo_ft: no font at $font; linked it to $serif (Liberation Serif)"
fi

bash scripts/build.sh build/demo -DZEL_BUILD_TESTS=OFF

mkdir -p test
status=0
build/demo/demo/zeltestft || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo_ft: zeltestft failed with status $status" >&2
  exit "$status"
fi
echo "demo_ft: wrote $root/test/fttest2.png"
