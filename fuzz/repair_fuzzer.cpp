// Fuzzes the in-memory repair with whole files and checks every result
// against a second reading of the format (see repair_properties.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/repair_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string violated = sorvane::testing::CheckRepairProperties({data, size});
  if (!violated.empty()) {
    std::fprintf(stderr, "property violated: %s\n", violated.c_str());
    std::abort();
  }
  return 0;
}
