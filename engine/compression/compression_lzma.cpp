// The "ZWS" body (SWF 13 and later): a UI32 with the length of the LZMA
// data, the 5 LZMA1 property bytes (lc/lp/pb, then the dictionary size as a
// UI32), then the LZMA1 data, ended by an end-of-payload marker.
//
// The decoder's dictionary is not taken from the property bytes at once: a
// hostile file of a few bytes may declare 4 GiB. It starts at the size of
// the first output buffer (what the compressed size makes believable) and
// grows only when a match really reaches past it: liblzma then reports the
// data as damaged, and the decoding starts again with a dictionary of at
// least twice the output reached. Each new start is at least twice as far
// into the output as the one before, so all the decoding together is less
// than twice the last one.
#include <lzma.h>

#include <algorithm>
#include <new>

#include "compression/compression.h"
#include "compression/compression_common.h"

namespace sorvane {
namespace {

using compression::CheckSource;
using compression::DecodeSlice;
using compression::FailCompress;
using compression::FailInflate;
using compression::SliceResult;
using compression::StillWorking;

// Bytes of a "ZWS" body before the LZMA data: UI32 data length, 5 property bytes.
constexpr int32_t kLzmaLengthBytes = 4;
constexpr int32_t kLzmaPropsBytes = 5;
constexpr int32_t kLzmaPrefixBytes = kLzmaLengthBytes + kLzmaPropsBytes;

// Input given to the encoder per call: 1 to 3 ms at the default preset on
// data that does not compress, its slowest case.
constexpr size_t kEncodeSlice = size_t{4} << 10;
// Output asked of the decoder per call: about 2 ms where every byte is a
// literal, its slowest case; and the input given at most.
constexpr size_t kDecodeOutputSlice = size_t{32} << 10;
constexpr size_t kDecodeInputSlice = size_t{64} << 10;

// A coder's state from this size on is given back on a helper thread: the
// encoder's, some ten times its dictionary, takes milliseconds to unmap.
constexpr int64_t kCoderAsideBytes = int64_t{4} << 20;

class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&strm_); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  lzma_stream* operator->() { return &strm_; }
  lzma_stream* get() { return &strm_; }
  // Gives back the coder's memory now, aside when there is much of it.
  void End(const MemoryHold& held, const CompressionContext& context) {
    if (held.held() >= kCoderAsideBytes) {
      compression::RunAside(context, [this] { lzma_end(&strm_); });
    } else {
      lzma_end(&strm_);
    }
  }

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

// The LZMA1 options of the first property byte (lc, lp, pb); the dictionary
// size is the caller's to choose.
lzma_options_lzma DecodeLiteralProperties(uint8_t props) {
  int32_t lclppb = props;
  if (lclppb >= 9 * 5 * 5) FailInflate(TextId::kDetailLzmaProperties);
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) FailInflate(TextId::kDetailLzmaSetup);
  options.lc = static_cast<uint32_t>(lclppb % 9);
  lclppb /= 9;
  options.lp = static_cast<uint32_t>(lclppb % 5);
  options.pb = static_cast<uint32_t>(lclppb / 5);
  return options;
}

// The largest dictionary the data may use: what the property bytes declare,
// but never more than the output can hold, so a hostile size costs nothing.
uint32_t DictionaryCap(const uint8_t* sizeBytes, int64_t dstLen) {
  const uint64_t usable =
      std::max<uint64_t>(LZMA_DICT_SIZE_MIN, static_cast<uint64_t>(std::min<int64_t>(dstLen, kMaxBufferSize)));
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(ReadLittleEndian32(sizeBytes), LZMA_DICT_SIZE_MIN, usable));
}

// The memory a coder of these filters takes, held under hold before the
// coder is made.
void HoldCoderMemory(MemoryHold& hold, uint64_t usage, void (*fail)()) {
  if (usage == UINT64_MAX) fail();
  hold.Resize(static_cast<int64_t>(usage));
}

[[noreturn]] void FailProperties() { FailInflate(TextId::kDetailLzmaProperties); }

}  // namespace

int32_t CompressLzmaBuffer(ByteBuffer& buf, int32_t size) { return CompressLzmaBuffer(buf, size, {}); }

int32_t CompressLzmaBuffer(ByteBuffer& buf, int32_t size, const CompressionContext& context) {
  CheckSource(buf, size);
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) FailCompress();
  // A dictionary larger than the data only costs memory, in the encoder and in
  // every player that decodes the movie.
  options.dict_size = std::clamp<uint32_t>(static_cast<uint32_t>(size), LZMA_DICT_SIZE_MIN,
                                           options.dict_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  ByteBuffer out;
  out.SetBudget(buf.Budget());
  // LZMA seldom leaves a movie larger than a quarter of it; beyond that the
  // output grows as the data turns out.
  const int64_t first = int64_t{kLzmaPrefixBytes} + size / 4 + 65536;
  out.ResizeForOverwrite(static_cast<int32_t>(std::min<int64_t>(first, kMaxBufferSize)));

  uint32_t propsSize = 0;
  if (lzma_properties_size(&propsSize, filters) != LZMA_OK || propsSize != kLzmaPropsBytes ||
      lzma_properties_encode(filters, out.Data() + kLzmaLengthBytes) != LZMA_OK) {
    FailCompress();
  }

  MemoryHold coderMemory(context.resources.memory);
  HoldCoderMemory(coderMemory, lzma_raw_encoder_memusage(filters), FailCompress);
  LzmaStream strm;
  const lzma_ret init = lzma_raw_encoder(strm.get(), filters);
  if (init == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (init != LZMA_OK) FailCompress();
  int64_t written = kLzmaPrefixBytes;
  for (size_t fed = 0;;) {
    const size_t slice = std::min(kEncodeSlice, static_cast<size_t>(size) - fed);
    const bool final = fed + slice == static_cast<size_t>(size);
    strm->next_in = buf.Data() + fed;
    strm->avail_in = slice;
    // A call takes all its input unless the output fills; the last one also
    // writes out everything the encoder still holds.
    for (;;) {
      compression::GrowFor(out, written, 1, context);
      strm->next_out = out.Data() + written;
      strm->avail_out = static_cast<size_t>(out.Size() - written);
      const size_t before = strm->avail_out;
      const lzma_ret ret = lzma_code(strm.get(), final ? LZMA_FINISH : LZMA_RUN);
      written += static_cast<int64_t>(before - strm->avail_out);
      if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (ret != LZMA_OK && ret != LZMA_STREAM_END) FailCompress();
      if (final ? ret == LZMA_STREAM_END : strm->avail_in == 0) break;
    }
    if (final) break;
    fed += slice;
    StillWorking(context);
  }
  strm.End(coderMemory, context);
  coderMemory.Resize(0);
  WriteLittleEndian32(out.Data(), static_cast<uint32_t>(written - kLzmaPrefixBytes));
  return compression::TakeOutput(buf, out, written, context);
}

int32_t UncompressLzmaBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen) {
  return UncompressLzmaBuffer(buf, srcLen, dstLen, {});
}

int32_t UncompressLzmaBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen, const CompressionContext& context) {
  compression::CheckInflation(buf, srcLen, dstLen);
  if (srcLen < kLzmaPrefixBytes) {
    throw RepairError(FailureKind::kCorrupt, Message(TextId::kDetailLzmaHeaderEnds));
  }
  // The stored data length bounds the data; bytes behind it are not LZMA data.
  // A length beyond the file leaves the decoder to find where the data ends.
  const uint32_t stored = ReadLittleEndian32(buf.Data());
  const auto available = static_cast<size_t>(srcLen - kLzmaPrefixBytes);
  const std::span<const uint8_t> data = buf.View().subspan(kLzmaPrefixBytes, std::min<size_t>(stored, available));

  compression::InflateOutput out(dstLen, srcLen, buf.Budget(), context);
  const uint8_t* props = buf.Data() + kLzmaLengthBytes;
  lzma_options_lzma options = DecodeLiteralProperties(props[0]);
  const uint32_t cap = DictionaryCap(props + 1, dstLen);
  auto dictionary = static_cast<uint32_t>(std::clamp<int64_t>(out.FirstCapacity(), LZMA_DICT_SIZE_MIN, cap));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  MemoryHold coderMemory(context.resources.memory);
  LzmaStream strm;
  for (;;) {
    options.dict_size = dictionary;
    HoldCoderMemory(coderMemory, lzma_raw_decoder_memusage(filters), FailProperties);
    const lzma_ret init = lzma_raw_decoder(strm.get(), filters);
    if (init == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (init != LZMA_OK) FailInflate(TextId::kDetailLzmaProperties);
    out.Restart();
    const SliceResult result =
        out.Inflate(data, kDecodeInputSlice, kDecodeOutputSlice, [&](DecodeSlice& slice) {
          strm->next_in = slice.in.data();
          strm->avail_in = slice.in.size();
          strm->next_out = slice.out.data();
          strm->avail_out = slice.out.size();
          const lzma_ret ret = lzma_code(strm.get(), LZMA_RUN);
          slice.in = slice.in.last(strm->avail_in);
          slice.out = slice.out.last(strm->avail_out);
          if (ret == LZMA_STREAM_END) return SliceResult::kEnd;
          if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
          if (ret == LZMA_DATA_ERROR) return SliceResult::kDamaged;
          if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) FailInflate(TextId::kDetailLzmaDamaged);
          return SliceResult::kMore;
        });
    if (result == SliceResult::kEnd) break;
    // A match may have reached past the dictionary. A larger one helps only
    // when the output had already outgrown it and the data may use more;
    // otherwise the match reaches before the data began, or past what the
    // data declares: the data is damaged.
    const int64_t reached = out.Produced();
    if (dictionary >= cap || reached <= dictionary) FailInflate(TextId::kDetailLzmaDamaged);
    dictionary = static_cast<uint32_t>(std::min<int64_t>(cap, 2 * reached));
  }
  strm.End(coderMemory, context);
  coderMemory.Resize(0);
  return out.ReplaceInput(buf);
}

}  // namespace sorvane
