#include "ui/startup.h"

#include "base/byte_buffer.h"
#include "compression/compression.h"

namespace sorvane {

void RunStartup(LogSink& log, RepairMode mode) {
  ByteBuffer warmUp(2);
  CompressBuffer(warmUp, warmUp.Size());
  log.AppendLog(kBanner);
  log.AppendLog(kDropInstruction);
  if (mode == RepairMode::kDeep) log.AppendLog(kDeepModeOn);
}

}  // namespace sorvane
