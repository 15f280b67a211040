// The platform's file layer: reading a movie file whole, and writing a file
// atomically. Failures raise RepairError with a detail for the log.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <system_error>

#include "engine/byte_buffer.h"

namespace sorvane {

struct MovieFile {
  ByteBuffer header;  // the first bytes of the file, up to 8
  ByteBuffer body;    // every byte behind them
};

// Reads the regular file at path whole and closes it. Raises kCannotOpen
// (missing, a directory, a device, no permission), kCannotRead, or kTooLarge
// for a file past what the engine can hold.
MovieFile ReadMovieFile(const std::filesystem::path& path);

// Writes the parts one after the other into a new file at path: first into a
// temporary file in the same directory, flushed to the disk (so that a write
// error shows here, and the data is on the disk before it has the name),
// which is then renamed over path. path is either left as it was or replaced
// whole; a link at path is replaced, never written through. Raises kCannotWrite.
// The reason the platform gave for a failure, as the detail of a log line:
// "（アクセスが拒否されました）" and the like.
std::string FailureDetail(const std::error_code& error);

void WriteFileAtomically(const std::filesystem::path& path,
                         std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace sorvane
