// The batch command's work: expanding the paths it is given into a list of
// files, repairing them on a pool of threads, and printing each file's log
// lines in argument order.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/input_search.h"

namespace sorvane::cli {

struct BatchOptions {
  bool dryRun = false;
  bool quiet = false;
  int jobs = 1;
  std::vector<std::string> paths;  // UTF-8, as given
};

// What the command line asks for: a batch to run, or text to print and leave.
struct ParsedCommand {
  std::optional<BatchOptions> batch;
  std::string message;  // help, version, or the usage error
  int exitStatus = 0;   // when there is no batch
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

ParsedCommand ParseArguments(const std::vector<std::string>& args, int defaultJobs);

// Every file the paths (UTF-8, as given) name; see SearchInputs.
SearchResult CollectInputs(const std::vector<std::string>& paths);

// Repairs the files and prints their log lines to out. progressInPlace makes
// the scan line count up in place (for a terminal). Returns the exit status.
int RunBatch(const std::vector<FoundInput>& inputs, const BatchOptions& options,
             std::FILE* out, bool progressInPlace);

}  // namespace sorvane::cli
