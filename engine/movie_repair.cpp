/*
 * Rebuilds an SWF movie with the style counts of its DefineShape3 and DefineMorphShape tags
 * shortened. RepairMovie checks the signature, inflates the body in place, copies the movie header
 * to a new buffer and lets WalkTags append the tags behind it, sending the two shape kinds through
 * RepairShapeTag. A RepairState carries the number of shortened fields through the walk, and that
 * number decides whether a movie is returned at all. The new FileLength has to be stored before
 * compression, while the buffer still has its plain size.
 */
#include "engine/movie_repair.h"

#include <array>
#include <cstring>
#include <string>

#include "engine/compression.h"
#include "engine/field_codec.h"
#include "engine/messages.h"
#include "engine/shape_repair.h"

namespace sorvane {
namespace {

constexpr int32_t kLongFormMarker = 63;       // length field of a long-form tag header
constexpr int32_t kLongestShortLength = 62;   // the longest body a short header holds
constexpr int32_t kFileLengthPos = 4;

[[noreturn]] void FailCorrupt(const std::string& detail) {
  throw RepairError(FailureKind::kCorrupt, detail);
}

// "（what：タグ code、オフセット n）"; offsets count from the start of the
// uncompressed movie, header included, as SWF tools show them.
std::string TagDetail(std::string_view what, int32_t code, ReadPos bodyPos) {
  std::string detail = "（";
  detail += what;
  detail += "：";
  if (code >= 0) {
    detail += "タグ ";
    detail += std::to_string(code);
    detail += "、";
  }
  detail += "オフセット ";
  // bodyPos counts from behind the 8-byte file header, so a tag at body position 13 is reported at
  // offset 21.
  detail += std::to_string(int64_t{bodyPos} + kSwfHeaderSize);
  detail += "）";
  return detail;
}

}  // namespace

// Looks at the first byte alone; RepairMovie has already matched the 'W' and 'S' behind it. Any
// letter but 'C' and 'Z' counts as uncompressed.
BodyCompression CompressionOf(const ByteBuffer& header) {
  switch (header.At(0)) {
    case 'C': return BodyCompression::kZlib;
    case 'Z': return BodyCompression::kLzma;
    default: return BodyCompression::kNone;
  }
}

// A plain body is only tested against the size limit, and its fileLength is ignored. For the
// compressed forms fileLength supplies the expected plain size.
void InflateBody(BodyCompression compression, uint32_t fileLength, ByteBuffer& body) {
  if (compression == BodyCompression::kNone) {
    if (body.Size() > kMaxPlainBodySize) throw RepairError(FailureKind::kTooLarge, "");
    return;
  }
  // FileLength counts the 8 header bytes too, so a value of 8 or less would make the expected size
  // below zero or zero.
  if (fileLength <= static_cast<uint32_t>(kSwfHeaderSize)) {
    FailCorrupt("（ヘッダーの FileLength が 8 以下です）");
  }
  if (body.Empty()) {
    throw RepairError(FailureKind::kCannotInflate, "（圧縮データがありません）");
  }
  const int64_t expected = int64_t{fileLength} - kSwfHeaderSize;
  if (compression == BodyCompression::kZlib) {
    UncompressBuffer(body, body.Size(), expected);
  } else {
    UncompressLzmaBuffer(body, body.Size(), expected);
  }
}

namespace {

// FrameSize (RECT), FrameRate, FrameCount; returns the position behind them.
ReadPos SkipMovieHeader(const ByteBuffer& body) {
  ReadPos pos = 0;
  try {
    SkipRect(body, pos);
    ReadUI16(body, pos);  // FrameRate
    ReadUI16(body, pos);  // FrameCount
  } catch (const OutOfRangeError&) {
    FailCorrupt("（ムービーヘッダーの途中でデータが終わっています）");
  } catch (const OverflowError&) {
    FailCorrupt("（ムービーヘッダーが正しくありません）");
  }
  return pos;
}

// Appends a freshly encoded tag header: the short form up to 62 bytes of body.
void AppendTagHeader(ByteBuffer& out, int32_t code, int32_t length) {
  // The UI16 holds the code above six length bits, low byte first. Code 32 with length 20 gives
  // 2068, stored as 14 08; with length 200 it gives 2111 and a UI32, stored as 3F 08 C8 00 00 00.
  std::array<uint8_t, 6> bytes{};
  if (length <= kLongestShortLength) {
    PutUI16(code * 64 + length, bytes[1], bytes[0]);
    out.Append(std::span<const uint8_t>(bytes.data(), 2));
  } else {
    PutUI16(code * 64 + kLongFormMarker, bytes[1], bytes[0]);
    PutUI32(length, bytes[5], bytes[4], bytes[3], bytes[2]);
    out.Append(std::span<const uint8_t>(bytes.data(), 6));
  }
}

void CopyTagBody(const ByteBuffer& buf, ReadPos& pos, int32_t length, ByteBuffer& body) {
  const std::span<const uint8_t> bytes = buf.View(pos, length);
  body.ResizeForOverwrite(length);
  std::memcpy(body.Data(), bytes.data(), bytes.size());
  pos = CheckedAdd(pos, length);
}

// Any code but DefineShape3 is repaired as a morph shape, so the caller must pass no other kinds.
// tagPos is the start of the tag's header and serves the error text alone.
void RepairShapeTag(int32_t code, ByteBuffer& tagBody, ReadPos tagPos, RepairState& state) {
  try {
    if (code == kTagDefineShape3) {
      FixDefineShape3(tagBody, state);
    } else {
      FixDefineMorphShape(tagBody, state);
    }
  } catch (const OutOfRangeError&) {
    FailCorrupt(TagDetail("スタイルの定義がタグの終わりを越えています", code, tagPos));
  } catch (const OverflowError&) {
    FailCorrupt(TagDetail("スタイルの定義が正しくありません", code, tagPos));
  }
}

// Walks the tag stream from pos and appends the rebuilt tags to out, stopping
// after the End tag or at the end of the body.
void WalkTags(const ByteBuffer& body, ReadPos pos, ByteBuffer& out, RepairState& state,
              LogSink& log) {
  const int32_t last = body.LastIndex();
  ByteBuffer tagBody;  // reused for every shape tag
  while (pos <= last) {
    // The movie header takes at least 5 bytes, so pos, and with it last, is above zero here. The
    // product needs 64 bits once pos passes about 21 million.
    log.UpdateProgress(static_cast<int32_t>(int64_t{100} * pos / last));
    const ReadPos tagPos = pos;
    int32_t code = 0;
    int32_t length = 0;
    try {
      ReadTagHeader(body, pos, code, length);
    } catch (const OutOfRangeError&) {
      // The header did not read whole, so -1 keeps a tag code out of the message.
      FailCorrupt(TagDetail("タグヘッダーの途中でデータが終わっています", -1, tagPos));
    }
    // A long-form length is read as two's complement, so 80000000 hex and above arrive here as
    // negative numbers.
    if (length < 0) FailCorrupt(TagDetail("タグの長さが負の値です", code, tagPos));
    // Written as a subtraction because pos + length could overflow for a length near 2^31.
    if (length > body.Size() - pos) {
      FailCorrupt(TagDetail("タグの本体がデータの終わりを越えています", code, tagPos));
    }
    if (length > 0 && (code == kTagDefineShape3 || code == kTagDefineMorphShape)) {
      CopyTagBody(body, pos, length, tagBody);
      RepairShapeTag(code, tagBody, tagPos, state);
      // The header is built from the repaired size: a 64-byte body that loses one field's two
      // bytes becomes 62 and changes from a six-byte header to a two-byte one.
      AppendTagHeader(out, code, tagBody.Size());
      out.Append(tagBody);
    } else {
      // Every other tag leaves as it came, apart from its header's form.
      AppendTagHeader(out, code, length);
      out.Append(body.View(pos, length));
      pos += length;
    }
    if (code == kTagEnd) break;  // whatever follows the End tag is dropped
  }
}

void CompressBody(BodyCompression compression, ByteBuffer& out) {
  if (compression == BodyCompression::kZlib) CompressBuffer(out, out.Size());
  if (compression == BodyCompression::kLzma) CompressLzmaBuffer(out, out.Size());
}

}  // namespace

// Works on a copy of the position, so pos stays put when a read throws; code and length may
// already be overwritten by then.
void ReadTagHeader(const ByteBuffer& buf, ReadPos& pos, int32_t& code, int32_t& length) {
  ReadPos p = pos;
  const int32_t codeAndLength = ReadUI16(buf, p);
  code = codeAndLength / 64;
  length = codeAndLength % 64;
  if (length == kLongFormMarker) length = ReadUI32(buf, p);
  pos = p;
}

// With a length of zero or less, body keeps its earlier contents and pos moves past the header
// only, so callers must look at length before using body.
void ReadTag(const ByteBuffer& buf, ReadPos& pos, int32_t& code, int32_t& length,
             ByteBuffer& body) {
  ReadPos p = pos;
  ReadTagHeader(buf, p, code, length);
  if (length > 0) CopyTagBody(buf, p, length, body);
  pos = p;
}

MovieRepairResult RepairMovie(ByteBuffer header, ByteBuffer body, LogSink& log) {
  MovieRepairResult result;
  const bool hasSignature = header.Size() >= 3 && header.At(1) == 'W' && header.At(2) == 'S';
  if (header.Size() >= 3 && !hasSignature) {
    log.AppendLog(messages::kNotSwf);
    return result;
  }
  if (header.Size() < kSwfHeaderSize) FailCorrupt("（8 バイトのヘッダーに足りません）");

  result.compression = CompressionOf(header);
  ReadPos fileLengthPos = kFileLengthPos;
  // The cast undoes the signed reading, so a FileLength of 2^31 or more stays positive.
  const auto fileLength = static_cast<uint32_t>(ReadUI32(header, fileLengthPos));
  InflateBody(result.compression, fileLength, body);

  const ReadPos tagsStart = SkipMovieHeader(body);
  ByteBuffer out;
  // Tags only ever shrink, so the rebuilt body never outgrows the body read.
  out.Reserve(body.Size());
  out.Append(body.View(0, tagsStart));

  log.AppendLog(messages::kScanning);
  RepairState state;
  WalkTags(body, tagsStart, out, state, log);
  log.FinishProgress();
  body.Release();

  result.FixCount = state.FixCount;
  // Without a shortened field the rebuilt buffer is discarded, even if tag headers changed form or
  // bytes behind the End tag were dropped; the result then carries no header or body.
  if (state.FixCount == 0) {
    result.outcome = MovieOutcome::kNothingToRepair;
    log.AppendLog(messages::kNothingToRepair);
    return result;
  }
  log.AppendLog(std::to_string(state.FixCount) + std::string(messages::kRepairedSuffix));
  // FileLength states the uncompressed size, header included, so this must come before
  // CompressBody changes out. A rebuilt body of 1000 bytes gives 1008, stored in bytes 4 to 7 as
  // F0 03 00 00.
  PutUI32(out.Size() + kSwfHeaderSize, header.At(7), header.At(6), header.At(5), header.At(4));
  CompressBody(result.compression, out);
  result.outcome = MovieOutcome::kRepaired;
  result.header = std::move(header);
  result.body = std::move(out);
  return result;
}

MovieRepairResult RepairMovieBytes(std::span<const uint8_t> file, LogSink& log) {
  if (file.size() > static_cast<size_t>(kMaxBufferSize)) {
    throw RepairError(FailureKind::kTooLarge, "");
  }
  // A file shorter than 8 bytes yields a short header and an empty body, which RepairMovie then
  // turns down.
  const size_t headerSize = std::min<size_t>(file.size(), kSwfHeaderSize);
  return RepairMovie(ByteBuffer(file.first(headerSize)), ByteBuffer(file.subspan(headerSize)), log);
}

}  // namespace sorvane
