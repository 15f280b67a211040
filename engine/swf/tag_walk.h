// The walk over a movie's tags and what it reads from: a body held whole,
// or one that is still being inflated. Private to the engine's movie code.
#pragma once

#include <cstdint>
#include <limits>

#include "base/byte_buffer.h"
#include "base/log_sink.h"
#include "base/resources.h"
#include "swf/shape_repair.h"

namespace sorvane {

// The scan's percentage, floor(100 * pos / last), reported whenever it
// changes. It is worked out only when pos reaches the next position at which
// it can change, so a movie of a million tiny tags pays for 101 divisions.
class ScanProgress {
 public:
  ScanProgress(int32_t last, LogSink& log);
  void At(ReadPos pos) {
    if (pos >= next_) Report(pos);
  }

 private:
  void Report(ReadPos pos);
  int32_t last_;
  LogSink& log_;
  int64_t next_ = 0;
  int32_t shown_ = -1;
};

// The body the walk reads and rewrites, as far as it has arrived.
class TagSource {
 public:
  virtual ~TagSource() = default;
  // The body. While more may arrive, only its first Reach() bytes are real;
  // once it is complete its size is exact. It may be another buffer after a
  // call of Reach.
  ByteBuffer& Body() { return *body_; }
  // Makes the first end bytes real when the body has them. Returns how many
  // are: at least end, or all there are.
  int64_t Reach(int64_t end) { return end <= available_ ? available_ : More(end); }
  // The next tag starts at pos.
  virtual void At(ReadPos pos) = 0;
  // The first write bytes are rebuilt for good, with fixes repairs so far.
  void Passed(int32_t write, int32_t fixes) {
    if (write > notice_ && fixes > 0) Rebuilt(write);
  }

 protected:
  virtual int64_t More(int64_t end) = 0;
  // Called once write has passed notice_ after a repair.
  virtual void Rebuilt(int32_t /*write*/) {}

  ByteBuffer* body_ = nullptr;
  int64_t available_ = 0;
  int64_t notice_ = std::numeric_limits<int64_t>::max();
};

// A body held whole.
class WholeBody final : public TagSource {
 public:
  WholeBody(ByteBuffer& body, LogSink& log) : progress_(body.LastIndex(), log) {
    body_ = &body;
    available_ = body.Size();
  }
  void At(ReadPos pos) override { progress_.At(pos); }

 protected:
  int64_t More(int64_t) override { return available_; }

 private:
  ScanProgress progress_;
};

// FrameSize (RECT), FrameRate, FrameCount; returns the position behind them.
ReadPos SkipMovieHeader(const ByteBuffer& body);

// The most bytes the movie header can take: a RECT of four 31-bit fields
// (17 bytes), FrameRate and FrameCount.
inline constexpr int32_t kLongestMovieHeader = 21;

// Walks the tags from pos and rebuilds them in place (see movie_repair.cpp),
// shape tags repaired in mode; returns the rebuilt body's size.
int32_t RebuildTags(TagSource& source, ReadPos pos, RepairMode mode, RepairState& state);

// The checks of a compressed movie before its inflation: FileLength above 8,
// and a body to inflate.
void CheckCompressedBody(uint32_t fileLength, const ByteBuffer& body);

}  // namespace sorvane
