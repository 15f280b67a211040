/*
 * Builds the tool's texts from a constant table with one row per text id, holding the Japanese and
 * the English wording. A lookup uses the id itself as the row index, so the table must stand in
 * the enum's order, which is checked while compiling. Both ways of rendering, from plain string
 * arguments and from a Message, go through one routine that copies the text and hands each
 * placeholder to a callback. A Message keeps ids and arguments instead of finished text, so the
 * language is chosen only when it is rendered, nested arguments included.
 */
#include "base/messages.h"

#include <array>
#include <utility>

namespace sorvane {
namespace {

using enum TextId;

// The Japanese texts are the tool's own and stay byte for byte as they are:
// the log has always shown them so. A failure line begins with an
// ideographic space (two spaces in English) and its detail follows it
// directly, in full-width parentheses (in English after a space, in ASCII
// parentheses).
constexpr CatalogueEntry kEntries[] = {
    {kReadLine, "読込：[{0}]", "Read: [{0}]"},
    {kScanLine, "スキャン中・・・   %", "Scanning...   %"},
    {kNotSwf, "　SWFファイルではありません", "  Not an SWF file"},
    {kNothingToRepair, "修正箇所はありません", "Nothing to repair"},
    {kRepairedCount, "{0}箇所を修正しました", "Counts repaired: {0}"},
    {kDeepLeft, "深部修正を見送ったタグ：{0}個", "Shape tags not read to their end: {0}"},
    {kWrittenLine, "書出：[{0}]", "Written: [{0}]"},
    {kDryRunLine, "書出省略（試行のみ）：[{0}]", "Not written (dry run): [{0}]"},
    {kSkippedLine, "書出省略（既に新しいコピーがあります）：[{0}]", "Not written (a newer copy exists): [{0}]"},
    {kRenamedLine, "zip 内の名前を変えました：[{0}] → [{1}]", "Renamed in the zip: [{0}] → [{1}]"},

    {kCannotOpen, "　ファイルを開けません", "  Cannot open the file"},
    {kCannotRead, "　ファイルを読み込めません", "  Cannot read the file"},
    {kCorrupt, "　ファイルが壊れています", "  The file is damaged"},
    {kCannotInflate, "　圧縮データを展開できません", "  Cannot inflate the compressed data"},
    {kTooLarge, "　ファイルが大きすぎます", "  The file is too large"},
    {kCannotWrite, "　ファイルを書き出せません", "  Cannot write the copy"},

    {kDetail, "（{0}）", " ({0})"},
    {kDetailNotRegularFile, "（通常のファイルではありません）", " (not a regular file)"},
    {kDetailNotFolder, "（フォルダーではありません：{0}）", " (not a folder: {0})"},
    {kDetailCannotMakeFolder, "（フォルダー {0} を作れません：{1}）", " (cannot make the folder {0}: {1})"},
    {kDetailOutsideOutput, "（出力先の外を指しています：{0}）", " (points outside the output folder: {0})"},
    {kDetailThroughLink, "（リンクを通っては書き出しません：{0}）", " (will not write through a link: {0})"},
    {kDetailMeetsAnotherInput, "（ほかの入力と書き出し先が重なります：{0}）",
     " (another input's copy goes to the same place: {0})"},
    {kDetailMeetsTheReport, "（レポートと書き出し先が重なります：{0}）", " (the copy would replace the report: {0})"},
    {kDetailMemoryLimit, "（メモリーの上限 {0} に収まりません）", " (does not fit in the memory limit of {0})"},
    {kDetailOutOfMemory, "（メモリーが足りません）", " (out of memory)"},
    {kDetailCannotCompress, "（圧縮できません）", " (cannot compress)"},
    {kDetailNoCompressedData, "（圧縮データがありません）", " (no compressed data)"},
    {kDetailDataEndsEarly, "（圧縮データが途中で終わっています）", " (the compressed data ends early)"},
    {kDetailDataDamaged, "（圧縮データが壊れています）", " (the compressed data is damaged)"},
    {kDetailCheckValue, "（チェック値が一致しません）", " (the check value does not match)"},
    {kDetailZlibSetup, "（zlib を初期化できません）", " (cannot initialize zlib)"},
    {kDetailZlibHeader, "（zlib のヘッダーが正しくありません）", " (invalid zlib header)"},
    {kDetailNeedsDictionary, "（辞書を必要とするストリームです）", " (the stream needs a preset dictionary)"},
    {kDetailLzmaSetup, "（LZMA を初期化できません）", " (cannot initialize LZMA)"},
    {kDetailLzmaProperties, "（LZMA の設定が正しくありません）", " (invalid LZMA properties)"},
    {kDetailLzmaDamaged, "（LZMA データが壊れています）", " (the LZMA data is damaged)"},
    {kDetailLzmaHeaderEnds, "（LZMA のヘッダーが途中で終わっています）", " (the LZMA header ends early)"},
    {kDetailHeaderShort, "（8 バイトのヘッダーに足りません）", " (shorter than the 8-byte header)"},
    {kDetailFileLengthSmall, "（ヘッダーの FileLength が 8 以下です）", " (the header's FileLength is 8 or less)"},
    {kDetailMovieHeaderEnds, "（ムービーヘッダーの途中でデータが終わっています）",
     " (the data ends inside the movie header)"},
    {kDetailMovieHeaderInvalid, "（ムービーヘッダーが正しくありません）", " (invalid movie header)"},
    {kDetailAtTag, "（{0}：タグ {1}、オフセット {2}）", " ({0}: tag {1}, offset {2})"},
    {kDetailAtOffset, "（{0}：オフセット {1}）", " ({0}: offset {1})"},

    {kTagHeaderEnds, "タグヘッダーの途中でデータが終わっています", "the data ends inside a tag header"},
    {kTagLengthNegative, "タグの長さが負の値です", "negative tag length"},
    {kTagBodyPastEnd, "タグの本体がデータの終わりを越えています", "the tag body runs past the end of the data"},
    {kStylesPastTag, "スタイルの定義がタグの終わりを越えています", "the styles run past the end of the tag"},
    {kStylesInvalid, "スタイルの定義が正しくありません", "invalid styles"},

    {kReasonNotFound, "見つかりません", "not found"},
    {kReasonAccessDenied, "アクセスが拒否されました", "access denied"},
    {kReasonIsFolder, "フォルダーです", "is a folder"},
    {kReasonInUse, "ほかのプログラムが使用中です", "in use by another program"},
    {kReasonNoSpace, "ディスクの空き容量が足りません", "not enough space on the disk"},
    {kReasonReadOnly, "読み取り専用の場所です", "read-only location"},
    {kReasonNameTooLong, "パスが長すぎます", "path too long"},
    {kReasonTooManyLinks, "シンボリックリンクが多すぎます", "too many symbolic links"},
    {kReasonIoError, "入出力エラーです", "input/output error"},
    {kReasonFileTooLarge, "ファイルが大きすぎます", "file too large"},
    {kReasonErrorNumber, "エラー番号 {0}", "error {0}"},

    {kDropInstruction, "SWFファイルをここにドロップしてください", "Drop SWF files here"},
    {kDroppedCount, "{0}個のファイルがドロップされました", "Files dropped: {0}"},
    {kDone, "完了", "Done"},
    {kDeepModeOn, "深部修正モード：オン", "Deep repair: on"},
    {kDeepModeOff, "深部修正モード：オフ", "Deep repair: off"},
    {kDropSummary, "集計：修正{0}個、修正箇所なし{1}個、SWF以外{2}個、失敗{3}個",
     "Summary: {0} repaired, {1} with nothing to repair, {2} not SWF, {3} failed"},
    {kDeepOnlyHint, "深部修正でのみ直せる個数：{1}箇所（ファイル{0}個）。「{2}」をオンにしてドロップし直してください",
     "Counts that only deep repair fixes: {1} (files: {0}). Turn on \"{2}\" and drop them again"},

    {kDeepModeItem, "深部修正（すべての図形の個数を修正）(&F)", "Deep repair: &fix the counts of every shape"},
    {kMenuUndo, "元に戻す(&U)", "&Undo"},
    {kMenuCut, "切り取り(&T)", "Cu&t"},
    {kMenuCopy, "コピー(&C)", "&Copy"},
    {kMenuPaste, "貼り付け(&P)", "&Paste"},
    {kMenuDelete, "削除(&D)", "&Delete"},
    {kMenuSelectAll, "すべて選択(&A)", "Select &All"},
    {kCannotCreateWindow, "ウィンドウを作成できません", "Cannot create the window"},
    {kCompressionUnusable, "圧縮ライブラリを使えません: {0}", "Cannot use the compression library: {0}"},
};

// Text() indexes the table without comparing ids, so a row out of place would show the wrong text.
// Swapping the first two rows, for instance, puts id 1 at index 0, and the build stops.
constexpr bool InIdOrder() {
  // The loop alone would miss a row left off the end, since the rows before it still match their
  // indexes; comparing with kCount catches that.
  if (std::size(kEntries) != static_cast<size_t>(kCount)) return false;
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    if (kEntries[i].id != static_cast<TextId>(i)) return false;
  }
  return true;
}
static_assert(InIdOrder(), "the catalogue holds every TextId once, in the enum's order");

// Indexed by the value of ErrorReason, so the order here must follow that enum. The assertion
// below compares only the number of entries; keep the order by hand when adding a reason.
constexpr TextId kReasonTexts[] = {
    kReasonNotFound, kReasonAccessDenied, kReasonIsFolder,      kReasonInUse,   kReasonNoSpace,
    kReasonReadOnly, kReasonNameTooLong,  kReasonTooManyLinks, kReasonIoError, kReasonFileTooLarge,
};
// kFileTooLarge is the last enumerator, value 9, which gives 10 entries. A reason added after it
// must be named here instead.
static_assert(std::size(kReasonTexts) == static_cast<size_t>(ErrorReason::kFileTooLarge) + 1);

// Appends text to out with each placeholder {n} replaced by arg(n).
template <typename Arg>
void Fill(std::string& out, std::string_view text, size_t count, Arg&& arg) {
  // Room for the text itself; arguments longer than their placeholders still make the string grow.
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A placeholder is exactly one digit in braces, so "{10}" or a lone brace is copied as it
    // stands. Scanning byte by byte is sound in the Japanese texts, because every byte of a
    // multi-byte UTF-8 character is 0x80 or above and can't be mistaken for a brace.
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
      const auto n = static_cast<size_t>(text[i + 1] - '0');
      // The argument goes straight to out and is not scanned again, so a file name that contains
      // "{1}" appears unchanged. With no argument n, the placeholder just disappears.
      if (n < count) arg(n, out);
      // Two here and one from the loop's own step pass the three characters of the placeholder.
      i += 2;
      continue;
    }
    out += text[i];
  }
}

}  // namespace

std::span<const CatalogueEntry> Catalogue() { return kEntries; }

// The id must be a real text: kCount would index one past the last row. The view returned points
// at a string literal, so it stays valid for the whole run.
std::string_view Text(TextId id, Language language) {
  const CatalogueEntry& entry = kEntries[static_cast<size_t>(id)];
  return language == Language::kEnglish ? entry.english : entry.japanese;
}

std::string Render(TextId id, Language language, std::initializer_list<std::string_view> args) {
  std::string out;
  // Fill calls this only for n below args.size(), so the access needs no check of its own. The
  // arguments are copied into the result and need to live only until the call returns.
  Fill(out, Text(id, language), args.size(), [&](size_t n, std::string& to) { to += args.begin()[n]; });
  return out;
}

// Leaves id_ unset, which is how Render tells a literal from a catalogue text.
Message Message::Literal(std::string text) {
  Message message;
  message.literal_ = std::move(text);
  return message;
}

Message Message::Number(int64_t value) { return Literal(std::to_string(value)); }

// Each argument renders itself in the same language, to any depth.
// ReasonDetail(ErrorReason::kNoSpace) in English fills " ({0})" with "not enough space on the
// disk" and gives " (not enough space on the disk)".
std::string Message::Render(Language language) const {
  // Literals skip Fill, so braces in a path stay as they are. A default Message also ends here and
  // gives an empty string.
  if (!id_) return literal_;
  std::string out;
  Fill(out, Text(*id_, language), args_.size(), [&](size_t n, std::string& to) { to += args_[n].Render(language); });
  return out;
}

TextId ReasonText(ErrorReason reason) { return kReasonTexts[static_cast<size_t>(reason)]; }

// The inner Message holds the reason's id, not its words, so the reason and the parentheses around
// it come out in the same language.
Message ReasonDetail(ErrorReason reason) { return Message(kDetail, {Message(ReasonText(reason))}); }

// Only the parentheses follow the language here, full-width in Japanese and ASCII after a space in
// English; the words inside stay the same.
Message LiteralDetail(std::string text) { return Message(kDetail, {Message::Literal(std::move(text))}); }

}  // namespace sorvane
