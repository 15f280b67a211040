#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/log_sink.h"
#include "engine/swf_file.h"
#include "ui/log.h"

namespace sorvane::cli {
namespace {

constexpr const char* kUsage =
    "Usage: sorvane-cli [--dry-run] [--jobs N] [--quiet] PATH...\n";

std::string HelpText(int defaultJobs) {
  return std::string(kUsage) +
         "\n"
         "Repairs SWF movies whose DefineShape3 and DefineMorphShape tags store a\n"
         "fill-style or line-style count of 254 or less in the three-byte extended\n"
         "form, and writes the repaired movie beside each input as \"Fixed_\" + its\n"
         "name. Inputs are never changed. A directory is searched recursively for\n"
         "files whose names end in .swf.\n"
         "\n"
         "  -n, --dry-run   do everything but write the repaired copies\n"
         "  -j, --jobs N    repair N files at a time (default: " +
         std::to_string(defaultJobs) +
         ", the number of cores)\n"
         "  -q, --quiet     print only errors and written files\n"
         "  -h, --help      print this help and exit\n"
         "  -V, --version   print the version and exit\n"
         "\n"
         "Exit status: 0 when every file was repaired or had nothing to repair,\n"
         "1 when a file was not an SWF movie or could not be handled, 2 for a\n"
         "usage error.\n";
}

ParsedCommand UsageError(const std::string& what) {
  ParsedCommand command;
  command.message = "sorvane-cli: " + what + "\n" + kUsage +
                    "Try 'sorvane-cli --help' for more information.\n";
  command.exitStatus = kExitUsage;
  return command;
}

bool ParseJobs(const std::string& text, int& jobs) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  jobs = std::stoi(text);
  return jobs >= 1;
}

// The log lines of one file, kept until the printer reaches that file. The
// last line stays open: the progress field may still change it. Each report
// has a lock of its own, so the workers never wait for each other.
class FileReport final : public LogSink {
 public:
  // liveProgress: the printer shows the scan line counting up, so it wants
  // to hear of every change of the percentage, not only of new lines.
  explicit FileReport(bool liveProgress) : liveProgress_(liveProgress) {}

  void AppendLog(std::string_view line) override {
    std::lock_guard lock(mutex_);
    log_.AppendLog(line);
    ++version_;
    changed_.notify_one();
  }
  void UpdateProgress(int32_t percent) override {
    std::lock_guard lock(mutex_);
    log_.UpdateProgress(percent);
    if (liveProgress_) {
      ++version_;
      changed_.notify_one();
    }
  }
  void FinishProgress() override {
    std::lock_guard lock(mutex_);
    log_.FinishProgress();
  }
  void Finish(FileOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    done_ = true;
    changed_.notify_one();
  }

  // Waits until something changed since `seen`, or the file is done; returns
  // the text, whether the file is done, and the new version.
  struct Snapshot {
    std::string text;
    bool done;
    FileOutcome outcome;
    uint64_t version;
  };
  Snapshot WaitForChange(uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || version_ != seen; });
    return {log_.Text(), done_, outcome_, version_};
  }

 private:
  const bool liveProgress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Log log_;
  uint64_t version_ = 0;
  bool done_ = false;
  FileOutcome outcome_ = FileOutcome::kFailed;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Prints the reports in order as their lines become final.
class Printer {
 public:
  Printer(std::FILE* out, bool quiet, bool inPlace) : out_(out), quiet_(quiet), inPlace_(inPlace) {}

  // Prints report while it grows; returns when it is done and printed.
  FileOutcome Follow(FileReport& report) {
    size_t printed = 0;  // lines of this report already printed in full
    uint64_t seen = 0;
    for (;;) {
      const FileReport::Snapshot now = report.WaitForChange(seen);
      seen = now.version;
      // The log text starts with CR LF, so its first "line" is the empty
      // text before it; the file's lines are the ones after.
      std::vector<std::string> lines = SplitLines(now.text);
      lines.erase(lines.begin());
      if (quiet_) {
        if (!now.done) continue;
        PrintQuiet(lines, now.outcome);
        return now.outcome;
      }
      // Until the file is done its last line may still change.
      const size_t complete = now.done || lines.empty() ? lines.size() : lines.size() - 1;
      for (; printed < complete; ++printed) PrintLine(lines[printed]);
      if (now.done) {
        std::fflush(out_);
        return now.outcome;
      }
      if (inPlace_ && printed < lines.size()) {
        std::fprintf(out_, "\r%s\x1b[K", lines[printed].c_str());
        std::fflush(out_);
        openLine_ = true;
      }
    }
  }

 private:
  void PrintLine(const std::string& line) {
    if (openLine_) std::fputs("\r", out_);
    std::fputs(line.c_str(), out_);
    if (openLine_) std::fputs("\x1b[K", out_);
    std::fputs("\n", out_);
    openLine_ = false;
  }
  void PrintQuiet(const std::vector<std::string>& lines, FileOutcome outcome) {
    if (lines.empty()) return;
    if (outcome == FileOutcome::kFailed || outcome == FileOutcome::kNotSwf) {
      // The read line says which file; the last line says what happened.
      if (lines.size() >= 2) PrintLine(lines[1]);
      if (lines.size() >= 3) PrintLine(lines.back());
    } else if (outcome == FileOutcome::kRepaired) {
      PrintLine(lines.back());
    }
    std::fflush(out_);
  }

  std::FILE* out_;
  bool quiet_;
  bool inPlace_;
  bool openLine_ = false;
};

}  // namespace

ParsedCommand ParseArguments(const std::vector<std::string>& args, int defaultJobs) {
  BatchOptions options;
  options.jobs = defaultJobs;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      return {std::nullopt, HelpText(defaultJobs), kExitOk};
    } else if (arg == "-V" || arg == "--version") {
      return {std::nullopt, "sorvane-cli 1.00\n", kExitOk};
    } else if (arg == "-n" || arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
      std::string value;
      if (arg.rfind("--jobs=", 0) == 0) {
        value = arg.substr(7);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError("option '" + arg + "' needs a number");
      }
      if (!ParseJobs(value, options.jobs)) {
        return UsageError("'" + value + "' is not a number of jobs (1 or more)");
      }
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (options.paths.empty()) return UsageError("no files or directories given");
  return {std::move(options), "", kExitOk};
}

SearchResult CollectInputs(const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> given;
  given.reserve(paths.size());
  for (const std::string& text : paths) given.push_back(PathFromText(text));
  return SearchInputs(given);
}

int RunBatch(const std::vector<FoundInput>& inputs, const BatchOptions& options,
             std::FILE* out, bool progressInPlace) {
  const bool inPlace = progressInPlace && !options.quiet;
  std::vector<std::unique_ptr<FileReport>> reports;
  reports.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) reports.push_back(std::make_unique<FileReport>(inPlace));

  FixOptions fixOptions;
  fixOptions.dryRun = options.dryRun;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < inputs.size();) {
      reports[i]->Finish(FixFoundInput(inputs[i], *reports[i], fixOptions).outcome);
    }
  };
  const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(1, options.jobs)), inputs.size());
  std::vector<std::jthread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);

  Printer printer(out, options.quiet, inPlace);
  int status = kExitOk;
  for (const auto& report : reports) {
    const FileOutcome outcome = printer.Follow(*report);
    if (outcome == FileOutcome::kFailed || outcome == FileOutcome::kNotSwf) status = kExitFileFailed;
  }
  return status;
}

}  // namespace sorvane::cli
