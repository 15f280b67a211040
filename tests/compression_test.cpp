/*
 * Runs the buffer compressors over generated bytes and takes the result back through the matching
 * inflaters, with zlib itself as the reference for stream bytes and Adler-32 values. The shared
 * tests reach zlib and LZMA through one table of function pointers. A compress call replaces the
 * buffer's contents with the stream and returns its length; the inflate call takes that length and
 * an expected size, and leaves the plain bytes in the same buffer. Unusable arguments raise
 * OutOfRangeError, while damaged streams raise RepairError with a failure kind.
 */
#include "compression/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "compression/adler32.h"

namespace sorvane {
namespace {

// The size is also the seed, so a given size yields the same noise on each run. The compressible
// pattern holds a value for 7 bytes and restarts after 7 * 13 = 91: bytes 0 to 6 are 0, byte 90 is
// 12, byte 91 is 0 again.
ByteBuffer Sample(int32_t size, bool compressible) {
  ByteBuffer buf(size);
  std::mt19937 random(size);
  for (int32_t i = 0; i < size; ++i) {
    buf.At(i) = compressible ? static_cast<uint8_t>((i / 7) % 13) : static_cast<uint8_t>(random());
  }
  return buf;
}

// What zlib's own one-shot compress gives for the same bytes.
ByteBuffer ZlibCompress(const ByteBuffer& plain) {
  // length goes in as the room available and comes back as the stream's real size, hence the
  // Resize after the call.
  uLongf length = compressBound(plain.Size());
  ByteBuffer out(static_cast<int32_t>(length));
  EXPECT_EQ(compress(out.Data(), &length, plain.Data(), plain.Size()), Z_OK);
  out.Resize(static_cast<int32_t>(length));
  return out;
}

using Compressor = int32_t (*)(ByteBuffer&, int32_t);
using Inflater = int32_t (*)(ByteBuffer&, int32_t, int64_t);

// PrintTo makes a failing case show its codec's name instead of the raw bytes of the pointers.
struct Codec {
  const char* name;
  Compressor compress;
  Inflater inflate;
  friend void PrintTo(const Codec& c, std::ostream* os) { *os << c.name; }
};

class CompressionRoundTrip : public ::testing::TestWithParam<Codec> {};

TEST_P(CompressionRoundTrip, RestoresDataOfEverySize) {
  const Codec& codec = GetParam();
  for (int32_t size : {1, 2, 100, 70000, 1 << 20}) {
    for (bool compressible : {true, false}) {
      const ByteBuffer original = Sample(size, compressible);
      // Both codec calls work in place, so the original must stay apart for the comparison.
      ByteBuffer buf = original;
      const int32_t packed = codec.compress(buf, size);
      EXPECT_EQ(buf.Size(), packed);
      EXPECT_EQ(codec.inflate(buf, packed, size), size);
      EXPECT_EQ(buf, original) << size;
    }
  }
}

TEST_P(CompressionRoundTrip, ExpectedSizeAboveRealGivesRealSize) {
  const Codec& codec = GetParam();
  const ByteBuffer original = Sample(5000, true);
  ByteBuffer buf = original;
  const int32_t packed = codec.compress(buf, buf.Size());
  // A header that claims 2 GiB costs nothing unless the data is there.
  EXPECT_EQ(codec.inflate(buf, packed, int64_t{1} << 31), 5000);
  EXPECT_EQ(buf, original);
  // The bound lies far above 5000 and far below 2 GiB, so it fails if room is reserved from the
  // claimed size.
  EXPECT_LT(buf.Capacity(), 1 << 20);
}

// A short expected size is a limit, not an error: 1234 bytes come out and the other 3766 are
// dropped without a throw.
TEST_P(CompressionRoundTrip, ExpectedSizeBelowRealCutsThere) {
  const Codec& codec = GetParam();
  const ByteBuffer original = Sample(5000, true);
  ByteBuffer buf = original;
  const int32_t packed = codec.compress(buf, buf.Size());
  EXPECT_EQ(codec.inflate(buf, packed, 1234), 1234);
  EXPECT_EQ(buf, ByteBuffer(original.View(0, 1234)));
}

TEST_P(CompressionRoundTrip, TruncatedStreamFails) {
  const Codec& codec = GetParam();
  ByteBuffer buf = Sample(50000, false);
  const int32_t packed = codec.compress(buf, buf.Size());
  try {
    // Noise hardly shrinks, so half the stream cannot hold 50,000 bytes. The buffer still has the
    // whole stream; only the length argument cuts it.
    codec.inflate(buf, packed / 2, 50000);
    FAIL() << "a stream cut in half inflated";
  } catch (const RepairError& error) {
    EXPECT_EQ(error.kind(), FailureKind::kCannotInflate);
    EXPECT_FALSE(error.detail().empty());
  }
}

TEST_P(CompressionRoundTrip, EmptyOrZeroLengthArgumentsRaiseOutOfRange) {
  const Codec& codec = GetParam();
  ByteBuffer empty;
  EXPECT_THROW(codec.compress(empty, 0), OutOfRangeError);
  EXPECT_THROW(codec.inflate(empty, 0, 10), OutOfRangeError);
  ByteBuffer buf = Sample(100, true);
  const int32_t packed = codec.compress(buf, buf.Size());
  EXPECT_THROW(codec.inflate(buf, packed, 0), OutOfRangeError);
  // After compressing, the buffer holds exactly packed bytes, so this length is one past its end.
  EXPECT_THROW(codec.inflate(buf, packed + 1, 100), OutOfRangeError);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressionRoundTrip,
                         ::testing::Values(Codec{"Zlib", CompressBuffer, UncompressBuffer},
                                           Codec{"Lzma", CompressLzmaBuffer, UncompressLzmaBuffer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompressBuffer, GivesZlibsOwnStreamAtDefaultLevel) {
  for (int32_t size : {2, 1000, 300000}) {
    // Size 1000 is the noise case; 2 and 300000 use the repeating pattern.
    ByteBuffer buf = Sample(size, size != 1000);
    const ByteBuffer expected = ZlibCompress(buf);
    EXPECT_EQ(CompressBuffer(buf, size), expected.Size());
    EXPECT_EQ(buf, expected);
  }
}

TEST(CompressBuffer, CompressesOnlyTheFirstSizeBytes) {
  ByteBuffer buf = Sample(100, true);
  const ByteBuffer head(buf.View(0, 40));
  const int32_t packed = CompressBuffer(buf, 40);
  // The limit of 100 leaves room for the whole sample, so a result of 40 shows that the last 60
  // bytes never entered the stream.
  EXPECT_EQ(UncompressBuffer(buf, packed, 100), 40);
  EXPECT_EQ(buf, head);
}

// The vector Adler-32 sums 32 bytes a step and reduces its sums every 5,536
// bytes: lengths on both sides of those, starts that are not aligned, every
// byte 0xFF (the largest sums), and values carried in from earlier bytes.
TEST(Adler32, IsZlibsForEveryLengthStartAndByte) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(70000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  const std::vector<uint8_t> full(70000, 0xFF);
  const std::vector<uint8_t> zeros(70000, 0x00);
  for (const std::vector<uint8_t>* bytes : std::initializer_list<const std::vector<uint8_t>*>{&noise, &full, &zeros}) {
    // 5552 is the run after which zlib's own code reduces, and 11072 is twice 5,536. The longest
    // read, 69990 from start 9, ends at 69999, inside the 70,000 bytes.
    for (const size_t length : std::initializer_list<size_t>{0, 1, 31, 32, 33, 100, 5535, 5536, 5537, 5552, 5553, 11072, 11073, 65536, 69990}) {
      for (const size_t start : std::initializer_list<size_t>{0, 1, 9}) {
        // 1 is Adler-32's starting value. 0xFFF0FFF0 sets both halves to 65520, the largest
        // remainder modulo 65521.
        for (const uint32_t before : {1U, 0xFFF0FFF0U, 0x8A3C0051U}) {
          const uint8_t* from = bytes->data() + start;
          EXPECT_EQ(Adler32(before, {from, length}), adler32(before, from, static_cast<uInt>(length)))
              << "length " << length << ", start " << start << ", before " << before << ", first byte "
              << int{bytes->front()};
        }
      }
    }
  }
}

TEST(UncompressBuffer, DamagedStreamsFailWithTheirReason) {
  const ByteBuffer plain = Sample(4000, true);
  ByteBuffer packed = plain;
  CompressBuffer(packed, packed.Size());

  ByteBuffer badCheck = packed;
  // This byte ends the Adler-32 trailer. The data still inflates to all 4000 bytes, so the
  // inflater must read on to the trailer to notice.
  badCheck.At(badCheck.LastIndex()) ^= 0x01;
  ByteBuffer badHeader = packed;
  // Deflate is method 8 in the low four bits of this byte; zero is not a zlib header.
  badHeader.At(0) = 0x00;
  ByteBuffer badData = packed;
  // Starts just after the two-byte header. The low three bits of 0xFF announce a final block of
  // type 3, which deflate reserves.
  for (int32_t i = 2; i < 12; ++i) badData.At(i) = 0xFF;

  struct Case {
    ByteBuffer stream;
    std::string detail;
  };
  for (const Case& c : {Case{badCheck, "（チェック値が一致しません）"},
                  Case{badHeader, "（zlib のヘッダーが正しくありません）"},
                  Case{badData, "（圧縮データが壊れています）"}}) {
    ByteBuffer stream = c.stream;
    try {
      UncompressBuffer(stream, stream.Size(), plain.Size());
      ADD_FAILURE() << "inflated: " << c.detail;
    } catch (const RepairError& error) {
      EXPECT_EQ(error.kind(), FailureKind::kCannotInflate);
      EXPECT_EQ(error.detail().Render(Language::kJapanese), c.detail);
    }
  }
}

TEST(UncompressBuffer, BombStopsAtTheClaimedSize) {
  // 64 MiB of zeros is a stream of a few tens of kilobytes.
  ByteBuffer bomb(64 << 20);
  CompressBuffer(bomb, bomb.Size());
  ASSERT_LT(bomb.Size(), 1 << 20);
  EXPECT_EQ(UncompressBuffer(bomb, bomb.Size(), 4096), 4096);
  // Deflate shrinks at most about 1032 to 1, so the stream is over 60,000 bytes; the result cannot
  // stay in the stream's own storage.
  EXPECT_LE(bomb.Capacity(), 4096);
}

TEST(UncompressLzmaBuffer, RejectsImpossibleProperties) {
  ByteBuffer buf = Sample(1000, true);
  const int32_t packed = CompressLzmaBuffer(buf, buf.Size());
  // The byte packs (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first
  // invalid value.
  buf.At(4) = 225;  // lc/lp/pb byte out of range
  try {
    UncompressLzmaBuffer(buf, packed, 1000);
    FAIL() << "bad properties inflated";
  } catch (const RepairError& error) {
    EXPECT_EQ(error.kind(), FailureKind::kCannotInflate);
  }
}

// Three bytes end before the properties byte at index 4, so decoding cannot begin, and the kind
// differs from that of bad properties.
TEST(UncompressLzmaBuffer, BodyShorterThanItsPrefixIsCorrupt) {
  ByteBuffer buf{1, 2, 3};
  try {
    UncompressLzmaBuffer(buf, 3, 100);
    FAIL() << "a 3-byte LZMA body inflated";
  } catch (const RepairError& error) {
    EXPECT_EQ(error.kind(), FailureKind::kCorrupt);
  }
}

}  // namespace
}  // namespace sorvane
