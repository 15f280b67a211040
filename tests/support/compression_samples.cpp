/*
 * Generates test bodies of an exact size whose redundancy depends on the chosen kind, drawing from
 * one seeded generator.
 */
#include "tests/support/compression_samples.h"

#include <algorithm>
#include <random>
#include <vector>

namespace sorvane::testing {

Bytes SampleBody(int64_t size, SampleKind kind, uint32_t seed) {
  Bytes out;
  out.reserve(static_cast<size_t>(size));
  std::mt19937 random(seed);
  switch (kind) {
    case SampleKind::kPeriodic:
      // Each value fills seven bytes, so the pattern repeats after 7 * 13 = 91; the seed plays no
      // part.
      for (int64_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>((i / 7) % 13));
      break;
    case SampleKind::kRandom:
      for (int64_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(random()));
      break;
    case SampleKind::kMixed: {
      std::vector<Bytes> words(512);
      for (Bytes& word : words) {
        word.resize(2 + random() % 11);
        for (uint8_t& b : word) b = static_cast<uint8_t>(random());
      }
      // Low indexes far more often than high ones, as in real data.
      std::geometric_distribution<int> pick(0.02);
      while (static_cast<int64_t>(out.size()) < size) {
        // The distribution has no upper bound, so larger draws are clamped to the last word.
        const Bytes& word = words[static_cast<size_t>(std::min(pick(random), 511))];
        out.insert(out.end(), word.begin(), word.end());
      }
      // The last word can overshoot by up to 11 bytes.
      out.resize(static_cast<size_t>(size));
      break;
    }
  }
  return out;
}

}  // namespace sorvane::testing
