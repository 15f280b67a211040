/*
 * Builds and reads shape tag bodies for the tests. BitWriter packs bits into bytes, and
 * ShapeReader walks a body bit by bit, recording where each style count sits and whether it has
 * the three-byte form. The widening and shortening functions feed those positions to
 * RewriteCounts, which copies the body with the chosen counts replaced and corrects a morph
 * shape's Offset. Positions therefore belong to the exact body they were read from. Reads that
 * fail throw private types, which the two Read functions turn into an empty result or an end
 * state.
 */
#include "tests/support/shape_reading.h"

#include <stdexcept>

namespace sorvane::testing {

// Writes the low bits of value, highest first. On a byte boundary Put(5, 3) starts a new byte and
// leaves it at 0xA0, with used_ at 3.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_ == 8) {
      bytes_.push_back(0);
      used_ = 0;
    }
    if (((value >> i) & 1) != 0) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    ++used_;
  }
}

// Writes nothing: it marks the last byte as full, so its unused bits stay zero and the next Put
// opens a new byte.
void BitWriter::Align() { used_ = 8; }

void BitWriter::AlignWithOnes() {
  while (used_ != 8) Put(1, 1);
}

void BitWriter::Append(const Bytes& bytes) {
  Align();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

namespace {

struct Ends {};         // a read past the end of the body
struct UnknownFill {};  // a fill type outside the format's table

// A reading position counted in bits over the body.
struct Reader {
  const Bytes& b;
  size_t bit = 0;

  // Highest bit first; n = 0 yields 0 without touching the body, even at its end.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit / 8 >= b.size()) throw Ends{};
      v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1);
      ++bit;
    }
    return v;
  }
  // Rounds up to a byte boundary: bit 9 becomes 16, while 16 stays.
  void Align() { bit = (bit + 7) / 8 * 8; }
  uint32_t Byte() { Align(); return Bits(8); }
  uint32_t Word() { const uint32_t lo = Byte(); return lo | (Byte() << 8); }
  // Reads each byte instead of moving the position, so a skip past the end throws Ends.
  void SkipBytes(size_t n) { for (size_t i = 0; i < n; ++i) Byte(); }
  size_t Pos() const { return bit / 8; }
};

struct Kind {
  size_t rgb;    // bytes of one colour
  bool style2;   // LINESTYLE2
  bool morph;
};

struct ShapeReader {
  Reader r;
  Kind k;
  ShapeCounts out;

  void Rect() { Align(); const int n = static_cast<int>(r.Bits(5)); r.Bits(n); r.Bits(n); r.Bits(n); r.Bits(n); r.Align(); }
  void Align() { r.Align(); }
  // Two optional parts, each behind a flag bit, then a part that is always there. Seven zero bits
  // make the shortest matrix, one byte once aligned.
  void Matrix() {
    Align();
    for (int part = 0; part < 2; ++part) {
      if (r.Bits(1)) { const int n = static_cast<int>(r.Bits(5)); r.Bits(n); r.Bits(n); }
    }
    const int n = static_cast<int>(r.Bits(5));
    r.Bits(n);
    r.Bits(n);
    r.Align();
  }
  // A first byte of 0xFF announces a 16-bit count: FF 03 00 is 3 and extended, with pos at the FF.
  // The field is recorded before its styles are read, so it survives a failure inside them.
  uint32_t Count() {
    Align();
    CountFieldAt f;
    f.pos = r.Pos();
    f.count = r.Byte();
    if (f.count == 0xFF) {
      f.extended = true;
      f.count = r.Word();
    }
    out.fields.push_back(f);
    return f.count;
  }
  void Fill() {
    const int n = k.morph ? 2 : 1;
    const uint32_t type = r.Byte();
    if (type == 0x00) {
      r.SkipBytes(k.rgb * n);
    } else if (type == 0x10 || type == 0x12 || type == 0x13) {
      for (int i = 0; i < n; ++i) Matrix();
      const uint32_t records = r.Byte() & 0x0F;
      // Each record is one byte plus a colour, doubled for a morph: 2 records with 4-byte colours
      // take 2 * 2 * 5 = 20 bytes.
      r.SkipBytes(records * n * (1 + k.rgb));
      if (type == 0x13) r.SkipBytes(2 * n);
    } else if (type >= 0x40 && type <= 0x43) {
      r.Word();
      for (int i = 0; i < n; ++i) Matrix();
    } else {
      // The length of an unknown fill cannot be told, so nothing behind it can be located.
      throw UnknownFill{};
    }
  }
  void Line() {
    const int n = k.morph ? 2 : 1;
    r.SkipBytes(2 * n);
    if (k.style2) {
      const uint32_t first = r.Byte();
      r.Byte();
      // A first byte of 0x28 meets both tests: the two-bit field is 2, so another word follows,
      // and bit 0x08 puts a fill in place of the colour.
      if (((first >> 4) & 3) == 2) r.Word();
      if (first & 0x08) {
        Fill();
        return;
      }
    }
    r.SkipBytes(k.rgb * n);
  }
  void Styles() {
    for (uint32_t i = Count(); i > 0; --i) Fill();
    for (uint32_t i = Count(); i > 0; --i) Line();
  }
  void Records() {
    Align();
    int fillBits = static_cast<int>(r.Bits(4));
    int lineBits = static_cast<int>(r.Bits(4));
    for (;;) {
      if (r.Bits(1) == 1) {
        const bool straight = r.Bits(1) == 1;
        const int n = static_cast<int>(r.Bits(4)) + 2;
        if (!straight) {
          r.Bits(n); r.Bits(n); r.Bits(n); r.Bits(n);
        } else if (r.Bits(1) == 1) {
          r.Bits(n); r.Bits(n);
        } else {
          r.Bits(1);
          r.Bits(n);
        }
        continue;
      }
      // Each flag is read in its own initializer, which fixes the order and consumes all five bits
      // whatever their values.
      const bool newStyles = r.Bits(1), line = r.Bits(1), fill1 = r.Bits(1), fill0 = r.Bits(1),
                 move = r.Bits(1);
      if (!newStyles && !line && !fill1 && !fill0 && !move) break;
      if (move) { const int n = static_cast<int>(r.Bits(5)); r.Bits(n); r.Bits(n); }
      // These indexes still use the old widths; new widths are read only after the new style
      // arrays.
      if (fill0) r.Bits(fillBits);
      if (fill1) r.Bits(fillBits);
      if (line) r.Bits(lineBits);
      if (newStyles) {
        // A morph shape with new styles counts as unreadable, so its count fields can only be
        // those of the head.
        if (k.morph) throw Ends{};
        Styles();
        Align();
        fillBits = static_cast<int>(r.Bits(4));
        lineBits = static_cast<int>(r.Bits(4));
      }
    }
    Align();
  }
};

Kind KindOf(int code) {
  Kind kind{4, code == 83 || code == 84, code == 46 || code == 84};
  if (code == 22) kind.rgb = 3;
  return kind;
}

// The fields in front of the head style arrays, then the arrays.
void ReadHeads(ShapeReader& s, int code) {
  s.r.Word();
  s.Rect();
  if (code == 83) {
    s.Rect();
    s.r.Byte();
  }
  if (s.k.morph) {
    s.Rect();
    if (code == 84) {
      s.Rect();
      s.Rect();
      s.r.Byte();
    }
    const size_t at = s.r.Pos();
    s.r.Word();
    s.r.Word();
    // Set only once all four bytes have been read, so later code can index them.
    s.out.offsetPos = at;
  }
  s.Styles();
  s.out.headFields = s.out.fields.size();
}

}  // namespace

std::optional<ShapeCounts> ReadShapeCounts(int code, const Bytes& body) {
  ShapeReader s{Reader{body}, KindOf(code), {}};
  try {
    ReadHeads(s, code);
    s.Records();
    if (s.k.morph) {
      const size_t at = *s.out.offsetPos;
      const size_t offset = body[at] | (body[at + 1] << 8) | (body[at + 2] << 16) | (size_t{body[at + 3]} << 24);
      // Offset counts from the byte after itself: with at = 20 and offset = 40 the first records
      // must end at byte 64, where the second ones start.
      if (s.r.Pos() != at + 4 + offset) return std::nullopt;
      s.Records();
    }
  } catch (const Ends&) {
    return std::nullopt;
  } catch (const UnknownFill&) {
    return std::nullopt;
  }
  return s.out;
}

// The reader lives outside the try block, so counts found before a failure are still returned
// along with the reason for stopping.
HeadCounts ReadHeadCounts(int code, const Bytes& body) {
  ShapeReader s{Reader{body}, KindOf(code), {}};
  HeadCounts heads;
  try {
    ReadHeads(s, code);
  } catch (const Ends&) {
    heads.end = HeadEnd::kPastEnd;
  } catch (const UnknownFill&) {
    heads.end = HeadEnd::kUnknownFill;
  }
  heads.counts = std::move(s.out);
  return heads;
}

namespace {

// Rewrites the count fields of counts that `change` picks, one by one, and
// moves a morph Offset by `step` bytes per field rewritten.
template <typename Change>
Bytes RewriteCounts(const ShapeCounts& counts, const Bytes& body, int& changed, int step, Change change) {
  changed = 0;
  Bytes out;
  size_t from = 0;
  // Relies on fields in ascending position: the bytes between two rewritten fields are copied over
  // as they are.
  for (const CountFieldAt& f : counts.fields) {
    Bytes replacement;
    if (!change(f, replacement)) continue;
    out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(from), body.begin() + static_cast<ptrdiff_t>(f.pos));
    out.insert(out.end(), replacement.begin(), replacement.end());
    from = f.pos + (f.extended ? 3 : 1);
    ++changed;
  }
  out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(from), body.end());
  if (counts.offsetPos && changed > 0) {
    // Every count field of a morph shape lies inside the span Offset counts.
    const size_t at = *counts.offsetPos;
    uint32_t offset = out[at] | (out[at + 1] << 8) | (out[at + 2] << 16) | (uint32_t{out[at + 3]} << 24);
    // A negative step works through unsigned wraparound: two counts shortened add -4, taking an
    // Offset of 40 to 36.
    offset += static_cast<uint32_t>(step * changed);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  return out;
}

bool Widen(const CountFieldAt& f, Bytes& to) {
  if (f.extended) return false;
  // A one-byte count is at most 254, so the high byte is zero: 7 becomes FF 07 00.
  to = {0xFF, static_cast<uint8_t>(f.count), 0x00};
  return true;
}

bool Shorten(const CountFieldAt& f, Bytes& to) {
  // 255 must keep the long form, since a single byte of 0xFF would be read as its marker.
  if (!f.extended || f.count > 254) return false;
  to = {static_cast<uint8_t>(f.count)};
  return true;
}

}  // namespace

Bytes WidenShapeCounts(int code, const Bytes& body, int& widened) {
  widened = 0;
  const std::optional<ShapeCounts> counts = ReadShapeCounts(code, body);
  return counts ? RewriteCounts(*counts, body, widened, 2, Widen) : body;
}

Bytes ShortenShapeCounts(int code, const Bytes& body, int& shortened) {
  shortened = 0;
  const std::optional<ShapeCounts> counts = ReadShapeCounts(code, body);
  return counts ? RewriteCounts(*counts, body, shortened, -2, Shorten) : body;
}

Bytes ShortenCounts(const ShapeCounts& counts, const Bytes& body, int& shortened) {
  return RewriteCounts(counts, body, shortened, -2, Shorten);
}

Bytes WidenHeadCounts(int code, const Bytes& body, int& widened) {
  widened = 0;
  const HeadCounts heads = ReadHeadCounts(code, body);
  // An unknown fill still lets the counts reached before it be rewritten; only a body that ends
  // too early comes back unchanged.
  return heads.end == HeadEnd::kPastEnd ? body : RewriteCounts(heads.counts, body, widened, 2, Widen);
}

Bytes ShortenHeadCounts(int code, const Bytes& body, int& shortened) {
  shortened = 0;
  const HeadCounts heads = ReadHeadCounts(code, body);
  return heads.end == HeadEnd::kPastEnd ? body : RewriteCounts(heads.counts, body, shortened, -2, Shorten);
}

}  // namespace sorvane::testing
