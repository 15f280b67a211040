#include "cli/batch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "cli/printer.h"
#include "cli/report.h"
#include "file/swf_file.h"
#include "runner/memory_budget.h"
#include "runner/ordered_runner.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorvane::cli {
namespace {

namespace fs = std::filesystem;

// The paths of a --files-from list: one a line (a CR before the newline is
// dropped, so lists written on Windows work) or NUL-separated; empty
// entries are skipped.
std::vector<std::string> ReadList(const std::string& name, bool nullSeparated, std::FILE* standardInput) {
  std::FILE* file = name == "-" ? standardInput : std::fopen(name.c_str(), "rb");
  if (file == nullptr) throw ListError("cannot read the list '" + name + "': " + std::strerror(errno));
  std::string text;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (file != standardInput) std::fclose(file);
  if (failed) throw ListError("cannot read the list '" + name + "': " + std::strerror(error));

  // A NUL in a list read by lines would cut the path it stands in; it means
  // the list was written by find -print0 and wants -0.
  if (!nullSeparated && text.find('\0') != std::string::npos) {
    throw ListError("the list '" + name + "' holds NUL bytes; read it with -0 (--null)");
  }
  std::vector<std::string> paths;
  const char separator = nullSeparated ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string path = text.substr(start, end - start);
    if (!nullSeparated && !path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) paths.push_back(std::move(path));
    start = end + 1;
  }
  return paths;
}

#ifdef _WIN32
// * and ? as Windows programs take them: any run of characters and any one
// character, letters matched without regard to case.
bool MatchesWildcard(const wchar_t* pattern, const wchar_t* name) {
  if (*pattern == L'\0') return *name == L'\0';
  if (*pattern == L'*') return MatchesWildcard(pattern + 1, name) || (*name != L'\0' && MatchesWildcard(pattern, name + 1));
  if (*name == L'\0') return false;
  if (*pattern != L'?' && CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(*pattern))) !=
                              CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(*name)))) {
    return false;
  }
  return MatchesWildcard(pattern + 1, name + 1);
}

// The entries a path with * or ? in its last part names, sorted; the path
// itself when it has no wildcard or matches nothing (so that it is reported
// as missing).
std::vector<std::string> ExpandWildcards(const std::string& text) {
  const fs::path path = PathFromText(text);
  const std::wstring name = path.filename().wstring();
  if (name.find_first_of(L"*?") == std::wstring::npos) return {text};
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring found = data.cFileName;
      // FindFirstFile also matches short 8.3 names; only the real name counts.
      if (found != L"." && found != L".." && MatchesWildcard(name.c_str(), found.c_str())) names.push_back(found);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  if (names.empty()) return {text};
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  // The folder part as it was typed, so the shown paths read as the user wrote them.
  const std::string folder = text.substr(0, text.size() - PathText(path.filename()).size());
  std::vector<std::string> expanded;
  for (const std::wstring& found : names) expanded.push_back(folder + PathText(fs::path(found)));
  return expanded;
}
#endif

struct GivenPath {
  std::string text;
  bool listed;  // from a --files-from list
};

std::vector<GivenPath> GivenPaths(const BatchOptions& options, std::FILE* standardInput) {
  std::vector<GivenPath> paths;
  for (const PathSource& source : options.sources) {
    if (source.kind == PathSource::kList) {
      for (std::string& path : ReadList(source.text, options.nullSeparated, standardInput)) {
        paths.push_back({std::move(path), true});
      }
      continue;
    }
#ifdef _WIN32
    for (std::string& path : ExpandWildcards(source.text)) paths.push_back({std::move(path), false});
#else
    paths.push_back({source.text, false});
#endif
  }
  return paths;
}

// Two copies meet when their paths name one file: on Windows letters are
// matched without regard to case, as its file systems match them.
std::string MeetingKey(const fs::path& copy) {
#ifdef _WIN32
  std::wstring text = copy.lexically_normal().native();
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return PathText(fs::path(text));
#else
  return PathText(copy.lexically_normal());
#endif
}

// The copy of a file found as relative below its argument, in the output folder.
fs::path OutputPathIn(const fs::path& folder, const fs::path& relative) {
  return folder / relative.parent_path() / PathFromText("Fixed_" + PathText(relative.filename()));
}

struct Tally {
  size_t repaired = 0;
  size_t nothing = 0;
  size_t notSwf = 0;
  size_t failed = 0;
  size_t skipped = 0;
  int64_t tagsLeft = 0;  // shape tags not read to the end of the mode's depth, in every file

  void Count(const FileResult& result) {
    tagsLeft += result.tagsLeft;
    switch (result.outcome) {
      case FileOutcome::kRepaired: ++repaired; break;
      case FileOutcome::kNothingToRepair: ++nothing; break;
      case FileOutcome::kNotSwf: ++notSwf; break;
      case FileOutcome::kFailed: ++failed; break;
      case FileOutcome::kSkipped: ++skipped; break;
    }
  }
  std::string Line(bool dryRun) const {
    const size_t total = repaired + nothing + notSwf + failed + skipped;
    return "sorvane-cli: " + std::to_string(total) + (total == 1 ? " file: " : " files: ") +
           std::to_string(repaired) + (dryRun ? " to repair (nothing written), " : " repaired, ") +
           std::to_string(nothing) + " with nothing to repair, " + std::to_string(notSwf) + " not SWF, " +
           std::to_string(failed) + " failed" +
           (skipped > 0 ? ", " + std::to_string(skipped) + " skipped (a newer copy stands)" : std::string()) +
           (tagsLeft > 0 ? "; " + std::to_string(tagsLeft) + (tagsLeft == 1 ? " shape tag" : " shape tags") +
                               " not read to the end"
                         : std::string()) +
           "\n";
  }
};

}  // namespace

InputList CollectInputs(const BatchOptions& options, std::FILE* standardInput) {
  InputList list;
  const SearchOptions search{
      .includeFixed = options.includeFixed, .hidden = options.hidden, .followLinks = options.followLinks};
  for (const GivenPath& given : GivenPaths(options, standardInput)) {
    SearchResult found = SearchInputs({PathFromText(given.text)}, search);
    for (FoundInput& input : found.inputs) {
      // A listed path goes below an output folder with its whole path.
      if (given.listed) input.relative = MirroredListedPath(input.path);
      list.inputs.push_back(std::move(input));
    }
    std::move(found.emptyFolders.begin(), found.emptyFolders.end(), std::back_inserter(list.emptyFolders));
    list.leftOut += found.leftOut;
  }
  list.repeats = TakeOutRepeats(list.inputs);
  return list;
}

fs::path CopyPathOf(const FoundInput& input, const BatchOptions& options) {
  if (options.outputDir) return OutputPathIn(PathFromText(*options.outputDir), input.relative);
  return PathFromText(FixedCopyPath(PathText(input.path)));
}

int RunBatch(const std::vector<FoundInput>& inputs, const BatchOptions& options, const BatchOutput& output) {
  const bool inPlace = output.progressInPlace && !options.quiet;

  // Each copy's place. With an output folder two inputs can meet at one
  // name; they are repaired one after the other, in their order, by one job,
  // and the first that makes a copy keeps the name: a later one that would
  // replace it is refused instead. Inputs that make no copy never collide.
  std::vector<fs::path> outputs(inputs.size());
  std::vector<std::vector<size_t>> jobs;  // the inputs each job repairs, in order
  if (options.outputDir) {
    const fs::path folder = PathFromText(*options.outputDir);
    std::map<std::string, size_t> jobOf;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!inputs[i].error) {
        outputs[i] = OutputPathIn(folder, inputs[i].relative);
        const auto [at, fresh] = jobOf.emplace(MeetingKey(outputs[i]), jobs.size());
        if (!fresh) {
          jobs[at->second].push_back(i);
          continue;
        }
      }
      jobs.push_back({i});
    }
  } else {
    for (size_t i = 0; i < inputs.size(); ++i) jobs.push_back({i});
  }

  // The copy the inputs of a group have already made: a later one that
  // would replace it is refused. A group runs on one worker, one input
  // after the other, so each entry is only ever touched by one thread.
  std::vector<fs::path> taken(jobs.size());
  std::vector<size_t> groupOf(inputs.size());
  for (size_t g = 0; g < jobs.size(); ++g) {
    for (size_t i : jobs[g]) groupOf[i] = g;
  }
  const auto repair = [&](size_t i, FileReport& log, const RepairResources& resources) {
    FixOptions fix;
    fix.dryRun = options.dryRun;
    // A copy takes its name when its file's lines are printed, so that no
    // copy stands without its lines and its record, also after a signal.
    fix.deferCopy = !options.dryRun;
    fix.shownPath = PathText(inputs[i].path);
    fix.outputPath = outputs[i];
    // Below the output folder no link is followed.
    if (options.outputDir) fix.outputRoot = PathFromText(*options.outputDir);
    fix.outputTaken = taken[groupOf[i]];
    fix.skipExisting = options.skipExisting;
    fix.resources = resources;
    fix.resources.mode = options.deep ? RepairMode::kDeep : RepairMode::kDefault;
    FileResult result;
    try {
      result = FixFoundInput(inputs[i], log, fix);
    } catch (const std::bad_alloc&) {
      // Out of memory where the engine had no handler (a log line): the
      // file's lines so far give way to its one failure line.
      log.Reset();
      result = FailedForMemory(inputs[i], log, fix);
    }
    if (result.outcome == FileOutcome::kRepaired && taken[groupOf[i]].empty()) taken[groupOf[i]] = outputs[i];
    return result;
  };

  Printer printer(output.log, options.quiet, inPlace);
  std::optional<ReportWriter> record;
  if (output.report != nullptr) record.emplace(output.report);
  Tally tally;
  int status = kExitOk;
  size_t delivered = 0;
  RunCopies made;  // the copies named so far, and the report none may replace
  if (output.report != nullptr) made.Protect(output.report->identity());
  const auto deliver = [&](size_t i, FileReport& report) {
    // From the copy's naming to its record, a second signal waits: it ends
    // the run once the file's lines and record are out.
    std::unique_lock<std::mutex> held;
    printer.Follow(report, [&] {
      if (output.delivering != nullptr) held = std::unique_lock(*output.delivering);
      if (!report.result().stopped) CommitCopy(report.result(), report, &made);
    });
    const FileResult& result = report.result();
    if (result.stopped) return;
    ++delivered;
    if (record) record->Write(inputs[i], result, report.seconds());
    tally.Count(result);
    if (result.outcome == FileOutcome::kFailed || result.outcome == FileOutcome::kNotSwf) status = kExitFileFailed;
  };
  // A copy waiting for its name holds its folder and its file open: the
  // files done ahead of the one printed are bounded by the descriptors. A
  // costly movie (a large LZMA body, say) starts early, so that it does not
  // come last.
  const RunnerOptions runner{
      .stop = output.stop,
      .jobs = options.jobs,
      .memoryLimit = options.memoryLimit.value_or(DefaultMemoryLimit(options.jobs)),
      .liveProgress = inPlace,
      .descriptors = DescriptorsForItems(),
      .cost = [&](size_t i) { return inputs[i].error ? int64_t{0} : EstimateRepairMicros(inputs[i].path); }};
  RunOrdered(runner, inputs.size(), std::move(jobs), repair, deliver);
  if (output.stop != nullptr && output.stop->stopped() && output.signal != nullptr) {
    std::fflush(output.log);
    std::fprintf(stderr, "sorvane-cli: interrupted after %zu of %zu files\n", delivered, inputs.size());
    status = 128 + output.signal->load();
  }
  if (printer.error() != 0) {
    std::fprintf(stderr, "sorvane-cli: the log could not be written in full: %s\n", std::strerror(printer.error()));
    status = std::max(status, kExitFileFailed);
  }
  if (record && record->failed()) {
    std::fprintf(stderr, "sorvane-cli: the report could not be written in full%s%s\n", record->error() != 0 ? ": " : "",
                 record->error() != 0 ? ErrorText(record->error()).c_str() : "");
    status = std::max(status, kExitFileFailed);
  }
  if (output.summary != nullptr) std::fputs(tally.Line(options.dryRun).c_str(), output.summary);
  return status;
}

}  // namespace sorvane::cli
