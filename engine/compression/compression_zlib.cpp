// The "CWS" body: one zlib stream (RFC 1950 around RFC 1951 deflate data).
//
// A body is deflated as pieces, on several threads when there are helpers,
// and the pieces are joined into one stream: each piece starts with the
// 32 KiB before it as its preset dictionary (so matches reach back across
// the cut as they would in one stream) and ends with a sync flush (an empty
// stored block, which leaves the deflate data at a byte boundary and the
// stream open); only the last ends with the final block. The zlib header
// comes once in front, and the Adler-32 of the whole is combined from the
// pieces' own. Every reader takes the result as it takes any other zlib
// stream, and a body of one piece is zlib's compress stream itself.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "compression/adler32.h"
#include "compression/compression.h"
#include "compression/compression_common.h"
#include "compression/zlib_stages.h"

namespace sorvane {
namespace {

using compression::CheckSource;
using compression::DecodeSlice;
using compression::FailCompress;
using compression::FailInflate;
using compression::SliceResult;
using compression::StillWorking;

// Input given to deflate per call: about 2 ms of work on data that does not
// compress (zlib's slowest case at the default level), far less on the rest.
constexpr size_t kDeflateSlice = size_t{64} << 10;
// Output asked of inflate per call (a fraction of a millisecond), and input
// given at most, for streams of empty blocks that produce nothing.
constexpr size_t kInflateOutputSlice = size_t{256} << 10;
constexpr size_t kInflateInputSlice = size_t{1} << 20;
// How far ahead of the inflating helper the caller has the output backed
// with memory, and in what steps: a huge page at a time, a few ahead.
constexpr int64_t kPrefaultStep = int64_t{2} << 20;
constexpr int64_t kPrefaultAhead = int64_t{8} << 20;

// Deflate's window: how far back a match may reach, and so how much of the
// data before a piece its preset dictionary needs.
constexpr int32_t kWindowSize = 1 << MAX_WBITS;
// The zlib header that zlib's compress writes: deflate, a 32 KiB window,
// the default level, no preset dictionary.
constexpr uint8_t kZlibHeader[] = {0x78, 0x9C};
constexpr int32_t kZlibHeaderBytes = sizeof kZlibHeader;
constexpr int32_t kZlibTrailerBytes = 4;  // the Adler-32, most significant byte first
// zlib's compress uses deflateInit, whose memory level is this.
constexpr int kDefaultMemLevel = 8;
// compressBound is for a stream that ends with Z_FINISH; a piece's sync
// flush adds an empty stored block (at most 5 bytes) instead.
constexpr int64_t kSyncFlushRoom = 16;
// The memory of one deflate stream with these settings: zconf.h gives
// (1 << (windowBits + 2)) + (1 << (memLevel + 9)) bytes, plus a few
// kilobytes of small objects (6 KiB with zlib 1.2.13).
constexpr int64_t kDeflaterBytes =
    (int64_t{1} << (MAX_WBITS + 2)) + (int64_t{1} << (kDefaultMemLevel + 9)) + (int64_t{8} << 10);

// A raw deflate stream (no zlib header or trailer) with compress's settings.
class Deflater {
 public:
  Deflater() {
    const int ret = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, kDefaultMemLevel,
                                 Z_DEFAULT_STRATEGY);
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK) FailCompress();
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream* operator->() { return &zs_; }
  z_stream* get() { return &zs_; }
  // Makes the stream new again, keeping its memory: the bytes it writes
  // are those of a stream just made.
  void Reset() {
    if (deflateReset(&zs_) != Z_OK) FailCompress();
  }

 private:
  z_stream zs_{};
};

class Inflater {
 public:
  Inflater() {
    const int ret = inflateInit(&zs_);
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK) FailInflate(TextId::kDetailZlibSetup);
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream* operator->() { return &zs_; }
  z_stream* get() { return &zs_; }
  // inflate stops working the Adler-32 out and comparing it with the
  // stream's (it still reads it); the caller does both, with Adler32, which
  // is several times faster than zlib's own.
  void LeaveCheckToCaller() {
    if (inflateValidate(&zs_, 0) != Z_OK) FailInflate(TextId::kDetailZlibSetup);
  }

 private:
  z_stream zs_{};
};

TextId ZlibFailureDetail(const z_stream& zs, int ret) {
  if (ret == Z_NEED_DICT) return TextId::kDetailNeedsDictionary;
  const std::string msg = zs.msg != nullptr ? zs.msg : "";
  if (msg == "incorrect header check" || msg == "unknown compression method" ||
      msg == "invalid window size") {
    return TextId::kDetailZlibHeader;
  }
  return TextId::kDetailDataDamaged;
}

// The Adler-32 at the end of a stream that inflate has just met the end of,
// where the stream stopped, against the one worked out of its bytes.
void CheckAdler(const uint8_t* streamEnd, uint32_t worked) {
  const uint8_t* trailer = streamEnd - kZlibTrailerBytes;
  const uint32_t stored = (uint32_t{trailer[0]} << 24) | (uint32_t{trailer[1]} << 16) | (uint32_t{trailer[2]} << 8) |
                          trailer[3];
  if (stored != worked) FailInflate(TextId::kDetailCheckValue);
}

// One call of inflate on a slice.
SliceResult InflateSlice(Inflater& zs, DecodeSlice& slice) {
  zs->next_in = const_cast<Bytef*>(slice.in.data());
  zs->avail_in = static_cast<uInt>(slice.in.size());
  zs->next_out = slice.out.data();
  zs->avail_out = static_cast<uInt>(slice.out.size());
  const int ret = inflate(zs.get(), Z_NO_FLUSH);
  slice.in = slice.in.last(zs->avail_in);
  slice.out = slice.out.last(zs->avail_out);
  if (ret == Z_STREAM_END) return SliceResult::kEnd;
  if (ret == Z_MEM_ERROR) throw std::bad_alloc();
  if (ret != Z_OK && ret != Z_BUF_ERROR) FailInflate(ZlibFailureDetail(*zs.get(), ret));
  return SliceResult::kMore;
}

struct Piece {
  int32_t length = 0;  // bytes of deflate data written
  uLong adler = 0;     // Adler-32 of the piece's input
};

// Deflates input as raw deflate data into room with zs, made new first,
// with dictionary (at most the window's size, the bytes right before input)
// as its preset dictionary. It ends with a sync flush, or when last with the
// final block. between (may be empty) is called between slices. room must
// hold the worst case (PieceRoom); deflate's settings and its input alone
// decide the bytes, however the input is sliced.
Piece DeflatePiece(Deflater& zs, std::span<const uint8_t> dictionary, std::span<const uint8_t> input, bool last,
                   std::span<uint8_t> room, const std::function<void()>& between) {
  zs.Reset();
  if (!dictionary.empty() &&
      deflateSetDictionary(zs.get(), dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
    FailCompress();
  }
  zs->next_out = room.data();
  zs->avail_out = static_cast<uInt>(room.size());
  uint32_t adler = 1;
  for (size_t fed = 0;;) {
    const size_t slice = std::min(kDeflateSlice, input.size() - fed);
    const bool final = fed + slice == input.size();
    zs->next_in = const_cast<Bytef*>(input.data() + fed);
    zs->avail_in = static_cast<uInt>(slice);
    adler = Adler32(adler, input.subspan(fed, slice));
    const int ret = deflate(zs.get(), !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    // With room for the worst case, every call takes all its input, and the
    // last one writes everything out.
    if (final) {
      if (last ? ret != Z_STREAM_END : (ret != Z_OK || zs->avail_out == 0)) FailCompress();
      break;
    }
    if (ret != Z_OK || zs->avail_in != 0) FailCompress();
    fed += slice;
    if (between) between();
  }
  return {static_cast<int32_t>(room.size() - zs->avail_out), adler};
}

// Room for the deflate data of a piece of length bytes: the worst case, and
// at least what zlib's compress has always been offered by the format's
// tools (size + 1% + 12, rounded half to even).
int64_t PieceRoom(int64_t length) {
  const auto bound = static_cast<int64_t>(compressBound(static_cast<uLong>(length))) + kSyncFlushRoom;
  const auto classic = static_cast<int64_t>(std::nearbyint(length + length * 0.01 + 12));
  return std::max(bound, classic);
}

}  // namespace

int32_t CompressBuffer(ByteBuffer& buf, int32_t size) { return CompressBuffer(buf, size, {}); }

int32_t CompressBuffer(ByteBuffer& buf, int32_t size, const CompressionContext& context) {
  return CompressBufferInChunks(buf, size, kDeflateChunkSize, context);
}

int32_t CompressBufferInChunks(ByteBuffer& buf, int32_t size, int32_t chunkSize,
                               const CompressionContext& context) {
  CheckSource(buf, size);
  // The deflation of a body that is final from the start.
  PieceDeflation deflation(chunkSize, size, buf.Budget(), context);
  return deflation.Finish(buf, size);
}

int32_t UncompressBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen) {
  return UncompressBuffer(buf, srcLen, dstLen, {});
}

int32_t UncompressBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen, const CompressionContext& context) {
  compression::CheckInflation(buf, srcLen, dstLen);
  compression::InflateOutput out(dstLen, srcLen, buf.Budget(), context);
  Inflater zs;
  zs.LeaveCheckToCaller();
  uint32_t adler = 1;
  out.Inflate(buf.View(0, srcLen), kInflateInputSlice, kInflateOutputSlice, [&](DecodeSlice& slice) {
    uint8_t* const from = slice.out.data();
    const SliceResult result = InflateSlice(zs, slice);
    adler = Adler32(adler, {from, slice.out.data()});
    if (result == SliceResult::kEnd) CheckAdler(slice.in.data(), adler);
    return result;
  });
  return out.ReplaceInput(buf);
}

// The caller works the stream's Adler-32 out itself, a slice at a time, on
// bytes inflated and not yet handed to the walk (which rewrites them).
struct ZlibInflation::State {
  State(ByteBuffer& body, int64_t dstLen, const CompressionContext& context)
      : out(dstLen, body.Size(), body.Budget(), context) {
    zs.LeaveCheckToCaller();
  }
  compression::InflateOutput out;
  Inflater zs;
  bool streamEnded = false;  // inflate met the stream's end, not only the claimed size
  // The caller's alone.
  int64_t checked = 0;
  uint32_t adler = 1;  // the Adler-32 of the first checked bytes (1: of none)

  SliceResult Decode(DecodeSlice& slice) {
    const SliceResult result = InflateSlice(zs, slice);
    if (result == SliceResult::kEnd) streamEnded = true;
    return result;
  }

  // Works the Adler-32 of the next inflated bytes out, at most a slice.
  void CheckSlice(int64_t produced) {
    const int64_t length = std::min<int64_t>(produced - checked, kInflateOutputSlice);
    adler = Adler32(adler, out.Buffer().View(static_cast<int32_t>(checked), static_cast<int32_t>(length)));
    checked += length;
  }
};

// The inflation taken ahead of the caller by a helper, which inflates into
// the room the output has. The caller checks each slice just before its walk
// reads it (so the walk finds it in the cache). The inflation is run by one
// thread at a time: the helper, or the caller, who inflates itself when the
// helper does not run (it has not started, its threads are busy elsewhere,
// or the room is full). Only the caller grows the room: where it grows in
// place, beside the helper, who takes the new size after its slice;
// otherwise (the output moves), and to give the output to the body at the
// end, only while it inflates itself. The helper never waits for the caller
// (who may be waiting for a pool thread in RunAside): when it finds the
// inflation taken, or is asked to pause, it leaves, and the caller posts it
// again. A posted helper holds this, so that one that starts late finds it
// closed rather than gone; it touches the state only while it inflates.
struct ZlibInflation::Ahead {
  enum class Runner { kNone, kHelper, kCaller };

  std::mutex mutex;
  std::condition_variable changed;  // a slice was made, or the helper left
  State* state = nullptr;
  std::span<const uint8_t> input;
  bool closed = false;   // the helper may not start any more
  bool pausing = false;  // the caller is about to move the output: the helper leaves
  // The room the helper fills, as the caller last made it.
  uint8_t* room = nullptr;
  int64_t roomSize = 0;

  Runner inflating = Runner::kNone;
  bool posted = false;  // the helper is queued or running
  int64_t produced = 0;
  bool done = false;  // the stream ended, the claimed size was reached, or inflating failed
  std::exception_ptr error;

  // The caller's alone.
  int64_t prefaulted = 0;  // the room is backed with memory up to here
  int64_t earlyGrowthRefused = -1;  // the room's size when growing it early was refused

  // While the helper inflates and everything it made is checked: has the
  // next step of the room ahead of the helper backed with memory, with the
  // lock released, so that the helper does not take the page faults itself.
  // Returns false when the room is backed far enough ahead.
  bool PrefaultAhead(std::unique_lock<std::mutex>& lock) {
    ByteBuffer& room = state->out.Buffer();
    const int64_t target = std::min<int64_t>(room.Size(), produced + kPrefaultAhead);
    prefaulted = std::max(prefaulted, produced);
    if (prefaulted >= target) return false;
    const int64_t from = prefaulted;
    const int64_t to = std::min(target, from + kPrefaultStep);
    lock.unlock();
    room.Prefault(static_cast<int32_t>(from), static_cast<int32_t>(to));
    lock.lock();
    prefaulted = to;
    return true;
  }

  // With the lock held, by the caller: the room is as big as it has made it.
  void ShowRoom() {
    room = state->out.Buffer().Data();
    roomSize = state->out.Buffer().Size();
  }

  // The state's CheckSlice, with the lock released; returns with it held.
  void CheckSlice(std::unique_lock<std::mutex>& lock) {
    const int64_t upTo = produced;
    lock.unlock();
    state->CheckSlice(upTo);
    lock.lock();
  }

  static void Inflate(const std::shared_ptr<Ahead>& ahead) {
    std::unique_lock lock(ahead->mutex);
    if (ahead->closed || ahead->pausing || ahead->done || ahead->inflating != Runner::kNone) {
      ahead->posted = false;
      ahead->changed.notify_all();
      return;
    }
    ahead->inflating = Runner::kHelper;
    State& state = *ahead->state;
    uint8_t* const room = ahead->room;
    const int64_t roomSize = ahead->roomSize;
    lock.unlock();
    SliceResult result = SliceResult::kMore;
    std::exception_ptr error;
    try {
      result = state.out.FillRoom(
          room, roomSize, ahead->input, kInflateInputSlice, kInflateOutputSlice,
          [&state](DecodeSlice& slice) { return state.Decode(slice); },
          [&ahead, &state] {
            const std::lock_guard guard(ahead->mutex);
            ahead->produced = state.out.Produced();
            ahead->changed.notify_all();
            return ahead->closed || ahead->pausing ? int64_t{0} : ahead->roomSize;
          });
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    ahead->produced = state.out.Produced();
    ahead->inflating = Runner::kNone;
    ahead->posted = false;
    if (error || result != SliceResult::kMore) {
      ahead->done = true;
      ahead->error = error;
    }
    ahead->changed.notify_all();
  }
};

namespace {

// How long the caller waits for the helper between two calls of
// StillWorking.
constexpr auto kInflateWait = std::chrono::milliseconds(5);

}  // namespace

ZlibInflation::ZlibInflation(ByteBuffer& body, int64_t dstLen, const CompressionContext& context)
    : body_(body), context_(context) {
  compression::CheckInflation(body, body.Size(), dstLen);
  state_ = std::make_unique<State>(body, dstLen, context);
  HelperThreads* helpers = context.resources.helpers;
  if (helpers != nullptr && helpers->RunsBeside()) {
    ahead_ = std::make_shared<Ahead>();
    ahead_->state = state_.get();
    ahead_->input = body_.View(0, body_.Size());
  }
}

ZlibInflation::~ZlibInflation() {
  if (!ahead_) return;
  // The helper leaves at the end of its slice, well under a millisecond.
  std::unique_lock lock(ahead_->mutex);
  ahead_->closed = true;
  ahead_->changed.wait(lock, [this] { return ahead_->inflating != Ahead::Runner::kHelper; });
}

int64_t ZlibInflation::Reach(int64_t end) {
  if (ended_) return body_.Size();
  const std::span<const uint8_t> input = body_.View(0, body_.Size());
  const auto decode = [this](DecodeSlice& slice) { return state_->Decode(slice); };
  if (!ahead_) {
    const SliceResult result = state_->out.InflateTo(end, input, kInflateInputSlice, kInflateOutputSlice, decode);
    while (state_->checked < state_->out.Produced()) state_->CheckSlice(state_->out.Produced());
    if (result == SliceResult::kMore) return state_->checked;
    CheckTrailer();
    return End();
  }
  using Runner = Ahead::Runner;
  Ahead& ahead = *ahead_;
  std::unique_lock lock(ahead.mutex);
  for (;;) {
    if (ahead.inflating == Runner::kHelper && !ahead.pausing && !ahead.done &&
        state_->out.WorthGrowing(ahead.produced) && state_->out.Buffer().Size() != ahead.earlyGrowthRefused) {
      // Half the room is full: it is grown now, rather than once the helper
      // has filled it and waits for the walk. In place the helper goes on
      // meanwhile; otherwise it leaves for a pause of a slice.
      if (!state_->out.GrowsInPlace()) {
        ahead.pausing = true;
      } else {
        lock.unlock();
        GrowEarly();
        lock.lock();
        ahead.ShowRoom();
        continue;
      }
    }
    // The helper has left for the growth: the room grows and the inflation
    // goes back to the helper before the walk goes on.
    if (ahead.pausing && ahead.inflating == Runner::kNone && !ahead.posted && !ahead.done) break;
    if (state_->checked >= end) return state_->checked;
    if (state_->checked < ahead.produced) {
      ahead.CheckSlice(lock);
      continue;
    }
    // Everything inflated so far is checked.
    if (ahead.inflating == Runner::kHelper) {
      if (!ahead.pausing && ahead.PrefaultAhead(lock)) continue;
      if (ahead.changed.wait_for(lock, kInflateWait) == std::cv_status::timeout) {
        lock.unlock();
        compression::StillWorking(context_);
        lock.lock();
      }
      continue;
    }
    if (ahead.done) {
      if (ahead.error) std::rethrow_exception(ahead.error);
      lock.unlock();
      CheckTrailer();
      return End();
    }
    break;
  }
  // The helper does not run (it has not started yet, has paused, or the
  // room is full): the caller grows the room when it is worth it, inflates
  // a slice itself, checks it, and hands the rest back to the helper.
  ahead.inflating = Runner::kCaller;
  lock.unlock();
  SliceResult result = SliceResult::kMore;
  try {
    if (state_->out.WorthGrowing(state_->out.Produced())) GrowEarly();
    result = state_->out.InflateTo(end, input, kInflateInputSlice, kInflateOutputSlice, decode);
  } catch (...) {
    // As without the helper: a refused growth leaves the inflation where it
    // was, to go on when asked again.
    lock.lock();
    ahead.inflating = Runner::kNone;
    ahead.pausing = false;
    throw;
  }
  lock.lock();
  ahead.produced = state_->out.Produced();
  ahead.inflating = Runner::kNone;
  ahead.pausing = false;
  ahead.ShowRoom();
  while (state_->checked < ahead.produced) ahead.CheckSlice(lock);
  if (result != SliceResult::kMore) {
    ahead.done = true;
    lock.unlock();
    CheckTrailer();
    return End();
  }
  if (!ahead.posted && !ahead.closed) {
    ahead.posted = true;
    lock.unlock();
    context_.resources.helpers->Post([shared = ahead_] { Ahead::Inflate(shared); });
  }
  return state_->checked;  // the caller's alone
}

void ZlibInflation::GrowEarly() {
  try {
    state_->out.Grow();
  } catch (const RepairError& error) {
    // Refused: the room is grown once it is full, as without the helper,
    // and the stream may end before that.
    if (error.kind() != FailureKind::kTooLarge) throw;
    ahead_->earlyGrowthRefused = state_->out.Buffer().Size();
  } catch (const std::bad_alloc&) {
    ahead_->earlyGrowthRefused = state_->out.Buffer().Size();
  }
}

void ZlibInflation::CheckTrailer() {
  // Only a stream inflated to its end has its Adler-32 read; inflate has
  // just taken it, as the last four bytes before where it stopped.
  if (!state_->streamEnded) return;
  try {
    CheckAdler(body_.Data() + state_->out.Consumed(), state_->adler);
  } catch (const RepairError&) {
    if (ahead_) ahead_->error = std::current_exception();  // for any later Reach
    throw;
  }
}

int64_t ZlibInflation::End() {
  state_->out.ReplaceInput(body_);
  ended_ = true;
  return body_.Size();
}

ByteBuffer& ZlibInflation::Output() { return ended_ ? body_ : state_->out.Buffer(); }

void ZlibInflation::BeforeMove(std::function<void()> hook) { state_->out.BeforeMove(std::move(hook)); }

// The pieces handed on and not yet joined, the helpers that deflate them
// and the streams they deflate with. Posted helpers hold it, so that one
// that starts late finds it closed rather than gone.
struct PieceDeflation::Shared {
  enum class Stage { kWaiting, kRunning, kDone };
  struct Job {
    int64_t number = 0;  // the piece's place in the body
    int64_t start = 0;
    int64_t length = 0;
    bool last = false;
    Stage stage = Stage::kWaiting;
    Piece made;
    std::exception_ptr error;
  };

  std::mutex mutex;
  std::condition_variable changed;  // a piece ended, or a helper left
  // Handed on, not yet joined, in order; the last piece, once handed, is
  // at the back. (A list: a running piece's job stays where it is while
  // pieces are handed on before the last.)
  std::list<Job> jobs;
  const uint8_t* plain = nullptr;  // the body, where it is now
  uint8_t* scratch = nullptr;      // the slots' rooms, and the last piece's
  int64_t room = 0;
  int64_t slots = 1;
  // The last piece has a room of its own behind the slots', so that it is
  // handed on as soon as the body is whole; otherwise it takes its slot.
  bool lastRoom = false;
  int64_t handed = 0;  // pieces handed on so far, the last one apart when it has its own room
  int running = 0;     // pieces being deflated
  int helpers = 0;     // helpers posted and not yet left
  int active = 0;      // helpers that have started and not yet left
  int onPieces = 0;    // helpers deflating a piece
  bool held = false;   // the body is about to move: no piece starts
  bool closed = false;
  // The streams made and not in use. A piece takes one, or makes one when
  // none is free, and gives it back when it ends; so there are never more
  // than the pieces that have run at once. (Room for as many as the
  // caller holds memory for is reserved, so giving one back never
  // allocates.)
  std::vector<std::unique_ptr<Deflater>> deflaters;

  // Where a piece's stream goes: a slot's room, taken by every slots-th
  // piece, or the last piece's own.
  uint8_t* RoomOf(const Job& job) const {
    return scratch + (job.last && lastRoom ? slots : job.number % slots) * room;
  }
  bool LastHanded() const { return !jobs.empty() && jobs.back().last; }
  // Whether every slot holds a piece.
  bool SlotsFull() const {
    return static_cast<int64_t>(jobs.size()) - (lastRoom && LastHanded() ? 1 : 0) == slots;
  }

  // The pieces that may start now.
  int64_t Waiting() const {
    if (closed || held) return 0;
    int64_t waiting = 0;
    for (const Job& job : jobs) waiting += job.stage == Stage::kWaiting ? 1 : 0;
    return waiting;
  }

  // The first piece that may start now, or null.
  Job* Claim() {
    if (closed || held) return nullptr;
    for (Job& job : jobs) {
      if (job.stage == Stage::kWaiting) return &job;
    }
    return nullptr;
  }

  // Deflates a claimed piece with the lock released; between runs between
  // its slices.
  void Run(Job& job, std::unique_lock<std::mutex>& lock, const std::function<void()>& between) {
    job.stage = Stage::kRunning;
    ++running;
    std::unique_ptr<Deflater> zs;
    if (!deflaters.empty()) {
      zs = std::move(deflaters.back());
      deflaters.pop_back();
    }
    const int64_t reach = std::min<int64_t>(job.start, kWindowSize);
    const std::span<const uint8_t> dictionary(plain + job.start - reach, static_cast<size_t>(reach));
    const std::span<const uint8_t> input(plain + job.start, static_cast<size_t>(job.length));
    const std::span<uint8_t> output(RoomOf(job), static_cast<size_t>(room));
    lock.unlock();
    Piece made;
    std::exception_ptr error;
    bool abandoned = false;
    try {
      if (!zs) zs = std::make_unique<Deflater>();
      // A helper's piece gives way between two slices when the body is to
      // move (its thread may be wanted for the move itself) and starts
      // again later; the caller's own cannot meet a move.
      const std::function<void()> giveWay = [this] { GiveWay(); };
      made = DeflatePiece(*zs, dictionary, input, job.last, output, between ? between : giveWay);
    } catch (const Abandoned&) {
      abandoned = true;
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (zs) deflaters.push_back(std::move(zs));
    job.made = made;
    job.error = error;
    job.stage = abandoned && !closed ? Stage::kWaiting : Stage::kDone;
    --running;
    changed.notify_all();
  }

  // A helper's piece given up between two slices.
  struct Abandoned {};

  // Between two slices of a helper's piece: gives the piece up when the
  // body is about to move or the deflation has stopped.
  void GiveWay() {
    std::lock_guard lock(mutex);
    if (held || closed) throw Abandoned{};
  }

  // Deflates waiting pieces until none is left. The lock is held on entry
  // and on return, and released while a piece runs.
  void Serve(std::unique_lock<std::mutex>& lock, const std::function<void()>& between) {
    while (Job* job = Claim()) {
      ++onPieces;
      Run(*job, lock, between);
      --onPieces;
    }
  }

  // A posted helper.
  static void Help(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    ++shared->active;
    shared->Serve(lock, {});
    --shared->active;
    --shared->helpers;
    shared->changed.notify_all();
  }
};

namespace {

// How long the caller waits for a helper between two calls of StillWorking.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);

}  // namespace

PieceDeflation::PieceDeflation(int32_t chunkSize, int64_t bodyAtMost, MemoryBudget* budget,
                               const CompressionContext& context)
    : chunkSize_(chunkSize),
      bodyAtMost_(bodyAtMost),
      context_(context),
      shared_(std::make_shared<Shared>()),
      deflaterHold_(context.resources.memory) {
  if (chunkSize < 1) throw OutOfRangeError("chunk size below 1");
  out_.SetBudget(budget);
  scratch_.SetBudget(budget);
}

void PieceDeflation::WaitWhileRunning(std::unique_lock<std::mutex>& lock, const std::function<void()>& pump) {
  while (shared_->running > 0) {
    if (shared_->changed.wait_for(lock, kWaitSlice) == std::cv_status::timeout) {
      lock.unlock();
      pump();
      lock.lock();
    }
  }
}

void PieceDeflation::Stop() {
  std::unique_lock lock(shared_->mutex);
  shared_->closed = true;
  WaitWhileRunning(lock, [this] {
    try {
      StillWorking(context_);
    } catch (...) {  // nothing may leave a destructor
    }
  });
  lock.unlock();
  EndDeflaters();
  scratch_.Release();
  out_.Release();
}

void PieceDeflation::Resume(const uint8_t* plain) {
  std::lock_guard lock(shared_->mutex);
  shared_->plain = plain;
  shared_->held = false;
}

void PieceDeflation::Advance(const uint8_t* plain, int64_t final) {
  Resume(plain);
  Join(false, Help::kWhenAlone);  // frees the slots of the pieces done
  HandOn(final, false);
  PostWorkers();
}

void PieceDeflation::Hold() {
  std::unique_lock lock(shared_->mutex);
  shared_->held = true;
  // A running piece gives way at the end of its slice.
  WaitWhileRunning(lock, [this] { StillWorking(context_); });
}

void PieceDeflation::HandOn(int64_t final, bool finishing) {
  Shared& shared = *shared_;
  for (;;) {
    std::unique_lock lock(shared.mutex);
    const int64_t start = shared.handed * chunkSize_;
    const bool last = start + chunkSize_ >= final;
    // A piece goes only once bytes behind it exist, so that it is not the
    // last. Once the body is whole the last goes too, unless it has a room
    // of its own (then it went first) or has gone.
    if (last && (!finishing || shared.lastRoom || start >= final)) return;
    if (!started_) {
      lock.unlock();
      Start(bodyAtMost_);
      continue;
    }
    if (shared.SlotsFull()) {
      // Every slot is taken: the rest wait for a later call, unless the
      // body is whole, and the walk goes on meanwhile.
      if (!finishing) return;
      lock.unlock();
      PostWorkers();
      Join(true, Help::kWhenAlone);  // frees the oldest slot
      continue;
    }
    Shared::Job job;
    job.number = shared.handed++;
    job.start = start;
    job.length = std::min<int64_t>(chunkSize_, final - start);
    job.last = last;
    shared.jobs.insert(shared.LastHanded() ? std::prev(shared.jobs.end()) : shared.jobs.end(), job);
  }
}

void PieceDeflation::Start(int64_t bodyAtMost) {
  Shared& shared = *shared_;
  const int64_t pieces = (bodyAtMost - 1) / chunkSize_ + 1;
  HelperThreads* helpers = context_.resources.helpers;
  // A body of one piece is deflated by the caller alone, as zlib's
  // compress does.
  if (helpers != nullptr && pieces > 1) helpers_ = helpers->RunsBeside() ? Helpers::kBeside : Helpers::kRounds;
  const int64_t width = helpers_ != Helpers::kNone ? std::max(1, helpers->Width()) : 1;
  const int64_t room = PieceRoom(std::min<int64_t>(chunkSize_, bodyAtMost));
  // Beside the caller the last piece has a room of its own, so the slots
  // are for the pieces before it; there are never more slots than pieces,
  // nor than can run at once.
  const bool lastRoom = helpers_ == Helpers::kBeside;
  int64_t slots = std::min(lastRoom ? pieces - 1 : pieces, width);
  slots = std::min(slots, kMaxBufferSize / room - (lastRoom ? 1 : 0));
  if (slots < 1) throw RepairError(FailureKind::kTooLarge);
  scratch_.ResizeForOverwrite(static_cast<int32_t>((slots + (lastRoom ? 1 : 0)) * room));
  compression::GrowFor(out_, 0, kZlibHeaderBytes, context_);
  std::memcpy(out_.Data(), kZlibHeader, kZlibHeaderBytes);
  written_ = kZlibHeaderBytes;
  adler_ = adler32(0L, Z_NULL, 0);
  started_ = true;
  const std::lock_guard lock(shared.mutex);
  shared.scratch = scratch_.Data();
  shared.room = room;
  shared.slots = slots;
  shared.lastRoom = lastRoom;
}

void PieceDeflation::HoldDeflaters(int64_t threads) {
  if (threads <= deflatersHeld_) return;
  deflaterHold_.Resize(threads * kDeflaterBytes);
  deflatersHeld_ = threads;
  const std::lock_guard lock(shared_->mutex);
  shared_->deflaters.reserve(static_cast<size_t>(threads));
}

void PieceDeflation::EndDeflaters() {
  std::vector<std::unique_ptr<Deflater>> ended;
  {
    const std::lock_guard lock(shared_->mutex);
    ended.swap(shared_->deflaters);
  }
  ended.clear();
  deflaterHold_.Resize(0);
  deflatersHeld_ = 0;
}

void PieceDeflation::PostWorkers() {
  if (helpers_ != Helpers::kBeside) return;
  HelperThreads* helpers = context_.resources.helpers;
  // One thread fewer than the width while the caller inflates and walks,
  // since the whole repair waits on it; the whole width once the walk is over.
  const int64_t most = std::max(1, helpers->Width() - (finishing_ ? 0 : 1));
  std::unique_lock lock(shared_->mutex);
  // A helper for each waiting piece that no idle helper (posted, and not
  // on a piece) will take. Counted afresh after each post: helpers leave
  // meanwhile, and one that finds nothing to take leaves at once.
  for (;;) {
    const int64_t idle = shared_->helpers - shared_->onPieces;
    if (idle >= shared_->Waiting() || shared_->helpers >= most) return;
    // The streams of the helpers with this one, and of the caller.
    const int64_t threads = shared_->helpers + 2;
    if (threads > deflatersHeld_) {
      lock.unlock();
      HoldDeflaters(threads);
      lock.lock();
      continue;
    }
    ++shared_->helpers;
    lock.unlock();
    helpers->Post([shared = shared_] { Shared::Help(shared); });
    lock.lock();
  }
}

void PieceDeflation::RunRound(int64_t tasks) {
  const std::thread::id caller = std::this_thread::get_id();
  const std::function<void()> pump = [this] { StillWorking(context_); };
  const std::function<void()> none;
  // Only the caller's own thread may tell the sink anything.
  context_.resources.helpers->Run(
      static_cast<size_t>(tasks),
      [&](size_t) {
        std::unique_lock lock(shared_->mutex);
        shared_->Serve(lock, std::this_thread::get_id() == caller ? pump : none);
      },
      pump);
}

void PieceDeflation::Join(bool wait, Help help) {
  Shared& shared = *shared_;
  const std::function<void()> pump = [this] { StillWorking(context_); };
  for (;;) {
    std::unique_lock lock(shared.mutex);
    if (shared.jobs.empty()) return;
    // The last piece is joined after every other, and some are not even
    // handed on yet.
    if (shared.jobs.front().last && shared.handed < shared.jobs.front().number) return;
    while (shared.jobs.front().stage != Shared::Stage::kDone) {
      if (!wait) return;
      // Waiting, the caller deflates the waiting pieces itself, or has the
      // helpers that only run rounds deflate them, when it may: while the
      // walk goes on, only when no helper has started (they may all be
      // busy elsewhere), so that the walk is not held up.
      const int64_t waiting = help == Help::kAlways || shared.active == 0 ? shared.Waiting() : 0;
      if (waiting > 0) {
        // The threads that may deflate at once: a round's tasks, or the
        // helpers and this thread.
        const int64_t threads = helpers_ == Helpers::kRounds
                                    ? std::min<int64_t>(waiting, std::max(1, context_.resources.helpers->Width()))
                                    : shared.helpers + 1;
        if (threads > deflatersHeld_) {
          lock.unlock();
          HoldDeflaters(threads);
          lock.lock();
        } else if (helpers_ == Helpers::kRounds) {
          lock.unlock();
          RunRound(threads);
          lock.lock();
        } else {
          shared.Run(*shared.Claim(), lock, pump);
        }
      } else if (shared.changed.wait_for(lock, kWaitSlice) == std::cv_status::timeout) {
        lock.unlock();
        StillWorking(context_);
        lock.lock();
      }
    }
    const Shared::Job job = shared.jobs.front();
    lock.unlock();
    if (job.error) std::rethrow_exception(job.error);
    compression::GrowFor(out_, written_, int64_t{job.made.length} + kZlibTrailerBytes, context_);
    std::memcpy(out_.Data() + written_, shared.RoomOf(job), static_cast<size_t>(job.made.length));
    written_ += job.made.length;
    adler_ = adler32_combine(adler_, job.made.adler, static_cast<z_off_t>(job.length));
    lock.lock();
    shared.jobs.pop_front();
    lock.unlock();
    wait = false;  // one was asked for; the rest only as they are done
    StillWorking(context_);
  }
}

int32_t PieceDeflation::Finish(ByteBuffer& body, int32_t size) {
  CheckSource(body, size);
  if (size > bodyAtMost_) throw OutOfRangeError("body larger than announced");
  Resume(body.Data());
  finishing_ = true;
  if (!started_) Start(size);
  if (shared_->lastRoom) {
    // The last piece has a room of its own, so it is handed on at once,
    // before the pieces still waiting for a slot: it is the one whose bytes
    // became final last.
    std::lock_guard lock(shared_->mutex);
    Shared::Job job;
    job.number = (int64_t{size} - 1) / chunkSize_;
    job.start = job.number * chunkSize_;
    job.length = size - job.start;
    job.last = true;
    shared_->jobs.push_back(job);
  }
  PostWorkers();
  // The pieces between: the caller waits for slots rather than deflate one
  // itself, since only it joins pieces and so frees their slots.
  HandOn(size, true);
  PostWorkers();
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->jobs.empty()) break;
    }
    Join(true, Help::kAlways);
  }
  EndDeflaters();  // every piece has ended
  compression::GrowFor(out_, written_, kZlibTrailerBytes, context_);
  const uint8_t trailer[kZlibTrailerBytes] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                                              static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
  std::memcpy(out_.Data() + written_, trailer, kZlibTrailerBytes);
  written_ += kZlibTrailerBytes;
  compression::ReleaseAside(scratch_, context_);
  return compression::TakeOutput(body, out_, written_, context_);
}

}  // namespace sorvane
