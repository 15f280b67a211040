// Writes the crafted seed movies of the fuzzers into a directory:
//   make_seeds DIR
// plain, zlib and LZMA movies; DefineShape3 and DefineMorphShape tags with
// short, extended-small and extended-large counts, gradients and bitmaps;
// long-form tags; an End tag with a body; bytes after the End tag; for the
// deep mode DefineShape2 and DefineShape4 tags with NewStyles records, and a
// DefineMorphShape2.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/shape_reading.h"
#include "tests/support/swf_testing.h"

using namespace sorvane::testing;

namespace {

// A shape with extended counts at its head and in one NewStyles record:
// fill is one fill style, line one line style, both of the tag's own kind.
Bytes DeepShapeBody(int code, const Bytes& fill, const Bytes& line) {
  const Bytes arrays = Bytes{0xFF, 0x01, 0x00} + fill + Bytes{0xFF, 0x01, 0x00} + line;
  BitWriter w;
  w.Put(0x11, 8);         // NumFillBits 1, NumLineBits 1
  w.Put(0b010011, 6);     // StyleChangeRecord: NewStyles, FillStyle0, MoveTo
  w.Put(2, 5);
  w.Put(0b0110, 4);       // MoveDeltaX, MoveDeltaY
  w.Put(1, 1);            // FillStyle0
  w.Append(arrays);
  w.Put(0x11, 8);
  w.Put(0b110000, 6);     // straight edge, NumBits 0
  w.Put(0b1, 1);          // GeneralLineFlag
  w.Put(0b0111, 4);       // DeltaX, DeltaY
  w.Put(0b100001, 6);     // curved edge, NumBits 1
  w.Put(0b101010101010, 12);
  w.Put(0, 6);            // EndShapeRecord
  w.Align();
  Bytes head = U16(5) + Bytes{0x00};
  if (code == 83) head = head + Bytes{0x00, 0x01};
  return head + arrays + w.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const Tag end{0, {}};
  const Tag shape{32, Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)};
  const Tag shapeLarge{32, Shape3Body({0xFF, 0x00, 0x01}, 256, {0x01}, 1)};
  const Tag shapeShort{32, Shape3Body({0x01}, 1, {0x00}, 0)};
  const Tag morph{46, MorphBody(40, {0xFF, 0x01, 0x00}, 1, {0xFF, 0x01, 0x00}, 1)};
  const Tag gradient{32, U16(3) + Bytes{0x00, 0xFF, 0x02, 0x00, 0x10, 0x84, 0x04, 0x02, 0, 1, 2, 3, 4,
                                        0xFF, 1, 2, 3, 4, 0x41, 0x07, 0x00, 0x00, 0x00}};
  const Tag morphGradient{46, U16(4) + Bytes{0x00, 0x00} + U32(30) +
                                  Bytes{0xFF, 0x01, 0x00, 0x12, 0x00, 0x00, 0x01, 0, 1, 2, 3, 4, 0x80,
                                        5, 6, 7, 8, 0x00}};
  Tag longForm{9, Bytes(10, 0x33)};
  longForm.longForm = true;
  const Tag endWithBody{0, {1, 2}};
  const std::vector<Tag> mixed = {shape, longForm, morph, gradient, morphGradient, shapeLarge, shapeShort};
  const Tag shape2{22, DeepShapeBody(22, {0x00, 1, 2, 3}, U16(20) + Bytes{1, 2, 3})};
  const Tag shape4{83, DeepShapeBody(83, Bytes{0x13, 0x00, 0x42, 0, 1, 2, 3, 4, 0x80, 1, 2, 3, 4, 0x00, 0x01},
                                     U16(20) + Bytes{0x28, 0x00} + U16(3) + Bytes{0x00, 1, 2, 3, 4})};
  // DefineMorphShape2: four bounds, flags, Offset, one fill and one
  // MORPHLINESTYLE2, then StartEdges and EndEdges of one straight edge each.
  const Bytes morphEdges{0x10, 0xC1, 0x40};
  const Bytes morph2Styles = Bytes{0xFF, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0x01, 0x00} + U16(20) +
                             U16(30) + Bytes{0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const Tag morph2{84, U16(6) + Bytes{0x00, 0x00, 0x00, 0x00, 0x01} +
                           U32(static_cast<uint32_t>(morph2Styles.size() + morphEdges.size())) + morph2Styles +
                           morphEdges + Bytes{0x00} + Bytes(morphEdges.begin() + 1, morphEdges.end())};

  struct Seed {
    const char* name;
    Bytes file;
  };
  Bytes withTrailer = PlainBody({shape, end});
  withTrailer.insert(withTrailer.end(), {7, 7, 7});
  std::vector<Tag> all = mixed;
  all.push_back(end);
  const Seed seeds[] = {
      {"plain-mixed.swf", MakeMovie(PlainBody(all))},
      {"zlib-mixed.swf", MakeMovie(PlainBody(all), 'C')},
      {"lzma-mixed.swf", MakeMovie(PlainBody(all), 'Z', 13)},
      {"morph-only.swf", MakeMovie(PlainBody({morph, morphGradient, end}))},
      {"end-with-body.swf", MakeMovie(PlainBody({shape, endWithBody, shape}))},
      {"trailing-bytes.swf", MakeMovie(withTrailer)},
      {"no-end-tag.swf", MakeMovie(PlainBody({shape, longForm}))},
      {"nothing-to-repair.swf", MakeMovie(PlainBody({shapeShort, shapeLarge, end}))},
      {"wrong-file-length.swf", MakeMovieWithLength(PlainBody({shape, end}), 'F', 3)},
      {"zlib-short-claim.swf", MakeMovieWithLength(PlainBody({shape, shape, end}), 'C', 30)},
      {"deep-shapes.swf", MakeMovie(PlainBody({shape2, shape4, morph2, shape, morph, end}))},
  };
  for (const Seed& seed : seeds) WriteFile(dir / seed.name, seed.file);
  std::printf("%zu seeds in %s\n", std::size(seeds), dir.string().c_str());
  return 0;
}
