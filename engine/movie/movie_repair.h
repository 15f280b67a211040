// The in-memory repair of one SWF movie: bytes in, result and log lines out.
// No file system and no globals, so many movies can be repaired at once.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "base/log_sink.h"
#include "base/resources.h"
#include "compression/compression.h"

namespace sorvane {

// The 8 bytes in front of every SWF file: "FWS"/"CWS"/"ZWS", version, FileLength.
inline constexpr int32_t kSwfHeaderSize = 8;
inline constexpr int32_t kTagEnd = 0;

// How the body behind the header is stored, from the header's first byte.
enum class BodyCompression { kNone, kZlib, kLzma };

enum class MovieOutcome {
  kNotSwf,           // bytes 1 and 2 of the header are not W and S
  kNothingToRepair,  // walked to the end; no count field needed shortening
  kRepaired,         // header and body hold the rebuilt movie
};

struct MovieRepairResult {
  MovieOutcome outcome = MovieOutcome::kNotSwf;
  int32_t FixCount = 0;
  // Shape tags not read to the end of the mode's depth (RepairState::TagsLeft).
  int32_t TagsLeft = 0;
  BodyCompression compression = BodyCompression::kNone;
  // For kRepaired: the header with FileLength renewed, and the rebuilt body,
  // compressed again when the input's was. Written one after the other they
  // are the repaired movie.
  ByteBuffer header;
  ByteBuffer body;
};

// Bytes 1 and 2 of the header are W and S.
bool HasSwfSignature(const ByteBuffer& header);

// The first byte of the header says how the body is stored.
BodyCompression CompressionOf(const ByteBuffer& header);

// Turns a stored body into the plain body the tags are read from: a
// compressed one is inflated to at most fileLength - 8 bytes; a plain one is
// checked against what the engine can hold. The inflation reports to and
// draws on context as the compression routines do.
void InflateBody(BodyCompression compression, uint32_t fileLength, ByteBuffer& body,
                 const CompressionContext& context = {});

// A rough figure for the work of repairing a movie whose file begins with
// header (up to 8 bytes), in microseconds of one core: the plain size its
// FileLength claims, weighted by how slowly its body's compression goes.
// 0 for what is no SWF header. Only for choosing which movies to start
// first: a claim may lie, and the real time depends on the data.
int64_t EstimateRepairMicros(std::span<const uint8_t> header);

// Repairs the movie whose first bytes (up to 8) are header and whose remaining
// bytes are body. Logs the not-SWF line, or the scan line with its progress
// and then the nothing-to-repair line or the count line. A damaged movie
// raises RepairError; nothing is logged for it here. Large buffers are held
// under resources.memory, and a large body may be compressed on
// resources.helpers.
MovieRepairResult RepairMovie(ByteBuffer header, ByteBuffer body, LogSink& log,
                              const RepairResources& resources = {});

// RepairMovie on a whole file held in memory.
MovieRepairResult RepairMovieBytes(std::span<const uint8_t> file, LogSink& log,
                                   const RepairResources& resources = {});

// Reads one tag header (RECORDHEADER) at pos: the code, and the length from
// the short form or, when its length field is 63, the UI32 of the long form
// taken as signed 32-bit. pos ends behind the header.
void ReadTagHeader(const ByteBuffer& buf, ReadPos& pos, int32_t& code, int32_t& length);

// ReadTagHeader, then for a length above 0 the tag's body copied into body
// (exactly length bytes) and pos moved past it. A length of 0 or less leaves
// body as it was and pos behind the header.
void ReadTag(const ByteBuffer& buf, ReadPos& pos, int32_t& code, int32_t& length, ByteBuffer& body);

}  // namespace sorvane
