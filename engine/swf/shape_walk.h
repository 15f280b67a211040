// The one reader of shape tags. It reads DefineShape2/3/4 and
// DefineMorphShape/2 bodies the way the SWF format lays them out and finds
// every style-count field stored in the extended form (0xFF + UI16) although
// its count fits one byte. It reads to one of two depths: the style arrays at
// the head of the shape (the default repair), or the whole shape to its last
// shape record, with the NewStyles arrays of its StyleChangeRecords (the deep
// repair).
//
// It only reads. The repairs in shape_repair shorten the count fields it
// finds, and lower a morph Offset, with ApplyCountEdits.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"

namespace sorvane {

inline constexpr int32_t kTagDefineShape2 = 22;
inline constexpr int32_t kTagDefineShape3 = 32;
inline constexpr int32_t kTagDefineShape4 = 83;
inline constexpr int32_t kTagDefineMorphShape = 46;
inline constexpr int32_t kTagDefineMorphShape2 = 84;

// The tag codes the reader reads: 22, 32, 83, 46 and 84.
bool IsDeepShapeTag(int32_t code);

// How far WalkShapeTag reads.
enum class ShapeDepth {
  kHeads,  // the fill and line style arrays at the head of the shape
  kWhole,  // every shape record (both edge lists of a morph shape)
};

// Why the walk of one tag ended.
enum class WalkEnd {
  kDone,         // it read to the end of its depth, inside the body
  kUnknownFill,  // a FillStyleType outside the format's table: its size is unknown
  kPastEnd,      // a record runs past the end of the body (or no EndShapeRecord)
  kMalformed,    // NewStyles in a morph shape, or a morph Offset that misses EndEdges
};

// What the walk found in one tag body.
struct ShapeWalk {
  WalkEnd end = WalkEnd::kDone;
  // The head style arrays were read to their end (always so when end is kDone).
  bool headsRead = false;
  // Positions of the 0xFF byte of every extended count field of 254 or less
  // that the walk passed before it ended, in rising order.
  std::vector<ReadPos> shortenable;
  // How many of shortenable lie in the head style arrays: they come first.
  int32_t headFields = 0;
  // For a morph shape: the position of its Offset field once read; -1 otherwise.
  ReadPos offsetPos = -1;

  bool done() const { return end == WalkEnd::kDone; }
};

// Walks the body of a tag whose code IsDeepShapeTag to the given depth. Never
// throws for what the body holds: where the body does not read, the walk
// ends and says why, with what it found up to there.
ShapeWalk WalkShapeTag(int32_t code, const ByteBuffer& body, ShapeDepth depth = ShapeDepth::kWhole);
// The same into walk, whose vector keeps its room from one call to the next.
void WalkShapeTag(int32_t code, const ByteBuffer& body, ShapeDepth depth, ShapeWalk& walk);

}  // namespace sorvane
