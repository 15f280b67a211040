#!/usr/bin/env bash
# The batch command in a memory cgroup of 6 GiB, as in a container or on an
# 8 GiB laptop, with eight jobs over six zlib bombs of 3 GiB, a 1 GiB movie
# and a small one: it must not be killed, and every file must get its
# outcome (the bombs too large, both movies repaired), exit status 1.
# Skipped, with the reason, where no memory cgroup can be made.
#   memory_cgroup_test.sh SORVANE_CLI MAKE_HOSTILE MAKE_MOVIE
set -euo pipefail
cli=$1 make_hostile=$2 make_movie=$3
skip() { echo "SKIPPED: $*"; exit 0; }
fail() { echo "FAIL: $*" >&2; exit 1; }
limit=$((6 << 30))

# A cgroup of our own below the one this shell is in: version 2 where the
# memory controller is there, else version 1's memory hierarchy.
group="" peak_file=""
if [[ -f /sys/fs/cgroup/cgroup.controllers ]] && grep -qw memory /sys/fs/cgroup/cgroup.controllers; then
  parent=/sys/fs/cgroup$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
  group="$parent/sorvane-test-$$"
  mkdir "$group" 2>/dev/null || skip "cannot make a cgroup in $parent"
  echo "$limit" >"$group/memory.max" && echo 0 >"$group/memory.swap.max" 2>/dev/null || true
  peak_file="$group/memory.peak"
elif [[ -d /sys/fs/cgroup/memory ]]; then
  parent=/sys/fs/cgroup/memory$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup)
  group="$parent/sorvane-test-$$"
  mkdir "$group" 2>/dev/null || skip "cannot make a cgroup in $parent"
  echo "$limit" >"$group/memory.limit_in_bytes"
  [[ -f "$group/memory.memsw.limit_in_bytes" ]] && echo "$limit" >"$group/memory.memsw.limit_in_bytes"
  peak_file="$group/memory.max_usage_in_bytes"
else
  skip "no memory cgroup controller"
fi
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  rmdir "$group" 2>/dev/null || true
}
trap cleanup EXIT

mkdir "$work/set"
"$make_hostile" bomb "$work/set/bomb-1.swf" 3072 C
for i in 2 3 4 5 6; do cp "$work/set/bomb-1.swf" "$work/set/bomb-$i.swf"; done
"$make_movie" "$work/set/large.swf" --tags 16777200 --tag-size 62 --shapes 100  # 1 GiB plain
"$make_movie" "$work/set/small.swf" --signature C --tags 2000 --shapes 3

set +e
(
  echo "$BASHPID" >"$group/cgroup.procs"
  exec "$cli" --jobs 8 "$work/set"
) >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
peak=$(cat "$peak_file" 2>/dev/null || echo 0)
[[ $status -ne 137 ]] || fail "killed by the kernel (exit 137); peak $((peak >> 20)) MiB: $(cat "$work/out.txt")"
[[ $status -eq 1 ]] || fail "exit status $status: $(cat "$work/out.txt" "$work/err.txt")"
for i in 1 2 3 4 5 6; do
  grep -qzF "読込：[$work/set/bomb-$i.swf]"$'\n'"　ファイルが大きすぎます" "$work/out.txt" || fail "bomb $i: $(cat "$work/out.txt")"
done
for movie in large small; do
  grep -qF "書出：[$work/set/Fixed_$movie.swf]" "$work/out.txt" || fail "$movie not repaired: $(cat "$work/out.txt")"
done
echo "PASS: --jobs 8 in a 6 GiB cgroup: every file its outcome, peak $((peak >> 20)) MiB"
