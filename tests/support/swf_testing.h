// Test-side tools for building and taking apart SWF movies. They are written
// apart from the engine (their own tag walk and style walk, zlib and liblzma
// called directly) so that the tests check the engine against a second reading
// of the format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"

namespace sorvane::testing {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);

// Little-endian encodings.
Bytes U16(uint32_t value);
Bytes U32(uint32_t value);

struct Tag {
  int code = 0;
  Bytes body;
  bool longForm = false;  // header in the 6-byte form whatever the length
};

// A tag header and body; the short form unless the length needs the long one
// or the tag asks for it.
Bytes EncodeTag(const Tag& tag);

// The smallest movie header: an empty RECT (Nbits 0), FrameRate, FrameCount.
Bytes SmallMovieHeader();

// A plain body: the movie header, then the tags.
Bytes PlainBody(const std::vector<Tag>& tags, const Bytes& movieHeader = SmallMovieHeader());

// The benchmarks' body: tags small tags of 60 bytes with one repairable
// shape every thousand, then an End tag; each small tag differs a little from
// the one before, so that the compressors have real work (1 << 19 tags make
// 32 MiB, 1 << 20 make 64 MiB).
Bytes ManyTagBody(int tags);

// A plain body of tags tags of 1,000 bytes, each half random bytes and half
// one repeated pattern, with a shape to repair every 64th: zlib makes about
// half of it, and deflating it costs more than the benchmark's own movie.
Bytes HalfRandomTagBody(int tags);

// A whole file: signature letter ('F', 'C', 'Z' or anything), "WS", version,
// FileLength = plain size + 8 unless fileLength is given, then the body
// compressed as the letter says.
Bytes MakeMovie(const Bytes& plainBody, char signature = 'F', uint8_t version = 10);
Bytes MakeMovieWithLength(const Bytes& plainBody, char signature, uint32_t fileLength);

// The plain body of a whole file (inflated with zlib or liblzma directly).
Bytes PlainBodyOf(const Bytes& file);

// The movie header and tags of a plain body, as stored.
struct ParsedMovie {
  Bytes movieHeader;
  std::vector<Tag> tags;  // up to and including the End tag
  size_t trailing = 0;    // bytes behind the End tag
};
ParsedMovie ParseBody(const Bytes& plainBody);

// The file as the engine rebuilds it: tag headers in their shortest form,
// nothing behind the End tag, FileLength renewed, compressed as it came.
Bytes Normalized(const Bytes& file);

// The file with the head style counts of every DefineShape3 and
// DefineMorphShape widened into the extended form (0xFF + UI16), as far as
// the head styles read (WidenHeadCounts in shape_reading.h), tag lengths,
// morph Offset and FileLength kept in step. Sets widened to the number of
// count fields changed.
Bytes WidenCounts(const Bytes& file, int& widened);

// The file with every short style count of every shape tag that reads whole
// (DefineShape2/3/4, DefineMorphShape/2; head arrays and NewStyles, as
// ReadShapeCounts in shape_reading.h finds them) widened into the extended
// form, lengths, morph Offsets and FileLength kept in step. Sets widened to
// the number of count fields changed.
Bytes WidenAllShapeCounts(const Bytes& file, int& widened);

// Minimal shape bodies. Counts are written as given (pass 0xFF-prefixed
// bytes for an extended form); styles are solid fills and plain lines.
Bytes Shape3Body(const Bytes& fillCount, int fills, const Bytes& lineCount, int lines,
                 const Bytes& rest = {0x11, 0x00});
Bytes MorphBody(uint32_t offset, const Bytes& fillCount, int fills, const Bytes& lineCount,
                int lines, const Bytes& rest = {0x00, 0x00, 0x00, 0x00});

// Files.
Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A log that records what the engine reports, as lines and progress values.
class RecordingLog final : public LogSink {
 public:
  void AppendLog(std::string_view line) override;
  void UpdateProgress(int32_t percent) override;
  void FinishProgress() override;

  // The log's lines, the empty ones included; the progress field stands at
  // the end of the scan line as it was left.
  std::vector<std::string> Lines() const;
  std::vector<int32_t> progress;
  std::string text;
};

// The directory of the shared SWF corpus, or empty when it is not there.
std::filesystem::path CorpusDirectory();
// The files named *.swf below dir, at every level, sorted; none when dir is
// not a directory.
std::vector<std::filesystem::path> SwfFilesUnder(const std::filesystem::path& dir);
// SwfFilesUnder the corpus's test folder.
std::vector<std::filesystem::path> CorpusMovies();

}  // namespace sorvane::testing
