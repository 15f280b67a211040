// The page's entry points into the engine. A worker writes a dropped movie
// into the module's in-memory file system, repairs it with the engine's own
// FixSwfFile (so the lines are the window's, naming the file by its bare
// name) and reads the copy back. Every log operation goes straight out to
// the worker's JavaScript, which forwards it to the page in drop order.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/messages.h"
#include "file/input_search.h"
#include "file/swf_file.h"
#include "ui/startup.h"

namespace {

EM_JS(void, SorvaneAppend, (const char* text, int length), {
  Module.onLog({kind: "append", text: UTF8ToString(text, length)});
});
EM_JS(void, SorvaneProgress, (int percent), { Module.onLog({kind: "progress", percent: percent}); });
EM_JS(void, SorvaneFinish, (), { Module.onLog({kind: "finish"}); });

class WorkerLog final : public sorvane::LogSink {
 public:
  void AppendLog(std::string_view line) override { SorvaneAppend(line.data(), static_cast<int>(line.size())); }
  void UpdateProgress(int32_t percent) override { SorvaneProgress(percent); }
  void FinishProgress() override { SorvaneFinish(); }
};

void Append(std::string_view line) {
  WorkerLog log;
  log.AppendLog(line);
}

sorvane::RepairMode Mode(int deep) { return deep != 0 ? sorvane::RepairMode::kDeep : sorvane::RepairMode::kDefault; }

}  // namespace

extern "C" {

// The window's start-up: the compression library's first call, the banner,
// the drop instruction, and the deep mode's line when deep is not 0.
// Returns 0, or 1 when compression does not work.
EMSCRIPTEN_KEEPALIVE int sorvane_startup(int deep) {
  WorkerLog log;
  try {
    sorvane::RunStartup(log, Mode(deep));
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// The line in front of a drop's files: an empty line, then the count.
EMSCRIPTEN_KEEPALIVE void sorvane_count_line(int files) {
  Append(std::string(sorvane::messages::kLineBreak) + std::to_string(files) +
         std::string(sorvane::kDroppedSuffix));
}

// The line behind a drop's files: an empty line, then "完了".
EMSCRIPTEN_KEEPALIVE void sorvane_done_line() {
  Append(std::string(sorvane::messages::kLineBreak) + std::string(sorvane::kDone));
}

// Repairs the file at path (UTF-8) as the window does, with the deep repair
// when deep is not 0; a repaired movie's copy is left at its "Fixed_" path.
// shown is how the lines name the file: empty for its bare name (a file
// dropped by itself), else its path below the dropped folder's parent.
// Returns the outcome: 0 not SWF, 1 nothing to repair, 2 repaired, 3 failed.
EMSCRIPTEN_KEEPALIVE int sorvane_fix(const char* path, int deep, const char* shown) {
  WorkerLog log;
  sorvane::FixOptions options;
  options.resources.mode = Mode(deep);
  options.shownPath = shown;
  try {
    return static_cast<int>(sorvane::FixSwfFile(sorvane::PathFromText(path), log, options).outcome);
  } catch (const std::exception& error) {
    // As the window's drop does for a fault of the program: the drop goes on.
    log.AppendLog(sorvane::messages::FailureLine(sorvane::FailureKind::kCorrupt,
                                                 std::string("（") + error.what() + "）"));
    return 3;
  }
}

// The lines of a file that could not be handed to the module at all: its
// read line (named as sorvane_fix names it) and the failure line of kind (a
// FailureKind's value) with detail (in full-width parentheses, or empty).
EMSCRIPTEN_KEEPALIVE void sorvane_fail(const char* path, int kind, const char* shown, const char* detail) {
  WorkerLog log;
  sorvane::FixOptions options;
  options.shownPath = shown;
  sorvane::FoundInput input{sorvane::PathFromText(path), {},
                            sorvane::RepairError(static_cast<sorvane::FailureKind>(kind), detail)};
  sorvane::FixFoundInput(input, log, options);
}

// The failure line of kind alone, for a file whose read line is logged.
EMSCRIPTEN_KEEPALIVE void sorvane_failure_line(int kind, const char* detail) {
  Append(sorvane::messages::FailureLine(static_cast<sorvane::FailureKind>(kind), detail));
}

// The line for a copy whose name the zip takes rewritten
// ("zip 内の名前を変えました：[from] → [to]"), both names escaped as the read
// line's name is.
EMSCRIPTEN_KEEPALIVE void sorvane_renamed_line(const char* from, const char* to) {
  namespace messages = sorvane::messages;
  Append(std::string(messages::kRenamedPrefix) + sorvane::EscapeControlCharacters(from) +
         std::string(messages::kRenamedMiddle) + sorvane::EscapeControlCharacters(to) +
         std::string(messages::kNameSuffix));
}

}  // extern "C"
