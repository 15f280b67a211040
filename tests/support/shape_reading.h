// A reading of whole shape tags for the tests, written apart from the
// engine's deep walk: DefineShape2/3/4 and DefineMorphShape/2 read to their
// last shape record, every style-count field located (at the head and in
// NewStyles), and a writer of bit-packed shape records to build them with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/swf_testing.h"

namespace sorvane::testing {

// Bits most significant first, as shape records store them.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);  // the low `bits` bits of value
  void PutSigned(int32_t value, int bits) { Put(static_cast<uint32_t>(value), bits); }
  void Align();                         // pads the open byte with zero bits
  void AlignWithOnes();                 // pads the open byte with one bits
  void Append(const Bytes& bytes);      // whole bytes, from the next boundary
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 8;  // bits of the last byte already written
};

struct CountFieldAt {
  size_t pos = 0;         // the field's first byte in the body
  bool extended = false;  // 0xFF + UI16
  uint32_t count = 0;
};

struct ShapeCounts {
  std::vector<CountFieldAt> fields;  // in body order
  size_t headFields = 0;             // how many of fields are the head arrays' (they come first)
  std::optional<size_t> offsetPos;   // a morph shape's Offset field
};

// The count fields of a shape tag body of code 22, 32, 83, 46 or 84, or
// nothing when the body does not read to its last record (a read past the
// end, no EndShapeRecord, an undefined fill type, NewStyles in a morph
// shape, a morph Offset that misses EndEdges).
std::optional<ShapeCounts> ReadShapeCounts(int code, const Bytes& body);

// How a reading of the head style arrays ended.
enum class HeadEnd {
  kRead,         // both arrays read, inside the body
  kUnknownFill,  // a fill type outside the format's table, where the reading stops
  kPastEnd,      // the styles run past the end of the body
};

struct HeadCounts {
  ShapeCounts counts;  // the head count fields read before the reading ended
  HeadEnd end = HeadEnd::kRead;
};

// The count fields of the head style arrays of a shape tag body of code 22,
// 32, 83, 46 or 84, as far as they read (the default repair's reading of a
// DefineShape3 or DefineMorphShape).
HeadCounts ReadHeadCounts(int code, const Bytes& body);

// The body with every short count field written in the extended form and a
// morph Offset kept in step; widened counts the fields changed. A body that
// does not read whole comes back as it was.
Bytes WidenShapeCounts(int code, const Bytes& body, int& widened);

// The body with every extended count field of 254 or less written in its
// one-byte form and a morph Offset kept in step (the deep repair as the tests
// read it); shortened counts the fields changed. A body that does not read
// whole comes back as it was.
Bytes ShortenShapeCounts(int code, const Bytes& body, int& shortened);

// The body with the extended count fields of 254 or less among counts
// written in their one-byte form and a morph Offset kept in step.
Bytes ShortenCounts(const ShapeCounts& counts, const Bytes& body, int& shortened);

// WidenShapeCounts and ShortenShapeCounts for the head count fields that
// ReadHeadCounts reads: those before a fill type outside the table are
// rewritten and the rest of the body stays as it is; a body whose head
// styles run past its end comes back as it was.
Bytes WidenHeadCounts(int code, const Bytes& body, int& widened);
Bytes ShortenHeadCounts(int code, const Bytes& body, int& shortened);

}  // namespace sorvane::testing
