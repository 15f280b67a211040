#!/usr/bin/env bash
# One bounded fuzzing run: run_fuzzer.sh FUZZER CORPUS_DIR SECONDS SEED_DIR... FINDINGS_DIR
# The corpus directory keeps what the run found interesting; seed
# directories that do not exist are left out. Any crash, leak, timeout,
# broken property or single allocation of 2 GiB or more fails the run; its
# input is kept in FINDINGS_DIR.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
shift 3
findings=${!#}
seeds=()
for dir in "${@:1:$#-1}"; do
  [[ -d "$dir" ]] && seeds+=("$dir")
done
mkdir -p "$corpus" "$findings"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
"$fuzzer" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/$(basename "$fuzzer")-" >"$log" 2>&1
status=$?
set -e
grep -E '^(INFO: Seed|#[0-9]+ +(INITED|DONE))|stat::(number_of_executed_units|peak_rss_mb)|cov:' "$log" | tail -n 6
if [[ $status -ne 0 ]]; then
  tail -n 60 "$log"
  echo "FAIL: $(basename "$fuzzer") found a problem; its input is in $findings" >&2
  exit 1
fi
