// The properties every repair must have, checked against a second reading
// of the format. Shared by the fuzzer and the regression tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/resources.h"

namespace sorvane::testing {

// Repairs file in memory and checks the result:
//  - nothing but a RepairError leaves the repair, and only for a file that
//    the tests' own walk finds damaged too (a body that does not inflate or
//    walk, head styles of a DefineShape3 or DefineMorphShape past its end);
//  - a repaired copy keeps the header's first four bytes, inflates, has a
//    FileLength of its plain length + 8, and its tag walk ends exactly where
//    its body ends, with nothing behind the End tag;
//  - its tags are the input's; in the default mode each DefineShape3 and
//    DefineMorphShape has the extended head counts of 254 or less shortened
//    as far as the tests' own reading of its head styles goes
//    (ReadHeadCounts in shape_reading.h), and no other change, a shape
//    whose head styles run past its end is never in a copy, and every other
//    tag is unchanged; the fields shortened add up to FixCount;
//  - TagsLeft counts the shape tags not read to the end of the mode's depth
//    (also when there is nothing to repair);
//  - repairing the copy again finds nothing to repair.
// In the deep mode besides:
//  - it fails only where the default repair fails;
//  - each shape tag that the tests' own reading reads whole has every
//    extended count of 254 or less shortened, and no other change; every
//    other DefineShape3 and DefineMorphShape has the default repair, and
//    every other tag is unchanged.
// Returns the first property that does not hold, or an empty text.
std::string CheckRepairProperties(std::span<const uint8_t> file, RepairMode mode = RepairMode::kDefault);

// The default mode never does worse than the deep mode: both fail with the
// same error, or the default copy (the input itself when there is nothing to
// repair) is the deep copy with only the head counts of DefineShape3 and
// DefineMorphShape taken. For a shape tag that the tests' own reading reads
// whole, those are the head counts of that reading (and the deep copy took
// every count it found); for any other, the deep mode gave the tag the
// default repair. Returns the first property that does not hold, or an
// empty text.
std::string CheckNeverWorse(std::span<const uint8_t> file);

}  // namespace sorvane::testing
