// The window's start-up and the lines around a drop. The page shows the
// same lines, so this is a library of its own that needs no runner.
#pragma once

#include <string_view>

#include "base/log_sink.h"
#include "base/resources.h"

namespace sorvane {

inline constexpr std::string_view kBanner = "Sorvane Ver1.00 (Build:20060330)";
inline constexpr std::string_view kDropInstruction = "SWFファイルをここにドロップしてください";
inline constexpr std::string_view kDroppedSuffix = "個のファイルがドロップされました";
inline constexpr std::string_view kDone = "完了";
// The log box's context-menu item that turns the deep repair on and off, and
// the line after the start-up lines while it is on.
// Its access key is F ("&F"), free among the box's own items in both windows.
inline constexpr std::string_view kDeepModeItem = "深部修正（すべての図形の個数を修正）(&F)";
inline constexpr std::string_view kDeepModeOn = "深部修正モード：オン";
// Loads the compression library with a first call, then logs the banner and
// the drop instruction, and kDeepModeOn when mode is kDeep. Raises when
// compression does not work at all.
void RunStartup(LogSink& log, RepairMode mode = RepairMode::kDefault);

}  // namespace sorvane
