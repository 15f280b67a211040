// One file's log, kept while the file is repaired on a worker and handed to
// the front end (the batch command's printer, a window's log) once the file
// is next in the order. It keeps what the engine said as it said it: each
// appended text, and the last value of the progress field that ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "file/swf_file.h"

namespace sorvane {

// One AppendLog: its text (which may begin with CR LF), and every value its
// progress field was set to, in order (the last one stands).
struct LogEntry {
  std::string text;
  std::vector<int32_t> progress;

  // The text as the log shows it: with the progress field written in.
  std::string Rendered() const;
};

// The log lines of one file. Each report has a lock of its own, so the
// workers never wait for each other.
class FileReport final : public LogSink {
 public:
  // liveProgress: the follower shows the scan line counting up, so it wants
  // to hear of every change of the percentage, not only of new lines.
  explicit FileReport(bool liveProgress) : liveProgress_(liveProgress) {}

  void AppendLog(std::string_view line) override;
  void UpdateProgress(int32_t percent) override;
  void FinishProgress() override;

  // Forgets every line: the file starts again from the beginning. Only for
  // a file the follower has not reached yet.
  void Reset();
  void Finish(FileResult result, double seconds);

  struct Snapshot {
    std::vector<LogEntry> entries;
    bool done = false;
    uint64_t version = 0;
  };
  // Waits until something changed since `seen`, or the file is done.
  Snapshot WaitForChange(uint64_t seen);
  // The same, waiting at most timeout; the snapshot's version is `seen`
  // when nothing changed.
  Snapshot WaitForChange(uint64_t seen, std::chrono::steady_clock::duration timeout);

  // Roughly the memory the report's lines take.
  int64_t Bytes();

  // Once done: what became of the file, and the seconds it took.
  FileResult& result() { return result_; }
  const FileResult& result() const { return result_; }
  double seconds() const { return seconds_; }

 private:
  void Changed();

  const bool liveProgress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogEntry> entries_;
  uint64_t version_ = 0;
  bool done_ = false;
  FileResult result_;
  double seconds_ = 0;
};

// The lines of a file's entries, in order: each entry's text, with its
// progress field written in, split at the CR LF breaks inside it (so that
// an entry that begins with CR LF gives an empty line first).
std::vector<std::string> ReportLines(const std::vector<LogEntry>& entries);

}  // namespace sorvane
