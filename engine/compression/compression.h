// Whole-buffer compression for the two compressed SWF bodies:
//  - "CWS": a zlib stream (RFC 1950) at zlib's default level;
//  - "ZWS": a UI32 with the length of the LZMA data, the 5 LZMA property
//    bytes, then the LZMA data (LZMA1, ended by an end-of-payload marker).
// Each routine replaces the whole content of the buffer it is given and
// returns the new length. Inflation failures raise RepairError(kCannotInflate)
// and an inflated size past kMaxPlainBodySize raises RepairError(kTooLarge).
//
// Every routine works a slice at a time and tells the context's sink
// StillWorking between slices, so that a window stays responsive. Buffers
// that replace or accompany buf are held under buf's budget; the coders' own
// state under the context's memory budget. The zlib stream is in
// compression_zlib.cpp, the "ZWS" layout in compression_lzma.cpp.
#pragma once

#include <cstdint>

#include "base/byte_buffer.h"
#include "base/log_sink.h"
#include "base/resources.h"

namespace sorvane {

// The largest plain body the engine takes: its FileLength (size + 8) must
// still be a positive signed 32-bit value.
inline constexpr int32_t kMaxPlainBodySize = kMaxBufferSize - 8;

// A body larger than this is compressed as pieces of this size on the helper
// threads and joined into one zlib stream; a body of at most this size is one
// piece, which is exactly zlib's own compress.
inline constexpr int32_t kDeflateChunkSize = 1 << 20;

// What a long step may report to and draw on.
struct CompressionContext {
  // Told StillWorking between slices of the work; null: nobody listens.
  LogSink* progress = nullptr;
  // The budget of the coders' own state, and threads for a large zlib body.
  RepairResources resources;
};

// Compresses the first size bytes of buf into one zlib stream; buf then holds
// exactly the stream. Returns its length.
int32_t CompressBuffer(ByteBuffer& buf, int32_t size);
int32_t CompressBuffer(ByteBuffer& buf, int32_t size, const CompressionContext& context);

// CompressBuffer with pieces of chunkSize bytes (CompressBuffer uses
// kDeflateChunkSize). Each piece is deflated at zlib's default level with the
// 32 KiB before it as its preset dictionary and ends with a sync flush, the
// last with the final block; the Adler-32 is that of the whole. The stream is
// the same whatever the number of threads.
int32_t CompressBufferInChunks(ByteBuffer& buf, int32_t size, int32_t chunkSize,
                               const CompressionContext& context);

// Inflates the zlib stream in the first srcLen bytes of buf. At most dstLen
// bytes are produced, as players do, so a stream longer than the header's
// FileLength is cut there; a complete stream that yields fewer bytes gives its
// real size. A damaged stream, a wrong check value, or a stream that ends
// before dstLen bytes without reaching its end is an inflation failure.
// buf then holds exactly the inflated bytes; returns their count.
int32_t UncompressBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen);
int32_t UncompressBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen,
                         const CompressionContext& context);

// Compresses the first size bytes of buf into the "ZWS" body layout.
// Returns the length of the whole layout, which buf now holds.
int32_t CompressLzmaBuffer(ByteBuffer& buf, int32_t size);
int32_t CompressLzmaBuffer(ByteBuffer& buf, int32_t size, const CompressionContext& context);

// Inflates a "ZWS" body layout held in the first srcLen bytes of buf, with the
// same rules as UncompressBuffer. Returns the number of inflated bytes. The
// dictionary starts small (the first output buffer's size, at most what the
// property bytes declare and what the claim can use) and is made larger,
// with the decoding started again, only when the data refers further back.
int32_t UncompressLzmaBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen);
int32_t UncompressLzmaBuffer(ByteBuffer& buf, int32_t srcLen, int64_t dstLen,
                             const CompressionContext& context);

}  // namespace sorvane
