// The two ends of a "CWS" body as stages that a caller drives a step at a
// time, so that inflating, walking the tags and compressing can overlap:
//  - ZlibInflation inflates the stored stream only as far as it is asked to;
//  - PieceDeflation deflates a body a piece at a time, each piece as soon as
//    its bytes are final, on helper threads beside the caller, and joins the
//    pieces into one stream. CompressBufferInChunks is PieceDeflation with
//    every piece final at once.
// Both tell the context's sink StillWorking between slices, from the
// caller's thread only. The stream format itself is in compression_zlib.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/byte_buffer.h"
#include "compression/compression.h"

namespace sorvane {

// The inflation of the zlib stream held in body, pulled a slice at a time.
// The rules are UncompressBuffer's: at most dstLen bytes, a complete stream
// that yields fewer gives its real size, a damaged one RepairError
// (kCannotInflate). With helpers that run beside the caller, one of them
// inflates ahead into the room the output has while the caller checks the
// stream's Adler-32 and walks the bytes, so that the walk and the inflation
// overlap; growing the output, and giving its storage to body at the end,
// stay on the caller's thread, and so do the failures, raised where the
// caller asks for bytes the stream cannot give.
class ZlibInflation {
 public:
  // body holds exactly the stream; dstLen is the size the header claims.
  ZlibInflation(ByteBuffer& body, int64_t dstLen, const CompressionContext& context);
  ~ZlibInflation();
  ZlibInflation(const ZlibInflation&) = delete;
  ZlibInflation& operator=(const ZlibInflation&) = delete;

  // Inflates until at least end bytes exist or the stream has ended, and
  // returns how many exist. Once the stream has ended, body holds exactly
  // the inflated bytes (the stream is given back).
  int64_t Reach(int64_t end);
  // Inflates what is left.
  void Finish() { Reach(int64_t{kMaxBufferSize} + 1); }
  bool Ended() const { return ended_; }
  // The bytes inflated so far, at the front: the output under way, or body
  // once the stream has ended. Its storage may move when Reach grows it.
  ByteBuffer& Output();
  // Called before the output's storage moves.
  void BeforeMove(std::function<void()> hook);

 private:
  struct State;
  struct Ahead;
  // Once the stream has ended: its Adler-32 against the one worked out.
  void CheckTrailer();
  // Grows the room before it is full, unless memory is refused.
  void GrowEarly();
  // The inflation is over: body becomes the output.
  int64_t End();
  ByteBuffer& body_;
  const CompressionContext& context_;
  std::unique_ptr<State> state_;
  std::shared_ptr<Ahead> ahead_;  // null: the caller inflates alone
  bool ended_ = false;
};

// The zlib stream of a body whose bytes become final from the front, in
// pieces of chunkSize bytes, the same whatever the threads and the timing.
// The pieces wait in one list, in order, and whoever is free takes the
// first that waits: a helper posted beside the caller (HelperThreads::Post),
// a round of tasks on helpers that only run rounds (HelperThreads::Run), or
// the caller itself. Each thread that deflates takes one zlib stream from
// those the deflation has made and gives it back after the piece; a stream
// is made when none is free and reused with deflateReset. Their state is
// held under the context's memory budget, for as many threads as may
// deflate at once, and given back at the end.
class PieceDeflation {
 public:
  // The body has at most bodyAtMost bytes: no more slots are held for
  // pieces than it can have.
  PieceDeflation(int32_t chunkSize, int64_t bodyAtMost, MemoryBudget* budget, const CompressionContext& context);
  ~PieceDeflation() { Stop(); }
  PieceDeflation(const PieceDeflation&) = delete;
  PieceDeflation& operator=(const PieceDeflation&) = delete;

  // The first final bytes at plain will not change any more (and the body
  // is longer than that): every piece that ends at or before them is handed
  // on as far as the slots go, the rest at a later call or at Finish, so
  // the caller never waits here for a piece. plain stays where it is until
  // the next Hold.
  void Advance(const uint8_t* plain, int64_t final);
  // Waits until no helper reads the body, which is about to move; the next
  // Advance says where it went.
  void Hold();
  // The whole body is the first size bytes of body (at most bodyAtMost):
  // deflates what is left, joins everything and makes body exactly the
  // stream. Returns its length.
  int32_t Finish(ByteBuffer& body, int32_t size);
  // Stops the helpers: no piece starts any more, and those under way are
  // waited for; then gives back what the pieces and the stream held. Nothing
  // else may be called after.
  void Stop();

 private:
  struct Shared;
  // Who deflates the pieces besides the caller.
  enum class Helpers {
    kNone,    // nobody: the caller, one piece after the other
    kRounds,  // rounds of tasks (HelperThreads::Run) while the caller waits
    kBeside,  // helpers posted to run beside the caller
  };
  // The stream's header, and the rooms for the pieces' streams, for a body
  // of at most bodyAtMost bytes.
  void Start(int64_t bodyAtMost);
  // The body is at plain: pieces may start again.
  void Resume(const uint8_t* plain);
  // Hands on the pieces that end before final, and when finishing the last
  // one too; when every slot is taken, waits for the oldest piece
  // (finishing) or leaves the rest for later.
  void HandOn(int64_t final, bool finishing);
  // Waits, with the lock held, until no piece runs, calling pump (with the
  // lock released) every few milliseconds.
  void WaitWhileRunning(std::unique_lock<std::mutex>& lock, const std::function<void()>& pump);
  // Joins the finished pieces at the front, in order; with wait, at least
  // the first one.
  enum class Help { kAlways, kWhenAlone };
  void Join(bool wait, Help help);
  void PostWorkers();
  // Runs tasks tasks on the helpers, each deflating waiting pieces until
  // none is left.
  void RunRound(int64_t tasks);
  // Holds the state of threads streams under the context's budget (the
  // streams are made as the threads need them).
  void HoldDeflaters(int64_t threads);
  // Ends the streams and gives their memory back; no piece may run.
  void EndDeflaters();

  const int32_t chunkSize_;
  const int64_t bodyAtMost_;
  const CompressionContext& context_;
  std::shared_ptr<Shared> shared_;
  ByteBuffer out_;      // the stream so far
  ByteBuffer scratch_;  // one room per slot for the pieces' outputs
  MemoryHold deflaterHold_;
  int64_t deflatersHeld_ = 0;  // the streams deflaterHold_ is for
  Helpers helpers_ = Helpers::kNone;
  int64_t written_ = 0;
  unsigned long adler_ = 0;  // of the pieces joined so far
  bool started_ = false;
  bool finishing_ = false;  // the walk is over
};

}  // namespace sorvane
