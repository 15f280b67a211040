#!/usr/bin/env bash
# sorvane-cli.exe under Wine on a folder with Japanese names and on a file in
# a drive's root: its copies must equal, byte for byte, those of the Linux
# build, and it must print the same lines.
#
#   cli_under_wine.sh SORVANE_CLI_EXE LINUX_SORVANE_CLI MAKE_MOVIE
set -euo pipefail
: "${WINEPREFIX:?}" "${SORVANE_WINE_ROOT:?}"
exe=$1 linux_cli=$2 make_movie=$3
root=$SORVANE_WINE_ROOT  # drive S:
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$root/映像" "$root/ルート.swf" "$root/Fixed_ルート.swf"
mkdir -p "$root/映像/下位"
"$make_movie" "$root/映像/テスト動画.swf" --tags 300 --shapes 4
"$make_movie" "$root/映像/下位/圧縮.swf" --signature C --tags 2000 --shapes 3
"$make_movie" "$root/映像/LZMA.SWF" --signature Z --tags 500 --shapes 2
"$make_movie" "$root/ルート.swf" --tags 50 --shapes 1
printf 'not a movie' >"$root/映像/メモ.swf"

reference=$(mktemp -d)
trap 'rm -rf "$reference"' EXIT
cp -r "$root/映像" "$reference/映像"
cp "$root/ルート.swf" "$reference/ルート.swf"
set +e
"$linux_cli" --jobs 2 "$reference/映像" "$reference/ルート.swf" >"$reference/linux.out"
linux_status=$?
wine "$exe" --jobs 2 'S:\映像' 'S:\ルート.swf' >"$reference/windows.out"
windows_status=$?
set -e

[[ $windows_status -eq $linux_status ]] || fail "exit status $windows_status, Linux gave $linux_status"
[[ $windows_status -eq 1 ]] || fail "a folder with a non-movie must exit with 1, got $windows_status"
tr -d '\r' <"$reference/windows.out" | cmp - "$reference/linux.out" ||
  fail "the printed lines differ: $(diff <(tr -d '\r' <"$reference/windows.out") "$reference/linux.out")"
for copy in 映像/Fixed_テスト動画.swf 映像/下位/Fixed_圧縮.swf 映像/Fixed_LZMA.SWF Fixed_ルート.swf; do
  [[ -f "$root/$copy" ]] || fail "no $copy"
  cmp "$root/$copy" "$reference/$copy" || fail "$copy differs from the Linux build's"
done
grep -q '書出：\[Fixed_ルート.swf\]' "$reference/linux.out" || fail "the root file was not written"
echo "PASS: sorvane-cli.exe copies equal the Linux build's"
