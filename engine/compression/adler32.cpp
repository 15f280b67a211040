#include "compression/adler32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVANE_ADLER32_SSSE3 1
#include <immintrin.h>
#endif

namespace sorvane {
namespace {

uint32_t ZlibAdler32(uint32_t adler, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const size_t step = std::min<size_t>(length, std::numeric_limits<uInt>::max());
    adler = static_cast<uint32_t>(adler32(adler, bytes, static_cast<uInt>(step)));
    bytes += step;
    length -= step;
  }
  return adler;
}

#ifdef SORVANE_ADLER32_SSSE3
constexpr uint32_t kBase = 65521;  // the largest prime below 2^16
// The most bytes that can be summed before the sums must be reduced: the
// largest n with 255 n (n + 1) / 2 + (n + 1) (kBase - 1) below 2^32.
constexpr size_t kMostBeforeReduce = 5552;

constexpr size_t kBlock = 32;
constexpr size_t kBlocksBeforeReduce = kMostBeforeReduce / kBlock;

// 32 bytes a step. For a block x[0..31] taken with sums (a, b):
//   a += x[0] + ... + x[31]
//   b += 32 a + 32 x[0] + 31 x[1] + ... + 1 x[31]
// Over a run of blocks the 32 a terms add up to 32 times the a before each
// block, which is kept as one running total and multiplied at the end.
__attribute__((target("ssse3"))) uint32_t Ssse3Adler32(uint32_t adler, const uint8_t* bytes, size_t length) {
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  const __m128i weightsLow = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weightsHigh = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  while (length >= kBlock) {
    const size_t blocks = std::min(length / kBlock, kBlocksBeforeReduce);
    length -= blocks * kBlock;
    __m128i sumA = zero;        // the bytes' sum, in two 64-bit lanes
    __m128i sumAsBefore = zero;  // the totals of sumA before each block
    __m128i sumWeighted = zero;  // the weighted sums, in four 32-bit lanes
    for (size_t i = 0; i < blocks; ++i) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
      bytes += kBlock;
      sumAsBefore = _mm_add_epi32(sumAsBefore, sumA);
      sumA = _mm_add_epi32(sumA, _mm_add_epi32(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero)));
      sumWeighted = _mm_add_epi32(sumWeighted, _mm_madd_epi16(_mm_maddubs_epi16(low, weightsLow), ones));
      sumWeighted = _mm_add_epi32(sumWeighted, _mm_madd_epi16(_mm_maddubs_epi16(high, weightsHigh), ones));
    }
    alignas(16) uint32_t lanesA[4];
    alignas(16) uint32_t lanesBefore[4];
    alignas(16) uint32_t lanesWeighted[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesA), sumA);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesBefore), sumAsBefore);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesWeighted), sumWeighted);
    const uint64_t added = uint64_t{lanesA[0]} + lanesA[2];
    const uint64_t before = uint64_t{lanesBefore[0]} + lanesBefore[2];
    const uint64_t weighted = uint64_t{lanesWeighted[0]} + lanesWeighted[1] + lanesWeighted[2] + lanesWeighted[3];
    b = static_cast<uint32_t>((b + kBlock * (blocks * a + before) + weighted) % kBase);
    a = static_cast<uint32_t>((a + added) % kBase);
  }
  return ZlibAdler32((b << 16) | a, bytes, length);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

uint32_t Adler32(uint32_t adler, std::span<const uint8_t> bytes) {
#ifdef SORVANE_ADLER32_SSSE3
  if (HasSsse3()) return Ssse3Adler32(adler, bytes.data(), bytes.size());
#endif
  return ZlibAdler32(adler, bytes.data(), bytes.size());
}

}  // namespace sorvane
