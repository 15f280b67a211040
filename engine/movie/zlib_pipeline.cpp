#include "movie/zlib_pipeline.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/messages.h"

namespace sorvane {
namespace {

constexpr int64_t kWholeStream = std::numeric_limits<int64_t>::max();
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The memory budget (or the system) refused a request.
bool IsRefusal(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return true;
  const auto* repair = dynamic_cast<const RepairError*>(&error);
  return repair != nullptr && repair->kind() == FailureKind::kTooLarge;
}

}  // namespace

void ScanRecord::Note(ReadPos pos) {
  if (pos < kExactBelow) {
    exact_.push_back(pos);
    return;
  }
  const int64_t cell = (int64_t{pos} - kExactBelow) / kCellSize;
  const auto offset = static_cast<uint8_t>((int64_t{pos} - kExactBelow) % kCellSize);
  const int64_t needed = (cell + 1) * 2;
  if (needed > cells_.Size()) {
    const int32_t old = cells_.Size();
    if (needed > cells_.Capacity()) {
      // Room grows by doubling, so noting stays linear.
      cells_.ResizeForOverwrite(static_cast<int32_t>(std::max<int64_t>(needed, int64_t{cells_.Capacity()} * 2)));
      cells_.ResizeForOverwrite(old);
    }
    cells_.Resize(static_cast<int32_t>(needed));  // the new cells are empty
  }
  uint8_t* entry = cells_.Data() + cell * 2;
  if (entry[0] == 0) entry[0] = static_cast<uint8_t>(offset + 1);
  entry[1] = offset;
}

void ScanRecord::Replay(ScanProgress& progress) {
  for (const ReadPos pos : exact_) progress.At(pos);
  for (int32_t i = 0; i < cells_.Size(); i += 2) {
    const uint8_t* entry = cells_.Data() + i;
    if (entry[0] == 0) continue;
    const ReadPos cellStart = kExactBelow + i / 2 * kCellSize;
    progress.At(cellStart + entry[0] - 1);
    progress.At(cellStart + entry[1]);
  }
  exact_ = {};
  cells_.Release();
}

ZlibPipeline::ZlibPipeline(ByteBuffer& body, int64_t claimed, LogSink& log, const CompressionContext& context,
                           int32_t chunkSize)
    : log_(log),
      context_(context),
      chunkSize_(chunkSize),
      inflation_(body, claimed, context),
      record_(body.Budget()),
      deflation_(chunkSize, std::min<int64_t>(claimed, kMaxPlainBodySize), body.Budget(), context) {
  // Growing the output, or giving back its spare room, may move it: no
  // helper may be reading it then.
  inflation_.BeforeMove([this] {
    deflation_.Hold();
    moved_ = true;
  });
  body_ = &inflation_.Output();
  available_ = 0;
  // With no helpers beside this thread nothing can overlap: the pieces are
  // all deflated at the end, as one after the other.
  HelperThreads* helpers = context.resources.helpers;
  if (helpers != nullptr && helpers->RunsBeside()) notice_ = chunkSize;
}

int64_t ZlibPipeline::Inflate(int64_t end) {
  int64_t reached = 0;
  for (;;) {
    try {
      reached = inflation_.Reach(end);
      break;
    } catch (const std::exception& error) {
      // A refused growth leaves the inflation as it was: it goes on once
      // the pieces have made room.
      if (IsRefusal(error) && GiveUpPieces()) continue;
      inflationFailed_ = true;
      throw;
    } catch (...) {
      inflationFailed_ = true;
      throw;
    }
  }
  body_ = &inflation_.Output();
  available_ = reached;
  if (moved_) {
    moved_ = false;
    Hand(body_->Data(), final_);  // where the body went
  }
  GoLiveWhenKnown();
  return available_;
}

int64_t ZlibPipeline::More(int64_t end) {
  const int64_t reached = Inflate(end);
  if (context_.progress != nullptr) context_.progress->StillWorking();
  return reached;
}

void ZlibPipeline::At(ReadPos pos) {
  if (progress_) {
    progress_->At(pos);
    return;
  }
  try {
    record_.Note(pos);
  } catch (const std::exception& error) {
    if (!IsRefusal(error) || !GiveUpPieces()) throw;
    record_.Note(pos);
  }
}

bool ZlibPipeline::GiveUpPieces() {
  if (piecesGivenUp_ || final_ == 0 || deflationError_) return false;
  deflation_.Stop();
  piecesGivenUp_ = true;
  notice_ = kNever;
  return true;
}

void ZlibPipeline::GoLiveWhenKnown() {
  if (progress_ || !headerRead_ || !inflation_.Ended()) return;
  // The stream is whole: what a whole inflation followed by the walk would
  // have shown so far.
  log_.AppendLog(Text(TextId::kScanLine, context_.resources.language));
  progress_.emplace(body_->LastIndex(), log_);
  record_.Replay(*progress_);
}

void ZlibPipeline::Rebuilt(int32_t write) {
  final_ = write;
  notice_ = (int64_t{write} - 1) / chunkSize_ * chunkSize_ + chunkSize_;
  Hand(body_->Data(), write);
}

void ZlibPipeline::Hand(const uint8_t* plain, int64_t final) {
  if (deflationError_) return;
  if (piecesGivenUp_) return;
  try {
    deflation_.Advance(plain, final);
  } catch (const std::exception& error) {
    if (IsRefusal(error) && GiveUpPieces()) return;
    // A compression that one after the other would only have begun after
    // the walk fails there, after the count line.
    deflationError_ = std::current_exception();
    notice_ = kNever;
    deflation_.Stop();
  }
}

int32_t ZlibPipeline::Walk(RepairMode mode, RepairState& state) {
  int32_t rebuilt = 0;
  try {
    Inflate(kLongestMovieHeader);
    const ReadPos tagsStart = SkipMovieHeader(*body_);
    headerRead_ = true;
    GoLiveWhenKnown();
    rebuilt = RebuildTags(*this, tagsStart, mode, state);
    Inflate(kWholeStream);  // whatever follows the End tag is still checked
  } catch (const std::exception&) {
    if (inflationFailed_) throw;
    // A damaged stream is reported before anything the walk found in it,
    // as when the stream is inflated whole first.
    const std::exception_ptr error = std::current_exception();
    Inflate(kWholeStream);
    std::rethrow_exception(error);
  }
  log_.FinishProgress();
  return rebuilt;
}

void ZlibPipeline::Compress(ByteBuffer& body, int32_t size) {
  if (deflationError_) std::rethrow_exception(deflationError_);
  if (piecesGivenUp_) {
    CompressBufferInChunks(body, size, chunkSize_, context_);
  } else {
    deflation_.Finish(body, size);
  }
}

}  // namespace sorvane
