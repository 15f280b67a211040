// Where a copy is written: folders below an output folder entered without
// following links, and a dry run that answers as the write does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "file/swf_file.h"
#include "platform/file_io.h"
#include "tests/support/swf_testing.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

const Tag kBrokenShape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x01}, 1)};
const Tag kEnd{0, {}};

// The last line of the file's log, with the copy at output (below root when
// root is given), as a dry run and as the real run.
struct BothRuns {
  std::string trial;
  std::string real;
};

BothRuns RunBoth(const fs::path& input, const fs::path& output = {}, const fs::path& root = {}) {
  BothRuns runs;
  for (bool dryRun : {true, false}) {
    FixOptions options;
    options.dryRun = dryRun;
    options.outputPath = output;
    options.outputRoot = root;
    RecordingLog log;
    FixSwfFile(input, log, options);
    (dryRun ? runs.trial : runs.real) = log.Lines().back();
  }
  return runs;
}

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CopyPlace, AFolderAtTheNameAndANameTooLongAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  fs::create_directories(dir / "d/Fixed_a.swf");
  WriteFile(dir / "d/a.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  // 250 characters and "Fixed_" pass the 255 bytes a name may have.
  const std::string longName = std::string(246, 'x') + ".swf";
  WriteFile(dir / "d" / longName, MakeMovie(PlainBody({kBrokenShape, kEnd})));
  const BothRuns folder = RunBoth(dir / "d/a.swf");
  EXPECT_EQ(folder.real, "　ファイルを書き出せません（フォルダーです）");
  EXPECT_EQ(folder.trial, folder.real);
  const BothRuns tooLong = RunBoth(dir / "d" / longName);
  EXPECT_EQ(tooLong.real, "　ファイルを書き出せません（パスが長すぎます）");
  EXPECT_EQ(tooLong.trial, tooLong.real);
  EXPECT_EQ(EntriesIn(dir / "d"), 3u) << "a temporary file was left";
}

TEST(CopyPlace, FoldersBelowTheRootAreMadeAndTheCopyLandsInThem) {
  TempDir dir;
  WriteFile(dir / "a.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  const fs::path copy = dir / "out/x/y/Fixed_a.swf";
  const BothRuns runs = RunBoth(dir / "a.swf", copy, dir / "out");
  EXPECT_EQ(runs.trial.rfind("書出省略", 0), 0u) << runs.trial;
  EXPECT_EQ(runs.real.rfind("書出：", 0), 0u) << runs.real;
  EXPECT_TRUE(fs::is_regular_file(copy));
  const CopyPlace place = FindCopyPlace(dir / "out", "x/y/Fixed_a.swf", false);
  EXPECT_TRUE(place.missing.empty());
  EXPECT_EQ(IdentityAtPlace(place), IdentityOf(copy));
  // Not made yet: the place is the deepest folder there is, and what is missing.
  const CopyPlace later = FindCopyPlace(dir / "out2/sub", "p/q/Fixed_a.swf", false);
  EXPECT_EQ(later.missing, (std::vector<fs::path>{"out2", "sub", "p", "q"}));
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

// What --skip-existing asks: a copy that stands, newer than its input.
TEST(CopyPlace, ACopyStandsNewerOnlyWhenWrittenAfterItsInput) {
  TempDir dir;
  WriteFile(dir / "a.swf", Bytes{1});
  const CopyPlace place = FindCopyPlace(dir.path(), "Fixed_a.swf", false);
  EXPECT_FALSE(CopyStandsNewer(place, dir / "a.swf"));  // none yet
  WriteFile(dir / "Fixed_a.swf", Bytes{2});
  const auto now = fs::last_write_time(dir / "a.swf");
  fs::last_write_time(dir / "Fixed_a.swf", now + std::chrono::seconds(5));
  EXPECT_TRUE(CopyStandsNewer(place, dir / "a.swf"));
  // The input changed after its copy was made: the copy is out of date.
  fs::last_write_time(dir / "a.swf", now + std::chrono::seconds(10));
  EXPECT_FALSE(CopyStandsNewer(place, dir / "a.swf"));
  fs::last_write_time(dir / "a.swf", now - std::chrono::seconds(10));
  EXPECT_TRUE(CopyStandsNewer(place, dir / "a.swf"));
  fs::remove(dir / "Fixed_a.swf");
  fs::create_directory(dir / "Fixed_a.swf");  // made now, after the input's time above
  EXPECT_FALSE(CopyStandsNewer(place, dir / "a.swf"));
#ifndef _WIN32
  // A link at the name is no copy of this tool's, however new.
  fs::remove(dir / "Fixed_a.swf");
  WriteFile(dir / "other.swf", Bytes{3});
  fs::last_write_time(dir / "other.swf", now + std::chrono::seconds(60));
  fs::create_symlink("other.swf", dir / "Fixed_a.swf");
  EXPECT_FALSE(CopyStandsNewer(place, dir / "a.swf"));
#endif
}

// The copy of input at dir/out/name, committed with copies; the last line
// of its log.
std::string CommitAt(const TempDir& dir, const char* input, const char* name, RunCopies& copies) {
  FixOptions options;
  options.deferCopy = true;
  options.outputPath = dir / "out" / name;
  options.outputRoot = dir / "out";
  RecordingLog log;
  FileResult result = FixSwfFile(dir / input, log, options);
  CommitCopy(result, log, &copies);
  return log.Lines().back();
}

const Bytes kOneFix = MakeMovie(PlainBody({Tag{32, Shape3Body({0x01}, 1, {0x01}, 1)}, kEnd}));

// Two inputs whose copies turn out to be one file (names one file system
// does not tell apart, say): the second is refused when it would take the
// first one's name, whatever the paths' text.
TEST(CopyPlace, ACopyThatWouldReplaceOneThisRunMadeIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  WriteFile(dir / "a/m.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  WriteFile(dir / "b/m.swf", MakeMovie(PlainBody({kBrokenShape, kBrokenShape, kEnd})));
  RunCopies copies;
  EXPECT_EQ(CommitAt(dir, "a/m.swf", "Fixed_m.swf", copies), "書出：[Fixed_m.swf]");
  EXPECT_EQ(CommitAt(dir, "b/m.swf", "Fixed_m.swf", copies),
            "　ファイルを書き出せません（ほかの入力と書き出し先が重なります：" + PathText(dir / "out" / "Fixed_m.swf") + "）");
  EXPECT_EQ(ReadFile(dir / "out/Fixed_m.swf"), kOneFix);
}

// Another process (a second run on the same folder) replaced a copy of this
// run's, and the file system gave the freed number to a file at another
// copy's name: that file is not this run's copy, and is replaced as any
// earlier file is. A hard link stands in for the reused number here.
TEST(CopyPlace, ACopyReplacedByAnotherProcessNoLongerCountsAsThisRuns) {
  TempDir dir;
  fs::create_directories(dir / "a");
  WriteFile(dir / "a/m.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  WriteFile(dir / "a/n.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  RunCopies copies;
  EXPECT_EQ(CommitAt(dir, "a/m.swf", "Fixed_m.swf", copies), "書出：[Fixed_m.swf]");
  fs::create_hard_link(dir / "out/Fixed_m.swf", dir / "out/Fixed_n.swf");
  WriteFile(dir / "out/other.tmp", Bytes{'o', 't', 'h', 'e', 'r'});
  fs::rename(dir / "out/other.tmp", dir / "out/Fixed_m.swf");
  EXPECT_EQ(CommitAt(dir, "a/n.swf", "Fixed_n.swf", copies), "書出：[Fixed_n.swf]");
  EXPECT_EQ(ReadFile(dir / "out/Fixed_n.swf"), kOneFix);
  EXPECT_EQ(ReadFile(dir / "out/Fixed_m.swf"), (Bytes{'o', 't', 'h', 'e', 'r'}));
}

// The protected file (the batch command's report) is never replaced by a
// copy, whatever name reaches it.
TEST(CopyPlace, NoCopyReplacesTheProtectedFile) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "out");
  WriteFile(dir / "a/m.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  RecordFile report = RecordFile::Open(dir / "out/Fixed_m.swf");
  EXPECT_TRUE(report.created());
  EXPECT_EQ(report.Accept(), 0);
  EXPECT_EQ(report.Append("{\"record\":1}\n"), 0);
  RunCopies copies;
  copies.Protect(report.identity());
  EXPECT_EQ(CommitAt(dir, "a/m.swf", "Fixed_m.swf", copies),
            "　ファイルを書き出せません（レポートと書き出し先が重なります：" + PathText(dir / "out" / "Fixed_m.swf") + "）");
  const std::string record = "{\"record\":1}\n";
  EXPECT_EQ(ReadFile(dir / "out/Fixed_m.swf"), Bytes(record.begin(), record.end()));
#ifdef _WIN32
  // On Windows the open report shares no deletion, so even without the
  // check the system refuses to rename a copy over it.
  RunCopies unguarded;
  EXPECT_EQ(CommitAt(dir, "a/m.swf", "Fixed_m.swf", unguarded).rfind("　ファイルを書き出せません（", 0), 0u);
  EXPECT_EQ(ReadFile(dir / "out/Fixed_m.swf"), Bytes(record.begin(), record.end()));
#endif
}

#ifndef _WIN32
// A copy whose path is longer than the system takes in one call (PATH_MAX):
// its folders are made one by one from their descriptors, so both runs say
// it can be written, and the real one writes it.
TEST(CopyPlace, APathPastTheSystemsLimitIsWrittenAsTheDryRunSays) {
  TempDir dir;
  WriteFile(dir / "a.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  fs::path relative;
  for (int i = 0; i < 20; ++i) relative /= std::string(250, static_cast<char>('a' + i));
  relative /= "Fixed_a.swf";
  ASSERT_GT(relative.native().size(), 4096u);
  const BothRuns runs = RunBoth(dir / "a.swf", dir / "out" / relative, dir / "out");
  EXPECT_EQ(runs.trial.rfind("書出省略", 0), 0u) << runs.trial;
  EXPECT_EQ(runs.real.rfind("書出：", 0), 0u) << runs.real;
  EXPECT_TRUE(IdentityAtPlace(FindCopyPlace(dir / "out", relative, false)));
}

// Links laid inside the output folder, by whoever can write there: the copy
// never goes through them, neither out of the folder nor onto another copy.
TEST(CopyPlace, ALinkInsideTheOutputFolderIsNeverWrittenThrough) {
  TempDir dir;
  fs::create_directories(dir / "in");
  WriteFile(dir / "in/a.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "out");
  fs::create_directory_symlink("../elsewhere", dir / "out/sub");
  fs::create_directory_symlink(".", dir / "out/same");
  fs::create_directories(dir / "out/real");
  fs::create_directory_symlink("../../elsewhere", dir / "out/real/deeper");
  for (const auto& [relative, link] : {std::pair{"sub/Fixed_a.swf", "out/sub"}, {"same/Fixed_a.swf", "out/same"},
                                       {"real/deeper/more/Fixed_a.swf", "out/real/deeper"}}) {
    SCOPED_TRACE(relative);
    const BothRuns runs = RunBoth(dir / "in/a.swf", dir / "out" / relative, dir / "out");
    EXPECT_EQ(runs.real, "　ファイルを書き出せません（リンクを通っては書き出しません：" + (dir / link).string() + "）");
    EXPECT_EQ(runs.trial, runs.real);
  }
  EXPECT_EQ(EntriesIn(dir / "elsewhere"), 0u);
  EXPECT_FALSE(fs::exists(dir / "out/Fixed_a.swf"));
  // The output folder itself is the user's to name: a link to it is followed.
  fs::create_directory_symlink("elsewhere", dir / "named");
  EXPECT_EQ(RunBoth(dir / "in/a.swf", dir / "named/Fixed_a.swf", dir / "named").real.rfind("書出：", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(dir / "elsewhere/Fixed_a.swf"));
}

// A folder swapped for a link after the place was found: the copy still
// lands in the folder that was entered, not where the link now leads.
TEST(CopyPlace, TheFolderEnteredIsTheOneWrittenTo) {
  TempDir dir;
  fs::create_directories(dir / "out/sub");
  fs::create_directories(dir / "elsewhere");
  CopyPlace place = FindCopyPlace(dir / "out", "sub/Fixed_a.swf", true);
  fs::rename(dir / "out/sub", dir / "out/old");
  fs::create_directory_symlink("../elsewhere", dir / "out/sub");
  const Bytes bytes{'F', 'W', 'S', 1};
  WriteCopy(std::move(place), {std::span<const uint8_t>(bytes)});
  EXPECT_EQ(ReadFile(dir / "out/old/Fixed_a.swf"), bytes);
  EXPECT_EQ(EntriesIn(dir / "elsewhere"), 0u);
}

// Another user's link, FIFO or hard link at the copy's name in a sticky
// folder (as /tmp is): only its owner may replace it, and the dry run says so
// as the write does. Run as nobody, in a child process.
TEST(CopyPlace, AnotherUsersEntryInAStickyFolderIsRefusedByBothRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const char* name : {"link", "fifo", "hard"}) {
    WriteFile(shared / (std::string(name) + ".swf"), MakeMovie(PlainBody({kBrokenShape, kEnd})));
    ASSERT_EQ(::chown((shared / (std::string(name) + ".swf")).c_str(), 65534, 65534), 0);
  }
  WriteFile(dir / "private", Bytes{1, 2, 3});
  fs::create_symlink(dir / "private", shared / "Fixed_link.swf");
  ASSERT_EQ(::mkfifo((shared / "Fixed_fifo.swf").c_str(), 0666), 0);
  fs::create_hard_link(dir / "private", shared / "Fixed_hard.swf");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(20);
    int status = 0;
    for (const char* name : {"link", "fifo", "hard"}) {
      const BothRuns runs = RunBoth(shared / (std::string(name) + ".swf"));
      if (runs.real != "　ファイルを書き出せません（アクセスが拒否されました）") status |= 1;
      if (runs.trial != runs.real) status |= 2;
    }
    std::_Exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write was not refused; 2: the dry run said otherwise";
  EXPECT_EQ(ReadFile(dir / "private"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(fs::is_symlink(shared / "Fixed_link.swf"));
  EXPECT_EQ(EntriesIn(shared), 6u) << "a temporary file was left";
}
#endif

}  // namespace
}  // namespace sorvane
