// Writes the corpus's movies widened, with the copies the tool must make of
// them, for the package tests:
//   widen_corpus OUT [CORPUS_DIR]
// OUT/movies/PATH holds each movie of the corpus (its test/ folder by
// default) with the head style counts of its DefineShape3 and
// DefineMorphShape tags in the extended form, and OUT/expected/DIR/Fixed_NAME
// the original with its tag headers in their shortest form, compressed as
// the tool compresses. Movies with no count to widen are left out. Prints
// how many movies it wrote; without a corpus it writes none.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/swf_testing.h"

using namespace sorvane::testing;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: widen_corpus OUT [CORPUS_DIR]\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::path corpus = argc > 2 ? fs::path(argv[2]) : CorpusDirectory() / "test";
  int written = 0;
  for (const fs::path& movie : SwfFilesUnder(corpus)) {
    const Bytes original = ReadFile(movie);
    int widened = 0;
    const Bytes broken = WidenCounts(original, widened);
    if (widened == 0) continue;
    const fs::path relative = fs::relative(movie, corpus);
    const fs::path input = out / "movies" / relative;
    const fs::path expected = out / "expected" / relative.parent_path() / ("Fixed_" + relative.filename().string());
    fs::create_directories(input.parent_path());
    fs::create_directories(expected.parent_path());
    WriteFile(input, broken);
    WriteFile(expected, Normalized(original));
    ++written;
  }
  std::printf("%d\n", written);
  return 0;
}
