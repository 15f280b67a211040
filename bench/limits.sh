#!/usr/bin/env bash
# Hostile movies against the batch command: what it does with each, its peak
# resident memory and its time, as the table in the README.
#   bench/limits.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:-$top/build}")"
cli="$build/cli/sorvane-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/make_hostile" large "$work" >/dev/null
echo "| movie | file size | what the tool does | peak memory | time |"
echo "|---|---|---|---|---|"
for movie in huge-file-length zlib-bomb-1gib zlib-bomb-3gib lzma-bomb-1gib lzma-bomb-3gib million-tiny-tags \
             tag-claims-2gib styles-65535-short-body; do
  file="$work/$movie.swf"
  (cd "$work" && /usr/bin/time -f '%M %e' -o "$work/time.txt" "$cli" "$movie.swf" >"$work/out.txt" 2>/dev/null) || true
  read -r kib seconds < <(tail -n 1 "$work/time.txt")
  outcome=$(grep -v '^スキャン中' "$work/out.txt" | tail -n +3 | paste -sd ' ' | sed 's/　//g')
  size=$(stat -c %s "$file")
  awk -v m="$movie" -v s="$size" -v o="$outcome" -v k="$kib" -v t="$seconds" 'BEGIN {
    printf "| `%s` | %s | %s | %.1f MiB | %.2f s |\n", m, (s >= 1048576 ? sprintf("%.1f MiB", s / 1048576) : sprintf("%d bytes", s)), o, k / 1024, t }'
  rm -f "$work/Fixed_$movie.swf"
done

# A folder of hostile and real movies under one memory budget: six zlib
# bombs of 3 GiB, a 1 GiB movie and a small one, fifteen jobs, 4 GiB.
echo
mkdir -p "$work/budget"
"$build/tests/make_hostile" bomb "$work/budget/bomb-1.swf" 3072 C
for i in 2 3 4 5 6; do cp "$work/budget/bomb-1.swf" "$work/budget/bomb-$i.swf"; done
"$build/tests/make_movie" "$work/budget/large.swf" --tags 16777200 --tag-size 62 --shapes 100
"$build/tests/make_movie" "$work/budget/small.swf" --signature C --tags 2000 --shapes 3
/usr/bin/time -f '%M %e' -o "$work/time.txt" "$cli" --quiet --jobs 15 --memory-limit 4G "$work/budget" \
  >"$work/out.txt" 2>/dev/null || true
read -r kib seconds < <(tail -n 1 "$work/time.txt")
awk -v k="$kib" -v t="$seconds" -v too="$(grep -c 'ファイルが大きすぎます' "$work/out.txt")" \
    -v written="$(grep -c '^書出' "$work/out.txt")" 'BEGIN {
  printf "--jobs 15 --memory-limit 4G over 6 bombs of 3 GiB, a 1 GiB and a small movie: %d too large, %d written, peak %.2f GiB (goal: at most 4.5) %s, %.1f s\n",
         too, written, k / 1048576, (k / 1048576 <= 4.5 ? "met" : "NOT MET"), t }'
