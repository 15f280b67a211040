// The engine against its floor, side by side in one run on the same data:
//  1. a plain movie of about a million small tags: the whole repair (read,
//     walk, rebuild, write) over reading the file and writing a copy of it
//     the way the tool writes its copies (temporary file, flush, rename);
//  2. two zlib movies, the benchmark's own and one that zlib makes only
//     about half of (random and repeated bytes mixed): the repair in memory
//     over zlib's own uncompress plus compress (default level) of the same
//     body, each into a buffer of its own as any caller needs, and over the
//     uncompress alone (inflation is one stream, the repair's floor on any
//     number of cores); and an LZMA movie over liblzma's own decode
//     plus encode. The whole repair (file read and atomic write included)
//     over the same floor is printed beside it. The repairs have the
//     machine's cores as helper threads, lent as a window lends them (the
//     calling thread only waits); the zlib repair on its one thread is
//     printed beside it;
//     The plain repair in the deep mode is printed over the default one;
//  3. a plain movie made of shape tags only (DefineShape3 and DefineMorphShape
//     in turn, both head counts of each extended): the in-memory repair,
//     where the reading of the style arrays is most of the work, in the
//     default and in the deep mode;
//  4. the longest time between two calls the engine makes on its sink
//     during the in-memory repair of each movie (a window can pump its
//     events no more often than that).
// Each benchmark runs --benchmark_repetitions times (default 5), the
// repetitions of all of them in a random order (a drift in the machine's
// speed then falls on a repair and its floor alike), and the ratios are of
// the medians. --small uses small movies (for the test suite).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file/swf_file.h"
#include "movie/movie_repair.h"
#include "platform/file_io.h"
#include "platform/work_pool.h"
#include "tests/support/swf_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace sorvane;
using testing::Bytes;
using testing::ManyTagBody;
using testing::operator+;

struct Movies {
  fs::path dir;
  fs::path plain, zlib, half, lzma;
  Bytes zlibPlain, halfPlain, lzmaPlain;  // the plain bodies, for the floors
  Bytes shapes;                           // the movie of shape tags, whole
  Bytes lzmaProps;
};
Movies g;
// Helper threads for the repairs, one for each core.
std::unique_ptr<WorkPool> gPool;

// A solid, a linear gradient and a bitmap fill, two line styles, both counts
// extended; in a morph shape every value twice.
Bytes ShapeTag(int code, int i) {
  const bool morph = code == 46;
  const Bytes color{static_cast<uint8_t>(i), 0x20, 0x40, 0xFF};
  const Bytes colors = morph ? color + color : color;
  const Bytes matrices = morph ? Bytes{0x00, 0x00} : Bytes{0x00};  // translate only, 0 bits
  Bytes records{0x02};                                              // NumGradients 2 (pad, RGB)
  for (int r = 0; r < (morph ? 4 : 2); ++r) records = records + Bytes{static_cast<uint8_t>(r * 85)} + color;
  const Bytes styles = Bytes{0xFF, 0x03, 0x00} + Bytes{0x00} + colors + Bytes{0x10} + matrices + records +
                       Bytes{0x41} + testing::U16(7) + matrices + Bytes{0xFF, 0x02, 0x00} +
                       testing::U16(20) + (morph ? testing::U16(40) : Bytes{}) + colors + testing::U16(30) +
                       (morph ? testing::U16(60) : Bytes{}) + colors;
  if (!morph) return testing::U16(1) + Bytes{0x00} + styles + Bytes{0x11, 0x00};
  // Offset: the styles and StartEdges (its bits byte and an EndShapeRecord).
  return testing::U16(2) + Bytes{0x00, 0x00} + testing::U32(static_cast<uint32_t>(styles.size() + 2)) + styles +
         Bytes{0x00, 0x00, 0x00, 0x00};
}

Bytes ShapeTagMovie(int tags) {
  Bytes body = testing::SmallMovieHeader();
  for (int i = 0; i < tags; ++i) {
    const int code = i % 2 == 0 ? 32 : 46;
    const Bytes tag = testing::EncodeTag({code, ShapeTag(code, i)});
    body.insert(body.end(), tag.begin(), tag.end());
  }
  body.push_back(0);  // the End tag
  body.push_back(0);
  return testing::MakeMovie(body);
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
  g.halfPlain = testing::HalfRandomTagBody(small ? 400 : 34000);  // 32 MiB
  g.half = g.dir / "half.swf";
  testing::WriteFile(g.half, testing::MakeMovie(g.halfPlain, 'C'));
  g.lzmaPlain = small ? ManyTagBody(2000) : ManyTagBody(1 << 19);
  g.lzma = g.dir / "lzma.swf";
  const Bytes lzmaFile = testing::MakeMovie(g.lzmaPlain, 'Z', 13);
  testing::WriteFile(g.lzma, lzmaFile);
  g.shapes = ShapeTagMovie(small ? 2000 : 1 << 19);
  std::printf("movies: plain %.1f MiB, zlib %.1f MiB plain (%.1f MiB stored), half-packed zlib %.1f MiB plain "
              "(%.1f MiB stored), lzma %.1f MiB plain, shape tags %.1f MiB\n",
              fs::file_size(g.plain) / 1048576.0, g.zlibPlain.size() / 1048576.0, fs::file_size(g.zlib) / 1048576.0,
              g.halfPlain.size() / 1048576.0, fs::file_size(g.half) / 1048576.0, g.lzmaPlain.size() / 1048576.0,
              g.shapes.size() / 1048576.0);
}

void Repair(benchmark::State& state, const fs::path& movie, RepairMode mode = RepairMode::kDefault) {
  NullLogSink log;
  FixOptions options;
  options.resources.helpers = gPool.get();
  options.resources.mode = mode;
  for (auto _ : state) {
    if (FixSwfFile(movie, log, options).outcome != FileOutcome::kRepaired) state.SkipWithError("not repaired");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(movie)));
}

// The in-memory core on the file's bytes: inflate, walk, rebuild, compress.
MovieRepairResult RepairBytes(const Bytes& file, LogSink& log, HelperThreads* helpers) {
  const std::span<const uint8_t> bytes(file);
  return RepairMovie(ByteBuffer(bytes.first(8)), ByteBuffer(bytes.subspan(8)), log, {nullptr, helpers});
}

void RepairInMemory(benchmark::State& state, const fs::path& movie, HelperThreads* helpers) {
  const Bytes file = testing::ReadFile(movie);
  NullLogSink log;
  for (auto _ : state) {
    const MovieRepairResult result = RepairBytes(file, log, helpers);
    if (result.outcome != MovieOutcome::kRepaired) state.SkipWithError("not repaired");
    benchmark::DoNotOptimize(result.body.Data());
  }
}

// The in-memory repair of the movie of shape tags, on the calling thread.
void ShapesInMemory(benchmark::State& state, RepairMode mode) {
  const std::span<const uint8_t> bytes(g.shapes);
  NullLogSink log;
  for (auto _ : state) {
    const MovieRepairResult result =
        RepairMovie(ByteBuffer(bytes.first(8)), ByteBuffer(bytes.subspan(8)), log, {.mode = mode});
    if (result.outcome != MovieOutcome::kRepaired) state.SkipWithError("not repaired");
    benchmark::DoNotOptimize(result.body.Data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g.shapes.size()));
}

void PlainRepair(benchmark::State& state) { Repair(state, g.plain); }
void ShapesRepair(benchmark::State& state) { ShapesInMemory(state, RepairMode::kDefault); }
void ShapesRepairDeep(benchmark::State& state) { ShapesInMemory(state, RepairMode::kDeep); }
void PlainRepairDeep(benchmark::State& state) { Repair(state, g.plain, RepairMode::kDeep); }
void ZlibRepair(benchmark::State& state) { RepairInMemory(state, g.zlib, gPool.get()); }
void ZlibRepairOneThread(benchmark::State& state) { RepairInMemory(state, g.zlib, nullptr); }
void ZlibRepairWhole(benchmark::State& state) { Repair(state, g.zlib); }
void HalfRepair(benchmark::State& state) { RepairInMemory(state, g.half, gPool.get()); }
void HalfRepairOneThread(benchmark::State& state) { RepairInMemory(state, g.half, nullptr); }
void LzmaRepair(benchmark::State& state) { RepairInMemory(state, g.lzma, gPool.get()); }
void LzmaRepairWhole(benchmark::State& state) { Repair(state, g.lzma); }

// Read the file whole and write it back as the tool writes its copies.
void PlainFloor(benchmark::State& state) {
  const fs::path copy = g.dir / "copy.swf";
  for (auto _ : state) {
    MovieFile file = ReadMovieFile(g.plain);
    WriteFileAtomically(copy, {file.header.View(), file.body.View()});
  }
}

// zlib's own one-shot calls on the same body: uncompress, then (unless
// only the inflation is asked for) compress.
void ZlibCalls(benchmark::State& state, const fs::path& movie, size_t plainSize, bool compressToo) {
  const Bytes file = testing::ReadFile(movie);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> plain(new uint8_t[plainSize]);
    uLongf plainLen = plainSize;
    if (uncompress(plain.get(), &plainLen, file.data() + 8, file.size() - 8) != Z_OK) state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(plain.get());
    if (!compressToo) continue;
    const uLong bound = compressBound(plainLen);
    std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
    uLongf packedLen = bound;
    if (compress(packed.get(), &packedLen, plain.get(), plainLen) != Z_OK) state.SkipWithError("compress");
    benchmark::DoNotOptimize(packed.get());
  }
}

void ZlibFloor(benchmark::State& state) { ZlibCalls(state, g.zlib, g.zlibPlain.size(), true); }
void ZlibInflateFloor(benchmark::State& state) { ZlibCalls(state, g.zlib, g.zlibPlain.size(), false); }
void HalfFloor(benchmark::State& state) { ZlibCalls(state, g.half, g.halfPlain.size(), true); }
void HalfInflateFloor(benchmark::State& state) { ZlibCalls(state, g.half, g.halfPlain.size(), false); }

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

// Measures the longest time between two calls on the sink, from Start to
// Finish.
class GapLog final : public LogSink {
 public:
  void AppendLog(std::string_view) override { Tick(); }
  void UpdateProgress(int32_t) override { Tick(); }
  void FinishProgress() override { Tick(); }
  void StillWorking() override { Tick(); }
  void Start() {
    last_ = Clock::now();
    longest_ = Clock::duration::zero();
  }
  double FinishMs() {
    Tick();
    return std::chrono::duration<double, std::milli>(longest_).count();
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Tick() {
    const Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  Clock::time_point last_;
  Clock::duration longest_{};
};

// The longest gap of the in-memory repair of movie over rounds runs; the
// buffers are made before and freed after the measured time.
double LongestGap(const fs::path& movie, HelperThreads* helpers, int rounds) {
  const Bytes file = testing::ReadFile(movie);
  const std::span<const uint8_t> bytes(file);
  double longest = 0;
  for (int i = 0; i < rounds; ++i) {
    ByteBuffer header(bytes.first(8));
    ByteBuffer body(bytes.subspan(8));
    GapLog log;
    log.Start();
    MovieRepairResult result = RepairMovie(std::move(header), std::move(body), log, {nullptr, helpers});
    longest = std::max(longest, log.FinishMs());
  }
  return longest;
}

void PrintGaps(bool small) {
  const int rounds = small ? 1 : 3;
  std::printf("\nlongest gap between two calls of the engine on its sink, over the in-memory repair:\n");
  std::printf("gap plain movie (%.0f MiB)                        %7.1f ms\n", fs::file_size(g.plain) / 1048576.0,
              LongestGap(g.plain, gPool.get(), rounds));
  std::printf("gap zlib movie (%.0f MiB plain), on %2d helpers    %7.1f ms\n", g.zlibPlain.size() / 1048576.0,
              gPool->Width(), LongestGap(g.zlib, gPool.get(), rounds));
  std::printf("gap zlib movie (%.0f MiB plain), on its thread    %7.1f ms\n", g.zlibPlain.size() / 1048576.0,
              LongestGap(g.zlib, nullptr, rounds));
  std::printf("gap half-packed zlib movie (%.0f MiB plain), on %2d helpers %7.1f ms\n", g.halfPlain.size() / 1048576.0,
              gPool->Width(), LongestGap(g.half, gPool.get(), rounds));
  std::printf("gap lzma movie (%.0f MiB plain)                   %7.1f ms\n", g.lzmaPlain.size() / 1048576.0,
              LongestGap(g.lzma, gPool.get(), 1));
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false;
  std::vector<char*> args;
  bool repetitionsGiven = false;
  bool interleavingGiven = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0) {
      small = true;
      continue;
    }
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
    if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) interleavingGiven = true;
    args.push_back(argv[i]);
  }
  std::string repetitions = small ? "--benchmark_repetitions=1" : "--benchmark_repetitions=5";
  if (!repetitionsGiven) args.push_back(repetitions.data());
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (!interleavingGiven) args.push_back(interleaving.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Prepare(small);
  gPool = std::make_unique<WorkPool>(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

  benchmark::RegisterBenchmark("PlainFloor", PlainFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("PlainRepair", PlainRepair)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("PlainRepairDeep", PlainRepairDeep)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ShapesRepair", ShapesRepair)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ShapesRepairDeep", ShapesRepairDeep)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibFloor", ZlibFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibRepair", ZlibRepair)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibRepairOneThread", ZlibRepairOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibRepairWhole", ZlibRepairWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ZlibInflateFloor", ZlibInflateFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("HalfFloor", HalfFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("HalfInflateFloor", HalfInflateFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("HalfRepair", HalfRepair)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("HalfRepairOneThread", HalfRepairOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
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
  ratio("plain repair --deep / without", "PlainRepairDeep", "PlainRepair", 1.5);
  ratio("shape tags repair --deep / without", "ShapesRepairDeep", "ShapesRepair", 0);
  ratio("zlib repair / uncompress + compress", "ZlibRepair", "ZlibFloor", 0.25);
  ratio("zlib repair / uncompress alone", "ZlibRepair", "ZlibInflateFloor", 1.5);
  ratio("zlib repair on one thread / the same floor", "ZlibRepairOneThread", "ZlibFloor", 0);
  ratio("half-packed zlib repair / uncompress + compress", "HalfRepair", "HalfFloor", 0.25);
  ratio("half-packed zlib repair / uncompress alone", "HalfRepair", "HalfInflateFloor", 1.5);
  ratio("half-packed zlib repair on one thread / uncompress + compress", "HalfRepairOneThread", "HalfFloor", 0);
  ratio("whole zlib repair, file read and write included, / the same floor", "ZlibRepairWhole", "ZlibFloor", 0);
  ratio("lzma repair / lzma decode + encode", "LzmaRepair", "LzmaFloor", 1.1);
  ratio("whole lzma repair, file read and write included, / the same floor", "LzmaRepairWhole", "LzmaFloor", 0);
  PrintGaps(small);
  gPool.reset();
  fs::remove_all(g.dir);
  return 0;
}
