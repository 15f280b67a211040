// The log: one growing text of lines separated by CR LF, every line appended
// with the break in front of it, and a four-character progress field at the
// end while a file is scanned. It works without a window; once a text box is
// attached, the box holds the text (the user may type into it) and the log
// keeps the window alive by letting it process events.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "runner/log_text.h"

namespace sorvane {

// What the log needs of a text box. Texts are UTF-8 with CR LF line breaks;
// counts are in characters.
class LogView {
 public:
  virtual ~LogView() = default;
  // Adds text at the end of the box's text.
  virtual void AppendText(std::string_view text) = 0;
  // Replaces the last count characters of the box's text (all of them when it
  // holds fewer) with text.
  virtual void ReplaceLastCharacters(int32_t count, std::string_view text) = 0;
  // Puts the caret behind the last character and scrolls it into view.
  virtual void MoveCaretToEnd() = 0;
  // Lets the window process its pending events, then returns.
  virtual void PumpEvents() = 0;
};

// With a box attached, the work the box costs is done when the window can
// show it: a progress field waits for the next event pump (only the last
// one is written), and so does the caret's move to the end. Lines are
// appended at once. Pumps come at most once per pump interval; the box is
// never rebuilt whole.
class Log final : public LogSink {
 public:
  // The default time between two event pumps while lines and progress come
  // fast: often enough to keep the window smooth (well under 50 ms between
  // two pumps), seldom enough that painting costs little.
  static constexpr std::chrono::milliseconds kDefaultPumpInterval{25};

  // From now on the box holds the text; nullptr detaches it again.
  void Attach(LogView* view) { view_ = view; }
  // Pump at most this often (zero: at every operation, as the log's callers see it).
  void SetPumpInterval(std::chrono::steady_clock::duration interval) { pumpInterval_ = interval; }
  // The window has just processed its events (a handler starts): the next
  // pump is due one interval from now.
  void EventsJustProcessed();
  // Writes what waits for the next pump (the progress field, the caret's
  // move) into the box now, without pumping: for the end of a handler.
  void Flush();

  void AppendLog(std::string_view line) override;
  void UpdateProgress(int32_t percent) override;
  void FinishProgress() override;
  // A long step that logs nothing (inflation, compression) is under way: the
  // window gets its event pump when one is due, as during a scan.
  void StillWorking() override;

  // The text, while no box is attached.
  const std::string& Text() const { return text_.Text(); }

  // The four characters that end the log for percent (runner/log_text.h).
  static std::string ProgressField(int32_t percent) { return sorvane::ProgressField(percent); }

 private:
  void PumpWhenDue();

  LogText text_;
  LogView* view_ = nullptr;
  std::chrono::steady_clock::duration pumpInterval_ = kDefaultPumpInterval;
  std::chrono::steady_clock::time_point lastPump_{};
  bool pumped_ = false;
  // The field that waits to be written into the box (empty: none), and the
  // one last written, so that the box is only touched when the text changes.
  std::string pendingField_;
  std::string shownField_;
  bool caretPending_ = false;
};

}  // namespace sorvane
