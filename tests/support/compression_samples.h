// Sample bodies for the compression tests, the fuzzers and the benchmarks.
#pragma once

#include <cstdint>

#include "tests/support/swf_testing.h"

namespace sorvane::testing {

enum class SampleKind {
  kMixed,     // like a movie's bytes: short runs drawn unevenly from a small
              // vocabulary; deflate makes about a third of it
  kPeriodic,  // one short pattern over and over: deflate's best case
  kRandom,    // no redundancy: deflate's slowest case, stored blocks
};

// size bytes of the kind, the same for the same seed.
Bytes SampleBody(int64_t size, SampleKind kind, uint32_t seed = 1);

}  // namespace sorvane::testing
