#include "engine/compression.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace sorvane {
namespace {

// First allocation for inflated data: the header's claim is only believed as
// far as a small multiple of the compressed size (at least 1 MiB); beyond it
// the buffer doubles as data really arrives (realloc moves no bytes for
// large blocks).
constexpr int64_t kInitialInflateCapacity = int64_t{1} << 20;
constexpr int64_t kInitialInflateRatio = 8;

// Bytes of a "ZWS" body before the LZMA data: UI32 data length, 5 property bytes.
constexpr int32_t kLzmaLengthBytes = 4;
constexpr int32_t kLzmaPropsBytes = 5;
constexpr int32_t kLzmaPrefixBytes = kLzmaLengthBytes + kLzmaPropsBytes;

[[noreturn]] void FailInflate(const std::string& detail) {
  throw RepairError(FailureKind::kCannotInflate, detail);
}

// Compressing a buffer in memory only fails when zlib or liblzma is broken;
// the copy cannot be made then.
[[noreturn]] void FailCompress() {
  throw RepairError(FailureKind::kCannotWrite, "（圧縮できません）");
}

// Makes buf the first length bytes of out, giving back out's spare room.
int32_t TakeOutput(ByteBuffer& buf, ByteBuffer& out, int64_t length) {
  out.ResizeForOverwrite(static_cast<int32_t>(length));
  out.ShrinkToFit();
  buf = std::move(out);
  return buf.Size();
}

void CheckSource(const ByteBuffer& buf, int32_t length) {
  if (buf.Empty() || length < 1 || length > buf.Size()) {
    throw OutOfRangeError("source length outside buffer");
  }
}

// The growing output of one inflation. It holds at most the claimed size
// (dstLen) and never more than the engine can hold.
class InflateOutput {
 public:
  InflateOutput(int64_t dstLen, int32_t srcLen)
      : claimed_(dstLen), limit_(std::min<int64_t>(dstLen, int64_t{kMaxPlainBodySize} + 1)) {
    const int64_t first = std::max(kInitialInflateCapacity, kInitialInflateRatio * srcLen);
    out_.ResizeForOverwrite(static_cast<int32_t>(std::min(limit_, first)));
  }

  uint8_t* next() { return out_.Data() + produced_; }
  size_t room() const { return static_cast<size_t>(out_.Size() - produced_); }
  void Advance(size_t bytes) { produced_ += static_cast<int32_t>(bytes); }

  // Called when the buffer is full. Returns false when the claimed size has
  // been reached (inflation stops there); otherwise makes room for more.
  bool MakeRoom() {
    if (produced_ < out_.Size()) return true;
    if (produced_ >= limit_) {
      if (limit_ < claimed_) throw RepairError(FailureKind::kTooLarge, "");
      return false;
    }
    const int64_t grown = std::min<int64_t>(limit_, int64_t{out_.Size()} * 2);
    out_.ResizeForOverwrite(static_cast<int32_t>(grown));
    return true;
  }

  // The inflated bytes, checked against the engine's limit.
  ByteBuffer Finish() {
    if (produced_ > kMaxPlainBodySize) throw RepairError(FailureKind::kTooLarge, "");
    out_.ResizeForOverwrite(produced_);
    out_.ShrinkToFit();
    return std::move(out_);
  }

 private:
  int64_t claimed_;
  int64_t limit_;
  ByteBuffer out_;
  int32_t produced_ = 0;
};

class ZStream {
 public:
  ZStream() {
    const int ret = inflateInit(&zs_);
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK) FailInflate("（zlib を初期化できません）");
  }
  ~ZStream() { inflateEnd(&zs_); }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  z_stream* operator->() { return &zs_; }
  z_stream* get() { return &zs_; }

 private:
  z_stream zs_{};
};

std::string ZlibFailureDetail(const z_stream& zs, int ret) {
  if (ret == Z_NEED_DICT) return "（辞書を必要とするストリームです）";
  const std::string msg = zs.msg != nullptr ? zs.msg : "";
  if (msg == "incorrect data check") return "（チェック値が一致しません）";
  if (msg == "incorrect header check" || msg == "unknown compression method" ||
      msg == "invalid window size") {
    return "（zlib のヘッダーが正しくありません）";
  }
  return "（圧縮データが壊れています）";
}

class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&strm_); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  lzma_stream* operator->() { return &strm_; }
  lzma_stream* get() { return &strm_; }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

uint32_t ReadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLittleEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// The LZMA1 options that the 5 property bytes describe. A dictionary larger
// than the data can ever be is never needed, so a hostile size costs nothing.
lzma_options_lzma DecodeLzmaProperties(const uint8_t* props, int64_t limit) {
  int32_t lclppb = props[0];
  if (lclppb >= 9 * 5 * 5) FailInflate("（LZMA の設定が正しくありません）");
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) FailInflate("（LZMA を初期化できません）");
  options.lc = static_cast<uint32_t>(lclppb % 9);
  lclppb /= 9;
  options.lp = static_cast<uint32_t>(lclppb % 5);
  options.pb = static_cast<uint32_t>(lclppb / 5);
  const uint64_t needed = std::max<uint64_t>(LZMA_DICT_SIZE_MIN, static_cast<uint64_t>(limit));
  options.dict_size = static_cast<uint32_t>(
      std::clamp<uint64_t>(ReadLittleEndian32(props + 1), LZMA_DICT_SIZE_MIN, needed));
  return options;
}

}  // namespace

int32_t CompressBuffer(ByteBuffer& buf, int32_t size) {
  CheckSource(buf, size);
  // Room as the format's tools have always offered (size + 1% + 12, rounded half
  // to even), or zlib's own bound where that is larger.
  const double classic = std::nearbyint(size + size * 0.01 + 12);
  const uLong bound = compressBound(static_cast<uLong>(size));
  const double capacity = std::max(classic, static_cast<double>(bound));
  if (capacity > kMaxBufferSize) throw RepairError(FailureKind::kTooLarge, "");
  ByteBuffer out;
  out.ResizeForOverwrite(static_cast<int32_t>(capacity));
  uLongf outLen = static_cast<uLongf>(out.Size());
  const int ret = compress(out.Data(), &outLen, buf.Data(), static_cast<uLong>(size));
  if (ret == Z_MEM_ERROR) throw std::bad_alloc();
  if (ret != Z_OK) FailCompress();
  return TakeOutput(buf, out, outLen);
}

int32_t UncompressBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen) {
  CheckSource(buf, srcLen);
  if (dstLen < 1) throw OutOfRangeError("expected size below 1");
  InflateOutput out(dstLen, srcLen);
  ZStream zs;
  zs->next_in = buf.Data();
  zs->avail_in = static_cast<uInt>(srcLen);
  for (;;) {
    zs->next_out = out.next();
    zs->avail_out = static_cast<uInt>(out.room());
    const uInt before = zs->avail_out;
    const int ret = inflate(zs.get(), Z_NO_FLUSH);
    out.Advance(before - zs->avail_out);
    if (ret == Z_STREAM_END) break;
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK && ret != Z_BUF_ERROR) FailInflate(ZlibFailureDetail(*zs.get(), ret));
    if (zs->avail_out == 0) {
      if (!out.MakeRoom()) break;  // the size the header claims is reached
    } else if (zs->avail_in == 0) {
      FailInflate("（圧縮データが途中で終わっています）");
    }
  }
  buf = out.Finish();
  return buf.Size();
}

int32_t CompressLzmaBuffer(ByteBuffer& buf, int32_t size) {
  CheckSource(buf, size);
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) FailCompress();
  // A dictionary larger than the data only costs memory, in the encoder and in
  // every player that decodes the movie.
  options.dict_size = std::clamp<uint32_t>(static_cast<uint32_t>(size), LZMA_DICT_SIZE_MIN,
                                           options.dict_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  ByteBuffer out;
  // LZMA rarely grows data by more than a few bytes per kilobyte.
  const int64_t guess = int64_t{size} + size / 16 + 4096 + kLzmaPrefixBytes;
  out.ResizeForOverwrite(static_cast<int32_t>(std::min<int64_t>(guess, kMaxBufferSize)));

  uint32_t propsSize = 0;
  if (lzma_properties_size(&propsSize, filters) != LZMA_OK || propsSize != kLzmaPropsBytes ||
      lzma_properties_encode(filters, out.Data() + kLzmaLengthBytes) != LZMA_OK) {
    FailCompress();
  }

  LzmaStream strm;
  const lzma_ret init = lzma_raw_encoder(strm.get(), filters);
  if (init == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (init != LZMA_OK) FailCompress();
  strm->next_in = buf.Data();
  strm->avail_in = static_cast<size_t>(size);
  int64_t written = kLzmaPrefixBytes;
  for (;;) {
    if (written == out.Size()) {
      if (out.Size() == kMaxBufferSize) throw RepairError(FailureKind::kTooLarge, "");
      out.ResizeForOverwrite(
          static_cast<int32_t>(std::min<int64_t>(kMaxBufferSize, int64_t{out.Size()} * 2)));
    }
    strm->next_out = out.Data() + written;
    strm->avail_out = static_cast<size_t>(out.Size() - written);
    const size_t before = strm->avail_out;
    const lzma_ret ret = lzma_code(strm.get(), LZMA_FINISH);
    written += static_cast<int64_t>(before - strm->avail_out);
    if (ret == LZMA_STREAM_END) break;
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK) FailCompress();
  }
  WriteLittleEndian32(out.Data(), static_cast<uint32_t>(written - kLzmaPrefixBytes));
  return TakeOutput(buf, out, written);
}

int32_t UncompressLzmaBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen) {
  CheckSource(buf, srcLen);
  if (dstLen < 1) throw OutOfRangeError("expected size below 1");
  if (srcLen < kLzmaPrefixBytes) {
    throw RepairError(FailureKind::kCorrupt, "（LZMA のヘッダーが途中で終わっています）");
  }
  // The stored data length bounds the data; bytes behind it are not LZMA data.
  // A length beyond the file leaves the decoder to find where the data ends.
  const uint32_t stored = ReadLittleEndian32(buf.Data());
  const size_t available = static_cast<size_t>(srcLen - kLzmaPrefixBytes);
  const size_t dataLen = std::min<size_t>(stored, available);

  InflateOutput out(dstLen, srcLen);
  lzma_options_lzma options =
      DecodeLzmaProperties(buf.Data() + kLzmaLengthBytes, std::min<int64_t>(dstLen, kMaxBufferSize));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaStream strm;
  const lzma_ret init = lzma_raw_decoder(strm.get(), filters);
  if (init == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (init != LZMA_OK) FailInflate("（LZMA の設定が正しくありません）");
  strm->next_in = buf.Data() + kLzmaPrefixBytes;
  strm->avail_in = dataLen;
  for (;;) {
    strm->next_out = out.next();
    strm->avail_out = out.room();
    const size_t before = strm->avail_out;
    const lzma_ret ret = lzma_code(strm.get(), LZMA_RUN);
    out.Advance(before - strm->avail_out);
    if (ret == LZMA_STREAM_END) break;
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) FailInflate("（LZMA データが壊れています）");
    if (strm->avail_out == 0) {
      if (!out.MakeRoom()) break;
    } else if (strm->avail_in == 0) {
      FailInflate("（圧縮データが途中で終わっています）");
    }
  }
  buf = out.Finish();
  return buf.Size();
}

}  // namespace sorvane
