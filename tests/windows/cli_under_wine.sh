#!/usr/bin/env bash
# sorvane-cli.exe under Wine, as a Windows user runs it from a console:
#  - on a folder with Japanese names and on a file in a drive's root: its
#    copies must equal, byte for byte, those of the Linux build, and it must
#    print the same lines (with Windows separators in the paths);
#  - wildcards, which cmd leaves to the program, and /? for the help;
#  - copies in an output folder: names that differ only in case meet, and
#    a list path rooted on the drive ("\dir\a.swf") keeps its whole path,
#    with the drive's letter (DIR\S\dir\Fixed_a.swf); a report named like a
#    movie is refused;
#  - a movie whose path is longer than the classic 260-character limit;
#  - a report reached through a link (to a folder, to a copy not written
#    yet) or a hard link to an input is refused by the file it is, and
#    nothing is left behind; two runs at once on one folder both succeed.
#
#   cli_under_wine.sh SORVANE_CLI_EXE LINUX_SORVANE_CLI MAKE_MOVIE
set -euo pipefail
: "${WINEPREFIX:?}" "${SORVANE_WINE_ROOT:?}"
exe=$(realpath "$1") linux_cli=$(realpath "$2") make_movie=$(realpath "$3")
root=$SORVANE_WINE_ROOT  # drive S:
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$root/映像" "$root/ルート.swf" "$root/Fixed_ルート.swf" "$root/wild" "$root/meet" "$root/long" "$root/links" \
  "$root/two"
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
(cd "$reference" && "$linux_cli" --jobs 2 映像 ルート.swf) >"$reference/linux.out" 2>/dev/null
linux_status=$?
(cd "$root" && wine "$exe" --jobs 2 '映像' 'S:\ルート.swf') >"$reference/windows.out" 2>/dev/null
windows_status=$?
set -e

[[ $windows_status -eq $linux_status ]] || fail "exit status $windows_status, Linux gave $linux_status"
[[ $windows_status -eq 1 ]] || fail "a folder with a non-movie must exit with 1, got $windows_status"
# The same lines, but for the paths: Windows shows its own separators and the
# drive of the file given by its full path.
tr -d '\r' <"$reference/windows.out" | sed 's|\\|/|g; s|S:/ルート|ルート|; s|S:/Fixed_ルート|Fixed_ルート|' |
  cmp - "$reference/linux.out" ||
  fail "the printed lines differ: $(diff <(tr -d '\r' <"$reference/windows.out") "$reference/linux.out")"
grep -qF '読込：[映像\下位\圧縮.swf]' "$reference/windows.out" || fail "paths are not shown as Windows writes them"
grep -qF '書出：[S:\Fixed_ルート.swf]' "$reference/windows.out" || fail "the root file's copy: $(cat "$reference/windows.out")"
for copy in 映像/Fixed_テスト動画.swf 映像/下位/Fixed_圧縮.swf 映像/Fixed_LZMA.SWF Fixed_ルート.swf; do
  [[ -f "$root/$copy" ]] || fail "no $copy"
  cmp "$root/$copy" "$reference/$copy" || fail "$copy differs from the Linux build's"
done
echo "ok: sorvane-cli.exe copies equal the Linux build's"

# Wildcards: expanded by the program in sorted order; only the real names
# count; a pattern that matches nothing is reported as missing.
mkdir -p "$root/wild"
for name in b.swf A.swf c.txt abc.swfx; do "$make_movie" "$root/wild/$name" --tags 20 --shapes 1; done
out=$(cd "$root" && wine "$exe" -qn 'wild\*.swf' 'wild\?.txt' 'wild\none*.swf' 2>/dev/null | tr -d '\r' || true)
want=$'書出省略（試行のみ）：[wild\\Fixed_A.swf]\n書出省略（試行のみ）：[wild\\Fixed_b.swf]\n書出省略（試行のみ）：[wild\\Fixed_c.txt]\n読込：[wild\\none*.swf]\n　ファイルを開けません（見つかりません）'
[[ "$out" == "$want" ]] || fail "wildcards: $out"
help=$(wine "$exe" '/?' 2>/dev/null | tr -d '\r')
grep -q '^Usage: sorvane-cli' <<<"$help" || fail "/? does not print the help: $help"
echo "ok: wildcards and /?"

# An output folder: the file system matches names without regard to case, so
# d1\A.swf and d2\a.swf meet at one copy, and the later is refused; a list
# path rooted on the drive is no path below the list's folder.
mkdir -p "$root/meet/d1" "$root/meet/d2"
"$make_movie" "$root/meet/d1/A.swf" --tags 20 --shapes 1
"$make_movie" "$root/meet/d2/a.swf" --tags 30 --shapes 1
set +e
out=$(cd "$root" && wine "$exe" -q --output-dir 'meet\out' 'meet\d1\A.swf' 'meet\d2\a.swf' 2>/dev/null | tr -d '\r')
status=$?
set -e
want=$'書出：[meet\\out\\Fixed_A.swf]\n読込：[meet\\d2\\a.swf]\n　ファイルを書き出せません（ほかの入力と書き出し先が重なります：meet\\out\\Fixed_A.swf）'
[[ "$out" == "$want" && $status -eq 1 ]] || fail "copies that differ in case (exit $status): $out"
cmp "$root/meet/out/Fixed_A.swf" <(cd "$reference" && "$linux_cli" -q "$root/meet/d1/A.swf" --output-dir "$reference/meet" >/dev/null && cat "$reference/meet/Fixed_A.swf") ||
  fail "the copy that kept the name is not the first input's"
printf '\\meet\\d2\\a.swf\r\n' >"$root/meet/list.txt"
out=$(cd "$root" && wine "$exe" -q --output-dir 'meet\out2' --files-from 'meet\list.txt' 2>/dev/null | tr -d '\r' || true)
[[ "$out" == '書出：[meet\out2\S\meet\d2\Fixed_a.swf]' && -f "$root/meet/out2/S/meet/d2/Fixed_a.swf" &&
   ! -e "$root/meet/d2/Fixed_a.swf" ]] || fail "a rooted list path: $out"
# A report that would replace a movie or a copy is refused, as on Linux.
for report in 'meet\d1\A.SWF' 'meet\out\fixed_a.swf'; do
  set +e
  (cd "$root" && wine "$exe" -q --report "$report" --output-dir 'meet\out' 'meet\d1\A.swf' >/dev/null 2>&1)
  status=$?
  set -e
  [[ $status -eq 2 ]] || fail "the report $report was not refused (exit $status)"
done
echo "ok: an output folder on Windows"

# A path of more than 300 characters, given as a file and found in a folder.
deep="$root/long"
for i in $(seq 1 12); do deep="$deep/folder-with-a-long-name-$i"; done
mkdir -p "$deep"
"$make_movie" "$deep/movie.swf" --tags 30 --shapes 1
windows_deep='S:\long'$(printf '\\folder-with-a-long-name-%d' $(seq 1 12))
(( ${#windows_deep} > 300 )) || fail "the long path is only ${#windows_deep} characters"
wine "$exe" -q "$windows_deep\\movie.swf" >"$reference/long.out" 2>&1 || fail "long path as a file: $(cat "$reference/long.out")"
[[ -f "$deep/Fixed_movie.swf" ]] || fail "no copy at the long path: $(cat "$reference/long.out")"
rm "$deep/Fixed_movie.swf"
out=$(wine "$exe" -q 'S:\long' 2>/dev/null | tr -d '\r')
[[ "$out" == "書出：[$windows_deep\\Fixed_movie.swf]" ]] || fail "long path in a folder: $out"
(cd "$reference" && "$linux_cli" -q "$deep/movie.swf" --output-dir "$reference/ref" >/dev/null)
cmp "$deep/Fixed_movie.swf" "$reference/ref/Fixed_movie.swf" || fail "the long path's copy differs"
echo "ok: a path of ${#windows_deep} characters"
# The report compared by the file it is. Wine follows a Unix link as Windows
# follows a symbolic link's reparse point; the hard link is the system's own.
mkdir -p "$root/links/src"
"$make_movie" "$root/links/src/clip" --tags 20 --shapes 1
ln -s src "$root/links/lnk"
ln -s src/Fixed_clip "$root/links/rep.jsonl"
(cd "$root/links" && wine cmd /c mklink /h hard.jsonl 'src\clip' >/dev/null 2>&1)
[[ "$(stat -c %h "$root/links/src/clip")" == 2 ]] || fail "no hard link was made"
before=$(cd "$root/links" && find . -printf '%p %l\n' | sort)
for report in 'lnk\Fixed_clip' rep.jsonl hard.jsonl; do
  set +e
  err=$(cd "$root/links" && wine "$exe" --report="$report" 'src\clip' 2>&1 >/dev/null | tr -d '\r')
  status=$?
  set -e
  [[ $status -eq 2 ]] || fail "the report $report was not refused (exit $status): $err"
  [[ "$(cd "$root/links" && find . -printf '%p %l\n' | sort)" == "$before" ]] || fail "the report $report left something"
done
grep -qF "is one of the movies to repair" <<<"$err" || fail "the hard link's reason: $err"
echo "ok: reports through links refused by the file they are"

# Two runs at once on one folder: each replaces the other's copies, and the
# numbers of the files they free come back; neither takes a file of the
# other's for one of its own.
mkdir -p "$root/two"
for i in $(seq 100 499); do "$make_movie" "$root/two/m$i.swf" --tags $((10 + i % 40)) --shapes 2; done
(cd "$reference" && mkdir -p two && cp "$root"/two/m*.swf two/ && "$linux_cli" -q two >/dev/null)
for attempt in 1 2 3; do
  find "$root/two" -name 'Fixed_*' -delete
  set +e
  (cd "$root" && wine "$exe" -q -j 8 two >"$reference/one.out" 2>&1) &
  one=$!
  (cd "$root" && wine "$exe" -q -j 8 two >"$reference/two.out" 2>&1)
  two=$?
  wait $one
  one=$?
  set -e
  [[ $one -eq 0 && $two -eq 0 ]] || fail "two runs at once (attempt $attempt): exit $one and $two: $(grep -hv "^書出\|^$" "$reference"/one.out "$reference"/two.out | head -5)"
  for i in $(seq 100 499); do
    cmp -s "$root/two/Fixed_m$i.swf" "$reference/two/Fixed_m$i.swf" || fail "two runs at once left a bad Fixed_m$i.swf"
  done
done
echo "ok: two runs at once on one folder"
echo "PASS: sorvane-cli.exe under Wine"
