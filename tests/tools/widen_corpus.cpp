// Writes the corpus's movies widened, with the copies the tool must make of
// them, for the package tests:
//   widen_corpus [--deep] OUT [CORPUS_DIR]
// OUT/movies/PATH holds each movie of the corpus (its test/ folder by
// default) with the head style counts of its DefineShape3 and
// DefineMorphShape tags in the extended form, and OUT/expected/DIR/Fixed_NAME
// the original with its tag headers in their shortest form, compressed as
// the tool compresses. With --deep every short count of every shape tag that
// reads whole is widened (DefineShape2/3/4, DefineMorphShape/2, the NewStyles
// arrays too): the copies that sorvane-cli --deep must make. Movies with no
// count to widen are left out. Prints
// how many movies it wrote; without a corpus it writes none.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/swf_testing.h"

using namespace sorvane::testing;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const bool deep = argc > 1 && std::string(argv[1]) == "--deep";
  if (deep) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: widen_corpus [--deep] OUT [CORPUS_DIR]\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::path corpus = argc > 2 ? fs::path(argv[2]) : CorpusDirectory() / "test";
  int written = 0;
  for (const fs::path& movie : SwfFilesUnder(corpus)) {
    const Bytes original = ReadFile(movie);
    int widened = 0;
    const Bytes broken = deep ? WidenAllShapeCounts(original, widened) : WidenCounts(original, widened);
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
