#!/usr/bin/env bash
# The Windows installer and the zip as a Windows user meets them, under Wine
# in a prefix of their own and Xvfb. Twice:
#  1. in a new prefix, in Japanese: a silent install (/S); the files, the
#     shortcuts and the registry values where they belong; the installed
#     sorvane-cli.exe repairs widened movies to the bytes the Linux build
#     writes; sorvane.exe started as "Send to" starts it; installed again
#     into a folder whose parent is new, it takes the first install away; the
#     silent uninstall leaves the prefix as it was;
#  2. in English, where another program already opens .swf files and Windows
#     has an "Open with" entry for a portable sorvane.exe: installed twice
#     over, then into a folder under an empty one that was there, it leaves
#     that program's default and ProgID alone, and uninstalled it leaves all
#     that, puts back the portable entry and leaves the folder above and a
#     file the user put in the first install's folder.
#  3. clicked through page by page, as a user does, in both languages: the
#     welcome and finish pages are ours (nothing about system files or
#     restarts), a licence page shows the MIT licence, no maker's line.
# The zip holds the same files as the installed folder.
#
#   installer_under_wine.sh SETUP_EXE ZIP LINUX_BUILD WORK
# LINUX_BUILD is the build tree whose sorvane-cli and test tools make the
# reference copies; WORK a directory for the prefix, removed at the end.
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
if [[ -z "${SORVANE_IN_XVFB:-}" ]]; then
  export SORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
setup=$(realpath "$1") zip=$(realpath "$2") linux=$(realpath "$3") work=$(realpath -m "$4")
version=$(project_version "$linux")
[[ $(basename "$setup") == "sorvane-$version-setup.exe" ]] || fail "installer name $(basename "$setup")"
[[ $(basename "$zip") == "sorvane-$version-windows-x64.zip" ]] || fail "zip name $(basename "$zip")"

rm -rf "$work"
mkdir -p "$work/home"
# A prefix of its own, and a home of its own for whatever Wine keeps there.
export HOME=$work/home WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Linux menu entries for the prefix's shortcuts.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 || true
wineserver -w
[[ -d "$WINEPREFIX/drive_c/windows" ]] || fail "no Wine prefix"

win_path() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { realpath -m "$(winepath -u "$1" 2>/dev/null | tr -d '\r')"; }
local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
app_data=$(wine cmd /c 'echo %APPDATA%' | tr -d '\r')
# The programs' folder the checks look at.
installed_in() {
  install_win=$1
  install_dir=$(unix_path "$install_win")
  command_line="\"$install_win\\sorvane.exe\" \"%1\""
}
installed_in "$local_app_data\\Programs\\Sorvane"
default_dir=$install_dir
start_menu_link="$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs")/Sorvane.lnk"
send_to_link="$(unix_path "$app_data\\Microsoft\\Windows\\SendTo")/Sorvane.lnk"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvane'

# Everything an install could touch: the files of drive C: and both registry
# hives, less what Wine itself changes as it runs (its windows folder, its own
# keys, the display hardware it rewrites at each start, time stamps) and the
# temporary folder with the value that schedules its cleaning: an NSIS
# uninstaller runs from a copy there, which Windows removes at the next start.
snapshot() {
  wineserver -w
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort)
  for hive in user.reg system.reg; do
    awk -v hive="$hive" '
      /^\[/ {
        key = $0; sub(/\] [0-9]+$/, "]", key)
        skip = key ~ /^\[Software\\\\Wine/ ||
               key ~ /^\[System\\\\CurrentControlSet\\\\(Control\\\\Class|Control\\\\Video|Enum)\\\\/
        if (!skip) print hive " " key
        next
      }
      /^#time=/ || /^"PendingFileRenameOperations"=/ { next }
      !skip && NF { print hive "   " $0 }' "$WINEPREFIX/$hive"
  done
}

# The values of one key under HKCU as regedit writes them, one a line:
# "Name"="text" (backslashes and quotes escaped), @="default",
# "Name"=dword:00000001. Nothing when the key is not there.
reg_values() {
  local file="$work/export.reg"
  rm -f "$file"
  wine reg export "HKCU\\$1" "$(win_path "$file")" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//' |
    awk -v key="[HKEY_CURRENT_USER\\$1]" '$0 == key { on = 1; next } /^\[/ { on = 0 } on && NF'
}
reg_text() {  # NAME TEXT: the line of a text value; NAME @ for the default
  local text=${2//\\/\\\\}
  text=${text//\"/\\\"}
  if [[ $1 == @ ]]; then echo "@=\"$text\""; else echo "\"$1\"=\"$text\""; fi
}
expect_values() {  # KEY LINE...: each line is among the key's values
  local key=$1 values line
  shift
  values=$(reg_values "$key")
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$values" || fail "HKCU\\$key has no $line; it has: $values"
  done
}

# The movies: crafted ones (the three signatures) and, when the corpus is
# here, every corpus movie widened; the reference copies from the Linux build.
mkdir -p "$work/movies/映像/下位" "$work/reference"
"$linux/tests/make_movie" "$work/movies/映像/テスト動画.swf" --tags 300 --shapes 4
"$linux/tests/make_movie" "$work/movies/映像/下位/圧縮.swf" --signature C --tags 2000 --shapes 3
"$linux/tests/make_movie" "$work/movies/映像/LZMA.SWF" --signature Z --tags 500 --shapes 2
corpus=$("$linux/tests/widen_corpus" "$work/corpus")
if [[ $corpus -gt 0 ]]; then
  cp -r "$work/corpus/movies" "$work/movies/corpus"
else
  echo "SKIP: the shared corpus is not here; crafted movies only"
fi
cp -r "$work/movies/." "$work/reference/"
# Both run in the folder of the movies, so that they show the same paths.
arguments=(映像)
if [[ $corpus -gt 0 ]]; then arguments+=(corpus); fi
(cd "$work/reference" && "$linux/cli/sorvane-cli" --jobs 2 "${arguments[@]}") >"$work/linux.out" 2>/dev/null
find "$work/reference" -type f ! -name 'Fixed_*' -delete

# Checks an install: its files, the zip's, the shortcuts, the registry.
check_install() {
  local swf_default=$1
  diff <(ls -A "$install_dir" | sort) \
       <(printf '%s\n' LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt sorvane-cli.exe sorvane.exe uninstall.exe | sort) ||
    fail "the programs' folder holds other files than expected"
  for file in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt sorvane-cli.exe sorvane.exe; do
    cmp -s "$install_dir/$file" "$work/zip/sorvane-$version-windows-x64/$file" ||
      fail "the installed $file is not the zip's"
  done
  for link in "$start_menu_link" "$send_to_link"; do
    [[ -f $link ]] || fail "no shortcut $link"
    grep -qaF "$install_win\\sorvane.exe" "$link" || fail "$link does not lead to $install_win\\sorvane.exe"
  done

  local size
  size=$(( ($(cat "$install_dir"/* | wc -c) + 1023) / 1024 ))
  local values
  values=$(reg_values "$uninstall_key")
  expect_values "$uninstall_key" \
    "$(reg_text DisplayName Sorvane)" "$(reg_text DisplayVersion "$version")" \
    "$(reg_text Publisher Sorvane)" "$(reg_text DisplayIcon "$install_win\\sorvane.exe,0")" \
    "$(reg_text UninstallString "\"$install_win\\uninstall.exe\"")" \
    "$(reg_text QuietUninstallString "\"$install_win\\uninstall.exe\" /S")" \
    '"NoModify"=dword:00000001' '"NoRepair"=dword:00000001'
  local estimated
  estimated=$(sed -n 's/^"EstimatedSize"=dword:\([0-9a-f]*\)$/\1/p' <<<"$values")
  [[ -n $estimated ]] || fail "no EstimatedSize: $values"
  (( 16#$estimated >= size - 8 && 16#$estimated <= size + 8 )) ||
    fail "EstimatedSize $((16#$estimated)) KiB, the files take $size KiB"

  expect_values 'Software\Classes\Applications\sorvane.exe\shell\open\command' "$(reg_text @ "$command_line")"
  expect_values 'Software\Classes\Applications\sorvane.exe\SupportedTypes' "$(reg_text .swf "")"
  expect_values 'Software\Classes\Sorvane.swf\shell\open\command' "$(reg_text @ "$command_line")"
  expect_values 'Software\Classes\.swf\OpenWithProgids' "$(reg_text Sorvane.swf "")"
  # The program that opens .swf files is whoever it was.
  local default
  default=$(reg_values 'Software\Classes\.swf' | grep '^@=' || true)
  if [[ -z $swf_default ]]; then
    [[ -z $default ]] || fail "the installer gave .swf a default: $default"
  else
    [[ $default == "$(reg_text @ "$swf_default")" ]] || fail "the .swf default is now $default, not $swf_default"
  fi
}

# Uninstalls as the installed-programs list does, silently.
uninstall() {
  local quiet exe
  quiet=$(reg_values "$uninstall_key" | sed -n 's/^"QuietUninstallString"="\(.*\)"$/\1/p')
  [[ -n $quiet ]] || fail "no QuietUninstallString"
  quiet=${quiet//\\\\/\\}
  quiet=${quiet//\\\"/\"}
  exe=${quiet#\"}
  exe=${exe%%\"*}
  [[ $quiet == "\"$exe\" /S" ]] || fail "QuietUninstallString is $quiet"
  wine "$exe" /S
  wineserver -w
}

mkdir -p "$work/zip"
unzip -q "$zip" -d "$work/zip"
[[ $(ls -A "$work/zip") == "sorvane-$version-windows-x64" ]] || fail "the zip is not one folder: $(ls -A "$work/zip")"

echo "== the zip's texts"
folder="$work/zip/sorvane-$version-windows-x64"
[[ $(head -c 3 "$folder/README.txt" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "README.txt has no byte order mark"
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  if grep -qv $'\r$' "$folder/$text"; then fail "$text has lines without CR LF"; fi
done
grep -q "^日本語"$'\r$' "$folder/README.txt" && grep -q "^English"$'\r$' "$folder/README.txt" ||
  fail "README.txt lacks its Japanese or its English part"
grep -q "Sorvane $version for Windows" "$folder/README.txt" || fail "README.txt does not name version $version"
cmp -s <(sed 's/$/\r/' "$here/../../LICENSE") "$folder/LICENSE.txt" || fail "LICENSE.txt is not LICENSE"
# The notices name the versions of the libraries this machine linked in.
upstream() {
  local v
  v=$(dpkg-query -W -f '${Version}' "$1")
  v=${v#*:}
  v=${v%%-*}
  echo "${v%%+*}"
}
gcc=$(upstream gcc-mingw-w64-x86-64-posix-runtime)
for notice in "zlib $(upstream libz-mingw-w64-dev)" "XZ Utils $(upstream xz-utils)" \
              "MinGW-w64 runtime $(upstream mingw-w64-x86-64-dev)" "winpthreads, from MinGW-w64 $(upstream mingw-w64-x86-64-dev)" \
              "GCC ${gcc%.*}" "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE"; do
  grep -qF "$notice" "$folder/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt does not name '$notice'"
done
echo "PASS: one folder; README.txt (UTF-8 with BOM), LICENSE.txt and the notices in CR LF, the notices name this machine's libraries"

echo "== 1. a new prefix, in Japanese: silent install"
snapshot >"$work/before-1.txt"
LC_ALL=ja_JP.UTF-8 wine "$setup" /S
wineserver -w
check_install ""
expect_values 'Software\Classes\Sorvane.swf' "$(reg_text @ "SWF ムービー")"
expect_values "$uninstall_key" '"Language"="1041"'
echo "PASS: files, shortcuts, uninstall entry and \"Open with\" in place, in Japanese, no .swf default taken"

echo "== the installed sorvane-cli.exe"
(cd "$work/movies" && wine "$install_win\\sorvane-cli.exe" --jobs 2 "${arguments[@]}") >"$work/windows.out" 2>"$work/windows.err" &&
  status=0 || status=$?
[[ $status -eq 0 ]] || fail "sorvane-cli.exe exited with $status: $(tail -n 5 "$work/windows.out" "$work/windows.err")"
# The same lines, but for the separators in the paths.
tr -d '\r' <"$work/windows.out" | sed 's|\\|/|g' | cmp -s - "$work/linux.out" ||
  fail "its lines differ from the Linux build's: $(diff <(tr -d '\r' <"$work/windows.out" | sed 's|\\|/|g') "$work/linux.out" | head)"
crafted=$(same_copies "$work/reference" "$work/movies" "the installed sorvane-cli.exe")
if [[ $corpus -gt 0 ]]; then
  same_copies "$work/corpus/expected" "$work/movies/corpus" "the installed sorvane-cli.exe" >/dev/null
fi
echo "PASS: $crafted copies (of them $corpus widened corpus movies) equal the Linux build's, byte for byte"

echo "== \"Send to\" Sorvane"
mkdir -p "$work/送る"
"$linux/tests/make_movie" "$work/送る/送る テスト.swf" --tags 200 --shapes 2
cp "$work/送る/送る テスト.swf" "$work/reference/"
"$linux/cli/sorvane-cli" --quiet "$work/reference/送る テスト.swf" >/dev/null
sent=$(win_path "$work/送る/送る テスト.swf")
# Explorer starts the shortcut's target with the files as its arguments.
wine start "$(win_path "$send_to_link")" "$sent"
started=""
for _ in $(seq 1 100); do
  for pid in $(pgrep -f 'sorvane\.exe' || true); do
    mapfile -d '' argv <"/proc/$pid/cmdline" 2>/dev/null || continue
    # Wine pads the command line with empty arguments.
    while [[ ${#argv[@]} -gt 0 && -z ${argv[-1]} ]]; do unset 'argv[-1]'; done
    if [[ ${argv[0]:-} == "$install_win\\sorvane.exe" ]]; then started=$pid; fi
  done
  [[ -n $started ]] && break
  sleep 0.1
done
[[ -n $started ]] || fail "\"Send to\" did not start $install_win\\sorvane.exe"
[[ ${argv[1]:-} == "$sent" && ${#argv[@]} -eq 2 ]] || fail "sorvane.exe was started with ${argv[*]:1}, not $sent"
echo "PASS: \"Send to\" starts the installed sorvane.exe with the path as its argument"
for _ in $(seq 1 100); do
  [[ -f "$work/送る/Fixed_送る テスト.swf" ]] && break
  sleep 0.1
done
sleep 0.5
cmp -s "$work/送る/Fixed_送る テスト.swf" "$work/reference/Fixed_送る テスト.swf" && copied=0 || copied=$?
launch_check "sorvane.exe started by \"Send to\" writes the Linux build's copy" $copied \
  "no copy of 送る テスト.swf within 10 s, or not the Linux build's"
wineserver -k
wineserver -w

# Installs again, silently, into another folder: "move_install FOLDER LC_ALL
# LEFT". The earlier install in the default folder is gone: the folder with
# it, or, when the user put a file LEFT there, all but that file.
move_install() {
  local folder=$1 lang=$2 left=$3
  LC_ALL=$lang wine "$setup" /S "/D=$folder"
  wineserver -w
  if [[ -z $left ]]; then
    [[ ! -e $default_dir ]] || fail "the earlier install's folder stays, with: $(ls -A "$default_dir")"
  else
    [[ $(ls -A "$default_dir") == "$left" ]] || fail "the earlier install's folder holds: $(ls -A "$default_dir")"
  fi
  installed_in "$folder"
}

echo "== installed again, into C:\\Other\\Sorvane"
move_install 'C:\Other\Sorvane' ja_JP.UTF-8 ""
check_install ""
echo "PASS: the earlier install is gone; the new one is in place"

echo "== silent uninstall"
uninstall
snapshot >"$work/after-1.txt"
diff "$work/before-1.txt" "$work/after-1.txt" || fail "the uninstall did not leave the prefix as it was"
echo "PASS: the prefix is as it was before the first install"

echo "== 2. in English, with another program for .swf files and a portable sorvane.exe: installed three times, then uninstalled"
installed_in "$local_app_data\\Programs\\Sorvane"
wine reg add 'HKCU\Software\Classes\.swf' /ve /d OtherPlayer.swf /f >/dev/null
wine reg add 'HKCU\Software\Classes\.swf\OpenWithProgids' /v OtherPlayer.swf /d "" /f >/dev/null
wine reg add 'HKCU\Software\Classes\Applications\other.exe' /v FriendlyAppName /d Other /f >/dev/null
# What Windows writes when a user picks a portable sorvane.exe in "Open with".
portable="\"C:\\Tools\\sorvane-$version-windows-x64\\sorvane.exe\" \"%1\""
wine reg add 'HKCU\Software\Classes\Applications\sorvane.exe\shell\open\command' /ve /d "$portable" /f >/dev/null
mkdir -p "$(unix_path 'C:\Apps')"
snapshot >"$work/before-2.txt"
for _ in 1 2; do
  LC_ALL=C.UTF-8 wine "$setup" /S
  wineserver -w
  check_install OtherPlayer.swf
done
expect_values 'Software\Classes\Sorvane.swf' "$(reg_text @ "SWF movie")"
expect_values 'Software\Classes\.swf\OpenWithProgids' "$(reg_text OtherPlayer.swf "")"
echo "ノート" >"$install_dir/メモ.txt"
relative=./${install_dir#"$WINEPREFIX/drive_c/"}
move_install 'C:\Apps\Sorvane' C.UTF-8 メモ.txt
check_install OtherPlayer.swf
uninstall
expect_values 'Software\Classes\Applications\sorvane.exe\shell\open\command' "$(reg_text @ "$portable")"
snapshot >"$work/after-2.txt"
stays=("$relative" "$relative/メモ.txt")
# The folder above it too, when the install made it.
grep -qxF "$(dirname "$relative")" "$work/before-2.txt" || stays+=("$(dirname "$relative")")
diff <(diff "$work/before-2.txt" "$work/after-2.txt" | grep '^[<>]' | sort) \
     <(printf '> %s\n' "${stays[@]}" | sort) ||
  fail "the uninstalls changed more than they added (only the user's file and its folders may stay)"
echo "PASS: the other program's default and ProgID, the portable sorvane.exe's entry and C:\\Apps stay, and the user's file with its folders; nothing else is left"
echo "== 3. the pages a user clicks through, in both languages"
installed_in "$local_app_data\\Programs\\Sorvane"
# installer_pages.exe clicks every page's default button (clearing the
# finish page's check boxes) and writes down each page's texts.
x86_64-w64-mingw32-g++ -O1 -static -municode "$here/installer_pages.cpp" -o "$work/installer_pages.exe" -luser32 ||
  fail "cannot build installer_pages.exe"
# page N TEXT: the Nth page (1: the language dialog) shows TEXT.
page_has() {
  awk -v want="$1" '/^== page$/ { n++; next } n == want' "$work/pages.txt" | grep -qF -- "$2"
}
for lang in ja_JP.UTF-8 C.UTF-8; do
  LC_ALL=$lang wine "$work/installer_pages.exe" "$(win_path "$setup")" "$(win_path "$work/pages.txt")" ||
    fail "$lang: the setup did not end after its pages were clicked through"
  wineserver -w
  if [[ $lang == ja* ]]; then
    welcome=("Sorvane $version のセットアップ" "元のムービーは変更しません。" "管理者の権限は要りません。")
    licence="Sorvane は MIT ライセンスで配布されています。"
    finish=("Sorvane をインストールしました" "コマンド プロンプトでは sorvane-cli.exe が使えます。")
    stock=("システム ファイル" "再起動" "推奨します")
  else
    welcome=("Setting up Sorvane $version" "The movie itself is never changed." "no administrator rights are needed")
    licence="Sorvane is distributed under the MIT License."
    finish=("Sorvane is installed" "At a command prompt, use sorvane-cli.exe.")
    stock=("system files" "reboot" "recommended that you close")
  fi
  # The progress page moves on by itself once the files are in.
  [[ $(grep -c '^== page$' "$work/pages.txt") -eq 5 ]] ||
    fail "$lang: not the five pages (language, welcome, licence, folder, finish): $(grep -v '^[A-Z]' "$work/pages.txt")"
  for text in "${welcome[@]}"; do page_has 2 "$text" || fail "$lang: the welcome page does not say '$text'"; done
  for text in "MIT License" "Permission is hereby granted, free of charge" "$licence"; do
    page_has 3 "$text" || fail "$lang: the licence page does not show '$text'"
  done
  for text in "${finish[@]}"; do page_has 5 "$text" || fail "$lang: the finish page does not say '$text'"; done
  for text in "${stock[@]}" Nullsoft "Install System"; do
    if grep -qiF -- "$text" "$work/pages.txt"; then fail "$lang: a page still says '$text'"; fi
  done
  # (Other prefixes on the machine may run a sorvane.exe: only this install's counts.)
  for pid in $(pgrep -f 'sorvane\.exe' || true); do
    mapfile -d '' argv <"/proc/$pid/cmdline" 2>/dev/null || continue
    [[ ${argv[0]:-} != "$install_win\\sorvane.exe" ]] || fail "$lang: the finish page started sorvane.exe with its box cleared"
  done
  # (The folder still holds the user's file of part 2: only the programs are looked for.)
  [[ -f "$install_dir/sorvane.exe" && -f "$install_dir/uninstall.exe" ]] || fail "$lang: the pages installed nothing"
  uninstall
done
echo "PASS: welcome and finish pages of our own, the MIT licence, no stock text about system files or restarts, no maker's line"

echo "PASS: the Windows installer and zip under Wine"
