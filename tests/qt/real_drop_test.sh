#!/usr/bin/env bash
# The window as a user meets it, under Xvfb with a window manager: sorvane is
# started as a program, another program drags files onto its box through the
# X drag-and-drop protocol (the mouse driven by xdotool), and the log is read
# back as a user can take it (select all, copy). Checked: the "Fixed_" copies
# match the batch command's; paths given at launch give the same log as a
# drop of them; a drop whose file list cannot be read bounces and is never
# taken as no files; large compressed movies give the batch command's
# copies; the window answers while a large movie is compressed, and closing
# it then (or while a movie is scanned) ends the program at once with no
# partial copy and no temporary file. A screenshot is kept in ARTIFACTS.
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
source "$(dirname "${BASH_SOURCE[0]}")/../launch_tree.sh"

# A window manager gives the window its caption and takes the close request.
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

# Starts sorvane with the arguments given (on the CPUs $on_cpus when that is
# set); sets app and win.
start() {
  if [[ -n "${on_cpus:-}" ]]; then
    taskset -c "$on_cpus" "$sorvane" "$@" &
  else
    "$sorvane" "$@" &
  fi
  app=$!
  pids+=($app)
  win=$(xdotool search --sync --onlyvisible --name '^Sorvane$' | head -n1)
  xdotool windowmove --sync "$win" 40 40 2>/dev/null || true
}

# Starts a drag of the files from the drag source onto the box: press on the
# source, travel to the box in small steps, and stay there with the button
# down. The drag source's arguments come first: hover LOG [--quit-after MS] FILE...
hover() {
  local log=$1
  shift
  "$drag_source" "$@" >"$log" 2>&1 &
  drag_pid=$!
  pids+=($drag_pid)
  local src
  src=$(xdotool search --sync --onlyvisible --pid "$drag_pid" --name '^drag-source$' | head -n1)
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
}
# hover, then release the button over the box.
drag() {
  hover "$@"
  xdotool mouseup 1
}
# Ends the drag source, once the window has its drop (the source must stay
# until the window has fetched the file list).
stop_drag() {
  kill "$drag_pid" 2>/dev/null || true
  wait "$drag_pid" 2>/dev/null || true
}

# The box's text as the user can take it: select all, copy, read the
# clipboard. A window that does not answer within 2 s gives nothing.
window_log() {
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.1
  timeout 2 "$drag_source" --clipboard 2>/dev/null || true
}
# Waits until the log holds n count lines: the window has taken n drops.
wait_taken() {
  for _ in $(seq 1 100); do
    [[ $(window_log | grep -c '個のファイルがドロップされました') -ge $1 ]] && return 0
    sleep 0.1
  done
  return 1
}
# Waits until the log ends with "完了" for the n-th time, and prints it.
wait_log() {
  local n=$1 text=""
  for _ in $(seq 1 "${2:-80}"); do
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
# Whether process $1 still runs (a child that has ended but is not yet
# reaped does not).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [[ -n "$state" && "$state" != Z* ]]
}
# Asks the window to close as a user does; took is then how many
# milliseconds the program took to end (5000 or more: it still runs).
request_close() {
  local start now
  start=$(date +%s%N)
  if command -v wmctrl >/dev/null; then wmctrl -i -c "$win"; else xdotool windowactivate --sync "$win" key alt+F4; fi
  for _ in $(seq 1 500); do
    running "$app" || break
    sleep 0.01
  done
  now=$(date +%s%N)
  took=$(((now - start) / 1000000))
}
close_window() {
  request_close
  if running "$app"; then fail "the program still runs after its window was closed"; fi
  wait "$app" || fail "the program ended with status $?"
}
# After a close request: the copy COPY is not there, or it is the whole
# EXPECTED; says which, after WHAT.   whole_or_none COPY EXPECTED WHAT
whole_or_none() {
  if [[ -e "$1" ]]; then
    cmp "$1" "$2" || fail "closing left a partial $(basename "$1")"
    echo "$3, after the copy was written"
  else
    echo "$3, before the copy was written"
  fi
}
no_temporary_files() {
  if find "$1" -name '.sorvane*' | grep -q .; then fail "a temporary file was left in $1: $(find "$1" -name '.sorvane*')"; fi
}

# ---- Two files dropped; the copies match the batch command's.
mkdir -p "$work/drop" "$work/expected"
"$make_movie" "$work/drop/movie.swf" --tags 200 --shapes 3
"$make_movie" "$work/drop/圧縮ムービー.swf" --signature C --tags 500 --shapes 2
cp "$work/drop/"*.swf "$work/expected/"
"$cli" --quiet "$work/expected" >/dev/null

start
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
stop_drag
# Closing the window ends the program.
close_window

# ---- Paths given at launch, as a file manager hands them over through the
# desktop entry (Exec=sorvane %F): the same log as a drop of the same paths.
# A name with a space, a folder with nested folders, a file that is no SWF
# movie, Japanese names, one of Qt's own options (taken by Qt, not a path),
# and behind "--" a path that begins with "-" (relative to the working
# directory).
launch="$work/launch"
make_launch_tree "$launch" "$make_movie" "$work/launch-expected.txt"
cp -r "$launch" "$work/expected/launch"
"$cli" --quiet "$work/expected/launch" >/dev/null || true
cd "$launch"
start -style fusion "$launch/a b.swf" "$launch/フォルダ" -- -dash.swf
cd - >/dev/null
wait_log 1 >"$work/launched.txt" || fail "the paths given at launch were not processed: $(cat "$work/launched.txt")"
close_window
for copy in "${launch_tree_copies[@]}"; do
  cmp "$launch/$copy" "$work/expected/launch/$copy" || fail "$copy (given at launch) differs from the batch command's"
done
find "$launch" -name 'Fixed_*' -delete
start
drag "$work/drag-launch.log" "$launch/a b.swf" "$launch/フォルダ" "$launch/-dash.swf"
wait_log 1 >"$work/dropped.txt" || fail "the drop of the launch paths did not finish: $(cat "$work/dropped.txt")"
stop_drag
close_window
cmp "$work/launched.txt" "$work/launch-expected.txt" ||
  fail "the log of the paths given at launch: $(diff "$work/launched.txt" "$work/launch-expected.txt")"
cmp "$work/launched.txt" "$work/dropped.txt" ||
  fail "launch and drop of the same paths differ: $(diff "$work/launched.txt" "$work/dropped.txt")"

# ---- A drop is answered only with its file list in hand. Here the window
# is held still (as during a step that processes no events) from the moment
# the button is released until the drag source has quit, so the list can no
# longer be read when the window gets to the drop: it must bounce, and never
# be logged as a drop of no files.
mkdir -p "$work/late"
"$make_movie" "$work/late/late.swf" --tags 20 --shapes 1
start
window_log >"$work/before-late.txt"
hover "$work/drag-late.log" --quit-after 300 "$work/late/late.swf"
kill -STOP "$app"
xdotool mouseup 1
sleep 1.5
running "$drag_pid" && fail "the drag source did not quit after the drop"
kill -CONT "$app"
sleep 0.5
window_log >"$work/after-late.txt"
grep -q '個のファイルがドロップされました' "$work/after-late.txt" &&
  fail "a drop whose list could not be read was taken: $(cat "$work/after-late.txt")"
cmp "$work/before-late.txt" "$work/after-late.txt" || fail "the log changed: $(cat "$work/after-late.txt")"
[[ ! -e "$work/late/Fixed_late.swf" ]] || fail "a copy was written for a drop that bounced"
close_window

# ---- Large compressed movies: LZMA ("ZWS", 16 MiB plain) and zlib ("CWS",
# 256 MiB plain), with bodies that take the compressors real work.
mkdir -p "$work/large" "$work/expected/large"
"$make_movie" "$work/large/大きい.swf" --signature Z --tags 262144 --tag-size 62 --shapes 3 --vary 1
"$make_movie" "$work/large/圧縮.swf" --signature C --tags 4194304 --tag-size 62 --shapes 3 --vary 1
cp "$work/large/"*.swf "$work/expected/large/"
"$cli" --quiet "$work/expected/large" >/dev/null

# A drop left to finish gives the batch command's copies; a second drop from
# a drag source that quits 0.3 s after it, made while the first one is being
# processed, is repaired or bounces, and is never taken as no files.
"$make_movie" "$work/large/後.swf" --tags 20 --shapes 1
start
drag "$work/drag-large.log" "$work/large/大きい.swf" "$work/large/圧縮.swf"
wait_taken 1 || fail "the drop of the large movies was not taken: $(cat "$work/drag-large.log")"
stop_drag
drag "$work/drag-quits.log" --quit-after 300 "$work/large/後.swf"
wait_log 1 120 >"$work/large-log.txt" ||
  fail "the drop of the large movies did not finish: $(cat "$work/large-log.txt" "$work/drag-large.log" "$work/drag-quits.log")"
sleep 1
window_log >"$work/large-log.txt"
if grep -q '後.swf' "$work/large-log.txt"; then
  wait_log 2 120 >"$work/large-log.txt" || fail "the queued drop did not finish: $(cat "$work/large-log.txt")"
  [[ -f "$work/large/Fixed_後.swf" ]] || fail "the queued drop was logged but not repaired"
  echo "the drop from the quitting source was repaired"
else
  echo "the drop from the quitting source bounced"
fi
grep -q '^0個のファイルがドロップされました' "$work/large-log.txt" &&
  fail "a drop was taken as no files: $(cat "$work/large-log.txt")"
close_window
for copy in Fixed_大きい.swf Fixed_圧縮.swf; do
  cmp "$work/large/$copy" "$work/expected/large/$copy" || fail "$copy differs from the batch command's"
done

# Closing while a large movie is repaired and compressed: the window must
# answer then (its log is read after the movie's read line and before the
# written line; a zlib body is compressed while it is still inflated and
# walked, so most of the compression comes before the count line), and the
# program must end within 1 s of the close request, leaving no copy or a
# complete one, and no temporary file. The program runs on two CPUs here, as
# on a small machine, so that the work takes long enough to be caught.
for movie in 大きい.swf 圧縮.swf; do
  rm -f "$work/large/Fixed_$movie"
  on_cpus=0,1 start
  drag "$work/drag-close.log" "$work/large/$movie"
  wait_taken 1 || fail "the drop of $movie was not taken: $(cat "$work/drag-close.log")"
  stop_drag
  seen=""
  for _ in $(seq 1 200); do
    text=$(window_log)
    if grep -qF "読込：[$movie]" <<<"$text"; then
      grep -q '書出：' <<<"$text" || seen=yes
      break
    fi
  done
  [[ -n "$seen" ]] || fail "the window did not answer while $movie was compressed: $(tail -n 3 <<<"$text")"
  request_close
  running "$app" && fail "the program still runs 5 s after the close request during compression"
  ((took <= 1000)) || fail "closing during the compression of $movie took $took ms"
  whole_or_none "$work/large/Fixed_$movie" "$work/expected/large/Fixed_$movie" \
    "$movie: closed during compression in $took ms"
  no_temporary_files "$work/large"
done

# Closing while a large movie is scanned ends the program at once too.
"$make_movie" "$work/drop/長い.swf" --signature C --tags 8000000 --shapes 3
cp "$work/drop/長い.swf" "$work/expected/"
"$cli" --quiet "$work/expected/長い.swf" >/dev/null
start
drag "$work/drag2.log" "$work/drop/長い.swf"
for _ in $(seq 1 50); do
  grep -q copied "$work/drag2.log" && break
  sleep 0.05
done
request_close
if running "$app"; then fail "the program still runs after its window was closed during a drop"; fi
whole_or_none "$work/drop/Fixed_長い.swf" "$work/expected/Fixed_長い.swf" "closed during a scan"
no_temporary_files "$work/drop"
echo "PASS: drops, launch paths, refused drops, large movies, closing at any time"
