// Writes the crafted seed movies of the fuzzers into a directory:
//   make_seeds DIR
// plain, zlib and LZMA movies; DefineShape3 and DefineMorphShape tags with
// short, extended-small and extended-large counts, gradients and bitmaps;
// long-form tags; an End tag with a body; bytes after the End tag.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/swf_testing.h"

using namespace sorvane::testing;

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
  };
  for (const Seed& seed : seeds) WriteFile(dir / seed.name, seed.file);
  std::printf("%zu seeds in %s\n", std::size(seeds), dir.string().c_str());
  return 0;
}
