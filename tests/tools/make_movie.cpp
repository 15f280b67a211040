// Writes a crafted SWF movie for tests and benchmarks:
//   make_movie OUT [--signature F|C|Z] [--tags N] [--shapes K] [--tag-size B] [--vary 1] [--shape4 M]
// N small tags (default 10) of B body bytes (default 8), among which K
// DefineShape3 tags (default 1) whose two style counts are in the extended
// form and need repair, spread evenly, then an End tag. With --vary 1 each
// small tag differs from the one before in one byte, as in the benchmarks'
// movies, so that compressing the body is real work. --shape4 M puts M
// DefineShape4 tags with one extended fill count each before the End tag:
// counts that only the deep repair (--deep) reaches.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/swf_testing.h"

using namespace sorvane::testing;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: make_movie OUT [--signature F|C|Z] [--tags N] [--shapes K] [--tag-size B] [--vary 1] [--shape4 M]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // OUT comes first and never looks like an option, so that "--help" or a
  // misplaced option is not taken for a file name to write.
  if (argc < 2 || argv[1][0] == '-' || argc % 2 != 0) return Usage();
  char signature = 'F';
  long tags = 10;
  long shapes = 1;
  long tagSize = 8;
  bool vary = false;
  long shape4s = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--signature") signature = argv[i + 1][0];
    else if (option == "--tags") tags = std::atol(argv[i + 1]);
    else if (option == "--shapes") shapes = std::atol(argv[i + 1]);
    else if (option == "--tag-size") tagSize = std::atol(argv[i + 1]);
    else if (option == "--vary") vary = std::atol(argv[i + 1]) != 0;
    else if (option == "--shape4") shape4s = std::atol(argv[i + 1]);
    else return Usage();
  }
  const Bytes shape = EncodeTag({32, Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)});
  Bytes filler;
  for (long i = 0; i < tagSize; ++i) filler.push_back(static_cast<uint8_t>(i * 7));
  Bytes small = EncodeTag({9, filler});
  const size_t fillerStart = small.size() - filler.size();
  Bytes plain = SmallMovieHeader();
  plain.reserve(static_cast<size_t>(tags) * small.size() + 64);
  const long every = shapes > 0 ? std::max(1L, tags / shapes) : 0;
  long placed = 0;
  for (long i = 0; i < tags; ++i) {
    const bool isShape = shapes > 0 && placed < shapes && i % every == 0;
    if (vary && !isShape && tagSize > 0) small[fillerStart + static_cast<size_t>(i % tagSize)] = static_cast<uint8_t>(i);
    const Bytes& tag = isShape ? shape : small;
    plain.insert(plain.end(), tag.begin(), tag.end());
    placed += isShape ? 1 : 0;
  }
  // ShapeId, ShapeBounds, EdgeBounds, flags; one solid fill counted FF 01 00;
  // no line styles; the bits byte and the EndShapeRecord.
  const Bytes shape4 = EncodeTag(
      {83, U16(1) + Bytes{0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 1, 2, 3, 4, 0x00, 0x00, 0x00}});
  for (long i = 0; i < shape4s; ++i) plain.insert(plain.end(), shape4.begin(), shape4.end());
  plain.push_back(0);
  plain.push_back(0);
  WriteFile(argv[1], MakeMovie(plain, signature, signature == 'Z' ? 13 : 10));
  return 0;
}
