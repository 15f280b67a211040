#include "ui/log.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(Log, AppendPutsTheBreakInFront) {
  Log log;
  log.AppendLog("Sorvane Ver1.00 (Build:20060330)");
  log.AppendLog("");
  log.AppendLog("\r\n読込：[a.swf]");
  EXPECT_EQ(log.Text(), "\r\nSorvane Ver1.00 (Build:20060330)\r\n\r\n\r\n読込：[a.swf]");
}

TEST(Log, ProgressFieldTable) {
  struct Case {
    int32_t percent;
    const char* field;
  };
  for (const Case& c : {Case{0, "  0%"}, Case{7, "  7%"}, Case{42, " 42%"}, Case{100, "100%"},
                        Case{1234, "234%"}, Case{-5, " -5%"}}) {
    EXPECT_EQ(Log::ProgressField(c.percent), c.field) << c.percent;
  }
}

TEST(Log, ProgressRewritesOnlyTheLastFourCharacters) {
  Log log;
  log.AppendLog("スキャン中・・・   %");
  const std::string head = "\r\nスキャン中・・・";
  log.UpdateProgress(42);
  EXPECT_EQ(log.Text(), head + " 42%");
  log.UpdateProgress(7);
  EXPECT_EQ(log.Text(), head + "  7%");
  log.FinishProgress();
  EXPECT_EQ(log.Text(), head + "100%");
}

TEST(Log, ProgressCountsCharactersNotBytes) {
  // Typed text at the end: the last four characters go, whatever their width.
  Log log;
  log.AppendLog("abcあいうえお");
  log.UpdateProgress(5);
  EXPECT_EQ(log.Text(), "\r\nabcあ  5%");
}

TEST(Log, ProgressOnATextShorterThanTheFieldReplacesAllOfIt) {
  Log log;
  log.UpdateProgress(9);
  EXPECT_EQ(log.Text(), "  9%");
  Log two;
  two.AppendLog("");  // CR LF: two characters
  two.FinishProgress();
  EXPECT_EQ(two.Text(), "100%");
}

// A text box that keeps its text and counts what the log asks of it.
class FakeView final : public LogView {
 public:
  void AppendText(std::string_view text) override {
    this->text += text;
    ++appends;
  }
  void ReplaceLastCharacters(int32_t count, std::string_view text) override {
    ASSERT_EQ(count, 4);
    this->text.resize(this->text.size() >= 4 ? this->text.size() - 4 : 0);  // ASCII in these tests
    this->text += text;
    ++replaces;
  }
  void MoveCaretToEnd() override { ++carets; }
  void PumpEvents() override { ++pumps; }

  std::string text;
  int appends = 0, replaces = 0, carets = 0, pumps = 0;
};

TEST(Log, AttachedBoxHoldsTheTextAndIsNeverRebuilt) {
  Log log;
  log.SetPumpInterval(std::chrono::steady_clock::duration::zero());
  FakeView view;
  log.Attach(&view);
  log.AppendLog("scan   %");
  EXPECT_EQ(view.text, "\r\nscan   %");
  EXPECT_EQ(view.appends, 1);
  EXPECT_EQ(view.carets, 1);
  EXPECT_EQ(view.pumps, 1);

  // A thousand tags within the same percent touch the box once.
  for (int i = 0; i < 1000; ++i) log.UpdateProgress(3);
  EXPECT_EQ(view.replaces, 1);
  EXPECT_EQ(view.text, "\r\nscan  3%");
  // ... but keep the window alive all the same.
  EXPECT_GE(view.pumps, 1 + 1000 / 16);
  log.UpdateProgress(4);
  EXPECT_EQ(view.replaces, 2);
  // FinishProgress neither moves the caret nor pumps.
  const int carets = view.carets;
  const int pumps = view.pumps;
  log.FinishProgress();
  EXPECT_EQ(view.text, "\r\nscan100%");
  EXPECT_EQ(view.carets, carets);
  EXPECT_EQ(view.pumps, pumps);
  EXPECT_TRUE(log.Text().empty());
}

TEST(Log, BetweenPumpsOnlyTheLastFieldIsWritten) {
  Log log;
  log.SetPumpInterval(std::chrono::hours(1));
  FakeView view;
  log.Attach(&view);
  log.AppendLog("scan   %");
  EXPECT_EQ(view.pumps, 1);  // the first operation finds no pump before it
  for (int i = 0; i < 100; ++i) log.AppendLog("line");
  view.text += "   %";  // a scan line's field, as typed into the box
  for (int p = 0; p <= 99; ++p) log.UpdateProgress(p);
  EXPECT_EQ(view.pumps, 1);
  EXPECT_EQ(view.appends, 101);
  EXPECT_EQ(view.replaces, 0);
  log.Flush();
  EXPECT_EQ(view.replaces, 1);
  EXPECT_EQ(view.text.substr(view.text.size() - 4), " 99%");
  log.FinishProgress();
  EXPECT_EQ(view.text.substr(view.text.size() - 4), "100%");
}

TEST(Log, NoPumpRightAfterTheWindowProcessedItsEvents) {
  Log log;
  log.SetPumpInterval(std::chrono::hours(1));
  FakeView view;
  log.Attach(&view);
  log.EventsJustProcessed();
  log.AppendLog("scan   %");
  log.UpdateProgress(50);
  EXPECT_EQ(view.pumps, 0);
  EXPECT_EQ(view.carets, 0);
  log.Flush();
  EXPECT_EQ(view.carets, 1);
  EXPECT_EQ(view.text, "\r\nscan 50%");
}

TEST(Log, StillWorkingPumpsWhenOneIsDueAndWritesNothing) {
  Log quiet;
  quiet.StillWorking();  // no box: nothing to pump, nothing written
  EXPECT_TRUE(quiet.Text().empty());

  Log log;
  log.SetPumpInterval(std::chrono::milliseconds(20));
  FakeView view;
  log.Attach(&view);
  log.AppendLog("count line");
  const std::string text = view.text;
  const int pumps = view.pumps;
  // Called far more often than the interval: pumps at most once per interval.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) log.StillWorking();
  EXPECT_GE(view.pumps - pumps, 2);
  EXPECT_LE(view.pumps - pumps, 11);
  EXPECT_EQ(view.text, text);
  EXPECT_EQ(view.appends, 1);
  EXPECT_EQ(view.replaces, 0);

  // A progress field that waits is written at the pump, as the next
  // operation would write it.
  view.text += "   %";
  log.SetPumpInterval(std::chrono::hours(1));
  log.EventsJustProcessed();
  log.UpdateProgress(61);
  log.StillWorking();  // not due yet
  EXPECT_EQ(view.replaces, 0);
  log.SetPumpInterval(std::chrono::steady_clock::duration::zero());
  log.StillWorking();
  EXPECT_EQ(view.replaces, 1);
  EXPECT_TRUE(view.text.ends_with(" 61%"));
}

}  // namespace
}  // namespace sorvane
