/*
 * Checks the little-endian integer and bit-level readers, the RECT and MATRIX skippers, the
 * integer stores, and how ByteBuffer accounts for and keeps its storage. The readers take the
 * position by reference, so the tests look at where it stands afterwards as well as at the value,
 * including after a throw. Table cases run through parameterized suites, while failures and edge
 * cases have tests of their own. The buffer tests hand a counting budget to a ByteBuffer and
 * compare what it holds after each resize, shrink, move and copy. There the budget is declared
 * outside the buffer's scope, so it outlives the buffer and can be read at zero.
 */
#include "swf/field_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/counting_budget.h"

namespace sorvane {
namespace {

struct IntegerCase {
  ByteBuffer bytes;
  int width;  // 8, 16 or 32
  int32_t value;
  // gtest finds this friend by argument-dependent lookup and prints a case as, say, UI16=4660
  // instead of dumping its raw bytes.
  friend void PrintTo(const IntegerCase& c, std::ostream* os) { *os << "UI" << c.width << "=" << c.value; }
};

class IntegerReaders : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReaders, ReadValueAndAdvance) {
  const IntegerCase& c = GetParam();
  ReadPos pos = 0;
  int32_t value = 0;
  switch (c.width) {
    case 8: value = ReadUI8(c.bytes, pos); break;
    case 16: value = ReadUI16(c.bytes, pos); break;
    default: value = ReadUI32(c.bytes, pos); break;
  }
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(pos, c.width / 8);
}

// 8 and 16 bits come back zero-extended, so FF FF is 65535. 32 bits fill the whole int32_t, so FF
// FF FF FF is -1.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerReaders,
    ::testing::Values(IntegerCase{{0xFE}, 8, 254}, IntegerCase{{0x34, 0x12}, 16, 4660},
                      IntegerCase{{0xFF, 0xFF}, 16, 65535},
                      IntegerCase{{0x2C, 0x01, 0x00, 0x00}, 32, 300},
                      IntegerCase{{0xFF, 0xFF, 0xFF, 0xFF}, 32, -1},
                      IntegerCase{{0x00, 0x00, 0x00, 0x80}, 32, INT32_MIN}));

TEST(IntegerReaders, ReadPastTheEndRaisesAndKeepsPosition) {
  // Four bytes, of which three are left from position 1: one too few for a UI32.
  const ByteBuffer three{1, 2, 3, 4};
  ReadPos pos = 1;
  EXPECT_THROW(ReadUI32(three, pos), OutOfRangeError);
  EXPECT_EQ(pos, 1);
  pos = 3;
  EXPECT_THROW(ReadUI16(three, pos), OutOfRangeError);
  EXPECT_EQ(pos, 3);
  // A negative position must raise as well, not index in front of the data.
  pos = -1;
  EXPECT_THROW(ReadUI8(three, pos), OutOfRangeError);
  const ByteBuffer empty;
  pos = 0;
  EXPECT_THROW(ReadUI8(empty, pos), OutOfRangeError);
}

// 0x78 is 01111 000: five bits give 15 and the other three give 0. Using up the byte's last bit
// sets the bit position back to 0 and moves on to the next byte.
TEST(ReadBits, ReadsMostSignificantBitFirstAcrossBytes) {
  const ByteBuffer bytes{0x78, 0xA5};
  ReadPos pos = 0;
  BitPos bit = 0;
  EXPECT_EQ(ReadBits(bytes, pos, bit, 5), 15);
  EXPECT_EQ(bit, 5);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ReadBits(bytes, pos, bit, 3), 0);
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(ReadBits(bytes, pos, bit, 4), 0xA);
  EXPECT_EQ(ReadBits(bytes, pos, bit, 4), 0x5);
}

TEST(ReadBits, ZeroWidthTouchesNothingEvenPastTheEnd) {
  const ByteBuffer bytes{0xFF};
  ReadPos pos = 7;
  BitPos bit = 3;
  EXPECT_EQ(ReadBits(bytes, pos, bit, 0), 0);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(bit, 3);
}

// Starting at bit 4 of a single byte, four of the six bits can be read. They carry the position to
// byte 1, bit 0, and the fifth bit raises there.
TEST(ReadBits, FailingBitKeepsTheAdvanceMadeBeforeIt) {
  const ByteBuffer bytes{0x00};
  ReadPos pos = 0;
  BitPos bit = 4;
  EXPECT_THROW(ReadBits(bytes, pos, bit, 6), OutOfRangeError);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(bit, 0);
}

TEST(ReadBits, ValueOf2To31RaisesOverflow) {
  const ByteBuffer bytes{0x80, 0x00, 0x00, 0x00, 0x00};
  ReadPos pos = 0;
  BitPos bit = 0;
  EXPECT_THROW(ReadBits(bytes, pos, bit, 32), OverflowError);
  // Leading zeros make a wide field harmless.
  const ByteBuffer zeros{0x00, 0x00, 0x00, 0x01, 0x00};
  // Both positions must be reset after the throw. The first 32 bits then make 1, and the 33rd, a
  // 0, doubles it to 2.
  pos = 0;
  bit = 0;
  EXPECT_EQ(ReadBits(zeros, pos, bit, 33), 2);
}

struct SkipCase {
  const char* name;
  ByteBuffer bytes;
  bool matrix;
  int32_t consumed;
  friend void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }
};

class RecordSkippers : public ::testing::TestWithParam<SkipCase> {};

TEST_P(RecordSkippers, ConsumeWholeRecord) {
  const SkipCase& c = GetParam();
  ReadPos pos = 0;
  if (c.matrix) {
    SkipMatrix(c.bytes, pos);
  } else {
    SkipRect(c.bytes, pos);
  }
  EXPECT_EQ(pos, c.consumed);
}

// The 0xEE after each record must stay unread. Rect15Bits takes 5 + 4 * 15 = 65 bits, rounded up
// to 9 bytes. MatrixScaleEndsOnBoundary takes exactly 16 bits, so no further byte may be consumed.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordSkippers,
    ::testing::Values(
        SkipCase{"Rect15Bits", {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0xEE}, false, 9},
        SkipCase{"RectNbits0", {0x00, 0xEE}, false, 1},
        // Nbits 31: 5 + 4 * 31 = 129 bits, the longest RECT.
        SkipCase{"RectNbits31",
                 {0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}, false, 17},
        SkipCase{"MatrixEmpty", {0x00, 0xEE}, true, 1},
        SkipCase{"MatrixScaleEndsOnBoundary", {0x84, 0x04, 0xEE}, true, 2},
        // HasScale 0, HasRotate 1 with 2-bit fields, translate 3-bit: 1+1+5+4+5+6 = 22 bits
        SkipCase{"MatrixRotate", {0x44, 0x01, 0x80, 0xEE}, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordSkippers, RecordCutShortRaises) {
  const ByteBuffer rect{0x78, 0x00, 0x05};
  ReadPos pos = 0;
  EXPECT_THROW(SkipRect(rect, pos), OutOfRangeError);
  EXPECT_EQ(pos, 3);  // where the first bit read past the end left it
  // 0x84 holds HasScale, a width of 1 and both scale bits, which use up the byte. The next flag is
  // already past the end.
  const ByteBuffer matrix{0x84};
  pos = 0;
  EXPECT_THROW(SkipMatrix(matrix, pos), OutOfRangeError);
}

TEST(Stores, PutUI32StoresTwosComplementLittleEndian) {
  struct Case {
    int32_t value;
    std::array<uint8_t, 4> lowFirst;
  };
  for (const Case& c : {Case{300, {0x2C, 0x01, 0x00, 0x00}}, Case{-1, {0xFF, 0xFF, 0xFF, 0xFF}},
                        Case{-256, {0x00, 0xFF, 0xFF, 0xFF}},
                        Case{INT32_MIN, {0x00, 0x00, 0x00, 0x80}}}) {
    ByteBuffer out(4);
    // The references go from the highest byte to the lowest, so At(3) comes first for
    // little-endian order.
    PutUI32(c.value, out.At(3), out.At(2), out.At(1), out.At(0));
    EXPECT_EQ(out, ByteBuffer(c.lowFirst)) << c.value;
  }
}

// 65836 is 0x1012C. The bit above the low 16 is dropped, leaving 2C 01.
TEST(Stores, PutUI16KeepsOnlyTheLow16Bits) {
  ByteBuffer out(2);
  PutUI16(65536 + 300, out.At(1), out.At(0));
  EXPECT_EQ(out, (ByteBuffer{0x2C, 0x01}));
  PutUI16(-1, out.At(1), out.At(0));
  EXPECT_EQ(out, (ByteBuffer{0xFF, 0xFF}));
}

}  // namespace
}  // namespace sorvane

namespace sorvane {
namespace {

using testing::CountingBudget;

TEST(ByteBufferBudget, HoldsExactlyTheCapacityForAsLongAsTheStorageLives) {
  CountingBudget budget;
  {
    ByteBuffer buf;
    buf.SetBudget(&budget);
    buf.Resize(1000);
    EXPECT_EQ(budget.held(), buf.Capacity());
    buf.Resize(10);
    buf.ShrinkToFit();
    EXPECT_EQ(budget.held(), 10);
    ByteBuffer moved = std::move(buf);  // the bytes keep their budget
    EXPECT_EQ(budget.held(), 10);
    ByteBuffer target;
    // The target was never given a budget: it arrives with the moved storage.
    target = std::move(moved);
    EXPECT_EQ(budget.held(), 10);
    ByteBuffer copy = target;  // a copy is not held under it
    EXPECT_EQ(budget.held(), 10);
  }
  EXPECT_EQ(budget.held(), 0);
}

TEST(ByteBufferBudget, GrowthThatDoesNotFitLeavesTheBufferAsItWas) {
  // The first growth is granted and the second refused, so the throw comes while the buffer
  // already holds 60 bytes.
  CountingBudget budget(/*refuseAt=*/2);
  ByteBuffer buf;
  buf.SetBudget(&budget);
  buf.Resize(60);
  EXPECT_THROW(buf.Resize(200), testing::BudgetRefused);
  EXPECT_EQ(buf.Size(), 60);
  EXPECT_EQ(budget.held(), 60);
  buf.SetBudget(nullptr);  // handed back: the budget no longer counts it
  EXPECT_EQ(budget.held(), 0);
}

// A buffer filled whole (an inflated body) that may grow large has storage
// of its own with room set aside; it grows and shrinks inside that room in
// place, and moves only to leave it. The bytes, the budget and moves of the
// buffer itself come through every change.
TEST(ByteBufferFilledWhole, KeepsItsBytesThroughEveryGrowthShrinkingAndMove) {
  // i * 7 alone repeats every 256 bytes. The i / 251 term shifts it, so bytes displaced by 256
  // show up: pattern(0) is 0, pattern(256) is 1.
  const auto pattern = [](int32_t i) { return static_cast<uint8_t>(i * 7 + i / 251); };
  const auto holdsPattern = [&](const ByteBuffer& buf, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      if (buf.Data()[i] != pattern(i)) return ::testing::AssertionFailure() << "byte " << i;
    }
    return ::testing::AssertionSuccess();
  };
  constexpr int32_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    int64_t atMost;  // what the buffer is told it will hold at most
    std::vector<int32_t> sizes;
    std::vector<int32_t> inPlace;  // the sizes reached without a move, on Linux
  };
  const Case cases[] = {
      // Room for 16 MiB is set aside at once: 40 MiB leaves it.
      {"16 MiB at most", 16 * kMiB,
       {kMiB, 6 * kMiB, 13 * kMiB, 40 * kMiB, 40 * kMiB + 1, 9 * kMiB, 3 * kMiB, 1000},
       {6 * kMiB, 13 * kMiB, 9 * kMiB, 3 * kMiB, 1000}},
      // Told little: small storage is malloc's, large its own, as it comes.
      {"1 MiB at most", kMiB, {kMiB, 6 * kMiB, 9 * kMiB, 5 * kMiB, 3 * kMiB, 1000}, {5 * kMiB}},
  };
  for (const Case& c : cases) {
    CountingBudget budget;
    {
      ByteBuffer buf;
      buf.SetBudget(&budget);
      buf.FillsWhole(c.atMost);
      int32_t filled = 0;
      std::vector<int32_t> inPlace;
      for (const int32_t size : c.sizes) {
        // Must be asked before the resize, since the answer concerns the storage held now. The
        // data pointer is kept for the same comparison.
        const bool stays = buf.StaysInPlace(size);
        const uint8_t* before = buf.Data();
        buf.ResizeForOverwrite(size);
        // Without this, spare capacity could stay charged and the budget would not equal the size
        // below.
        buf.ShrinkToFit();
        if (stays) {
          EXPECT_EQ(buf.Data(), before) << c.name << ", at " << size;
          inPlace.push_back(size);
        }
        // Only bytes present both before and after the resize have known contents. The rest are
        // written with the pattern afterwards.
        filled = std::min(filled, size);
        ASSERT_TRUE(holdsPattern(buf, filled)) << c.name << ", at " << size;
        for (int32_t i = filled; i < size; ++i) buf.Data()[i] = pattern(i);
        filled = size;
        EXPECT_EQ(budget.held(), size) << c.name;
        // Both cases pass through 9 MiB, one shrinking and one growing. The storage goes out and
        // back, and the later sizes must still stay in place as listed.
        if (size == 9 * kMiB) {
          ByteBuffer moved = std::move(buf);
          ASSERT_TRUE(holdsPattern(moved, filled)) << c.name;
          buf = std::move(moved);
        }
      }
#if defined(__linux__)
      EXPECT_EQ(inPlace, c.inPlace) << c.name;
#else
      // On other platforms no resize may claim to stay in place.
      EXPECT_TRUE(inPlace.empty()) << c.name;
#endif
      // Both size lists end at 1000, so that many bytes are left to compare.
      EXPECT_TRUE(holdsPattern(buf, 1000)) << c.name;
      ByteBuffer copy = buf;
      EXPECT_EQ(copy, buf) << c.name;
    }
    EXPECT_EQ(budget.held(), 0) << c.name;
  }
}

}  // namespace
}  // namespace sorvane
