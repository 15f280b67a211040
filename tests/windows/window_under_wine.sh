#!/usr/bin/env bash
# sorvane.exe as a user meets it, under Wine and Xvfb: the window's caption,
# box and sizes; two files dropped on the box with a real WM_DROPFILES from
# another process; the log read back with WM_GETTEXT; the copies compared
# with the Linux build's; the taskbar button's progress; paths given at
# launch against a drop of the same paths; large LZMA and zlib movies; the
# window answering while one is compressed; closing ends the program, also
# during a scan or a compression, with no partial copy and no temporary file.
#
#   window_under_wine.sh SORVANE_EXE DROP_CLIENT_EXE LINUX_SORVANE_CLI MAKE_MOVIE ARTIFACTS
set -euo pipefail
if [[ -z "${SORVANE_IN_XVFB:-}" ]]; then
  export SORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
fi
: "${WINEPREFIX:?}" "${SORVANE_WINE_ROOT:?}"
exe=$1 client=$2 linux_cli=$3 make_movie=$4 artifacts=$5
root=$SORVANE_WINE_ROOT  # drive S:
mkdir -p "$artifacts"
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/../launch_tree.sh"
reference=$(mktemp -d)
app=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  rm -rf "$reference"
}
trap cleanup EXIT

rm -rf "$root/窓"
mkdir -p "$root/窓"
"$make_movie" "$root/窓/一.swf" --tags 400 --shapes 2
"$make_movie" "$root/窓/二.swf" --signature C --tags 3000 --shapes 1
cp "$root/窓/"*.swf "$reference/"
"$linux_cli" --quiet "$reference" >/dev/null

# Wine's taskbar object says, once per method, what it was asked to show.
WINEDEBUG=fixme+explorerframe wine "$exe" 2>"$reference/sorvane-stderr.txt" &
app=$!
wine "$client" wait | tr -d '\r' >"$reference/start.txt"
expect() { grep -qxF "$1" "$reference/$2" || fail "expected '$1' in $2: $(cat "$reference/$2")"; }
expect "caption Sorvane" start.txt
expect "box multiline 1 hscroll 1 vscroll 1 readonly 0" start.txt
expect "accepts files 1" start.txt
expect "client 387x201 box 0,0 387x201" start.txt
printf '%s\n' "" "Sorvane Ver1.00 (Build:20060330)" "SWFファイルをここにドロップしてください" >"$reference/start-log.txt"
tail -n 3 "$reference/start.txt" | cmp - "$reference/start-log.txt" || fail "start-up log: $(cat "$reference/start.txt")"

wine "$client" resize 620 330 | tr -d '\r' >"$reference/resize.txt"
expect "client 620x330 box 0,0 620x330" resize.txt

wine "$client" drop 'S:\窓\一.swf' 'S:\窓\二.swf' | tr -d '\r' >"$reference/drop.txt" || fail "drop: $(cat "$reference/drop.txt")"
printf '%s\n' "" "Sorvane Ver1.00 (Build:20060330)" "SWFファイルをここにドロップしてください" \
  "" "2個のファイルがドロップされました" \
  "" "読込：[一.swf]" "スキャン中・・・100%" "4箇所を修正しました" "書出：[Fixed_一.swf]" \
  "" "読込：[二.swf]" "スキャン中・・・100%" "2箇所を修正しました" "書出：[Fixed_二.swf]" \
  "" "完了" >"$reference/expected-log.txt"
cmp "$reference/drop.txt" "$reference/expected-log.txt" || fail "the log after the drop: $(diff "$reference/drop.txt" "$reference/expected-log.txt")"
for copy in Fixed_一.swf Fixed_二.swf; do
  cmp "$root/窓/$copy" "$reference/$copy" || fail "$copy differs from the Linux build's"
done
# The taskbar button was shown the drop's progress: its state set to normal
# (2), the first value 0 of 2 files (200 hundredths, c8 in hex). Wine's
# taskbar object lives in explorerframe.dll.
if [[ -f "$WINEPREFIX/drive_c/windows/system32/explorerframe.dll" ]]; then
  grep -q 'taskbar_list_SetProgressState .*flags 2 ' "$reference/sorvane-stderr.txt" &&
    grep -q 'taskbar_list_SetProgressValue .*ullCompleted 0, ullTotal c8 ' "$reference/sorvane-stderr.txt" ||
    fail "the taskbar was not shown the drop's progress: $(grep taskbar_list_ "$reference/sorvane-stderr.txt")"
  echo "taskbar progress shown"
else
  echo "this Wine has no taskbar object; the taskbar calls were not seen"
fi
grab="$(dirname "$linux_cli")/../tests/drag_source"
[[ -x "$grab" ]] && "$grab" --grab "$artifacts/windows-window-after-drop.png" 0 0 640 360 || true

# A drop that arrives while a large movie is scanned waits for it.
"$make_movie" "$root/窓/大.swf" --signature C --tags 4000000 --shapes 3
wine "$client" drop-during 'S:\窓\大.swf' 'S:\窓\一.swf' | tr -d '\r' >"$reference/queued.txt" ||
  fail "queued drop: $(cat "$reference/queued.txt")"
tail -n 13 "$reference/queued.txt" >"$reference/queued-tail.txt"
printf '%s\n' "" "1個のファイルがドロップされました" "" "読込：[大.swf]" "スキャン中・・・100%" "6箇所を修正しました" \
  "書出：[Fixed_大.swf]" "" "完了" "" "1個のファイルがドロップされました" "" "読込：[一.swf]" >"$reference/queued-expected.txt"
head -n 13 <(tail -n 18 "$reference/queued.txt") | cmp - "$reference/queued-expected.txt" ||
  fail "the second drop did not wait for the first: $(cat "$reference/queued.txt")"

wait_end() {
  for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app" 2>/dev/null; then fail "sorvane.exe still runs after WM_CLOSE"; fi
  wait "$app" || fail "sorvane.exe ended with status $?"
  app=""
}
wine "$client" close
wait_end

# Paths given at launch, as Explorer hands them over (a drop on the icon,
# "Send to", "Open with"): the same log as a drop of the same paths. A name
# with a space, a folder with nested folders, a file that is no SWF movie and
# Japanese names; behind "--" a path that begins with "-" (relative to the
# working directory).
launch="$root/起動"
rm -rf "$launch"
make_launch_tree "$launch" "$make_movie" "$reference/launch-expected.txt" '\'
rm -rf "$reference/launch" && cp -r "$launch" "$reference/launch"
"$linux_cli" --quiet "$reference/launch" >/dev/null || true
(cd "$launch" && exec wine "$exe" 'S:\起動\a b.swf' 'S:\起動\フォルダ' -- -dash.swf) &
app=$!
wine "$client" wait-done 1 | tr -d '\r' >"$reference/launched.txt" || fail "launch: $(cat "$reference/launched.txt")"
wine "$client" close
wait_end
for copy in "${launch_tree_copies[@]}"; do
  cmp "$launch/$copy" "$reference/launch/$copy" || fail "$copy (given at launch) differs from the Linux build's"
done
find "$launch" -name 'Fixed_*' -delete
wine "$exe" &
app=$!
wine "$client" drop 'S:\起動\a b.swf' 'S:\起動\フォルダ' 'S:\起動\-dash.swf' | tr -d '\r' >"$reference/dropped.txt" ||
  fail "drop of the launch paths: $(cat "$reference/dropped.txt")"
wine "$client" close
wait_end
cmp "$reference/launched.txt" "$reference/launch-expected.txt" ||
  fail "the log of the paths given at launch: $(diff "$reference/launched.txt" "$reference/launch-expected.txt")"
cmp "$reference/launched.txt" "$reference/dropped.txt" ||
  fail "launch and drop of the same paths differ: $(diff "$reference/launched.txt" "$reference/dropped.txt")"

# A dropped folder of nested folders, damaged, not-SWF and large movies, on
# the window's workers: the log is the Linux batch command's with one job
# (one file at a time), its paths below the folder's parent in Windows form,
# and the copies are that command's.
tree="$root/窓/書庫"
rm -rf "$tree" "$reference/tree"
mkdir -p "$tree/a/深い" "$tree/b"
"$make_movie" "$tree/b/大.swf" --signature C --tags 600000 --shapes 4
"$make_movie" "$tree/intro.swf" --tags 300 --shapes 2
"$make_movie" "$tree/a/intro.swf" --signature Z --tags 200 --shapes 1
"$make_movie" "$tree/a/深い/intro.swf" --signature C --tags 100 --shapes 0
"$make_movie" "$reference/whole.swf" --signature C --tags 2000 --shapes 2
head -c 3000 "$reference/whole.swf" >"$tree/a/壊れ.swf"
"$make_movie" "$reference/whole.swf" --tags 2000 --shapes 2
head -c 5000 "$reference/whole.swf" >"$tree/b/切れ.swf"
printf 'not a movie' >"$tree/b/偽物.swf"
for i in $(seq 10 49); do
  "$make_movie" "$tree/b/s$i.swf" $( ((i % 2)) && echo --signature C) --tags $((i * 7)) --shapes $((i % 4))
done
mkdir -p "$reference/tree"
cp -r "$tree" "$reference/tree/"
(cd "$reference/tree" && "$linux_cli" --jobs 1 書庫 >"$reference/tree-alone.txt") || true
count=$(find "$tree" -name '*.swf' | wc -l)
{
  printf '%s\n' "" "${count}個のファイルがドロップされました"
  sed '/^読込：\[\|^書出：\[/ s|/|\\|g' "$reference/tree-alone.txt"
  printf '%s\n' "" "完了"
} >"$reference/tree-expected.txt"
wine "$exe" &
app=$!
wine "$client" drop 'S:\窓\書庫' | tr -d '\r' >"$reference/tree-drop.txt" || fail "folder drop: $(cat "$reference/tree-drop.txt")"
wine "$client" close
wait_end
tail -n +4 "$reference/tree-drop.txt" | cmp - "$reference/tree-expected.txt" ||
  fail "the folder drop's log is not one file at a time: $(tail -n +4 "$reference/tree-drop.txt" | diff - "$reference/tree-expected.txt")"
copies=0
while IFS= read -r copy; do
  cmp "$tree/$copy" "$reference/tree/書庫/$copy" || fail "$copy (folder drop) differs from the Linux build's"
  copies=$((copies + 1))
done < <(cd "$reference/tree/書庫" && find . -name 'Fixed_*')
[[ $copies -eq $(find "$tree" -name 'Fixed_*' | wc -l) && $copies -gt 30 ]] ||
  fail "the folder drop made $(find "$tree" -name 'Fixed_*' | wc -l) copies, the batch command $copies"
echo "folder drop of $count files: the log of one file at a time, $copies copies as the batch command's"

# Closing in the middle of a drop of many files ends the program at once:
# every copy there is whole, each written line the log showed has its copy,
# and no temporary file is left (the copies written and not named yet go
# with the process).
many="$root/窓/多数"
rm -rf "$many" "$reference/many"
mkdir -p "$many"
for i in $(seq 0 19); do "$make_movie" "$many/m$i.swf" $( ((i % 2)) && echo --signature C) --tags $((100 + i * 40)) --shapes 2; done
for i in $(seq 0 19); do for j in $(seq 1 59); do cp "$many/m$i.swf" "$many/m$i-$j.swf"; done; done
cp -r "$many" "$reference/many"
"$linux_cli" --quiet "$reference/many" >/dev/null
total=$(find "$many" -name '*.swf' | wc -l)
wine "$exe" &
app=$!
wine "$client" close-after-written 40 'S:\窓\多数' | tr -d '\r' >"$reference/many-shown.txt" ||
  fail "closing during the drop of many files: $(tail -n 3 "$reference/many-shown.txt")"
wait_end
shown=0
while IFS= read -r name; do
  [[ -e "$many/$name" ]] || fail "the log showed the written line of $name, which is not there"
  shown=$((shown + 1))
done < <(sed -n 's/^書出：\[多数\\\(.*\)\]$/\1/p' "$reference/many-shown.txt")
made=0
for copy in "$many"/Fixed_*; do
  [[ -e "$copy" ]] || continue
  cmp "$copy" "$reference/many/$(basename "$copy")" || fail "closing left a partial $(basename "$copy")"
  made=$((made + 1))
done
((shown >= 40 && made >= shown && made < total)) || fail "closed with $shown written lines shown and $made of $total copies made"
if ls -A "$many" | grep -q '^\.sorvane'; then fail "closing during the drop of many files left a temporary file"; fi
echo "closed during a drop of $total files: $shown written lines seen, $made whole copies, no temporary file"

# Closing in the middle of a scan ends the program at once; the copy is then
# either not there or complete, never partial.
"$make_movie" "$root/窓/特大.swf" --signature C --tags 8000000 --shapes 3
cp "$root/窓/特大.swf" "$reference/特大.swf"
"$linux_cli" --quiet "$reference/特大.swf" >/dev/null
wine "$exe" &
app=$!
wine "$client" close-during 'S:\窓\特大.swf' || fail "could not close during the scan"
wait_end
if [[ -e "$root/窓/Fixed_特大.swf" ]]; then
  cmp "$root/窓/Fixed_特大.swf" "$reference/Fixed_特大.swf" || fail "closing during the scan left a partial copy"
  echo "closed after the copy was written"
else
  echo "closed before the copy was written"
fi
if ls -A "$root/窓" | grep -q '^\.sorvane'; then fail "closing left a temporary file"; fi
# Large compressed movies, LZMA ("ZWS", 16 MiB plain) and zlib ("CWS", 256
# MiB plain), with bodies that take the compressors real work: a drop left
# to finish gives the Linux build's copies.
"$make_movie" "$root/窓/大きいZ.swf" --signature Z --tags 262144 --tag-size 62 --shapes 3 --vary 1
"$make_movie" "$root/窓/大きいC.swf" --signature C --tags 4194304 --tag-size 62 --shapes 3 --vary 1
cp "$root/窓/大きいZ.swf" "$root/窓/大きいC.swf" "$reference/"
"$linux_cli" --quiet "$reference/大きいZ.swf" "$reference/大きいC.swf" >/dev/null
wine "$exe" &
app=$!
wine "$client" drop 'S:\窓\大きいZ.swf' 'S:\窓\大きいC.swf' | tr -d '\r' >"$reference/large.txt" ||
  fail "the drop of the large movies: $(cat "$reference/large.txt")"
wine "$client" close
wait_end
for copy in Fixed_大きいZ.swf Fixed_大きいC.swf; do
  cmp "$root/窓/$copy" "$reference/$copy" || fail "$copy differs from the Linux build's"
done
# Closing while one is compressed (the log read then, after its count line
# and before its written line) ends the program within 1 s, with no copy or
# a complete one, and no temporary file. The program runs on two CPUs here,
# as on a small machine, so that compressing takes long enough to be caught.
for movie in 大きいZ.swf 大きいC.swf; do
  rm -f "$root/窓/Fixed_$movie"
  taskset -c 0,1 wine "$exe" &
  app=$!
  ended=$(wine "$client" close-during-compression "S:\\窓\\$movie" | tr -d '\r') ||
    fail "closing during the compression of $movie: $ended"
  wait_end
  took=${ended//[^0-9]/}
  ((took <= 1000)) || fail "closing during the compression of $movie: $ended"
  if [[ -e "$root/窓/Fixed_$movie" ]]; then
    cmp "$root/窓/Fixed_$movie" "$reference/Fixed_$movie" || fail "closing left a partial Fixed_$movie"
  fi
  echo "$movie: $ended"
  if ls -A "$root/窓" | grep -q '^\.sorvane'; then fail "closing left a temporary file"; fi
done
echo "PASS: sorvane.exe under Wine"
