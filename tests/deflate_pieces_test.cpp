// The zlib stream of a large body, deflated as pieces on several threads:
// one stream that zlib and the tests' own reader take back, the same bytes
// on any number of threads, however they are lent, as the pieces laid out
// with zlib alone, and close to the size of zlib's own compress.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compression/compression.h"
#include "platform/work_pool.h"
#include "tests/support/compression_samples.h"
#include "tests/support/lent_threads.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::SampleKind;

Bytes ToBytes(const ByteBuffer& buf) { return {buf.Data(), buf.Data() + buf.Size()}; }

// What zlib's own one-shot compress gives.
Bytes ZlibCompress(const Bytes& plain) {
  uLongf length = compressBound(plain.size());
  Bytes out(length);
  EXPECT_EQ(compress(out.data(), &length, plain.data(), plain.size()), Z_OK);
  out.resize(length);
  return out;
}

// zlib's own one-shot uncompress, into room for exactly size bytes.
Bytes ZlibUncompress(const ByteBuffer& stream, size_t size) {
  Bytes out(std::max<size_t>(size, 1));
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.Data(), stream.Size()), Z_OK);
  out.resize(length);
  return out;
}

// The body as the tests' own SWF reader takes it out of a "CWS" movie.
Bytes ReadBackAsMovie(const ByteBuffer& stream, size_t size) {
  const Bytes file = Bytes{'C', 'W', 'S', 10} + testing::U32(static_cast<uint32_t>(size + 8)) + ToBytes(stream);
  return testing::PlainBodyOf(file);
}

CompressionContext OnThreads(HelperThreads* helpers) { return {nullptr, {nullptr, helpers}}; }

// The stream of plain in pieces of chunk bytes, laid out here with zlib
// alone, a new stream for each piece: the zlib header; each piece as raw
// deflate data at the default level with the 32 KiB before it as its preset
// dictionary, ended by a sync flush, the last by the final block; the
// Adler-32 of the whole body, most significant byte first.
Bytes PiecesWithZlib(const Bytes& plain, size_t chunk) {
  Bytes out = {0x78, 0x9C};
  for (size_t start = 0; start < plain.size(); start += chunk) {
    const size_t length = std::min(chunk, plain.size() - start);
    const bool last = start + length == plain.size();
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const size_t reach = std::min<size_t>(start, 32768);
    if (reach > 0) {
      EXPECT_EQ(deflateSetDictionary(&zs, plain.data() + start - reach, static_cast<uInt>(reach)), Z_OK);
    }
    Bytes piece(compressBound(length) + 64);
    zs.next_in = const_cast<Bytef*>(plain.data() + start);
    zs.avail_in = static_cast<uInt>(length);
    zs.next_out = piece.data();
    zs.avail_out = static_cast<uInt>(piece.size());
    EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    EXPECT_GT(zs.avail_out, 0u);
    piece.resize(piece.size() - zs.avail_out);
    deflateEnd(&zs);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  const uLong adler = adler32(adler32(0L, Z_NULL, 0), plain.data(), static_cast<uInt>(plain.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

// The ways threads are lent to a compression: posted beside the caller (a
// pool), for rounds of work only, and posted but starting only after it.
struct Lender {
  std::string name;
  std::unique_ptr<HelperThreads> helpers;
};

std::vector<Lender> Lenders() {
  std::vector<Lender> lenders;
  for (int threads : {1, 2, 8}) {
    lenders.push_back({std::to_string(threads) + " threads", std::make_unique<WorkPool>(threads)});
    lenders.push_back({std::to_string(threads) + " threads in rounds", std::make_unique<testing::LentRounds>(threads)});
  }
  lenders.push_back({"late helpers", std::make_unique<testing::LatePool>()});
  return lenders;
}

struct SizeCase {
  const char* name;
  int64_t size;
  SampleKind kind;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int64_t kChunk = kDeflateChunkSize;

class DeflatePieces : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DeflatePieces, OneStreamTheSameOnAnyNumberOfThreads) {
  const SizeCase& c = GetParam();
  const Bytes plain = testing::SampleBody(c.size, c.kind);
  const auto size = static_cast<int32_t>(plain.size());
  const Bytes reference = ZlibCompress(plain);

  ByteBuffer alone(plain);  // no helpers: every piece on this thread
  const int32_t packed = CompressBuffer(alone, size, OnThreads(nullptr));
  ASSERT_EQ(packed, alone.Size());
  EXPECT_EQ(ToBytes(alone), PiecesWithZlib(plain, kChunk));
  EXPECT_EQ(ZlibUncompress(alone, plain.size()), plain);
  EXPECT_EQ(ReadBackAsMovie(alone, plain.size()), plain);
  if (c.size <= kChunk) {
    // One piece is zlib's compress itself, so small movies' copies stay as they were.
    EXPECT_EQ(ToBytes(alone), reference);
  } else {
    EXPECT_NE(ToBytes(alone), reference) << "a large body went to compress in one piece";
  }
  EXPECT_LE(alone.Size(), reference.size() * 1.01) << "zlib's compress: " << reference.size();

  for (const Lender& lender : Lenders()) {
    ByteBuffer buf(plain);
    CompressBuffer(buf, size, OnThreads(lender.helpers.get()));
    EXPECT_EQ(buf, alone) << lender.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, DeflatePieces,
                         ::testing::Values(SizeCase{"OneByte", 1, SampleKind::kMixed},
                                           SizeCase{"ChunkLessOne", kChunk - 1, SampleKind::kMixed},
                                           SizeCase{"Chunk", kChunk, SampleKind::kMixed},
                                           SizeCase{"ChunkPlusOne", kChunk + 1, SampleKind::kMixed},
                                           SizeCase{"ManyChunks", 9 * kChunk + 12345, SampleKind::kMixed},
                                           SizeCase{"HighlyRepetitive", 6 * kChunk + 7, SampleKind::kPeriodic},
                                           SizeCase{"Random", 3 * kChunk + 99, SampleKind::kRandom}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeflatePieces, EmptyBodyIsRefusedOnAnyNumberOfThreads) {
  WorkPool pool(2);
  for (HelperThreads* helpers : {static_cast<HelperThreads*>(nullptr), static_cast<HelperThreads*>(&pool)}) {
    ByteBuffer empty;
    EXPECT_THROW(CompressBuffer(empty, 0, OnThreads(helpers)), OutOfRangeError);
  }
}

// Pieces shorter than deflate's 32 KiB window take their dictionary from
// several pieces before them; a piece size of 1 is the smallest there is.
TEST(DeflatePieces, SmallPiecesReachBackAcrossSeveralOthers) {
  WorkPool pool(3);
  testing::LentRounds rounds(3);
  struct Case {
    int32_t chunk;
    int64_t size;
  };
  for (const Case c : {Case{1, 3000}, Case{7, 20000}, Case{1000, 100000}, Case{32767, 200000},
                       Case{32768, 200000}, Case{32769, 200000}, Case{50000, 200001}}) {
    const Bytes plain = testing::SampleBody(c.size, SampleKind::kMixed, static_cast<uint32_t>(c.chunk));
    ByteBuffer alone(plain);
    CompressBufferInChunks(alone, static_cast<int32_t>(plain.size()), c.chunk, OnThreads(nullptr));
    EXPECT_EQ(ZlibUncompress(alone, plain.size()), plain) << "pieces of " << c.chunk;
    EXPECT_EQ(ToBytes(alone), PiecesWithZlib(plain, static_cast<size_t>(c.chunk))) << "pieces of " << c.chunk;
    ByteBuffer threaded(plain);
    CompressBufferInChunks(threaded, static_cast<int32_t>(plain.size()), c.chunk, OnThreads(&pool));
    EXPECT_EQ(threaded, alone) << "pieces of " << c.chunk;
    ByteBuffer inRounds(plain);
    CompressBufferInChunks(inRounds, static_cast<int32_t>(plain.size()), c.chunk, OnThreads(&rounds));
    EXPECT_EQ(inRounds, alone) << "pieces of " << c.chunk << " in rounds";
  }
  ByteBuffer buf(testing::SampleBody(100, SampleKind::kMixed));
  EXPECT_THROW(CompressBufferInChunks(buf, 100, 0, OnThreads(nullptr)), OutOfRangeError);
}

// The stream is checked as a whole: a piece's Adler-32 joined in the wrong
// place or left out is a wrong check value for every reader.
TEST(DeflatePieces, TheCheckValueIsTheWholeBodys) {
  const Bytes plain = testing::SampleBody(3 * kChunk + 5, SampleKind::kMixed);
  ByteBuffer buf(plain);
  CompressBuffer(buf, static_cast<int32_t>(plain.size()), OnThreads(nullptr));
  const uLong adler = adler32(adler32(0L, Z_NULL, 0), plain.data(), static_cast<uInt>(plain.size()));
  const int32_t end = buf.Size();
  EXPECT_EQ(buf.At(end - 4), static_cast<uint8_t>(adler >> 24));
  EXPECT_EQ(buf.At(end - 3), static_cast<uint8_t>(adler >> 16));
  EXPECT_EQ(buf.At(end - 2), static_cast<uint8_t>(adler >> 8));
  EXPECT_EQ(buf.At(end - 1), static_cast<uint8_t>(adler));
  EXPECT_EQ(buf.At(0), 0x78);
  EXPECT_EQ(buf.At(1), 0x9C);
}

// A task that fails on a helper thread fails the whole compression on the
// caller's, with the task's own exception.
class FailingHelpers final : public HelperThreads {
 public:
  void Run(size_t count, const std::function<void(size_t)>& task, const std::function<void()>&) override {
    for (size_t i = 0; i < count; ++i) {
      if (i == 1) throw std::bad_alloc();
      task(i);
    }
  }
  int Width() const override { return 4; }
};

TEST(DeflatePieces, AFailingTaskFailsTheCompression) {
  FailingHelpers helpers;
  ByteBuffer buf(testing::SampleBody(5 * kChunk, SampleKind::kMixed));
  const ByteBuffer before = buf;
  EXPECT_THROW(CompressBuffer(buf, buf.Size(), OnThreads(&helpers)), std::bad_alloc);
  EXPECT_EQ(buf, before);  // the body is left as it was
}

}  // namespace
}  // namespace sorvane
