#!/usr/bin/env bash
# The batch command under valgrind's memcheck on a sample: movies from the
# shared corpus (when it is there) widened to need repair, crafted plain,
# zlib and LZMA movies, and damaged ones. Zero errors and zero leaks.
#   memcheck_test.sh VALGRIND SORVANE_CLI MAKE_MOVIE [CORPUS_DIR]
set -euo pipefail
valgrind=$1 cli=$2 make_movie=$3 corpus=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -d "$corpus" ]]; then
  find "$corpus" -name '*.swf' | sort | awk 'NR % 12 == 1' | head -n 14 | while read -r f; do
    cp "$f" "$work/corpus-$(basename "$f")"
  done
fi
"$make_movie" "$work/plain.swf" --tags 2000 --shapes 5
"$make_movie" "$work/zlib.swf" --signature C --tags 2000 --shapes 5
"$make_movie" "$work/lzma.swf" --signature Z --tags 500 --shapes 2
head -c 300 "$work/zlib.swf" >"$work/zlib-cut.swf"
head -c 500 "$work/plain.swf" >"$work/plain-cut.swf"
printf 'FWS\x0a\xff\xff\xff\x7f\x00' >"$work/short.swf"
printf 'not a movie' >"$work/text.swf"
set +e
"$valgrind" --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --quiet \
  --log-file="$work/valgrind.txt" "$cli" --jobs 2 "$work" >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
if [[ $status -ne 0 && $status -ne 1 ]] || [[ -s "$work/valgrind.txt" ]]; then
  cat "$work/valgrind.txt"
  echo "FAIL: memcheck reported (exit status $status)" >&2
  exit 1
fi
echo "PASS: $(grep -c '^読込：' "$work/out.txt") files under memcheck, no errors, no leaks"
