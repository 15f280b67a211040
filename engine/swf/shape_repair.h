// The repair the tool exists for: style-count fields of DefineShape3 and
// DefineMorphShape bodies stored in the extended form (0xFF + UI16) although
// the count fits one byte are rewritten as that byte.
//
// Each fixer walks its tag body from the first byte to the end of the
// line-style array and trusts what it reads; a read past the end of the body
// raises OutOfRangeError from the field readers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_buffer.h"

namespace sorvane {

inline constexpr int32_t kTagDefineShape3 = 32;
inline constexpr int32_t kTagDefineMorphShape = 46;

// The state of the file under repair, handed to every repair of that file.
struct RepairState {
  // Count fields rewritten so far in this file.
  int32_t FixCount = 0;
  // Shape tags that the deep walk could not read to their end, and so left
  // to the default repair (deep mode only).
  int32_t DeepLeft = 0;
  // Room for the count positions the deep walk finds in one tag, kept from
  // tag to tag.
  std::vector<ReadPos> deepPositions;
};

// Repairs FillStyleCount and LineStyleCount of one DefineShape3 body in place.
void FixDefineShape3(ByteBuffer& body, RepairState& state);

// Repairs both morph style counts of one DefineMorphShape body in place and
// lowers its Offset field by 2 for each repair.
void FixDefineMorphShape(ByteBuffer& body, RepairState& state);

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

// Steps over one GRADIENT: a record count byte, then 5 bytes per record.
void SkipGradient(const ByteBuffer& buf, ReadPos& pos);

// Steps over one MORPHGRADIENT: a record count byte, then 10 bytes per record.
void SkipMorphGradient(const ByteBuffer& buf, ReadPos& pos);

}  // namespace sorvane
