#include "ui/session.h"

#include <exception>
#include <string>

#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/messages.h"
#include "engine/swf_file.h"

namespace sorvane {

void RunStartup(LogSink& log) {
  ByteBuffer warmUp(2);
  CompressBuffer(warmUp, warmUp.Size());
  log.AppendLog(kBanner);
  log.AppendLog(kDropInstruction);
}

void DropProcessor::RunPending() {
  if (running_) return;
  running_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};
  while (!pending_.empty()) {
    const std::vector<std::filesystem::path> files = std::move(pending_.front());
    pending_.pop_front();
    Process(files);
  }
}

void DropProcessor::Process(const std::vector<std::filesystem::path>& files) {
  log_.AppendLog(std::string(messages::kLineBreak) + std::to_string(files.size()) +
                 std::string(kDroppedSuffix));
  for (const std::filesystem::path& file : files) {
    try {
      FixSwfFile(file, log_);
    } catch (const std::exception& error) {
      // FixSwfFile reports every failure of a file itself; this only keeps a
      // fault of the program from ending the drop.
      log_.AppendLog(messages::FailureLine(FailureKind::kCorrupt,
                                           std::string("（") + error.what() + "）"));
    }
  }
  log_.AppendLog(std::string(messages::kLineBreak) + std::string(kDone));
}

}  // namespace sorvane
