// The batch command's work: turning the command line's paths and lists into
// the files to repair, repairing them on a pool of threads under one memory
// budget, printing each file's log lines in order and keeping the record.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/resources.h"
#include "cli/options.h"
#include "file/input_search.h"
#include "platform/file_io.h"

namespace sorvane::cli {

struct InputList {
  std::vector<FoundInput> inputs;
  std::vector<std::filesystem::path> emptyFolders;  // searched, nothing found
  LeftOut leftOut;                                  // what the searches left out, by reason
  std::vector<RepeatedInput> repeats;               // inputs that named a file again, taken out
};

// A list named by --files-from that cannot be read.
class ListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every file the sources name, in their order: a path as given (on Windows
// with the wildcards * and ? in its last part expanded, since the shell
// leaves that to the program), or each path of a list (standard input for
// "-"); folders are searched as SearchInputs does. Raises ListError.
InputList CollectInputs(const BatchOptions& options, std::FILE* standardInput = stdin);

// Where the copy of input goes: beside it, or below --output-dir.
std::filesystem::path CopyPathOf(const FoundInput& input, const BatchOptions& options);

// Where the log lines, the record and the closing summary go.
struct BatchOutput {
  std::FILE* log = stdout;
  bool progressInPlace = false;  // the log is a terminal: the scan line counts up in place
  RecordFile* report = nullptr;  // JSON Lines, or none; no copy replaces it
  std::FILE* summary = nullptr;  // the counts of each outcome at the end, or none
  // Set when a signal asks the run to stop (signal: its number), and held
  // while a file's copy is named and its lines and record written out.
  const StopToken* stop = nullptr;
  const std::atomic<int>* signal = nullptr;
  std::mutex* delivering = nullptr;
};

// Repairs the files and reports them in order. Returns the exit status.
int RunBatch(const std::vector<FoundInput>& inputs, const BatchOptions& options, const BatchOutput& output);

}  // namespace sorvane::cli
