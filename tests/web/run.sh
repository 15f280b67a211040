#!/usr/bin/env bash
# The page's tests: builds the site, installs playwright-core from the
# committed lock file, and drives Debian's chromium through it.
#   tests/web/run.sh BUILD_DIR [NODE_TEST_OPTION...]
# BUILD_DIR is a native build tree with sorvane-cli and the test tools.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: tests/web/run.sh BUILD_DIR}" && pwd)"
# SORVANE_SITE: test that site (an unpacked web zip, say) instead of building one.
if [[ -z "${SORVANE_SITE:-}" ]]; then
  "$top/scripts/build-web.sh" >/dev/null
  export SORVANE_SITE="$top/build-web/site"
fi
cd "$top/tests/web"
[[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund >/dev/null
export SORVANE_CLI="$build/cli/sorvane-cli"
export SORVANE_MAKE_MOVIE="$build/tests/make_movie"
export SORVANE_WINDOW_LOG="$build/tests/window_log"
export SORVANE_NODE_64M="$top/build-web/sorvane-node-64m.js"
# The module's own memory test needs the node build beside the site.
tests=(page_test.mjs zip_test.mjs)
[[ -f "$SORVANE_NODE_64M" ]] && tests+=(memory_test.mjs)
exec node --test --test-concurrency=1 "${@:2}" "${tests[@]}"
