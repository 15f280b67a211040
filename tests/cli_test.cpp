// The batch command end to end, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "cli/batch.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

struct Result {
  std::string out;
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

Result RunCommand(std::string command) {
  command += " 2>&1";
  Result result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.out.append(chunk, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Result RunCli(const std::vector<std::string>& args) {
  std::string command = Quote(SORVANE_CLI_PATH);
  for (const std::string& arg : args) {
    command.push_back(' ');
    command.append(Quote(arg));
  }
  return RunCommand(command);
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

  std::vector<std::string> Args(std::initializer_list<std::string> options) {
    std::vector<std::string> args(options);
    args.push_back((dir_ / "movies").string());
    args.push_back((dir_ / "notes.txt").string());
    args.push_back((dir_ / "missing.swf").string());
    return args;
  }

  TempDir dir_;
};

const char* kExpected =
    "\n読込：[plain_broken.swf]\nスキャン中・・・100%\n2箇所を修正しました\n書出：[Fixed_plain_broken.swf]\n"
    "\n読込：[plain_ok.swf]\nスキャン中・・・100%\n修正箇所はありません\n"
    "\n読込：[compressed.SWF]\nスキャン中・・・100%\n4箇所を修正しました\n書出：[Fixed_compressed.SWF]\n"
    "\n読込：[truncated.swf]\n　ファイルが壊れています（ムービーヘッダーの途中でデータが終わっています）\n"
    "\n読込：[日本語の動画.swf]\nスキャン中・・・100%\n2箇所を修正しました\n書出：[Fixed_日本語の動画.swf]\n"
    "\n読込：[notes.txt]\n　SWFファイルではありません\n"
    "\n読込：[missing.swf]\n　ファイルを開けません（見つかりません）\n";

TEST_F(BatchCommand, RepairsADirectoryAndReportsEveryFileInOrder) {
  const Result result = RunCli(Args({}));
  EXPECT_EQ(result.out, kExpected);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir_ / "movies/Fixed_plain_broken.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  EXPECT_EQ(ReadFile(dir_ / "movies/sub/Fixed_compressed.SWF"),
            MakeMovie(PlainBody({kFixed, kFixed, kEnd}), 'C'));
  EXPECT_EQ(ReadFile(dir_ / "movies/Fixed_日本語の動画.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
  EXPECT_FALSE(fs::exists(dir_ / "movies/Fixed_plain_ok.swf"));
  EXPECT_FALSE(fs::exists(dir_ / "movies/Fixed_truncated.swf"));
}

TEST_F(BatchCommand, OutputIsTheSameWhateverTheNumberOfJobs) {
  const Result one = RunCli(Args({"--dry-run", "--jobs", "1"}));
  const Result eight = RunCli(Args({"--dry-run", "--jobs=8"}));
  EXPECT_EQ(one.out, eight.out);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(eight.status, 1);
  EXPECT_NE(one.out.find("書出省略（試行のみ）：[Fixed_compressed.SWF]"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("Fixed_", 0), std::string::npos)
        << "a dry run wrote " << entry.path();
  }
}

TEST_F(BatchCommand, QuietPrintsOnlyErrorsAndWrittenFiles) {
  const Result result = RunCli(Args({"--quiet"}));
  EXPECT_EQ(result.out,
            "書出：[Fixed_plain_broken.swf]\n書出：[Fixed_compressed.SWF]\n"
            "読込：[truncated.swf]\n　ファイルが壊れています（ムービーヘッダーの途中でデータが終わっています）\n"
            "書出：[Fixed_日本語の動画.swf]\n"
            "読込：[notes.txt]\n　SWFファイルではありません\n"
            "読込：[missing.swf]\n　ファイルを開けません（見つかりません）\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(BatchCommand, ExitStatusIsZeroWhenEveryFileWasHandled) {
  const Result result = RunCli({(dir_ / "movies/plain_ok.swf").string(),
                                (dir_ / "movies/plain_broken.swf").string()});
  EXPECT_EQ(result.status, 0) << result.out;
  // A second run finds the copy it wrote as well, which needs nothing.
  const Result again = RunCli({"-q", (dir_ / "movies/Fixed_plain_broken.swf").string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
}

TEST_F(BatchCommand, InputsThatVanishOrShrinkAfterListingGetTheirOwnLine) {
  const std::vector<FoundInput> inputs = cli::CollectInputs({(dir_ / "movies").string()}).inputs;
  ASSERT_EQ(inputs.size(), 5u);
  fs::remove(dir_ / "movies/plain_broken.swf");
  fs::resize_file(dir_ / "movies/日本語の動画.swf", 20);
  cli::BatchOptions options;
  options.jobs = 3;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(cli::RunBatch(inputs, options, out, false), 1);
  std::rewind(out);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  std::fclose(out);
  EXPECT_NE(text.find("読込：[plain_broken.swf]\n　ファイルを開けません（見つかりません）\n"), std::string::npos) << text;
  EXPECT_NE(text.find("読込：[日本語の動画.swf]\nスキャン中・・・"), std::string::npos) << text;
  EXPECT_NE(text.find("　ファイルが壊れています（タグの本体がデータの終わりを越えています：タグ 32、オフセット 13）\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(dir_ / "movies/Fixed_日本語の動画.swf"));
}

TEST_F(BatchCommand, OnATerminalTheScanLineCountsUpInPlace) {
  // script(1) gives the command a terminal and records what it printed.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  std::vector<Tag> tags(300000, Tag{1, {}});
  tags.insert(tags.begin(), kBroken);
  tags.push_back(kEnd);
  WriteFile(dir_ / "long.swf", MakeMovie(PlainBody(tags)));
  const std::string command = Quote(SORVANE_CLI_PATH) + " " + Quote((dir_ / "long.swf").string());
  const Result result = RunCommand("script -q -e -c " + Quote(command) + " /dev/null");
  EXPECT_EQ(result.status, 0) << result.out;
  // The scan line is rewritten in place (carriage returns, erase to the end
  // of the line), and ends as the window shows it.
  EXPECT_NE(result.out.find("\rスキャン中・・・"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\x1b[K"), std::string::npos);
  EXPECT_NE(result.out.find("スキャン中・・・100%"), std::string::npos);
  EXPECT_NE(result.out.find("書出：[Fixed_long.swf]"), std::string::npos);
}

TEST(BatchCommandUsage, HelpVersionAndErrors) {
  const Result help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: sorvane-cli [--dry-run] [--jobs N] [--quiet] PATH..."), std::string::npos);
  const Result version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sorvane-cli 1.00\n");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{}, {"--bogus", "a.swf"}, {"--jobs", "0", "a.swf"},
        {"--jobs", "many", "a.swf"}, {"a.swf", "--jobs"}}) {
    const Result result = RunCli(bad);
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.out.find("Usage:"), std::string::npos);
  }
  // After "--" a name that looks like an option is a path.
  const Result dashed = RunCli({"--", "--not-an-option.swf"});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.out, "\n読込：[--not-an-option.swf]\n　ファイルを開けません（見つかりません）\n");
}

}  // namespace
}  // namespace sorvane
