// The engine's log texts. They are the tool's own words and appear exactly so
// in the window and in the batch command's output.
#pragma once

#include <string>
#include <string_view>

#include "engine/byte_buffer.h"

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
// not read to their end ("深部修正を見送ったタグ：3個").
inline constexpr std::string_view kDeepLeftPrefix = "深部修正を見送ったタグ：";
inline constexpr std::string_view kDeepLeftSuffix = "個";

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
// parentheses, or empty).
inline std::string FailureLine(FailureKind kind, std::string_view detail) {
  std::string_view text;
  switch (kind) {
    case FailureKind::kCannotOpen: text = kCannotOpen; break;
    case FailureKind::kCannotRead: text = kCannotRead; break;
    case FailureKind::kCorrupt: text = kCorrupt; break;
    case FailureKind::kCannotInflate: text = kCannotInflate; break;
    case FailureKind::kTooLarge: text = kTooLarge; break;
    case FailureKind::kCannotWrite: text = kCannotWrite; break;
  }
  std::string line(text);
  line += detail;
  return line;
}

}  // namespace sorvane::messages
