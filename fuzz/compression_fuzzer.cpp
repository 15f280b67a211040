// Fuzzes the compression wrappers. The first byte picks what is done with
// the rest:
//   0: zlib round trip: compress, then inflate to the same size, must give it back
//   1: LZMA round trip in the "ZWS" body layout, the same
//   2: inflate the bytes as a zlib stream
//   3: inflate the bytes as a "ZWS" body
//   4: zlib in pieces (of 64 to 16384 bytes, from the next byte): the same
//      stream on this thread and on helper threads, and a round trip
// For 2 and 3 the next four bytes are the size claimed (as a header's
// FileLength - 8 would be). Inflating may fail only with a RepairError and
// never gives more than the claim.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compression/compression.h"
#include "platform/work_pool.h"

using namespace sorvane;

namespace {

void Check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 5;
  ++data;
  --size;
  if (mode <= 1) {
    if (size == 0) return 0;
    const ByteBuffer original(std::span<const uint8_t>(data, size));
    ByteBuffer buf = original;
    const int32_t packed = mode == 0 ? CompressBuffer(buf, buf.Size()) : CompressLzmaBuffer(buf, buf.Size());
    Check(packed == buf.Size(), "the compressed length is the buffer's");
    const int32_t back = mode == 0 ? UncompressBuffer(buf, packed, original.Size())
                                   : UncompressLzmaBuffer(buf, packed, original.Size());
    Check(back == original.Size() && buf == original, "a round trip gives the data back");
    return 0;
  }
  if (mode == 4) {
    if (size < 2) return 0;
    static WorkPool pool(3);
    const int32_t chunk = 64 + data[0] * 64;
    const ByteBuffer original(std::span<const uint8_t>(data + 1, size - 1));
    ByteBuffer alone = original;
    CompressBufferInChunks(alone, alone.Size(), chunk, {});
    ByteBuffer threaded = original;
    CompressBufferInChunks(threaded, threaded.Size(), chunk, {nullptr, {nullptr, &pool}});
    Check(threaded == alone, "the same stream on any number of threads");
    const int32_t back = UncompressBuffer(alone, alone.Size(), original.Size());
    Check(back == original.Size() && alone == original, "a round trip in pieces gives the data back");
    return 0;
  }
  if (size < 5) return 0;
  uint32_t claim = 0;
  std::memcpy(&claim, data, 4);
  data += 4;
  size -= 4;
  // Keep the claim within what a fuzzing run can afford; the cap on the
  // first allocation is tested by claims up to this size.
  claim = claim % (16u << 20) + 1;
  ByteBuffer buf(std::span<const uint8_t>(data, size));
  try {
    const int32_t got = mode == 2 ? UncompressBuffer(buf, buf.Size(), claim)
                                  : UncompressLzmaBuffer(buf, buf.Size(), claim);
    Check(got == buf.Size() && static_cast<uint32_t>(got) <= claim, "never more than the claim");
  } catch (const RepairError&) {
  }
  return 0;
}
