// Real movies: the shared corpus of player test movies, when it is there.
#include <gtest/gtest.h>

#include "file/swf_file.h"
#include "movie/movie_repair.h"
#include "tests/support/repair_properties.h"
#include "tests/support/shape_reading.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

std::vector<fs::path> Movies() {
  std::vector<fs::path> movies = CorpusMovies();
  if (movies.empty()) movies.emplace_back();  // one skipped case instead of none
  return movies;
}

class CorpusMovie : public ::testing::TestWithParam<fs::path> {
 protected:
  void SetUp() override {
    if (GetParam().empty()) GTEST_SKIP() << "the shared corpus is not here";
    original_ = ReadFile(GetParam());
  }

  // Writes input, repairs it through the file pipeline, returns the log and the copy.
  std::pair<std::vector<std::string>, Bytes> Repair(const Bytes& input,
                                                    RepairMode mode = RepairMode::kDefault) {
    const fs::path path = dir_ / "movie.swf";
    WriteFile(path, input);
    RecordingLog log;
    FixOptions options;
    options.resources.mode = mode;
    FixSwfFile(path, log, options);
    const fs::path fixed = dir_ / "Fixed_movie.swf";
    Bytes copy = fs::exists(fixed) ? ReadFile(fixed) : Bytes{};
    fs::remove(fixed);
    return {log.Lines(), copy};
  }

  Bytes original_;
  TempDir dir_;
};

TEST_P(CorpusMovie, AsItStandsHasNothingToRepair) {
  const auto [lines, copy] = Repair(original_);
  EXPECT_EQ(lines.back(), "修正箇所はありません");
  EXPECT_TRUE(copy.empty());
}

TEST_P(CorpusMovie, WidenedCopyIsRepairedBackToTheOriginal) {
  int widened = 0;
  const Bytes broken = WidenCounts(original_, widened);
  ASSERT_GT(widened, 0);
  ASSERT_NE(broken, original_);
  const auto [lines, copy] = Repair(broken);
  EXPECT_EQ(lines[lines.size() - 2], std::to_string(widened) + "箇所を修正しました");
  // Byte for byte: the original with its tag headers in their shortest form,
  // compressed by zlib at its default level as the tool does.
  EXPECT_EQ(copy, Normalized(original_));
  EXPECT_EQ(PlainBodyOf(copy), PlainBodyOf(Normalized(original_)));
}

TEST_P(CorpusMovie, LzmaCopyIsRepairedBack) {
  // The corpus has no "ZWS" movies; one is made from each movie's body.
  const Bytes zws = MakeMovie(PlainBodyOf(original_), 'Z', 13);
  int widened = 0;
  const Bytes broken = WidenCounts(zws, widened);
  const auto [lines, copy] = Repair(broken);
  ASSERT_FALSE(copy.empty()) << lines.back();
  EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 8), Bytes(zws.begin(), zws.begin() + 4) +
                                                       U32(PlainBodyOf(Normalized(zws)).size() + 8));
  EXPECT_EQ(PlainBodyOf(copy), PlainBodyOf(Normalized(zws)));
}

TEST_P(CorpusMovie, EveryCountWidenedIsRepairedBackByTheDeepMode) {
  // The tags that the tests' own reading cannot read whole are the ones the
  // deep walk must leave, and say so.
  int unread = 0;
  for (const Tag& tag : ParseBody(PlainBodyOf(original_)).tags) {
    const int c = tag.code;
    if ((c == 22 || c == 32 || c == 83 || c == 46 || c == 84) && !tag.body.empty() &&
        !ReadShapeCounts(c, tag.body)) {
      ++unread;
    }
  }
  const std::string leftLine = "深部修正を見送ったタグ：" + std::to_string(unread) + "個";
  const auto [asItStands, none] = Repair(original_, RepairMode::kDeep);
  EXPECT_EQ(asItStands.back(), "修正箇所はありません");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(asItStands[asItStands.size() - 2] == leftLine, unread > 0);

  int widened = 0;
  const Bytes broken = WidenAllShapeCounts(original_, widened);
  if (widened == 0) GTEST_SKIP() << "no shape tag of this movie reads whole";
  const auto [lines, copy] = Repair(broken, RepairMode::kDeep);
  EXPECT_EQ(lines[lines.size() - 2], std::to_string(widened) + "箇所を修正しました");
  EXPECT_EQ(lines[lines.size() - 3] == leftLine, unread > 0);
  EXPECT_EQ(copy, Normalized(original_));
}

TEST_P(CorpusMovie, TheDefaultIsTheDeepRepairTakenAtTheHeads) {
  int heads = 0;
  int all = 0;
  const Bytes widenedHeads = WidenCounts(original_, heads);
  const Bytes widenedAll = WidenAllShapeCounts(original_, all);
  for (const Bytes* movie : std::initializer_list<const Bytes*>{&original_, &widenedHeads, &widenedAll}) {
    EXPECT_EQ(CheckNeverWorse(*movie), "");
    EXPECT_EQ(CheckRepairProperties(*movie), "");
    EXPECT_EQ(CheckRepairProperties(*movie, RepairMode::kDeep), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, CorpusMovie, ::testing::ValuesIn(Movies()),
                         [](const auto& info) {
                           std::string name = info.param.empty() ? "absent" : info.param.stem().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace sorvane
