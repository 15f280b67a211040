#!/usr/bin/env bash
# The page's figures against the batch command's (bench/web_bench.mjs):
#   bench/web.sh BUILD_DIR [cws] [fws] [small] [corpus]
# BUILD_DIR is a native build tree with sorvane-cli, make_movie and
# widen_corpus; the cases named are run, all of them unless one is named.
# The corpus case takes the real movies of ../shared/corpus (SORVANE_CORPUS
# names another folder) and is left out without them.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: bench/web.sh BUILD_DIR}" && pwd)"
"$top/scripts/build-web.sh" >/dev/null
(cd "$top/tests/web" && { [[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund >/dev/null; })
SORVANE_SITE="$top/build-web/site" SORVANE_CLI="$build/cli/sorvane-cli" SORVANE_MAKE_MOVIE="$build/tests/make_movie" \
  SORVANE_WIDEN_CORPUS="$build/tests/widen_corpus" SORVANE_CORPUS="${SORVANE_CORPUS:-$top/../shared/corpus/test}" \
  exec node "$top/bench/web_bench.mjs" "${@:2}"
