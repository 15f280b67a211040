#!/usr/bin/env bash
# bench/run.sh --small on an existing build: every benchmark must run and
# print the ratio it is about. Whether a goal is met is not judged here.
#   bench_smoke_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
out=$(SORVANE_BENCH_NO_BUILD=1 SORVANE_BENCH_BUILD="$2" "$1/bench/run.sh" --small 2>&1)
echo "$out"
for ratio in "plain repair / read" "zlib repair / uncompress" "zlib repair / uncompress alone" \
             "half-packed zlib repair / uncompress + compress" "half-packed zlib repair / uncompress alone" "lzma repair / lzma" \
             "peak memory / plain body (plain" "peak memory / plain body (zlib" "peak memory / plain body (lzma" \
             "time with --jobs" "many jobs / cores jobs under 64M" "--dry-run --jobs"; do
  grep -q "ratio $ratio" <<<"$out" || { echo "FAIL: no ratio line for '$ratio'" >&2; exit 1; }
done
grep -q "^gap lzma movie" <<<"$out" || { echo "FAIL: no longest gap of the engine's sink calls" >&2; exit 1; }
if command -v xvfb-run >/dev/null && [[ -x "$2/bench/window_bench" ]]; then
  grep -q "ratio window / batch command" <<<"$out" || { echo "FAIL: the window benchmark printed no ratio" >&2; exit 1; }
  grep -q "longest gap between event pumps" <<<"$out" || { echo "FAIL: the window benchmark printed no gap" >&2; exit 1; }
fi
echo "PASS: every benchmark ran and printed its ratio"
