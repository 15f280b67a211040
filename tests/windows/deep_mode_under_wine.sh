#!/usr/bin/env bash
# sorvane.exe's deep mode under Wine and Xvfb: off at first; choosing the
# log box's context-menu item (by its access key F) turns it on and keeps it
# in HKCU\Software\Sorvane across a restart, with the start-up line; a drop
# then logs the deep fixes; choosing it again turns it off; sorvane.exe
# --deep turns it on for one run and leaves the setting alone.
#
#   deep_mode_under_wine.sh SORVANE_EXE DROP_CLIENT_EXE MAKE_MOVIE
set -euo pipefail
if [[ -z "${SORVANE_IN_XVFB:-}" ]]; then
  export SORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
fi
: "${WINEPREFIX:?}" "${SORVANE_WINE_ROOT:?}"
exe=$1 client=$2 make_movie=$3
root=$SORVANE_WINE_ROOT  # drive S:
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
app=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  wine reg delete 'HKCU\Software\Sorvane' /v Deep /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wine reg delete 'HKCU\Software\Sorvane' /v Deep /f >/dev/null 2>&1 || true

start_up=("" "Sorvane Ver1.00 (Build:20060330)" "SWFファイルをここにドロップしてください")
start() {
  wine "$exe" "$@" &
  app=$!
  wine "$client" wait | tr -d '\r' | sed -n '/^accepts files/,$p' | tail -n +3 >"$work/start.txt"
}
wait_end() {
  for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app" 2>/dev/null && fail "sorvane.exe still runs after WM_CLOSE"
  wait "$app" || fail "sorvane.exe ended with status $?"
  app=""
}
stop() {
  wine "$client" close
  wait_end
}
expect_start() {
  printf '%s\n' "$@" | cmp - "$work/start.txt" || fail "start-up log: $(cat "$work/start.txt")"
}
choose() { wine "$client" menu f || fail "could not choose the deep mode's item"; }

start
expect_start "${start_up[@]}"
choose
stop
wine reg query 'HKCU\Software\Sorvane' /v Deep | tr -d '\r' | grep -q 'REG_DWORD.*0x1' ||
  fail "the setting was not kept: $(wine reg query 'HKCU\Software\Sorvane' /v Deep)"

# Restarted (as Send to, Open with and the icon start it): on, and a drop
# gets the deep fixes. The movie has a DefineShape3 with two extended counts
# and a DefineShape4 with one, which only the deep mode repairs.
rm -rf "$root/深部" && mkdir -p "$root/深部"
"$make_movie" "$root/深部/図形.swf" --shapes 1 --tags 3 --shape4 1
start
expect_start "${start_up[@]}" "深部修正モード：オン"
wine "$client" drop 'S:\深部\図形.swf' | tr -d '\r' | tail -n 6 >"$work/drop.txt" || fail "drop: $(cat "$work/drop.txt")"
printf '%s\n' "読込：[図形.swf]" "スキャン中・・・100%" "3箇所を修正しました" "書出：[Fixed_図形.swf]" "" "完了" |
  cmp - "$work/drop.txt" || fail "the deep drop's log: $(cat "$work/drop.txt")"
choose
stop
wine reg query 'HKCU\Software\Sorvane' /v Deep | tr -d '\r' | grep -q 'REG_DWORD.*0x0' ||
  fail "the setting was not turned off: $(wine reg query 'HKCU\Software\Sorvane' /v Deep)"
start
expect_start "${start_up[@]}"
stop

# sorvane.exe --deep: on for this run only.
start --deep
expect_start "${start_up[@]}" "深部修正モード：オン"
stop
wine reg query 'HKCU\Software\Sorvane' /v Deep | tr -d '\r' | grep -q 'REG_DWORD.*0x0' ||
  fail "--deep changed the setting: $(wine reg query 'HKCU\Software\Sorvane' /v Deep)"
echo "PASS: the deep mode of sorvane.exe under Wine"
