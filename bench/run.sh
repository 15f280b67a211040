#!/usr/bin/env bash
# Every benchmark, with the ratios they are about, on this machine:
#   bench/run.sh           the full runs (several minutes)
#   bench/run.sh --small   small inputs: that each benchmark runs and prints its ratio
# 1 and 2: bench/repair_bench (the engine against reading + atomic writing,
#          and against zlib's and liblzma's own calls, on the cores as helper
#          threads; the longest gap between the engine's calls on its sink);
# 3:       peak resident memory of the batch command over the plain body size;
# 4:       bench/window_bench under Xvfb (the window against the batch command on a
#          dropped folder of small movies and on large ones, the window's peak memory, and
#          the longest gap between its event pumps over a drop);
# 5:       a collection through sorvane-cli with --jobs equal to the cores and 1,
#          and its dry run with --deep over the same without;
# 6:       many jobs under a small memory budget: --jobs 1024 against --jobs equal
#          to the cores, the time and the peak resident memory against the budget;
# 7:       a collection with a few slow movies among many small ones (20 folders of
#          the corpus's movies widened, one large LZMA movie in each): its dry run
#          with --jobs equal to the cores against the CPU floor (the --jobs 1 time
#          over the cores), the same with writing, the window on it against the
#          batch command, and the batch command's peak resident memory.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
small=""
[[ "${1:-}" == "--small" ]] && small="--small"
build="${SORVANE_BENCH_BUILD:-$top/build}"
if [[ -z "${SORVANE_BENCH_NO_BUILD:-}" ]]; then
  "$top/scripts/build.sh" "$build" -DSORVANE_TESTS=ON -DSORVANE_BENCH=ON >/dev/null
fi
cli="$build/cli/sorvane-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
echo "machine: $cores cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -r)"

echo
echo "== 1, 2: the engine against its floor"
"$build/bench/repair_bench" $small --benchmark_color=false 2>&1 | grep -E '^(movies|ratio|  \(|longest gap|gap )|_median'

echo
echo "== 3: peak resident memory of the batch command"
if [[ -n "$small" ]]; then tags=(20000 10000 2000); else tags=(1048576 524288 524288); fi
"$build/tests/make_movie" "$work/plain.swf" --tags "${tags[0]}" --tag-size 62 --shapes 1000
"$build/tests/make_movie" "$work/zlib.swf" --signature C --tags "${tags[1]}" --tag-size 62 --shapes 500
"$build/tests/make_movie" "$work/lzma.swf" --signature Z --tags "${tags[2]}" --tag-size 62 --shapes 500
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
base=$(peak "$cli" --version)
echo "baseline (sorvane-cli --version): $base KiB"
for movie in plain zlib lzma; do
  rm -f "$work/Fixed_$movie.swf"
  plain=$(( $(od -An -tu4 -j4 -N4 "$work/$movie.swf") - 8 ))
  kib=$(peak "$cli" --quiet "$work/$movie.swf")
  case $movie in plain) goal=2.5 ;; zlib) goal=1.6 ;; *) goal=3.5 ;; esac
  awk -v m="$movie" -v k="$kib" -v b="$base" -v p="$plain" -v g="$goal" 'BEGIN {
    r = (k - b) * 1024 / p
    printf "ratio peak memory / plain body (%s, %.1f MiB plain)%*s %6.3f   (goal: at most %.1f plus a constant) %s\n",
           m, p / 1048576, 6 - length(m), "", r, g, (r <= g ? "met" : "NOT MET")
    printf "  (peak %.1f MiB, of which %.1f MiB the baseline)\n", k / 1024, b / 1024 }'
done

echo
echo "== 4: the window against the batch command"
if command -v xvfb-run >/dev/null && [[ -x "$build/bench/window_bench" ]]; then
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/window_bench" $small --rounds "$([[ -n $small ]] && echo 2 || echo 7)" 2>&1 |
    grep -v XDG_RUNTIME_DIR
else
  echo "skipped: needs xvfb-run and the Qt window"
fi

echo
echo "== 5: a collection through the batch command"
count=$([[ -n "$small" ]] && echo 40 || echo 2000)
"$build/tests/make_collection" "$work/collection" "$count" "$top/../shared/corpus/test"
run_collection() {
  find "$work/collection" -name 'Fixed_*' -delete
  local start end
  start=$(date +%s%N)
  "$cli" --quiet --jobs "$1" "$work/collection" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
run_collection "$cores" >/dev/null  # warm the page cache
one=$(run_collection 1)
all=$(run_collection "$cores")
awk -v one="$one" -v all="$all" -v c="$cores" 'BEGIN {
  r = all / one; goal = 0.15
  printf "--jobs 1: %d ms, --jobs %d: %d ms (speed-up %.2f)\n", one, c, all, one / all
  printf "ratio time with --jobs %d / --jobs 1%*s %6.3f   (goal: at most %.2f) %s\n",
         c, 19 - length(c), "", r, goal, (r <= goal ? "met" : "NOT MET") }'
# The same without writing: what the tool itself does, apart from the disk.
dry() {
  local start end
  start=$(date +%s%N)
  "$cli" --quiet --dry-run --jobs "$1" "$work/collection" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
dry_one=$(dry 1)
dry_all=$(dry "$cores")
awk -v one="$dry_one" -v all="$dry_all" -v c="$cores" -v w="$all" 'BEGIN {
  printf "  (--dry-run, nothing written: --jobs 1: %d ms, --jobs %d: %d ms, ratio %.3f, speed-up %.2f)\n",
         one, c, all, all / one, one / all
  printf "ratio --jobs %d writing / --jobs %d --dry-run%*s %6.3f   (goal: at most 1.5) %s\n",
         c, c, 10 - 2 * length(c), "", w / all, (w / all <= 1.5 ? "met" : "NOT MET") }'
# The deep mode reads every shape tag to its end: its dry run over the default's.
dry_deep() {
  local start end
  start=$(date +%s%N)
  "$cli" --quiet --dry-run --deep --jobs "$cores" "$work/collection" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
dry_default=$(dry "$cores")
deep_all=$(dry_deep)
awk -v d="$deep_all" -v p="$dry_default" -v c="$cores" 'BEGIN {
  printf "  (--dry-run --jobs %d: %d ms by default, %d ms with --deep)\n", c, p, d
  printf "ratio --dry-run --deep / --dry-run%*s %6.3f   (goal: at most 1.2) %s\n",
         19, "", d / p, (d / p <= 1.2 ? "met" : "NOT MET") }'
# What the disk itself needs for the copies' bytes, written by as many
# writers as there are jobs, each flushing its share once: the floor of any
# run that puts them on the disk.
bytes=$(find "$work/collection" -name 'Fixed_*' -printf '%s\n' | awk '{ s += $1 } END { print s }')
start=$(date +%s%N)
for i in $(seq 1 "$cores"); do
  head -c $((bytes / cores)) /dev/zero | dd of="$work/floor-$i" bs=1M iflag=fullblock conv=fdatasync status=none &
done
wait
floor=$(( ($(date +%s%N) - start) / 1000000 ))
rm -f "$work"/floor-*
awk -v b="$bytes" -v f="$floor" -v w="$all" -v c="$cores" 'BEGIN {
  printf "  (the disk alone: the copies'"'"' %.0f MiB by %d writers, each flushed once, take %d ms; --jobs %d writing takes %.2f times that)\n",
         b / 1048576, c, f, c, w / f }'

echo
echo "== 6: many jobs under a small memory budget"
# Copies of one compressed movie of about 1 MiB that inflates to 18 MiB:
# a budget of 64 MiB holds three of them at a time, whatever --jobs says.
many=$([[ -n "$small" ]] && echo 64 || echo 1024)
copies=$([[ -n "$small" ]] && echo 40 || echo 600)
mkdir -p "$work/budget-many"
"$build/tests/make_movie" "$work/budget-many/m-0.swf" --signature C --tags 300000 --tag-size 62 --shapes 10 --vary 1
for i in $(seq 1 $((copies - 1))); do cp "$work/budget-many/m-0.swf" "$work/budget-many/m-$i.swf"; done
# "seconds system-seconds peak-KiB" of one run.
budget_run() {
  find "$work/budget-many" -name 'Fixed_*' -delete
  /usr/bin/time -f '%e %S %M' -o "$work/time.txt" "$cli" --quiet --jobs "$1" --memory-limit 64M "$2" >/dev/null
  tail -n 1 "$work/time.txt"
}
# What the program and that many threads hold apart from the movies: as
# many tiny movies as jobs, so that every thread runs one, same options.
mkdir -p "$work/budget-one"
"$build/tests/make_movie" "$work/budget-one/t-0.swf" --tags 10
for i in $(seq 1 $((many - 1))); do cp "$work/budget-one/t-0.swf" "$work/budget-one/t-$i.swf"; done
read -r _ _ overhead < <(budget_run "$many" "$work/budget-one")
budget_run "$cores" "$work/budget-many" >/dev/null  # warm the page cache
read -r few_s few_sys few_kib < <(budget_run "$cores" "$work/budget-many")
read -r many_s many_sys many_kib < <(budget_run "$many" "$work/budget-many")
awk -v n="$copies" -v c="$cores" -v m="$many" -v fs="$few_s" -v fy="$few_sys" -v fk="$few_kib" \
    -v ms="$many_s" -v my="$many_sys" -v mk="$many_kib" -v o="$overhead" 'BEGIN {
  printf "%d copies of a 1 MiB CWS movie (18 MiB inflated), --memory-limit 64M:\n", n
  printf "  --jobs %d: %.2f s (system %.2f s), peak %.0f MiB; --jobs %d: %.2f s (system %.2f s), peak %.0f MiB\n",
         c, fs, fy, fk / 1024, m, ms, my, mk / 1024
  printf "  the program and %d threads alone (as many tiny movies): peak %.0f MiB\n", m, o / 1024
  r = ms / (fs > 0 ? fs : 0.01)
  printf "ratio many jobs / cores jobs under 64M%*s %6.3f   (goal: at most 1.50) %s\n", 9, "", r,
         (r <= 1.5 ? "met" : "NOT MET")
  limit = 2 * 64 * 1024 + o
  printf "peak with --jobs %d: %.0f MiB (goal: under 2 x 64 MiB + the %.0f MiB above = %.0f MiB) %s\n",
         m, mk / 1024, o / 1024, limit / 1024, (mk < limit ? "met" : "NOT MET") }'

echo
echo "== 7: a collection with slow movies among small ones"
"$top/bench/collection.sh" "$build" $small
