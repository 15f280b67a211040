#include "swf/shape_walk.h"

#include <cstring>

namespace sorvane {
namespace {

// Raised inside the walk where the body stops reading as a shape;
// WalkShapeTag turns it into the walk's end.
struct Stop {
  WalkEnd why;
};

// A bit cursor over one tag body. Byte reads and bit reads share one position
// (in bits); every read is tested against the body's end first.
class BitReader {
 public:
  explicit BitReader(const ByteBuffer& body)
      : data_(body.Data()), size_(body.Size()), end_(int64_t{body.Size()} * 8) {
    // The last bytes again, with zeros behind them, so that eight bytes can
    // be loaded at every position of the body.
    tailStart_ = size_ > 8 ? size_ - 8 : 0;
    if (size_ > 0) std::memcpy(tail_, data_ + tailStart_, static_cast<size_t>(size_ - tailStart_));
  }

  // UB[n], n from 0 to 32, most significant bit first.
  uint32_t UB(int n) {
    Need(n);
    if (n == 0) return 0;
    const uint64_t bits = Load();  // n + (bit_ & 7) <= 39 bits of it are used
    bit_ += n;
    return static_cast<uint32_t>(bits >> (64 - n));
  }

  // Steps over edge records (STRAIGHTEDGERECORD, CURVEDEDGERECORD) for as
  // long as the next record is one. An edge's length follows from its first
  // seven bits: TypeFlag 1, StraightFlag, NumBits, and for a straight edge
  // GeneralLineFlag; then four deltas of NumBits + 2 bits (curved), two
  // (general), or VertLineFlag and one. Bits past the body's end read as
  // zeros; the record's length then passes the end.
  void SkipEdges() {
    int64_t bit = bit_;
    while (bit < end_) {
      const uint64_t head = LoadAt(bit);
      if ((head >> 63) == 0) break;
      const int64_t fieldBits = int64_t((head >> 58) & 0xF) + 2;
      const bool straight = ((head >> 62) & 1) != 0;
      const int64_t general = int64_t((head >> 57) & 1);
      const int64_t fixed = straight ? 8 - general : 6;
      const int64_t fields = straight ? 1 + general : 4;
      const int64_t length = fixed + fields * fieldBits;
      if (length > end_ - bit) throw Stop{WalkEnd::kPastEnd};
      bit += length;
    }
    bit_ = bit;
  }
  // Steps over n bits whose value does not matter (an SB or FB field).
  void Skip(int64_t n) {
    Need(n);
    bit_ += n;
  }
  void Align() { bit_ = (bit_ + 7) & ~int64_t{7}; }

  // Byte fields; each starts at the next byte boundary.
  uint32_t UI8() {
    Align();
    Need(8);
    const uint32_t value = data_[bit_ >> 3];
    bit_ += 8;
    return value;
  }
  uint32_t UI16() {
    Align();
    Need(16);
    const int64_t i = bit_ >> 3;
    bit_ += 16;
    return data_[i] | (uint32_t{data_[i + 1]} << 8);
  }
  uint32_t UI32() {
    const uint32_t low = UI16();
    return low | (UI16() << 16);
  }
  void SkipBytes(int64_t n) {
    Align();
    Skip(n * 8);
  }

  // The byte position of the cursor, which stands on a byte boundary.
  ReadPos BytePos() const { return static_cast<ReadPos>(bit_ >> 3); }

 private:
  void Need(int64_t n) const {
    if (n > end_ - bit_) throw Stop{WalkEnd::kPastEnd};
  }

  // Eight bytes from the one that holds bit_, most significant first,
  // shifted so that bit_ is the top bit. bit_ is inside the body.
  uint64_t Load() const { return LoadAt(bit_); }
  uint64_t LoadAt(int64_t bit) const {
    const int64_t at = bit >> 3;
    uint64_t bits = 0;
    if (at + 8 <= size_) {
      std::memcpy(&bits, data_ + at, sizeof bits);
    } else {
      std::memcpy(&bits, tail_ + (at - tailStart_), sizeof bits);
    }
    return __builtin_bswap64(bits) << (bit & 7);
  }

  const uint8_t* data_;
  int64_t size_;
  int64_t end_;
  int64_t bit_ = 0;
  int64_t tailStart_ = 0;
  uint8_t tail_[16] = {};
};

// FillStyleType values.
constexpr uint32_t kFillSolid = 0x00;
constexpr uint32_t kFillLinearGradient = 0x10;
constexpr uint32_t kFillRadialGradient = 0x12;
constexpr uint32_t kFillFocalGradient = 0x13;
constexpr uint32_t kFillFirstBitmap = 0x40;
constexpr uint32_t kFillLastBitmap = 0x43;

// The first byte of a count field whose UI16 count follows.
constexpr uint32_t kExtendedCount = 0xFF;
constexpr uint32_t kLargestShortCount = 254;

// GRADIENT's first byte: SpreadMode UB[2], InterpolationMode UB[2], then the
// record count in the low four bits.
constexpr uint32_t kGradientCountMask = 0x0F;

// LINESTYLE2's first flag byte: StartCapStyle UB[2], JoinStyle UB[2],
// HasFillFlag, NoHScaleFlag, NoVScaleFlag, PixelHintingFlag; the second holds
// Reserved UB[5], NoClose, EndCapStyle UB[2] and matters to nobody here.
constexpr uint32_t kJoinStyleShift = 4;
constexpr uint32_t kJoinStyleMask = 0x3;
constexpr uint32_t kJoinMiter = 2;
constexpr uint32_t kHasFillFlag = 0x08;

// StyleChangeRecord flags, in the order they stand after TypeFlag 0.
constexpr uint32_t kStateNewStyles = 0x10;
constexpr uint32_t kStateLineStyle = 0x08;
constexpr uint32_t kStateFillStyle1 = 0x04;
constexpr uint32_t kStateFillStyle0 = 0x02;
constexpr uint32_t kStateMoveTo = 0x01;

// What sets one kind of shape tag apart from the others.
struct ShapeKind {
  int colorBytes;      // RGB (3) in DefineShape2, RGBA (4) elsewhere
  bool lineStyle2;     // LINESTYLE2 / MORPHLINESTYLE2
  bool morph;          // start and end values; two edge lists; no NewStyles
};

constexpr ShapeKind kShape2{3, false, false};
constexpr ShapeKind kShape3{4, false, false};
constexpr ShapeKind kShape4{4, true, false};
constexpr ShapeKind kMorph1{4, false, true};
constexpr ShapeKind kMorph2{4, true, true};

class Walker {
 public:
  Walker(const ByteBuffer& body, const ShapeKind& kind, std::vector<ReadPos>& found)
      : in_(body), kind_(kind), found_(found) {}

  BitReader& in() { return in_; }

  // FILLSTYLEARRAY and LINESTYLEARRAY, as at the head of a shape or in NewStyles.
  void StyleArrays() {
    const uint32_t fills = CountField();
    for (uint32_t i = 0; i < fills; ++i) FillStyle();
    const uint32_t lines = CountField();
    for (uint32_t i = 0; i < lines; ++i) LineStyle();
  }

  // SHAPE: the NumFillBits/NumLineBits byte, then shape records up to the
  // EndShapeRecord. NewStyles are allowed only in a shape that is no morph.
  void ShapeRecords() {
    uint32_t fillBits = in_.UB(4);
    uint32_t lineBits = in_.UB(4);
    for (;;) {
      in_.SkipEdges();  // most records are edges
      if (in_.UB(1) == 1) {
        EdgeRecord();
        continue;
      }
      const uint32_t flags = in_.UB(5);
      if (flags == 0) break;  // EndShapeRecord
      if ((flags & kStateMoveTo) != 0) {
        const uint32_t moveBits = in_.UB(5);
        in_.Skip(2 * int64_t{moveBits});  // MoveDeltaX, MoveDeltaY
      }
      if ((flags & kStateFillStyle0) != 0) in_.Skip(fillBits);
      if ((flags & kStateFillStyle1) != 0) in_.Skip(fillBits);
      if ((flags & kStateLineStyle) != 0) in_.Skip(lineBits);
      if ((flags & kStateNewStyles) != 0) {
        if (kind_.morph) throw Stop{WalkEnd::kMalformed};
        in_.Align();
        StyleArrays();
        fillBits = in_.UB(4);
        lineBits = in_.UB(4);
      }
    }
    in_.Align();
  }

 private:
  // A count field; an extended one of 254 or less is noted for shortening.
  uint32_t CountField() {
    in_.Align();
    const ReadPos at = in_.BytePos();
    const uint32_t count = in_.UI8();
    if (count != kExtendedCount) return count;
    const uint32_t extended = in_.UI16();
    if (extended <= kLargestShortCount) found_.push_back(at);
    return extended;
  }

  void Color() { in_.SkipBytes(kind_.colorBytes); }

  void Matrix() {
    in_.Align();
    if (in_.UB(1) == 1) in_.Skip(2 * int64_t{in_.UB(5)});  // HasScale
    if (in_.UB(1) == 1) in_.Skip(2 * int64_t{in_.UB(5)});  // HasRotate
    in_.Skip(2 * int64_t{in_.UB(5)});                      // Translate
    in_.Align();
  }

  // GRADIENT or MORPHGRADIENT: the mode bits and the record count, then
  // Ratio and Color per record (twice over in a morph shape).
  void Gradient() {
    const uint32_t records = in_.UI8() & kGradientCountMask;
    const int copies = kind_.morph ? 2 : 1;
    in_.SkipBytes(int64_t{records} * copies * (1 + kind_.colorBytes));
  }

  // FILLSTYLE or MORPHFILLSTYLE. A type the format does not define has no
  // known size, so nothing behind it can be read.
  void FillStyle() {
    const int copies = kind_.morph ? 2 : 1;
    const uint32_t type = in_.UI8();
    if (type == kFillSolid) {
      for (int i = 0; i < copies; ++i) Color();
    } else if (type == kFillLinearGradient || type == kFillRadialGradient ||
               type == kFillFocalGradient) {
      for (int i = 0; i < copies; ++i) Matrix();
      Gradient();
      // FOCALGRADIENT: a FIXED8 focal point behind the gradient, one per shape.
      if (type == kFillFocalGradient) in_.SkipBytes(2 * int64_t{copies});
    } else if (type >= kFillFirstBitmap && type <= kFillLastBitmap) {
      in_.UI16();  // BitmapId
      for (int i = 0; i < copies; ++i) Matrix();
    } else {
      throw Stop{WalkEnd::kUnknownFill};
    }
  }

  // LINESTYLE, MORPHLINESTYLE, LINESTYLE2 or MORPHLINESTYLE2.
  void LineStyle() {
    const int copies = kind_.morph ? 2 : 1;
    in_.SkipBytes(2 * int64_t{copies});  // Width (StartWidth, EndWidth)
    if (!kind_.lineStyle2) {
      for (int i = 0; i < copies; ++i) Color();
      return;
    }
    const uint32_t flags = in_.UI8();
    in_.UI8();  // NoClose, EndCapStyle
    if (((flags >> kJoinStyleShift) & kJoinStyleMask) == kJoinMiter) in_.UI16();  // MiterLimitFactor
    if ((flags & kHasFillFlag) != 0) {
      FillStyle();
    } else {
      for (int i = 0; i < copies; ++i) Color();
    }
  }

  // STRAIGHTEDGERECORD or CURVEDEDGERECORD, behind its TypeFlag 1.
  void EdgeRecord() {
    const uint32_t straight = in_.UB(1);
    const int64_t bits = int64_t{in_.UB(4)} + 2;
    if (straight == 0) {
      in_.Skip(4 * bits);  // ControlDeltaX/Y, AnchorDeltaX/Y
    } else if (in_.UB(1) == 1) {
      in_.Skip(2 * bits);  // GeneralLineFlag: DeltaX, DeltaY
    } else {
      in_.UB(1);  // VertLineFlag
      in_.Skip(bits);
    }
  }

  BitReader in_;
  const ShapeKind& kind_;
  std::vector<ReadPos>& found_;
};

const ShapeKind& KindOf(int32_t code) {
  switch (code) {
    case kTagDefineShape2: return kShape2;
    case kTagDefineShape3: return kShape3;
    case kTagDefineShape4: return kShape4;
    case kTagDefineMorphShape: return kMorph1;
    default: return kMorph2;
  }
}

void SkipRectBits(BitReader& in) {
  in.Align();
  in.Skip(4 * int64_t{in.UB(5)});
  in.Align();
}

}  // namespace

bool IsDeepShapeTag(int32_t code) {
  return code == kTagDefineShape2 || code == kTagDefineShape3 || code == kTagDefineShape4 ||
         code == kTagDefineMorphShape || code == kTagDefineMorphShape2;
}

ShapeWalk WalkShapeTag(int32_t code, const ByteBuffer& body, ShapeDepth depth) {
  ShapeWalk walk;
  WalkShapeTag(code, body, depth, walk);
  return walk;
}

void WalkShapeTag(int32_t code, const ByteBuffer& body, ShapeDepth depth, ShapeWalk& walk) {
  walk.end = WalkEnd::kDone;
  walk.headsRead = false;
  walk.shortenable.clear();
  walk.headFields = 0;
  walk.offsetPos = -1;
  const ShapeKind& kind = KindOf(code);
  Walker walker(body, kind, walk.shortenable);
  BitReader& in = walker.in();
  try {
    in.UI16();         // ShapeId / CharacterId
    SkipRectBits(in);  // ShapeBounds / StartBounds
    int64_t endEdges = 0;
    if (kind.morph) {
      SkipRectBits(in);  // EndBounds
      if (kind.lineStyle2) {
        SkipRectBits(in);  // StartEdgeBounds
        SkipRectBits(in);  // EndEdgeBounds
        in.UI8();          // UsesNonScalingStrokes, UsesScalingStrokes
      }
      const ReadPos offsetPos = in.BytePos();
      endEdges = int64_t{offsetPos} + 4 + in.UI32();
      walk.offsetPos = offsetPos;
    } else if (kind.lineStyle2) {
      SkipRectBits(in);  // EdgeBounds
      in.UI8();          // UsesFillWindingRule, UsesNonScalingStrokes, UsesScalingStrokes
    }
    walker.StyleArrays();
    walk.headsRead = true;
    walk.headFields = static_cast<int32_t>(walk.shortenable.size());
    if (depth == ShapeDepth::kHeads) return;
    walker.ShapeRecords();  // the shape, or StartEdges
    if (kind.morph) {
      if (in.BytePos() != endEdges) throw Stop{WalkEnd::kMalformed};
      walker.ShapeRecords();  // EndEdges
    }
  } catch (const Stop& stop) {
    walk.end = stop.why;
    if (!walk.headsRead) walk.headFields = static_cast<int32_t>(walk.shortenable.size());
  }
}

}  // namespace sorvane
