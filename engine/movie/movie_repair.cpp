#include "movie/movie_repair.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/messages.h"
#include "compression/compression.h"
#include "movie/zlib_pipeline.h"
#include "swf/field_codec.h"
#include "swf/shape_repair.h"
#include "swf/tag_walk.h"

namespace sorvane {
namespace {

constexpr int32_t kLongFormMarker = 63;       // length field of a long-form tag header
constexpr int32_t kLongestShortLength = 62;   // the longest body a short header holds
constexpr int32_t kFileLengthPos = 4;
constexpr int32_t kLongestTagHeader = 6;      // the long form: UI16, then the UI32 length

[[noreturn]] void FailCorrupt(Message detail) { throw RepairError(FailureKind::kCorrupt, std::move(detail)); }

[[noreturn]] void FailCorrupt(TextId detail) { FailCorrupt(Message(detail)); }

// What is wrong, at the tag with code (none when it is below 0) and its
// offset. Offsets count from the start of the uncompressed movie, header
// included, as SWF tools show them.
Message TagDetail(TextId what, int32_t code, ReadPos bodyPos) {
  const Message offset = Message::Number(int64_t{bodyPos} + kSwfHeaderSize);
  if (code < 0) return Message(TextId::kDetailAtOffset, {Message(what), offset});
  return Message(TextId::kDetailAtTag, {Message(what), Message::Number(code), offset});
}

// Writes a freshly encoded tag header at pos, the short form up to 62 bytes of
// body; returns its size (2 or 6).
int32_t PutTagHeader(ByteBuffer& buf, ReadPos pos, int32_t code, int32_t length) {
  if (length <= kLongestShortLength) {
    PutUI16(code * 64 + length, buf.At(pos + 1), buf.At(pos));
    return 2;
  }
  PutUI16(code * 64 + kLongFormMarker, buf.At(pos + 1), buf.At(pos));
  PutUI32(length, buf.At(pos + 5), buf.At(pos + 4), buf.At(pos + 3), buf.At(pos + 2));
  return 6;
}

void CopyTagBody(const ByteBuffer& buf, ReadPos& pos, int32_t length, ByteBuffer& body) {
  const std::span<const uint8_t> bytes = buf.View(pos, length);
  body.ResizeForOverwrite(length);
  std::memcpy(body.Data(), bytes.data(), bytes.size());
  pos = CheckedAdd(pos, length);
}

// The repair of one shape tag in either mode; the default mode gets only
// DefineShape3 and DefineMorphShape.
void RepairShapeTag(int32_t code, ByteBuffer& tagBody, ReadPos tagPos, RepairMode mode, RepairState& state) {
  try {
    if (mode == RepairMode::kDeep) {
      RepairShapeTagDeep(code, tagBody, state);
    } else if (code == kTagDefineShape3) {
      FixDefineShape3(tagBody, state);
    } else {
      FixDefineMorphShape(tagBody, state);
    }
  } catch (const OutOfRangeError&) {
    FailCorrupt(TagDetail(TextId::kStylesPastTag, code, tagPos));
  } catch (const OverflowError&) {
    FailCorrupt(TagDetail(TextId::kStylesInvalid, code, tagPos));
  }
}

void CompressBody(BodyCompression compression, ByteBuffer& out, const CompressionContext& context) {
  if (compression == BodyCompression::kZlib) CompressBuffer(out, out.Size(), context);
  if (compression == BodyCompression::kLzma) CompressLzmaBuffer(out, out.Size(), context);
}

}  // namespace

// FrameSize (RECT), FrameRate, FrameCount; returns the position behind them.
ReadPos SkipMovieHeader(const ByteBuffer& body) {
  ReadPos pos = 0;
  try {
    SkipRect(body, pos);
    ReadUI16(body, pos);  // FrameRate
    ReadUI16(body, pos);  // FrameCount
  } catch (const OutOfRangeError&) {
    FailCorrupt(TextId::kDetailMovieHeaderEnds);
  } catch (const OverflowError&) {
    FailCorrupt(TextId::kDetailMovieHeaderInvalid);
  }
  return pos;
}

ScanProgress::ScanProgress(int32_t last, LogSink& log) : last_(last), log_(log) {}

void ScanProgress::Report(ReadPos pos) {
  const auto percent = static_cast<int32_t>(int64_t{100} * pos / last_);
  if (percent != shown_) {
    log_.UpdateProgress(percent);
    shown_ = percent;
  }
  // The first position whose percentage is above this one.
  next_ = (int64_t{percent + 1} * last_ + 99) / 100;
}

// Walks the tag stream from pos and rebuilds it in place, stopping after the
// End tag or at the end of the body; returns the size of the rebuilt body.
// Tags only ever shrink (a repaired body is shorter, a header never longer),
// so every tag is written at or before the place it was read from, and no
// byte is written before it has been read. The body is read only as far as
// the source has it; every byte before the write position is final.
int32_t RebuildTags(TagSource& source, ReadPos pos, RepairMode mode, RepairState& state) {
  ByteBuffer tagBody;  // reused for every shape tag; as large as the largest, so held like the body
  tagBody.SetBudget(source.Body().Budget());
  ReadPos write = pos;
  while (source.Reach(int64_t{pos} + 1) > pos) {
    source.At(pos);
    const ReadPos tagPos = pos;
    int32_t code = 0;
    int32_t length = 0;
    source.Reach(int64_t{pos} + kLongestTagHeader);
    try {
      ReadTagHeader(source.Body(), pos, code, length);
    } catch (const OutOfRangeError&) {
      FailCorrupt(TagDetail(TextId::kTagHeaderEnds, -1, tagPos));
    }
    if (length < 0) FailCorrupt(TagDetail(TextId::kTagLengthNegative, code, tagPos));
    source.Reach(int64_t{pos} + length);
    ByteBuffer& body = source.Body();
    if (length > body.Size() - pos) {
      FailCorrupt(TagDetail(TextId::kTagBodyPastEnd, code, tagPos));
    }
    const bool defaultShape = code == kTagDefineShape3 || code == kTagDefineMorphShape;
    if (length > 0 && (defaultShape || (mode == RepairMode::kDeep && IsDeepShapeTag(code)))) {
      CopyTagBody(body, pos, length, tagBody);
      RepairShapeTag(code, tagBody, tagPos, mode, state);
      write += PutTagHeader(body, write, code, tagBody.Size());
      std::memcpy(body.Data() + write, tagBody.Data(), static_cast<size_t>(tagBody.Size()));
      write += tagBody.Size();
    } else {
      // Every other tag leaves as it came, apart from its header's form; it
      // only moves once something before it has shrunk.
      write += PutTagHeader(body, write, code, length);
      if (write != pos) std::memmove(body.Data() + write, body.Data() + pos, static_cast<size_t>(length));
      pos += length;
      write += length;
    }
    source.Passed(write, state.FixCount);
    if (code == kTagEnd) break;  // whatever follows the End tag is dropped
  }
  return write;
}

bool HasSwfSignature(const ByteBuffer& header) {
  return header.Size() >= 3 && header.At(1) == 'W' && header.At(2) == 'S';
}

BodyCompression CompressionOf(const ByteBuffer& header) {
  switch (header.At(0)) {
    case 'C': return BodyCompression::kZlib;
    case 'Z': return BodyCompression::kLzma;
    default: return BodyCompression::kNone;
  }
}

int64_t EstimateRepairMicros(std::span<const uint8_t> header) {
  if (header.size() < kSwfHeaderSize || header[1] != 'W' || header[2] != 'S') return 0;
  const uint32_t fileLength = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                              static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
  const int64_t plain = std::min<int64_t>(fileLength, kMaxPlainBodySize);
  // Nanoseconds per plain byte, measured on the benchmark's movies: a plain
  // body is read and walked (about 1), a zlib body also inflated and
  // deflated (4 to 10), an LZMA body decoded and encoded again (25 to 220,
  // the encoding on one core).
  int64_t nanosPerByte = 1;
  if (header[0] == 'C') nanosPerByte = 8;
  if (header[0] == 'Z') nanosPerByte = 150;
  return plain * nanosPerByte / 1000;
}

void CheckCompressedBody(uint32_t fileLength, const ByteBuffer& body) {
  if (fileLength <= static_cast<uint32_t>(kSwfHeaderSize)) {
    FailCorrupt(TextId::kDetailFileLengthSmall);
  }
  if (body.Empty()) {
    throw RepairError(FailureKind::kCannotInflate, Message(TextId::kDetailNoCompressedData));
  }
}

void InflateBody(BodyCompression compression, uint32_t fileLength, ByteBuffer& body,
                 const CompressionContext& context) {
  if (compression == BodyCompression::kNone) {
    if (body.Size() > kMaxPlainBodySize) throw RepairError(FailureKind::kTooLarge);
    return;
  }
  CheckCompressedBody(fileLength, body);
  const int64_t expected = int64_t{fileLength} - kSwfHeaderSize;
  if (compression == BodyCompression::kZlib) {
    UncompressBuffer(body, body.Size(), expected, context);
  } else {
    UncompressLzmaBuffer(body, body.Size(), expected, context);
  }
}

void ReadTagHeader(const ByteBuffer& buf, ReadPos& pos, int32_t& code, int32_t& length) {
  ReadPos p = pos;
  const int32_t codeAndLength = ReadUI16(buf, p);
  code = codeAndLength / 64;
  length = codeAndLength % 64;
  if (length == kLongFormMarker) length = ReadUI32(buf, p);
  pos = p;
}

void ReadTag(const ByteBuffer& buf, ReadPos& pos, int32_t& code, int32_t& length,
             ByteBuffer& body) {
  ReadPos p = pos;
  ReadTagHeader(buf, p, code, length);
  if (length > 0) CopyTagBody(buf, p, length, body);
  pos = p;
}

MovieRepairResult RepairMovie(ByteBuffer header, ByteBuffer body, LogSink& log,
                              const RepairResources& resources) {
  MovieRepairResult result;
  if (header.Size() >= 3 && !HasSwfSignature(header)) {
    log.AppendLog(Text(TextId::kNotSwf, resources.language));
    return result;
  }
  if (header.Size() < kSwfHeaderSize) FailCorrupt(TextId::kDetailHeaderShort);

  result.compression = CompressionOf(header);
  ReadPos fileLengthPos = kFileLengthPos;
  const auto fileLength = static_cast<uint32_t>(ReadUI32(header, fileLengthPos));
  // The long steps tell the log that work goes on, so that a window stays
  // responsive while a large body is inflated or compressed.
  const CompressionContext context{&log, resources};
  RepairState state;
  // A zlib body is inflated, walked and compressed side by side, unless the
  // helpers can only run rounds of work.
  std::optional<ZlibPipeline> pipeline;
  int32_t rebuilt = 0;
  if (result.compression == BodyCompression::kZlib &&
      (resources.helpers == nullptr || resources.helpers->RunsBeside())) {
    CheckCompressedBody(fileLength, body);
    pipeline.emplace(body, int64_t{fileLength} - kSwfHeaderSize, log, context);
    rebuilt = pipeline->Walk(resources.mode, state);
  } else {
    InflateBody(result.compression, fileLength, body, context);
    const ReadPos tagsStart = SkipMovieHeader(body);
    log.AppendLog(Text(TextId::kScanLine, resources.language));
    WholeBody source(body, log);
    rebuilt = RebuildTags(source, tagsStart, resources.mode, state);
    log.FinishProgress();
  }
  if (state.TagsLeft > 0 && resources.mode == RepairMode::kDeep) {
    log.AppendLog(Render(TextId::kDeepLeft, resources.language, {std::to_string(state.TagsLeft)}));
  }
  result.TagsLeft = state.TagsLeft;

  result.FixCount = state.FixCount;
  if (state.FixCount == 0) {
    result.outcome = MovieOutcome::kNothingToRepair;
    log.AppendLog(Text(TextId::kNothingToRepair, resources.language));
    return result;
  }
  log.AppendLog(Render(TextId::kRepairedCount, resources.language, {std::to_string(state.FixCount)}));
  body.Resize(rebuilt);
  PutUI32(body.Size() + kSwfHeaderSize, header.At(7), header.At(6), header.At(5), header.At(4));
  if (pipeline) {
    pipeline->Compress(body, rebuilt);
  } else {
    CompressBody(result.compression, body, context);
  }
  result.outcome = MovieOutcome::kRepaired;
  result.header = std::move(header);
  result.body = std::move(body);
  return result;
}

MovieRepairResult RepairMovieBytes(std::span<const uint8_t> file, LogSink& log,
                                   const RepairResources& resources) {
  if (file.size() > static_cast<size_t>(kMaxBufferSize)) {
    throw RepairError(FailureKind::kTooLarge);
  }
  const size_t headerSize = std::min<size_t>(file.size(), kSwfHeaderSize);
  return RepairMovie(ByteBuffer(file.first(headerSize)), ByteBuffer(file.subspan(headerSize)), log,
                     resources);
}

}  // namespace sorvane
