#!/usr/bin/env bash
# The web zip as a user gets it: unpacked, its one folder served as a plain
# static site, and the page's tests of picked files, of the offline reload
# and of the page opened from the disk run against it.
#   tests/web/package_test.sh WEB_ZIP BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
zip="$(realpath "$1")"
build="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$zip")
site=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[[ $(echo "$site" | wc -l) -eq 1 && -f "$site/index.html" ]] || { echo "web zip: not one folder with the page" >&2; exit 1; }
SORVANE_SITE="$site" "$here/run.sh" "$build" --test-name-pattern="picked files|network cut|from the disk"
