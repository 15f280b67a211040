// The window's work apart from the window: the paths given at launch, and
// what a drop tells a window's progress display.
#include "ui/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/messages.h"
#include "runner/log_text.h"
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

// A text box as a window has one: it keeps its text, and its event pump
// runs what a test wants to happen there (a drop, a close).
class TextBox final : public LogView {
 public:
  void AppendText(std::string_view text) override { this->text += text; }
  void ReplaceLastCharacters(int32_t count, std::string_view text) override {
    this->text.resize(this->text.size() - LastCharactersBytes(this->text, count));
    this->text += text;
  }
  void MoveCaretToEnd() override {}
  void PumpEvents() override {
    ++pumps;
    if (onPump) onPump();
  }

  std::string text;
  int pumps = 0;
  std::function<void()> onPump;
};

// "m<n>.swf"
std::string Numbered(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "m%d.swf", n);
  return name;
}

// A file's path below a dropped folder's parent, as the window shows it.
std::string Below(const std::vector<std::string>& parts) {
  fs::path path;
  for (const std::string& part : parts) path /= PathFromText(part);
  return PathText(path);
}

// The tree a drop is made of: files and a folder with nested folders,
// damaged, not-SWF and large movies. What each dropped path is, and how the
// window names each file found.
struct DropTree {
  explicit DropTree(const fs::path& dir) {
    const Tag shape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
    const Tag end{0, {}};
    const fs::path deep = dir / "games" / "a" / PathFromText("深い");
    fs::create_directories(deep);
    fs::create_directories(dir / "games" / "b");
    fs::create_directories(dir / "games" / "empty");
    WriteFile(dir / "single.swf", MakeMovie(PlainBody({shape, end})));
    WriteFile(dir / "games" / "intro.swf", MakeMovie(PlainBody({shape, shape, end}), 'C'));
    WriteFile(dir / "games" / "a" / "intro.swf", MakeMovie(PlainBody({shape, end}), 'Z'));
    WriteFile(dir / "games" / "b" / "intro.swf", MakeMovie(PlainBody({{9, Bytes(30, 2)}, end})));
    const Bytes whole = MakeMovie(PlainBody({shape, {9, Bytes(200, 3)}, end}));
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    WriteFile(dir / "games" / "a" / "cut.swf", cut);
    Bytes inflate = MakeMovie(PlainBody({shape, {9, Bytes(5000, 4)}, end}), 'C');
    inflate.resize(inflate.size() / 2);
    WriteFile(deep / PathFromText("圧縮.swf"), inflate);
    WriteFile(dir / "games" / "b" / "text.swf", Bytes{'n', 'o', 't', ' ', 's', 'w', 'f'});
    // Large ones, which the small ones overtake on the workers.
    WriteFile(dir / "games" / "b" / "large.swf", MakeMovie(ManyTagBody(1 << 16), 'C'));
    WriteFile(dir / "large.swf", MakeMovie(ManyTagBody(1 << 16)));
    for (int i = 0; i < 40; ++i) {
      WriteFile(dir / "games" / "b" / Numbered(100 + i),
                MakeMovie(PlainBody({shape, {9, Bytes(i, 5)}, end}), i % 3 == 0 ? 'C' : 'F'));
    }
    dropped = {dir / "large.swf", dir / "games", dir / "missing.swf", dir / "single.swf"};
    files.push_back({dir / "large.swf", ""});
    const std::vector<std::vector<std::string>> found = {
        {"games", "a", "cut.swf"}, {"games", "a", "intro.swf"}, {"games", "a", "深い", "圧縮.swf"},
        {"games", "b", "intro.swf"}, {"games", "b", "large.swf"}};
    for (const auto& parts : found) {
      fs::path path = dir;
      for (const std::string& part : parts) path /= PathFromText(part);
      files.push_back({path, Below(parts)});
    }
    for (int i = 0; i < 40; ++i) {
      const std::string name = Numbered(100 + i);
      files.push_back({dir / "games" / "b" / name, Below({"games", "b", name})});
    }
    files.push_back({dir / "games" / "b" / "text.swf", Below({"games", "b", "text.swf"})});
    files.push_back({dir / "games" / "intro.swf", Below({"games", "intro.swf"})});
    files.push_back({dir / "missing.swf", ""});
    files.push_back({dir / "single.swf", ""});
  }

  // The log of the drop with each file repaired alone, one after the other.
  std::string OneAtATime(const fs::path& from, const fs::path& to) const {
    Log log;
    log.AppendLog("\r\n" + std::to_string(files.size()) + "個のファイルがドロップされました");
    for (const auto& [path, shown] : files) {
      FixOptions options;
      options.shownPath = shown;
      FixSwfFile(to / path.lexically_relative(from), log, options);
    }
    log.AppendLog("\r\n完了");
    return log.Text();
  }

  std::vector<fs::path> dropped;
  std::vector<std::pair<fs::path, std::string>> files;  // in the drop's order, with the name shown
};

// The copies below dir, by their path below it.
std::set<fs::path> CopiesBelow(const fs::path& dir) {
  std::set<fs::path> copies;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = PathText(entry.path().filename());
    if (name.starts_with("Fixed_") || name.starts_with(".sorvane")) copies.insert(entry.path().lexically_relative(dir));
  }
  return copies;
}

TEST(DropProcessor, AFolderDropOnTheCoresLogsAndWritesWhatOneFileAtATimeDoes) {
  TempDir dir;
  const DropTree tree(dir / "drop");
  fs::copy(dir / "drop", dir / "alone", fs::copy_options::recursive);
  const std::string expected = tree.OneAtATime(dir / "drop", dir / "alone");

  Log log;
  TextBox box;
  log.Attach(&box);
  DropProcessor drops(log);
  drops.Enqueue(tree.dropped);
  drops.RunPending();
  log.Flush();
  EXPECT_EQ(box.text, expected);
  EXPECT_GT(box.pumps, 0);

  const std::set<fs::path> copies = CopiesBelow(dir / "alone");
  EXPECT_EQ(copies.size(), 45u);
  EXPECT_EQ(CopiesBelow(dir / "drop"), copies);
  for (const fs::path& copy : copies) {
    EXPECT_EQ(ReadFile(dir / "drop" / copy), ReadFile(dir / "alone" / copy)) << copy;
  }
}

TEST(DropProcessor, ADropDuringADropIsQueuedBehindIt) {
  TempDir dir;
  const DropTree tree(dir / "drop");
  fs::copy(dir / "drop", dir / "alone", fs::copy_options::recursive);
  const std::string first = tree.OneAtATime(dir / "drop", dir / "alone");

  Log log;
  TextBox box;
  log.Attach(&box);
  log.SetPumpInterval(std::chrono::steady_clock::duration::zero());
  DropProcessor drops(log);
  bool dropped = false;
  box.onPump = [&] {
    // The second drop comes while the first one's large movie is shown.
    if (dropped || box.text.find("スキャン中") == std::string::npos) return;
    dropped = true;
    drops.Enqueue({dir / "drop" / "single.swf"});
    drops.RunPending();  // returns at once: a drop is under way
    EXPECT_TRUE(drops.busy());
  };
  drops.Enqueue(tree.dropped);
  drops.RunPending();
  log.Flush();
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(drops.idle());
  // The second drop finds the copy of the first one's in place and replaces it.
  const std::string second = "\r\n\r\n1個のファイルがドロップされました\r\n\r\n読込：[single.swf]\r\n"
                             "スキャン中・・・100%\r\n1箇所を修正しました\r\n書出：[Fixed_single.swf]\r\n\r\n完了";
  EXPECT_EQ(box.text, first + second);
}

TEST(DropProcessor, TheScanLineOfTheFileShownMovesWhileItIsScanned) {
  TempDir dir;
  WriteFile(dir / "large.swf", MakeMovie(ManyTagBody(1 << 18)));
  // What the box shows depends on when the window's thread gets the CPU: on
  // a loaded machine a worker can scan the whole movie between two of its
  // turns. A window that follows the file shows the field counting up in
  // nearly every drop; one that does not never does, so a few drops tell
  // the two apart.
  std::set<std::string> fields;  // the scan line's field at each pump
  for (int drop = 0; drop < 4 && fields.size() < 2; ++drop) {
    fields.clear();
    Log log;
    TextBox box;
    log.Attach(&box);
    log.SetPumpInterval(std::chrono::steady_clock::duration::zero());
    box.onPump = [&] {
      const size_t line = box.text.rfind("\r\n");
      if (box.text.compare(line + 2, std::string("スキャン中").size(), "スキャン中") == 0) {
        fields.insert(box.text.substr(box.text.size() - 4));
      }
    };
    DropProcessor drops(log);
    drops.Enqueue({dir / "large.swf"});
    drops.RunPending();
    fields.erase("100%");
    fs::remove(dir / "Fixed_large.swf");
  }
  EXPECT_GE(fields.size(), 2u) << "the scan line did not count up in the box";
}

TEST(DropProcessor, AFileAnEarlierOnesCopyReplacesIsReadAfterThatCopy) {
  TempDir dir;
  const Tag shape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
  WriteFile(dir / "a.swf", MakeMovie(PlainBody({shape, shape, {0, {}}})));
  // An earlier copy, itself in need of repair: one at a time, the drop reads
  // the new copy, which needs none.
  WriteFile(dir / "Fixed_a.swf", MakeMovie(PlainBody({shape, {0, {}}})));
  Log log;
  DropProcessor drops(log);
  drops.Enqueue({dir / "a.swf", dir / "Fixed_a.swf", dir / "a.swf"});
  drops.RunPending();
  EXPECT_EQ(log.Text(),
            "\r\n\r\n3個のファイルがドロップされました"
            "\r\n\r\n読込：[a.swf]\r\nスキャン中・・・100%\r\n2箇所を修正しました\r\n書出：[Fixed_a.swf]"
            "\r\n\r\n読込：[Fixed_a.swf]\r\nスキャン中・・・100%\r\n修正箇所はありません"
            "\r\n\r\n読込：[a.swf]\r\nスキャン中・・・100%\r\n2箇所を修正しました\r\n書出：[Fixed_a.swf]"
            "\r\n\r\n完了");
  EXPECT_FALSE(fs::exists(dir / "Fixed_Fixed_a.swf"));
}

TEST(DropProcessor, AFileTooLargeForTheBudgetGetsTheBatchCommandsLine) {
  TempDir dir;
  WriteFile(dir / "large.swf", MakeMovie(ManyTagBody(1 << 15)));  // 2 MiB
  WriteFile(dir / "small.swf", MakeMovie(PlainBody({{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)}, {0, {}}})));
  Log log;
  RunnerOptions runner = WindowRunnerOptions();
  runner.memoryLimit = int64_t{1} << 20;
  DropProcessor drops(log, runner);
  drops.Enqueue({dir / "large.swf", dir / "small.swf"});
  drops.RunPending();
  EXPECT_EQ(log.Text(),
            "\r\n\r\n2個のファイルがドロップされました"
            "\r\n\r\n読込：[large.swf]\r\n　ファイルが大きすぎます（メモリーの上限 1 MiB に収まりません）"
            "\r\n\r\n読込：[small.swf]\r\nスキャン中・・・100%\r\n1箇所を修正しました\r\n書出：[Fixed_small.swf]"
            "\r\n\r\n完了");
}

#ifndef _WIN32
// Closing the window ends the program at an event pump (Form1 calls _Exit).
// Whenever that comes, every copy there is whole, and there is a copy for
// exactly the files whose written lines the log shows.
TEST(DropProcessor, AClosedWindowLeavesACopyForExactlyTheWrittenLinesShown) {
  TempDir dir;
  const Tag shape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
  fs::create_directories(dir / "many");
  fs::create_directories(dir / "alone");
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = Numbered(1000 + i);
    const Bytes movie = MakeMovie(PlainBody({shape, {9, Bytes(i * 37 % 4000, 6)}, {0, {}}}), i % 2 ? 'C' : 'F');
    WriteFile(dir / "many" / name, movie);
    WriteFile(dir / "alone" / name, movie);
  }
  Log alone;
  for (int i = 0; i < kFiles; ++i) FixSwfFile(dir / "alone" / Numbered(1000 + i), alone);

  for (int closeAfter : {1, 37, 150}) {
    for (const auto& entry : fs::directory_iterator(dir / "many")) {
      if (PathText(entry.path().filename()).starts_with("Fixed_")) fs::remove(entry.path());
    }
    const fs::path shown = dir / ("shown-" + std::to_string(closeAfter) + ".txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Log log;
      TextBox box;
      log.Attach(&box);
      log.SetPumpInterval(std::chrono::steady_clock::duration::zero());
      box.onPump = [&] {
        size_t written = 0;
        for (size_t at = 0; (at = box.text.find("書出：", at)) != std::string::npos; ++at) ++written;
        if (written < static_cast<size_t>(closeAfter)) return;
        FILE* out = std::fopen(shown.c_str(), "wb");
        std::fwrite(box.text.data(), 1, box.text.size(), out);
        std::fclose(out);
        std::_Exit(0);  // as the window's close does
      };
      DropProcessor drops(log);
      drops.Enqueue({dir / "many"});
      drops.RunPending();
      std::_Exit(3);  // the drop ended before the close
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "closeAfter " << closeAfter;
    const Bytes text = ReadFile(shown);
    const std::string log(text.begin(), text.end());
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = Numbered(1000 + i);
      const bool lineShown = log.find("書出：[" + Below({"many", "Fixed_" + name}) + "]") != std::string::npos;
      const fs::path copy = dir / "many" / ("Fixed_" + name);
      ASSERT_EQ(fs::exists(copy), lineShown) << name << " after " << closeAfter;
      if (lineShown) {
        EXPECT_EQ(ReadFile(copy), ReadFile(dir / "alone" / ("Fixed_" + name))) << name;
      }
    }
    for (const auto& entry : fs::directory_iterator(dir / "many")) {
      EXPECT_FALSE(PathText(entry.path().filename()).starts_with(".sorvane")) << entry.path();
    }
  }
}
#endif

}  // namespace
}  // namespace sorvane
