// A "CWS" movie repaired with inflation, the tag walk and compression side
// by side: the same copy, the same log and the same failures as when the
// three run one after the other, on any number of threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "base/messages.h"
#include "compression/zlib_stages.h"
#include "file/swf_file.h"
#include "movie/movie_repair.h"
#include "platform/work_pool.h"
#include "tests/support/compression_samples.h"
#include "tests/support/counting_budget.h"
#include "tests/support/lent_threads.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

using testing::Bytes;
using testing::LatePool;
using testing::LentRounds;
using testing::operator+;
using testing::SampleKind;

constexpr int64_t kChunk = kDeflateChunkSize;

// Lends a pool's threads for rounds of work only: RepairMovie then inflates,
// walks and compresses one after the other, which is the reference here.
class RoundsOnly final : public LentRounds {
 public:
  using LentRounds::LentRounds;
};

// A pool that counts what is posted to it to run beside the caller.
class CountingPool final : public LentRounds {
 public:
  using LentRounds::LentRounds;
  bool RunsBeside() const override { return true; }
  void Post(std::function<void()> task) override {
    ++posts;
    {
      const std::lock_guard lock(mutex_);
      ++kinds_[std::type_index(task.target_type())];
    }
    if (onPost) onPost(posts);
    pool_.Post(std::move(task));
  }
  // How many kinds of task were posted: the inflation's helper, and the
  // pieces' once pieces go beside the walk.
  int Kinds() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(kinds_.size());
  }
  // The most posts of one kind.
  int MostOfOneKind() const {
    const std::lock_guard lock(mutex_);
    int most = 0;
    for (const auto& [kind, count] : kinds_) most = std::max(most, count);
    return most;
  }
  std::atomic<int> posts = 0;
  std::function<void(int)> onPost;  // called on the caller's thread

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, int> kinds_;
};

const Bytes kShape = testing::EncodeTag({32, testing::Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)});
const Bytes kShapeRepaired = testing::EncodeTag({32, testing::Shape3Body({0x02}, 2, {0x01}, 1)});

// A movie's plain body and, beside it, the body its repair must give: tags
// are laid out by where they land in the rebuilt body.
class TwoBodies {
 public:
  explicit TwoBodies(const Bytes& filler) : filler_(filler) {}

  void Shape() {
    movie_.insert(movie_.end(), kShape.begin(), kShape.end());
    rebuilt_.insert(rebuilt_.end(), kShapeRepaired.begin(), kShapeRepaired.end());
    ++shapes_;
  }
  // Tags that leave as they come, until the rebuilt body is at bytes long.
  void FillTo(int64_t at) {
    static constexpr int64_t kLengths[] = {70001, 4093, 63, 12, 30011, 0, 999, 62, 65536};
    // A tag of 65 to 68 bytes cannot be written (63 to 66 bytes of body
    // take the long header), nor can a gap of one byte be filled.
    auto fits = [](int64_t tag) { return (tag >= 2 && tag <= 64) || tag >= 69; };
    while (Rebuilt() < at) {
      const int64_t gap = at - Rebuilt();
      int64_t tag = std::min<int64_t>(gap, 6 + kLengths[next_++ % std::size(kLengths)]);
      while (!fits(tag) || gap - tag == 1) --tag;
      Add(tag > 64 ? tag - 6 : tag - 2);
    }
  }
  int64_t Rebuilt() const { return static_cast<int64_t>(rebuilt_.size()); }
  int Shapes() const { return shapes_; }
  // The movie, with its End tag: one tag more than FillTo(size - 2).
  Bytes Movie(int64_t claimExtra = 0) {
    const Bytes end = {0x00, 0x00};
    Bytes file = testing::MakeMovie(movie_ + end, 'C');
    const uint32_t length = static_cast<uint32_t>(movie_.size() + 2 + 8 + claimExtra);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return file;
  }
  Bytes RebuiltBody() const { return rebuilt_ + Bytes{0x00, 0x00}; }

 private:
  void Add(int64_t length) {
    const auto from = static_cast<size_t>(offset_ % (filler_.size() - static_cast<size_t>(length)));
    offset_ += 7919;
    const Bytes tag = testing::EncodeTag({9, Bytes(filler_.begin() + from, filler_.begin() + from + length)});
    movie_.insert(movie_.end(), tag.begin(), tag.end());
    rebuilt_.insert(rebuilt_.end(), tag.begin(), tag.end());
  }

  const Bytes& filler_;
  Bytes movie_ = testing::SmallMovieHeader();
  Bytes rebuilt_ = testing::SmallMovieHeader();
  size_t next_ = 0;
  size_t offset_ = 0;
  int shapes_ = 0;
};

MovieRepairResult Repair(const Bytes& file, LogSink& log, HelperThreads* helpers, MemoryBudget* budget = nullptr) {
  const std::span<const uint8_t> bytes(file);
  ByteBuffer body;
  body.SetBudget(budget);
  const ByteBuffer source(bytes.subspan(8));
  body = source;
  return RepairMovie(ByteBuffer(bytes.first(8)), std::move(body), log, {budget, helpers});
}

Bytes Inflated(const ByteBuffer& stream, size_t size) {
  Bytes out(size + 1);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.Data(), stream.Size()), Z_OK);
  out.resize(length);
  return out;
}

struct SizeCase {
  const char* name;
  int64_t rebuilt;  // the rebuilt body's size: where the pieces are cut
  SampleKind kind;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class PipelineSizes : public ::testing::TestWithParam<SizeCase> {};

// The pieces' size table once more, through the whole repair: the copy is
// the one the repair makes one step after the other, with no helpers and
// on 1, 2 and 8 threads, and its body is the rebuilt body.
TEST_P(PipelineSizes, TheSameBytesAsOneStepAfterTheOther) {
  const SizeCase& c = GetParam();
  const Bytes filler = testing::SampleBody(1 << 20, c.kind);
  TwoBodies bodies(filler);
  bodies.Shape();
  bodies.FillTo(c.rebuilt - 2);
  const Bytes file = bodies.Movie();
  ASSERT_EQ(bodies.RebuiltBody().size(), static_cast<size_t>(c.rebuilt));

  NullLogSink quiet;
  RoundsOnly rounds(4);
  const MovieRepairResult reference = Repair(file, quiet, &rounds);
  ASSERT_EQ(reference.outcome, MovieOutcome::kRepaired);
  EXPECT_EQ(Inflated(reference.body, static_cast<size_t>(c.rebuilt)), bodies.RebuiltBody());
  ByteBuffer compressed(bodies.RebuiltBody());
  CompressBuffer(compressed, compressed.Size());
  EXPECT_EQ(reference.body, compressed);

  const MovieRepairResult alone = Repair(file, quiet, nullptr);
  EXPECT_EQ(alone.body, reference.body) << "no helpers";
  EXPECT_EQ(alone.header, reference.header) << "no helpers";
  for (int threads : {1, 2, 8}) {
    CountingPool pool(threads);
    const MovieRepairResult piped = Repair(file, quiet, &pool);
    EXPECT_EQ(piped.FixCount, 2) << threads << " threads";
    EXPECT_EQ(piped.header, reference.header) << threads << " threads";
    EXPECT_EQ(piped.body, reference.body) << threads << " threads";
    if (c.rebuilt > 2 * kChunk) {
      EXPECT_EQ(pool.Kinds(), 2) << threads << " threads: no piece went beside the walk";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, PipelineSizes,
                         ::testing::Values(SizeCase{"SmallerThanAPiece", 100000, SampleKind::kMixed},
                                           SizeCase{"PieceLessOne", kChunk - 1, SampleKind::kMixed},
                                           SizeCase{"Piece", kChunk, SampleKind::kMixed},
                                           SizeCase{"PiecePlusOne", kChunk + 1, SampleKind::kMixed},
                                           SizeCase{"TwoPieces", 2 * kChunk, SampleKind::kMixed},
                                           SizeCase{"ManyPieces", 9 * kChunk + 12345, SampleKind::kMixed},
                                           SizeCase{"HighlyRepetitive", 6 * kChunk + 7, SampleKind::kPeriodic},
                                           SizeCase{"Random", 3 * kChunk + 99, SampleKind::kRandom}),
                         [](const auto& info) { return std::string(info.param.name); });

// Around every piece boundary of the rebuilt body, shapes whose counts
// shrink just before it and just after it, and one that lies across it:
// the bytes on both sides of a cut are final only once the walk is past.
TEST(ZlibPipeline, TagsAcrossPieceBoundariesWithCountsShrinkingOnBothSides) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kMixed);
  TwoBodies bodies(filler);
  for (int64_t boundary = kChunk; boundary <= 5 * kChunk; boundary += kChunk) {
    bodies.FillTo(boundary - 100);
    bodies.Shape();
    bodies.Shape();
    bodies.FillTo(boundary - 5);
    bodies.Shape();  // from 5 bytes before the boundary to behind it
    ASSERT_GT(bodies.Rebuilt(), boundary);
    bodies.Shape();
    bodies.FillTo(boundary + 40);
    bodies.Shape();
  }
  bodies.FillTo(5 * kChunk + 5000);
  const Bytes file = bodies.Movie();
  const Bytes rebuilt = bodies.RebuiltBody();

  NullLogSink quiet;
  RoundsOnly rounds(3);
  const MovieRepairResult reference = Repair(file, quiet, &rounds);
  ASSERT_EQ(reference.outcome, MovieOutcome::kRepaired);
  EXPECT_EQ(reference.FixCount, 2 * bodies.Shapes());
  EXPECT_EQ(Inflated(reference.body, rebuilt.size()), rebuilt);
  for (int threads : {0, 2, 8}) {
    CountingPool pool(std::max(threads, 1));
    const MovieRepairResult piped = Repair(file, quiet, threads > 0 ? &pool : nullptr);
    EXPECT_EQ(piped.FixCount, reference.FixCount) << threads << " threads";
    EXPECT_EQ(piped.body, reference.body) << threads << " threads";
    if (threads > 0) {
      EXPECT_EQ(pool.Kinds(), 2) << threads << " threads";
    }
  }
}

// Helpers are posted for pieces that wait, as many as no idle helper will
// take, and no more: a helper that finds nothing to take leaves at once,
// so posting on a count taken before it left would go on posting.
TEST(ZlibPipeline, HelpersArePostedOnlyForWaitingPieces) {
  constexpr int64_t kPieces = 40;
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kPeriodic);
  TwoBodies bodies(filler);
  bodies.Shape();
  bodies.FillTo(kPieces * kChunk - 1000);
  bodies.Shape();
  bodies.FillTo(kPieces * kChunk + 10);
  const Bytes file = bodies.Movie();
  NullLogSink quiet;
  RoundsOnly rounds(4);
  const MovieRepairResult reference = Repair(file, quiet, &rounds);
  ASSERT_EQ(reference.outcome, MovieOutcome::kRepaired);
  for (int threads : {4, 15}) {
    for (int round = 0; round < 5; ++round) {  // the overrun depends on the timing
      CountingPool pool(threads);
      const MovieRepairResult piped = Repair(file, quiet, &pool);
      EXPECT_EQ(piped.body, reference.body) << threads << " threads";
      // Each piece at most twice (once more after it gave way to a move of
      // the body), and a round of helpers for each such move.
      EXPECT_LE(pool.MostOfOneKind(), 2 * kPieces + 4 * threads) << threads << " threads";
    }
  }
}

// The scan line and its percentages are those of the walk after a whole
// inflation, though the walk ran before the body's size was known: tags of
// a few bytes (many starts in a cell of the record) and larger ones, a
// small body whose starts are all kept, and streams that end short of the
// size their header claims (the percentages are of the real size).
TEST(ZlibPipeline, TheScanLineCountsAsAfterAWholeInflation) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kMixed);
  struct Case {
    const char* name;
    int64_t size;
    int64_t claimExtra;
    int64_t step;  // the rebuilt body is filled up to every step bytes
  };
  for (const Case c : {Case{"tiny tags", 3 * kChunk + 77, 0, 7}, Case{"larger tags", 3 * kChunk + 77, 0, 997},
                       Case{"short stream", 2 * kChunk + 5, 3 * kChunk, 5}, Case{"small body", 20000, 0, 3},
                       Case{"one byte short", 3 * kChunk, 1, 11}}) {
    TwoBodies bodies(filler);
    bodies.Shape();
    for (int64_t at = 200; at < c.size - 20; at += c.step) bodies.FillTo(at);
    bodies.FillTo(c.size - 2);
    const Bytes file = bodies.Movie(c.claimExtra);

    testing::RecordingLog wholeLog;
    RoundsOnly rounds(2);
    const MovieRepairResult whole = Repair(file, wholeLog, &rounds);
    ASSERT_EQ(whole.outcome, MovieOutcome::kRepaired) << c.name;
    ASSERT_GT(wholeLog.progress.size(), 20u) << c.name;
    for (int threads : {0, 3}) {
      testing::RecordingLog log;
      CountingPool pool(std::max(threads, 1));
      const MovieRepairResult piped = Repair(file, log, threads > 0 ? &pool : nullptr);
      EXPECT_EQ(log.text, wholeLog.text) << c.name << ", " << threads << " threads";
      EXPECT_EQ(log.progress, wholeLog.progress) << c.name << ", " << threads << " threads";
      EXPECT_EQ(piped.body, whole.body) << c.name << ", " << threads << " threads";
    }
  }
}

// Where the plain output of the stream in file passes plainAt, in bytes of
// the file.
size_t StoredOffsetOf(const Bytes& file, int64_t plainAt) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  Bytes out(static_cast<size_t>(plainAt));
  zs.next_in = const_cast<Bytef*>(file.data() + 8);
  zs.avail_in = static_cast<uInt>(file.size() - 8);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_NO_FLUSH), Z_OK);
  const size_t at = 8 + zs.total_in;
  inflateEnd(&zs);
  return at;
}

Bytes FiveMiBMovie(TwoBodies& bodies) {
  bodies.Shape();
  for (int64_t at = kChunk / 2; at < 5 * kChunk; at += kChunk / 2) {
    bodies.FillTo(at);
    bodies.Shape();
  }
  bodies.FillTo(5 * kChunk);
  return bodies.Movie();
}

// A stream cut inside the third piece: the first pieces are under way on the
// helpers when the inflation fails. The file gets the inflation's line (not
// the scan line, as when the stream is inflated whole first), no copy, and
// nothing of it is held any more: every piece has ended.
TEST(ZlibPipeline, AStreamCutInsideTheThirdPieceGivesItsLineAndNoCopy) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kMixed);
  TwoBodies bodies(filler);
  const Bytes whole = FiveMiBMovie(bodies);
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(StoredOffsetOf(whole, 2 * kChunk + kChunk / 2)));
  testing::TempDir dir;
  testing::WriteFile(dir / "cut.swf", cut);

  testing::RecordingLog reference;
  RoundsOnly rounds(2);
  FixOptions oneAfterAnother;
  oneAfterAnother.resources.helpers = &rounds;
  EXPECT_EQ(FixSwfFile(dir / "cut.swf", reference, oneAfterAnother).error, FailureKind::kCannotInflate);
  EXPECT_EQ(reference.Lines().back(), "　圧縮データを展開できません（圧縮データが途中で終わっています）");

  for (int threads : {0, 1, 8}) {
    CountingPool pool(std::max(threads, 1));
    testing::CountingBudget budget;
    testing::RecordingLog log;
    FixOptions options;
    options.resources = {&budget, threads > 0 ? &pool : nullptr};
    const FileResult result = FixSwfFile(dir / "cut.swf", log, options);
    EXPECT_EQ(result.outcome, FileOutcome::kFailed) << threads << " threads";
    EXPECT_EQ(result.error, FailureKind::kCannotInflate) << threads << " threads";
    EXPECT_EQ(log.text, reference.text) << threads << " threads";
    EXPECT_TRUE(log.progress.empty()) << threads << " threads";
    EXPECT_FALSE(std::filesystem::exists(dir / "Fixed_cut.swf")) << threads << " threads";
    EXPECT_EQ(budget.held(), 0) << threads << " threads";
    if (threads > 0) {
      EXPECT_EQ(pool.Kinds(), 2) << threads << " threads: no piece was under way";
    }
  }
}

// With a helper inflating ahead, the Adler-32 is worked out by the caller
// rather than by inflate, whoever inflates (the helper, or the caller when
// no helper starts): a whole stream gives the copy of one step after the
// other, and a stream whose Adler-32 is wrong gives the same line as there
// and no copy.
TEST(ZlibPipeline, TheStreamsAdlerIsCheckedWhoeverInflates) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kMixed);
  TwoBodies bodies(filler);
  const Bytes whole = FiveMiBMovie(bodies);
  Bytes badCheck = whole;
  badCheck.back() ^= 0x01;  // the stream's last byte, in its Adler-32
  testing::TempDir dir;
  testing::WriteFile(dir / "bad.swf", badCheck);

  NullLogSink quiet;
  RoundsOnly rounds(2);
  const MovieRepairResult reference = Repair(whole, quiet, &rounds);
  ASSERT_EQ(reference.outcome, MovieOutcome::kRepaired);
  testing::RecordingLog referenceLog;
  FixOptions oneAfterAnother;
  oneAfterAnother.resources.helpers = &rounds;
  EXPECT_EQ(FixSwfFile(dir / "bad.swf", referenceLog, oneAfterAnother).error, FailureKind::kCannotInflate);
  EXPECT_EQ(referenceLog.Lines().back(), "　圧縮データを展開できません（チェック値が一致しません）");

  for (const char* name : {"1 thread", "8 threads", "late helpers"}) {
    CountingPool one(1);
    CountingPool eight(8);
    LatePool late;
    HelperThreads* helpers = name[0] == '1' ? static_cast<HelperThreads*>(&one)
                             : name[0] == '8' ? static_cast<HelperThreads*>(&eight)
                                              : static_cast<HelperThreads*>(&late);
    EXPECT_EQ(Repair(whole, quiet, helpers).body, reference.body) << name;

    testing::CountingBudget budget;
    testing::RecordingLog log;
    FixOptions options;
    options.resources = {&budget, helpers};
    EXPECT_EQ(FixSwfFile(dir / "bad.swf", log, options).error, FailureKind::kCannotInflate) << name;
    EXPECT_EQ(log.text, referenceLog.text) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "Fixed_bad.swf")) << name;
    EXPECT_EQ(budget.held(), 0) << name;
  }
}

// Refuses every request once armed, as a budget that finds a file can never
// fit does.
class RefusingBudget final : public MemoryBudget {
 public:
  void Acquire(int64_t bytes) override {
    if (bytes <= 0) return;
    if (armed) throw RepairError(FailureKind::kTooLarge);
    inner.Acquire(bytes);
  }
  void Release(int64_t bytes) noexcept override { inner.Release(bytes); }
  std::atomic<bool> armed = false;
  testing::CountingBudget inner;
};

// The budget refuses while pieces are under way: the file gets the
// too-large line and no copy, the helpers stop, and all is given back.
TEST(ZlibPipeline, ARefusingBudgetMidwayGivesItsLineAndStopsTheHelpers) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kMixed);
  TwoBodies bodies(filler);
  const Bytes file = FiveMiBMovie(bodies);
  testing::TempDir dir;
  testing::WriteFile(dir / "movie.swf", file);

  for (int armAt : {1, 2}) {
    CountingPool pool(4);
    RefusingBudget budget;
    pool.onPost = [&](int posts) {
      if (posts == armAt) budget.armed = true;
    };
    testing::RecordingLog log;
    FixOptions options;
    options.resources = {&budget, &pool};
    const FileResult result = FixSwfFile(dir / "movie.swf", log, options);
    EXPECT_EQ(result.outcome, FileOutcome::kFailed) << "armed at post " << armAt;
    EXPECT_EQ(result.error, FailureKind::kTooLarge) << "armed at post " << armAt;
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "　ファイルが大きすぎます") << log.text;
    EXPECT_FALSE(std::filesystem::exists(dir / "Fixed_movie.swf")) << "armed at post " << armAt;
    EXPECT_EQ(budget.inner.held(), 0) << "armed at post " << armAt;
    EXPECT_GE(pool.posts, armAt) << "armed at post " << armAt;
  }
}

// Refuses one request once armed, as a budget that finds a file cannot fit
// does, and grants the rest.
class RefusingOnce final : public MemoryBudget {
 public:
  void Acquire(int64_t bytes) override {
    if (bytes <= 0) return;
    if (bytes >= kChunk && --largeUntilRefused == 0) armed = true;
    if (armed.exchange(false)) {
      ++refused;
      throw RepairError(FailureKind::kTooLarge);
    }
    inner.Acquire(bytes);
    if (bytes >= kChunk && --largeUntilArmed == 0) armed = true;
  }
  void Release(int64_t bytes) noexcept override { inner.Release(bytes); }
  std::atomic<bool> armed = false;
  // Arms itself once it has granted this many requests of a piece's size
  // or more (0: never).
  std::atomic<int> largeUntilArmed = 0;
  // Refuses the request of a piece's size or more with this number (0: none).
  std::atomic<int> largeUntilRefused = 0;
  int refused = 0;
  testing::CountingBudget inner;
};

// Holding the stored stream, the body and the pieces at once needs more
// than one step after the other does. When the budget refuses memory while
// pieces are under way, the pieces are given up and the body is compressed
// after the walk, as one step after the other: the same copy, under a
// budget that only has room for that.
TEST(ZlibPipeline, WhenMemoryIsRefusedThePiecesGiveWay) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kMixed);
  TwoBodies bodies(filler);
  const Bytes file = FiveMiBMovie(bodies);
  NullLogSink quiet;
  RoundsOnly rounds(4);
  const MovieRepairResult reference = Repair(file, quiet, &rounds);
  ASSERT_EQ(reference.outcome, MovieOutcome::kRepaired);

  // Armed at the first piece handed on, with four of the five MiB still to
  // walk: the next request (the stream's growth as a piece joins it, or the
  // scan's record) is refused while pieces are under way. The pieces' room
  // is the third large request, after the stored stream and the inflated
  // body (which the stream is large enough to have room for at once).
  for (int threads : {1, 4}) {
    CountingPool pool(threads);
    RefusingOnce budget;
    budget.largeUntilArmed = 3;
    const MovieRepairResult piped = Repair(file, quiet, &pool, &budget);
    EXPECT_EQ(budget.refused, 1) << threads << " threads";
    EXPECT_EQ(piped.body, reference.body) << threads << " threads";
    EXPECT_EQ(budget.inner.held(), piped.body.Capacity()) << threads << " threads";
  }
}

// The inflated body's room is grown once it is half full, before it is
// needed. When the budget refuses that, the room is asked for again once it
// is full, as it is without a helper inflating ahead: the same copy.
TEST(ZlibPipeline, AnEarlyGrowthTheBudgetRefusesIsAskedForAgainWhenNeeded) {
  const Bytes filler = testing::SampleBody(1 << 20, SampleKind::kPeriodic);
  TwoBodies bodies(filler);
  bodies.Shape();
  bodies.FillTo(6 * kChunk);
  bodies.Shape();
  const Bytes file = bodies.Movie();
  NullLogSink quiet;
  RoundsOnly rounds(2);
  const MovieRepairResult reference = Repair(file, quiet, &rounds);
  ASSERT_EQ(reference.outcome, MovieOutcome::kRepaired);
  ASSERT_LT(file.size(), static_cast<size_t>(kChunk / 8));  // the first room is 1 MiB: it grows

  for (int threads : {1, 4}) {
    CountingPool pool(threads);
    RefusingOnce budget;
    budget.largeUntilRefused = 2;  // the first room is the first, its first growth the second
    const MovieRepairResult piped = Repair(file, quiet, &pool, &budget);
    EXPECT_EQ(budget.refused, 1) << threads << " threads";
    EXPECT_EQ(piped.outcome, MovieOutcome::kRepaired) << threads << " threads";
    EXPECT_EQ(piped.body, reference.body) << threads << " threads";
  }
}

// The inflated body grows, on Linux, inside room set aside for the size the
// header claims: the helpers deflating its front never stop for a move.
// Elsewhere each growth may move it, and they are told first.
TEST(ZlibInflation, TheBodyGrowsInPlaceWhereRoomIsSetAside) {
  const Bytes plain = testing::SampleBody(12 << 20, SampleKind::kPeriodic);
  ByteBuffer body(plain);
  CompressBuffer(body, body.Size());
  WorkPool pool(2);
  const CompressionContext context{nullptr, {nullptr, &pool}};
  int moves = 0;
  {
    ZlibInflation inflation(body, static_cast<int64_t>(plain.size()), context);
    inflation.BeforeMove([&moves] { ++moves; });
    inflation.Finish();
  }
  EXPECT_EQ(body, ByteBuffer(plain));
#if defined(__linux__)
  EXPECT_EQ(moves, 0);
#else
  EXPECT_GT(moves, 0);
#endif
}

// The deflation stage alone: the pieces handed on as a body's front becomes
// final, with the body moving in between, give CompressBufferInChunks's
// stream; and stopping it with pieces under way waits for them.
TEST(PieceDeflation, ABodyThatMovesBetweenPiecesGivesTheWholeBodysStream) {
  const Bytes plain = testing::SampleBody(7 * 65536 + 1234, SampleKind::kMixed);
  constexpr int32_t kPiece = 65536;
  ByteBuffer reference(plain);
  CompressBufferInChunks(reference, static_cast<int32_t>(plain.size()), kPiece, {});
  for (int threads : {0, 1, 2, 8}) {
    WorkPool pool(std::max(threads, 1));
    const CompressionContext context{nullptr, {nullptr, threads > 0 ? &pool : nullptr}};
    ByteBuffer body(plain);
    {
      PieceDeflation deflation(kPiece, static_cast<int64_t>(plain.size()), nullptr, context);
      for (int64_t final = 1000; final < static_cast<int64_t>(plain.size()); final += 40000) {
        deflation.Advance(body.Data(), final);
        if (final % 3 == 0) {
          deflation.Hold();
          ByteBuffer moved(body);  // the body goes elsewhere; the old bytes are spoilt
          std::memset(body.Data(), 0xA5, static_cast<size_t>(body.Size()));
          body = std::move(moved);
        }
      }
      EXPECT_EQ(deflation.Finish(body, body.Size()), reference.Size()) << threads << " threads";
    }
    EXPECT_EQ(body, reference) << threads << " threads";
  }
}

}  // namespace
}  // namespace sorvane
