#!/usr/bin/env bash
# sorvane-cli(1) documents exactly the options that `sorvane-cli --help`
# lists: every short and long name of the one is in the other.
#
#   man_options_test.sh SORVANE_CLI MANUAL_PAGE
set -euo pipefail
cli=$1 page=$2

# The option names of some text, one a line: -x and --name (without "=VALUE").
names() {
  tr ' ,[]|' '\n' | sed -n -E 's/^(-[A-Za-z0-9]|--[a-z0-9][a-z0-9-]*)(=.*)?$/\1/p' | sort -u
}
# --help: the lines that begin with an option, up to the description.
help=$("$cli" --help | sed -n -E 's/^ +(-.*)/\1/p' | sed -E 's/ {2,}.*//' | names)
# The page: the tag line after each .TP of its OPTIONS section, without
# roff's escapes, fonts and quotes.
manual=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' |
  sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[A-Z]+ //; s/"//g' | names)

[[ -n $help ]] || { echo "FAIL: no options found in --help" >&2; exit 1; }
if ! diff <(echo "$help") <(echo "$manual") >/dev/null; then
  echo "FAIL: --help and $(basename "$page") list different options" >&2
  comm -23 <(echo "$help") <(echo "$manual") | sed 's/^/  only in --help: /' >&2
  comm -13 <(echo "$help") <(echo "$manual") | sed 's/^/  only in the page: /' >&2
  exit 1
fi
echo "PASS: --help and $(basename "$page") both list: $(echo $help)"
