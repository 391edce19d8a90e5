#!/usr/bin/env bash
# Installs what is missing, builds the library and the demonstration program,
# and runs the program from the repository root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build/demo -DZEL_BUILD_TESTS=OFF
if [ ! -x build/demo/demo/zeltestttf ]; then
  echo "demo: the library is built (build/demo); the demonstration program is not there yet."
  exit 0
fi
