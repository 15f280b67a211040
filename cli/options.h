// The batch command's command line, read as GNU tools read theirs: short
// options bundle ("-qn", "-j4"), long ones take "=VALUE" or the next word and
// may be shortened while they stay unambiguous, and "--" ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr int kMaxJobs = 1024;
// Less would be a slip (100 for 100M): no movie fits in it.
inline constexpr int64_t kMinMemoryLimit = int64_t{1} << 20;

enum class Option {
  kDryRun,
  kDeep,
  kJobs,
  kQuiet,
  kMemoryLimit,
  kOutputDir,
  kReport,
  kFilesFrom,
  kNull,
  kIncludeFixed,
  kHidden,
  kFollow,
  kSkipExisting,
  kHelp,
  kVersion,
};

// One row of the option table. The parser, --help and the OPTIONS section of
// the manual page sorvane-cli(1) (written by cli/make_manual.cpp) all read
// the table, so an option is described once. In the texts, {max-jobs} stands for
// kMaxJobs, {version} for the version, and in help {default-jobs} for the
// default of --jobs.
struct OptionDef {
  Option option;
  char shortName;             // 0: none
  std::string_view longName;
  std::string_view argument;  // the value's name in --help and the page ("N"); empty: the option takes no value
  std::string_view needs;     // what the usage error asks for when the value is missing ("a number of jobs")
  std::string_view help;      // --help's text: lower case, no full stop, one line (wrapped when printed)
  std::string_view manual;    // the page's text, in roff; empty: the help text as a sentence
};

// The table, in the order --help and the page list the options.
std::span<const OptionDef> OptionTable();

// A text of the table with {max-jobs} and {version} filled in.
std::string FillIn(std::string_view text);

// One source of paths, in the order the command line gives them.
struct PathSource {
  enum Kind { kPath, kList } kind = kPath;
  std::string text;  // the path (UTF-8 on Windows, bytes as given elsewhere), or the list file ("-": standard input)
};

struct BatchOptions {
  bool dryRun = false;
  bool deep = false;  // RepairMode::kDeep
  bool quiet = false;
  int jobs = 1;
  std::optional<int64_t> memoryLimit;  // bytes; empty: what the process may use
  std::optional<std::string> report;   // JSON Lines file, "-": standard output
  std::optional<std::string> outputDir;
  bool nullSeparated = false;  // lists are NUL-separated, not one path a line
  bool includeFixed = false;
  bool hidden = false;
  bool followLinks = false;   // a search follows the links it finds (--follow)
  bool skipExisting = false;  // a file whose copy stands, newer than it, is left alone
  std::vector<PathSource> sources;
};

// What the command line asks for: a batch to run, or text to print and leave.
struct ParsedCommand {
  std::optional<BatchOptions> batch;
  std::string message;  // help, version, or the usage error
  int exitStatus = 0;   // when there is no batch
};

ParsedCommand ParseArguments(const std::vector<std::string>& args, int defaultJobs);

// "512M", "4G", "1.5G", "100000" (bytes): binary units K, M, G, T, with an
// optional "i", "B" or "iB" after them. Empty for anything else or for zero.
std::optional<int64_t> ParseSize(const std::string& text);

}  // namespace sorvane::cli
