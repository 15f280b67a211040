#!/usr/bin/env bash
# The sanitized batch command on copies of every file in the given
# directories: it must print one read line and one outcome for each file,
# exit with 0 or 1, and leave every input as it was.
#   batch_on_corpus.sh SORVANE_CLI DIR...
set -euo pipefail
cli=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for dir in "$@"; do
  [[ -d "$dir" ]] || continue
  while IFS= read -r -d '' file; do
    n=$((n + 1))
    cp "$file" "$work/$n.swf"
  done < <(find "$dir" -type f -print0)
done
(cd "$work" && sha256sum -- *.swf >"$work/inputs.sha256")
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$cli" --jobs 4 "$work" >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
if [[ $status -ne 0 && $status -ne 1 ]]; then
  tail -n 40 "$work/err.txt"
  echo "FAIL: the batch command ended with $status" >&2
  exit 1
fi
# The batch command ends with its summary line on the error stream; anything
# else there is a sanitizer's report.
if grep -qvE '^sorvane-cli: [0-9]+ files?: ' "$work/err.txt"; then
  cat "$work/err.txt"
  echo "FAIL: the sanitizers reported" >&2
  exit 1
fi
reads=$(grep -c '^読込：' "$work/out.txt" || true)
[[ $reads -eq $n ]] || { echo "FAIL: $reads read lines for $n files" >&2; exit 1; }
outcomes=$(grep -cE '^(　|修正箇所はありません|書出：)' "$work/out.txt" || true)
[[ $outcomes -eq $n ]] || { echo "FAIL: $outcomes outcome lines for $n files" >&2; exit 1; }
(cd "$work" && sha256sum --quiet -c inputs.sha256) || { echo "FAIL: an input was changed" >&2; exit 1; }
echo "PASS: $n files, one outcome each, no sanitizer report"
