// The whole road of one file, on small crafted movies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "file/swf_file.h"
#include "movie/movie_repair.h"
#include "platform/work_pool.h"
#include "runner/ordered_runner.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

using Lines = std::vector<std::string>;

// A DefineShape3 whose fill count needs repair, and the same shape repaired.
const Tag kBrokenShape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x01}, 1)};
// The repaired count takes one byte in place of three, so the repaired tag is two bytes shorter
// than the broken one.
const Tag kFixedShape{32, Shape3Body({0x01}, 1, {0x01}, 1)};
// The result of a repair doubles as the shape with nothing wrong, so repairing a repaired movie
// must find nothing more.
const Tag kGoodShape = kFixedShape;
const Tag kShowFrame{1, {}};
const Tag kEnd{0, {}};

struct FileRun {
  Lines lines;                 // the file's block: the empty line first
  std::optional<Bytes> fixed;  // the "Fixed_" copy, when one was written
  FileOutcome outcome;
  // The percents in the order the log received them; it stays empty when the file fails before its
  // scan or holds no tag.
  std::vector<int32_t> progress;
};

// Runs one file inside a folder the caller has prepared. With nullopt nothing is written first, so
// the path may be missing or already be a folder. RepairStopped is not caught here, so the tests
// of stopping call FixSwfFile themselves.
FileRun FixFile(const TempDir& dir, const std::string& name, const std::optional<Bytes>& content,
            const FixOptions& options = {}) {
  const fs::path path = dir / name;
  if (content) WriteFile(path, *content);
  RecordingLog log;
  FileRun run;
  run.outcome = FixSwfFile(path, log, options).outcome;
  run.lines = log.Lines();
  run.lines.erase(run.lines.begin());  // the text before the first CR LF
  run.progress = log.progress;
  // The prefix goes before the whole of name. For a name with a subfolder in it this is not the
  // copy's path, and fixed stays empty; JapaneseNamesEndToEnd looks for the copy itself.
  const fs::path fixed = dir / ("Fixed_" + name);
  // A folder standing at the copy's name is not taken for a copy. A file put there before the run
  // would be, so tests that do so compare the content too.
  if (fs::is_regular_file(fixed)) run.fixed = ReadFile(fixed);
  if (content) {
    // Checked after each run that was given content, whether the repair worked or failed: the
    // input must keep its exact bytes.
    EXPECT_EQ(ReadFile(path), *content) << "the input was changed";
  }
  return run;
}

// For tests that need nothing else in the folder. Each call gets a TempDir of its own, so a copy
// found there can only come from this run; its bytes are already in the result when the folder's
// object ends.
FileRun FixFile(const std::string& name, const Bytes& content) {
  TempDir dir;
  return FixFile(dir, name, content);
}

// The whole block of a successful repair. The name is the one shown in the log, which differs from
// the file's own when it holds control characters.
Lines RepairedLines(const std::string& name, int count) {
  return {"", "読込：[" + name + "]", "スキャン中・・・100%", std::to_string(count) + "箇所を修正しました",
          "書出：[Fixed_" + name + "]"};
}

TEST(FixSwfFile, MovieWithNothingToRepairWritesNothing) {
  const FileRun run = FixFile("movie.swf", MakeMovie(PlainBody({kGoodShape, kShowFrame, kEnd})));
  EXPECT_EQ(run.lines, (Lines{"", "読込：[movie.swf]", "スキャン中・・・100%", "修正箇所はありません"}));
  EXPECT_EQ(run.outcome, FileOutcome::kNothingToRepair);
  EXPECT_FALSE(run.fixed);
}

TEST(FixSwfFile, NotAnSwfFileStopsAfterTheSignature) {
  // Eleven bytes, more than the 8 of the header, so the file is refused for its signature and not
  // for being too short.
  const FileRun run = FixFile("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  EXPECT_EQ(run.lines, (Lines{"", "読込：[notes.txt]", "　SWFファイルではありません"}));
  EXPECT_EQ(run.outcome, FileOutcome::kNotSwf);
  EXPECT_TRUE(run.progress.empty());
  EXPECT_FALSE(run.fixed);
}

TEST(FixSwfFile, RepairsAPlainMovie) {
  const FileRun run = FixFile("movie.swf", MakeMovie(PlainBody({kBrokenShape, kShowFrame, kEnd})));
  EXPECT_EQ(run.lines, RepairedLines("movie.swf", 1));
  EXPECT_EQ(run.outcome, FileOutcome::kRepaired);
  ASSERT_TRUE(run.fixed);
  // The whole file is compared, so the header, the stored length and the untouched tags are
  // covered as well as the shape.
  EXPECT_EQ(*run.fixed, MakeMovie(PlainBody({kFixedShape, kShowFrame, kEnd})));
}

// Header first letters: C and Z are inflated and compressed again, every
// other letter is a plain body, and the letter is kept.
class CompressedMovies : public ::testing::TestWithParam<char> {};

TEST_P(CompressedMovies, RepairKeepsTheCompressionAndRenewsFileLength) {
  const char letter = GetParam();
  const Bytes input = MakeMovie(PlainBody({kShowFrame, kBrokenShape, kBrokenShape, kEnd}), letter);
  const FileRun run = FixFile("movie.swf", input);
  EXPECT_EQ(run.lines, RepairedLines("movie.swf", 2));
  ASSERT_TRUE(run.fixed);
  const Bytes expectedPlain = PlainBody({kShowFrame, kFixedShape, kFixedShape, kEnd});
  EXPECT_EQ(run.fixed->at(0), static_cast<uint8_t>(letter));
  // Bytes 4 to 7 hold FileLength, low byte first: the size of the uncompressed body plus the 8
  // bytes of the header, also when the body is compressed. The repairs shorten the body, so the
  // input's value would be wrong here.
  EXPECT_EQ(Bytes(run.fixed->begin() + 4, run.fixed->begin() + 8), U32(expectedPlain.size() + 8));
  EXPECT_EQ(PlainBodyOf(*run.fixed), expectedPlain);
  // Only the zlib result is also held to the exact bytes that MakeMovie compresses. For the other
  // letters the comparison of the uncompressed body above has to do.
  if (letter == 'C') {
    EXPECT_EQ(*run.fixed, MakeMovie(expectedPlain, 'C'));
  }
}

INSTANTIATE_TEST_SUITE_P(Letters, CompressedMovies, ::testing::Values('F', 'C', 'Z', 'X'));

TEST(FixSwfFile, StoredFileLengthOfAPlainMovieIsIgnored) {
  const Bytes plain = PlainBody({kBrokenShape, kEnd});
  // The stored length is far beyond the real size. A plain body is taken as long as the file has
  // it, and the copy gets the true length, as MakeMovie writes it.
  const FileRun run = FixFile("movie.swf", MakeMovieWithLength(plain, 'F', 12345678));
  ASSERT_TRUE(run.fixed);
  EXPECT_EQ(*run.fixed, MakeMovie(PlainBody({kFixedShape, kEnd})));
}

TEST(FixSwfFile, BodyOfOnlyTheMovieHeaderReadsNoTag) {
  const FileRun run = FixFile("empty.swf", MakeMovie(SmallMovieHeader()));
  EXPECT_EQ(run.lines, (Lines{"", "読込：[empty.swf]", "スキャン中・・・100%", "修正箇所はありません"}));
  // Percents are reported per tag, so none comes here, yet the scan line still ends at 100%.
  EXPECT_TRUE(run.progress.empty());
}

TEST(FixSwfFile, PercentIsRoundedDownBeforeEveryTag) {
  // A body of 201 bytes (last index 200) with a tag header at 101 shows 50.
  const Tag first{9, Bytes(90, 0x00)};  // 5 + 6 (long form) + 90 = 101
  const Tag second{9, Bytes(59, 0x00)};  // 101 + 2 + 59 = 162
  const Tag third{9, Bytes(37, 0x00)};  // 162 + 2 + 37 = 201
  const Bytes plain = PlainBody({first, second, third});
  ASSERT_EQ(plain.size(), 201u);
  RecordingLog log;
  // Works on bytes in memory, so no folder is needed and the log sees the scan without a file's
  // read and write lines.
  RepairMovieBytes(MakeMovie(plain), log);
  // The tag headers stand at 5, 101 and 162 of the last index 200, which gives 2.5, 50.5 and 81.
  // Rounding to nearest would show 3 and 51. The closing 100% is not among the reported percents.
  EXPECT_EQ(log.progress, (std::vector<int32_t>{2, 50, 81}));
}

// Tag headers are written in their shortest form for the tag's new length.
struct HeaderCase {
  const char* name;
  std::vector<Tag> input;
  std::vector<Tag> expected;
  // GoogleTest prints a parameter through this, so a failing case shows its name and not a dump of
  // its tags.
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class TagHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TagHeaders, FollowTheNewLength) {
  const HeaderCase& c = GetParam();
  const FileRun run = FixFile("movie.swf", MakeMovie(PlainBody(c.input)));
  // Every case needs a broken shape somewhere in its input: without a repair no copy is written,
  // and there would be no headers to compare.
  ASSERT_TRUE(run.fixed);
  EXPECT_EQ(PlainBodyOf(*run.fixed), PlainBody(c.expected));
}

// Broken, the shape spends three bytes on a fill count of zero; otherwise one. A broken shape of
// length 64 and a good one of 62 therefore carry the same number of padding bytes, which makes
// them input and expected output of one repair.
Tag ShapeOfLength(size_t length, bool broken) {
  Bytes body = broken ? Shape3Body({0xFF, 0x00, 0x00}, 0, {0x00}, 0, {})
                      : Shape3Body({0x00}, 0, {0x00}, 0, {});
  // Pads behind the styles to reach the wanted length. A length below that of the body just built
  // would cut the styles off instead.
  body.resize(length, 0x11);
  return {32, body};
}

// Takes the tag by value, so a shared constant passed in keeps its own form. The flag makes
// PlainBody write the 6-byte header even for a length that fits the short one.
Tag LongForm(Tag tag) {
  tag.longForm = true;
  return tag;
}

// A short header has six bits for the length, and 63 there announces the long form, so 62 is the
// longest short tag. Hence the pair on both sides of the border: 64 shrinks to 62 and gets a short
// header, 65 shrinks to 63 and keeps the long one. The later cases show that untouched tags are
// rewritten too, that an empty shape tag is passed on without being read for styles, and that the
// walk ends at the end tag or at the end of the data.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TagHeaders,
    ::testing::Values(
        // 64 bytes lose two: the 6-byte header becomes a 2-byte one.
        HeaderCase{"LongBecomesShort", {ShapeOfLength(64, true), kEnd}, {ShapeOfLength(62, false), kEnd}},
        HeaderCase{"LongStaysLong", {ShapeOfLength(65, true), kEnd}, {ShapeOfLength(63, false), kEnd}},
        HeaderCase{"LongFormOfTenLeavesShort",
                   {kBrokenShape, LongForm({9, Bytes(10, 0x22)}), kEnd},
                   {kFixedShape, {9, Bytes(10, 0x22)}, kEnd}},
        HeaderCase{"EmptyShapeIsABareHeader",
                   {{32, {}}, {46, {}}, kBrokenShape, kEnd},
                   {{32, {}}, {46, {}}, kFixedShape, kEnd}},
        HeaderCase{"EndTagKeepsItsBodyAndNothingFollows",
                   {kBrokenShape, {0, {1, 2, 3}}, kBrokenShape, kShowFrame},
                   {kFixedShape, {0, {1, 2, 3}}}},
        HeaderCase{"NoEndTagAddsNone", {kShowFrame, kBrokenShape}, {kShowFrame, kFixedShape}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FixSwfFile, BytesAfterTheEndTagAreDroppedAndNotCounted) {
  const Bytes plain = PlainBody({kBrokenShape, kEnd}) + Bytes{9, 9, 9, 9, 9};
  const FileRun run = FixFile("movie.swf", MakeMovie(plain));
  ASSERT_TRUE(run.fixed);
  // MakeMovie computes FileLength from the body without the five extra bytes, so the comparison
  // fails both if they are copied and if they are only counted.
  EXPECT_EQ(*run.fixed, MakeMovie(PlainBody({kFixedShape, kEnd})));
}

TEST(FixSwfFile, EarlierLongerCopyIsReplacedWhole) {
  TempDir dir;
  // Far longer than the new copy: writing over it in place without cutting it would leave a tail
  // of 0x55 behind the movie.
  WriteFile(dir / "Fixed_movie.swf", Bytes(100000, 0x55));
  const FileRun run = FixFile(dir, "movie.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  ASSERT_TRUE(run.fixed);
  EXPECT_EQ(*run.fixed, MakeMovie(PlainBody({kFixedShape, kEnd})));
}

#ifndef _WIN32
TEST(FixSwfFile, LinkAtTheCopysNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  WriteFile(dir / "precious.bin", Bytes{1, 2, 3});
  // Opening the copy's name for writing would follow the link and overwrite precious.bin. The copy
  // has to take the place of the link itself.
  fs::create_symlink(dir / "precious.bin", dir / "Fixed_movie.swf");
  const FileRun run = FixFile(dir, "movie.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  EXPECT_EQ(ReadFile(dir / "precious.bin"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::is_symlink(dir / "Fixed_movie.swf"));
  // Compares the optional directly, so a copy that was not written fails here as well.
  EXPECT_EQ(run.fixed, MakeMovie(PlainBody({kFixedShape, kEnd})));
}
#endif

TEST(FixSwfFile, JapaneseNamesEndToEnd) {
  TempDir dir;
  fs::create_directory(dir / "映像");
  const FileRun run = FixFile(dir, "映像/テスト動画.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  // The log shows the file name without its folder, while the copy goes into the same folder as
  // the input.
  EXPECT_EQ(run.lines[1], "読込：[テスト動画.swf]");
  EXPECT_EQ(run.lines.back(), "書出：[Fixed_テスト動画.swf]");
  EXPECT_TRUE(fs::exists(dir / "映像/Fixed_テスト動画.swf"));
}

#ifndef _WIN32
// A name's CR LF pair cannot open a line of the log (nor forge a written line).
TEST(FixSwfFile, ControlCharactersInANameStayInsideItsLines) {
  TempDir dir;
  // The name holds a real CR LF followed by text that looks like a written line. Windows does not
  // allow such characters in file names, hence the guard around this test.
  const std::string name = "a\r\n書出：[Fixed_b.swf]\x1b.swf";
  const FileRun run = FixFile(dir, name, MakeMovie(PlainBody({kBrokenShape, kEnd})));
  // Each control character is shown as a backslash, x and two hex digits. Only the log's text
  // changes: the files on disk keep the raw name, under which FixFile finds the copy.
  const std::string shown = "a\\x0d\\x0a書出：[Fixed_b.swf]\\x1b.swf";
  EXPECT_EQ(run.lines, RepairedLines(shown, 1));
  EXPECT_TRUE(run.fixed);
}
#endif

TEST(FixSwfFile, DryRunWritesNothingAndSaysSo) {
  TempDir dir;
  FixOptions options;
  options.dryRun = true;
  const FileRun run = FixFile(dir, "movie.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})), options);
  EXPECT_EQ(run.lines.back(), "書出省略（試行のみ）：[Fixed_movie.swf]");
  // The outcome is the same as for a real repair; only the last line and the absent copy tell a
  // dry run apart.
  EXPECT_EQ(run.outcome, FileOutcome::kRepaired);
  EXPECT_FALSE(run.fixed);
}

// A log that asks the file to stop at the chosen moment.
class StoppingLog final : public LogSink {
 public:
  // Halfway through the tag walk, or after the count of repairs has been logged, while the body is
  // being compressed.
  enum When { kAtHalf, kWhileCompressing };
  // Keeps a reference to the token, which must outlive the log.
  StoppingLog(StopToken& stop, When when) : stop_(stop), when_(when) {}
  void AppendLog(std::string_view line) override {
    lines.emplace_back(line);
    // The count line is the last one before compression, so it opens that phase and any later line
    // closes it. This matches the Japanese text; with another language set the flag would never
    // rise.
    compressing_ = line.ends_with("箇所を修正しました");
  }
  void UpdateProgress(int32_t percent) override {
    // At least 50 and not exactly 50, because percents come once per tag and may jump over a
    // value.
    if (when_ == kAtHalf && percent >= 50) stop_.Stop();
  }
  void FinishProgress() override {}
  void StillWorking() override {
    // Calls that come before the count line are let pass, so the stop cannot fall into an earlier
    // phase.
    if (when_ == kWhileCompressing && compressing_) stop_.Stop();
  }
  std::vector<std::string> lines;

 private:
  StopToken& stop_;
  When when_;
  bool compressing_ = false;
};

struct StopCase {
  const char* name;
  char signature;
  StoppingLog::When when;
  // Whether the file is given the work pool to share its compression with.
  bool helpers;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StoppedFiles : public ::testing::TestWithParam<StopCase> {};

// Ctrl-C in the middle of a file: it stops where it is, and leaves no copy.
TEST_P(StoppedFiles, StopWhereTheyAreAndLeaveNoCopy) {
  const StopCase& c = GetParam();
  TempDir dir;
  // There must be something to repair: otherwise nothing would be compressed or written, and the
  // stop while compressing would never come.
  std::vector<Tag> tags = {kBrokenShape};
  // Enough data for the scan to report every percent and for zlib's
  // compression to go in several pieces of 1 MiB on the helpers.
  for (int i = 0; i < 400; ++i) tags.push_back(Tag{9, Bytes(10000, static_cast<uint8_t>(i * 7))});
  // The body is now a little over 4,002,400 bytes: 400 tags of 10,000 with 6-byte headers. One tag
  // is about a quarter of a percent, and 1 MiB pieces give four of them.
  tags.push_back(kEnd);
  WriteFile(dir / "movie.swf", MakeMovie(PlainBody(tags), c.signature));
  StopToken stop;
  WorkPool pool(3);
  FixOptions options;
  // The options hold plain pointers, so the token and the pool are declared before them and live
  // past the call.
  options.resources.stop = &stop;
  if (c.helpers) options.resources.helpers = &pool;
  StoppingLog log(stop, c.when);
  // A stop leaves as an exception and not as a failed outcome, so no error line is logged for it.
  EXPECT_THROW(FixSwfFile(dir / "movie.swf", log, options), RepairStopped);
  EXPECT_TRUE(stop.stopped());
  if (c.when == StoppingLog::kWhileCompressing) {
    // Proves that the stop fell in the compression: the count is there, but neither a written line
    // nor an error follows.
    EXPECT_EQ(log.lines.back(), "1箇所を修正しました");
  } else {
    // Asked during the scan: the walk may end first, the copy never comes.
    EXPECT_FALSE(log.lines.back().starts_with("書出")) << log.lines.back();
  }
  // The one entry allowed is the input itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "a copy or a temporary file was left";
}

// Stops in compression are tried with zlib on the calling thread, with zlib on helpers, and with
// LZMA. A plain movie has nothing to compress, so it appears only with the stop in the scan.
INSTANTIATE_TEST_SUITE_P(
    Moments, StoppedFiles,
    ::testing::Values(StopCase{"InTheScan", 'F', StoppingLog::kAtHalf, false},
                      StopCase{"InTheScanOfACompressedMovie", 'C', StoppingLog::kAtHalf, true},
                      StopCase{"WhileCompressing", 'C', StoppingLog::kWhileCompressing, false},
                      StopCase{"WhileCompressingOnHelpers", 'C', StoppingLog::kWhileCompressing, true},
                      StopCase{"WhileCompressingLzma", 'Z', StoppingLog::kWhileCompressing, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FixSwfFile, AFileAskedToStopBeforeItStartsIsNotRead) {
  TempDir dir;
  WriteFile(dir / "movie.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  StopToken stop;
  stop.Stop();
  FixOptions options;
  options.resources.stop = &stop;
  RecordingLog log;
  EXPECT_THROW(FixSwfFile(dir / "movie.swf", log, options), RepairStopped);
  // Not even the read line appears: the token is looked at before the file's block is opened.
  EXPECT_EQ(log.text, "");
  EXPECT_FALSE(fs::exists(dir / "Fixed_movie.swf"));
}

// Every failure: the read line, one error line, nothing written.
struct FailureCase {
  const char* name;
  std::optional<Bytes> content;  // nullopt: no such file
  std::string line;
  bool scanned = false;  // failed inside the tag walk, after the scan line
  // The file's bytes stay out of the test output; the case is known by its name.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailingFiles : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingFiles, GiveOneErrorLineAndWriteNothing) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const FileRun run = FixFile(dir, "movie.swf", c.content);
  // The empty line, the read line and the error make three; a failure in the tag walk adds the
  // scan line. An assertion, because the lines are indexed below.
  ASSERT_EQ(run.lines.size(), c.scanned ? 4u : 3u) << run.lines.back();
  EXPECT_EQ(run.lines[1], "読込：[movie.swf]");
  // Only the start of the scan line is compared, since the percent it stopped at depends on the
  // case.
  if (c.scanned) {
    // The scan line stays where the walk stopped.
    EXPECT_EQ(run.lines[2].rfind("スキャン中・・・", 0), 0u);
  }
  EXPECT_EQ(run.lines.back(), c.line);
  EXPECT_EQ(run.outcome, FileOutcome::kFailed);
  EXPECT_FALSE(run.fixed);
  // No temporary file is left behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            c.content ? 1 : 0);
}

// Signature and version of a zlib movie; the cases append FileLength and whatever body they need.
const Bytes kCompressedHeader = {'C', 'W', 'S', 10};

// Offsets count from the start of the file: 8 header bytes and 5 of the movie header put the first
// tag at 13, and a bare ShowFrame before it moves the next to 15. A tag header is a little-endian
// word, the code above six bits of length: 05 08 is 0x0805, tag 32 claiming 5 bytes where 2
// follow, and 7F 02 is tag 9 in the long form, whose 0x80000000 is negative as a signed 32-bit
// length.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingFiles,
    ::testing::Values(
        FailureCase{"Missing", std::nullopt, "　ファイルを開けません（見つかりません）"},
        FailureCase{"Empty", Bytes{}, "　ファイルが壊れています（8 バイトのヘッダーに足りません）"},
        FailureCase{"ShorterThanHeader", Bytes{'F', 'W', 'S', 10, 0},
                    "　ファイルが壊れています（8 バイトのヘッダーに足りません）"},
        FailureCase{"EndsInMovieHeader", MakeMovie({0x00, 0x00, 0x18}),
                    "　ファイルが壊れています（ムービーヘッダーの途中でデータが終わっています）"},
        FailureCase{"EndsInTagHeader", MakeMovie(SmallMovieHeader() + Bytes{0x40}),
                    "　ファイルが壊れています（タグヘッダーの途中でデータが終わっています：オフセット 13）", true},
        FailureCase{"EndsInLongTagHeader", MakeMovie(SmallMovieHeader() + Bytes{0x7F, 0x00, 1, 0}),
                    "　ファイルが壊れています（タグヘッダーの途中でデータが終わっています：オフセット 13）", true},
        FailureCase{"TagBodyPastTheEnd", MakeMovie(PlainBody({kShowFrame}) + Bytes{0x05, 0x08, 1, 2}),
                    "　ファイルが壊れています（タグの本体がデータの終わりを越えています：タグ 32、オフセット 15）", true},
        FailureCase{"NegativeTagLength",
                    MakeMovie(SmallMovieHeader() + Bytes{0x7F, 0x02} + U32(0x80000000u) + Bytes(8, 0)),
                    "　ファイルが壊れています（タグの長さが負の値です：タグ 9、オフセット 13）", true},
        FailureCase{"StylesPastTheShapeTag",
                    MakeMovie(PlainBody({{32, Shape3Body({0x05}, 1, {0x00}, 0, {})}, kEnd})),
                    "　ファイルが壊れています（スタイルの定義がタグの終わりを越えています：タグ 32、オフセット 13）", true},
        FailureCase{"MorphStylesPastTheTag", MakeMovie(PlainBody({{46, {1, 0, 0, 0, 1}}, kEnd})),
                    "　ファイルが壊れています（スタイルの定義がタグの終わりを越えています：タグ 46、オフセット 13）", true},
        FailureCase{"CompressedFileLengthOf8", kCompressedHeader + U32(8) + Bytes{0x78, 0x9C, 3, 0},
                    "　ファイルが壊れています（ヘッダーの FileLength が 8 以下です）"},
        FailureCase{"CompressedBodyMissing", kCompressedHeader + U32(100),
                    "　圧縮データを展開できません（圧縮データがありません）"},
        FailureCase{"CompressedBodyDamaged", kCompressedHeader + U32(100) + Bytes(20, 0x41),
                    "　圧縮データを展開できません（zlib のヘッダーが正しくありません）"},
        FailureCase{"LzmaBodyCutShort", Bytes{'Z', 'W', 'S', 13} + U32(100) + Bytes{5, 0, 0, 0, 0x5D},
                    "　ファイルが壊れています（LZMA のヘッダーが途中で終わっています）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FixSwfFile, CompressedStreamEndingEarlyIsAnInflationFailure) {
  Bytes movie = MakeMovie(PlainBody({kBrokenShape, Tag{9, Bytes(5000, 7)}, kEnd}), 'C');
  // Half the file still has the SWF header and the start of a valid zlib stream, so the error is
  // the missing end and not the bad zlib header of CompressedBodyDamaged.
  movie.resize(movie.size() / 2);
  TempDir dir;
  const FileRun run = FixFile(dir, "movie.swf", movie);
  EXPECT_EQ(run.lines.back(), "　圧縮データを展開できません（圧縮データが途中で終わっています）");
  EXPECT_FALSE(run.fixed);
}

TEST(EstimateRepairMicros, GrowsWithTheClaimedSizeAndTheCompressionAndIsZeroForWhatIsNoMovie) {
  TempDir dir;
  // Writes the bytes and estimates from the file on disk, as the function takes a path.
  const auto cost = [&](const std::string& name, const Bytes& bytes) {
    WriteFile(dir / name, bytes);
    return EstimateRepairMicros(dir / name);
  };
  // The same claim of 10 MB in each: the header alone is read.
  const Bytes claim = U32(10'000'000);
  const int64_t plain = cost("f.swf", Bytes{'F', 'W', 'S', 10} + claim);
  // The bytes after the claim are no zlib stream; the estimate must not try to inflate them.
  const int64_t zlib = cost("c.swf", Bytes{'C', 'W', 'S', 10} + claim + Bytes(100, 0));
  const int64_t lzma = cost("z.swf", Bytes{'Z', 'W', 'S', 13} + claim);
  EXPECT_GT(plain, 0);
  EXPECT_GT(zlib, plain);
  EXPECT_GT(lzma, zlib);
  EXPECT_GE(lzma, kCostlyMicros) << "a 10 MB LZMA body is a costly one";
  // LZMA alone does not make a file costly; a small claim keeps it under the threshold.
  EXPECT_LT(cost("small.swf", MakeMovie(PlainBody({kBrokenShape, kEnd}), 'Z')), kCostlyMicros);
  EXPECT_GT(cost("twice.swf", Bytes{'Z', 'W', 'S', 13} + U32(20'000'000)), lzma);
  // Nine bytes, enough for a header, so the signature decides here; the next file has the
  // signature but only five bytes.
  EXPECT_EQ(cost("text.swf", Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e'}), 0);
  EXPECT_EQ(cost("short.swf", Bytes{'Z', 'W', 'S', 13, 0}), 0);
  fs::create_directory(dir / "folder.swf");
  // A path that cannot be read as a file costs 0 and does not throw; FixSwfFile is what reports
  // the reason.
  EXPECT_EQ(EstimateRepairMicros(dir / "folder.swf"), 0);
  EXPECT_EQ(EstimateRepairMicros(dir / "missing.swf"), 0);
}

TEST(FixSwfFile, DirectoryCannotBeOpened) {
  TempDir dir;
  fs::create_directory(dir / "folder.swf");
  // With nullopt FixFile writes nothing, so the folder stays in the file's place.
  const FileRun run = FixFile(dir, "folder.swf", std::nullopt);
  EXPECT_EQ(run.lines, (Lines{"", "読込：[folder.swf]", "　ファイルを開けません（フォルダーです）"}));
}

#ifndef _WIN32
TEST(FixSwfFile, FileBeyondTwoGibibytesIsTooLarge) {
  TempDir dir;
  const fs::path path = dir / "huge.swf";
  WriteFile(path, MakeMovie(PlainBody({kBrokenShape, kEnd})));
  // The start remains a valid small movie and the rest reads as zeros, which leaves the size of
  // 2,147,483,748 bytes as the ground for refusing it.
  fs::resize_file(path, (uint64_t{1} << 31) + 100);  // sparse: costs no disk
  RecordingLog log;
  EXPECT_EQ(FixSwfFile(path, log).outcome, FileOutcome::kFailed);
  EXPECT_EQ(log.Lines().back(), "　ファイルが大きすぎます");
}
#endif

TEST(FixSwfFile, CopyThatCannotBeWrittenIsReported) {
  TempDir dir;
  fs::create_directory(dir / "Fixed_movie.swf");  // in the way, even for root
  const FileRun run = FixFile(dir, "movie.swf", MakeMovie(PlainBody({kBrokenShape, kEnd})));
  // The failure comes after the scan and the count, so those lines stay and the error takes the
  // place of the written line.
  EXPECT_EQ(run.lines, (Lines{"", "読込：[movie.swf]", "スキャン中・・・100%", "1箇所を修正しました",
                              "　ファイルを書き出せません（フォルダーです）"}));
  EXPECT_EQ(run.outcome, FileOutcome::kFailed);
  // The input and the blocking folder; a third entry would be a temporary file left by the failed
  // write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

#ifndef _WIN32
TEST(FixSwfFile, ReadErrorPartWayIsReported) {
  // Reading /proc/self/mem at offset 0 fails with an I/O error.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  RecordingLog log;
  // On Linux this counts as a regular file and opens normally, so it gets past the check that
  // stops /dev/zero, and the error comes from the read itself.
  EXPECT_EQ(FixSwfFile("/proc/self/mem", log).outcome, FileOutcome::kFailed);
  EXPECT_EQ(log.Lines().back(), "　ファイルを読み込めません（入出力エラーです）");
}
#endif

#ifndef _WIN32
TEST(FixSwfFile, DeviceIsNotOpened) {
  RecordingLog log;
  // A read of this device never reaches an end, so it has to be refused before any reading starts.
  EXPECT_EQ(FixSwfFile("/dev/zero", log).outcome, FileOutcome::kFailed);
  EXPECT_EQ(log.Lines().back(), "　ファイルを開けません（通常のファイルではありません）");
}
#endif

}  // namespace
}  // namespace sorvane
