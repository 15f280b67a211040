// The window's start-up and the lines around a drop. The page shows the
// same lines, so this is a library of its own that needs no runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "base/messages.h"
#include "base/resources.h"

namespace sorvane {

// The first line after the empty one; the same in every language.
inline constexpr std::string_view kBanner = "Sorvane Ver1.00 (Build:20060330)";

// Loads the compression library with a first call, then logs the banner and
// the drop instruction, and the deep mode's line when mode is kDeep, in
// language. Raises when compression does not work at all.
void RunStartup(LogSink& log, RepairMode mode = RepairMode::kDefault, Language language = Language::kJapanese);

// The line in front of a drop's files (an empty line, then the count line)
// and the line behind them (an empty line, then the done line).
std::string DroppedLine(size_t files, Language language);
std::string DoneLine(Language language);

// The deep mode's line: at start-up when it is on, and whenever the setting
// is turned on or off.
std::string_view DeepModeLine(RepairMode mode, Language language);

// The outcomes of a drop's files, counted as the batch command counts them.
struct DropCounts {
  size_t repaired = 0;
  size_t nothing = 0;
  size_t notSwf = 0;
  size_t failed = 0;
};

// The line behind the done line of a drop of more than one file.
std::string SummaryLine(const DropCounts& counts, Language language);

// The line, once after a drop, for the counts that only the deep repair
// fixes: in how many files, how many, and setting, the name of the control
// that turns the deep repair on.
std::string DeepOnlyLine(int64_t files, int64_t counts, std::string_view setting, Language language);

}  // namespace sorvane
