#!/usr/bin/env bash
# Prepares the Wine prefix the Windows tests run in ($WINEPREFIX): a 64-bit
# prefix, drive S: whose root is $SORVANE_WINE_ROOT (for files in a drive's
# root), and Japanese glyphs for the window's font, as a Windows machine with
# Japanese fonts has them.
set -euo pipefail
: "${WINEPREFIX:?}" "${SORVANE_WINE_ROOT:?}"
export WINEARCH=win64 WINEDEBUG=-all
mkdir -p "$SORVANE_WINE_ROOT"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
ln -sfn "$SORVANE_WINE_ROOT" "$WINEPREFIX/dosdevices/s:"
cjk=$(fc-list ':lang=ja:style=Regular' file family 2>/dev/null | grep 'CJK JP' | head -n1 || true)
if [[ -n "$cjk" ]]; then
  file=$(basename "${cjk%%:*}")
  family=$(echo "${cjk#*: }" | cut -d, -f1)
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "MS Sans Serif"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d "$file,$family" /f >/dev/null 2>&1
  done
fi
wineserver -w || true
test -d "$WINEPREFIX/drive_c/windows"
