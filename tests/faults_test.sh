#!/usr/bin/env bash
# Faults during a run of the batch command:
#  - the copy's directory is not writable;
#  - the disk fills up while the copy is written (a small tmpfs; skipped where
#    mounting is not allowed);
#  - the program is killed (SIGKILL) at random moments while writing large
#    copies, a hundred times: there is never a partial or corrupt "Fixed_"
#    file, and the input is unchanged;
#  - the same while fifteen jobs write a collection.
#   faults_test.sh SORVANE_CLI MAKE_MOVIE
set -euo pipefail
cli=$1 make_movie=$2
work=$(mktemp -d)
mounted=""
cleanup() {
  [[ -n "$mounted" ]] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. A directory the user may not write to. Root may write anywhere, so as
# root the command runs as the unprivileged user "nobody".
mkdir -p "$work/locked"
"$make_movie" "$work/locked/movie.swf" --tags 100 --shapes 2
chmod 0555 "$work/locked"
chmod 0755 "$work"
as_user=()
if [[ $(id -u) -eq 0 ]]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
set +e
out=$("${as_user[@]}" "$cli" "$work/locked/movie.swf")
status=$?
set -e
[[ $status -eq 1 ]] || fail "an unwritable directory must give exit status 1, got $status: $out"
grep -qxF "　ファイルを書き出せません（アクセスが拒否されました）" <<<"$out" || fail "unwritable directory: $out"
[[ -z "$(ls -A "$work/locked" | grep -v '^movie.swf$')" ]] || fail "something was left in the locked directory"
chmod 0755 "$work/locked"
echo "ok: unwritable directory"

# 2. The disk fills up part-way.
mkdir -p "$work/small"
if mount -t tmpfs -o size=256k tmpfs "$work/small" 2>/dev/null; then
  mounted="$work/small"
  "$make_movie" "$work/small/movie.swf" --tags 15000 --shapes 2  # about 150 KiB: the copy does not fit
  set +e
  out=$("$cli" "$work/small/movie.swf")
  status=$?
  set -e
  [[ $status -eq 1 ]] || fail "a full disk must give exit status 1, got $status: $out"
  grep -qxF "　ファイルを書き出せません（ディスクの空き容量が足りません）" <<<"$out" || fail "full disk: $out"
  [[ "$(ls -A "$work/small")" == "movie.swf" ]] || fail "a full disk left $(ls -A "$work/small")"
  umount "$work/small"
  mounted=""
  echo "ok: full disk"
else
  echo "skipped: full disk (mounting a tmpfs is not allowed here)"
fi

# 2b. The disk that holds the report fills up part-way: the report ends with
# its last whole record, each line is a whole JSON object, the records that
# are there are the first ones in order, and the run says so with exit 1.
mkdir -p "$work/records" "$work/full"
for i in $(seq 1000 1399); do printf 'FWS\x0a\x10\x00\x00\x00\x00\x18\x01\x00\x01\x00\x00\x00' >"$work/records/m$i.swf"; done
if mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  mounted="$work/full"
  set +e
  err=$("$cli" --quiet --dry-run --report "$work/full/report.jsonl" "$work/records" 2>&1 >/dev/null)
  status=$?
  set -e
  [[ $status -eq 1 ]] || fail "a full disk under the report must give exit status 1, got $status: $err"
  grep -qF "the report could not be written in full: No space left on device" <<<"$err" || fail "full report disk: $err"
  report="$work/full/report.jsonl"
  [[ -s "$report" && "$(tail -c 1 "$report" | od -An -c | tr -d ' ')" == '\n' ]] || fail "the report ends inside a record"
  python3 - "$report" "$work/records" <<'PY' || fail "the report's records are not whole or not the first ones"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "no newline at the end"
records = [json.loads(line) for line in lines[:-1]]
assert 0 < len(records) < 400, len(records)
assert [r["path"] for r in records] == [f"{sys.argv[2]}/m{i}.swf" for i in range(1000, 1000 + len(records))]
PY
  echo "ok: a full disk under the report: $(wc -l <"$report") whole records, then none"
  umount "$work/full"
  mounted=""
else
  echo "skipped: full disk under the report (mounting a tmpfs is not allowed here)"
fi

# 3. Killed at random moments while writing large copies.
mkdir -p "$work/kill" "$work/expected"
"$make_movie" "$work/kill/big.swf" --tags 3000000 --shapes 50 --tag-size 12
cp "$work/kill/big.swf" "$work/expected/"
"$cli" --quiet "$work/expected/big.swf" >/dev/null
want=$(sha256sum <"$work/expected/Fixed_big.swf")
input=$(sha256sum <"$work/kill/big.swf")
start=$(date +%s%N)
"$cli" --quiet "$work/kill/big.swf" >/dev/null
took_ms=$((($(date +%s%N) - start) / 1000000))
rm -f "$work/kill/Fixed_big.swf"
complete=0 absent=0
for i in $(seq 1 100); do
  "$cli" --quiet "$work/kill/big.swf" >/dev/null &
  pid=$!
  sleep "$(awk -v r="$RANDOM" -v t="$took_ms" 'BEGIN { printf "%.3f", (r % (t + 20)) / 1000 }')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [[ -e "$work/kill/Fixed_big.swf" ]]; then
    [[ "$(sha256sum <"$work/kill/Fixed_big.swf")" == "$want" ]] || fail "run $i left a partial or corrupt copy"
    complete=$((complete + 1))
    rm -f "$work/kill/Fixed_big.swf"
  else
    absent=$((absent + 1))
  fi
  [[ "$(sha256sum <"$work/kill/big.swf")" == "$input" ]] || fail "run $i changed the input"
done
leftover=$(find "$work/kill" -name '.sorvane-*' | wc -l)
echo "ok: 100 kills during a ${took_ms} ms repair: $complete complete copies, $absent none, never a partial one; $leftover temporary files left"

# 4. Killed at random moments while fifteen jobs write a collection.
mkdir -p "$work/collection" "$work/reference"
for i in $(seq 100 339); do
  case $((i % 3)) in
    0) "$make_movie" "$work/collection/m$i.swf" --tags $((2000 + i * 40)) --shapes 3 ;;
    1) "$make_movie" "$work/collection/m$i.swf" --signature C --tags $((2000 + i * 40)) --shapes 3 ;;
    2) "$make_movie" "$work/collection/m$i.swf" --signature Z --tags $((500 + i * 5)) --shapes 2 ;;
  esac
done
"$cli" --quiet --jobs 15 --output-dir "$work/reference" "$work/collection" >/dev/null
inputs=$(cd "$work/collection" && sha256sum m*.swf)
start=$(date +%s%N)
"$cli" --quiet --jobs 15 --dry-run "$work/collection" >/dev/null
"$cli" --quiet --jobs 15 "$work/collection" >/dev/null
took_ms=$((($(date +%s%N) - start) / 1000000))
complete=0
for i in $(seq 1 30); do
  find "$work/collection" -name 'Fixed_*' -delete
  "$cli" --quiet --jobs 15 "$work/collection" >/dev/null &
  pid=$!
  sleep "$(awk -v r="$RANDOM" -v t="$took_ms" 'BEGIN { printf "%.3f", (r % (t + 20)) / 1000 }')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for copy in "$work/collection"/Fixed_*; do
    [[ -e "$copy" ]] || continue
    cmp -s "$copy" "$work/reference/$(basename "$copy")" || fail "kill $i left a partial or corrupt $(basename "$copy")"
    complete=$((complete + 1))
  done
  [[ "$(cd "$work/collection" && sha256sum m*.swf)" == "$inputs" ]] || fail "kill $i changed an input"
  leftover=$(find "$work/collection" -name '.sorvane-*' | wc -l)
  [[ $leftover -eq 0 ]] || fail "kill $i left $leftover temporary files"
done
echo "ok: 30 kills of --jobs 15 over 240 movies: $complete complete copies seen, never a partial one, no temporary file"

