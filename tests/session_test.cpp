// The window's work apart from the window: the paths given at launch, and
// what a drop tells a window's progress display.
#include "ui/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/swf_testing.h"
#include "ui/log.h"

namespace sorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(LaunchPaths, EveryArgumentButTheFirstDoubleDash) {
  struct Case {
    std::vector<fs::path> arguments;
    std::vector<fs::path> paths;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a.swf"}, {"a.swf"}},
      {{"--"}, {}},
      {{"-x.swf", "b c.swf"}, {"-x.swf", "b c.swf"}},
      {{"a.swf", "--", "-b.swf", "--"}, {"a.swf", "-b.swf", "--"}},
      {{"--", "--"}, {"--"}},
      {{"フォルダ", "---"}, {"フォルダ", "---"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LaunchPaths(c.arguments), c.paths);
}

TEST(LaunchPaths, DeepInFrontOfTheDoubleDashIsTheOption) {
  struct Case {
    std::vector<fs::path> arguments;
    bool deep;
    std::vector<fs::path> paths;
  };
  const Case cases[] = {
      {{"--deep"}, true, {}},
      {{"a.swf", "--deep", "b.swf"}, true, {"a.swf", "b.swf"}},
      {{"--deep", "--", "--deep"}, true, {"--deep"}},
      {{"a.swf", "--", "--deep"}, false, {"a.swf", "--deep"}},
      {{"--deeper", "-deep"}, false, {"--deeper", "-deep"}},
  };
  for (const Case& c : cases) {
    const LaunchRequest request = ReadLaunchArguments(c.arguments);
    EXPECT_EQ(request.deep, c.deep);
    EXPECT_EQ(request.paths, c.paths);
  }
}

TEST(DropProcessor, TakesTheModeForTheDropsThatStartAfterIt) {
  TempDir dir;
  // A DefineShape4 whose extended fill count only the deep repair reaches.
  const Bytes shape4 = U16(1) + Bytes{0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 1, 2, 3, 4, 0x00, 0x00, 0x00};
  WriteFile(dir / "a.swf", MakeMovie(PlainBody({Tag{83, shape4}, Tag{0, {}}})));
  Log log;
  RunStartup(log, RepairMode::kDeep);
  DropProcessor drops(log);
  drops.Enqueue({dir / "a.swf"});
  drops.RunPending();
  drops.SetMode(RepairMode::kDeep);
  drops.Enqueue({dir / "a.swf"});
  drops.RunPending();
  const std::string text = log.Text();
  EXPECT_NE(text.find("ください\r\n深部修正モード：オン\r\n"), std::string::npos) << text;
  const size_t second = text.find("1個のファイル", text.find("1個のファイル") + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(text.rfind("修正箇所はありません", second), std::string::npos);
  EXPECT_NE(text.find("1箇所を修正しました", second), std::string::npos);
}

// Records what a drop shows, and the log's text at each step.
class RecordedProgress final : public DropProgress {
 public:
  explicit RecordedProgress(const Log& log) : log_(log) {}
  void ShowProgress(int64_t done, int64_t total) override {
    EXPECT_EQ(cleared, 0) << "progress after the drop ended";
    shown.push_back(done);
    totals.push_back(total);
  }
  void ClearProgress() override {
    ++cleared;
    textAtClear = log_.Text();
  }

  std::vector<int64_t> shown, totals;
  int cleared = 0;
  std::string textAtClear;

 private:
  const Log& log_;
};

TEST(DropProgress, FilesDoneAndTheShareOfTheFileInHandThenClearedAtDone) {
  TempDir dir;
  // Thousands of tags, so that the scan reports many percentages.
  const Tag shape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
  std::vector<Tag> tags(3000, Tag{9, Bytes(20, 0x11)});
  tags[1500] = shape;
  tags.push_back({0, {}});
  WriteFile(dir / "one.swf", MakeMovie(PlainBody(tags)));
  WriteFile(dir / "two.swf", MakeMovie(PlainBody(tags), 'C'));
  const std::vector<fs::path> drop = {dir / "one.swf", dir / "missing.swf", dir / "two.swf"};

  Log log;
  RecordedProgress progress(log);
  DropProcessor drops(log);
  drops.SetProgress(&progress);
  drops.Enqueue(drop);
  drops.RunPending();

  ASSERT_GE(progress.shown.size(), 20u);
  EXPECT_EQ(progress.shown.front(), 0);
  EXPECT_EQ(progress.shown.back(), 300);
  for (int64_t total : progress.totals) EXPECT_EQ(total, 300);
  for (size_t i = 1; i < progress.shown.size(); ++i) {
    EXPECT_LT(progress.shown[i - 1], progress.shown[i]) << "at " << i;
  }
  // The scan of the first file is seen in between, and each file's start.
  EXPECT_TRUE(std::any_of(progress.shown.begin(), progress.shown.end(), [](int64_t v) { return v > 0 && v < 100; }));
  for (int64_t start : {100, 200}) {
    EXPECT_NE(std::find(progress.shown.begin(), progress.shown.end(), start), progress.shown.end()) << start;
  }
  EXPECT_EQ(progress.cleared, 1);
  EXPECT_TRUE(progress.textAtClear.ends_with("\r\n\r\n完了"));

  // The log is the same as a drop's with no progress display.
  for (const char* copy : {"Fixed_one.swf", "Fixed_two.swf"}) fs::remove(dir / copy);
  Log plain;
  DropProcessor plainDrops(plain);
  plainDrops.Enqueue(drop);
  plainDrops.RunPending();
  EXPECT_EQ(log.Text(), plain.Text());
  EXPECT_EQ(progress.textAtClear, plain.Text());
}

TEST(DropProgress, ADropThatFindsNothingOnlyClears) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  Log log;
  RecordedProgress progress(log);
  DropProcessor drops(log);
  drops.SetProgress(&progress);
  drops.Enqueue({dir / "empty"});
  drops.RunPending();
  EXPECT_EQ(log.Text(), "\r\n\r\n0個のファイルがドロップされました\r\n\r\n完了");
  EXPECT_TRUE(progress.shown.empty());
  EXPECT_EQ(progress.cleared, 1);
}

}  // namespace
}  // namespace sorvane
