#!/usr/bin/env bash
# Runs the test suite under valgrind memcheck: every test program of the
# build tree, each CTest entry on its own, must end with no memory error and
# no definite or indirect leak. Not part of CI (it takes a while).
# A test that fails its own checks under valgrind without a memory error is
# listed but does not fail the run: valgrind computes long double at double
# precision, so tests that need the extended precision cannot pass under it.
# Usage: scripts/valgrind.sh [ctest -R regex]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh valgrind
dir=build/valgrind
bash scripts/build.sh "$dir" -DZEL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_SANITIZE=OFF
regex=${1:-}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
logs="$dir/valgrind-logs"
rm -rf "$logs"
mkdir -p "$logs"

# The CTest entries that run one of the tree's own programs, as
# "working-directory<TAB>name<TAB>command..." lines.
(cd "$dir" && ctest --show-only=json-v1 ${regex:+-R "$regex"}) |
  /usr/bin/python3 -c '
import json, os, sys
tree = os.path.abspath(sys.argv[1])
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if not command or not os.path.abspath(command[0]).startswith(tree):
        continue
    workdir = tree
    for prop in test.get("properties", []):
        if prop["name"] == "WORKING_DIRECTORY":
            workdir = prop["value"]
    print("\t".join([workdir, test["name"]] + command))
' "$dir" >"$logs/tests.tsv"

run_one() {
  local line=$1 logs=$2
  IFS=$'\t' read -r -a fields <<<"$line"
  local workdir=${fields[0]} name=${fields[1]}
  local log="$logs/${name//[^A-Za-z0-9_.-]/_}.log"
  local status=0
  (cd "$workdir" && valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    --track-origins=yes "${fields[@]:2}") >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    rm -f "$log"
  elif [ "$status" -eq 99 ] || [ "$status" -ge 128 ]; then
    echo "valgrind: MEMORY ERROR or crash in $name (see $log)"
    return 1
  else
    echo "valgrind: test failed under valgrind, no memory error: $name (see $log)"
  fi
}
export -f run_one

count=$(wc -l <"$logs/tests.tsv")
echo "valgrind: $count test entries"
if tr '\n' '\0' <"$logs/tests.tsv" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"; then
  echo "valgrind: no memory error and no leak in $count entries"
else
  echo "valgrind: some entries failed" >&2
  exit 1
fi
