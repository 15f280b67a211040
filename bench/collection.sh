#!/usr/bin/env bash
# A collection with a few slow movies among many small ones, through the
# batch command and the window:
#   bench/collection.sh BUILD_DIR [--small]
# 20 folders of 272 movies: the corpus's movies widened (crafted small
# movies without the corpus), repeated up to 271, and one LZMA movie of
# about 3 MiB plain whose encoding takes some 0.4 s on one core. Prints the
# dry run with --jobs equal to the cores against the CPU floor (the
# --jobs 1 time over the cores), the same with writing against the dry
# run, the batch command's peak resident memory, and the window on the
# folder against the batch command (bench/window_bench under Xvfb).
# Figures only; nothing is asserted.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: bench/collection.sh BUILD_DIR [--small]}" && pwd)"
small=""
[[ "${2:-}" == "--small" ]] && small="--small"
cli="$build/cli/sorvane-cli"
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folders=$([[ -n "$small" ]] && echo 3 || echo 20)
slow_tags=$([[ -n "$small" ]] && echo 4000 || echo 45000)
slow="$work/slow"
source_dir="$work/widened/movies"
if [[ ! -d "$top/../shared/corpus/test" ]] ||
   [[ "$("$build/tests/widen_corpus" "$work/widened" "$top/../shared/corpus/test")" -eq 0 ]]; then
  echo "(no corpus: crafted small movies in its place)"
  mkdir -p "$source_dir"
  for i in $(seq 0 149); do
    "$build/tests/make_movie" "$source_dir/crafted-$i.swf" --signature "$( ((i % 10)) && echo F || echo C)" \
      --tags $((20 + i)) --shapes 1
  done
fi
# Each folder: every source movie, then the first ones again under other
# names, 271 in all, and the LZMA movie.
mapfile -t sources < <(cd "$source_dir" && find . -name '*.swf' | sort)
for f in $(seq -w 1 "$folders"); do
  dest="$slow/folder-$f"
  mkdir -p "$dest"
  cp -r "$source_dir/." "$dest/"
  mkdir -p "$dest/again"
  for ((n = ${#sources[@]}; n < 271; n++)); do
    movie=${sources[$((n % ${#sources[@]}))]}
    cp "$source_dir/$movie" "$dest/again/$n-$(basename "$movie")"
  done
  "$build/tests/make_movie" "$dest/lzma-$f.swf" --signature Z --tags "$slow_tags" --tag-size 62 --shapes 50 --vary 1
done
slow_count=$(find "$slow" -name '*.swf' | wc -l)
# The LZMA movies alone: what no order of the files can go below, since
# each one's encoding runs on one core.
mkdir -p "$work/lzma-alone"
for f in $(seq -w 1 "$folders"); do cp "$slow/folder-$f/lzma-$f.swf" "$work/lzma-alone/"; done
# "milliseconds peak-KiB" of one run (of the collection, or of the folder given last).
slow_run() {
  local folder="$slow"
  if [[ "${1:-}" == --folder ]]; then folder=$2; shift 2; fi
  find "$folder" -name 'Fixed_*' -delete
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$cli" --quiet "$@" "$folder" >/dev/null || true
  awk '{ printf "%d %d\n", $1 * 1000, $2 }' "$work/time.txt"
}
slow_run --dry-run --jobs "$cores" >/dev/null  # warm the page cache
read -r slow_one _ < <(slow_run --dry-run --jobs 1)
best() {  # the best of three runs: "milliseconds peak-KiB"
  local b="" k=0 ms kib
  for _ in 1 2 3; do
    read -r ms kib < <(slow_run "$@")
    if [[ -z "$b" || $ms -lt $b ]]; then b=$ms; fi
    (( kib > k )) && k=$kib
  done
  echo "$b $k"
}
read -r slow_dry _ < <(best --dry-run --jobs "$cores")
read -r slow_write slow_kib < <(best --jobs "$cores")
read -r lzma_alone _ < <(best --folder "$work/lzma-alone" --dry-run --jobs "$cores")
awk -v n="$slow_count" -v f="$folders" -v one="$slow_one" -v dry="$slow_dry" -v w="$slow_write" -v k="$slow_kib" \
    -v c="$cores" -v lz="$lzma_alone" 'BEGIN {
  floor = one / c
  printf "%d movies in %d folders, %d of them LZMA: --dry-run --jobs 1 %d ms, so a floor of %d ms on %d cores\n",
         n, f, f, one, floor, c
  r = dry / floor
  printf "ratio --dry-run --jobs %d / the CPU floor%*s %6.3f   (goal: at most 1.6) %s\n", c, 17 - length(c), "", r,
         (r <= 1.6 ? "met" : "NOT MET")
  printf "  (the %d LZMA movies alone, --dry-run --jobs %d: %d ms, %.2f times the floor; the collection takes %.2f times that)\n",
         f, c, lz, lz / floor, dry / lz
  r = w / dry
  printf "ratio --jobs %d writing / --dry-run --jobs %d%*s %6.3f   (goal: at most 1.3) %s\n", c, c,
         14 - 2 * length(c), "", r, (r <= 1.3 ? "met" : "NOT MET")
  printf "  (--dry-run --jobs %d: %d ms, writing: %d ms, best of 3; peak resident memory writing: %.1f MiB)\n",
         c, dry, w, k / 1024 }'
if command -v xvfb-run >/dev/null && [[ -x "$build/bench/window_bench" ]]; then
  find "$slow" -name 'Fixed_*' -delete
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/window_bench" --folder-only --folder "$slow" \
    --rounds "$([[ -n $small ]] && echo 2 || echo 3)" 2>&1 | grep -v XDG_RUNTIME_DIR
else
  echo "the window: skipped, needs xvfb-run and the Qt window"
fi
