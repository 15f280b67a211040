// The deep reader of shape tags: it reads DefineShape2/3/4 and
// DefineMorphShape/2 bodies the way the SWF format lays them out, to the last
// shape record, and finds every style-count field stored in the extended form
// (0xFF + UI16) although its count fits one byte: at the head of the shape and
// in the NewStyles arrays of its StyleChangeRecords.
//
// It only reads. The count fields it finds are shortened, and a morph Offset
// lowered, by ApplyCountEdits in shape_repair, the same code that the default
// repair uses. A tag that does not read to its end this way is reported as
// such and must be left to the default repair.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"
#include "swf/shape_repair.h"

namespace sorvane {

inline constexpr int32_t kTagDefineShape2 = 22;
inline constexpr int32_t kTagDefineShape4 = 83;
inline constexpr int32_t kTagDefineMorphShape2 = 84;

// The tag codes the deep walk reads: 22, 32, 83, 46 and 84.
bool IsDeepShapeTag(int32_t code);

// What the deep walk found in one tag body.
struct ShapeWalk {
  // The body read from its first byte to the end of its last shape record
  // (both edge lists of a morph shape), inside the body, with a morph Offset
  // that lands on EndEdges. When false, nothing else here is to be used.
  bool whole = false;
  // Positions of the 0xFF byte of every extended count field whose UI16 is
  // 254 or less, in rising order.
  std::vector<ReadPos> shortenable;
  // For a morph shape: the position of its Offset field; -1 otherwise.
  ReadPos offsetPos = -1;
};

// Walks the body of a tag whose code IsDeepShapeTag. Never throws for what the
// body holds: a record that runs past the body, a missing EndShapeRecord, a
// fill type the format does not define, NewStyles in a morph shape or an
// Offset that misses EndEdges give whole = false.
ShapeWalk WalkShapeTag(int32_t code, const ByteBuffer& body);
// The same into walk, whose vector keeps its room from one call to the next.
void WalkShapeTag(int32_t code, const ByteBuffer& body, ShapeWalk& walk);

// The deep repair of one shape tag body: WalkShapeTag, then, when the body
// read whole, ApplyCountEdits with what it found. Returns false, with the body
// unchanged and DeepLeft one higher, when it did not read whole.
bool RepairShapeTagDeep(int32_t code, ByteBuffer& body, RepairState& state);

}  // namespace sorvane
