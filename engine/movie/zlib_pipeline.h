// The repair of a "CWS" body with its three steps side by side: the stream
// is inflated a slice at a time, the tag walk follows as far as the inflated
// bytes reach, and each piece of the rebuilt body is deflated on the helper
// threads as soon as the walk has passed its end. The copy is byte for byte
// what inflating, walking and compressing one after the other make of it,
// and the log hears the same lines.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "base/byte_buffer.h"
#include "base/log_sink.h"
#include "compression/compression.h"
#include "compression/zlib_stages.h"
#include "swf/tag_walk.h"

namespace sorvane {

// The tag starts the walk passed while the body's size was not known yet,
// kept so that the scan's percentages can be reported once it is. Below
// kExactBelow every start is kept; above it, the first and the last start
// in each cell of kCellSize bytes, which are enough: there a percentage
// spans at least a cell, so a cell's starts show at most two percentages,
// those of its first and its last start.
class ScanRecord {
 public:
  explicit ScanRecord(MemoryBudget* budget) { cells_.SetBudget(budget); }
  void Note(ReadPos pos);
  // Reports every noted start to progress, in order, and forgets them.
  void Replay(ScanProgress& progress);

  static constexpr int32_t kCellSize = 128;
  static constexpr int32_t kExactBelow = 100 * kCellSize;

 private:
  std::vector<ReadPos> exact_;
  // Two bytes a cell from kExactBelow on: 1 + the offset of its first start
  // (0: none), the offset of its last.
  ByteBuffer cells_;
};

class ZlibPipeline final : public TagSource {
 public:
  // body holds the stored stream (CheckCompressedBody passed), claimed the
  // plain size the header states.
  ZlibPipeline(ByteBuffer& body, int64_t claimed, LogSink& log, const CompressionContext& context,
               int32_t chunkSize = kDeflateChunkSize);

  // Inflates the whole body and rebuilds its tags (shapes repaired in
  // mode); logs the scan line and
  // its progress as the walk after a whole inflation does (nothing of it
  // before the stream is known to be whole). Then body holds the rebuilt
  // tags in front; returns their size.
  int32_t Walk(RepairMode mode, RepairState& state);
  // Makes body the zlib stream of its first size bytes.
  void Compress(ByteBuffer& body, int32_t size);

  void At(ReadPos pos) override;

 protected:
  int64_t More(int64_t end) override;
  void Rebuilt(int32_t write) override;

 private:
  int64_t Inflate(int64_t end);
  // Hands the rebuilt bytes on; a failure waits for Compress.
  void Hand(const uint8_t* plain, int64_t final);
  // When the budget refuses memory while pieces are held: the pieces are
  // given up, and the body is compressed after the walk, one step after the
  // other (as much memory as that, and the same bytes). False when there
  // is nothing to give up.
  bool GiveUpPieces();
  void GoLiveWhenKnown();

  LogSink& log_;
  const CompressionContext& context_;
  const int32_t chunkSize_;
  ZlibInflation inflation_;
  ScanRecord record_;
  std::optional<ScanProgress> progress_;  // once the body's size is known
  bool headerRead_ = false;
  bool inflationFailed_ = false;
  bool moved_ = false;
  int64_t final_ = 0;  // the rebuilt bytes handed on so far
  std::exception_ptr deflationError_;
  bool piecesGivenUp_ = false;
  PieceDeflation deflation_;  // last: stopped before anything it reads goes
};

}  // namespace sorvane
