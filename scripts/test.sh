#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build;
# then runs every fuzz target for a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1
  shift
  echo "== build $dir"
  bash scripts/build.sh "$dir" -DZEL_BUILD_TESTS=ON "$@"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON
echo "== fuzz briefly"
# A fixed seed keeps this brief run repeatable; long runs (fuzz/run alone)
# explore afresh each time.
ZEL_FUZZ_SEED=${ZEL_FUZZ_SEED:-1} bash fuzz/run "${ZEL_FUZZ_SECONDS:-5}"
echo "== all suites passed"
