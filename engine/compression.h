// Whole-buffer compression for the two compressed SWF bodies:
//  - "CWS": a zlib stream (RFC 1950) at zlib's default level;
//  - "ZWS": a UI32 with the length of the LZMA data, the 5 LZMA property
//    bytes, then the LZMA data (LZMA1, ended by an end-of-payload marker).
// Each routine replaces the whole content of the buffer it is given and
// returns the new length. Inflation failures raise RepairError(kCannotInflate)
// and an inflated size past kMaxPlainBodySize raises RepairError(kTooLarge).
#pragma once

#include <cstdint>

#include "engine/byte_buffer.h"

namespace sorvane {

// The largest plain body the engine takes: its FileLength (size + 8) must
// still be a positive signed 32-bit value.
inline constexpr int32_t kMaxPlainBodySize = kMaxBufferSize - 8;

// Compresses the first size bytes of buf into one zlib stream; buf then holds
// exactly the stream. Returns its length.
int32_t CompressBuffer(ByteBuffer& buf, int32_t size);

// Inflates the zlib stream in the first srcLen bytes of buf. At most dstLen
// bytes are produced, as players do, so a stream longer than the header's
// FileLength is cut there; a complete stream that yields fewer bytes gives its
// real size. A damaged stream, a wrong check value, or a stream that ends
// before dstLen bytes without reaching its end is an inflation failure.
// buf then holds exactly the inflated bytes; returns their count.
int32_t UncompressBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen);

// Compresses the first size bytes of buf into the "ZWS" body layout.
// Returns the length of the whole layout, which buf now holds.
int32_t CompressLzmaBuffer(ByteBuffer& buf, int32_t size);

// Inflates a "ZWS" body layout held in the first srcLen bytes of buf, with the
// same rules as UncompressBuffer. Returns the number of inflated bytes.
int32_t UncompressLzmaBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen);

}  // namespace sorvane
