// Fuzzes the in-memory repair with whole files, in the default and in the
// deep mode, and checks every result against a second reading of the format
// (see repair_properties.h), and the two modes' results against each other:
// both go through the one shape reader, to their two depths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/repair_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto mode : {sorvane::RepairMode::kDefault, sorvane::RepairMode::kDeep}) {
    const std::string violated = sorvane::testing::CheckRepairProperties({data, size}, mode);
    if (!violated.empty()) {
      std::fprintf(stderr, "property violated (%s mode): %s\n",
                   mode == sorvane::RepairMode::kDeep ? "deep" : "default", violated.c_str());
      std::abort();
    }
  }
  const std::string worse = sorvane::testing::CheckNeverWorse({data, size});
  if (!worse.empty()) {
    std::fprintf(stderr, "property violated (the two modes): %s\n", worse.c_str());
    std::abort();
  }
  return 0;
}
