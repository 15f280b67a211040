#include "swf/field_codec.h"

#include <algorithm>

namespace sorvane {

int32_t ReadBits(const ByteBuffer& buf, ReadPos& pos, BitPos& bitPos, int32_t n) {
  // Whole runs of bits within one byte at a time; the value read so far only
  // grows, so it leaves the 31-bit range exactly when the bit-by-bit value would.
  int64_t result = 0;
  while (n > 0) {
    const int32_t byte = buf.At(pos);
    const int32_t take = std::min(n, 8 - bitPos);
    const int32_t bits = (byte >> (8 - bitPos - take)) & ((1 << take) - 1);
    result = (result << take) | bits;
    if (result > std::numeric_limits<int32_t>::max()) throw OverflowError("bit field wider than 31 bits");
    n -= take;
    bitPos += take;
    if (bitPos > 7) {
      bitPos = 0;
      pos = CheckedAdd(pos, 1);
    }
  }
  return static_cast<int32_t>(result);
}

void AlignToByte(ReadPos& pos, BitPos bitPos) {
  if (bitPos > 0) pos = CheckedAdd(pos, 1);
}

void SkipRect(const ByteBuffer& buf, ReadPos& pos) {
  BitPos bitPos = 0;
  const int32_t nbits = ReadBits(buf, pos, bitPos, 5);
  // Xmin, Xmax, Ymin, Ymax: their values are never needed, only their room.
  // A field of at most 31 bits cannot overflow, so the record is only
  // tested against the buffer's end, as the bit reads would test it.
  const int64_t endBit = int64_t{pos} * 8 + bitPos + 4 * int64_t{nbits};
  if (nbits > 0 && endBit > int64_t{buf.Size()} * 8) {
    pos = buf.Size();  // where the first bit read past the end would have left it
    throw OutOfRangeError("record runs past the end of the buffer");
  }
  pos = static_cast<ReadPos>((endBit + 7) / 8);  // AlignToByte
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
  skip_pair();                                          // TranslateX, TranslateY
  AlignToByte(pos, bitPos);
}

void PutUI16(int32_t value, uint8_t& hiByte, uint8_t& loByte) {
  const auto bits = static_cast<uint32_t>(value);
  hiByte = static_cast<uint8_t>(bits >> 8);
  loByte = static_cast<uint8_t>(bits);
}

void PutUI32(int32_t value, uint8_t& b3, uint8_t& b2, uint8_t& b1, uint8_t& b0) {
  const auto bits = static_cast<uint32_t>(value);
  b3 = static_cast<uint8_t>(bits >> 24);
  b2 = static_cast<uint8_t>(bits >> 16);
  b1 = static_cast<uint8_t>(bits >> 8);
  b0 = static_cast<uint8_t>(bits);
}

}  // namespace sorvane
