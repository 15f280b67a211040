#!/usr/bin/env bash
# Remakes docs/window.png, the README's picture of the window after a drop,
# and docs/web.png, the page after two movies were picked:
# the real-window test, run under Xvfb, drags two movies onto the window and
# photographs it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/setup.sh" --test
"$top/scripts/build.sh" "$top/build" -DSORVANE_TESTS=ON
b="$top/build"
"$top/tests/qt/real_drop_test.sh" "$b/ui/qt/sorvane" "$b/tests/drag_source" "$b/cli/sorvane-cli" \
  "$b/tests/make_movie" "$b/artifacts"
cp "$b/artifacts/window-after-drop.png" "$top/docs/window.png"
echo "wrote docs/window.png"

# The page's picture, docs/web.png: two movies picked in Debian's chromium.
"$top/scripts/build-web.sh" >/dev/null
(cd "$top/tests/web" && { [[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund >/dev/null; } &&
  SORVANE_SITE="$top/build-web/site" SORVANE_MAKE_MOVIE="$b/tests/make_movie" node screenshot.mjs "$top/docs/web.png")
echo "wrote docs/web.png"
