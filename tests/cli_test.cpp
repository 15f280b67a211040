// The batch command end to end, run as a user runs it: from a folder, with
// paths relative to it, so that the output reads as the user sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <tuple>

#include "cli/batch.h"
#include "cli/printer.h"
#include "cli/report.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

std::string Quote(const std::string& text) {
  std::string quoted(1, '\'');
  for (char c : text) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

// Runs a shell command line in bash; standard error is kept apart.
Result RunCommand(const std::string& command, const fs::path& errFile) {
  const std::string line = "bash -c " + Quote(command) + " 2>" + Quote(errFile.string());
  Result result;
  std::FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.out.append(chunk, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (fs::exists(errFile)) result.err = ReadText(errFile);
  return result;
}

std::string CliLine(const std::vector<std::string>& args) {
  std::string command = Quote(SORVANE_CLI_PATH);
  for (const std::string& arg : args) {
    command += ' ';
    command += Quote(arg);
  }
  return command;
}

const Tag kBroken{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0xFF, 0x00, 0x00}, 0)};
const Tag kFixed{32, Shape3Body({0x01}, 1, {0x00}, 0)};
const Tag kEnd{0, {}};

class BatchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "movies/sub");
    WriteFile(dir_ / "movies/plain_ok.swf", MakeMovie(PlainBody({kFixed, kEnd})));
    WriteFile(dir_ / "movies/plain_broken.swf", MakeMovie(PlainBody({kBroken, kEnd})));
    WriteFile(dir_ / "movies/sub/compressed.SWF", MakeMovie(PlainBody({kBroken, kBroken, kEnd}), 'C'));
    // Ends after FrameRate, inside the movie header.
    WriteFile(dir_ / "movies/truncated.swf", Bytes{'F', 'W', 'S', 9, 40, 0, 0, 0, 0x00, 0x00, 0x18});
    WriteFile(dir_ / "movies/日本語の動画.swf", MakeMovie(PlainBody({kBroken, kEnd})));
    WriteFile(dir_ / "movies/readme.txt", Bytes{'h', 'i'});
    WriteFile(dir_ / "notes.txt", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'});
  }

  // The batch command in the test's folder; prefix goes before it on the
  // command line (a umask, a user to run as), suffix after it (a pipe).
  Result Run(const std::vector<std::string>& args, const std::string& prefix = "",
             const std::string& suffix = "") {
    return RunShell(prefix + CliLine(args) + suffix);
  }
  Result RunShell(const std::string& command) {
    return RunCommand("cd " + Quote(dir_.path().string()) + " && " + command,
                      dir_.path().parent_path() / (dir_.path().filename().string() + ".err"));
  }

  static std::vector<std::string> Args(std::initializer_list<std::string> options) {
    std::vector<std::string> args(options);
    for (const char* path : {"movies", "notes.txt", "missing.swf"}) args.push_back(path);
    return args;
  }

  // setpriv prefix that runs the command as an unprivileged user when the
  // tests run as root (whom permissions do not stop).
  std::string Unprivileged() {
    if (::geteuid() != 0) return "";
    fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove(dir_.path().parent_path() / (dir_.path().filename().string() + ".err"), ignored);
  }

  TempDir dir_;
};

const char* kExpected =
    "\n読込：[movies/plain_broken.swf]\nスキャン中・・・100%\n2箇所を修正しました\n書出：[movies/Fixed_plain_broken.swf]\n"
    "\n読込：[movies/plain_ok.swf]\nスキャン中・・・100%\n修正箇所はありません\n"
    "\n読込：[movies/sub/compressed.SWF]\nスキャン中・・・100%\n4箇所を修正しました\n"
    "書出：[movies/sub/Fixed_compressed.SWF]\n"
    "\n読込：[movies/truncated.swf]\n　ファイルが壊れています（ムービーヘッダーの途中でデータが終わっています）\n"
    "\n読込：[movies/日本語の動画.swf]\nスキャン中・・・100%\n2箇所を修正しました\n書出：[movies/Fixed_日本語の動画.swf]\n"
    "\n読込：[notes.txt]\n　SWFファイルではありません\n"
    "\n読込：[missing.swf]\n　ファイルを開けません（見つかりません）\n";

TEST_F(BatchCommand, RepairsADirectoryAndReportsEveryFileInOrderByItsPath) {
  const Result result = Run(Args({}));
  EXPECT_EQ(result.out, kExpected);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "sorvane-cli: 7 files: 3 repaired, 1 with nothing to repair, 1 not SWF, 2 failed\n");
  EXPECT_EQ(ReadFile(dir_ / "movies/Fixed_plain_broken.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  EXPECT_EQ(ReadFile(dir_ / "movies/sub/Fixed_compressed.SWF"),
            MakeMovie(PlainBody({kFixed, kFixed, kEnd}), 'C'));
  EXPECT_EQ(ReadFile(dir_ / "movies/Fixed_日本語の動画.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  EXPECT_FALSE(fs::exists(dir_ / "movies/Fixed_plain_ok.swf"));
  EXPECT_FALSE(fs::exists(dir_ / "movies/Fixed_truncated.swf"));
}

TEST_F(BatchCommand, OutputIsTheSameWhateverTheNumberOfJobs) {
  const Result one = Run(Args({"--dry-run", "--jobs", "1"}));
  const Result eight = Run(Args({"--dry-run", "--jobs=8"}));
  EXPECT_EQ(one.out, eight.out);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(eight.status, 1);
  EXPECT_NE(one.out.find("書出省略（試行のみ）：[movies/sub/Fixed_compressed.SWF]"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("Fixed_", 0), std::string::npos)
        << "a dry run wrote " << entry.path();
  }
}

TEST_F(BatchCommand, QuietPrintsOnlyErrorsAndWrittenFiles) {
  const Result result = Run(Args({"--quiet"}));
  EXPECT_EQ(result.out,
            "書出：[movies/Fixed_plain_broken.swf]\n書出：[movies/sub/Fixed_compressed.SWF]\n"
            "読込：[movies/truncated.swf]\n　ファイルが壊れています（ムービーヘッダーの途中でデータが終わっています）\n"
            "書出：[movies/Fixed_日本語の動画.swf]\n"
            "読込：[notes.txt]\n　SWFファイルではありません\n"
            "読込：[missing.swf]\n　ファイルを開けません（見つかりません）\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

TEST_F(BatchCommand, ASecondRunLeavesOutTheCopiesAndHiddenEntriesUnlessAsked) {
  ASSERT_EQ(Run({"-q", "movies"}).status, 1);
  fs::create_directories(dir_ / "movies/.Trash-0");
  WriteFile(dir_ / "movies/.Trash-0/old.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  WriteFile(dir_ / "movies/.hidden.swf", MakeMovie(PlainBody({kFixed, kEnd})));

  const Result again = Run({"--dry-run", "movies"});
  EXPECT_EQ(again.out.find("読込：[movies/Fixed_"), std::string::npos) << "a copy was read again:\n" << again.out;
  EXPECT_EQ(again.out.find("hidden"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Trash"), std::string::npos) << again.out;

  const Result everything = Run({"--dry-run", "--include-fixed", "--hidden", "movies"});
  EXPECT_NE(everything.out.find("読込：[movies/Fixed_plain_broken.swf]\nスキャン中・・・100%\n修正箇所はありません"),
            std::string::npos)
      << everything.out;
  EXPECT_NE(everything.out.find("読込：[movies/.Trash-0/old.swf]"), std::string::npos);
  EXPECT_NE(everything.out.find("読込：[movies/.hidden.swf]"), std::string::npos);

  // A file named on the command line is processed whatever its name.
  const Result named = Run({"movies/Fixed_plain_broken.swf", "movies/.hidden.swf"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out,
            "\n読込：[movies/Fixed_plain_broken.swf]\nスキャン中・・・100%\n修正箇所はありません\n"
            "\n読込：[movies/.hidden.swf]\nスキャン中・・・100%\n修正箇所はありません\n");
}

TEST_F(BatchCommand, NothingIsSkippedInSilence) {
  // Two movies of one name in different folders are told apart by their paths.
  fs::create_directories(dir_ / "nest/a");
  fs::create_directories(dir_ / "nest/b");
  fs::create_directories(dir_ / "nest/locked/inner");
  fs::create_directories(dir_ / "empty/sub");
  WriteFile(dir_ / "nest/a/movie.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  WriteFile(dir_ / "nest/b/movie.swf", MakeMovie(PlainBody({kFixed, kEnd})));
  WriteFile(dir_ / "nest/locked/inner/movie.swf", MakeMovie(PlainBody({kFixed, kEnd})));
  WriteFile(dir_ / "empty/sub/notes.txt", Bytes{'x'});
  ASSERT_EQ(::mkfifo((dir_ / "nest/b/pipe.swf").c_str(), 0644), 0);
  // A link is left out of a search (and counted), broken or not.
  fs::create_symlink("nowhere.swf", dir_ / "nest/b/broken.swf");
  fs::permissions(dir_ / "nest/a", fs::perms::all, fs::perm_options::add);
  fs::permissions(dir_ / "nest/locked", fs::perms::none);
  const Result result = Run({"-n", "nest", "nodir/", "empty"}, Unprivileged());
  fs::permissions(dir_ / "nest/locked", fs::perms::owner_all);
  EXPECT_EQ(result.out,
            "\n読込：[nest/a/movie.swf]\nスキャン中・・・100%\n2箇所を修正しました\n"
            "書出省略（試行のみ）：[nest/a/Fixed_movie.swf]\n"
            "\n読込：[nest/b/movie.swf]\nスキャン中・・・100%\n修正箇所はありません\n"
            "\n読込：[nest/b/pipe.swf]\n　ファイルを開けません（通常のファイルではありません）\n"
            "\n読込：[nest/locked]\n　ファイルを開けません（アクセスが拒否されました）\n"
            "\n読込：[nodir/]\n　ファイルを開けません（見つかりません）\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("sorvane-cli: no .swf file found in 'empty'\n"), std::string::npos) << result.err;

  // An empty folder alone is no failure.
  const Result empty = Run({"empty"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "sorvane-cli: no .swf file found in 'empty'\n"
            "sorvane-cli: 0 files: 0 repaired, 0 with nothing to repair, 0 not SWF, 0 failed\n");
}

TEST_F(BatchCommand, ADryRunSaysWhenTheCopyCouldNotBeWritten) {
  fs::create_directories(dir_ / "ro");
  fs::create_directories(dir_ / "dir/Fixed_b.swf");  // a folder where the copy would go
  WriteFile(dir_ / "ro/a.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  WriteFile(dir_ / "dir/b.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  fs::permissions(dir_ / "ro", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const Result result = Run({"-n", "ro/a.swf", "dir/b.swf"}, Unprivileged());
  EXPECT_EQ(result.out,
            "\n読込：[ro/a.swf]\nスキャン中・・・100%\n2箇所を修正しました\n"
            "　ファイルを書き出せません（アクセスが拒否されました）\n"
            "\n読込：[dir/b.swf]\nスキャン中・・・100%\n2箇所を修正しました\n"
            "　ファイルを書き出せません（フォルダーです）\n");
  EXPECT_EQ(result.status, 1);
}

// What the dry run says is what the real run then does.
TEST_F(BatchCommand, ADryRunAnswersAsTheRealRun) {
  fs::create_directories(dir_ / "linked/target");
  WriteFile(dir_ / "linked/c.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  fs::create_directory_symlink("target", dir_ / "linked/Fixed_c.swf");  // a link to a folder is replaced
  WriteFile(dir_ / "afile", Bytes{'x'});                                  // a file where a folder must go
  for (const auto& [args, says, status] :
       {std::tuple{std::vector<std::string>{"linked/c.swf"}, std::string("書出"), 0},
        {{"--output-dir", "afile/sub", "movies/plain_broken.swf"}, "　ファイルを書き出せません（フォルダーではありません：afile）", 1}}) {
    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), "-n");
    const Result trial = Run(dry);
    const Result real = Run(args);
    SCOPED_TRACE(real.out);
    EXPECT_EQ(real.status, status);
    EXPECT_EQ(trial.status, status) << trial.out;
    EXPECT_NE(real.out.find(says), std::string::npos);
    EXPECT_NE(trial.out.find(says), std::string::npos) << trial.out;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "linked/Fixed_c.swf")));
}

TEST_F(BatchCommand, ACopyTakesTheInputsPermissions) {
  for (const auto& [name, mode] : {std::pair{"private.swf", 0600}, {"group.swf", 0640}, {"public.swf", 0644}}) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / name, MakeMovie(PlainBody({kBroken, kEnd})));
    ASSERT_EQ(::chmod((dir_ / name).c_str(), static_cast<mode_t>(mode)), 0);
    ASSERT_EQ(Run({"-q", name}, "umask 022; ").status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / ("Fixed_" + std::string(name))).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode));
  }
}

TEST_F(BatchCommand, AClosedOutputStopsThePrintingNotTheRepairs) {
  fs::create_directories(dir_ / "many");
  const auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "m%d.swf", 100 + i);
    return std::string(text);
  };
  for (int i = 0; i < 60; ++i) WriteFile(dir_ / "many" / name(i), MakeMovie(PlainBody({kBroken, kEnd})));
  const Result result = Run({"-j", "2", "many"}, "", " | head -1; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\n");
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(ReadFile(dir_ / "many" / ("Fixed_" + name(i))), MakeMovie(PlainBody({kFixed, kEnd})));
  }

  // Standard output or error closed outright: no file opened later takes
  // their place, so nothing of the log or the record lands in a copy.
  for (const std::string& closed : {std::string(" >&-"), std::string(" --report - 2>&- >/dev/null")}) {
    SCOPED_TRACE(closed);
    for (int i = 0; i < 60; ++i) fs::remove(dir_ / "many" / ("Fixed_" + name(i)));
    EXPECT_EQ(Run({"-j", "4", "many"}, "", closed).status, 0);
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(ReadFile(dir_ / "many" / ("Fixed_" + name(i))), MakeMovie(PlainBody({kFixed, kEnd})));
    }
  }
}

TEST_F(BatchCommand, AnOutputThatFailsOtherwiseIsReportedButTheRepairsGoOn) {
  const Result result = Run({"movies/plain_broken.swf"}, "", " >/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("sorvane-cli: the log could not be written in full: No space left on device"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(dir_ / "movies/Fixed_plain_broken.swf"));
  const Result dry = Run({"-n", "movies"});
  EXPECT_NE(dry.err.find("3 to repair (nothing written), 1 with nothing to repair"), std::string::npos) << dry.err;
}

// The batch command's output escaper and the log's name escaper agree on
// every character of valid UTF-8 (the first also escapes bytes that are not
// UTF-8), so a name reads the same in the window, on the page and here.
TEST(OutputEscaping, AgreesWithTheLogsOnEveryCharacter) {
  size_t escaped = 0;
  for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string text;
    if (code < 0x80) {
      text = {static_cast<char>(code)};
    } else if (code < 0x800) {
      text = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      text = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
              static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      text = {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
    const std::string shown = cli::EscapeForOutput(text);
    ASSERT_EQ(shown, EscapeControlCharacters(text)) << std::hex << code;
    if (shown != text) ++escaped;
  }
  // C0 (32), DEL, C1 (32) and the nine bidirectional controls.
  EXPECT_EQ(escaped, 32u + 1 + 32 + 9);
}

TEST_F(BatchCommand, NamesThatAreNotUtf8AreShownEscapedAndOpenedByTheirRealName) {
  // Latin-1, a C0 control character and a C1 one (U+0085 in UTF-8).
  const std::string name = "caf\xE9\x1B\xC2\x85.swf";
  WriteFile(dir_ / name, MakeMovie(PlainBody({kBroken, kEnd})));
  const Result result = Run({name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "\n読込：[caf\\xe9\\x1b\\xc2\\x85.swf]\nスキャン中・・・100%\n2箇所を修正しました\n"
            "書出：[Fixed_caf\\xe9\\x1b\\xc2\\x85.swf]\n");
  EXPECT_EQ(ReadFile(dir_ / ("Fixed_" + name)), MakeMovie(PlainBody({kFixed, kEnd})));
}

TEST_F(BatchCommand, OptionsAreReadAsGnuToolsReadThem) {
  const std::string dryQuiet = Run({"-q", "-n", "movies"}).out;
  ASSERT_NE(dryQuiet.find("書出省略"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-qn", "movies"}, {"-nq", "movies"}, {"-qnj4", "movies"}, {"-qnj", "4", "movies"},
        {"--quiet", "--dry", "--jobs=4", "movies"}, {"-q", "--dry-run", "-j4", "--", "movies"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.out, dryQuiet) << args[0];
    EXPECT_EQ(result.status, 1);
  }
  // After "--" a name that looks like an option is a path.
  const Result dashed = Run({"--", "--not-an-option.swf"});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.out, "\n読込：[--not-an-option.swf]\n　ファイルを開けません（見つかりません）\n");
}

// One record as the report should hold it, with the seconds left out.
std::string Record(const std::string& path, const std::string& outcome, int fixes, const std::string& compression,
                   const std::string& output, bool written, const std::string& error, const std::string& message,
                   size_t bytesIn, size_t bytesOut) {
  const auto stringOrNull = [](const std::string& text) { return text.empty() ? std::string("null") : text; };
  return "{\"path\":\"" + path + "\",\"outcome\":\"" + outcome + "\",\"fixes\":" + std::to_string(fixes) +
         ",\"deep\":false,\"tags_left\":0,\"compression\":" + stringOrNull(compression) + ",\"output\":" + stringOrNull(output) +
         ",\"written\":" + (written ? "true" : "false") + ",\"error\":" + stringOrNull(error) +
         ",\"message\":" + stringOrNull(message) + ",\"bytes_in\":" + std::to_string(bytesIn) +
         ",\"bytes_out\":" + std::to_string(bytesOut) + "}";
}

// The report's lines with their seconds taken out (checked to be there).
std::vector<std::string> RecordsOf(const std::string& text) {
  std::vector<std::string> records;
  const std::regex seconds(",\"seconds\":[0-9]+\\.[0-9]{3}\\}$");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, seconds)) << line;
    records.push_back(std::regex_replace(line, seconds, "}"));
  }
  EXPECT_EQ(start, text.size()) << "the report ends inside a line";
  return records;
}

// The paths of the read lines of a log, in order.
std::vector<std::string> ReadPaths(const std::string& log) {
  std::vector<std::string> paths;
  const std::string prefix = "読込：[";
  for (size_t at = 0; (at = log.find("\n" + prefix, at)) != std::string::npos; ++at) {
    const size_t start = at + 1 + prefix.size();
    paths.push_back(log.substr(start, log.find("]\n", start) - start));
  }
  return paths;
}

TEST_F(BatchCommand, TheReportRecordsEveryFileAsTheLogTellsIt) {
  const auto size = [&](const char* name) { return static_cast<size_t>(fs::file_size(dir_ / name)); };
  const Result result = Run(Args({"--report", "report.jsonl", "-j", "3"}));
  EXPECT_EQ(result.out, kExpected);
  const std::vector<std::string> records = RecordsOf(ReadText(dir_ / "report.jsonl"));
  const std::vector<std::string> expected{
      Record("movies/plain_broken.swf", "repaired", 2, "\"none\"", "\"movies/Fixed_plain_broken.swf\"", true, "", "",
             size("movies/plain_broken.swf"), size("movies/Fixed_plain_broken.swf")),
      Record("movies/plain_ok.swf", "nothing", 0, "\"none\"", "", false, "", "", size("movies/plain_ok.swf"), 0),
      Record("movies/sub/compressed.SWF", "repaired", 4, "\"zlib\"", "\"movies/sub/Fixed_compressed.SWF\"", true, "",
             "", size("movies/sub/compressed.SWF"), size("movies/sub/Fixed_compressed.SWF")),
      Record("movies/truncated.swf", "error", 0, "\"none\"", "", false, "\"damaged\"",
             "\"　ファイルが壊れています（ムービーヘッダーの途中でデータが終わっています）\"", 11, 0),
      Record("movies/日本語の動画.swf", "repaired", 2, "\"none\"", "\"movies/Fixed_日本語の動画.swf\"", true, "", "",
             size("movies/日本語の動画.swf"), size("movies/Fixed_日本語の動画.swf")),
      Record("notes.txt", "not-swf", 0, "", "", false, "", "\"　SWFファイルではありません\"", 11, 0),
      Record("missing.swf", "error", 0, "", "", false, "\"cannot-open\"", "\"　ファイルを開けません（見つかりません）\"", 0,
             0),
  };
  EXPECT_EQ(records, expected);

  // The same run as a dry run and into an output folder, with the record on
  // standard output and the log on standard error.
  const Result dry = Run({"--report=-", "--dry-run", "--output-dir", "out", "movies/plain_broken.swf"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.err.find("書出省略（試行のみ）：[out/Fixed_plain_broken.swf]"), std::string::npos) << dry.err;
  EXPECT_EQ(RecordsOf(dry.out),
            std::vector<std::string>{Record("movies/plain_broken.swf", "repaired", 2, "\"none\"",
                                            "\"out/Fixed_plain_broken.swf\"", false, "", "",
                                            size("movies/plain_broken.swf"), size("movies/Fixed_plain_broken.swf"))});
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  // A report named like one of the movies (a slip such as --report *.swf)
  // is refused before anything is written.
  const Bytes input = ReadFile(dir_ / "movies/plain_ok.swf");
  const Result slip = Run({"--report", "movies/plain_ok.swf", "movies"});
  EXPECT_EQ(slip.status, 2);
  EXPECT_NE(slip.err.find("the report 'movies/plain_ok.swf' is one of the movies to repair"), std::string::npos)
      << slip.err;
  EXPECT_EQ(ReadFile(dir_ / "movies/plain_ok.swf"), input);
}

TEST_F(BatchCommand, TheReportAndTheLogAgreeFileByFile) {
  const std::string latin1 = "caf\xE9.swf";
  WriteFile(dir_ / "movies" / latin1, MakeMovie(PlainBody({kBroken, kEnd})));
  const Result result = Run(Args({"--report", "-", "-j", "4"}));
  std::vector<std::string> logged = ReadPaths("\n" + result.err);
  std::vector<std::string> recorded;
  for (const std::string& record : RecordsOf(result.out)) {
    const size_t start = record.find("\"path\":\"") + 8;
    recorded.push_back(record.substr(start, record.find('"', start) - start));
  }
  ASSERT_EQ(recorded.size(), 8u);
  // Both name the file the same way; only the escape of a byte that is not
  // UTF-8 differs: \xNN in the log, the lone surrogate U+DCNN in JSON.
  EXPECT_EQ(recorded[0], "movies/caf\\udce9.swf");
  EXPECT_EQ(logged[0], "movies/caf\\xe9.swf");
  recorded[0] = logged[0];
  EXPECT_EQ(recorded, logged);
}

TEST_F(BatchCommand, AnOutputFolderMirrorsThePathsAndLeavesTheInputsAlone) {
  fs::create_directories(dir_ / "other");
  WriteFile(dir_ / "other/x.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  fs::create_directories(dir_ / "two/movies");
  WriteFile(dir_ / "two/movies/plain_broken.swf", MakeMovie(PlainBody({kBroken, kBroken, kEnd})));
  const auto before = [&] {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "movies")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }();
  const Result result = Run({"--output-dir", "out/fixed", "movies", "other/x.swf", "two/movies/plain_broken.swf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("読込：[movies/sub/compressed.SWF]\nスキャン中・・・100%\n4箇所を修正しました\n"
                            "書出：[out/fixed/sub/Fixed_compressed.SWF]\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ReadFile(dir_ / "out/fixed/Fixed_plain_broken.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  EXPECT_EQ(ReadFile(dir_ / "out/fixed/sub/Fixed_compressed.SWF"), MakeMovie(PlainBody({kFixed, kFixed, kEnd}), 'C'));
  EXPECT_EQ(ReadFile(dir_ / "out/fixed/Fixed_x.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  // A later input whose copy would take an earlier one's name is refused.
  EXPECT_NE(result.out.find("\n読込：[two/movies/plain_broken.swf]\nスキャン中・・・100%\n4箇所を修正しました\n"
                            "　ファイルを書き出せません（ほかの入力と書き出し先が重なります：out/fixed/Fixed_plain_broken.swf）\n"),
            std::string::npos)
      << result.out;
  const auto after = [&] {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "movies")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }();
  EXPECT_EQ(before, after) << "something was written in the inputs' tree";

  // Only a copy takes a name: inputs of one name that make none, or of
  // which only one makes one, are all handled as they would be alone.
  fs::create_directories(dir_ / "three");
  WriteFile(dir_ / "three/plain_ok.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  WriteFile(dir_ / "three/notes.txt", Bytes{'t', 'e', 'x', 't'});
  const Result shared = Run({"-q", "--output-dir", "out2", "movies/plain_ok.swf", "three/plain_ok.swf", "notes.txt",
                             "three/notes.txt"});
  EXPECT_EQ(shared.out,
            "書出：[out2/Fixed_plain_ok.swf]\n"
            "読込：[notes.txt]\n　SWFファイルではありません\n"
            "読込：[three/notes.txt]\n　SWFファイルではありません\n");
  EXPECT_EQ(ReadFile(dir_ / "out2/Fixed_plain_ok.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
}

TEST_F(BatchCommand, ListsOfPathsComeInTheirPlaceAmongTheArguments) {
  WriteFile(dir_ / "lines.list", Bytes{'m', 'o', 'v', 'i', 'e', 's', '/', 's', 'u', 'b', '\r', '\n', '\n',
                                        'n', 'o', 't', 'e', 's', '.', 't', 'x', 't', '\n'});
  const std::string nulList = std::string("movies/plain_ok.swf") + '\0' + "has\nnewline.swf" + '\0';
  WriteFile(dir_ / "nul.list", Bytes(nulList.begin(), nulList.end()));
  const auto readLines = [](const Result& r) {
    std::vector<std::string> lines;
    for (const std::string& p : ReadPaths(r.out)) lines.push_back(p);
    return lines;
  };
  EXPECT_EQ(readLines(Run({"-n", "missing.swf", "--files-from", "lines.list", "movies/plain_ok.swf"})),
            (std::vector<std::string>{"missing.swf", "movies/sub/compressed.SWF", "notes.txt", "movies/plain_ok.swf"}));
  EXPECT_EQ(readLines(Run({"-n", "-0", "--files-from=nul.list"})),
            (std::vector<std::string>{"movies/plain_ok.swf", "has\\x0anewline.swf"}));
  EXPECT_EQ(readLines(RunShell("printf 'notes.txt\\nmovies/plain_ok.swf\\n' | " + CliLine({"-n", "--files-from", "-"}))),
            (std::vector<std::string>{"notes.txt", "movies/plain_ok.swf"}));
  // A NUL list read by lines would cut its first path short.
  const Result unsplit = Run({"-n", "--files-from", "nul.list"});
  EXPECT_EQ(unsplit.status, 2);
  EXPECT_NE(unsplit.err.find("the list 'nul.list' holds NUL bytes; read it with -0 (--null)"), std::string::npos)
      << unsplit.err;

  // A list made with find . keeps its paths below the output folder; a path
  // that climbs out of the list's folder keeps only its name there.
  fs::create_directories(dir_ / "run");
  const Result mirrored = RunShell("cd run && find ../movies -name 'plain_broken.swf' | " +
                                   CliLine({"-q", "--files-from", "-", "--output-dir", "out"}) + " && cd .. && " +
                                   "find ./movies/sub -name '*.SWF' | " + CliLine({"-q", "--files-from", "-", "--output-dir", "out"}));
  EXPECT_EQ(mirrored.out, "書出：[out/Fixed_plain_broken.swf]\n書出：[out/movies/sub/Fixed_compressed.SWF]\n") << mirrored.err;
  EXPECT_TRUE(fs::exists(dir_ / "run/out/Fixed_plain_broken.swf"));
  EXPECT_TRUE(fs::exists(dir_ / "out/movies/sub/Fixed_compressed.SWF"));
}

// Movies that need far more memory than their files' sizes, run under
// budgets from roomy to too small for any of them.
class MemoryBudgetRuns : public BatchCommand {
 protected:
  static void SetUpTestSuite() {
    bombs_ = new TempDir;
    for (const auto& [name, letter] : {std::pair{"a-zlib.swf", "C"}, {"b-lzma.swf", "Z"}, {"c-zlib.swf", "C"}}) {
      const std::string command = Quote(SORVANE_MAKE_HOSTILE_PATH) + " bomb " + Quote((*bombs_ / name).string()) +
                                  " 96 " + letter;
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    WriteFile(*bombs_ / "d-small.swf", MakeMovie(PlainBody({kBroken, kEnd}), 'C'));
  }
  static void TearDownTestSuite() { delete bombs_; }
  void SetUp() override {
    BatchCommand::SetUp();
    fs::create_directories(dir_ / "bombs");
    for (const auto& entry : fs::directory_iterator(bombs_->path())) {
      fs::copy_file(entry.path(), dir_ / "bombs" / entry.path().filename());
    }
  }
  static TempDir* bombs_;
};
TempDir* MemoryBudgetRuns::bombs_ = nullptr;

TEST_F(MemoryBudgetRuns, EveryFileGetsItsOutcomeWhateverTheBudget) {
  const Result roomy = Run({"-j", "4", "--memory-limit", "2G", "bombs"});
  ASSERT_EQ(roomy.status, 0) << roomy.out;
  for (const char* name : {"a-zlib", "b-lzma", "c-zlib"}) {
    EXPECT_NE(roomy.out.find(std::string("書出：[bombs/Fixed_") + name + ".swf]"), std::string::npos) << roomy.out;
  }
  const Bytes copy = ReadFile(dir_ / "bombs/Fixed_a-zlib.swf");
  struct Case {
    const char* jobs;
    const char* limit;
  };
  // 250M holds two of the bombs at once; at 150M each fits alone, two never
  // do, so the files that run beside each other wait or start again.
  for (const Case c : {Case{"4", "250M"}, Case{"3", "150M"}, Case{"8", "150M"}, Case{"1", "100M"}}) {
    SCOPED_TRACE(std::string(c.jobs) + " jobs, " + c.limit);
    for (const auto& e : fs::directory_iterator(dir_ / "bombs")) {
      if (e.path().filename().string().starts_with("Fixed_")) fs::remove(e.path());
    }
    const Result result = Run({"-j", c.jobs, "--memory-limit", c.limit, "bombs"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, roomy.out);
    EXPECT_EQ(ReadFile(dir_ / "bombs/Fixed_a-zlib.swf"), copy);
  }
  // Too small for a bomb even alone: those are too large at once, the small
  // movie is still repaired.
  const Result tight = Run({"-j", "4", "--memory-limit", "64M", "bombs"});
  EXPECT_EQ(tight.status, 1);
  EXPECT_EQ(tight.out,
            "\n読込：[bombs/a-zlib.swf]\n　ファイルが大きすぎます（メモリーの上限 64 MiB に収まりません）\n"
            "\n読込：[bombs/b-lzma.swf]\n　ファイルが大きすぎます（メモリーの上限 64 MiB に収まりません）\n"
            "\n読込：[bombs/c-zlib.swf]\n　ファイルが大きすぎます（メモリーの上限 64 MiB に収まりません）\n"
            "\n読込：[bombs/d-small.swf]\nスキャン中・・・100%\n2箇所を修正しました\n書出：[bombs/Fixed_d-small.swf]\n");
}

TEST(BatchCommandUsage, HelpVersionAndErrors) {
  TempDir dir;
  const fs::path err = dir / "err";
  const Result help = RunCommand(CliLine({"--help"}), err);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: sorvane-cli [OPTION]... PATH..."), std::string::npos);
  const Result version = RunCommand(CliLine({"--version"}), err);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sorvane-cli " SORVANE_VERSION "\n");  // the CMake project's
  struct Bad {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Bad& bad : std::vector<Bad>{
           {{}, "no files or directories given"},
           {{"--bogus", "a.swf"}, "unknown option '--bogus'"},
           {{"-x", "a.swf"}, "unknown option '-x'"},
           {{"--zz", "a.swf"}, "unknown option '--zz'"},
           // GNU getopt's wording, the candidates in alphabetical order.
           {{"--d", "a.swf"}, "sorvane-cli: option '--d' is ambiguous; possibilities: '--deep' '--dry-run'\n"},
           {{"--h=x", "a.swf"}, "option '--h' is ambiguous; possibilities: '--help' '--hidden'\n"},
           {{"--=x", "a.swf"}, "unknown option '--=x'"},
           {{"--jobs", "0", "a.swf"}, "option '--jobs' needs a number of jobs from 1 to 1024, not '0'"},
           {{"-j", "1000000", "a.swf"}, "option '-j' needs a number of jobs from 1 to 1024, not '1000000'"},
           {{"-j", "one/x.swf"}, "option '-j' needs a number of jobs from 1 to 1024, not 'one/x.swf'"},
           {{"a.swf", "--jobs"}, "option '--jobs' needs a number of jobs"},
           {{"--dry-run=yes", "a.swf"}, "option '--dry-run' takes no value"},
           {{"--memory-limit=lots", "a.swf"}, "needs a size of at least 1M, such as 512M or 4G, not 'lots'"},
           {{"--memory-limit=100", "a.swf"}, "needs a size of at least 1M, such as 512M or 4G, not '100'"},
           {{"--files-from", dir.path().string() + "/absent.list"}, "cannot read the list"},
       }) {
    const Result result = RunCommand(CliLine(bad.args), err);
    EXPECT_EQ(result.status, 2) << bad.says << ": " << result.err;
    EXPECT_NE(result.err.find(bad.says), std::string::npos) << result.err;
  }
}

TEST(BatchCommandUsage, SizesTakeBinaryUnits) {
  EXPECT_EQ(cli::ParseSize("512M"), int64_t{512} << 20);
  EXPECT_EQ(cli::ParseSize("4G"), int64_t{4} << 30);
  EXPECT_EQ(cli::ParseSize("4GiB"), int64_t{4} << 30);
  EXPECT_EQ(cli::ParseSize("1.5g"), int64_t{3} << 29);
  EXPECT_EQ(cli::ParseSize("100000"), 100000);
  for (const char* bad : {"", "G", "0", "-1G", "4X", "4GB2", "1..5G", "."}) {
    EXPECT_FALSE(cli::ParseSize(bad)) << bad;
  }
}

TEST_F(BatchCommand, InputsThatVanishOrShrinkAfterListingGetTheirOwnLine) {
  cli::BatchOptions options;
  options.sources = {{cli::PathSource::kPath, (dir_ / "movies").string()}};
  const std::vector<FoundInput> inputs = cli::CollectInputs(options).inputs;
  ASSERT_EQ(inputs.size(), 5u);
  fs::remove(dir_ / "movies/plain_broken.swf");
  fs::resize_file(dir_ / "movies/日本語の動画.swf", 20);
  options.jobs = 3;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(cli::RunBatch(inputs, options, {.log = out}), 1);
  std::rewind(out);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  std::fclose(out);
  EXPECT_NE(text.find("plain_broken.swf]\n　ファイルを開けません（見つかりません）\n"), std::string::npos) << text;
  EXPECT_NE(text.find("日本語の動画.swf]\nスキャン中・・・"), std::string::npos) << text;
  EXPECT_NE(text.find("　ファイルが壊れています（タグの本体がデータの終わりを越えています：タグ 32、オフセット 13）\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(dir_ / "movies/Fixed_日本語の動画.swf"));
}

TEST_F(BatchCommand, OnATerminalTheScanLineCountsUpInPlace) {
  // script(1) gives the command a terminal and records what it printed.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  std::vector<Tag> tags(3000000, Tag{1, {}});  // long enough to be seen counting, even on a busy machine
  tags.insert(tags.begin(), kBroken);
  tags.push_back(kEnd);
  WriteFile(dir_ / "long.swf", MakeMovie(PlainBody(tags)));
  const Result result = RunShell("script -q -e -c " + Quote(CliLine({"long.swf"})) + " /dev/null");
  EXPECT_EQ(result.status, 0) << result.out;
  // The scan line is rewritten in place (carriage returns, erase to the end
  // of the line), and ends as the window shows it.
  EXPECT_NE(result.out.find("\rスキャン中・・・"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\x1b[K"), std::string::npos);
  EXPECT_NE(result.out.find("スキャン中・・・100%"), std::string::npos);
  EXPECT_NE(result.out.find("書出：[Fixed_long.swf]"), std::string::npos);
}

}  // namespace
}  // namespace sorvane

namespace sorvane {
namespace {

// A DefineShape4 with an extended fill count (no default repair reaches it),
// and the same tag cut short so that its records run past its end.
const Bytes kShape4Body = U16(1) + Bytes{0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 1, 2, 3, 4, 0x00, 0x00, 0x00};
const Bytes kShape4Fixed = U16(1) + Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 1, 2, 3, 4, 0x00, 0x00, 0x00};
// A DefineShape3 whose second fill has a type outside the format's table:
// both modes shorten the fill count before it and keep the rest as it is.
const Bytes kUnknownFill = U16(1) + Bytes{0x00, 0xFF, 0x02, 0x00, 0x00, 1, 2, 3, 4, 0x20, 0xFF, 0x00, 0x00};
const Bytes kUnknownFillFixed = U16(1) + Bytes{0x00, 0x02, 0x00, 1, 2, 3, 4, 0x20, 0xFF, 0x00, 0x00};

TEST_F(BatchCommand, DeepRepairsWhatTheDefaultLeavesAndBothSayWhatTheyCannotRead) {
  const Bytes cut(kShape4Body.begin(), kShape4Body.end() - 2);
  WriteFile(dir_ / "deep.swf",
            MakeMovie(PlainBody({kBroken, Tag{83, kShape4Body}, Tag{83, cut}, Tag{32, kUnknownFill}, kEnd})));
  const std::string log =
      "\n読込：[deep.swf]\nスキャン中・・・100%\n深部修正を見送ったタグ：2個\n4箇所を修正しました\n";

  const Result plain = Run({"--dry-run", "--report=plain.jsonl", "deep.swf"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "\n読込：[deep.swf]\nスキャン中・・・100%\n3箇所を修正しました\n"
                       "書出省略（試行のみ）：[Fixed_deep.swf]\n");
  EXPECT_NE(plain.err.find(" 0 failed; 1 shape tag not read to the end\n"), std::string::npos) << plain.err;
  EXPECT_NE(ReadText(dir_ / "plain.jsonl").find("\"fixes\":3,\"deep\":false,\"tags_left\":1,"), std::string::npos);

  const Result dry = Run({"--deep", "--dry-run", "--report=report.jsonl", "deep.swf"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, log + "書出省略（試行のみ）：[Fixed_deep.swf]\n");
  EXPECT_NE(dry.err.find(" 0 failed; 2 shape tags not read to the end\n"), std::string::npos) << dry.err;
  EXPECT_NE(ReadText(dir_ / "report.jsonl").find("\"fixes\":4,\"deep\":true,\"tags_left\":2,"), std::string::npos);

  const Result deep = Run({"--deep", "deep.swf"});
  EXPECT_EQ(deep.status, 0);
  EXPECT_EQ(deep.out, log + "書出：[Fixed_deep.swf]\n");
  EXPECT_EQ(ReadFile(dir_ / "Fixed_deep.swf"),
            MakeMovie(PlainBody({kFixed, Tag{83, kShape4Fixed}, Tag{83, cut}, Tag{32, kUnknownFillFixed}, kEnd})));
}

// A report never replaces a movie or a copy: a shell glob puts the first
// movie after --report, a copy's name is easy to type there.
TEST_F(BatchCommand, AReportThatWouldReplaceAMovieOrACopyIsAUsageError) {
  WriteFile(dir_ / "movies/film.bin", MakeMovie(PlainBody({kFixed, kEnd})));  // a movie by its bytes
  WriteFile(dir_ / "movies/odd.dat", MakeMovie(PlainBody({kBroken, kEnd})));
  const auto snapshot = [&] {
    std::vector<std::pair<fs::path, Bytes>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file()) files.emplace_back(e.path(), ReadFile(e.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = snapshot();
  for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           // --report *.swf in a folder of movies
           {{"--report", "movies/plain_broken.swf", "movies/plain_ok.swf"}, "ends in .swf"},
           {{"--report", "Fixed_b.SWF", "movies/plain_broken.swf"}, "ends in .swf"},
           {{"--report", "movies/film.bin", "movies/plain_ok.swf"}, "is an SWF movie"},
           {{"--report", "movies/Fixed_odd.dat", "movies/odd.dat"}, "is the name of a copy"},
           {{"--report=out/Fixed_odd.dat", "--output-dir", "out", "movies/odd.dat"}, "is the name of a copy"}}) {
    SCOPED_TRACE(args[1]);
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(snapshot(), before) << "something was written";
  EXPECT_EQ(Run({"--report", "record.jsonl", "movies/plain_ok.swf"}).status, 0);
}

// The report is compared by the file it is, not by its name: a link on the
// way, a link to a copy not written yet, a hard link to an input, a link to
// a movie. Each is refused, and nothing is left behind (no report made at
// the end of a link).
TEST_F(BatchCommand, AReportReachedThroughALinkIsRefusedByTheFileItIs) {
  fs::create_directories(dir_ / "r/src");
  fs::copy_file(dir_ / "movies/plain_broken.swf", dir_ / "r/src/clip");
  fs::create_directory_symlink("src", dir_ / "r/lnk");
  fs::create_symlink("src/Fixed_clip", dir_ / "r/rep.jsonl");
  fs::create_hard_link(dir_ / "r/src/clip", dir_ / "r/clip.jsonl");
  fs::create_symlink("../movies/plain_ok.swf", dir_ / "r/movie.jsonl");
  const auto snapshot = [&] {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "r")) {
      entries.push_back(e.path().string() + (e.is_symlink() ? " -> " + fs::read_symlink(e.path()).string() : ""));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const auto before = snapshot();
  const Bytes input = ReadFile(dir_ / "r/src/clip");
  for (const auto& [report, why] : std::vector<std::pair<std::string, std::string>>{
           {"lnk/Fixed_clip", "is the name of a copy this run would write"},
           {"rep.jsonl", "is the name of a copy this run would write"},
           {"clip.jsonl", "is one of the movies to repair"},
           {"movie.jsonl", "is an SWF movie"}}) {
    SCOPED_TRACE(report);
    const Result result = RunShell("cd r && " + CliLine({"--report=" + report, "src/clip"}));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("the report '" + report + "' " + why), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(ReadFile(dir_ / "r/src/clip"), input);
  // A link to a report not made yet, that is no copy's: it is made there.
  fs::create_symlink("logs/run.jsonl", dir_ / "r/ok.jsonl");
  fs::create_directories(dir_ / "r/logs");
  EXPECT_EQ(RunShell("cd r && " + CliLine({"-q", "--report=ok.jsonl", "src/clip"})).status, 0);
  EXPECT_EQ(RecordsOf(ReadText(dir_ / "r/logs/run.jsonl")).size(), 1u);
  EXPECT_EQ(ReadFile(dir_ / "r/src/Fixed_clip"), MakeMovie(PlainBody({kFixed, kEnd})));
}

// Two runs at once on one folder of many movies (a second terminal, a
// cron job): each replaces the other's copies as they come, the file system
// hands freed numbers to new copies, and neither may take a file of the
// other's for one of its own. Both exit 0, and every copy is whole.
TEST_F(BatchCommand, TwoRunsAtOnceOnOneFolderBothSucceed) {
  fs::create_directories(dir_ / "two");
  const auto name = [](const char* prefix, size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "%sm%zu.swf", prefix, i);
    return std::string(text);
  };
  std::vector<Bytes> expected;
  for (size_t i = 0; i < 1632; ++i) {
    std::vector<Tag> tags(1 + i % 3, kBroken);
    tags.push_back(Tag{9, Bytes(static_cast<size_t>(i % 200), 1)});
    tags.push_back(kEnd);
    WriteFile(dir_ / "two" / name("", i), MakeMovie(PlainBody(tags)));
    std::vector<Tag> fixed(1 + i % 3, kFixed);
    fixed.push_back(tags[tags.size() - 2]);
    fixed.push_back(kEnd);
    expected.push_back(MakeMovie(PlainBody(fixed)));
  }
  const std::string run = CliLine({"-q", "-j", "8", "two"});
  std::string both = "{ ";
  both += run + " >one.txt 2>&1 & one=$!; ";
  both += run + " >two.txt 2>&1; two=$?; wait $one; echo $? $two; }";
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    const Result result = RunShell(both);
    EXPECT_EQ(result.out, "0 0\n") << ReadText(dir_ / "one.txt") << ReadText(dir_ / "two.txt");
    for (size_t i = 0; i < expected.size(); ++i) {
      const fs::path copy = dir_ / "two" / name("Fixed_", i);
      ASSERT_EQ(ReadFile(copy), expected[i]) << copy;
      fs::remove(copy);
    }
  }
}

#ifdef __linux__
TEST_F(BatchCommand, AReportThatCannotBeWrittenSaysWhy) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Result result = Run({"--report", "/dev/full", "movies/plain_ok.swf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the report could not be written in full: No space left on device"), std::string::npos)
      << result.err;
}
#endif

// Links laid by someone else: a search leaves them out and says so; --follow
// takes them in; the output folder is never written through one.
TEST_F(BatchCommand, LinksAreLeftOutOfASearchAndNeverWrittenThrough) {
  fs::create_directories(dir_ / "private");
  WriteFile(dir_ / "private/secret.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  fs::create_symlink("../private/secret.swf", dir_ / "movies/shared.swf");
  fs::create_directory_symlink("../private", dir_ / "movies/more");
  const Result plain = Run({"-n", "movies"});
  EXPECT_EQ(plain.out.find("secret"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("shared.swf"), std::string::npos) << plain.out;
  EXPECT_NE(plain.err.find("sorvane-cli: left out of the search: 2 links (--follow takes them in)"),
            std::string::npos)
      << plain.err;
  const Result followed = Run({"-n", "--follow", "movies"});
  EXPECT_NE(followed.out.find("読込：[movies/more/secret.swf]"), std::string::npos) << followed.out;
  // The link to the file leads where the followed folder link already did: one file, repaired once.
  EXPECT_NE(followed.err.find("'movies/shared.swf' is 'movies/more/secret.swf' again"), std::string::npos)
      << followed.err;
  EXPECT_EQ(followed.err.find("left out"), std::string::npos) << followed.err;

  // Inside the output folder: a link to elsewhere, and one to the folder itself.
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink("../elsewhere", dir_ / "out/sub");
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"--output-dir", "out", "movies"};
    if (dry) args.insert(args.begin(), "-n");
    const Result result = Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("読込：[movies/sub/compressed.SWF]\nスキャン中・・・100%\n4箇所を修正しました\n"
                              "　ファイルを書き出せません（リンクを通っては書き出しません：out/sub）\n"),
              std::string::npos)
        << result.out;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// Every reason a search leaves a name out is said, with the option that
// takes it in.
TEST_F(BatchCommand, TheSummarySaysWhatTheSearchLeftOut) {
  WriteFile(dir_ / "movies/Fixed_plain_ok.swf", MakeMovie(PlainBody({kFixed, kEnd})));
  WriteFile(dir_ / "movies/.hidden.swf", MakeMovie(PlainBody({kFixed, kEnd})));
  fs::create_directories(dir_ / "movies/.cache");
  fs::create_symlink("plain_ok.swf", dir_ / "movies/link.swf");
  const Result result = Run({"-n", "movies"});
  EXPECT_NE(result.err.find("sorvane-cli: left out of the search: 1 name beginning with \"Fixed_\" "
                            "(--include-fixed takes them in), 2 hidden names (--hidden), 1 link (--follow)\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Run({"-n", "--include-fixed", "--hidden", "--follow", "movies"}).err.find("left out"), std::string::npos);
}

// A name that holds CR LF cannot forge a line of its own, in the log, on
// standard error or read from a -0 list.
TEST_F(BatchCommand, ControlCharactersInANameNeverMakeALine) {
  fs::create_directories(dir_ / "crlf");
  const std::string name = "a\r\n書出：[Fixed_forged.swf].swf";
  WriteFile(dir_ / "crlf" / name, MakeMovie(PlainBody({kBroken, kEnd})));
  const std::string list = "crlf/" + name + '\0';
  WriteFile(dir_ / "crlf.list", Bytes(list.begin(), list.end()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "crlf"}, {"-n", "-0", "--files-from", "crlf.list"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.out,
              "\n読込：[crlf/a\\x0d\\x0a書出：[Fixed_forged.swf].swf]\nスキャン中・・・100%\n2箇所を修正しました\n"
              "書出省略（試行のみ）：[crlf/Fixed_a\\x0d\\x0a書出：[Fixed_forged.swf].swf]\n");
  }
  // On standard error too: a folder searched in vain.
  fs::create_directories(dir_ / "empty\r\nfolder");
  const Result empty = Run({"-n", "empty\r\nfolder"});
  EXPECT_NE(empty.err.find("no .swf file found in 'empty\\x0d\\x0afolder'"), std::string::npos) << empty.err;
  EXPECT_EQ(empty.err.find('\r'), std::string::npos);
}

// The same input twice (or by another path) is one file, repaired once.
TEST_F(BatchCommand, TheSameInputTwiceIsRepairedOnce) {
  fs::create_hard_link(dir_ / "movies/plain_broken.swf", dir_ / "hard.swf");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--output-dir", "out"}}) {
    std::vector<std::string> args = {"movies/plain_broken.swf", "movies/../movies/plain_broken.swf", "hard.swf"};
    args.insert(args.begin(), extra.begin(), extra.end());
    const Result result = Run(args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
    EXPECT_EQ(result.out.find("重なります"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("sorvane-cli: 'movies/../movies/plain_broken.swf' is 'movies/plain_broken.swf' again; "
                              "it is repaired once\n"),
              std::string::npos)
        << result.err;
  }
}

// As under taskset: the default job count is what the process may run on.
TEST_F(BatchCommand, TheDefaultJobCountFollowsTheCpusTheProcessMayUse) {
  if (std::system("command -v taskset >/dev/null") != 0) GTEST_SKIP() << "no taskset";
  const Result two = RunShell("taskset -c 0,1 " + CliLine({"--help"}));
  if (two.status != 0) GTEST_SKIP() << "cannot run on CPUs 0 and 1";
  EXPECT_NE(two.out.find("(default: 2,"), std::string::npos) << two.out;
  EXPECT_NE(RunShell("taskset -c 0 " + CliLine({"--help"})).out.find("(default: 1,"), std::string::npos);
}

// Absolute paths in a list keep their whole path below the output folder,
// so that two movies of one name from different folders never meet.
TEST_F(BatchCommand, AbsoluteListedPathsAreMirroredWhole) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  WriteFile(dir_ / "a/m.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  WriteFile(dir_ / "b/m.swf", MakeMovie(PlainBody({kBroken, kBroken, kEnd})));
  const std::string list = (dir_ / "a/m.swf").string() + "\n" + (dir_ / "b/m.swf").string() + "\n";
  WriteFile(dir_ / "abs.list", Bytes(list.begin(), list.end()));
  const Result result = Run({"-q", "--files-from", "abs.list", "--output-dir", "out"});
  EXPECT_EQ(result.status, 0) << result.out;
  const fs::path below = dir_ / "out" / dir_.path().relative_path();
  EXPECT_EQ(ReadFile(below / "a/Fixed_m.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  EXPECT_EQ(ReadFile(below / "b/Fixed_m.swf"), MakeMovie(PlainBody({kFixed, kFixed, kEnd})));
}


// An interrupted run over a large collection goes on where it stopped: a
// copy that stands, newer than its input, is left as it is.
TEST_F(BatchCommand, SkipExistingLeavesAStandingCopyAlone) {
  // Movies made a while ago (a copy written in the same clock tick as its
  // input would not count as newer).
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "movies")) {
    if (entry.is_regular_file()) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(10));
    }
  }
  ASSERT_EQ(Run({"-q", "movies"}).status, 1);  // truncated.swf fails
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "movies/Fixed_plain_broken.swf").c_str(), &before), 0);
  fs::remove(dir_ / "movies/Fixed_日本語の動画.swf");  // as if the run had stopped before it
  const Result again = Run({"--skip-existing", "--report", "again.jsonl", "movies"});
  EXPECT_NE(again.out.find("\n読込：[movies/plain_broken.swf]\n書出省略（既に新しいコピーがあります）："
                           "[movies/Fixed_plain_broken.swf]\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("書出：[movies/Fixed_日本語の動画.swf]"), std::string::npos) << again.out;
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "movies/Fixed_plain_broken.swf").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const std::string record = ReadText(dir_ / "again.jsonl");
  EXPECT_NE(record.find("{\"path\":\"movies/plain_broken.swf\",\"outcome\":\"skipped\""), std::string::npos) << record;
  // An input changed since its copy was made is repaired again.
  fs::last_write_time(dir_ / "movies/plain_broken.swf", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_NE(Run({"--skip-existing", "movies/plain_broken.swf"}).out.find("書出：[movies/Fixed_plain_broken.swf]"),
            std::string::npos);
}


// Ctrl-C (or a kill, or the terminal closing) in the middle of a few
// thousand files: no file starts after it, every copy on disk has its
// written line and its record, the run says where it stopped, and the exit
// status is 128 + the signal.
TEST_F(BatchCommand, AnInterruptedRunTellsTheTruth) {
  fs::create_directories(dir_ / "many");
  // Each a few milliseconds' work: 200 KB to inflate and compress again.
  const Bytes movie = MakeMovie(PlainBody({kBroken, Tag{9, Bytes(200000, 7)}, kEnd}), 'C');
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%d.swf", 10000 + i);
    WriteFile(dir_ / "many" / name, movie);
  }
  for (const auto& [name, number] : {std::pair{"INT", 2}, {"TERM", 15}, {"HUP", 1}}) {
    SCOPED_TRACE(name);
    for (const auto& entry : fs::directory_iterator(dir_ / "many")) {
      if (entry.path().filename().string().starts_with("Fixed_")) fs::remove(entry.path());
    }
    // Started in the background; the signal once some copies stand.
    // (A shell starts a job in the background with SIGINT ignored: env gives it back.)
    const Result run = RunShell("true; env --default-signal=INT " +
                                CliLine({"-j", "2", "--report", "record.jsonl", "many"}) +
                                " >out.txt 2>err.txt & pid=$!; "
                                "until [ $(ls many | grep -c '^Fixed_') -ge 100 ] || ! kill -0 $pid 2>/dev/null; do "
                                "sleep 0.01; done; kill -" + std::string(name) + " $pid; wait $pid; echo $?");
    EXPECT_EQ(run.out, std::to_string(128 + number) + "\n");
    size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "many")) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with("Fixed_")) {
        ++copies;
        EXPECT_EQ(ReadFile(entry.path()), MakeMovie(PlainBody({kFixed, Tag{9, Bytes(200000, 7)}, kEnd}), 'C')) << file;
      }
      EXPECT_FALSE(file.starts_with(".sorvane-")) << "a temporary file was left: " << file;
    }
    const std::string out = ReadText(dir_ / "out.txt");
    const std::string record = ReadText(dir_ / "record.jsonl");
    const auto count = [](const std::string& text, const std::string& what) {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_GE(copies, 100u);
    EXPECT_LT(copies, static_cast<size_t>(kFiles)) << "the run was not interrupted";
    EXPECT_EQ(count(out, "書出：["), copies);
    EXPECT_EQ(count(record, "\"written\":true"), copies);
    std::string said = "sorvane-cli: interrupted after ";
    said += std::to_string(copies);
    said += " of ";
    said += std::to_string(kFiles);
    said += " files\n";
    EXPECT_NE(ReadText(dir_ / "err.txt").find(said), std::string::npos) << ReadText(dir_ / "err.txt");
  }
}

// With few descriptors to be had (a low limit of open files) and a slow first
// movie, the files done before their turn keep their copies open only as far
// as the limit allows; the others wait to start. No file fails for it.
TEST_F(BatchCommand, UnderALowLimitOfOpenFilesNoFileIsLost) {
  if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "no prlimit";
  fs::create_directories(dir_ / "few");
  // About 2 MiB of LZMA body to decode and encode again: some 0.1 s.
  std::vector<Tag> tags;
  for (int i = 0; i < 2000; ++i) tags.push_back({9, Bytes(1000, static_cast<uint8_t>(i * 7))});
  tags.push_back(kBroken);
  tags.push_back(kEnd);
  WriteFile(dir_ / "few/a-slow.swf", MakeMovie(PlainBody(tags), 'Z'));
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d.swf", i);
    WriteFile(dir_ / "few" / name, MakeMovie(PlainBody({kBroken, Tag{9, Bytes(100 + i, 3)}, kEnd})));
  }
  const auto clear = [&] {
    for (const auto& entry : fs::directory_iterator(dir_ / "few")) {
      if (entry.path().filename().string().starts_with("Fixed_")) fs::remove(entry.path());
    }
  };
  const Result alone = Run({"-j", "1", "few"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  clear();
  const Result result = RunShell("prlimit --nofile=48:48 " + CliLine({"-j", "8", "few"}));
  EXPECT_EQ(result.status, 0) << result.err;
  const size_t failure = result.out.find("\n　");
  EXPECT_EQ(failure, std::string::npos) << result.out.substr(failure == std::string::npos ? 0 : failure - 40, 200);
  EXPECT_TRUE(result.out == alone.out) << "the lines differ from those of one job";
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "few")) {
    copies += entry.path().filename().string().starts_with("Fixed_");
  }
  EXPECT_EQ(copies, 301u);
}

#if !defined(__SANITIZE_ADDRESS__)
// Under an address-space limit (ulimit -v): no abort, no small movie
// called too large, with the default jobs and with 1024 of them.
TEST_F(BatchCommand, UnderAnAddressSpaceLimitEveryFileGetsItsOwnOutcome) {
  if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "no prlimit";
  fs::create_directories(dir_ / "small");
  for (int i = 0; i < 272; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.swf", i);
    WriteFile(dir_ / "small" / name, MakeMovie(PlainBody({kBroken, Tag{9, Bytes(1000 + i, 3)}, kEnd}), 'C'));
  }
  for (const auto& [limit, jobs] : {std::pair{"805306368", "15"}, {"8589934592", "1024"}}) {
    SCOPED_TRACE(jobs);
    for (int run = 0; run < 3; ++run) {
      for (const auto& entry : fs::directory_iterator(dir_ / "small")) {
        if (entry.path().filename().string().starts_with("Fixed_")) fs::remove(entry.path());
      }
      const Result result = RunShell("prlimit --as=" + std::string(limit) + " " + CliLine({"-q", "-j", jobs, "small"}));
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out.find("大きすぎ"), std::string::npos) << result.out;
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 272);
    }
  }
}
#endif

}  // namespace
}  // namespace sorvane
