# Sourced by the real-window tests of both windows: the files handed to the
# window at launch and by a drop, and the log they give.
#
#   make_launch_tree DIR MAKE_MOVIE EXPECTED_LOG [SEPARATOR]
# fills DIR with a name with a space, a name that begins with "-", and a
# folder with nested folders, an empty folder, a file that is no SWF movie
# and a file that is not named .swf, with Japanese names; writes to
# EXPECTED_LOG the window's whole log (start-up included) after the paths
# DIR/"a b.swf", DIR/フォルダ and DIR/-dash.swf were handed over as one drop;
# the files found in the folder are named by their path below DIR, with
# SEPARATOR (default "/", the window's own: "\\" on Windows) between its parts.
make_launch_tree() {
  local dir=$1 make_movie=$2 expected=$3 s=${4:-/}
  mkdir -p "$dir/フォルダ/下/深い" "$dir/フォルダ/空"
  "$make_movie" "$dir/a b.swf" --signature C --tags 300 --shapes 2
  "$make_movie" "$dir/-dash.swf" --tags 50 --shapes 1
  "$make_movie" "$dir/フォルダ/下/深い/日本語.swf" --signature Z --tags 200 --shapes 3
  "$make_movie" "$dir/フォルダ/Z.SWF" --tags 20 --shapes 0
  printf 'not a movie' >"$dir/フォルダ/下/偽物.swf"
  printf 'notes' >"$dir/フォルダ/notes.txt"
  printf '%s\n' "" "Sorvane Ver1.00 (Build:20060330)" "SWFファイルをここにドロップしてください" \
    "" "5個のファイルがドロップされました" \
    "" "読込：[a b.swf]" "スキャン中・・・100%" "4箇所を修正しました" "書出：[Fixed_a b.swf]" \
    "" "読込：[フォルダ${s}Z.SWF]" "スキャン中・・・100%" "修正箇所はありません" \
    "" "読込：[フォルダ${s}下${s}偽物.swf]" "　SWFファイルではありません" \
    "" "読込：[フォルダ${s}下${s}深い${s}日本語.swf]" "スキャン中・・・100%" "6箇所を修正しました" \
    "書出：[フォルダ${s}下${s}深い${s}Fixed_日本語.swf]" \
    "" "読込：[-dash.swf]" "スキャン中・・・100%" "2箇所を修正しました" "書出：[Fixed_-dash.swf]" \
    "" "完了" >"$expected"
}
# The copies the launch tree's drop writes, below DIR.
launch_tree_copies=("Fixed_a b.swf" Fixed_-dash.swf "フォルダ/下/深い/Fixed_日本語.swf")
