#!/usr/bin/env bash
# The window as a user meets it, under Xvfb with a window manager: sorvane is
# started as a program, another program drags two files onto its box through
# the X drag-and-drop protocol (the mouse driven by xdotool), the "Fixed_"
# copies must appear and match the batch command's, and closing the window
# must end the program. A screenshot is kept in ARTIFACTS.
#
#   real_drop_test.sh SORVANE DRAG_SOURCE SORVANE_CLI MAKE_MOVIE ARTIFACTS
set -euo pipefail

if [[ -z "${SORVANE_IN_XVFB:-}" ]]; then
  export SORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
fi

sorvane=$1 drag_source=$2 cli=$3 make_movie=$4 artifacts=$5
mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A window manager gives the window its caption and takes the close request.
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

# Drags the files from the drag source onto the box: press on the source,
# travel to the box in small steps, release there. drag LOG FILE...
drag() {
  local log=$1
  shift
  "$drag_source" "$@" >"$log" 2>&1 &
  drag_pid=$!
  pids+=($drag_pid)
  local src
  src=$(xdotool search --sync --onlyvisible --name '^drag-source$' | head -n1)
  xdotool windowmove --sync "$src" 700 500 2>/dev/null || true
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$src")"
  local sx=$((X + WIDTH / 2)) sy=$((Y + HEIGHT / 2))
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local tx=$((X + WIDTH / 2)) ty=$((Y + HEIGHT / 2))
  xdotool mousemove --sync "$sx" "$sy"
  xdotool mousedown 1
  sleep 0.3
  for i in $(seq 1 20); do
    xdotool mousemove --sync $((sx + (tx - sx) * i / 20)) $((sy + (ty - sy) * i / 20))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}

mkdir -p "$work/drop" "$work/expected"
"$make_movie" "$work/drop/movie.swf" --tags 200 --shapes 3
"$make_movie" "$work/drop/圧縮ムービー.swf" --signature C --tags 500 --shapes 2
cp "$work/drop/"*.swf "$work/expected/"
"$cli" --quiet "$work/expected" >/dev/null

"$sorvane" &
app=$!
pids+=($app)
win=$(xdotool search --sync --onlyvisible --name '^Sorvane$' | head -n1)
xdotool windowmove --sync "$win" 40 40 2>/dev/null || true
xdotool windowsize --sync "$win" 560 300 2>/dev/null || true

drag "$work/drag.log" "$work/drop/movie.swf" "$work/drop/圧縮ムービー.swf"

for _ in $(seq 1 100); do
  [[ -f "$work/drop/Fixed_movie.swf" && -f "$work/drop/Fixed_圧縮ムービー.swf" ]] && break
  sleep 0.1
done
sleep 0.5
# The window with its frame: xwininfo gives the client area's place on the
# screen and the frame's width around it.
info=$(xwininfo -id "$win")
field() { awk -F: -v k="$1" '$1 ~ k {gsub(/ /, "", $2); print $2}' <<<"$info"; }
ax=$(field "Absolute upper-left X") ay=$(field "Absolute upper-left Y")
rx=$(field "Relative upper-left X") ry=$(field "Relative upper-left Y")
w=$(field "Width") h=$(field "Height")
"$drag_source" --grab "$artifacts/window-after-drop.png" $((ax - rx)) $((ay - ry)) $((w + 2 * rx)) $((h + ry + rx))
"$drag_source" --grab "$artifacts/screen-after-drop.png"

[[ -f "$work/drop/Fixed_movie.swf" ]] || fail "no Fixed_movie.swf after the drop ($(cat "$work/drag.log"))"
[[ -f "$work/drop/Fixed_圧縮ムービー.swf" ]] || fail "no Fixed_圧縮ムービー.swf after the drop"
cmp "$work/drop/Fixed_movie.swf" "$work/expected/Fixed_movie.swf" || fail "Fixed_movie.swf differs from the batch command's"
cmp "$work/drop/Fixed_圧縮ムービー.swf" "$work/expected/Fixed_圧縮ムービー.swf" || fail "the compressed copy differs"
grep -q copied "$work/drag.log" || fail "the drag source was not told the drop was taken: $(cat "$work/drag.log")"
kill "$drag_pid"

# Close the window as a user does; the program must end.
if command -v wmctrl >/dev/null; then
  wmctrl -i -c "$win"
else
  xdotool windowactivate --sync "$win" key alt+F4
fi
for _ in $(seq 1 50); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then fail "the program still runs after its window was closed"; fi
wait "$app" || fail "the program ended with status $?"

# The box's text as the user can take it: select all, copy, read the clipboard.
window_log() {
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.2
  "$drag_source" --clipboard 2>/dev/null || true
}
# Waits until the log ends with "完了" for the n-th time, and prints it.
wait_log() {
  local n=$1 text=""
  for _ in $(seq 1 60); do
    text=$(window_log)
    if [[ $(grep -cx '完了' <<<"$text") -ge $n && $(tail -n 1 <<<"$text") == 完了 ]]; then
      printf '%s\n' "$text"
      return 0
    fi
    sleep 0.25
  done
  printf '%s\n' "$text"
  return 1
}
close_window() {
  if command -v wmctrl >/dev/null; then wmctrl -i -c "$win"; else xdotool windowactivate --sync "$win" key alt+F4; fi
  for _ in $(seq 1 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app" 2>/dev/null; then fail "the program still runs after its window was closed"; fi
  wait "$app" || fail "the program ended with status $?"
}

# Paths given at launch, as a file manager hands them over through the
# desktop entry (Exec=sorvane %F): the same log as a drop of the same paths.
# A name with a space, a folder with nested folders, a file that is no SWF
# movie, Japanese names, one of Qt's own options (taken by Qt, not a path),
# and behind "--" a path that begins with "-" (relative to the working
# directory).
launch="$work/launch"
mkdir -p "$launch/フォルダ/下/深い" "$launch/フォルダ/空"
"$make_movie" "$launch/a b.swf" --signature C --tags 300 --shapes 2
"$make_movie" "$launch/-dash.swf" --tags 50 --shapes 1
"$make_movie" "$launch/フォルダ/下/深い/日本語.swf" --signature Z --tags 200 --shapes 3
"$make_movie" "$launch/フォルダ/Z.SWF" --tags 20 --shapes 0
printf 'not a movie' >"$launch/フォルダ/下/偽物.swf"
printf 'notes' >"$launch/フォルダ/notes.txt"
cp -r "$launch" "$work/expected/launch"
"$cli" --quiet "$work/expected/launch" >/dev/null || true
printf '%s\n' "" "Sorvane Ver1.00 (Build:20060330)" "SWFファイルをここにドロップしてください" \
  "" "5個のファイルがドロップされました" \
  "" "読込：[a b.swf]" "スキャン中・・・100%" "4箇所を修正しました" "書出：[Fixed_a b.swf]" \
  "" "読込：[Z.SWF]" "スキャン中・・・100%" "修正箇所はありません" \
  "" "読込：[偽物.swf]" "　SWFファイルではありません" \
  "" "読込：[日本語.swf]" "スキャン中・・・100%" "6箇所を修正しました" "書出：[Fixed_日本語.swf]" \
  "" "読込：[-dash.swf]" "スキャン中・・・100%" "2箇所を修正しました" "書出：[Fixed_-dash.swf]" \
  "" "完了" >"$work/launch-expected.txt"
(cd "$launch" && exec "$sorvane" -style fusion "$launch/a b.swf" "$launch/フォルダ" -- -dash.swf) &
app=$!
pids+=($app)
win=$(xdotool search --sync --onlyvisible --name '^Sorvane$' | head -n1)
wait_log 1 >"$work/launched.txt" || fail "the paths given at launch were not processed: $(cat "$work/launched.txt")"
close_window
for copy in "Fixed_a b.swf" Fixed_-dash.swf "フォルダ/下/深い/Fixed_日本語.swf"; do
  cmp "$launch/$copy" "$work/expected/launch/$copy" || fail "$copy (given at launch) differs from the batch command's"
done
find "$launch" -name 'Fixed_*' -delete
"$sorvane" &
app=$!
pids+=($app)
win=$(xdotool search --sync --onlyvisible --name '^Sorvane$' | head -n1)
xdotool windowmove --sync "$win" 40 40 2>/dev/null || true
drag "$work/drag-launch.log" "$launch/a b.swf" "$launch/フォルダ" "$launch/-dash.swf"
wait_log 1 >"$work/dropped.txt" || fail "the drop of the launch paths did not finish: $(cat "$work/dropped.txt")"
kill "$drag_pid"
close_window
cmp "$work/launched.txt" "$work/launch-expected.txt" ||
  fail "the log of the paths given at launch: $(diff "$work/launched.txt" "$work/launch-expected.txt")"
cmp "$work/launched.txt" "$work/dropped.txt" ||
  fail "launch and drop of the same paths differ: $(diff "$work/launched.txt" "$work/dropped.txt")"

# Closing while a large movie is being processed ends the program at once;
# the copy is then either not there or complete.
"$make_movie" "$work/drop/大きい.swf" --signature C --tags 8000000 --shapes 3
cp "$work/drop/大きい.swf" "$work/expected/"
"$cli" --quiet "$work/expected/大きい.swf" >/dev/null
"$sorvane" &
app=$!
pids+=($app)
win=$(xdotool search --sync --onlyvisible --name '^Sorvane$' | head -n1)
drag "$work/drag2.log" "$work/drop/大きい.swf"
for _ in $(seq 1 50); do
  grep -q copied "$work/drag2.log" && break
  sleep 0.05
done
if command -v wmctrl >/dev/null; then wmctrl -i -c "$win"; else xdotool windowactivate --sync "$win" key alt+F4; fi
for _ in $(seq 1 50); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then fail "the program still runs after its window was closed during a drop"; fi
if [[ -e "$work/drop/Fixed_大きい.swf" ]]; then
  cmp "$work/drop/Fixed_大きい.swf" "$work/expected/Fixed_大きい.swf" || fail "closing during a drop left a partial copy"
  echo "closed after the copy was written"
else
  echo "closed before the copy was written"
fi
if ls -A "$work/drop" | grep -q '^\.sorvane'; then fail "closing left a temporary file"; fi
echo "PASS: real drop of two files, copies match, window closed, closing during a drop ends the program"
