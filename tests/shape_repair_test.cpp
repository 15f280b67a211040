#include "swf/shape_repair.h"

#include <gtest/gtest.h>

#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::MorphBody;
using testing::Shape3Body;
using testing::U16;
using testing::U32;

struct RepairCase {
  const char* name;
  Bytes input;
  Bytes expected;
  int32_t fixes;
  friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }
};

Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// ShapeId, ShapeBounds (Nbits 0).
const Bytes kShapeHead = U16(1) + Bytes{0x00};
const Bytes kLine = U16(20) + Bytes{1, 2, 3, 0xFF};
const Bytes kGradient66 = Bytes{0x42} + Repeat({0x80, 1, 2, 3, 4}, 66);

class DefineShape3Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(DefineShape3Repair, RewritesExtendedSmallCounts) {
  const RepairCase& c = GetParam();
  ByteBuffer body{std::span<const uint8_t>(c.input)};
  RepairState state;
  state.FixCount = 5;  // the counter belongs to the file and only rises
  FixDefineShape3(body, state);
  EXPECT_EQ(body, ByteBuffer(std::span<const uint8_t>(c.expected)));
  EXPECT_EQ(state.FixCount, 5 + c.fixes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefineShape3Repair,
    ::testing::Values(
        RepairCase{"FillCountExtended", Shape3Body({0xFF, 0x02, 0x00}, 2, {0x01}, 1),
                   Shape3Body({0x02}, 2, {0x01}, 1), 1},
        RepairCase{"BothExtended", Shape3Body({0xFF, 0x03, 0x00}, 3, {0xFF, 0x01, 0x00}, 1),
                   Shape3Body({0x03}, 3, {0x01}, 1), 2},
        RepairCase{"ExtendedZero", Shape3Body({0xFF, 0x00, 0x00}, 0, {0x00}, 0),
                   Shape3Body({0x00}, 0, {0x00}, 0), 1},
        RepairCase{"Extended254", Shape3Body({0xFF, 0xFE, 0x00}, 254, {0x00}, 0),
                   Shape3Body({0xFE}, 254, {0x00}, 0), 1},
        RepairCase{"Extended255Stays", Shape3Body({0xFF, 0xFF, 0x00}, 255, {0xFF, 0x01, 0x00}, 1),
                   Shape3Body({0xFF, 0xFF, 0x00}, 255, {0x01}, 1), 1},
        RepairCase{"Extended65535Stays", Shape3Body({0xFF, 0xFF, 0xFF}, 65535, {0x00}, 0),
                   Shape3Body({0xFF, 0xFF, 0xFF}, 65535, {0x00}, 0), 0},
        RepairCase{"ShortCountsUnchanged", Shape3Body({0x02}, 2, {0x01}, 1),
                   Shape3Body({0x02}, 2, {0x01}, 1), 0},
        // A type outside the table is one byte; the next byte is the next type.
        RepairCase{"UnknownFillTypeIsOneByte",
                   kShapeHead + Bytes{0x02, 0x13, 0x00, 1, 2, 3, 4, 0xFF, 0x01, 0x00} + kLine,
                   kShapeHead + Bytes{0x02, 0x13, 0x00, 1, 2, 3, 4, 0x01} + kLine, 1},
        // NumGradients is the whole byte: 0x42 is 66 records, 330 bytes.
        RepairCase{"GradientCountIsWholeByte",
                   kShapeHead + Bytes{0x01, 0x10, 0x00} + kGradient66 + Bytes{0xFF, 0x00, 0x00, 0x11},
                   kShapeHead + Bytes{0x01, 0x10, 0x00} + kGradient66 + Bytes{0x00, 0x11}, 1},
        RepairCase{"BitmapFill",
                   kShapeHead + Bytes{0xFF, 0x01, 0x00, 0x41} + U16(7) + Bytes{0x84, 0x04, 0x00},
                   kShapeHead + Bytes{0x01, 0x41} + U16(7) + Bytes{0x84, 0x04, 0x00}, 1},
        // The last field of the body: nothing behind it moves.
        RepairCase{"CountFieldEndsBody", kShapeHead + Bytes{0x00, 0xFF, 0x00, 0x00},
                   kShapeHead + Bytes{0x00, 0x00}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefineShape3Repair, StylesPastTheEndRaise) {
  for (const Bytes& input : {Shape3Body({0x03}, 2, {0x00}, 0, {}), kShapeHead + Bytes{0xFF, 0x01},
                             kShapeHead}) {
    ByteBuffer body{std::span<const uint8_t>(input)};
    RepairState state;
    EXPECT_THROW(FixDefineShape3(body, state), OutOfRangeError);
  }
}

class DefineMorphShapeRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(DefineMorphShapeRepair, RewritesCountsAndLowersOffset) {
  const RepairCase& c = GetParam();
  ByteBuffer body{std::span<const uint8_t>(c.input)};
  RepairState state;
  FixDefineMorphShape(body, state);
  EXPECT_EQ(body, ByteBuffer(std::span<const uint8_t>(c.expected)));
  EXPECT_EQ(state.FixCount, c.fixes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefineMorphShapeRepair,
    ::testing::Values(
        RepairCase{"BothRepaired", MorphBody(100, {0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1),
                   MorphBody(96, {0x02}, 2, {0x01}, 1), 2},
        RepairCase{"OneRepaired", MorphBody(100, {0x02}, 2, {0xFF, 0x01, 0x00}, 1),
                   MorphBody(98, {0x02}, 2, {0x01}, 1), 1},
        RepairCase{"NoneRepaired", MorphBody(0xDEADBEEF, {0x02}, 2, {0x01}, 1),
                   MorphBody(0xDEADBEEF, {0x02}, 2, {0x01}, 1), 0},
        // The field is unsigned: the values that read as the lowest signed
        // ones are lowered like any other.
        RepairCase{"OffsetTwoTo31", MorphBody(0x80000000u, {0xFF, 0x00, 0x00}, 0, {0x00}, 0),
                   MorphBody(0x7FFFFFFEu, {0x00}, 0, {0x00}, 0), 1},
        RepairCase{"OffsetTwoTo31Plus1", MorphBody(0x80000001u, {0xFF, 0x00, 0x00}, 0, {0x00}, 0),
                   MorphBody(0x7FFFFFFFu, {0x00}, 0, {0x00}, 0), 1},
        // MORPHGRADIENT records are 10 bytes: 0x42 covers 660.
        RepairCase{"MorphGradient",
                   U16(2) + Bytes{0x00, 0x00} + U32(700) + Bytes{0x01, 0x12, 0x00, 0x00, 0x42} +
                       Repeat({0x00, 1, 2, 3, 4, 0xFF, 5, 6, 7, 8}, 66) + Bytes{0xFF, 0x00, 0x00},
                   U16(2) + Bytes{0x00, 0x00} + U32(698) + Bytes{0x01, 0x12, 0x00, 0x00, 0x42} +
                       Repeat({0x00, 1, 2, 3, 4, 0xFF, 5, 6, 7, 8}, 66) + Bytes{0x00},
                   1},
        RepairCase{"MorphBitmap",
                   U16(2) + Bytes{0x00, 0x00} + U32(50) + Bytes{0xFF, 0x01, 0x00, 0x40} + U16(3) +
                       Bytes{0x00, 0x00, 0x00},
                   U16(2) + Bytes{0x00, 0x00} + U32(48) + Bytes{0x01, 0x40} + U16(3) +
                       Bytes{0x00, 0x00, 0x00},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShrinkCountField, MovesTheRestDownAndCounts) {
  ByteBuffer buf{9, 0xFF, 0x07, 0x00, 1, 2, 3};
  RepairState state;
  ShrinkCountField(buf, 1, 7, state);
  EXPECT_EQ(buf, (ByteBuffer{9, 7, 1, 2, 3}));
  EXPECT_EQ(state.FixCount, 1);
}

TEST(SkipGradients, StepOverRecords) {
  const Bytes gradient = Bytes{0x02} + Repeat({0, 1, 2, 3, 4}, 2) + Bytes{0xEE};
  ReadPos pos = 0;
  SkipGradient(ByteBuffer(std::span<const uint8_t>(gradient)), pos);
  EXPECT_EQ(pos, 11);
  const Bytes morph = Bytes{0x01} + Repeat({0}, 10);
  pos = 0;
  SkipMorphGradient(ByteBuffer(std::span<const uint8_t>(morph)), pos);
  EXPECT_EQ(pos, 11);
  pos = 0;
  EXPECT_THROW(SkipMorphGradient(ByteBuffer(std::span<const uint8_t>(gradient)), pos),
               OutOfRangeError);
}

}  // namespace
}  // namespace sorvane
