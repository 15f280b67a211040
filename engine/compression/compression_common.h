// What the zlib and the LZMA code share: their failures, the growing output
// of an inflation and the loop that feeds a decoder a slice at a time.
// Private to engine/compression_*.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/byte_buffer.h"
#include "compression/compression.h"

namespace sorvane::compression {

// Raises RepairError(kCannotInflate) with the detail of id.
[[noreturn]] void FailInflate(TextId id);

// Compressing a buffer in memory only fails when zlib or liblzma is broken;
// the copy cannot be made then.
[[noreturn]] void FailCompress();

// Raises OutOfRangeError unless buf holds length bytes, at least one.
void CheckSource(const ByteBuffer& buf, int32_t length);

// CheckSource, and an expected size of at least one byte.
void CheckInflation(const ByteBuffer& buf, int32_t srcLen, int64_t dstLen);

// Between two slices of a long step: the sink hears that work goes on, and
// a file asked to stop stops here (RepairStopped).
inline void StillWorking(const CompressionContext& context) {
  if (context.progress != nullptr) context.progress->StillWorking();
  StopIfAsked(context.resources);
}

// Runs work, one step that cannot be sliced (growing a large buffer, which
// may copy it; giving back a large block, which costs the system time in
// proportion), on a helper thread while this thread tells the sink it is
// still working. With no helpers, runs it here.
void RunAside(const CompressionContext& context, const std::function<void()>& work);

// buf.ResizeForOverwrite(size), aside when buf is large.
void ResizeAside(ByteBuffer& buf, int32_t size, const CompressionContext& context);

// buf.Release(), aside when buf is large.
void ReleaseAside(ByteBuffer& buf, const CompressionContext& context);

// Makes buf the first length bytes of out, giving back out's spare room and
// buf's old storage.
int32_t TakeOutput(ByteBuffer& buf, ByteBuffer& out, int64_t length, const CompressionContext& context);

// Makes room in out for at least more bytes behind its first used ones
// (growing it by half at the least, as appending does); out's size becomes
// at least used + more.
void GrowFor(ByteBuffer& out, int64_t used, int64_t more, const CompressionContext& context);

// One call of a decoder: it reads from the front of in and writes to the
// front of out, moving both on.
struct DecodeSlice {
  std::span<const uint8_t> in;
  std::span<uint8_t> out;
};

enum class SliceResult {
  kMore,     // went on as far as the slices let it
  kEnd,      // the stream ended
  kDamaged,  // the data contradicts itself (the caller says how)
};

// The growing output of one inflation. It holds at most the claimed size
// (dstLen) and never more than the engine can hold. The first buffer believes
// the claim only as far as a small multiple of the compressed size (at least
// 1 MiB); beyond it the buffer doubles as data really arrives. The storage
// is held under budget.
class InflateOutput {
 public:
  InflateOutput(int64_t dstLen, int32_t srcLen, MemoryBudget* budget, const CompressionContext& context);

  // The size of the first buffer: what the data can be trusted to fill.
  int64_t FirstCapacity() const { return first_; }
  int32_t Produced() const { return produced_; }
  // The input taken so far.
  size_t Consumed() const { return read_; }
  // Whether the room is worth growing before it is full: half of it holds
  // produced bytes, and the claimed size leaves room to grow. (The count is
  // handed in by a thread that does not inflate.)
  bool WorthGrowing(int64_t produced) const { return produced >= out_.Size() / 2 && out_.Size() < limit_; }
  // Doubles the room (up to the claimed size), as a full room does.
  void Grow();
  // Forgets what was produced, for a decoding that starts again.
  void Restart() {
    produced_ = 0;
    read_ = 0;
  }

  // Feeds decode the input and this output a slice at a time (at most
  // inSlice and outSlice bytes), telling the sink StillWorking between calls,
  // until the stream ends, the claimed size is reached or decode finds the
  // data damaged. Input that runs out first is an inflation failure.
  template <typename Decode>
  SliceResult Inflate(std::span<const uint8_t> input, size_t inSlice, size_t outSlice, Decode&& decode) {
    return InflateTo(kMaxBufferSize, input, inSlice, outSlice, decode);
  }

  // Inflate, but returns kMore as soon as at least target bytes have been
  // produced; a later call goes on where this one stopped.
  template <typename Decode>
  SliceResult InflateTo(int64_t target, std::span<const uint8_t> input, size_t inSlice, size_t outSlice,
                        Decode&& decode) {
    for (;;) {
      if (produced_ >= target) return SliceResult::kMore;
      if (Room() == 0 && !MakeRoom()) return SliceResult::kEnd;  // the claimed size is reached
      const SliceResult result = Slice(input, inSlice, outSlice, decode);
      if (result != SliceResult::kMore) return result;
      StillWorking(context_);
    }
  }

  // Inflate, but only into room the file's own thread has made, for a
  // thread other than that one: it never grows the buffer nor tells the
  // sink, and it reads nothing of the buffer but the storage at base, of
  // size bytes. After every slice between() returns the room's size now
  // (the file's thread may have grown it in place meanwhile), or 0 to stop
  // here. Returns kMore once the room is full or between() stops it; a
  // later InflateTo goes on where it stopped.
  template <typename Decode, typename Between>
  SliceResult FillRoom(uint8_t* base, int64_t size, std::span<const uint8_t> input, size_t inSlice, size_t outSlice,
                       Decode&& decode, Between&& between) {
    while (produced_ < size) {
      const SliceResult result = Slice(base, static_cast<size_t>(size - produced_), input, inSlice, outSlice, decode);
      if (result != SliceResult::kMore) return result;
      size = between();
    }
    return SliceResult::kMore;
  }

  // Whether Grow keeps the storage where it is.
  bool GrowsInPlace() const { return out_.StaysInPlace(static_cast<int32_t>(GrownSize())); }

  // The bytes produced so far lie at the front of this buffer (its size is
  // its room, not what was produced).
  const ByteBuffer& Buffer() const { return out_; }
  ByteBuffer& Buffer() { return out_; }

  // Called before the buffer's storage may move (it grows, or gives back its
  // spare room), for whoever still reads it from elsewhere.
  void BeforeMove(std::function<void()> hook) { beforeMove_ = std::move(hook); }

  // Checks the inflated bytes against the engine's limit and makes them
  // buf's, giving back what buf held. Returns their count.
  int32_t ReplaceInput(ByteBuffer& buf);

 private:
  size_t Room() const { return static_cast<size_t>(out_.Size() - produced_); }
  int64_t GrownSize() const { return std::min<int64_t>(limit_, int64_t{out_.Size()} * 2); }
  template <typename Decode>
  SliceResult Slice(std::span<const uint8_t> input, size_t inSlice, size_t outSlice, Decode&& decode) {
    return Slice(out_.Data(), Room(), input, inSlice, outSlice, decode);
  }
  // One call of decode on what is left of the input and of the room (room
  // bytes from produced_ on, in the storage at base), as far as the slices
  // let it. Input that runs out first is an inflation failure.
  template <typename Decode>
  SliceResult Slice(uint8_t* base, size_t room, std::span<const uint8_t> input, size_t inSlice, size_t outSlice,
                    Decode&& decode) {
    DecodeSlice slice{input.subspan(read_, std::min(input.size() - read_, inSlice)),
                      {base + produced_, std::min(room, outSlice)}};
    const size_t inGiven = slice.in.size();
    const size_t outGiven = slice.out.size();
    const SliceResult result = decode(slice);
    const size_t consumed = inGiven - slice.in.size();
    const size_t made = outGiven - slice.out.size();
    read_ += consumed;
    produced_ += static_cast<int32_t>(made);
    if (result != SliceResult::kMore) return result;
    if ((read_ == input.size() && !slice.out.empty()) || (consumed == 0 && made == 0)) {
      FailInflate(TextId::kDetailDataEndsEarly);
    }
    return SliceResult::kMore;
  }
  // Called when the buffer is full. Returns false when the claimed size has
  // been reached (inflation stops there); otherwise makes room for more.
  bool MakeRoom();

  const CompressionContext& context_;
  int64_t claimed_;
  int64_t limit_;
  int64_t first_;
  ByteBuffer out_;
  int32_t produced_ = 0;
  size_t read_ = 0;  // input consumed so far
  std::function<void()> beforeMove_;
};

}  // namespace sorvane::compression
