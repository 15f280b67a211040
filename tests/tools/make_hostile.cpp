// Writes hostile movies: damaged, lying or built to exhaust resources.
//   make_hostile small DIR   small cases, kept as regression inputs (tests/regression)
//   make_hostile large DIR   the resource-limit cases of bench/limits.sh (up to
//                            a few MiB each, inflating to gigabytes)
//   make_hostile bomb OUT MIB C|Z
//                            one bomb: a shape to repair, then zeros up to MIB
//                            MiB of plain body, compressed with zlib or LZMA
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/swf_testing.h"

using namespace sorvane::testing;
namespace fs = std::filesystem;

namespace {

const Tag kEnd{0, {}};
const Tag kBrokenShape{32, Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)};

Bytes WithFileLength(Bytes file, uint32_t fileLength) {
  const Bytes length = U32(fileLength);
  std::copy(length.begin(), length.end(), file.begin() + 4);
  return file;
}

// A zlib stream of prefix followed by `zeros` zero bytes, made a chunk at a time.
Bytes ZlibBomb(const Bytes& prefix, uint64_t zeros) {
  z_stream zs{};
  deflateInit(&zs, Z_BEST_COMPRESSION);
  Bytes out;
  std::vector<uint8_t> chunk(1 << 20, 0);
  std::vector<uint8_t> buffer(1 << 16);
  auto pump = [&](const uint8_t* data, size_t size, int flush) {
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  pump(prefix.data(), prefix.size(), Z_NO_FLUSH);
  for (uint64_t left = zeros; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    left -= n;
    pump(chunk.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&zs);
  return out;
}

// The "ZWS" body layout (UI32 data length, 5 property bytes, LZMA data) of
// prefix followed by `zeros` zero bytes.
Bytes LzmaBomb(const Bytes& prefix, uint64_t zeros) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 0);
  options.dict_size = 1 << 20;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes props(5);
  lzma_properties_encode(filters, props.data());
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) return {};
  Bytes data;
  std::vector<uint8_t> chunk(1 << 20, 0);
  std::vector<uint8_t> buffer(1 << 16);
  auto pump = [&](const uint8_t* in, size_t size, lzma_action action) {
    strm.next_in = in;
    strm.avail_in = size;
    for (;;) {
      strm.next_out = buffer.data();
      strm.avail_out = buffer.size();
      const lzma_ret ret = lzma_code(&strm, action);
      data.insert(data.end(), buffer.data(), buffer.data() + (buffer.size() - strm.avail_out));
      if (ret == LZMA_STREAM_END) return;
      if (strm.avail_in == 0 && strm.avail_out != 0 && action == LZMA_RUN) return;
    }
  };
  pump(prefix.data(), prefix.size(), LZMA_RUN);
  for (uint64_t left = zeros; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    left -= n;
    pump(chunk.data(), n, LZMA_RUN);
  }
  pump(nullptr, 0, LZMA_FINISH);
  lzma_end(&strm);
  return U32(static_cast<uint32_t>(data.size())) + props + data;
}

Bytes Header(char letter, uint32_t fileLength) {
  return Bytes{static_cast<uint8_t>(letter), 'W', 'S', static_cast<uint8_t>(letter == 'Z' ? 13 : 10)} +
         U32(fileLength);
}

void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  WriteFile(dir / name, bytes);
  std::printf("%-34s %10zu bytes\n", name.c_str(), bytes.size());
}

void Small(const fs::path& dir) {
  // Offset values that read as the lowest signed ones, lowered by the repair.
  Write(dir, "morph-offset-2-to-31.bin",
        MakeMovie(PlainBody({{46, MorphBody(0x80000000u, {0xFF, 0x00, 0x00}, 0, {0xFF, 0x00, 0x00}, 0)},
                             {46, MorphBody(0x80000001u, {0xFF, 0x01, 0x00}, 1, {0x00}, 0)},
                             kEnd})));
  // A tag that claims 2 GiB - 1 of body, and one whose length reads as negative.
  Write(dir, "tag-claims-2gib.bin",
        MakeMovie(SmallMovieHeader() + EncodeTag(kBrokenShape) + U16(9 * 64 + 63) + U32(0x7FFFFFFF) + Bytes(16, 1)));
  Write(dir, "tag-length-negative.bin",
        MakeMovie(SmallMovieHeader() + EncodeTag(kBrokenShape) + U16(9 * 64 + 63) + U32(0xFFFFFFF0) + Bytes(16, 1)));
  // 65535 styles announced over a body of a few bytes.
  Write(dir, "styles-65535-short-body.bin",
        MakeMovie(PlainBody({{32, U16(1) + Bytes{0x00, 0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3, 4}}, kEnd})));
  Write(dir, "morph-styles-65535-short-body.bin",
        MakeMovie(PlainBody({{46, U16(1) + Bytes{0x00, 0x00} + U32(9) + Bytes{0xFF, 0xFF, 0xFF, 0x00, 1, 2}}, kEnd})));
  // A RECT whose fields are 31 bits of ones, and an extended count that
  // stays (255) before a repaired one.
  Write(dir, "rect-31-bit-fields.bin",
        MakeMovie(PlainBody({{32, U16(1) + Bytes(17, 0xFF) + Bytes{0xFF, 0x01, 0x00, 0x00, 1, 2, 3, 4, 0x00}}, kEnd})));
  Write(dir, "count-255-stays.bin",
        MakeMovie(PlainBody({{32, Shape3Body({0xFF, 0xFF, 0x00}, 255, {0xFF, 0x02, 0x00}, 2)}, kEnd})));
  // Headers that lie about the size: a claim of 4 GiB over a small stream,
  // a claim below the real size, trailing bytes behind the stream.
  Write(dir, "zlib-claims-4gib.bin",
        WithFileLength(MakeMovie(PlainBody({kBrokenShape, kEnd}), 'C'), 0xFFFFFFFFu));
  Write(dir, "zlib-claim-cuts-a-tag.bin",
        WithFileLength(MakeMovie(PlainBody({kBrokenShape, Tag{9, Bytes(40, 3)}, kEnd}), 'C'), 30));
  Write(dir, "zlib-trailing-bytes.bin", MakeMovie(PlainBody({kBrokenShape, kEnd}), 'C') + Bytes{1, 2, 3, 4, 5});
  Write(dir, "lzma-claims-4gib.bin",
        WithFileLength(MakeMovie(PlainBody({kBrokenShape, kEnd}), 'Z', 13), 0xFFFFFFFFu));
  // An LZMA dictionary of 4 GiB - 1 declared, and a data length field that lies.
  Bytes hugeDict = MakeMovie(PlainBody({kBrokenShape, kEnd}), 'Z', 13);
  std::memset(hugeDict.data() + 13, 0xFF, 4);
  Write(dir, "lzma-dictionary-4gib.bin", hugeDict);
  Bytes lyingLength = MakeMovie(PlainBody({kBrokenShape, kEnd}), 'Z', 13);
  std::memset(lyingLength.data() + 8, 0xFF, 4);
  Write(dir, "lzma-length-field-lies.bin", lyingLength);
  // Head styles that a reading of the whole NumGradients byte, or of an
  // unknown fill type as one byte, would get wrong: a gradient byte of 0xFF
  // (reserved modes, 15 records), focal gradients in both tag kinds, and
  // fill types outside the table behind a count to repair, each followed by
  // bytes that look like an extended count.
  const Bytes records15 = [] {
    Bytes out;
    for (int i = 0; i < 15; ++i) out = out + Bytes{static_cast<uint8_t>(i * 17), 0xFF, 0x01, 0x00, 0xFF};
    return out;
  }();
  Write(dir, "gradient-byte-0xff.bin",
        MakeMovie(PlainBody({{32, U16(1) + Bytes{0x00, 0xFF, 0x01, 0x00, 0x10, 0x00, 0xFF} + records15 +
                                      Bytes{0xFF, 0x01, 0x00} + U16(20) + Bytes{1, 2, 3, 4, 0x11, 0x00}},
                             kEnd}),
                  'F', 8));
  const Bytes focalMorph = Bytes{0xFF, 0x01, 0x00, 0x13, 0x00, 0x00, 0x41, 0x00, 1, 2, 3, 4, 0xFF, 5, 6, 7, 8,
                                 0x00, 0xFF, 0x80, 0xFF, 0xFF, 0x01, 0x00} +
                           U16(20) + U16(40) + Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  Write(dir, "focal-gradient-heads.bin",
        MakeMovie(PlainBody({{32, U16(1) + Bytes{0x00, 0xFF, 0x01, 0x00, 0x13, 0x00, 0x52, 0x00, 1, 2, 3, 4, 0xFF,
                                                 5, 6, 7, 8, 0x80, 0xFF, 0xFF, 0x01, 0x00} +
                                      U16(20) + Bytes{1, 2, 3, 4, 0x11, 0x00}},
                             {46, U16(2) + Bytes{0x00, 0x00} + U32(static_cast<uint32_t>(focalMorph.size() + 2)) +
                                      focalMorph + Bytes{0x00, 0x00, 0x00, 0x00}},
                             kEnd}),
                  'C', 8));
  Write(dir, "fill-type-unknown-after-repair.bin",
        MakeMovie(PlainBody({{32, U16(1) + Bytes{0x00, 0xFF, 0x02, 0x00, 0x00, 1, 2, 3, 4, 0x20, 0xFF, 0x01, 0x00,
                                                 0xFF, 0x00, 0x00}},
                             {46, U16(2) + Bytes{0x00, 0x00} + U32(30) +
                                      Bytes{0xFF, 0x01, 0x00, 0x14, 0xFF, 0x00, 0x00, 0xFF, 0x01, 0x00}},
                             kBrokenShape, kEnd})));
  // The End tag with a body, shapes behind it, and no End tag at all.
  Write(dir, "shapes-after-end.bin", MakeMovie(PlainBody({kBrokenShape, {0, {9, 9}}, kBrokenShape})));
  Write(dir, "no-end-tag-long-form.bin",
        MakeMovie(PlainBody({Tag{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0, Bytes(70, 0x11)), true}})));
}

void Large(const fs::path& dir) {
  const Bytes head = SmallMovieHeader() + EncodeTag(kBrokenShape);
  Write(dir, "huge-file-length.swf",
        WithFileLength(MakeMovie(PlainBody({kBrokenShape, kEnd}), 'C'), 0xFFFFFFF0u));
  // Bombs: a few MiB that inflate to 1 GiB (walked, then repaired) and to
  // 3 GiB (past what the engine holds).
  Write(dir, "zlib-bomb-1gib.swf", Header('C', (1u << 30) + 8) + ZlibBomb(head, (1u << 30) - head.size()));
  Write(dir, "zlib-bomb-3gib.swf", Header('C', 0xFFFFFFFFu) + ZlibBomb(head, uint64_t{3} << 30));
  Write(dir, "lzma-bomb-1gib.swf", Header('Z', (1u << 30) + 8) + LzmaBomb(head, (1u << 30) - head.size()));
  Write(dir, "lzma-bomb-3gib.swf", Header('Z', 0xFFFFFFFFu) + LzmaBomb(head, uint64_t{3} << 30));
  // A million tiny tags, with a shape to repair every thousand.
  std::vector<Tag> tags;
  for (int i = 0; i < 1000000; ++i) tags.push_back(i % 1000 == 0 ? kBrokenShape : Tag{1, {}});
  tags.push_back(kEnd);
  Write(dir, "million-tiny-tags.swf", MakeMovie(PlainBody(tags)));
  Write(dir, "tag-claims-2gib.swf",
        MakeMovie(SmallMovieHeader() + EncodeTag(kBrokenShape) + U16(9 * 64 + 63) + U32(0x7FFFFFFF) + Bytes(16, 1)));
  Write(dir, "styles-65535-short-body.swf",
        MakeMovie(PlainBody({{32, U16(1) + Bytes{0x00, 0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3, 4}}, kEnd})));
}

}  // namespace

// A bomb of mib MiB of plain body: the shape to repair, then zeros (which
// read as an End tag, so the repaired copy is tiny).
Bytes Bomb(uint32_t mib, char letter) {
  const Bytes head = SmallMovieHeader() + EncodeTag(kBrokenShape);
  const uint64_t plain = uint64_t{mib} << 20;
  const uint64_t zeros = plain - head.size();
  // Past 4 GiB the header claims the most it can.
  const auto fileLength = static_cast<uint32_t>(std::min<uint64_t>(plain + 8, 0xFFFFFFFFu));
  return Header(letter, fileLength) + (letter == 'Z' ? LzmaBomb(head, zeros) : ZlibBomb(head, zeros));
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "bomb") {
    WriteFile(argv[2], Bomb(static_cast<uint32_t>(std::stoul(argv[3])), argv[4][0]));
    return 0;
  }
  if (argc != 3 || (std::string(argv[1]) != "small" && std::string(argv[1]) != "large")) {
    std::fprintf(stderr, "usage: make_hostile small|large DIR | make_hostile bomb OUT MIB C|Z\n");
    return 2;
  }
  const fs::path dir = argv[2];
  fs::create_directories(dir);
  if (std::string(argv[1]) == "small") {
    Small(dir);
  } else {
    Large(dir);
  }
  return 0;
}
