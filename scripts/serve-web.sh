#!/usr/bin/env bash
# Serves the page built by scripts/build-web.sh on this machine only:
#   scripts/serve-web.sh [PORT]     (default 8017), then open http://127.0.0.1:PORT/
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
site="$top/build-web/site"
[[ -f "$site/index.html" ]] || { echo "serve-web: build the page first: scripts/build-web.sh" >&2; exit 1; }
port="${1:-8017}"
echo "serve-web: http://127.0.0.1:$port/ (Ctrl-C ends it)"
exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
