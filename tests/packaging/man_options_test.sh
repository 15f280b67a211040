#!/usr/bin/env bash
# The generated sorvane-cli(1) is clean roff, and it renders the options that
# `sorvane-cli --help` lists, with the same names and values, in the same
# order (both are made from one table, by two formatters).
#
#   man_options_test.sh SORVANE_CLI MANUAL_PAGE
set -euo pipefail
cli=$1 page=$2
export LC_ALL=C.UTF-8 MANWIDTH=80

# Every groff warning, and man's own check as lintian runs it.
warnings=$(groff -Kutf8 -man -Tutf8 -ww -z "$page" 2>&1; man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "FAIL: $(basename "$page") gives warnings:" >&2
  echo "$warnings" >&2
  exit 1
fi
if grep -n '@[A-Z_]*@' "$page" >&2; then
  echo "FAIL: $(basename "$page") keeps a template marker" >&2
  exit 1
fi

# --help: the option lines begin at column 2 (a short name) or 6 (a long one
# alone); the names end where two spaces begin the text.
help=$("$cli" --help | sed -n -E 's/^( {2}| {6})(-[^ ].*)$/\2/p' | sed -E 's/ {2,}.*//')
# The rendered page: the tag lines of its OPTIONS section, each after the
# empty line that .TP leaves, at the section's 7-column indentation. A tag
# of at most 6 columns has its text beside it, from column 14.
manual=$(groff -Kutf8 -man -Tutf8 -P-cbou -rLL=80n "$page" | awk '
  /^OPTIONS$/ { inside = 1; next }
  inside && /^[A-Z]/ { exit }
  inside && blank && /^       -/ {
    tag = substr($0, 8)
    if (length($0) > 14 && substr($0, 14, 1) == " ") tag = substr($0, 8, 6)
    sub(/ +$/, "", tag)
    print tag
  }
  { blank = ($0 == "") }')

[[ -n $help ]] || { echo "FAIL: no options found in --help" >&2; exit 1; }
# The page also describes '--', which --help mentions in its text.
if ! diff -u --label "--help" --label "$(basename "$page")" <(echo "$help"; echo "--") <(echo "$manual") >&2; then
  echo "FAIL: --help and $(basename "$page") list different options" >&2
  exit 1
fi
echo "PASS: $(basename "$page") renders without warnings and lists the options of --help:" $help
