/*
 * Reads bit fields, highest bit first, steps over the rectangle and matrix records built from
 * them, and splits integers into bytes, high byte first. The skippers advance the caller's pos
 * through ReadBits and finish with AlignToByte.
 */
#include "engine/field_codec.h"

namespace sorvane {

int32_t ReadBits(const ByteBuffer& buf, ReadPos& pos, BitPos& bitPos, int32_t n) {
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t bit = (buf.At(pos) >> (7 - bitPos)) & 1;
    // Tested before doubling, as signed overflow is undefined; it limits the value, not n, so
    // leading zeros pass.
    if (result > (std::numeric_limits<int32_t>::max() - bit) / 2) {
      throw OverflowError("bit field wider than 31 bits");
    }
    result = result * 2 + bit;
    if (++bitPos > 7) {
      bitPos = 0;
      pos = CheckedAdd(pos, 1);
    }
  }
  return result;
}

void AlignToByte(ReadPos& pos, BitPos bitPos) {
  // ReadBits already moved pos past a used-up byte, so 0 needs no step.
  if (bitPos > 0) pos = CheckedAdd(pos, 1);
}

void SkipRect(const ByteBuffer& buf, ReadPos& pos) {
  BitPos bitPos = 0;
  const int32_t nbits = ReadBits(buf, pos, bitPos, 5);
  // With nbits 15, 5 + 4 * 15 = 65 bits, so alignment ends 9 bytes on.
  for (int field = 0; field < 4; ++field) ReadBits(buf, pos, bitPos, nbits);  // Xmin..Ymax
  AlignToByte(pos, bitPos);
}

void SkipMatrix(const ByteBuffer& buf, ReadPos& pos) {
  BitPos bitPos = 0;
  auto skip_pair = [&] {
    const int32_t nbits = ReadBits(buf, pos, bitPos, 5);
    ReadBits(buf, pos, bitPos, nbits);
    ReadBits(buf, pos, bitPos, nbits);
  };
  if (ReadBits(buf, pos, bitPos, 1) == 1) skip_pair();  // HasScale: ScaleX, ScaleY
  if (ReadBits(buf, pos, bitPos, 1) == 1) skip_pair();  // HasRotate: RotateSkew0, RotateSkew1
  // Read whatever the flags say.
  skip_pair();                                          // TranslateX, TranslateY
  AlignToByte(pos, bitPos);
}

void PutUI16(int32_t value, uint8_t& hiByte, uint8_t& loByte) {
  // Higher bits are dropped: 0x12345 gives 0x23, 0x45.
  const auto bits = static_cast<uint32_t>(value);
  hiByte = static_cast<uint8_t>(bits >> 8);
  loByte = static_cast<uint8_t>(bits);
}

void PutUI32(int32_t value, uint8_t& b3, uint8_t& b2, uint8_t& b1, uint8_t& b0) {
  // Negatives keep their two's complement bits: -2 gives FF FF FF FE.
  const auto bits = static_cast<uint32_t>(value);
  b3 = static_cast<uint8_t>(bits >> 24);
  b2 = static_cast<uint8_t>(bits >> 16);
  b1 = static_cast<uint8_t>(bits >> 8);
  b0 = static_cast<uint8_t>(bits);
}

}  // namespace sorvane
