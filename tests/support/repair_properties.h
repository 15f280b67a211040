// The properties every repair must have, checked against a second reading
// of the format. Shared by the fuzzer and the regression tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/resources.h"

namespace sorvane::testing {

// Repairs file in memory and checks the result:
//  - nothing but a RepairError leaves the repair;
//  - a repaired copy keeps the header's first four bytes, inflates, has a
//    FileLength of its plain length + 8, and its tag walk ends exactly where
//    its body ends, with nothing behind the End tag;
//  - its tags are the input's, each shape tag shorter by two bytes per
//    shortened count field and every other tag unchanged, and those fields
//    add up to FixCount;
//  - repairing the copy again finds nothing to repair.
// In the deep mode besides:
//  - it fails only where the default repair fails;
//  - each shape tag that the tests' own reading (shape_reading.h) reads
//    whole has every extended count of 254 or less shortened, and no other
//    change; every other DefineShape3 and DefineMorphShape has the default
//    repair, and every other tag is unchanged.
// Returns the first property that does not hold, or an empty text.
std::string CheckRepairProperties(std::span<const uint8_t> file, RepairMode mode = RepairMode::kDefault);

}  // namespace sorvane::testing
