// What the repair of one file may draw on besides its own thread: memory
// under a budget that several files share, and idle threads for compressing a
// large body. The front ends provide them; the engine never learns how many
// files run beside it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/byte_buffer.h"
#include "base/messages.h"

namespace sorvane {

// Threads lent to one file for work that splits into independent tasks.
class HelperThreads {
 public:
  virtual ~HelperThreads() = default;
  // Runs task(0) .. task(count - 1), each exactly once, on the lent threads
  // (the calling thread may run some itself), and returns when all are done.
  // While the caller waits, idle() is called every few milliseconds. The
  // first exception a task (or idle) raises is raised again here once the
  // tasks that had started have ended; those not started yet are skipped.
  virtual void Run(size_t count, const std::function<void(size_t)>& task,
                   const std::function<void()>& idle) = 0;
  // How many tasks can run at once (the caller's thread counted).
  virtual int Width() const = 0;
  // Whether Post runs tasks beside the caller. Threads that cannot (the
  // default) only serve Run.
  virtual bool RunsBeside() const { return false; }
  // Queues task for a lent thread other than the caller's and returns at
  // once. It may start at any later time, also after the caller has moved
  // on, so it must own what it touches and let no exception escape. Only
  // called when RunsBeside().
  virtual void Post(std::function<void()> task) { task(); }
};

// Which shape tags are read, and how far.
enum class RepairMode {
  // The head style arrays of DefineShape3 and DefineMorphShape, walked up to
  // the end of the line styles.
  kDefault,
  // Besides: every shape tag read to its last record (engine/shape_walk.h),
  // DefineShape2/4 and DefineMorphShape2 included, NewStyles arrays too.
  kDeep,
};

// Asks the files in progress to stop: set from another thread (one that
// waits for signals, a window that closes), seen by the engine between the
// slices of its long steps (on the file's own thread) and before a file is
// read or its copy written.
class StopToken {
 public:
  void Stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> stopped_{false};
};

// Raised in a file whose stop token is set. It is no std::exception, so the
// engine's handlers let it pass to whoever runs the file: the file then has
// no outcome, and no copy of it is made.
struct RepairStopped {};

struct RepairResources {
  MemoryBudget* memory = nullptr;    // null: no budget, every request fits
  HelperThreads* helpers = nullptr;  // null: everything on the calling thread
  RepairMode mode = RepairMode::kDefault;
  const StopToken* stop = nullptr;   // null: the file always runs to its end
  Language language = Language::kJapanese;  // of the file's log lines and failure line
};

// Raises RepairStopped when the file's stop token is set.
inline void StopIfAsked(const RepairResources& resources) {
  if (resources.stop != nullptr && resources.stop->stopped()) throw RepairStopped{};
}

// Bytes held under a budget for as long as this object lives, for memory
// that is not a ByteBuffer (a compression library's own state, say). Grows
// and shrinks with what it stands for; with no budget it only counts.
class MemoryHold {
 public:
  explicit MemoryHold(MemoryBudget* budget) : budget_(budget) {}
  MemoryHold(MemoryBudget* budget, int64_t bytes) : budget_(budget) { Resize(bytes); }
  ~MemoryHold() { Resize(0); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  MemoryHold(MemoryHold&& other) noexcept
      : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}

  // Holds exactly bytes from now on: asks for the difference when it grows
  // (which may wait or raise), gives it back when it shrinks.
  void Resize(int64_t bytes) {
    if (budget_ != nullptr) {
      if (bytes > held_) budget_->Acquire(bytes - held_);
      if (bytes < held_) budget_->Release(held_ - bytes);
    }
    held_ = bytes;
  }
  int64_t held() const { return held_; }

 private:
  MemoryBudget* budget_;
  int64_t held_ = 0;
};

}  // namespace sorvane
