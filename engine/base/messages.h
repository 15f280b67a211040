// The engine's log texts. They are the tool's own words and appear exactly so
// in the window and in the batch command's output.
#pragma once

#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace sorvane::messages {

inline constexpr std::string_view kLineBreak = "\r\n";
inline constexpr std::string_view kReadPrefix = "読込：[";
inline constexpr std::string_view kWrittenPrefix = "書出：[";
inline constexpr std::string_view kDryRunPrefix = "書出省略（試行のみ）：[";
inline constexpr std::string_view kSkippedPrefix = "書出省略（既に新しいコピーがあります）：[";
inline constexpr std::string_view kNameSuffix = "]";
inline constexpr std::string_view kNotSwf = "　SWFファイルではありません";
inline constexpr std::string_view kScanning = "スキャン中・・・   %";
inline constexpr std::string_view kNothingToRepair = "修正箇所はありません";
inline constexpr std::string_view kRepairedSuffix = "箇所を修正しました";
// In deep mode, before the outcome: how many shape tags the deep walk could
// not read to their end ("深部修正を見送ったタグ：3個"). The default mode logs
// no such line; its tags stopped at an unknown fill type are only counted
// (FileResult::tagsLeft, the report, the batch command's summary).
inline constexpr std::string_view kDeepLeftPrefix = "深部修正を見送ったタグ：";
inline constexpr std::string_view kTagsLeftSuffix = "個";

inline constexpr std::string_view kCannotOpen = "　ファイルを開けません";
inline constexpr std::string_view kCannotRead = "　ファイルを読み込めません";
inline constexpr std::string_view kCorrupt = "　ファイルが壊れています";
inline constexpr std::string_view kCannotInflate = "　圧縮データを展開できません";
inline constexpr std::string_view kTooLarge = "　ファイルが大きすぎます";
inline constexpr std::string_view kCannotWrite = "　ファイルを書き出せません";
// The detail of the too-large line when memory ran out where no step of the
// file had a handler of its own.
inline constexpr std::string_view kOutOfMemoryDetail = "（メモリーが足りません）";

// The fixed text of a failure, followed by its detail (already in full-width
// parentheses, or empty). The detail goes through EscapeControlCharacters,
// as names do: it may hold a path.
std::string FailureLine(FailureKind kind, std::string_view detail);

// The details of a copy that is refused since its name is held by another
// input's copy, or by the batch command's report: the text, the copy's
// path, then the closing parenthesis.
inline constexpr std::string_view kMeetsAnotherInput = "（ほかの入力と書き出し先が重なります：";
inline constexpr std::string_view kMeetsTheReport = "（レポートと書き出し先が重なります：";
inline constexpr std::string_view kDetailEnd = "）";

// The page's line for a copy whose name a zip could not take as it was:
// the prefix, the name, kRenamedMiddle, the name in the zip, kNameSuffix.
inline constexpr std::string_view kRenamedPrefix = "zip 内の名前を変えました：[";
inline constexpr std::string_view kRenamedMiddle = "] → [";

}  // namespace sorvane::messages
