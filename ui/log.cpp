#include "ui/log.h"

namespace sorvane {
namespace {

constexpr int32_t kFieldLength = 4;
constexpr std::string_view kCrLf = "\r\n";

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
  Flush();
  view_->AppendText(appended);
  shownField_.clear();
  caretPending_ = true;
  PumpWhenDue();
}

void Log::UpdateProgress(int32_t percent) {
  std::string field = ProgressField(percent);
  if (view_ == nullptr) {
    text_.resize(text_.size() - TailBytes(text_, kFieldLength));
    text_ += field;
    return;
  }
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
  view_->ReplaceLastCharacters(kFieldLength, pendingField_);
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
    view_->ReplaceLastCharacters(kFieldLength, pendingField_);
    shownField_ = std::move(pendingField_);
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
  lastPump_ = std::chrono::steady_clock::now();
  pumped_ = true;
}

}  // namespace sorvane
