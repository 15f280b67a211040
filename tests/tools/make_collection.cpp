// Writes a collection of real-sized movies for the batch benchmark:
//   make_collection DIR COUNT [CORPUS_DIR]
// Each movie is one of the corpus's movies with its tags tiled (repeated) up
// to a few hundred kilobytes, and the style counts of its shapes widened so
// that it needs repair; compressed movies stay compressed. Without a corpus,
// crafted movies of the same sizes stand in.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/swf_testing.h"

using namespace sorvane::testing;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_collection DIR COUNT [CORPUS_DIR]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int count = std::atoi(argv[2]);
  const std::vector<fs::path> sources = argc > 3 ? SwfFilesUnder(argv[3]) : std::vector<fs::path>{};
  fs::create_directories(dir);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    // Sizes from about 50 KiB to about 800 KiB of plain body.
    const size_t target = (50u << 10) + static_cast<size_t>((i * 7919) % 16) * (50u << 10);
    Bytes movie;
    if (!sources.empty()) {
      const Bytes original = ReadFile(sources[static_cast<size_t>(i) % sources.size()]);
      ParsedMovie parsed = ParseBody(PlainBodyOf(original));
      std::vector<Tag> tags;
      for (const Tag& tag : parsed.tags) {
        if (tag.code != 0) tags.push_back(tag);
      }
      std::vector<Tag> tiled;
      size_t size = parsed.movieHeader.size();
      while (size < target && !tags.empty()) {
        for (const Tag& tag : tags) {
          tiled.push_back(tag);
          size += tag.body.size() + 6;
        }
      }
      tiled.push_back({0, {}});
      Bytes file = MakeMovie(PlainBody(tiled, parsed.movieHeader), static_cast<char>(original[0]), original[3]);
      int widened = 0;
      movie = WidenCounts(file, widened);
    } else {
      const Tag shape{32, Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)};
      std::vector<Tag> tags;
      for (size_t size = 0; size < target; size += 64) tags.push_back(tags.size() % 50 == 0 ? shape : Tag{9, Bytes(58, 7)});
      tags.push_back({0, {}});
      movie = MakeMovie(PlainBody(tags), i % 4 == 0 ? 'C' : 'F');
    }
    char name[32];
    std::snprintf(name, sizeof name, "movie-%05d.swf", i);
    WriteFile(dir / name, movie);
    total += movie.size();
  }
  std::printf("%d movies, %.1f MiB on disk, from %s\n", count, total / 1048576.0,
              sources.empty() ? "crafted movies" : "the corpus");
  return 0;
}
