#include "swf/shape_repair.h"

#include <gtest/gtest.h>

#include "movie/movie_repair.h"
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
  int32_t left = 0;  // the tag is not read to the end of its head styles
  // GoogleTest finds this through argument-dependent lookup and prints the name on a failure
  // instead of dumping the row's bytes.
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
// SpreadMode 1 (reflect), InterpolationMode 0, two records; the bytes behind
// them would be records too if the whole first byte were the count.
const Bytes kGradient = Bytes{0x42} + Repeat({0x80, 1, 2, 3, 4}, 2);
const Bytes kMorphGradient = Bytes{0x42} + Repeat({0x00, 1, 2, 3, 4, 0xFF, 5, 6, 7, 8}, 2);

class DefineShape3Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(DefineShape3Repair, RewritesExtendedSmallCounts) {
  const RepairCase& c = GetParam();
  ByteBuffer body{std::span<const uint8_t>(c.input)};
  RepairState state;
  state.FixCount = 5;  // the counter belongs to the file and only rises
  FixDefineShape3(body, state);
  EXPECT_EQ(body, ByteBuffer(std::span<const uint8_t>(c.expected)));
  EXPECT_EQ(state.FixCount, 5 + c.fixes);
  EXPECT_EQ(state.TagsLeft, c.left);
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
        // A type outside the table has no known size: the walk stops there.
        // The count before it is repaired; the rest of the tag, an extended
        // line count among it, stays byte for byte.
        RepairCase{"UnknownFillTypeStopsTheTag",
                   kShapeHead + Bytes{0xFF, 0x02, 0x00, 0x00, 1, 2, 3, 4, 0x14, 0xFF, 0x01, 0x00} + kLine,
                   kShapeHead + Bytes{0x02, 0x00, 1, 2, 3, 4, 0x14, 0xFF, 0x01, 0x00} + kLine, 1, 1},
        RepairCase{"UnknownFillTypeFirst", kShapeHead + Bytes{0x01, 0x44, 0xFF, 0x01, 0x00} + kLine,
                   kShapeHead + Bytes{0x01, 0x44, 0xFF, 0x01, 0x00} + kLine, 0, 1},
        // NumGradients is the low four bits: 0x42 is two records, 10 bytes.
        RepairCase{"GradientCountIsLowFourBits",
                   kShapeHead + Bytes{0xFF, 0x01, 0x00, 0x10, 0x00} + kGradient + Bytes{0xFF, 0x01, 0x00} + kLine,
                   kShapeHead + Bytes{0x01, 0x10, 0x00} + kGradient + Bytes{0x01} + kLine, 2},
        // A focal gradient: the gradient, then its FocalPoint (FIXED8).
        RepairCase{"FocalGradient",
                   kShapeHead + Bytes{0xFF, 0x01, 0x00, 0x13, 0x00} + kGradient + Bytes{0x80, 0xFF} +
                       Bytes{0xFF, 0x01, 0x00} + kLine,
                   kShapeHead + Bytes{0x01, 0x13, 0x00} + kGradient + Bytes{0x80, 0xFF} + Bytes{0x01} + kLine, 2},
        RepairCase{"BitmapFill",
                   kShapeHead + Bytes{0xFF, 0x01, 0x00, 0x41} + U16(7) + Bytes{0x84, 0x04, 0x00},
                   kShapeHead + Bytes{0x01, 0x41} + U16(7) + Bytes{0x84, 0x04, 0x00}, 1},
        // The last field of the body: nothing behind it moves.
        RepairCase{"CountFieldEndsBody", kShapeHead + Bytes{0x00, 0xFF, 0x00, 0x00},
                   kShapeHead + Bytes{0x00, 0x00}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefineShape3Repair, StylesPastTheEndRaise) {
  // The last: 15 gradient records announced, after a count already repaired.
  for (const Bytes& input : {Shape3Body({0x03}, 2, {0x00}, 0, {}), kShapeHead + Bytes{0xFF, 0x01},
                             kShapeHead, kShapeHead + Bytes{0xFF, 0x01, 0x00, 0x10, 0x00, 0x4F} + kLine}) {
    ByteBuffer body{std::span<const uint8_t>(input)};
    RepairState state;
    EXPECT_THROW(FixDefineShape3(body, state), OutOfRangeError);
  }
  for (const Bytes& input : {MorphBody(40, {0x02}, 1, {0x00}, 0, {}), U16(2) + Bytes{0x00, 0x00, 0x05}}) {
    ByteBuffer body{std::span<const uint8_t>(input)};
    RepairState state;
    EXPECT_THROW(FixDefineMorphShape(body, state), OutOfRangeError);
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
  EXPECT_EQ(state.TagsLeft, c.left);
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
        // MORPHGRADIENT records are 10 bytes: 0x42 covers 20.
        RepairCase{"MorphGradient",
                   U16(2) + Bytes{0x00, 0x00} + U32(700) + Bytes{0x01, 0x12, 0x00, 0x00} + kMorphGradient +
                       Bytes{0xFF, 0x00, 0x00},
                   U16(2) + Bytes{0x00, 0x00} + U32(698) + Bytes{0x01, 0x12, 0x00, 0x00} + kMorphGradient +
                       Bytes{0x00},
                   1},
        // A morph focal gradient: a FocalPoint for the start and one for the end.
        RepairCase{"MorphFocalGradient",
                   U16(2) + Bytes{0x00, 0x00} + U32(50) + Bytes{0xFF, 0x01, 0x00, 0x13, 0x00, 0x00} + kMorphGradient +
                       Bytes{0x80, 0xFF, 0x40, 0xFF} + Bytes{0xFF, 0x01, 0x00} + Repeat({0xFF}, 12),
                   U16(2) + Bytes{0x00, 0x00} + U32(46) + Bytes{0x01, 0x13, 0x00, 0x00} + kMorphGradient +
                       Bytes{0x80, 0xFF, 0x40, 0xFF} + Bytes{0x01} + Repeat({0xFF}, 12),
                   2},
        // Offset spans the repaired count; the rest stays as it is.
        RepairCase{"MorphUnknownFillType",
                   U16(2) + Bytes{0x00, 0x00} + U32(50) + Bytes{0xFF, 0x02, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x20,
                                                              0xFF, 0x01, 0x00},
                   U16(2) + Bytes{0x00, 0x00} + U32(48) + Bytes{0x02, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x20, 0xFF, 0x01,
                                                              0x00},
                   1, 1},
        RepairCase{"MorphBitmap",
                   U16(2) + Bytes{0x00, 0x00} + U32(50) + Bytes{0xFF, 0x01, 0x00, 0x40} + U16(3) +
                       Bytes{0x00, 0x00, 0x00},
                   U16(2) + Bytes{0x00, 0x00} + U32(48) + Bytes{0x01, 0x40} + U16(3) +
                       Bytes{0x00, 0x00, 0x00},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// An SWF 8 movie's shapes as its tools write them: gradients with spread and
// interpolation modes, a focal gradient in each tag kind; the head counts
// widened or not.
Bytes Count(uint8_t count, bool wide) { return wide ? Bytes{0xFF, count, 0x00} : Bytes{count}; }

Bytes GradientRecords(int records, int copies) {
  Bytes out;
  for (int i = 0; i < records * copies; ++i) out = out + Bytes{static_cast<uint8_t>(i * 85), 0x10, 0x20, 0x30, 0xFF};
  return out;
}

Bytes Swf8Shape3(bool wide) {
  return U16(1) + Bytes{0x00} + Count(3, wide) +
         Bytes{0x10, 0x00, 0x52} + GradientRecords(2, 1) +                // linear: reflect, linear RGB
         Bytes{0x12, 0x00, 0x83} + GradientRecords(3, 1) +                // radial: repeat
         Bytes{0x13, 0x00, 0x92} + GradientRecords(2, 1) + Bytes{0x80, 0xFF} +  // focal point -0.5
         Count(2, wide) + kLine + kLine + Bytes{0x22, 0x00};
}

Bytes Swf8Morph(bool wide) {
  const Bytes styles = Count(2, wide) + Bytes{0x10, 0x00, 0x00, 0x52} + GradientRecords(2, 2) +
                       Bytes{0x13, 0x00, 0x00, 0x41} + GradientRecords(1, 2) + Bytes{0x80, 0xFF, 0x00, 0xFF} +
                       Count(1, wide) + U16(20) + U16(30) + Bytes{1, 2, 3, 0xFF, 4, 5, 6, 0xFF};
  // Offset: the styles and StartEdges (its bits byte and an EndShapeRecord).
  return U16(2) + Bytes{0x00, 0x00} + U32(static_cast<uint32_t>(styles.size() + 2)) + styles +
         Bytes{0x22, 0x00, 0x00, 0x00};
}

TEST(HeadRepair, ReadsAnSwf8MovieAsTheFormatDoes) {
  for (const char signature : {'F', 'C'}) {
    const auto movie = [&](bool wide) {
      return testing::MakeMovie(
          testing::PlainBody({{32, Swf8Shape3(wide)}, {46, Swf8Morph(wide)}, {0, {}}}), signature, 8);
    };
    testing::RecordingLog log;
    const MovieRepairResult result = RepairMovieBytes(movie(true), log);
    ASSERT_EQ(result.outcome, MovieOutcome::kRepaired) << signature;
    EXPECT_EQ(result.FixCount, 4);
    EXPECT_EQ(result.TagsLeft, 0);
    Bytes copy(result.header.View().begin(), result.header.View().end());
    copy = copy + Bytes(result.body.View().begin(), result.body.View().end());
    EXPECT_EQ(copy, movie(false)) << signature;
    EXPECT_EQ(log.Lines().back(), "4箇所を修正しました");
  }
}

TEST(HeadRepair, AnUnknownFillTypeEndsItsTagAfterTheCountsBeforeIt) {
  // 0x20 is no fill type: behind it the fill styles, the line count and the
  // shape records cannot be found. The next tag is read as always.
  const Bytes stops = kShapeHead + Bytes{0xFF, 0x02, 0x00, 0x00, 1, 2, 3, 4, 0x20, 0xFF, 0x01, 0x00} + kLine;
  const Bytes stopped = kShapeHead + Bytes{0x02, 0x00, 1, 2, 3, 4, 0x20, 0xFF, 0x01, 0x00} + kLine;
  const Bytes next = Shape3Body({0xFF, 0x01, 0x00}, 1, {0xFF, 0x01, 0x00}, 1);
  const Bytes nextFixed = Shape3Body({0x01}, 1, {0x01}, 1);
  testing::RecordingLog log;
  const MovieRepairResult result =
      RepairMovieBytes(testing::MakeMovie(testing::PlainBody({{32, stops}, {32, next}, {0, {}}})), log);
  ASSERT_EQ(result.outcome, MovieOutcome::kRepaired);
  EXPECT_EQ(result.FixCount, 3);
  EXPECT_EQ(result.TagsLeft, 1);
  EXPECT_EQ(Bytes(result.body.View().begin(), result.body.View().end()),
            testing::PlainBody({{32, stopped}, {32, nextFixed}, {0, {}}}));
  // Counted, but the file gets its usual lines: the scan line, then the count.
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "スキャン中・・・100%");
  EXPECT_EQ(lines.back(), "3箇所を修正しました");
}

// The field at index 1, FF 07 00, becomes the single byte 7, and the bytes behind it move down two
// places, so 7 bytes become 5.
TEST(ShrinkCountField, MovesTheRestDownAndCounts) {
  ByteBuffer buf{9, 0xFF, 0x07, 0x00, 1, 2, 3};
  RepairState state;
  ShrinkCountField(buf, 1, 7, state);
  EXPECT_EQ(buf, (ByteBuffer{9, 7, 1, 2, 3}));
  EXPECT_EQ(state.FixCount, 1);
}

}  // namespace
}  // namespace sorvane
