#include "ui/startup.h"

#include <string>

#include "base/byte_buffer.h"
#include "compression/compression.h"

namespace sorvane {

void RunStartup(LogSink& log, RepairMode mode, Language language) {
  ByteBuffer warmUp(2);
  CompressBuffer(warmUp, warmUp.Size());
  log.AppendLog(kBanner);
  log.AppendLog(Text(TextId::kDropInstruction, language));
  if (mode == RepairMode::kDeep) log.AppendLog(Text(TextId::kDeepModeOn, language));
}

std::string DroppedLine(size_t files, Language language) {
  return std::string(messages::kLineBreak) + Render(TextId::kDroppedCount, language, {std::to_string(files)});
}

std::string DoneLine(Language language) {
  return std::string(messages::kLineBreak) + std::string(Text(TextId::kDone, language));
}

}  // namespace sorvane
