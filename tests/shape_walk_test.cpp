// The deep repair: crafted shapes of every kind, read to their last record,
// checked against the repair and against the tests' own reading of shapes.
#include "swf/shape_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "movie/movie_repair.h"
#include "swf/shape_repair.h"
#include "tests/support/repair_properties.h"
#include "tests/support/shape_reading.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

using namespace sorvane::testing;

Bytes ToBytes(const ByteBuffer& b) { return Bytes(b.View().begin(), b.View().end()); }

bool IsMorph(int code) { return code == 46 || code == 84; }
size_t ColorBytes(int code) { return code == 22 ? 3 : 4; }

Bytes Colors(int code, int copies) {
  Bytes out;
  for (size_t i = 0; i < ColorBytes(code) * static_cast<size_t>(copies); ++i) {
    out.push_back(static_cast<uint8_t>(0xF0 + i));  // 0xFF among them: no count field
  }
  return out;
}

Bytes SolidFill(int code) { return Bytes{0x00} + Colors(code, IsMorph(code) ? 2 : 1); }

Bytes PlainLine(int code) {
  Bytes out = U16(20);
  if (IsMorph(code)) out = out + U16(40);
  if (code == 83 || code == 84) out = out + Bytes{0x00, 0x00};  // the two flag bytes
  return out + Colors(code, IsMorph(code) ? 2 : 1);
}

// A MATRIX with scale and translate fields that end inside a byte.
Bytes ScaledMatrix() {
  BitWriter w;
  w.Put(1, 1);
  w.Put(3, 5);
  w.Put(5, 3);
  w.Put(2, 3);
  w.Put(0, 1);
  w.Put(4, 5);
  w.Put(7, 4);
  w.Put(9, 4);
  w.Align();
  return w.bytes();
}

// A RECT of 10-bit fields (45 bits).
Bytes Bounds() {
  BitWriter w;
  w.Put(10, 5);
  for (uint32_t v : {1u, 1000u, 3u, 999u}) w.Put(v, 10);
  w.Align();
  return w.bytes();
}

struct Styles {
  std::vector<Bytes> fills;
  std::vector<Bytes> lines;
};

struct ShapePlan {
  int code = 32;
  Styles head;
  std::vector<Styles> newStyles;  // one StyleChangeRecord with NewStyles each
  // Count fields written in the extended form: 0 the head fills, 1 the head
  // lines, 2 + 2i and 3 + 2i those of the i-th NewStyles record.
  std::set<int> wide;
  bool endRecord = true;
  std::optional<uint32_t> offset;  // a morph Offset in place of the true one
};

Bytes Count(size_t n, bool wide) {
  if (wide) return Bytes{0xFF} + U16(static_cast<uint32_t>(n));
  return Bytes{static_cast<uint8_t>(n)};
}

Bytes StyleArrays(const Styles& styles, const std::set<int>& wide, int first) {
  Bytes out = Count(styles.fills.size(), wide.count(first) > 0);
  for (const Bytes& f : styles.fills) out = out + f;
  out = out + Count(styles.lines.size(), wide.count(first + 1) > 0);
  for (const Bytes& l : styles.lines) out = out + l;
  return out;
}

// MoveTo with FillStyle0, a general and a curved edge, each block of
// NewStyles followed by a vertical edge, then the EndShapeRecord.
Bytes Records(const ShapePlan& plan, bool wide, uint32_t bits) {
  BitWriter w;
  w.Put(bits, 4);
  w.Put(bits, 4);
  w.Put(0b000011, 6);  // StyleChangeRecord: FillStyle0, MoveTo
  w.Put(7, 5);
  w.PutSigned(-3, 7);
  w.PutSigned(5, 7);
  w.Put(1, bits);
  w.Put(0b11, 2);  // straight
  w.Put(3, 4);
  w.Put(1, 1);  // GeneralLineFlag
  w.PutSigned(-7, 5);
  w.PutSigned(9, 5);
  w.Put(0b10, 2);  // curved
  w.Put(2, 4);
  for (int32_t v : {1, -2, 3, -4}) w.PutSigned(v, 4);
  const std::set<int> none;
  for (size_t i = 0; i < plan.newStyles.size(); ++i) {
    w.Put(0b011000, 6);  // StyleChangeRecord: NewStyles, LineStyle
    w.Put(1, bits);
    w.Append(StyleArrays(plan.newStyles[i], wide ? plan.wide : none, 2 + 2 * static_cast<int>(i)));
    w.Put(bits, 4);
    w.Put(bits, 4);
    w.Put(0b11, 2);  // straight
    w.Put(0, 4);
    w.Put(0b01, 2);  // GeneralLineFlag 0, VertLineFlag 1
    w.PutSigned(-1, 2);
  }
  if (plan.endRecord) {
    w.Put(0, 6);
    w.Align();
  } else {
    w.AlignWithOnes();  // the padding reads as the start of an edge that never ends
  }
  return w.bytes();
}

Bytes Build(const ShapePlan& plan, bool wide) {
  const std::set<int> none;
  const Bytes arrays = StyleArrays(plan.head, wide ? plan.wide : none, 0);
  Bytes body = U16(7) + Bounds();
  if (!IsMorph(plan.code)) {
    if (plan.code == 83) body = body + Bounds() + Bytes{0x01};
    return body + arrays + Records(plan, wide, 2);
  }
  body = body + Bounds();
  if (plan.code == 84) body = body + Bounds() + Bounds() + Bytes{0x02};
  const Bytes start = Records(plan, wide, 2);
  ShapePlan endPlan;  // EndEdges: no fill bits, no NewStyles
  const Bytes end = Records(endPlan, false, 0);
  const auto offset = static_cast<uint32_t>(arrays.size() + start.size());
  return body + U32(plan.offset.value_or(offset)) + arrays + start + end;
}

struct DeepCase {
  std::string name;
  ShapePlan plan;
  friend void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }
};

Styles Plain(int code, int fills, int lines) {
  Styles s;
  for (int i = 0; i < fills; ++i) s.fills.push_back(SolidFill(code));
  for (int i = 0; i < lines; ++i) s.lines.push_back(PlainLine(code));
  return s;
}

std::vector<DeepCase> DeepCases() {
  std::vector<DeepCase> cases;
  for (int code : {22, 32, 83, 46, 84}) {
    const std::string kind = "Tag" + std::to_string(code);
    auto add = [&](const std::string& place, std::set<int> wide, int newStyles) {
      ShapePlan plan;
      plan.code = code;
      plan.head = Plain(code, 2, 1);
      for (int i = 0; i < newStyles; ++i) plan.newStyles.push_back(Plain(code, 1 + i, 2));
      plan.wide = std::move(wide);
      cases.push_back({kind + place, plan});
    };
    add("HeadFill", {0}, 0);
    add("HeadLine", {1}, 0);
    if (IsMorph(code)) continue;  // NewStyles belong to the other shapes only
    add("NewStylesFill", {2}, 1);
    add("NewStylesLine", {3}, 1);
    add("TwoNewStyles", {0, 2, 3, 4, 5}, 2);
  }

  ShapePlan gradient;  // SpreadMode 1 and 2 records: 0x42
  gradient.head.fills = {Bytes{0x10} + ScaledMatrix() + Bytes{0x42} + Bytes{0, 1, 2, 3, 4} +
                         Bytes{255, 5, 6, 7, 8}};
  gradient.head.lines = {PlainLine(32)};
  gradient.wide = {0, 1};
  cases.push_back({"GradientSpreadBits", gradient});

  for (int code : {32, 83}) {
    ShapePlan focal;
    focal.code = code;
    focal.head.fills = {Bytes{0x13} + ScaledMatrix() + Bytes{0x02} + Bytes{0, 1, 2, 3, 4} +
                            Bytes{255, 5, 6, 7, 8} + Bytes{0x80, 0xFF},
                        SolidFill(code)};
    focal.head.lines = {PlainLine(code)};
    focal.newStyles = {Plain(code, 1, 1)};
    focal.wide = {0, 1, 3};
    cases.push_back({"FocalFill" + std::to_string(code), focal});
  }

  ShapePlan lineFill;  // HasFillFlag: a gradient fill in place of the colour
  lineFill.code = 83;
  lineFill.head = Plain(83, 1, 0);
  lineFill.head.lines = {U16(20) + Bytes{0x08, 0x00} + Bytes{0x12} + ScaledMatrix() + Bytes{0x01} +
                         Bytes{0, 1, 2, 3, 4}};
  lineFill.newStyles = {lineFill.head};
  lineFill.wide = {1, 2, 3};
  cases.push_back({"LineStyle2WithFill", lineFill});

  ShapePlan miter;  // JoinStyle 2: MiterLimitFactor before the colour
  miter.code = 83;
  miter.head = Plain(83, 1, 0);
  miter.head.lines = {U16(20) + Bytes{0x20, 0x00} + U16(0xFF) + Bytes{1, 2, 3, 4}};
  miter.wide = {1};
  cases.push_back({"LineStyle2WithMiter", miter});

  ShapePlan morph2;  // both head counts: Offset down by 4
  morph2.code = 84;
  morph2.head.fills = {SolidFill(84),
                       Bytes{0x10} + ScaledMatrix() + ScaledMatrix() + Bytes{0x01} + Bytes(10, 0x33)};
  morph2.head.lines = {U16(20) + U16(30) + Bytes{0x28, 0x00} + U16(3) + SolidFill(84),
                       PlainLine(84)};
  morph2.wide = {0, 1};
  cases.push_back({"MorphShape2OffsetMoves", morph2});
  return cases;
}

class DeepRepair : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepRepair, ShortensEveryExtendedCount) {
  const ShapePlan& plan = GetParam().plan;
  const Bytes input = Build(plan, true);
  const Bytes expected = Build(plan, false);

  ByteBuffer body{std::span<const uint8_t>(input)};
  RepairState state;
  ASSERT_TRUE(RepairShapeTagDeep(plan.code, body, state));
  EXPECT_EQ(body, ByteBuffer(std::span<const uint8_t>(expected)));
  EXPECT_EQ(state.FixCount, static_cast<int32_t>(plan.wide.size()));
  EXPECT_EQ(state.TagsLeft, 0);

  // The tests' own reading finds the same fields, and none left behind.
  const std::optional<ShapeCounts> before = ReadShapeCounts(plan.code, input);
  const std::optional<ShapeCounts> after = ReadShapeCounts(plan.code, expected);
  ASSERT_TRUE(before && after);
  std::vector<ReadPos> extended;
  for (const CountFieldAt& f : before->fields) {
    if (f.extended) extended.push_back(static_cast<ReadPos>(f.pos));
  }
  const ShapeWalk whole = WalkShapeTag(plan.code, ByteBuffer(std::span<const uint8_t>(input)));
  EXPECT_EQ(whole.shortenable, extended);
  // The walk to the heads' depth finds what the whole walk finds there.
  const ShapeWalk heads = WalkShapeTag(plan.code, ByteBuffer(std::span<const uint8_t>(input)), ShapeDepth::kHeads);
  EXPECT_TRUE(heads.done() && heads.headsRead);
  EXPECT_EQ(heads.shortenable,
            std::vector<ReadPos>(whole.shortenable.begin(), whole.shortenable.begin() + whole.headFields));
  EXPECT_EQ(whole.headFields, static_cast<int32_t>(plan.wide.count(0) + plan.wide.count(1)));
  for (const CountFieldAt& f : after->fields) EXPECT_FALSE(f.extended) << f.pos;
  EXPECT_EQ(after->fields.size(), before->fields.size());
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepRepair, ::testing::ValuesIn(DeepCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DeepRepair, LeavesAnExtendedCountOf255AndReadsItsStyles) {
  ShapePlan plan;
  plan.code = 83;
  plan.head = Plain(83, 255, 1);
  plan.wide = {0, 1};
  const Bytes input = Build(plan, true);
  ByteBuffer body{std::span<const uint8_t>(input)};
  RepairState state;
  ASSERT_TRUE(RepairShapeTagDeep(83, body, state));
  EXPECT_EQ(state.FixCount, 1);
  EXPECT_EQ(body.Size() + 2, static_cast<int32_t>(input.size()));
  // ShapeId, ShapeBounds, EdgeBounds, the flags byte: then the fill count, 255 as it was.
  EXPECT_EQ(body.At(2 + 2 * static_cast<int32_t>(Bounds().size()) + 1), 0xFF);
  EXPECT_EQ(body.At(2 + 2 * static_cast<int32_t>(Bounds().size()) + 2), 0xFF);
}

// Movies with one shape tag that the deep walk cannot read whole: the copy is
// what the default repair makes, and the log says that one tag was left.
struct SafetyCase {
  std::string name;
  int code;
  Bytes body;
  WalkEnd end;                // why the whole walk ends
  bool stopsInHeads = false;  // the default repair stops too, and counts it
  friend void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<SafetyCase> SafetyCases() {
  std::vector<SafetyCase> cases;
  ShapePlan shape3;
  shape3.head = Plain(32, 2, 1);
  shape3.newStyles = {Plain(32, 1, 1)};
  shape3.wide = {0, 1, 2};
  Bytes cut = Build(shape3, true);
  cut.resize(cut.size() - 3);
  cases.push_back({"RecordsPastTheTag", 32, cut, WalkEnd::kPastEnd});
  ShapePlan open = shape3;
  open.endRecord = false;
  cases.push_back({"NoEndShapeRecord", 32, Build(open, true), WalkEnd::kPastEnd});
  ShapePlan shape4 = shape3;
  shape4.code = 83;
  shape4.head = Plain(83, 2, 1);
  shape4.newStyles = {Plain(83, 1, 1)};
  Bytes cut4 = Build(shape4, true);
  cut4.resize(cut4.size() - 1);
  cases.push_back({"Shape4RecordsPastTheTag", 83, cut4, WalkEnd::kPastEnd});
  ShapePlan morph;
  morph.code = 46;
  morph.head = Plain(46, 1, 1);
  morph.newStyles = {Plain(46, 1, 1)};
  morph.wide = {0, 1};
  cases.push_back({"NewStylesInAMorphShape", 46, Build(morph, true), WalkEnd::kMalformed});
  ShapePlan far = morph;
  far.newStyles.clear();
  far.offset = 0x7FFFFFF0;
  cases.push_back({"OffsetOutsideTheTag", 46, Build(far, true), WalkEnd::kMalformed});
  ShapePlan near = far;
  near.offset = 3;
  cases.push_back({"OffsetShortOfEndEdges", 46, Build(near, true), WalkEnd::kMalformed});
  ShapePlan unknown;
  unknown.head.fills = {Bytes{0x44, 0x01}};
  unknown.head.lines = {PlainLine(32)};
  unknown.wide = {0, 1};
  cases.push_back({"UndefinedFillType", 32, Build(unknown, true), WalkEnd::kUnknownFill, true});
  return cases;
}

struct MovieRun {
  MovieRepairResult result;
  std::vector<std::string> lines;
};

MovieRun RepairIn(RepairMode mode, const Bytes& file) {
  RecordingLog log;
  MovieRun run{RepairMovieBytes(file, log, RepairResources{.mode = mode}), {}};
  run.lines = log.Lines();
  return run;
}

class DeepSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(DeepSafety, GivesTheDefaultRepairAndSaysSo) {
  const SafetyCase& c = GetParam();
  ASSERT_FALSE(ReadShapeCounts(c.code, c.body));
  const ShapeWalk walk = WalkShapeTag(c.code, ByteBuffer(std::span<const uint8_t>(c.body)));
  EXPECT_EQ(walk.end, c.end);
  EXPECT_EQ(walk.headsRead, !c.stopsInHeads);
  const Bytes movie = MakeMovie(PlainBody({Tag{1, {}}, Tag{c.code, c.body}, Tag{0, {}}}));
  const MovieRun plain = RepairIn(RepairMode::kDefault, movie);
  const MovieRun deep = RepairIn(RepairMode::kDeep, movie);
  EXPECT_EQ(deep.result.outcome, plain.result.outcome);
  EXPECT_EQ(deep.result.FixCount, plain.result.FixCount);
  EXPECT_EQ(deep.result.header, plain.result.header);
  EXPECT_EQ(deep.result.body, plain.result.body);
  // The tag is counted once; only the deep mode says so in a line.
  EXPECT_EQ(plain.result.TagsLeft, c.stopsInHeads ? 1 : 0);
  std::vector<std::string> expected = plain.lines;
  expected.insert(expected.end() - 1, "深部修正を見送ったタグ：1個");
  EXPECT_EQ(deep.lines, expected);
  EXPECT_EQ(CheckNeverWorse(movie), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepSafety, ::testing::ValuesIn(SafetyCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DeepMovie, RepairsEveryKindAndTheDefaultStaysWhereItStops) {
  std::vector<Tag> wide;
  std::vector<Tag> fixed;
  std::vector<Tag> plainWide;  // the rows of one kind and place each
  int widened = 0;
  int headOf32And46 = 0;
  for (const DeepCase& c : DeepCases()) {
    wide.push_back({c.plan.code, Build(c.plan, true)});
    fixed.push_back({c.plan.code, Build(c.plan, false)});
    widened += static_cast<int>(c.plan.wide.size());
    if (c.name.rfind("Tag", 0) != 0) continue;
    plainWide.push_back(wide.back());
    if (c.plan.code == 32 || c.plan.code == 46) {
      headOf32And46 += static_cast<int>(c.plan.wide.count(0) + c.plan.wide.count(1));
    }
  }
  for (auto* tags : {&wide, &fixed, &plainWide}) tags->push_back({0, {}});
  const Bytes movie = MakeMovie(PlainBody(wide), 'C');
  EXPECT_EQ(CheckNeverWorse(movie), "");

  const MovieRun deep = RepairIn(RepairMode::kDeep, movie);
  ASSERT_EQ(deep.result.outcome, MovieOutcome::kRepaired);
  EXPECT_EQ(deep.result.FixCount, widened);
  EXPECT_EQ(deep.lines.back(), std::to_string(widened) + "箇所を修正しました");
  EXPECT_EQ(ToBytes(deep.result.header) + ToBytes(deep.result.body), Normalized(MakeMovie(PlainBody(fixed), 'C')));

  // The default repair reaches the heads of DefineShape3 and DefineMorphShape
  // only, and has no line of the deep mode.
  const MovieRun plain = RepairIn(RepairMode::kDefault, MakeMovie(PlainBody(plainWide)));
  EXPECT_EQ(plain.result.FixCount, headOf32And46);
  for (const std::string& line : plain.lines) EXPECT_EQ(line.find("深部"), std::string::npos);

  // A gradient byte with its spread bits set holds two records in its low
  // four bits, in both modes.
  ShapePlan gradient = DeepCases()[0].plan;
  for (const DeepCase& c : DeepCases()) {
    if (c.name == "GradientSpreadBits") gradient = c.plan;
  }
  const Bytes gradientMovie = MakeMovie(PlainBody({Tag{32, Build(gradient, true)}, Tag{0, {}}}));
  const Bytes gradientFixed = MakeMovie(PlainBody({Tag{32, Build(gradient, false)}, Tag{0, {}}}));
  for (const RepairMode mode : {RepairMode::kDefault, RepairMode::kDeep}) {
    const MovieRun run = RepairIn(mode, gradientMovie);
    EXPECT_EQ(run.result.FixCount, 2);
    EXPECT_EQ(ToBytes(run.result.header) + ToBytes(run.result.body), gradientFixed);
  }
}

TEST(DeepMovie, WidenedShapesComeBackWhole) {
  // The tests' widener is the inverse of the deep repair on every kind.
  for (const DeepCase& c : DeepCases()) {
    const Bytes fixed = Build(c.plan, false);
    int n = 0;
    const Bytes wide = WidenShapeCounts(c.plan.code, fixed, n);
    ByteBuffer body{std::span<const uint8_t>(wide)};
    RepairState state;
    ASSERT_TRUE(RepairShapeTagDeep(c.plan.code, body, state)) << c.name;
    EXPECT_EQ(state.FixCount, n) << c.name;
    EXPECT_EQ(body, ByteBuffer(std::span<const uint8_t>(fixed))) << c.name;
  }
}

}  // namespace
}  // namespace sorvane
