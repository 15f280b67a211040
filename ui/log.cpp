#include "ui/log.h"

namespace sorvane {
namespace {

constexpr int32_t kFieldLength = 4;
constexpr std::string_view kCrLf = "\r\n";
// Percent updates between two looks at the clock when nothing else changes.
constexpr uint32_t kUpdatesPerClockCheck = 16;

// Byte length of the last count UTF-8 characters of text (all of it when it
// holds fewer).
size_t TailBytes(std::string_view text, int32_t count) {
  size_t i = text.size();
  for (int32_t seen = 0; seen < count && i > 0; ++seen) {
    do {
      --i;
    } while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
  }
  return text.size() - i;
}

}  // namespace

std::string Log::ProgressField(int32_t percent) {
  const std::string padded = "   " + std::to_string(percent);
  return padded.substr(padded.size() - 3) + "%";
}

void Log::AppendLog(std::string_view line) {
  std::string appended(kCrLf);
  appended += line;
  if (view_ == nullptr) {
    text_ += appended;
    return;
  }
  view_->AppendText(appended);
  view_->MoveCaretToEnd();
  shownField_.clear();
  Pump();
}

void Log::UpdateProgress(int32_t percent) {
  const std::string field = ProgressField(percent);
  if (view_ == nullptr) {
    ReplaceProgressField(field);
    return;
  }
  if (field != shownField_) {
    ReplaceProgressField(field);
    view_->MoveCaretToEnd();
    Pump();
  } else if (++skippedPumps_ % kUpdatesPerClockCheck == 0) {
    Pump();
  }
}

void Log::FinishProgress() { ReplaceProgressField(ProgressField(100)); }

void Log::ReplaceProgressField(const std::string& field) {
  if (view_ == nullptr) {
    text_.resize(text_.size() - TailBytes(text_, kFieldLength));
    text_ += field;
    return;
  }
  view_->ReplaceLastCharacters(kFieldLength, field);
  shownField_ = field;
}

void Log::Pump() {
  const auto now = std::chrono::steady_clock::now();
  if (pumped_ && now - lastPump_ < pumpInterval_) return;
  view_->PumpEvents();
  lastPump_ = std::chrono::steady_clock::now();
  pumped_ = true;
}

}  // namespace sorvane
