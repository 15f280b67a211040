// The LZMA decoder's dictionary grows with the data: a small file never
// holds a large one whatever its property bytes and its claim say, and a
// movie whose matches reach far back still decodes to its bytes.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>

#include "compression/compression.h"
#include "movie/movie_repair.h"
#include "tests/support/compression_samples.h"
#include "tests/support/counting_budget.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::CountingBudget;
using testing::SampleKind;

constexpr int64_t kMiB = int64_t{1} << 20;
// The largest claims a header can make: FileLength 0x7FFFFFFF and 0xFFFFFFFF, less the header.
constexpr int64_t kLargestBodyClaim = 0x7FFFFFFF - 8;
constexpr int64_t kFourGiBClaim = 0xFFFFFFFFu - 8;

// The "ZWS" body layout of plain as liblzma's raw LZMA1 encoder writes it
// with a dictionary of encoderDict (and preset as its preset dictionary),
// the property bytes then declaring a dictionary of declared.
Bytes ZwsBody(const Bytes& plain, uint32_t encoderDict, uint32_t declared, const Bytes* preset = nullptr) {
  lzma_options_lzma options{};
  EXPECT_FALSE(lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT));
  options.dict_size = encoderDict;
  if (preset != nullptr) {
    options.preset_dict = preset->data();
    options.preset_dict_size = static_cast<uint32_t>(preset->size());
  }
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes props(5);
  EXPECT_EQ(lzma_properties_encode(filters, props.data()), LZMA_OK);
  const Bytes size = testing::U32(declared);
  std::copy(size.begin(), size.end(), props.begin() + 1);
  Bytes data(plain.size() + plain.size() / 8 + 65536);
  size_t written = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), data.data(), &written, data.size()),
            LZMA_OK);
  data.resize(written);
  return testing::U32(static_cast<uint32_t>(written)) + props + data;
}

// Two random blocks, long runs that LZMA turns into next to nothing, and
// each block again: the first far behind its copy, the second further still.
struct FarReaching {
  static constexpr size_t kBlock = 32 << 10;
  static constexpr size_t kFirstGap = 3 * kMiB / 2;
  static constexpr size_t kSecondGap = 3 * kMiB;
  // How far back the last match reaches.
  static constexpr size_t kReach = 2 * kBlock + kFirstGap + kSecondGap;

  static Bytes Plain() {
    const Bytes a = testing::SampleBody(kBlock, SampleKind::kRandom, 1);
    const Bytes b = testing::SampleBody(kBlock, SampleKind::kRandom, 2);
    return a + b + testing::SampleBody(kFirstGap, SampleKind::kPeriodic) + a +
           testing::SampleBody(kSecondGap, SampleKind::kPeriodic) + b;
  }
};

struct Decoded {
  ByteBuffer buf;
  int64_t coderPeak = 0;
  int64_t bufferPeak = 0;
};

Decoded Decode(const Bytes& zwsBody, int64_t claim) {
  CountingBudget coders;
  CountingBudget buffers;
  Decoded out;
  out.buf.SetBudget(&buffers);
  const ByteBuffer source(zwsBody);
  out.buf = source;  // a copy keeps the buffer's budget
  const int64_t input = buffers.held();
  UncompressLzmaBuffer(out.buf, out.buf.Size(), claim, {nullptr, {&coders, nullptr}});
  out.coderPeak = coders.peak();
  out.bufferPeak = buffers.peak() - input;
  out.buf.SetBudget(nullptr);
  return out;
}

TEST(LzmaDictionary, ASmallFileNeverHoldsALargeOne) {
  const Bytes plain = testing::PlainBody(
      {{32, testing::Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)}, {9, Bytes(40, 7)}, {0, {}}});
  for (const uint32_t declared : {0xFFFFFFFFu, 0x80000000u, uint32_t{64} << 20}) {
    for (const int64_t claim : {static_cast<int64_t>(plain.size()), kLargestBodyClaim, kFourGiBClaim}) {
      const Bytes body = ZwsBody(plain, 4096, declared);
      ASSERT_LT(body.size(), 100u);
      const Decoded decoded = Decode(body, claim);
      EXPECT_EQ(decoded.buf, ByteBuffer(plain)) << declared << ", claim " << claim;
      // At most the 1 MiB a dictionary starts from, and the decoder's own state.
      EXPECT_LE(decoded.coderPeak, kMiB + 64 * 1024) << declared << ", claim " << claim;
      EXPECT_LE(decoded.bufferPeak, kMiB) << declared << ", claim " << claim;
    }
  }
}

TEST(LzmaDictionary, GrowsAsFarAsMatchesReachAndNoFurther) {
  const Bytes plain = FarReaching::Plain();
  const Bytes body = ZwsBody(plain, 8 << 20, 8 << 20);
  ASSERT_LT(body.size() * 8, kMiB) << "the first dictionary would reach every match at once";
  for (const int64_t claim : {static_cast<int64_t>(plain.size()), kLargestBodyClaim}) {
    const Decoded decoded = Decode(body, claim);
    EXPECT_EQ(decoded.buf, ByteBuffer(plain)) << "claim " << claim;
    EXPECT_GE(decoded.coderPeak, static_cast<int64_t>(FarReaching::kReach)) << "claim " << claim;
    // Never past what the property bytes declare, nor what the output can use.
    EXPECT_LE(decoded.coderPeak, std::min<int64_t>(claim, 8 << 20) + 64 * 1024) << "claim " << claim;
  }
}

TEST(LzmaDictionary, AMatchPastTheDeclaredDictionaryIsDamage) {
  // Encoded with 8 MiB, declared as 1 MiB: the far matches are errors.
  const Bytes body = ZwsBody(FarReaching::Plain(), 8 << 20, 1 << 20);
  try {
    Decode(body, kLargestBodyClaim);
    FAIL() << "decoded past its declared dictionary";
  } catch (const RepairError& error) {
    EXPECT_EQ(error.kind(), FailureKind::kCannotInflate);
    EXPECT_EQ(error.detail().Render(Language::kJapanese), "（LZMA データが壊れています）");
  }
}

TEST(LzmaDictionary, AMatchBeforeTheDataBeganIsDamageAtOnce) {
  // Encoded against a preset dictionary the decoder does not have, so that
  // a match at 100 KiB reaches back before the first byte: no dictionary
  // can help, however large the declaration and the claim.
  const Bytes preset = testing::SampleBody(64 << 10, SampleKind::kRandom, 5);
  const Bytes plain = testing::SampleBody(100 << 10, SampleKind::kRandom, 6) + preset;
  const Bytes body = ZwsBody(plain, 8 << 20, 0xFFFFFFFFu, &preset);
  CountingBudget coders;
  ByteBuffer buf(body);
  try {
    UncompressLzmaBuffer(buf, buf.Size(), kLargestBodyClaim, {nullptr, {&coders, nullptr}});
    FAIL() << "decoded a match before the data";
  } catch (const RepairError& error) {
    EXPECT_EQ(error.kind(), FailureKind::kCannotInflate);
    EXPECT_EQ(error.detail().Render(Language::kJapanese), "（LZMA データが壊れています）");
  }
  EXPECT_LE(coders.peak(), kMiB + 64 * 1024);
}

TEST(LzmaDictionary, AMovieWhoseMatchesReachFarBackIsRepaired) {
  const Bytes far = FarReaching::Plain();
  const Bytes clean = testing::PlainBody({{32, testing::Shape3Body({0x02}, 2, {0x01}, 1)},
                                          {9, Bytes(far.begin(), far.begin() + far.size() / 2)},
                                          {9, Bytes(far.begin() + far.size() / 2, far.end())},
                                          {0, {}}});
  const Bytes original = testing::MakeMovie(clean, 'Z', 13);
  int widened = 0;
  const Bytes broken = testing::WidenCounts(original, widened);
  ASSERT_EQ(widened, 2);
  NullLogSink log;
  const MovieRepairResult result = RepairMovieBytes(broken, log);
  ASSERT_EQ(result.outcome, MovieOutcome::kRepaired);
  EXPECT_EQ(result.FixCount, 2);
  const Bytes copy = Bytes(result.header.Data(), result.header.Data() + result.header.Size()) +
                     Bytes(result.body.Data(), result.body.Data() + result.body.Size());
  EXPECT_EQ(testing::PlainBodyOf(copy), clean);
}

}  // namespace
}  // namespace sorvane
