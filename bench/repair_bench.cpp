// The engine against its floor, side by side in one run on the same data:
//  1. a plain movie of about a million small tags: the whole repair (read,
//     walk, rebuild, write) over reading the file and writing a copy of it
//     the way the tool writes its copies (temporary file, flush, rename);
//  2. a zlib movie: the repair in memory over zlib's own uncompress plus
//     compress (default level) of the same body, each into a buffer of its
//     own as any caller needs; and an LZMA movie over liblzma's own decode
//     plus encode. The whole repair (file read and atomic write included)
//     over the same floor is printed beside it.
// Each benchmark runs --benchmark_repetitions times (default 5) and the
// ratios are of the medians. --small uses small movies (for the test suite).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/file_io.h"
#include "engine/movie_repair.h"
#include "engine/swf_file.h"
#include "tests/support/swf_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace sorvane;
using testing::Bytes;

struct Movies {
  fs::path dir;
  fs::path plain, zlib, lzma;
  Bytes zlibPlain, lzmaPlain;  // the plain bodies, for the floors
  Bytes lzmaProps;
};
Movies g;

// A body of `tags` small tags of 60 bytes with one repairable shape every
// thousand, then an End tag.
Bytes ManyTagBody(int tags) {
  const Bytes shape = testing::EncodeTag({32, testing::Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)});
  Bytes filler(60);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(i * 37 + 11);
  Bytes body = testing::SmallMovieHeader();
  body.reserve(static_cast<size_t>(tags) * 62 + 64);
  for (int i = 0; i < tags; ++i) {
    // Vary the bytes a little so that the compressors have real work.
    filler[i % 60] = static_cast<uint8_t>(i);
    const Bytes tag = i % 1000 == 0 ? shape : testing::EncodeTag({9, filler});
    body.insert(body.end(), tag.begin(), tag.end());
  }
  body.push_back(0);
  body.push_back(0);
  return body;
}

void Prepare(bool small) {
  g.dir = fs::temp_directory_path() / ("sorvane-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(g.dir);
  const int plainTags = small ? 20000 : 1 << 20;      // 64 MiB
  const int compressedTags = small ? 10000 : 1 << 19;  // 32 MiB
  g.plain = g.dir / "plain.swf";
  testing::WriteFile(g.plain, testing::MakeMovie(ManyTagBody(plainTags)));
  g.zlibPlain = ManyTagBody(compressedTags);
  g.zlib = g.dir / "zlib.swf";
  testing::WriteFile(g.zlib, testing::MakeMovie(g.zlibPlain, 'C'));
  g.lzmaPlain = small ? ManyTagBody(2000) : ManyTagBody(1 << 19);
  g.lzma = g.dir / "lzma.swf";
  const Bytes lzmaFile = testing::MakeMovie(g.lzmaPlain, 'Z', 13);
  testing::WriteFile(g.lzma, lzmaFile);
  std::printf("movies: plain %.1f MiB, zlib %.1f MiB plain, lzma %.1f MiB plain\n",
              fs::file_size(g.plain) / 1048576.0, g.zlibPlain.size() / 1048576.0, g.lzmaPlain.size() / 1048576.0);
}

void Repair(benchmark::State& state, const fs::path& movie) {
  NullLogSink log;
  for (auto _ : state) {
    if (FixSwfFile(movie, log).outcome != FileOutcome::kRepaired) state.SkipWithError("not repaired");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(movie)));
}

// The in-memory core on the file's bytes: inflate, walk, rebuild, compress.
void RepairInMemory(benchmark::State& state, const fs::path& movie) {
  const Bytes file = testing::ReadFile(movie);
  NullLogSink log;
  for (auto _ : state) {
    const MovieRepairResult result = RepairMovieBytes(file, log);
    if (result.outcome != MovieOutcome::kRepaired) state.SkipWithError("not repaired");
    benchmark::DoNotOptimize(result.body.Data());
  }
}

void PlainRepair(benchmark::State& state) { Repair(state, g.plain); }
void ZlibRepair(benchmark::State& state) { RepairInMemory(state, g.zlib); }
void ZlibRepairWhole(benchmark::State& state) { Repair(state, g.zlib); }
void LzmaRepair(benchmark::State& state) { RepairInMemory(state, g.lzma); }
void LzmaRepairWhole(benchmark::State& state) { Repair(state, g.lzma); }

// Read the file whole and write it back as the tool writes its copies.
void PlainFloor(benchmark::State& state) {
  const fs::path copy = g.dir / "copy.swf";
  for (auto _ : state) {
    MovieFile file = ReadMovieFile(g.plain);
    WriteFileAtomically(copy, {file.header.View(), file.body.View()});
  }
}

// zlib's own one-shot calls on the same body: uncompress, then compress.
void ZlibFloor(benchmark::State& state) {
  const Bytes file = testing::ReadFile(g.zlib);
  const size_t plainSize = g.zlibPlain.size();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> plain(new uint8_t[plainSize]);
    uLongf plainLen = plainSize;
    if (uncompress(plain.get(), &plainLen, file.data() + 8, file.size() - 8) != Z_OK) state.SkipWithError("uncompress");
    const uLong bound = compressBound(plainLen);
    std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
    uLongf packedLen = bound;
    if (compress(packed.get(), &packedLen, plain.get(), plainLen) != Z_OK) state.SkipWithError("compress");
    benchmark::DoNotOptimize(packed.get());
  }
}

// liblzma's own one-shot raw LZMA1 calls at its default preset: decode, then encode.
void LzmaFloor(benchmark::State& state) {
  const Bytes file = testing::ReadFile(g.lzma);
  const uint8_t* props = file.data() + 12;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK) state.SkipWithError("props");
  lzma_options_lzma encodeOptions{};
  lzma_lzma_preset(&encodeOptions, LZMA_PRESET_DEFAULT);
  lzma_filter encodeFilters[] = {{LZMA_FILTER_LZMA1, &encodeOptions}, {LZMA_VLI_UNKNOWN, nullptr}};
  const size_t plainRoom = g.lzmaPlain.size() + 64;
  const size_t packedRoom = g.lzmaPlain.size() + g.lzmaPlain.size() / 8 + 4096;
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> plain(new uint8_t[plainRoom]);
    size_t in = 0, out = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, file.data() + 17, &in, file.size() - 17,
                                                plain.get(), &out, plainRoom);
    if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) state.SkipWithError("decode");
    std::unique_ptr<uint8_t[]> packed(new uint8_t[packedRoom]);
    size_t packedLen = 0;
    if (lzma_raw_buffer_encode(encodeFilters, nullptr, plain.get(), out, packed.get(), &packedLen,
                               packedRoom) != LZMA_OK) {
      state.SkipWithError("encode");
    }
    benchmark::DoNotOptimize(packed.get());
  }
  free(filters[0].options);
}

// Keeps the median real time of every benchmark, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  bool small = false;
  std::vector<char*> args;
  bool repetitionsGiven = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0) {
      small = true;
      continue;
    }
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
    args.push_back(argv[i]);
  }
  std::string repetitions = small ? "--benchmark_repetitions=1" : "--benchmark_repetitions=5";
  if (!repetitionsGiven) args.push_back(repetitions.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Prepare(small);

  benchmark::RegisterBenchmark("PlainFloor", PlainFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("PlainRepair", PlainRepair)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibFloor", ZlibFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibRepair", ZlibRepair)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibRepairWhole", ZlibRepairWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("LzmaFloor", LzmaFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(small ? 3 : 1);
  benchmark::RegisterBenchmark("LzmaRepair", LzmaRepair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(small ? 3 : 1);
  benchmark::RegisterBenchmark("LzmaRepairWhole", LzmaRepairWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(small ? 3 : 1);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* repair, const char* floor, double goal) {
    if (reporter.medians.count(repair) == 0 || reporter.medians.count(floor) == 0) return;
    const double r = reporter.medians[repair] / reporter.medians[floor];
    if (goal > 0) {
      std::printf("ratio %-52s %6.3f   (goal: at most %.2f) %s\n", what, r, goal, r <= goal ? "met" : "NOT MET");
    } else {
      std::printf("  (%s: %.3f)\n", what, r);
    }
  };
  std::printf("\n");
  ratio("plain repair / read + atomic write", "PlainRepair", "PlainFloor", 1.5);
  ratio("zlib repair / uncompress + compress", "ZlibRepair", "ZlibFloor", 1.1);
  ratio("whole zlib repair, file read and write included, / the same floor", "ZlibRepairWhole", "ZlibFloor", 0);
  ratio("lzma repair / lzma decode + encode", "LzmaRepair", "LzmaFloor", 1.1);
  ratio("whole lzma repair, file read and write included, / the same floor", "LzmaRepairWhole", "LzmaFloor", 0);
  fs::remove_all(g.dir);
  return 0;
}
