#!/usr/bin/env bash
# Sets up, builds and runs Sorvane.
#   scripts/run.sh                  opens the window (drop SWF files on it)
#   scripts/run.sh PATH... [OPTION] runs the batch command on files and directories
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/setup.sh"
# A fresh tree leaves the tests out; a tree the test command configured keeps
# its options, so running the tool does not make the next test run rebuild.
options=()
[[ -f "$top/build/CMakeCache.txt" ]] || options=(-DSORVANE_TESTS=OFF)
"$top/scripts/build.sh" "$top/build" "${options[@]}" >&2
if (($#)); then
  exec "$top/build/cli/sorvane-cli" "$@"
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display to open the window on; give paths to run the batch command:" >&2
  echo "  scripts/run.sh FILE_OR_DIRECTORY..." >&2
  exit 2
fi
exec "$top/build/ui/qt/sorvane"
