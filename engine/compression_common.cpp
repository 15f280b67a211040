#include "engine/compression_common.h"

#include <utility>

namespace sorvane::compression {
namespace {

constexpr int64_t kInitialInflateCapacity = int64_t{1} << 20;
constexpr int64_t kInitialInflateRatio = 8;

}  // namespace

void FailInflate(const std::string& detail) { throw RepairError(FailureKind::kCannotInflate, detail); }

void FailCompress() { throw RepairError(FailureKind::kCannotWrite, "（圧縮できません）"); }

void CheckSource(const ByteBuffer& buf, int32_t length) {
  if (buf.Empty() || length < 1 || length > buf.Size()) {
    throw OutOfRangeError("source length outside buffer");
  }
}

int32_t TakeOutput(ByteBuffer& buf, ByteBuffer& out, int64_t length) {
  out.ResizeForOverwrite(static_cast<int32_t>(length));
  out.ShrinkToFit();
  buf = std::move(out);
  return buf.Size();
}

void GrowWhenFull(ByteBuffer& out, int64_t written) {
  if (written < out.Size()) return;
  if (out.Size() == kMaxBufferSize) throw RepairError(FailureKind::kTooLarge, "");
  const int64_t grown = int64_t{out.Size()} + out.Size() / 2 + 4096;
  out.ResizeForOverwrite(static_cast<int32_t>(std::min<int64_t>(kMaxBufferSize, grown)));
}

InflateOutput::InflateOutput(int64_t dstLen, int32_t srcLen, MemoryBudget* budget)
    : claimed_(dstLen),
      limit_(std::min<int64_t>(dstLen, int64_t{kMaxPlainBodySize} + 1)),
      first_(std::min(limit_, std::max(kInitialInflateCapacity, kInitialInflateRatio * srcLen))) {
  out_.SetBudget(budget);
  out_.ResizeForOverwrite(static_cast<int32_t>(first_));
}

bool InflateOutput::MakeRoom() {
  if (produced_ < out_.Size()) return true;
  if (produced_ >= limit_) {
    if (limit_ < claimed_) throw RepairError(FailureKind::kTooLarge, "");
    return false;
  }
  const int64_t grown = std::min<int64_t>(limit_, int64_t{out_.Size()} * 2);
  out_.ResizeForOverwrite(static_cast<int32_t>(grown));
  return true;
}

ByteBuffer InflateOutput::Finish() {
  if (produced_ > kMaxPlainBodySize) throw RepairError(FailureKind::kTooLarge, "");
  out_.ResizeForOverwrite(produced_);
  out_.ShrinkToFit();
  return std::move(out_);
}

}  // namespace sorvane::compression
