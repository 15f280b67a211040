#!/usr/bin/env bash
# Hostile movies against the batch command: what it does with each, its peak
# resident memory and its time, as the table in the README.
#   bench/limits.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build}"
cli="$build/cli/sorvane-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/make_hostile" large "$work" >/dev/null
echo "| movie | file size | what the tool does | peak memory | time |"
echo "|---|---|---|---|---|"
for movie in huge-file-length zlib-bomb-1gib zlib-bomb-3gib lzma-bomb-1gib lzma-bomb-3gib million-tiny-tags \
             tag-claims-2gib styles-65535-short-body; do
  file="$work/$movie.swf"
  /usr/bin/time -f '%M %e' -o "$work/time.txt" "$cli" "$file" >"$work/out.txt" || true
  read -r kib seconds < <(tail -n 1 "$work/time.txt")
  outcome=$(grep -v '^スキャン中' "$work/out.txt" | tail -n +3 | paste -sd ' ' | sed 's/　//g')
  size=$(stat -c %s "$file")
  awk -v m="$movie" -v s="$size" -v o="$outcome" -v k="$kib" -v t="$seconds" 'BEGIN {
    printf "| `%s` | %s | %s | %.1f MiB | %.2f s |\n", m, (s >= 1048576 ? sprintf("%.1f MiB", s / 1048576) : sprintf("%d bytes", s)), o, k / 1024, t }'
  rm -f "$work/Fixed_$movie.swf"
done
