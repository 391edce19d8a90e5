#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build;
# then a ThreadSanitizer build of the thread tests and of everything with
# process-wide state (text, caches, Japanese conversion, PNG); then runs every
# fuzz target for a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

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
echo "== build build/tsan"
# Only the test programs it runs are built.
tsan_targets=(test_threads test_cache test_fonts_fixture test_ttengine
  test_ttf_glyph test_ttf_string test_kanji_convert test_kanji_detect
  test_png_read test_png_write test_ft_threads test_ft_string test_png_threads
  test_png_messages test_jpeg_threads test_ft_fontconfig)
tsan_tests='^(Threads|Ttf|Font|CacheTest|Kanji|Png|Messages|Engine|FreeTypeTest|TransformOutline|FtThreads|FtString|FtFontconfig|JpegThreads)'
cmake -S "$root" -B build/tsan -DZEL_WERROR=ON -DZEL_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
echo "== test build/tsan"
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1 \
  ctest --output-on-failure -j "$jobs" -R "$tsan_tests")
echo "== fuzz briefly"
# A fixed seed keeps this brief run repeatable; long runs (fuzz/run alone)
# explore afresh each time.
ZEL_FUZZ_SEED=${ZEL_FUZZ_SEED:-1} bash fuzz/run "${ZEL_FUZZ_SECONDS:-5}"
echo "== all suites passed"
