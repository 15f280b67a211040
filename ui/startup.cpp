/*
 * Turns the texts of the message catalogue into the finished log lines for start-up and for the
 * space around a drop. RunStartup writes its lines to the sink itself, while the other functions
 * hand theirs back for the caller to log.
 */
#include "ui/startup.h"

#include <string>

#include "base/byte_buffer.h"
#include "compression/compression.h"

namespace sorvane {

void RunStartup(LogSink& log, RepairMode mode, Language language) {
  // The compressed bytes are thrown away. The call stands before the first AppendLog, so when it
  // raises, no banner has been logged.
  ByteBuffer warmUp(2);
  CompressBuffer(warmUp, warmUp.Size());
  log.AppendLog(kBanner);
  log.AppendLog(Text(TextId::kDropInstruction, language));
  if (mode == RepairMode::kDeep) log.AppendLog(DeepModeLine(mode, language));
}

std::string DroppedLine(size_t files, Language language) {
  return std::string(messages::kLineBreak) + Render(TextId::kDroppedCount, language, {std::to_string(files)});
}

std::string DoneLine(Language language) {
  return std::string(messages::kLineBreak) + std::string(Text(TextId::kDone, language));
}

std::string_view DeepModeLine(RepairMode mode, Language language) {
  return Text(mode == RepairMode::kDeep ? TextId::kDeepModeOn : TextId::kDeepModeOff, language);
}

std::string SummaryLine(const DropCounts& counts, Language language) {
  // The values go in by position, so their order here has to stay in step with the text of
  // kDropSummary.
  return Render(TextId::kDropSummary, language,
                {std::to_string(counts.repaired), std::to_string(counts.nothing), std::to_string(counts.notSwf),
                 std::to_string(counts.failed)});
}

std::string DeepOnlyLine(int64_t files, int64_t counts, std::string_view setting, Language language) {
  return Render(TextId::kDeepOnlyHint, language, {std::to_string(files), std::to_string(counts), setting});
}

}  // namespace sorvane
