#!/usr/bin/env bash
# Sets up, builds and runs Sorvane.
#   scripts/run.sh                  opens the window (drop SWF files on it)
#   scripts/run.sh PATH... [OPTION] runs the batch command on files and directories
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build" -DSORVANE_TESTS=OFF >&2
if (($#)); then
  exec "$top/build/cli/sorvane-cli" "$@"
fi
exec "$top/build/ui/qt/sorvane"
