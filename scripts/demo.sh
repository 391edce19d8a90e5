#!/usr/bin/env bash
# Installs what is missing, builds the library and the demonstration program,
# and runs the program from the repository root.  Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

# The program reads its font from this fixed path.  When nothing is there,
# Liberation Serif (fonts-liberation, metrically compatible with Times) stands in.
font=/usr/local/lib/fonts/truetype/misc/times.ttf
serif=/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf
if [ ! -e "$font" ]; then
  if [ ! -r "$serif" ]; then
    echo "demo: no font at $font, and $serif is missing too" >&2
    exit 1
  fi
  if ! { mkdir -p "$(dirname "$font")" && ln -sfn "$serif" "$font"; } 2>/dev/null; then
    echo "demo: no font at $font; link a TrueType serif font there (as root):" >&2
    echo "  ln -s $serif $font" >&2
    exit 1
  fi
  echo "demo: no font at $font; linked it to $serif (Liberation Serif)"
fi

bash scripts/build.sh build/demo -DZEL_BUILD_TESTS=OFF

# The program writes test/fttest.png relative to where it runs.
mkdir -p test
status=0
build/demo/demo/zeltestttf || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: zeltestttf failed with status $status" >&2
  exit "$status"
fi
echo "demo: wrote $root/test/fttest.png"
