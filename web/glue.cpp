// The page's entry points into the engine. A worker writes a dropped movie
// into the module's in-memory file system, repairs it with the engine's own
// FixSwfFile (so the lines are the window's, naming the file by its bare
// name) and reads the copy back. Every log operation goes straight out to
// the worker's JavaScript, which forwards it to the page in drop order.
// Every line comes from the engine's catalogue, in the language the page
// passes (a Language value, as sorvane_codes lists them).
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

sorvane::Language LanguageOf(int language) {
  return language == static_cast<int>(sorvane::Language::kEnglish) ? sorvane::Language::kEnglish
                                                                   : sorvane::Language::kJapanese;
}

// The deep-only counts of the file sorvane_fix repaired last (one engine
// instance repairs one file at a time).
int32_t lastDeepOnly = 0;

// The detail of a failure the page reports itself: nothing, or a text of
// the browser's or the program's own (a worker's death) in parentheses.
sorvane::Message FaultDetail(const char* fault) {
  if (*fault == '\0') return {};
  return sorvane::LiteralDetail(fault);
}

// One name of the codes table and its value.
struct Code {
  std::string_view name;
  int value;
};

template <typename Enum>
constexpr Code CodeOf(std::string_view name, Enum value) {
  return {name, static_cast<int>(value)};
}

constexpr Code kOutcomes[] = {
    CodeOf("notSwf", sorvane::FileOutcome::kNotSwf),
    CodeOf("nothingToRepair", sorvane::FileOutcome::kNothingToRepair),
    CodeOf("repaired", sorvane::FileOutcome::kRepaired),
    CodeOf("failed", sorvane::FileOutcome::kFailed),
    CodeOf("skipped", sorvane::FileOutcome::kSkipped),
};
constexpr Code kFailures[] = {
    CodeOf("cannotOpen", sorvane::FailureKind::kCannotOpen),
    CodeOf("cannotRead", sorvane::FailureKind::kCannotRead),
    CodeOf("corrupt", sorvane::FailureKind::kCorrupt),
    CodeOf("cannotInflate", sorvane::FailureKind::kCannotInflate),
    CodeOf("tooLarge", sorvane::FailureKind::kTooLarge),
    CodeOf("cannotWrite", sorvane::FailureKind::kCannotWrite),
};
constexpr Code kLanguages[] = {
    CodeOf("japanese", sorvane::Language::kJapanese),
    CodeOf("english", sorvane::Language::kEnglish),
};

// "name": {"a": 0, "b": 1}
template <size_t N>
std::string JsonGroup(std::string_view name, const Code (&codes)[N]) {
  std::string json = "\"" + std::string(name) + "\":{";
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) json += ",";
    json += "\"" + std::string(codes[i].name) + "\":" + std::to_string(codes[i].value);
  }
  return json + "}";
}

}  // namespace

extern "C" {

// The engine's codes as a JSON object, for the page and its workers, so
// that no value is copied by hand: the outcomes sorvane_fix returns, the
// failure kinds sorvane_fail takes, the languages every line takes.
EMSCRIPTEN_KEEPALIVE const char* sorvane_codes() {
  static const std::string json = "{" + JsonGroup("outcome", kOutcomes) + "," + JsonGroup("failure", kFailures) +
                                  "," + JsonGroup("language", kLanguages) + "}";
  return json.c_str();
}

// The window's start-up: the compression library's first call, the banner,
// the drop instruction, and the deep mode's line when deep is not 0.
// Returns 0, or 1 when compression does not work.
EMSCRIPTEN_KEEPALIVE int sorvane_startup(int deep, int language) {
  WorkerLog log;
  try {
    sorvane::RunStartup(log, Mode(deep), LanguageOf(language));
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// The line in front of a drop's files: an empty line, then the count.
EMSCRIPTEN_KEEPALIVE void sorvane_count_line(int files, int language) {
  Append(sorvane::DroppedLine(static_cast<size_t>(files), LanguageOf(language)));
}

// The line behind a drop's files: an empty line, then the done line.
EMSCRIPTEN_KEEPALIVE void sorvane_done_line(int language) { Append(sorvane::DoneLine(LanguageOf(language))); }

// The summary behind the done line of a drop of more than one file: its
// files by outcome.
EMSCRIPTEN_KEEPALIVE void sorvane_summary_line(int repaired, int nothing, int notSwf, int failed, int language) {
  const auto count = [](int n) { return static_cast<size_t>(n < 0 ? 0 : n); };
  Append(sorvane::SummaryLine({count(repaired), count(nothing), count(notSwf), count(failed)}, LanguageOf(language)));
}

// The line after a drop whose files hold counts that only the deep repair
// fixes: files and counts in all, setting the caption of the page's check box.
EMSCRIPTEN_KEEPALIVE void sorvane_deep_only_line(double files, double counts, const char* setting, int language) {
  Append(sorvane::DeepOnlyLine(static_cast<int64_t>(files), static_cast<int64_t>(counts), setting,
                               LanguageOf(language)));
}

// The deep mode's line, when the setting is turned on (deep not 0) or off.
EMSCRIPTEN_KEEPALIVE void sorvane_deep_mode_line(int deep, int language) {
  Append(sorvane::DeepModeLine(Mode(deep), LanguageOf(language)));
}

// Repairs the file at path (UTF-8) as the window does, with the deep repair
// when deep is not 0; a repaired movie's copy is left at its "Fixed_" path.
// shown is how the lines name the file: empty for its bare name (a file
// dropped by itself), else its path below the dropped folder's parent.
// Returns the outcome (a FileOutcome value); sorvane_deep_only tells the
// file's deep-only counts.
EMSCRIPTEN_KEEPALIVE int sorvane_fix(const char* path, int deep, const char* shown, int language) {
  WorkerLog log;
  sorvane::FixOptions options;
  options.resources.mode = Mode(deep);
  options.resources.language = LanguageOf(language);
  options.shownPath = shown;
  lastDeepOnly = 0;
  try {
    const sorvane::FileResult result = sorvane::FixSwfFile(sorvane::PathFromText(path), log, options);
    lastDeepOnly = result.deepOnly;
    return static_cast<int>(result.outcome);
  } catch (const std::exception& error) {
    // As the window's drop does for a fault of the program: the drop goes on.
    log.AppendLog(sorvane::FailureLine(sorvane::FailureKind::kCorrupt, FaultDetail(error.what()),
                                       options.resources.language));
    return static_cast<int>(sorvane::FileOutcome::kFailed);
  }
}

// The extended counts of 254 or less that the default mode left in the file
// of the last sorvane_fix, which only the deep repair rewrites (FileResult::deepOnly).
EMSCRIPTEN_KEEPALIVE int sorvane_deep_only() { return lastDeepOnly; }

// The lines of a file that could not be handed to the module at all: its
// read line (named as sorvane_fix names it) and the failure line of kind (a
// FailureKind value), with fault in parentheses as its detail unless empty.
EMSCRIPTEN_KEEPALIVE void sorvane_fail(const char* path, int kind, const char* shown, const char* fault,
                                       int language) {
  WorkerLog log;
  sorvane::FixOptions options;
  options.shownPath = shown;
  options.resources.language = LanguageOf(language);
  sorvane::FoundInput input{sorvane::PathFromText(path), {},
                            sorvane::RepairError(static_cast<sorvane::FailureKind>(kind), FaultDetail(fault))};
  sorvane::FixFoundInput(input, log, options);
}

// The failure line of kind alone, for a file whose read line is logged.
EMSCRIPTEN_KEEPALIVE void sorvane_failure_line(int kind, const char* fault, int language) {
  Append(sorvane::FailureLine(static_cast<sorvane::FailureKind>(kind), FaultDetail(fault), LanguageOf(language)));
}

// The line for a copy whose name the zip takes rewritten, both names
// escaped as the read line's name is.
EMSCRIPTEN_KEEPALIVE void sorvane_renamed_line(const char* from, const char* to, int language) {
  Append(sorvane::Render(sorvane::TextId::kRenamedLine, LanguageOf(language),
                         {sorvane::EscapeControlCharacters(from), sorvane::EscapeControlCharacters(to)}));
}

}  // extern "C"
