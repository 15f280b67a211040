#!/usr/bin/env bash
# The README's recipe for many machines, run on this one (sshlogin ":"): its
# commands as they stand there, on a small archive with folders, names that
# repeat in different folders, a Japanese name and a file that is no movie.
# The joined report must account for every listed file; with a report cut
# short, the check must name what is missing.
#   parallel_recipe_test.sh README SORVANE_CLI MAKE_MOVIE
set -euo pipefail
readme=$1 cli=$(realpath "$2") make_movie=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v parallel >/dev/null || fail "GNU parallel is not installed (scripts/setup.sh --test installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

recipe=$(sed -n '/<!-- gnu-parallel:begin -->/,/<!-- gnu-parallel:end -->/p' "$readme" | sed '/^```/d; /^<!--/d')
[[ -n "$recipe" ]] || fail "no recipe between the gnu-parallel markers in $readme"
# The recipe's own settings, pointed at this test's folders. It runs as a
# user types it, without -e: parallel's status counts the shares with a file
# that was not repaired, which the check then names.
recipe=$(sed -e "s|^archive=.*|archive=$work/archive|" -e "s|^fixed=.*|fixed=$work/fixed|" \
             -e "s|^hosts=.*|hosts=$work/hosts.txt|" -e "s|^reports=.*|reports=$work/reports|" <<<"$recipe")
check=$(sed -n '/^# Join the reports/,$p' <<<"$recipe")

mkdir -p "$work/archive/one" "$work/archive/two/深い" "$work/archive/.hidden"
"$make_movie" "$work/archive/one/intro.swf" --tags 200 --shapes 2
"$make_movie" "$work/archive/two/intro.swf" --signature C --tags 300 --shapes 3
"$make_movie" "$work/archive/two/深い/動画.SWF" --signature Z --tags 100 --shapes 1
"$make_movie" "$work/archive/.hidden/skip.swf" --tags 10 --shapes 1
printf 'not a movie' >"$work/archive/one/notes.swf"
echo ":" >"$work/hosts.txt"

out=$(cd "$work" && PATH="$(dirname "$cli"):$PATH" bash -c "$recipe" 2>&1) || fail "the recipe failed: $out"
grep -qF "4 listed, 4 reported: {'not-swf': 1, 'repaired': 3}" <<<"$out" || fail "the check says: $out"
for copy in one/Fixed_intro.swf two/Fixed_intro.swf two/深い/Fixed_動画.SWF; do
  [[ -f "$work/fixed/$copy" ]] || fail "no $copy in the output folder: $(cd "$work" && find fixed)"
done
cmp <("$make_movie" "$work/ref.swf" --tags 200 --shapes 2 && "$cli" -q --output-dir "$work/ref" "$work/ref.swf" >/dev/null &&
      cat "$work/ref/Fixed_ref.swf") "$work/fixed/one/Fixed_intro.swf" || fail "a copy differs from a plain run's"
[[ ! -e "$work/fixed/.hidden" ]] || fail "a hidden folder was listed"
echo "ok: the recipe repaired the archive; the joined report accounts for every file"

# A report that lost its last record: the check must say which file.
report=$(ls "$work"/reports/*.jsonl | head -n1)
lost=$(tail -n1 "$report" | python3 -c 'import json, sys; print(json.loads(sys.stdin.read())["path"])')
sed -i '$d' "$report"
if out=$(cd "$work" && bash -c "archive=$work/archive; reports=$work/reports; $check" 2>&1); then
  fail "the check passed with a record missing: $out"
fi
grep -qF "never reported: $lost" <<<"$out" || fail "the check did not name $lost: $out"
echo "PASS: the GNU parallel recipe, and its check finds a file that was never reported"
