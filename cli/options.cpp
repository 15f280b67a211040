/*
 * Turns the argument words into a ParsedCommand: either filled batch options or a message with an
 * exit status. Parser walks the words once, left to right; Long and Shorts look an option up in
 * the kOptions table, work out where its value is, and pass both to Apply, which stores the
 * setting. The walk and those two share the index i_, so a value in the next word is consumed by
 * moving i_ on. Throughout Parser an empty optional means go on, and a filled one ends the parse
 * with that result.
 */
#include "cli/options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace sorvane::cli {
namespace {

// The CMake project's version.
constexpr const char* kVersion = SORVANE_VERSION;

constexpr const char* kUsage = "Usage: sorvane-cli [OPTION]... PATH...\n";

// Built at run time because the highest and the default job counts are inserted. The option list
// is written out by hand, so a change to kOptions or Apply needs the same change here.
std::string HelpText(int defaultJobs) {
  return std::string(kUsage) +
         "\n"
         "Repairs SWF movies whose DefineShape3 and DefineMorphShape tags store a\n"
         "fill-style or line-style count of 254 or less in the three-byte extended\n"
         "form, and writes the repaired movie beside each input as \"Fixed_\" + its\n"
         "name. Inputs are never changed. A directory is searched recursively for\n"
         "files whose names end in .swf, leaving out names that begin with \"Fixed_\",\n"
         "hidden files and directories, and links; files named as arguments are\n"
         "always processed.\n"
         "\n"
         "  -n, --dry-run            do everything but write the repaired copies\n"
         "      --deep               also repair the counts the default leaves: every\n"
         "                           shape tag (DefineShape2, 3 and 4, DefineMorphShape\n"
         "                           and DefineMorphShape2) read to its last record,\n"
         "                           NewStyles arrays in its shape records included\n"
         "  -j, --jobs=N             repair N files at a time, 1 to " +
         std::to_string(kMaxJobs) + " (default: " + std::to_string(defaultJobs) +
         ",\n"
         "                           the CPUs this process may use)\n"
         "  -q, --quiet              print only errors and written files\n"
         "      --memory-limit=SIZE  hold at most SIZE of movie data at once, such as\n"
         "                           512M or 4G (default: the memory this process may\n"
         "                           use); a file that would pass it waits for others\n"
         "      --output-dir=DIR     write each copy under DIR, with the file's path\n"
         "                           below the argument it was found under\n"
         "      --report=FILE        write a JSON Lines record of every file to FILE\n"
         "                           ('-': standard output; the log lines then go to\n"
         "                           standard error)\n"
         "      --files-from=FILE    also take the paths listed in FILE, one a line\n"
         "                           ('-': standard input)\n"
         "  -0, --null               paths in --files-from lists end with NUL, not newline\n"
         "      --include-fixed      search files whose names begin with \"Fixed_\" too\n"
         "      --hidden             search hidden files and directories too\n"
         "      --follow             follow the links a search finds, to files and to\n"
         "                           directories (links named as arguments always are)\n"
         "      --skip-existing      leave a file alone when its copy already stands and\n"
         "                           is newer than it, to go on after an interrupted run\n"
         "  -h, --help               print this help and exit\n"
         "  -V, --version            print the version and exit\n"
         "\n"
         "By default only the style arrays at the head of DefineShape3 and\n"
         "DefineMorphShape are read. --deep is off unless given; a shape tag it cannot\n"
         "read to its end keeps the default repair, and the log says how many.\n"
         "\n"
         "Short options bundle (-qn, -j4); long ones may be shortened while they\n"
         "stay unambiguous (--dry); '--' ends the options.\n"
         "\n"
         "Exit status: 0 when every file was repaired or had nothing to repair,\n"
         "1 when a file was not an SWF movie or could not be handled (or the\n"
         "output or the report could not be written), 2 for a usage error.\n";
}

// Leaves command.batch empty, which is how main knows to print the message and exit; the status
// sends it to standard error.
ParsedCommand UsageError(const std::string& what) {
  ParsedCommand command;
  command.message = "sorvane-cli: " + what + "\n" + kUsage + "Try 'sorvane-cli --help' for more information.\n";
  command.exitStatus = kExitUsage;
  return command;
}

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

struct OptionName {
  Option option;
  char shortName;  // 0: none
  std::string_view longName;
  bool takesValue;
};

// takesValue must agree with Apply: an option marked false is given an empty value there. The
// array size must match the rows, since a larger one compiles and adds zeroed entries with an
// empty long name.
constexpr std::array<OptionName, 15> kOptions{{
    {Option::kDryRun, 'n', "dry-run", false},
    {Option::kDeep, 0, "deep", false},
    {Option::kJobs, 'j', "jobs", true},
    {Option::kQuiet, 'q', "quiet", false},
    {Option::kMemoryLimit, 0, "memory-limit", true},
    {Option::kOutputDir, 0, "output-dir", true},
    {Option::kReport, 0, "report", true},
    {Option::kFilesFrom, 0, "files-from", true},
    {Option::kNull, '0', "null", false},
    {Option::kIncludeFixed, 0, "include-fixed", false},
    {Option::kHidden, 0, "hidden", false},
    {Option::kFollow, 0, "follow", false},
    {Option::kSkipExisting, 0, "skip-existing", false},
    {Option::kHelp, 'h', "help", false},
    {Option::kVersion, 'V', "version", false},
}};

// Case counts: 'V' is found and 'v' is not. The '0' of --null is the digit character, not the 0
// that marks an option without a short name.
const OptionName* FindShort(char c) {
  for (const OptionName& o : kOptions) {
    if (o.shortName == c) return &o;
  }
  return nullptr;
}

// The long option name is, or begins, uniquely; set ambiguous when it begins several.
const OptionName* FindLong(std::string_view name, bool& ambiguous) {
  ambiguous = false;
  const OptionName* found = nullptr;
  for (const OptionName& o : kOptions) {
    if (o.longName == name) return &o;
    // "--hi" begins only "hidden" and is accepted; "--h" begins both "hidden" and "help" and is
    // ambiguous. An empty name, from a word such as "--=x", begins every entry and so is ambiguous
    // too.
    if (o.longName.starts_with(name)) {
      if (found != nullptr) ambiguous = true;
      found = &o;
    }
  }
  return ambiguous ? nullptr : found;
}

bool ParseJobs(const std::string& text, int& jobs) {
  // Checking for digits first turns away the signs and spaces std::stoi would accept. Nine digits
  // give at most 999999999, which fits an int, so std::stoi cannot throw for range. Leading zeros
  // pass: "007" is 7. On failure jobs keeps its value.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return false;
  }
  const int value = std::stoi(text);
  if (value < 1 || value > kMaxJobs) return false;
  jobs = value;
  return true;
}

class Parser {
 public:
  Parser(const std::vector<std::string>& args, int defaultJobs) : args_(args), defaultJobs_(defaultJobs) {
    options_.jobs = defaultJobs;
  }

  ParsedCommand Parse() {
    bool optionsEnded = false;
    // The index is a member so that Long and Shorts can step over a value word; the loop's own
    // increment then moves past it.
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      // An empty word and a lone "-" count as paths, and so does everything after "--", even "-q"
      // or a second "--". Past this test arg has at least two characters, which the look at arg[1]
      // below needs.
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
#ifdef _WIN32
        if (!optionsEnded && arg == "/?") return {std::nullopt, HelpText(defaultJobs_), kExitOk};
#endif
        options_.sources.push_back({PathSource::kPath, arg});
        continue;
      }
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      std::optional<ParsedCommand> stop = arg[1] == '-' ? Long(arg) : Shorts(arg);
      // Whatever stops the parse first decides the result: "--help --bogus" prints the help, while
      // "--bogus --help" is a usage error.
      if (stop) return std::move(*stop);
    }
    // A --files-from list counts as a source, so it is enough without a path; whether the list
    // names anything is not known yet.
    if (options_.sources.empty()) return UsageError("no files or directories given");
    return {std::move(options_), "", kExitOk};
  }

 private:
  // "--name", "--name=value" or "--name value".
  std::optional<ParsedCommand> Long(const std::string& arg) {
    // Only the first '=' splits the word, so values may contain more. For "--report=a=b" equals is
    // 8, the name is the 6 characters from index 2, "report", and the value is "a=b".
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    bool ambiguous = false;
    const OptionName* option = FindLong(name, ambiguous);
    if (ambiguous) return UsageError("option '--" + name + "' is ambiguous");
    if (option == nullptr) return UsageError("unknown option '--" + name + "'");
    // Messages show the full name even when the user shortened it: "--mem=x" is reported as
    // '--memory-limit'.
    const std::string shown = "--" + std::string(option->longName);
    if (!option->takesValue) {
      if (equals != std::string::npos) return UsageError("option '" + shown + "' takes no value");
      return Apply(*option, "", shown);
    }
    if (equals != std::string::npos) return Apply(*option, arg.substr(equals + 1), shown);
    if (i_ + 1 >= args_.size()) return UsageError("option '" + shown + "' needs " + ValueName(*option));
    // The next word is taken whatever it looks like: "--report -" passes "-", and "--report
    // --quiet" names a file called "--quiet".
    return Apply(*option, args_[++i_], shown);
  }

  // "-qn", "-j4", "-qj 4": letters in a bundle, the first that takes a value
  // taking the rest of the word or the next word.
  std::optional<ParsedCommand> Shorts(const std::string& arg) {
    // For "-qj4", q is applied and j takes the remaining "4"; for "-qj 4", j ends the word and
    // takes the next one. There is no '=' form here: "-j=4" passes "=4", which ParseJobs refuses.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionName* option = FindShort(arg[k]);
      const std::string shown = std::string("-") + arg[k];
      if (option == nullptr) return UsageError("unknown option '" + shown + "'");
      if (!option->takesValue) {
        if (std::optional<ParsedCommand> stop = Apply(*option, "", shown)) return stop;
        continue;
      }
      if (k + 1 < arg.size()) return Apply(*option, arg.substr(k + 1), shown);
      if (i_ + 1 >= args_.size()) return UsageError("option '" + shown + "' needs " + ValueName(*option));
      return Apply(*option, args_[++i_], shown);
    }
    return std::nullopt;
  }

  // Completes the "needs ..." message when the value is missing; the default case serves --report
  // and --files-from.
  static std::string ValueName(const OptionName& option) {
    switch (option.option) {
      case Option::kJobs: return "a number of jobs";
      case Option::kMemoryLimit: return "a size";
      case Option::kOutputDir: return "a directory";
      default: return "a file";
    }
  }

  // A repeated option with a single value keeps the last one given, while --files-from adds a
  // source each time. Settings stored before an error do not matter, since the error result does
  // not carry options_.
  std::optional<ParsedCommand> Apply(const OptionName& option, const std::string& value, const std::string& shown) {
    switch (option.option) {
      case Option::kDryRun: options_.dryRun = true; break;
      case Option::kDeep: options_.deep = true; break;
      case Option::kQuiet: options_.quiet = true; break;
      // One flag for all lists, wherever it stands: main reads the lists after parsing, so -0 may
      // follow the --files-from it applies to.
      case Option::kNull: options_.nullSeparated = true; break;
      case Option::kIncludeFixed: options_.includeFixed = true; break;
      case Option::kHidden: options_.hidden = true; break;
      case Option::kFollow: options_.followLinks = true; break;
      case Option::kSkipExisting: options_.skipExisting = true; break;
      case Option::kHelp: return ParsedCommand{std::nullopt, HelpText(defaultJobs_), kExitOk};
      case Option::kVersion:
        return ParsedCommand{std::nullopt, std::string("sorvane-cli ") + kVersion + "\n", kExitOk};
      case Option::kJobs:
        if (!ParseJobs(value, options_.jobs)) {
          return UsageError("option '" + shown + "' needs a number of jobs from 1 to " + std::to_string(kMaxJobs) +
                            ", not '" + value + "'");
        }
        break;
      case Option::kMemoryLimit:
        options_.memoryLimit = ParseSize(value);
        // The empty result must be tested before it is dereferenced. The message writes the
        // minimum as 1M by hand, so it has to change along with kMinMemoryLimit.
        if (!options_.memoryLimit || *options_.memoryLimit < kMinMemoryLimit) {
          return UsageError("option '" + shown + "' needs a size of at least 1M, such as 512M or 4G, not '" +
                            value + "'");
        }
        break;
      case Option::kOutputDir:
        if (value.empty()) return UsageError("option '" + shown + "' needs a directory");
        options_.outputDir = value;
        break;
      case Option::kReport:
        if (value.empty()) return UsageError("option '" + shown + "' needs a file");
        // Kept as typed; main gives "-" its meaning as standard output and checks the name against
        // the movies.
        options_.report = value;
        break;
      case Option::kFilesFrom:
        if (value.empty()) return UsageError("option '" + shown + "' needs a file");
        // Lists share one vector with plain paths, which keeps the command line's order across
        // both kinds.
        options_.sources.push_back({PathSource::kList, value});
        break;
    }
    return std::nullopt;
  }

  // A reference, so the words must outlive the parser; ParseArguments uses it within a single
  // expression.
  const std::vector<std::string>& args_;
  int defaultJobs_;
  size_t i_ = 0;
  BatchOptions options_;
};

}  // namespace

// args must not include the program's name, or it would be taken for a path.
ParsedCommand ParseArguments(const std::vector<std::string>& args, int defaultJobs) {
  return Parser(args, defaultJobs).Parse();
}

// Reads a decimal number with an optional unit in powers of 1024, in either case. "1.5G" splits
// into "1.5" and "G", whose place 2 in the units gives a shift of 30, so the result is 1610612736.
std::optional<int64_t> ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
  const auto number = std::string_view(text).substr(0, digits);
  // At least one digit is required, because std::stold throws on text such as "" or "."; ".5G" and
  // "1." are accepted.
  if (std::count(number.begin(), number.end(), '.') > 1 ||
      std::none_of(number.begin(), number.end(), [](char c) { return c != '.'; })) {
    return std::nullopt;
  }
  std::string unit = text.substr(digits);
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  int shift = 0;
  if (!unit.empty()) {
    const std::string_view units = "KMGT";
    const size_t at = units.find(unit[0]);
    if (at == std::string_view::npos) {
      if (unit != "B") return std::nullopt;
    } else {
      shift = 10 * static_cast<int>(at + 1);
      const std::string rest = unit.substr(1);
      // "K", "KB", "KI" and "KIB" all mean 1024. A space before the unit is refused, since it
      // would be the unit's first character.
      if (!rest.empty() && rest != "B" && rest != "I" && rest != "IB") return std::nullopt;
    }
  }
  const long double bytes = std::stold(text.substr(0, digits)) * std::ldexp(1.0L, shift);
  // Checked while still floating point, because converting a value beyond int64_t is undefined:
  // "8388608T" is 2 to the 63rd and is refused here. Less than one byte is refused as well.
  if (!(bytes >= 1) || bytes > static_cast<long double>(INT64_MAX / 2)) return std::nullopt;
  // The fraction of a byte is dropped: "1.3K" is 1331.2 and gives 1331.
  return static_cast<int64_t>(bytes);
}

}  // namespace sorvane::cli
