// Readers and stores for the SWF field encodings: little-endian integers,
// most-significant-first bit fields, and the bit-packed RECT and MATRIX records.
// Every reader tests the bytes it needs before touching them and advances the
// caller's position only after the read succeeded.
#pragma once

#include <cstdint>

#include "base/byte_buffer.h"

namespace sorvane {

// UI8 at pos, 0..255; pos + 1.
inline int32_t ReadUI8(const ByteBuffer& buf, ReadPos& pos) {
  const int32_t value = buf.At(pos);
  pos = CheckedAdd(pos, 1);
  return value;
}

// UI16 at pos, 0..65535 (never negative); pos + 2.
inline int32_t ReadUI16(const ByteBuffer& buf, ReadPos& pos) {
  buf.CheckRange(pos, 2);
  const uint8_t* p = buf.Data() + pos;
  const int32_t value = p[0] | (p[1] << 8);
  pos = CheckedAdd(pos, 2);
  return value;
}

// UI32 at pos taken as two's complement, so FF FF FF FF reads as -1; pos + 4.
inline int32_t ReadUI32(const ByteBuffer& buf, ReadPos& pos) {
  buf.CheckRange(pos, 4);
  const uint8_t* p = buf.Data() + pos;
  const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  pos = CheckedAdd(pos, 4);
  return static_cast<int32_t>(bits);
}

// UB[n] at (pos, bitPos), most significant bit first; n <= 0 reads nothing and
// returns 0. The value must fit in 31 bits. On a failing bit the positions keep
// the advance made for the bits before it.
int32_t ReadBits(const ByteBuffer& buf, ReadPos& pos, BitPos& bitPos, int32_t n);

// Moves pos to the next byte boundary when a bit record stopped inside a byte.
void AlignToByte(ReadPos& pos, BitPos bitPos);

// Steps over one RECT starting at a byte boundary; leaves pos on the next one.
void SkipRect(const ByteBuffer& buf, ReadPos& pos);

// Steps over one MATRIX starting at a byte boundary; leaves pos on the next one.
void SkipMatrix(const ByteBuffer& buf, ReadPos& pos);

// Stores the low 16 bits of value as two bytes, the more significant first.
void PutUI16(int32_t value, uint8_t& hiByte, uint8_t& loByte);

// Stores value's two's-complement bytes, the most significant first.
void PutUI32(int32_t value, uint8_t& b3, uint8_t& b2, uint8_t& b1, uint8_t& b0);

}  // namespace sorvane
