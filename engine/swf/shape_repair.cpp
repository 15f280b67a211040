#include "swf/shape_repair.h"

#include <cstring>

#include "swf/field_codec.h"

namespace sorvane {
namespace {

// Offset spans both style arrays, so each shortened field brings EndEdges two
// bytes nearer. The field is unsigned in the format: lower it modulo 2^32.
void LowerMorphOffset(ByteBuffer& body, ReadPos offsetPos, int32_t offset, int32_t repairs) {
  const auto lowered = static_cast<uint32_t>(offset) - 2u * static_cast<uint32_t>(repairs);
  PutUI32(static_cast<int32_t>(lowered), body.At(offsetPos + 3), body.At(offsetPos + 2),
          body.At(offsetPos + 1), body.At(offsetPos));
}

// The default repair from a walk that read the head style arrays or ended
// inside them: the counts found there are shortened. Head styles that run
// past the end of the body make the tag damaged; a walk that stopped at an
// unknown fill type repairs what it found before it.
void RepairHeads(ByteBuffer& body, const ShapeWalk& walk, RepairState& state) {
  if (!walk.headsRead && walk.end == WalkEnd::kPastEnd) {
    throw OutOfRangeError("the style arrays run past the end of the tag");
  }
  const std::span<const ReadPos> heads(walk.shortenable.data(), static_cast<size_t>(walk.headFields));
  ApplyCountEdits(body, heads, walk.offsetPos, state);
}

// The default repair of a DefineShape3 or DefineMorphShape body.
void FixHeads(int32_t code, ByteBuffer& body, RepairState& state) {
  WalkShapeTag(code, body, ShapeDepth::kHeads, state.walk);
  RepairHeads(body, state.walk, state);
  if (!state.walk.done()) state.TagsLeft = CheckedAdd(state.TagsLeft, 1);
}

}  // namespace

void FixDefineShape3(ByteBuffer& body, RepairState& state) { FixHeads(kTagDefineShape3, body, state); }

void FixDefineMorphShape(ByteBuffer& body, RepairState& state) {
  FixHeads(kTagDefineMorphShape, body, state);
}

bool RepairShapeTagDeep(int32_t code, ByteBuffer& body, RepairState& state) {
  ShapeWalk& walk = state.walk;
  WalkShapeTag(code, body, ShapeDepth::kWhole, walk);
  if (walk.done()) {
    ApplyCountEdits(body, walk.shortenable, walk.offsetPos, state);
    return true;
  }
  state.TagsLeft = CheckedAdd(state.TagsLeft, 1);
  // The walk read the heads as the default repair reads them, so what it
  // found there is the default repair.
  if (code == kTagDefineShape3 || code == kTagDefineMorphShape) RepairHeads(body, walk, state);
  return false;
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

}  // namespace sorvane
