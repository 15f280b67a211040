/*
 * Without a box, lines and progress go to text_. With one, AppendLog and UpdateProgress leave work
 * in pendingField_ and caretPending_. PumpWhenDue has Flush write that work before the window's
 * events run.
 */
#include "ui/log.h"

namespace sorvane {

void Log::AppendLog(std::string_view line) {
  if (view_ == nullptr) {
    text_.Append(line);
    return;
  }
  std::string appended(kLogLineBreak);
  appended += line;
  // A waiting field replaces the box's last characters, so it must go in before this line becomes
  // the end.
  Flush();
  view_->AppendText(appended);
  // Makes the next field count as changed, even if it equals the last one.
  shownField_.clear();
  caretPending_ = true;
  PumpWhenDue();
}

void Log::UpdateProgress(int32_t percent) {
  if (view_ == nullptr) {
    text_.SetProgress(percent);
    return;
  }
  std::string field = ProgressField(percent);
  if (field == shownField_) {
    pendingField_.clear();
  } else {
    pendingField_ = std::move(field);
    caretPending_ = true;
  }
  PumpWhenDue();
}

void Log::FinishProgress() {
  if (view_ == nullptr) {
    UpdateProgress(100);
    return;
  }
  // Written at once, with no caret move and no pump.
  pendingField_ = ProgressField(100);
  view_->ReplaceLastCharacters(kProgressFieldLength, pendingField_);
  shownField_ = std::move(pendingField_);
  pendingField_.clear();
}

void Log::StillWorking() {
  if (view_ != nullptr) PumpWhenDue();
}

void Log::EventsJustProcessed() {
  lastPump_ = std::chrono::steady_clock::now();
  pumped_ = true;
}

void Log::Flush() {
  if (view_ == nullptr) return;
  if (!pendingField_.empty()) {
    view_->ReplaceLastCharacters(kProgressFieldLength, pendingField_);
    shownField_ = std::move(pendingField_);
    // A moved-from string has unspecified content.
    pendingField_.clear();
  }
  if (caretPending_) {
    view_->MoveCaretToEnd();
    caretPending_ = false;
  }
}

void Log::PumpWhenDue() {
  const auto now = std::chrono::steady_clock::now();
  if (pumped_ && now - lastPump_ < pumpInterval_) return;
  Flush();
  view_->PumpEvents();
  // Read again so that time spent in the events doesn't shorten the interval.
  lastPump_ = std::chrono::steady_clock::now();
  pumped_ = true;
}

}  // namespace sorvane
