/*
 * Turns the batch command's argument words into a ParsedCommand: options for a run, or a text to
 * print with its exit status. The name lookups and the help layout read one static table, but a
 * new row also needs an Option enumerator and a case in Apply. Parser walks the words once, left
 * to right, with an index that the long and short readers move on when a value sits in the next
 * word; both pass what they find to Apply. The first usage error, --help or --version ends the
 * walk, and the options gathered until then are dropped.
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

// Opens the help text and follows the error line of a usage error. It ends with its own newline,
// so what comes after it starts a new line.
constexpr const char* kUsage = "Usage: sorvane-cli [OPTION]... PATH...\n";

// The manual texts are roff, as they stand in the page's OPTIONS section.
constexpr std::array<OptionDef, 15> kOptions{{
    {Option::kDryRun, 'n', "dry-run", "", "", "do everything but write the repaired copies",
     R"roff(Do everything but write the repaired copies.
The written line becomes
.RI \(lq 書出省略（試行のみ）：[ dir /Fixed_ name ]\(rq.)roff"},
    {Option::kDeep, 0, "deep", "", "",
     "also repair the counts the default leaves: every shape tag (DefineShape2, 3 and 4, DefineMorphShape "
     "and DefineMorphShape2) read to its last record, NewStyles arrays in its shape records included",
     R"roff(Repair deeply: besides the style arrays at the head of DefineShape3 and
DefineMorphShape, where the default repair stops, read every shape tag to its
last shape record and repair every extended count of 254 or less in it: the
head arrays of DefineShape2 (tag 22), DefineShape3, DefineShape4 (tag 83),
DefineMorphShape and DefineMorphShape2 (tag 84), and the FillStyles and
LineStyles arrays of every StyleChangeRecord with NewStyles in the shape
records of DefineShape2, 3 and 4.
Each repaired count is one fix of the count line; a morph shape's Offset goes
down by 2 for each.
A shape tag that does not read to its end this way (records past the tag, no
EndShapeRecord, NewStyles in a morph shape, an Offset that misses the end
edges, a fill type the format does not define) is left to the default repair,
and the file's log then has the line
.RI \(lq 深部修正を見送ったタグ： n 個\(rq
before its outcome.
Off unless given.)roff"},
    {Option::kJobs, 'j', "jobs", "N", "a number of jobs",
     "repair N files at a time, 1 to {max-jobs} (default: {default-jobs}, the CPUs this process may use)",
     R"roff(Repair
.I N
files at a time, 1 to {max-jobs} (the default is the number of CPUs this process
may use: those of its affinity mask, as
.B taskset
sets it, fewer under a CPU quota of its cgroup).
The output stays in argument order whatever
.I N
is.)roff"},
    {Option::kQuiet, 'q', "quiet", "", "", "print only errors and written files",
     R"roff(Print only errors (the read line and the error line) and written files (the
written line), and no summary.)roff"},
    {Option::kMemoryLimit, 0, "memory-limit", "SIZE", "a size",
     "hold at most SIZE of movie data at once, such as 512M or 4G (default: the memory this process may use); "
     "a file that would pass it waits for others",
     R"roff(Hold at most
.I SIZE
of movie data at once, for all the files in progress together.
.I SIZE
is a number, with a fraction if need be, and a unit:
.BR K ,
.BR M ,
.B G
or
.B T
(powers of 1024, also written
.BR KB ,
.B KiB
and so on) or none for bytes, such as
.B 512M
or
.BR 4G .
At least 1M.
The default is the memory this process may use: the physical memory, lowered
to the limit of the control group it runs in and to its address\-space limit,
less an eighth (at least 128 MiB) for the rest of the program.
A file that would pass the limit waits until others have given memory back;
a file that cannot fit even alone gets the line
.RB \(lq "\[u3000]ファイルが大きすぎます（メモリーの上限 \fISIZE\fP に収まりません）" \(rq.)roff"},
    {Option::kOutputDir, 0, "output-dir", "DIR", "a directory",
     "write each copy under DIR, with the file's path below the argument it was found under",
     R"roff(Write each copy under
.I DIR
instead of beside its input, at the file's path below the argument it was
found under: a file argument gives
.IB DIR /Fixed_ name\fR,
a relative path in a
.B \-\-files\-from
list keeps that path, unless it climbs out with
.B ..
(it then keeps only its name), and an absolute one keeps its whole path, as
.B cp \-\-parents
does.
The directories are created as needed, and nothing is written in the inputs'
tree.
Below
.I DIR
no symbolic link is followed: a link in the way gives that file the write
error line, naming the link.
When two inputs would meet at one name, the first of them that makes a copy
keeps it; a later one that would replace it is refused with the write error
line (inputs that make no copy never meet).)roff"},
    {Option::kReport, 0, "report", "FILE", "a file",
     "write a JSON Lines record of every file to FILE ('-': standard output; the log lines then go to "
     "standard error)",
     R"roff(Write a record of every file to
.I FILE
in JSON Lines: one object a line, in the order of the output, each written as
soon as its file is done (see
.BR REPORT ).
With
.B \-
the records go to standard output, and the log lines to standard error.
A
.I FILE
that would replace a movie or a copy is refused as a usage error, before
anything is written: one that is one of the movies to repair, ends in
.I .swf
in any case, is an existing file that begins as an SWF movie, or is the name
of a copy the run would write (the slip
.B \-\-report *.swf
puts the first movie there).
A report that cannot be written says why.)roff"},
    {Option::kFilesFrom, 0, "files-from", "FILE", "a file",
     "also take the paths listed in FILE, one a line ('-': standard input)",
     R"roff(Also take the paths listed in
.IR FILE ,
one a line (a carriage return before the newline is dropped; empty lines
are skipped; a NUL byte refuses the list, which then wants
.BR \-0 ),
as if they were arguments;
.B \-
reads the list from standard input.
It can be given more than once.)roff"},
    {Option::kNull, '0', "null", "", "", "--files-from paths end with NUL, not newline",
     R"roff(The paths of
.B \-\-files\-from
lists end with a NUL byte, not a newline, as
.B find \-print0
writes them.)roff"},
    {Option::kIncludeFixed, 0, "include-fixed", "", "", "search files whose names begin with \"Fixed_\" too", ""},
    {Option::kHidden, 0, "hidden", "", "", "search hidden files and directories too", ""},
    {Option::kFollow, 0, "follow", "", "",
     "follow the links a search finds, to files and to directories (links named as arguments always are)",
     R"roff(Also follow the symbolic links a search finds, to files and to directories;
each directory is entered once, so a link back up is no loop.
A link named as an argument is always followed.)roff"},
    {Option::kSkipExisting, 0, "skip-existing", "", "",
     "leave a file alone when its copy already stands and is newer than it, to go on after an interrupted run",
     R"roff(Leave a file alone when its copy already stands (a regular file, not a link)
and is newer than the input, so that a run over a large collection that was
interrupted can go on where it stopped; copies are whole or absent, so a
standing copy is a finished one.
The file gets its read line and
.RI 書出省略（既に新しいコピーがあります）：[ copy ] ,
and the record the outcome
.BR skipped .)roff"},
    {Option::kHelp, 'h', "help", "", "", "print this help and exit", R"roff(Print the usage and the options, and exit.)roff"},
    {Option::kVersion, 'V', "version", "", "", "print the version and exit",
     R"roff(Print the version
.RB (\(lq "sorvane\-cli {version}" \(rq)
and exit.)roff"},
}};

// Replaces from wherever it occurs, left to right, going on behind the inserted text so that a
// replacement is not scanned again. from must not be empty: an empty one is found at every
// position, and the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// --help's option lines: the names from column 2, the text from column 27,
// wrapped so that no line passes 78 columns.
std::string OptionLines(int defaultJobs) {
  constexpr size_t kTextColumn = 27;
  constexpr size_t kWidth = 78;
  std::string lines;
  for (const OptionDef& o : kOptions) {
    std::string line = "  ";
    if (o.shortName != 0) {
      line += {'-', o.shortName, ',', ' '};
    } else {
      line += "    ";
    }
    line += "--";
    line += o.longName;
    if (!o.argument.empty()) {
      line += '=';
      line += o.argument;
    }
    // The placeholders are filled in before the text is wrapped, since the line breaks depend on
    // its final length. FillIn leaves {default-jobs} alone, because that number comes from the
    // caller and not from a constant.
    std::string text = FillIn(o.help);
    ReplaceAll(text, "{default-jobs}", std::to_string(defaultJobs));
    // Two blanks must fit between the names and the text. The longest names now, those of
    // --memory-limit=SIZE, take 25 columns with their indent, and 25 + 2 = 27 just fits; one
    // character more would put them on a line of their own.
    if (line.size() + 2 > kTextColumn) {
      lines += line + "\n";
      line.clear();
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.size();
      // The text has 78 - 27 = 51 columns. A longer remainder is cut at the last space at or
      // before start + 51, so the piece has 51 characters at most. Lengths are bytes, which equal
      // columns only while the help texts are ASCII.
      if (kTextColumn + (end - start) > kWidth) {
        end = text.rfind(' ', start + (kWidth - kTextColumn));
        // Without a usable space the next word alone is wider than the column. It is kept whole
        // and runs past the margin, up to the next space or the end of the text, so that the loop
        // still moves forward.
        if (end == std::string::npos || end <= start) end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
      }
      // Pads the names to the text column on the first line. line is emptied after each piece, so
      // the later ones get 27 blanks here.
      line.resize(kTextColumn, ' ');
      lines += line + text.substr(start, end - start) + "\n";
      line.clear();
      // Steps over the space at the cut. After the last piece start is size + 1, which ends the
      // loop.
      start = end + 1;
    }
  }
  return lines;
}

// Parser passes the same defaultJobs that it starts its own job count from, so the number shown is
// the one a run without --jobs gets.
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
         "\n" +
         OptionLines(defaultJobs) +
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

// Leaves batch empty, which is how the caller tells this from a run. what is the middle of the
// line, so it comes without the program's name and without a newline.
ParsedCommand UsageError(const std::string& what) {
  ParsedCommand command;
  command.message = "sorvane-cli: " + what + "\n" + kUsage + "Try 'sorvane-cli --help' for more information.\n";
  command.exitStatus = kExitUsage;
  return command;
}

// Rows without a short name hold 0, which no letter equals, so a long-only option is not found
// this way.
const OptionDef* FindShort(char c) {
  for (const OptionDef& o : kOptions) {
    if (o.shortName == c) return &o;
  }
  return nullptr;
}

// The options whose long name is, or begins with, name: the one of that very
// name alone when there is one.
std::vector<const OptionDef*> FindLong(std::string_view name) {
  std::vector<const OptionDef*> found;
  for (const OptionDef& o : kOptions) {
    // An exact name drops the partial matches gathered so far. An option whose name extends
    // another's therefore does not make the shorter one ambiguous.
    if (o.longName == name) return {&o};
    if (o.longName.starts_with(name)) found.push_back(&o);
  }
  return found;
}

bool ParseJobs(const std::string& text, int& jobs) {
  // Nine digits at most keep std::stoi within a 32-bit int, so it does not throw. Signs and blanks
  // fail the digit test, while leading zeros pass: "004" is 4. jobs is changed only on success.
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

// Good for one call of Parse, which moves options_ out at its end. It keeps a reference to the
// argument vector, which must outlive it.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, int defaultJobs) : args_(args), defaultJobs_(defaultJobs) {
    options_.jobs = defaultJobs;
  }

  ParsedCommand Parse() {
    bool optionsEnded = false;
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      // A lone "-" and an empty word are shorter than two characters and so count as paths. After
      // "--" every word is a path, "-q" included.
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
#ifdef _WIN32
        // The way Windows commands are asked for help. After "--" it is a path like any other
        // word.
        if (!optionsEnded && arg == "/?") return {std::nullopt, HelpText(defaultJobs_), kExitOk};
#endif
        options_.sources.push_back({PathSource::kPath, arg});
        continue;
      }
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      // A result with a value ends the parse, so whichever comes first decides: "-h --bogus"
      // prints the help, "--bogus -h" the error.
      std::optional<ParsedCommand> stop = arg[1] == '-' ? Long(arg) : Shorts(arg);
      if (stop) return std::move(*stop);
    }
    // A --files-from list counts as a source whatever it holds, since lists are not read during
    // parsing.
    if (options_.sources.empty()) return UsageError("no files or directories given");
    return {std::move(options_), "", kExitOk};
  }

 private:
  // "--name", "--name=value" or "--name value".
  std::optional<ParsedCommand> Long(const std::string& arg) {
    // Only the first '=' splits, so a value may contain others: "--report=a=b" names the file
    // "a=b". The word begins with "--", so equals is at least 2 and equals - 2 does not wrap
    // around.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::vector<const OptionDef*> found = FindLong(name);
    // Must come before the ambiguity check: "--=x" gives an empty name, which every long name
    // begins with, and the message would list the whole table.
    if (name.empty()) return UsageError("unknown option '" + arg + "'");
    if (found.empty()) return UsageError("unknown option '--" + name + "'");
    if (found.size() > 1) {
      // As GNU getopt words it, the candidates in alphabetical order.
      std::vector<std::string_view> names;
      // The table's order is not alphabetical: "--h" finds hidden before help, and the message
      // names '--help' first.
      for (const OptionDef* o : found) names.push_back(o->longName);
      std::sort(names.begin(), names.end());
      std::string what = "option '--" + name + "' is ambiguous; possibilities:";
      for (std::string_view n : names) what += " '--" + std::string(n) + "'";
      return UsageError(what);
    }
    const OptionDef* option = found.front();
    // Errors give the full name even when the option was shortened: "--mem=x" is reported as
    // '--memory-limit'.
    const std::string shown = "--" + std::string(option->longName);
    if (option->argument.empty()) {
      // Looks for the '=' itself and not for a value, so "--deep=" is refused just like
      // "--deep=1".
      if (equals != std::string::npos) return UsageError("option '" + shown + "' takes no value");
      return Apply(*option, "", shown);
    }
    // "--report=" counts as giving a value, though an empty one, and Apply refuses it. Only a word
    // without '=' takes the next word.
    if (equals != std::string::npos) return Apply(*option, arg.substr(equals + 1), shown);
    if (i_ + 1 >= args_.size()) return UsageError("option '" + shown + "' needs " + std::string(option->needs));
    // Moves i_ past the value, so that Parse does not read it as a word of its own. The value is
    // taken whatever it looks like: "--report -" works, and "--output-dir --deep" names a
    // directory "--deep".
    return Apply(*option, args_[++i_], shown);
  }

  // "-qn", "-j4", "-qj 4": letters in a bundle, the first that takes a value
  // taking the rest of the word or the next word.
  std::optional<ParsedCommand> Shorts(const std::string& arg) {
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionDef* option = FindShort(arg[k]);
      const std::string shown = std::string("-") + arg[k];
      if (option == nullptr) return UsageError("unknown option '" + shown + "'");
      if (option->argument.empty()) {
        // Letters take effect one by one, so in "-qh" q is already set when h ends the parse.
        if (std::optional<ParsedCommand> stop = Apply(*option, "", shown)) return stop;
        continue;
      }
      // The rest of the word is the value as it stands: "-j4" gives "4", but "-j=4" gives "=4",
      // which ParseJobs refuses.
      if (k + 1 < arg.size()) return Apply(*option, arg.substr(k + 1), shown);
      if (i_ + 1 >= args_.size()) return UsageError("option '" + shown + "' needs " + std::string(option->needs));
      // "-qj 4" ends here: j is the last letter, so the next word is its value, and i_ moves past
      // it as in Long.
      return Apply(*option, args_[++i_], shown);
    }
    return std::nullopt;
  }

  // Stores one option and returns a command only when parsing must stop. value is empty for an
  // option that takes none, and shown is the spelling for messages. A repeated option replaces its
  // earlier value, so "-j2 -j8" asks for 8 jobs, but each --files-from adds a source.
  std::optional<ParsedCommand> Apply(const OptionDef& option, const std::string& value, const std::string& shown) {
    // There is no default case, so that a compiler can warn when an enumerator is not handled.
    switch (option.option) {
      case Option::kDryRun: options_.dryRun = true; break;
      case Option::kDeep: options_.deep = true; break;
      case Option::kQuiet: options_.quiet = true; break;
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
        // A size that cannot be read and one that is too small get the same message: "100" is 100
        // bytes and "0.5M" is 524288, both below 1048576. The value stored above does no harm
        // then, since options_ is not returned with an error.
        if (!options_.memoryLimit || *options_.memoryLimit < kMinMemoryLimit) {
          return UsageError("option '" + shown + "' needs a size of at least 1M, such as 512M or 4G, not '" +
                            value + "'");
        }
        break;
      case Option::kOutputDir:
        // The value is empty after "--output-dir=" or when the next word is empty. Stored, it
        // would still count as a directory given, because the optional would hold a value.
        if (value.empty()) return UsageError("option '" + shown + "' needs " + std::string(option.needs));
        options_.outputDir = value;
        break;
      case Option::kReport:
        if (value.empty()) return UsageError("option '" + shown + "' needs " + std::string(option.needs));
        options_.report = value;
        break;
      case Option::kFilesFrom:
        if (value.empty()) return UsageError("option '" + shown + "' needs " + std::string(option.needs));
        // Lists share one vector with the plain paths, so "a --files-from=l b" keeps its order: a,
        // the list l, b.
        options_.sources.push_back({PathSource::kList, value});
        break;
    }
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  int defaultJobs_;
  // The index of the word being read. It is a member because Long and Shorts move it on when they
  // take the next word.
  size_t i_ = 0;
  BatchOptions options_;
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const OptionDef> OptionTable() { return kOptions; }

std::string FillIn(std::string_view text) {
  std::string filled(text);
  ReplaceAll(filled, "{max-jobs}", std::to_string(kMaxJobs));
  ReplaceAll(filled, "{version}", kVersion);
  return filled;
}

ParsedCommand ParseArguments(const std::vector<std::string>& args, int defaultJobs) {
  // The Parser lives only for this expression, within the lifetime of args, and the result owns
  // its strings.
  return Parser(args, defaultJobs).Parse();
}

// Splits the text into a leading run of digits and points and a unit, then multiplies the two:
// "1.5G" is 1.5 * 2^30 = 1610612736.
std::optional<int64_t> ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
  const auto number = std::string_view(text).substr(0, digits);
  // Wants at most one point and at least one digit. "1.2.3" and "." end here, and so do "" and
  // "-5", whose run is empty, as none_of is true of an empty range. ".5M" passes.
  if (std::count(number.begin(), number.end(), '.') > 1 ||
      std::none_of(number.begin(), number.end(), [](char c) { return c != '.'; })) {
    return std::nullopt;
  }
  std::string unit = text.substr(digits);
  // Changes ASCII letters only, whatever the locale, so that "kib", "KiB" and "KIB" compare alike
  // below.
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  int shift = 0;
  if (!unit.empty()) {
    const std::string_view units = "KMGT";
    const size_t at = units.find(unit[0]);
    if (at == std::string_view::npos) {
      // Without a scale letter only "B" is a unit: "100B" is 100 bytes, while "100iB" is refused.
      if (unit != "B") return std::nullopt;
    } else {
      // Each letter is a further factor of 1024: K at index 0 gives a shift of 10, T at index 3
      // one of 40.
      shift = 10 * static_cast<int>(at + 1);
      const std::string rest = unit.substr(1);
      if (!rest.empty() && rest != "B" && rest != "I" && rest != "IB") return std::nullopt;
    }
  }
  const long double bytes = std::stold(text.substr(0, digits)) * std::ldexp(1.0L, shift);
  // Checked before the conversion, because converting a floating value outside the range of
  // int64_t is undefined. The ceiling is half that range, so "5000000T", about 5.5 * 10^18, is
  // refused.
  if (!(bytes >= 1) || bytes > static_cast<long double>(INT64_MAX / 2)) return std::nullopt;
  // Drops a fraction of a byte: "1.7" becomes 1.
  return static_cast<int64_t>(bytes);
}

}  // namespace sorvane::cli
