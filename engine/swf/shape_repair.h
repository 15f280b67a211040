// The repair the tool exists for: style-count fields of shape tags stored in
// the extended form (0xFF + UI16) although the count fits one byte are
// rewritten as that byte.
//
// Both modes read the tag with the one shape reader (shape_walk.h): the
// default repair reads the head style arrays of DefineShape3 and
// DefineMorphShape, the deep repair every shape tag to its last record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "swf/shape_walk.h"

namespace sorvane {

// The state of the file under repair, handed to every repair of that file.
struct RepairState {
  // Count fields rewritten so far in this file.
  int32_t FixCount = 0;
  // Shape tags whose walk ended before the end of its depth: in the default
  // mode at a fill type outside the format's table (the counts before it are
  // repaired, the rest of the tag is left as it is); in the deep mode
  // wherever the deep walk stopped (the tag then gets the default repair, or
  // none).
  int32_t TagsLeft = 0;
  // The reader's room for the count positions of one tag, kept from tag to tag.
  ShapeWalk walk;
};

// Repairs FillStyleCount and LineStyleCount of one DefineShape3 body in place.
// Styles that run past the end of the body raise OutOfRangeError.
void FixDefineShape3(ByteBuffer& body, RepairState& state);

// Repairs both morph style counts of one DefineMorphShape body in place and
// lowers its Offset field by 2 for each repair. Styles that run past the end
// of the body raise OutOfRangeError.
void FixDefineMorphShape(ByteBuffer& body, RepairState& state);

// The deep repair of one shape tag body (IsDeepShapeTag): every count the
// whole walk finds. A body that does not read whole counts in TagsLeft and
// gets the default repair when it is a DefineShape3 or DefineMorphShape;
// any other such body is left as it is. Returns whether the body read whole.
bool RepairShapeTagDeep(int32_t code, ByteBuffer& body, RepairState& state);

// Stores count (0..254) as the byte at countPos and removes the two bytes
// behind it; the buffer is two bytes shorter and FixCount rises by one.
void ShrinkCountField(ByteBuffer& buf, ReadPos countPos, int32_t count, RepairState& state);

// Shortens the extended count fields whose 0xFF bytes stand at countPositions
// (rising, each followed by a UI16 of 254 or less) to their one-byte form in
// one pass; the buffer is two bytes shorter per field and FixCount rises by
// one per field. With offsetPos >= 0 the morph Offset there, which spans every
// one of the fields, is lowered by 2 per field and stored back.
void ApplyCountEdits(ByteBuffer& buf, std::span<const ReadPos> countPositions, ReadPos offsetPos,
                     RepairState& state);

}  // namespace sorvane
