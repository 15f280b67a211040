#include "tests/support/swf_testing.h"

#include "tests/support/shape_reading.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <system_error>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace sorvane::testing {
namespace fs = std::filesystem;

// The left side is taken by value, so a chain of sums can keep growing one buffer.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes U16(uint32_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

Bytes U32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes EncodeTag(const Tag& tag) {
  const auto length = static_cast<uint32_t>(tag.body.size());
  Bytes out;
  // The low six bits hold the length, and 63 in them announces a 32-bit length, so 62 is the
  // longest short form.
  if (length <= 62 && !tag.longForm) {
    out = U16(static_cast<uint32_t>(tag.code) * 64 + length);
  } else {
    out = U16(static_cast<uint32_t>(tag.code) * 64 + 63) + U32(length);
  }
  return out + tag.body;
}

Bytes SmallMovieHeader() { return {0x00, 0x00, 0x18, 0x01, 0x00}; }

Bytes ManyTagBody(int tags) {
  // Both counts are in the extended form though they would fit one byte, so each copy of this
  // shape offers two fields to shorten.
  const Bytes shape = EncodeTag({32, Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)});
  Bytes filler(60);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(i * 37 + 11);
  Bytes body = SmallMovieHeader();
  // A 60-byte tag takes 62 bytes with its header, and the spare 64 cover the movie header and End
  // tag.
  body.reserve(static_cast<size_t>(tags) * 62 + 64);
  for (int i = 0; i < tags; ++i) {
    filler[i % 60] = static_cast<uint8_t>(i);
    // The first tag is a shape, so 2001 tags hold three of them, at 0, 1000 and 2000.
    const Bytes tag = i % 1000 == 0 ? shape : EncodeTag({9, filler});
    body.insert(body.end(), tag.begin(), tag.end());
  }
  // Two zero bytes are an End tag: code 0, length 0.
  body.push_back(0);
  body.push_back(0);
  return body;
}

Bytes HalfRandomTagBody(int tags) {
  const Bytes shape = EncodeTag({32, Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)});
  // The fixed seed gives the same body on every run, so that timings compare like with like.
  std::mt19937 random(7);
  Bytes filler(1000);
  for (size_t i = 500; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(i % 23 * 11);
  Bytes body = SmallMovieHeader();
  // 1,000 bytes need the long form, which adds a six-byte header.
  body.reserve(static_cast<size_t>(tags) * 1006 + 64);
  for (int i = 0; i < tags; ++i) {
    if (i % 64 == 0) {
      body.insert(body.end(), shape.begin(), shape.end());
      continue;
    }
    // Only the first half is drawn anew; the second keeps the pattern set above.
    for (size_t j = 0; j < 500; ++j) filler[j] = static_cast<uint8_t>(random());
    const Bytes tag = EncodeTag({9, filler});
    body.insert(body.end(), tag.begin(), tag.end());
  }
  body.push_back(0);
  body.push_back(0);
  return body;
}

// No End tag is added; the list has to bring its own.
Bytes PlainBody(const std::vector<Tag>& tags, const Bytes& movieHeader) {
  Bytes body = movieHeader;
  for (const Tag& tag : tags) {
    const Bytes encoded = EncodeTag(tag);
    body.insert(body.end(), encoded.begin(), encoded.end());
  }
  return body;
}

namespace {

Bytes ZlibCompress(const Bytes& plain) {
  // compressBound gives the worst case, so the call cannot run out of room; the buffer is cut to
  // the real length afterwards.
  uLongf length = compressBound(plain.size());
  Bytes out(length);
  if (compress(out.data(), &length, plain.data(), plain.size()) != Z_OK) {
    throw std::runtime_error("compress");
  }
  out.resize(length);
  return out;
}

Bytes ZlibInflate(const Bytes& stream, size_t expected) {
  // A stream that inflates to more than expected fails for lack of room, and a shorter one is
  // trimmed to what came out. The minimum of 1 keeps a valid buffer when nothing is expected.
  Bytes out(std::max<size_t>(expected, 1));
  uLongf length = out.size();
  if (uncompress(out.data(), &length, stream.data(), stream.size()) != Z_OK) {
    throw std::runtime_error("uncompress");
  }
  out.resize(length);
  return out;
}

Bytes RunLzma(lzma_stream& strm, const Bytes& in) {
  Bytes out;
  uint8_t chunk[65536];
  strm.next_in = in.data();
  strm.avail_in = in.size();
  for (;;) {
    strm.next_out = chunk;
    strm.avail_out = sizeof chunk;
    // The input is handed over whole, so the coder is told to finish from the first call, and each
    // round drains up to 64 KiB. A truncated stream ends in an error code rather than looping.
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - strm.avail_out));
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw std::runtime_error("lzma");
  }
  lzma_end(&strm);
  return out;
}

// "ZWS" layout from an LZMA_Alone stream: its 5 property bytes stay, its
// 8-byte size field goes, and the data length comes first.
Bytes LzmaCompress(const Bytes& plain) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &options) != LZMA_OK) throw std::runtime_error("lzma encoder");
  const Bytes alone = RunLzma(strm, plain);
  const Bytes props(alone.begin(), alone.begin() + 5);
  // The LZMA_Alone header is 13 bytes, 5 of properties and 8 of size, so the data starts at 13.
  const Bytes data(alone.begin() + 13, alone.end());
  return U32(static_cast<uint32_t>(data.size())) + props + data;
}

// Undoes the layout of LzmaCompress: bytes 0 to 3 hold the data length and are dropped without a
// check, 4 to 8 are the properties, and the data starts at 9.
Bytes LzmaInflate(const Bytes& zwsBody) {
  // Props, then a size of "unknown": the data ends with its end marker.
  Bytes alone = Bytes(zwsBody.begin() + 4, zwsBody.begin() + 9) + Bytes(8, 0xFF) +
                Bytes(zwsBody.begin() + 9, zwsBody.end());
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) throw std::runtime_error("lzma decoder");
  return RunLzma(strm, alone);
}

uint32_t FileLengthOf(const Bytes& file) {
  // The top byte is made unsigned before its shift, since 0x80 or more shifted by 24 would reach
  // the sign bit of an int.
  return file[4] | (file[5] << 8) | (file[6] << 16) | (static_cast<uint32_t>(file[7]) << 24);
}

// Bit-level reader for the size of a RECT record.
class Bits {
 public:
  Bits(const Bytes& bytes, size_t pos) : bytes_(bytes), bit_(pos * 8) {}
  uint32_t Read(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      // A read past the end throws out of at(). Reads over 32 bits lose their high bits but still
      // advance the position, which is all the size functions need.
      value = value * 2 + ((bytes_.at(bit_ / 8) >> (7 - bit_ % 8)) & 1);
    }
    return value;
  }
  size_t EndByte() const { return (bit_ + 7) / 8; }

 private:
  const Bytes& bytes_;
  size_t bit_;
};

size_t RectEnd(const Bytes& b, size_t pos) {
  Bits bits(b, pos);
  // The width is followed by four values of that width: 15 makes 5 + 60 = 65 bits, so the RECT
  // ends after nine bytes.
  bits.Read(static_cast<int>(bits.Read(5)) * 4);
  return bits.EndByte();
}

Bytes Recompose(const Bytes& file, const Bytes& plain) {
  // Signature and version are kept, and a signature other than C or Z leaves the body
  // uncompressed.
  Bytes out(file.begin(), file.begin() + 8);
  const Bytes length = U32(static_cast<uint32_t>(plain.size() + 8));
  std::copy(length.begin(), length.end(), out.begin() + 4);
  if (file[0] == 'C') return out + ZlibCompress(plain);
  if (file[0] == 'Z') return out + LzmaCompress(plain);
  return out + plain;
}

}  // namespace

// The length is written as given, even when it disagrees with the body, so tests can build files
// with a wrong FileLength.
Bytes MakeMovieWithLength(const Bytes& plainBody, char signature, uint32_t fileLength) {
  Bytes out = {static_cast<uint8_t>(signature), 'W', 'S', 10};
  out = out + U32(fileLength);
  if (signature == 'C') return out + ZlibCompress(plainBody);
  if (signature == 'Z') return out + LzmaCompress(plainBody);
  return out + plainBody;
}

Bytes MakeMovie(const Bytes& plainBody, char signature, uint8_t version) {
  Bytes out = MakeMovieWithLength(plainBody, signature, static_cast<uint32_t>(plainBody.size() + 8));
  out[3] = version;
  return out;
}

// The file must have its eight header bytes. FileLength bounds the zlib output only; the LZMA and
// plain paths ignore it.
Bytes PlainBodyOf(const Bytes& file) {
  const Bytes body(file.begin() + 8, file.end());
  if (file[0] == 'C') return ZlibInflate(body, FileLengthOf(file) - 8);
  if (file[0] == 'Z') return LzmaInflate(body);
  return body;
}

ParsedMovie ParseBody(const Bytes& plain) {
  ParsedMovie movie;
  size_t pos = RectEnd(plain, 0) + 4;
  if (pos > plain.size()) throw std::runtime_error("movie header past the end");
  movie.movieHeader.assign(plain.begin(), plain.begin() + static_cast<long>(pos));
  while (pos < plain.size()) {
    Tag tag;
    const uint32_t word = plain.at(pos) | (plain.at(pos + 1) << 8);
    pos += 2;
    tag.code = static_cast<int>(word / 64);
    uint32_t length = word % 64;
    if (length == 63) {
      length = plain.at(pos) | (plain.at(pos + 1) << 8) | (plain.at(pos + 2) << 16) |
               (static_cast<uint32_t>(plain.at(pos + 3)) << 24);
      pos += 4;
      tag.longForm = true;
    }
    if (pos + length > plain.size()) throw std::runtime_error("tag past the end");
    tag.body.assign(plain.begin() + static_cast<long>(pos), plain.begin() + static_cast<long>(pos + length));
    pos += length;
    movie.tags.push_back(std::move(tag));
    if (movie.tags.back().code == 0) break;
  }
  movie.trailing = plain.size() - pos;
  return movie;
}

Bytes Normalized(const Bytes& file) {
  ParsedMovie movie = ParseBody(PlainBodyOf(file));
  // Bodies over 62 bytes still get the long form from EncodeTag. Bytes behind the End tag drop out
  // because only the tags are written back.
  for (Tag& tag : movie.tags) tag.longForm = false;
  return Recompose(file, PlainBody(movie.tags, movie.movieHeader));
}

Bytes WidenCounts(const Bytes& file, int& widened) {
  ParsedMovie movie = ParseBody(PlainBodyOf(file));
  widened = 0;
  for (Tag& tag : movie.tags) {
    if ((tag.code == 32 || tag.code == 46) && !tag.body.empty()) {
      int n = 0;
      tag.body = WidenHeadCounts(tag.code, tag.body, n);
      widened += n;
    }
  }
  return Recompose(file, PlainBody(movie.tags, movie.movieHeader));
}

Bytes WidenAllShapeCounts(const Bytes& file, int& widened) {
  ParsedMovie movie = ParseBody(PlainBodyOf(file));
  widened = 0;
  for (Tag& tag : movie.tags) {
    const int c = tag.code;
    if (c != 22 && c != 32 && c != 83 && c != 46 && c != 84) continue;
    // WidenShapeCounts sets its counter afresh for each tag, so the total is summed separately.
    int n = 0;
    tag.body = WidenShapeCounts(c, tag.body, n);
    widened += n;
  }
  return Recompose(file, PlainBody(movie.tags, movie.movieHeader));
}

namespace {
void AppendTimes(Bytes& out, const Bytes& unit, int times) {
  // A negative number of times would turn into a huge size here; the loop below simply does
  // nothing for it.
  out.reserve(out.size() + unit.size() * static_cast<size_t>(std::max(times, 0)));
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
}
}  // namespace

// The count bytes and the number of styles are independent, so a body can claim more styles than
// it holds. Counts of 02 and 01 with two fills, one line and the default rest make 3 + 1 + 10 + 1
// + 6 + 2 = 23 bytes.
Bytes Shape3Body(const Bytes& fillCount, int fills, const Bytes& lineCount, int lines,
                 const Bytes& rest) {
  Bytes body = U16(1) + Bytes{0x00} + fillCount;  // ShapeId, ShapeBounds (Nbits 0)
  AppendTimes(body, {0x00, 0x10, 0x20, 0x30, 0xFF}, fills);  // solid fills
  body = body + lineCount;
  AppendTimes(body, U16(20) + Bytes{0x01, 0x02, 0x03, 0xFF}, lines);
  return body + rest;
}

// The offset is stored unchecked. With one-byte counts, one fill, one line and the default rest,
// the fitting value is 1 + 9 + 1 + 12 + 2 = 25, the last 2 being the first record list.
Bytes MorphBody(uint32_t offset, const Bytes& fillCount, int fills, const Bytes& lineCount,
                int lines, const Bytes& rest) {
  Bytes body = U16(2) + Bytes{0x00, 0x00} + U32(offset) + fillCount;
  AppendTimes(body, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}, fills);
  body = body + lineCount;
  AppendTimes(body, U16(20) + U16(40) + Bytes{1, 2, 3, 4, 5, 6, 7, 8}, lines);
  return body + rest;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::random_device random;
  do {
    path_ = fs::temp_directory_path() /
            ("sorvane-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  } while (!fs::create_directories(path_));
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Rights a test took from the directory are given back first, since removal needs them. Both
  // calls take an error code so that the destructor does not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempDir::operator/(std::string_view name) const {
  // The name is read as UTF-8 whatever the platform's narrow encoding is.
  return path_ / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

void RecordingLog::AppendLog(std::string_view line) {
  // The break goes before the line, so the newest line stays open at the end of text, where the
  // progress calls overwrite its tail.
  text += "\r\n";
  text += line;
}

void RecordingLog::UpdateProgress(int32_t percent) {
  progress.push_back(percent);
  std::string field = "   " + std::to_string(percent);
  // The last four characters are the progress field, so the open line must end in one. The new
  // value is right-aligned: 7 gives two spaces and "7%", 100 gives "100%".
  text.resize(text.size() - 4);
  text += field.substr(field.size() - 3) + "%";
}

void RecordingLog::FinishProgress() {
  text.resize(text.size() - 4);
  text += "100%";
}

std::vector<std::string> RecordingLog::Lines() const {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // The piece behind the last break is added too, so an empty log gives one empty line.
  lines.push_back(text.substr(start));
  return lines;
}

fs::path CorpusDirectory() {
  const char* override = std::getenv("SORVANE_CORPUS");
  const fs::path dir = override != nullptr ? fs::path(override)
                                           : fs::path(SORVANE_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::error_code error;
  // A directory counts as the corpus only if it has a test folder; the error code makes a failed
  // lookup an empty path instead of an exception.
  return fs::is_directory(dir / "test", error) ? dir : fs::path();
}

std::vector<fs::path> SwfFilesUnder(const fs::path& dir) {
  std::vector<fs::path> movies;
  std::error_code error;
  if (dir.empty() || !fs::is_directory(dir, error)) return movies;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // The extension is compared with its case, so a file ending in .SWF is passed over.
    if (entry.is_regular_file() && entry.path().extension() == ".swf") movies.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting makes runs repeatable.
  std::sort(movies.begin(), movies.end());
  return movies;
}

std::vector<fs::path> CorpusMovies() {
  const fs::path dir = CorpusDirectory();
  // Without this test an empty path joined with "test" would name a folder in the current
  // directory.
  return dir.empty() ? std::vector<fs::path>{} : SwfFilesUnder(dir / "test");
}

}  // namespace sorvane::testing
