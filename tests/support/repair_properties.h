// The properties every repair must have, checked against a second reading
// of the format. Shared by the fuzzer and the regression tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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
// Returns the first property that does not hold, or an empty text.
std::string CheckRepairProperties(std::span<const uint8_t> file);

}  // namespace sorvane::testing
