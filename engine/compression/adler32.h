// Adler-32 (RFC 1950), the check value of a zlib stream, worked out several
// times faster than zlib's own adler32 where the processor has SSSE3, and
// by zlib's elsewhere. The value is zlib's in every case.
#pragma once

#include <cstdint>
#include <span>

namespace sorvane {

// The Adler-32 of the bytes that adler was of, followed by bytes (1 is the
// value of no bytes).
uint32_t Adler32(uint32_t adler, std::span<const uint8_t> bytes);

}  // namespace sorvane
