/*
 * Calls that add log text or progress change the entries under one mutex, while a follower copies
 * them out whole through WaitForChange. The follower passes back the version of its last snapshot,
 * so a change made between two waits ends the next one at once.
 */
#include "runner/file_report.h"

#include "runner/log_text.h"

namespace sorvane {

std::string LogEntry::Rendered() const {
  std::string rendered = text;
  if (!progress.empty()) SetProgressField(rendered, progress.back());
  return rendered;
}

// Call with mutex_ held. Only one waiter is woken, so two followers waiting at once could leave
// one asleep.
void FileReport::Changed() {
  ++version_;
  changed_.notify_one();
}

void FileReport::AppendLog(std::string_view line) {
  std::lock_guard lock(mutex_);
  entries_.push_back({std::string(line), {}});
  Changed();
}

void FileReport::UpdateProgress(int32_t percent) {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;  // the engine opens its field with a line first
  entries_.back().progress.push_back(percent);
  // Without live progress the value is stored silently and reaches the follower with its next
  // snapshot.
  if (liveProgress_) Changed();
}

void FileReport::FinishProgress() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  entries_.back().progress.push_back(100);
  if (liveProgress_) Changed();
}

void FileReport::Reset() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  Changed();
}

void FileReport::Finish(FileResult result, double seconds) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
  seconds_ = seconds;
  done_ = true;
  // version_ stays unchanged: done_ alone ends this wait and every later one.
  changed_.notify_one();
}

FileReport::Snapshot FileReport::WaitForChange(uint64_t seen) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ || version_ != seen; });
  return {entries_, done_, version_};
}

FileReport::Snapshot FileReport::WaitForChange(uint64_t seen, std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done_ || version_ != seen; });
  return {entries_, done_, version_};
}

int64_t FileReport::Bytes() {
  std::lock_guard lock(mutex_);
  int64_t bytes = sizeof(FileReport) + static_cast<int64_t>(entries_.capacity() * sizeof(LogEntry));
  for (const LogEntry& entry : entries_) {
    // Counts reserved room, not use: a progress vector with capacity 8 adds 32 bytes.
    bytes += static_cast<int64_t>(entry.text.capacity() + entry.progress.capacity() * sizeof(int32_t));
  }
  return bytes;
}

std::vector<std::string> ReportLines(const std::vector<LogEntry>& entries) {
  std::vector<std::string> lines;
  for (const LogEntry& entry : entries) {
    for (std::string& line : SplitLogLines(entry.Rendered())) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace sorvane
