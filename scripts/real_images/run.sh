#!/usr/bin/env bash
# Compares zel's readers and writers with Pillow on some 5,000 real GIF, JPEG
# and PNG files from Debian packages (about 160 MB to download). Not part of
# the tests: the files are not in the repository.
#   scripts/real_images/run.sh GATHER_SCRIPT DIR [CHECK ...]
# GATHER_SCRIPT DIR leaves DIR/{gif,jpeg,png}.txt, one path a line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
gather=$1
dir=$2
shift 2
[ -s "$dir/png.txt" ] || bash "$gather" "$dir"
build=$dir/build
bash "$root/scripts/build.sh" "$build/zel" -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF
for tool in dump frames; do
  cc -O2 -I"$root/include" "$here/$tool.c" -o "$build/$tool" -L"$build/zel" -lzel -Wl,-rpath,"$build/zel"
done
/usr/bin/python3 "$here/compare.py" "$build" "$dir" "$@"
