#include "swf/shape_repair.h"

#include <cstring>

#include "swf/field_codec.h"

namespace sorvane {
namespace {

// A count field's first byte when the UI16 count follows it.
constexpr int32_t kExtendedCountMarker = 0xFF;
// The largest count the one-byte form can hold.
constexpr int32_t kLargestShortCount = 254;

// FillStyleType values, the same for both tags.
constexpr int32_t kFillSolid = 0x00;
constexpr int32_t kFillLinearGradient = 0x10;
constexpr int32_t kFillRadialGradient = 0x12;
constexpr int32_t kFillFirstBitmap = 0x40;
constexpr int32_t kFillLastBitmap = 0x43;

// How a style record of one tag kind is laid out. A morph style holds a start
// and an end value wherever DefineShape3 holds one, and its gradient records
// are twice as long; apart from that the two records have the same shape.
struct StyleLayout {
  int32_t copies;                                    // 1 for DefineShape3, 2 for a morph shape
  void (*skip_gradient)(const ByteBuffer&, ReadPos&);  // SkipGradient or SkipMorphGradient
};

constexpr StyleLayout kShape3Styles{1, SkipGradient};
constexpr StyleLayout kMorphStyles{2, SkipMorphGradient};

// FILLSTYLE or MORPHFILLSTYLE: the type byte, then what the type announces.
// A type outside the table is its type byte alone.
void SkipFillStyle(const ByteBuffer& body, ReadPos& pos, const StyleLayout& layout) {
  const int32_t type = ReadUI8(body, pos);
  if (type == kFillSolid) {
    for (int32_t i = 0; i < layout.copies; ++i) ReadUI32(body, pos);  // Color (RGBA)
  } else if (type == kFillLinearGradient || type == kFillRadialGradient) {
    for (int32_t i = 0; i < layout.copies; ++i) SkipMatrix(body, pos);  // GradientMatrix
    layout.skip_gradient(body, pos);
  } else if (type >= kFillFirstBitmap && type <= kFillLastBitmap) {
    ReadUI16(body, pos);                                                // BitmapId
    for (int32_t i = 0; i < layout.copies; ++i) SkipMatrix(body, pos);  // BitmapMatrix
  }
}

// LINESTYLE (Width, Color) or MORPHLINESTYLE (StartWidth, EndWidth, StartColor, EndColor).
void SkipLineStyle(const ByteBuffer& body, ReadPos& pos, const StyleLayout& layout) {
  for (int32_t i = 0; i < layout.copies; ++i) ReadUI16(body, pos);
  for (int32_t i = 0; i < layout.copies; ++i) ReadUI32(body, pos);
}

struct CountField {
  int32_t count;
  bool repaired;
};

// Reads the count field at pos, shortening it to one byte when it is extended
// and small enough; pos ends behind the field as it now stands.
CountField ReadCountField(ByteBuffer& body, ReadPos& pos, RepairState& state) {
  const ReadPos countPos = pos;
  int32_t count = ReadUI8(body, pos);
  if (count != kExtendedCountMarker) return {count, false};
  count = ReadUI16(body, pos);
  if (count > kLargestShortCount) return {count, false};
  ShrinkCountField(body, countPos, count, state);
  pos = CheckedAdd(countPos, 1);
  return {count, true};
}

// The two style arrays at pos: fill styles, then line styles. Returns the
// number of count fields shortened (0, 1 or 2).
int32_t RepairStyleArrays(ByteBuffer& body, ReadPos& pos, const StyleLayout& layout,
                          RepairState& state) {
  const CountField fills = ReadCountField(body, pos, state);
  for (int32_t i = 0; i < fills.count; ++i) SkipFillStyle(body, pos, layout);
  const CountField lines = ReadCountField(body, pos, state);
  for (int32_t i = 0; i < lines.count; ++i) SkipLineStyle(body, pos, layout);
  return (fills.repaired ? 1 : 0) + (lines.repaired ? 1 : 0);
}

// Offset spans both style arrays, so each shortened field brings EndEdges two
// bytes nearer. The field is unsigned in the format: lower it modulo 2^32.
void LowerMorphOffset(ByteBuffer& body, ReadPos offsetPos, int32_t offset, int32_t repairs) {
  const auto lowered = static_cast<uint32_t>(offset) - 2u * static_cast<uint32_t>(repairs);
  PutUI32(static_cast<int32_t>(lowered), body.At(offsetPos + 3), body.At(offsetPos + 2),
          body.At(offsetPos + 1), body.At(offsetPos));
}

}  // namespace

void FixDefineShape3(ByteBuffer& body, RepairState& state) {
  ReadPos pos = 0;
  ReadUI16(body, pos);  // ShapeId
  SkipRect(body, pos);  // ShapeBounds
  RepairStyleArrays(body, pos, kShape3Styles, state);
}

void FixDefineMorphShape(ByteBuffer& body, RepairState& state) {
  ReadPos pos = 0;
  ReadUI16(body, pos);  // CharacterId
  SkipRect(body, pos);  // StartBounds
  SkipRect(body, pos);  // EndBounds
  const ReadPos offsetPos = pos;
  const int32_t offset = ReadUI32(body, pos);
  const int32_t repairs = RepairStyleArrays(body, pos, kMorphStyles, state);
  LowerMorphOffset(body, offsetPos, offset, repairs);
}

void ShrinkCountField(ByteBuffer& buf, ReadPos countPos, int32_t count, RepairState& state) {
  buf.CheckRange(countPos, 3);
  buf.At(countPos + 1) = static_cast<uint8_t>(count);
  const ReadPos positions[] = {countPos};
  ApplyCountEdits(buf, positions, -1, state);
}

void ApplyCountEdits(ByteBuffer& buf, std::span<const ReadPos> countPositions, ReadPos offsetPos,
                     RepairState& state) {
  if (countPositions.empty()) return;
  int32_t offset = 0;
  if (offsetPos >= 0) {
    ReadPos p = offsetPos;
    offset = ReadUI32(buf, p);
  }
  uint8_t* data = buf.Data();
  // Each field keeps its first byte, which takes the count; the two bytes of
  // its UI16 go, and what stands between two fields moves down as one block.
  ReadPos write = 0;
  ReadPos read = 0;
  for (const ReadPos at : countPositions) {
    buf.CheckRange(at, 3);
    if (at < read) throw OverflowError("count fields overlap");
    if (write != read) std::memmove(data + write, data + read, static_cast<size_t>(at - read));
    write += at - read;
    data[write++] = data[at + 1];  // the count, 0..254: the UI16's low byte
    read = at + 3;
    state.FixCount = CheckedAdd(state.FixCount, 1);
  }
  std::memmove(data + write, data + read, static_cast<size_t>(buf.Size() - read));
  buf.Resize(write + (buf.Size() - read));
  if (offsetPos >= 0) {
    LowerMorphOffset(buf, offsetPos, offset, static_cast<int32_t>(countPositions.size()));
  }
}

void SkipGradient(const ByteBuffer& buf, ReadPos& pos) {
  const int32_t records = ReadUI8(buf, pos);  // NumGradients: the whole byte
  for (int32_t i = 0; i < records; ++i) {
    ReadUI8(buf, pos);   // Ratio
    ReadUI32(buf, pos);  // Color
  }
}

void SkipMorphGradient(const ByteBuffer& buf, ReadPos& pos) {
  const int32_t records = ReadUI8(buf, pos);
  for (int32_t i = 0; i < records; ++i) {
    ReadUI8(buf, pos);   // StartRatio
    ReadUI32(buf, pos);  // StartColor
    ReadUI8(buf, pos);   // EndRatio
    ReadUI32(buf, pos);  // EndColor
  }
}

}  // namespace sorvane
