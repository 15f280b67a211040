#!/usr/bin/env bash
# The Debian package as a user meets it. Checked with lintian and
# desktop-file-validate, then installed with apt-get on a clean Debian of this
# machine's release (a debootstrap chroot, Debian's archive reached over the
# network), where: sorvane-cli from PATH repairs widened movies byte for byte,
# man finds both pages, dpkg -L lists only what the package should hold, its
# libraries are all there, the window starts, and the file managers' MIME
# cache offers it for SWF movies. Then purged, with the packages it pulled in,
# leaving nothing of it.
#
#   deb_test.sh DEB LINUX_BUILD WORK
# LINUX_BUILD is the build tree whose sorvane-cli and test tools make the
# reference copies; WORK a directory for the chroot, removed at the end.
# Needs root (it asks sudo otherwise).
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
[[ $(id -u) -eq 0 ]] || exec sudo "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
deb=$(realpath "$1") linux=$(realpath "$2") work=$(realpath -m "$3")
root=$work/root

# Warnings lintian gives that are accepted (README.md, "Packaging" says why).
accepted_lintian=(
  initial-upload-closes-no-bugs
)
# Every file of the package; dpkg -L may list no other but their folders.
expected_files=(
  /usr/bin/sorvane
  /usr/bin/sorvane-cli
  /usr/share/applications/sorvane.desktop
  /usr/share/doc/sorvane/changelog.Debian.gz
  /usr/share/doc/sorvane/copyright
  /usr/share/icons/hicolor/16x16/apps/sorvane.png
  /usr/share/icons/hicolor/32x32/apps/sorvane.png
  /usr/share/icons/hicolor/48x48/apps/sorvane.png
  /usr/share/icons/hicolor/256x256/apps/sorvane.png
  /usr/share/man/man1/sorvane-cli.1.gz
  /usr/share/man/man1/sorvane.1.gz
)

cleanup() {
  # The chroot's /proc is mounted only inside its own mount namespace; make
  # sure before removing it.
  if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc"; fi
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"

version=$(project_version "$linux")
revision=$(dpkg-parsechangelog -l "$here/../../packaging/linux/changelog" -S Version)
[[ $revision == "$version"-* ]] || fail "the changelog's version $revision is not the project's $version"
[[ $(basename "$deb") == "sorvane_${revision}_amd64.deb" ]] || fail "package name $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Version) == "$revision" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
echo "package $(basename "$deb"); Depends: $(dpkg-deb -f "$deb" Depends)"

echo "== lintian"
lintian --fail-on error,warning --suppress-tags "$(IFS=,; echo "${accepted_lintian[*]}")" "$deb" ||
  fail "lintian reports errors or warnings that are not accepted"

echo "== desktop-file-validate"
dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/sorvane.desktop" ||
  fail "the desktop entry does not validate"

echo "== a clean Debian: debootstrap"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=${SORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; fail "debootstrap $suite"; }
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb ${mirror%/debian}/debian-security $suite-security main
SOURCES
# Runs a command in the chroot, with a /proc of its own that goes with it.
in_root() {
  unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
installed() { in_root dpkg-query -W -f '${Package}\n' | sort; }
in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update"; }
# What a desktop has anyway: the manual reader, the MIME types and the desktop
# entries' MIME cache.
in_root apt-get install -y -q --no-install-recommends man-db shared-mime-info desktop-file-utils >>"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log"; fail "installing man-db"; }
installed >"$work/before.txt"

echo "== apt-get install ./$(basename "$deb") (without recommended packages: Depends alone must do)"
cp "$deb" "$root/tmp/"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log"; fail "apt-get install of the package"; }
installed >"$work/after.txt"
pulled=$(comm -13 "$work/before.txt" "$work/after.txt" | grep -vx sorvane | tr '\n' ' ')
echo "pulled in $(wc -w <<<"$pulled") packages: $pulled"

[[ $(in_root sh -c 'command -v sorvane-cli') == /usr/bin/sorvane-cli ]] || fail "sorvane-cli is not on PATH"
[[ $(in_root sorvane-cli --version) == "sorvane-cli $version" ]] || fail "sorvane-cli --version"

echo "== sorvane-cli from PATH repairs widened movies"
mkdir -p "$root/tmp/movies/作品" "$work/reference"
"$linux/tests/make_movie" "$root/tmp/movies/作品/平ら.swf" --tags 300 --shapes 3
"$linux/tests/make_movie" "$root/tmp/movies/作品/圧縮.swf" --signature C --tags 2000 --shapes 2
"$linux/tests/make_movie" "$root/tmp/movies/LZMA.swf" --signature Z --tags 500 --shapes 2
cp -r "$root/tmp/movies/." "$work/reference/"
"$linux/cli/sorvane-cli" --quiet "$work/reference" >/dev/null
rm "$work/reference/作品/平ら.swf" "$work/reference/作品/圧縮.swf" "$work/reference/LZMA.swf"
corpus=$("$linux/tests/widen_corpus" "$work/corpus")
if [[ $corpus -gt 0 ]]; then
  cp -r "$work/corpus/movies" "$root/tmp/movies/corpus"
else
  echo "SKIP: the shared corpus is not here; crafted movies only"
fi
in_root sorvane-cli --quiet /tmp/movies >"$work/cli.out" || fail "sorvane-cli failed: $(tail -n 5 "$work/cli.out")"
crafted=$(same_copies "$work/reference" "$root/tmp/movies" "sorvane-cli in the chroot")
[[ $crafted -eq 3 ]] || fail "compared $crafted crafted copies, not 3"
if [[ $corpus -gt 0 ]]; then
  compared=$(same_copies "$work/corpus/expected" "$root/tmp/movies/corpus" "sorvane-cli in the chroot")
  [[ $compared -eq $corpus ]] || fail "compared $compared corpus copies of $corpus"
  echo "PASS: $crafted crafted and $compared widened corpus movies repaired byte for byte"
else
  echo "PASS: $crafted crafted movies repaired as the build tree's sorvane-cli repairs them"
fi

echo "== manual pages"
for page in sorvane sorvane-cli; do
  [[ $(in_root man -w "$page") == "/usr/share/man/man1/$page.1.gz" ]] || fail "man -w $page"
  warnings=$(in_root sh -c "MANWIDTH=80 man --warnings $page 2>&1 >/dev/null")
  [[ -z $warnings ]] || fail "man $page warns: $warnings"
  in_root sh -c "MANWIDTH=80 man $page" | grep -q "^       $page - " || fail "man $page shows no NAME line"
done
echo "PASS: man -w finds both pages, which render without warnings"

echo "== dpkg -L"
in_root dpkg -L sorvane >"$work/listed.txt"
: >"$work/listed-files.txt"
while IFS= read -r path; do
  if [[ -d "$root$path" && ! -L "$root$path" ]]; then
    printf '%s\n' "${expected_files[@]}" | grep -q "^$path/" || fail "dpkg -L lists the folder $path, which holds none of its files"
  else
    echo "$path" >>"$work/listed-files.txt"
  fi
done <"$work/listed.txt"
diff <(sort "$work/listed-files.txt") <(printf '%s\n' "${expected_files[@]}" | sort) ||
  fail "dpkg -L lists other files than the expected ones"
echo "PASS: dpkg -L lists the ${#expected_files[@]} files and their folders, nothing else"

echo "== the window and the desktop entry"
missing=$(in_root sh -c 'ldd /usr/bin/sorvane /usr/bin/sorvane-cli | grep "not found" || true')
[[ -z $missing ]] || fail "libraries missing after the install: $missing"
in_root sh -c 'QT_QPA_PLATFORM=offscreen timeout 5 sorvane' >"$work/window.out" 2>&1 && status=0 || status=$?
[[ $status -eq 124 ]] || fail "the window did not keep running (status $status): $(cat "$work/window.out")"
cache=$root/usr/share/applications/mimeinfo.cache
for type in application/vnd.adobe.flash.movie application/x-shockwave-flash; do
  grep -q "^$type=.*sorvane.desktop" "$cache" || fail "the MIME cache offers no sorvane for $type"
done
echo "PASS: every library is there, the window starts, SWF movies are offered to it"

# The menu's entry runs its Exec line with the files in place of %F.
exec_line=$(grep '^Exec=' "$root/usr/share/applications/sorvane.desktop" | cut -d= -f2-)
mkdir -p "$root/tmp/launch"
"$linux/tests/make_movie" "$root/tmp/launch/開く.swf" --tags 100 --shapes 2
cp "$root/tmp/launch/開く.swf" "$work/開く.swf"
"$linux/cli/sorvane-cli" --quiet "$work/開く.swf" >/dev/null
in_root sh -c "QT_QPA_PLATFORM=offscreen ${exec_line/\%F//tmp/launch/開く.swf} >/dev/null 2>&1 &
  for i in \$(seq 100); do [ -f /tmp/launch/Fixed_開く.swf ] && break; sleep 0.1; done; sleep 0.5; kill \$! 2>/dev/null" || true
cmp -s "$root/tmp/launch/Fixed_開く.swf" "$work/Fixed_開く.swf" && copied=0 || copied=$?
launch_check "the desktop entry's '$exec_line' repairs the file it is given" $copied \
  "no copy of /tmp/launch/開く.swf, or not the batch command's"

echo "== apt-get purge, autoremove"
in_root apt-get purge -y -q sorvane >>"$work/apt.log" 2>&1 || fail "apt-get purge sorvane"
in_root apt-get autoremove --purge -y -q >>"$work/apt.log" 2>&1 || fail "apt-get autoremove"
for path in "${expected_files[@]}" /usr/share/doc/sorvane; do
  [[ ! -e "$root$path" ]] || fail "$path is still there after the purge"
done
if in_root dpkg-query -W -f '${Status}' sorvane 2>/dev/null | grep -q installed; then
  fail "dpkg still knows sorvane as installed"
fi
if grep -q sorvane "$cache"; then fail "the MIME cache still offers sorvane"; fi
installed >"$work/purged.txt"
diff "$work/before.txt" "$work/purged.txt" || fail "the packages after the purge are not those before the install"
echo "PASS: purged, nothing of it left, and the packages it pulled in are gone with it"
echo "PASS: the Debian package"
