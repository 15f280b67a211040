/*
 * Supports both inflation and compression with failure raising, source checks and buffer growth,
 * handover and release. Large buffer work passes through RunAside, so the sink still hears of
 * progress and a stop request is still seen while a helper works. InflateOutput starts from a
 * bounded first buffer, grows as decoded bytes fill it, and finally hands its storage to the
 * caller's buffer in ReplaceInput.
 */
#include "compression/compression_common.h"

#include <utility>

namespace sorvane::compression {
namespace {

constexpr int64_t kInitialInflateCapacity = int64_t{1} << 20;
// With 100,000 compressed bytes the 1 MiB floor wins over 800,000; with 1,000,000 the first buffer
// may be 8,000,000 bytes, unless the claim is smaller.
constexpr int64_t kInitialInflateRatio = 8;

// From this size on a buffer's growth or release goes to a helper thread:
// copying or giving back 4 MiB takes about a millisecond.
constexpr int32_t kAsideBytes = 4 << 20;

}  // namespace

void FailInflate(TextId id) { throw RepairError(FailureKind::kCannotInflate, Message(id)); }

void FailCompress() { throw RepairError(FailureKind::kCannotWrite, Message(TextId::kDetailCannotCompress)); }

void CheckSource(const ByteBuffer& buf, int32_t length) {
  if (buf.Empty() || length < 1 || length > buf.Size()) {
    throw OutOfRangeError("source length outside buffer");
  }
}

void RunAside(const CompressionContext& context, const std::function<void()>& work) {
  HelperThreads* helpers = context.resources.helpers;
  if (helpers == nullptr) {
    work();
    return;
  }
  // The idle call may raise RepairStopped; Run raises it again only after a started task has
  // ended, so work's references stay valid.
  helpers->Run(1, [&work](size_t) { work(); }, [&context] { StillWorking(context); });
  // The helper may have finished before the first idle call came.
  StillWorking(context);
}

void ResizeAside(ByteBuffer& buf, int32_t size, const CompressionContext& context) {
  // Growth within the capacity or in place copies nothing, so it isn't worth a helper.
  if (size > buf.Capacity() && buf.Capacity() >= kAsideBytes && !buf.StaysInPlace(size)) {
    RunAside(context, [&] { buf.ResizeForOverwrite(size); });
  } else {
    buf.ResizeForOverwrite(size);
  }
}

void ReleaseAside(ByteBuffer& buf, const CompressionContext& context) {
  if (buf.Capacity() >= kAsideBytes) {
    RunAside(context, [&] { buf.Release(); });
  } else {
    buf.Release();
  }
}

void CheckInflation(const ByteBuffer& buf, int32_t srcLen, int64_t dstLen) {
  CheckSource(buf, srcLen);
  if (dstLen < 1) throw OutOfRangeError("expected size below 1");
}

int32_t TakeOutput(ByteBuffer& buf, ByteBuffer& out, int64_t length, const CompressionContext& context) {
  out.ResizeForOverwrite(static_cast<int32_t>(length));
  out.ShrinkToFit();
  // Releasing buf before the move lets a helper bear the cost of a large block.
  ReleaseAside(buf, context);
  buf = std::move(out);
  return buf.Size();
}

void GrowFor(ByteBuffer& out, int64_t used, int64_t more, const CompressionContext& context) {
  if (used + more <= out.Size()) return;
  if (used + more > kMaxBufferSize) throw RepairError(FailureKind::kTooLarge);
  // With size 8192, used 8000 and more 500, the new size is 8192 + 4096 + 4096 = 16384.
  const int64_t grown = std::max(used + more, int64_t{out.Size()} + out.Size() / 2 + 4096);
  ResizeAside(out, static_cast<int32_t>(std::min<int64_t>(kMaxBufferSize, grown)), context);
}

InflateOutput::InflateOutput(int64_t dstLen, int32_t srcLen, MemoryBudget* budget,
                             const CompressionContext& context)
    : context_(context),
      claimed_(dstLen),
      limit_(std::min<int64_t>(dstLen, int64_t{kMaxPlainBodySize} + 1)),
      first_(std::min(limit_, std::max(kInitialInflateCapacity, kInitialInflateRatio * srcLen))) {
  // The budget must be set before the first resize for that storage to be held under it.
  out_.SetBudget(budget);
  out_.FillsWhole(limit_);
  out_.ResizeForOverwrite(static_cast<int32_t>(first_));
}

bool InflateOutput::MakeRoom() {
  if (produced_ < out_.Size()) return true;
  if (produced_ >= limit_) {
    // The limit is one byte past the largest body, so a larger claim fails here only once the data
    // really gets that far.
    if (limit_ < claimed_) throw RepairError(FailureKind::kTooLarge);
    return false;
  }
  Grow();
  return true;
}

void InflateOutput::Grow() {
  const int64_t grown = GrownSize();
  // The hook runs first, while readers elsewhere can still use the old storage.
  if (beforeMove_ && !out_.StaysInPlace(static_cast<int32_t>(grown))) beforeMove_();
  ResizeAside(out_, static_cast<int32_t>(grown), context_);
}

int32_t InflateOutput::ReplaceInput(ByteBuffer& buf) {
  // Catches a claim of exactly kMaxPlainBodySize + 1, which MakeRoom ends without raising.
  if (produced_ > kMaxPlainBodySize) throw RepairError(FailureKind::kTooLarge);
  if (beforeMove_ && !out_.StaysInPlace(static_cast<int32_t>(produced_))) beforeMove_();
  out_.ResizeForOverwrite(produced_);
  out_.ShrinkToFit();
  ReleaseAside(buf, context_);
  buf = std::move(out_);
  return buf.Size();
}

}  // namespace sorvane::compression
