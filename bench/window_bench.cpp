// The window against the batch command on the same movies, each dropped on
// the window as a user drops it: the time the window takes for the drop over
// the time the batch command's code takes for the file, and the longest gap
// between two event pumps over the whole drop, outside the file read and the
// file write (when no events are processed by design; they are timed apart).
// The pumps are seen from a timer that fires at every pass through the event
// loop; the read and the write from the engine's own calls to open, close
// and rename, which this program wraps (the link option --wrap). Run it under
// an X server (xvfb-run) so that the window paints. The movies: the 64 MiB
// plain movie of about a million small tags of the engine benchmark, a
// million tags with no body at all, and the 32 MiB body of the engine
// benchmark stored as "CWS" (zlib) and as "ZWS" (LZMA). First of all, a
// dropped folder of small real movies (the corpus's, widened, 33 times over
// in folders of their own; crafted ones without the corpus) against the
// batch command with as many jobs as the window has workers, with the
// window's peak memory over that drop; --folder drops that folder instead
// (its copies are removed after each run).
//   window_bench [--small] [--rounds N] [--folder-only] [--folder DIR]
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "tests/support/swf_testing.h"
#include "ui/log.h"
#include "ui/qt/form1.h"
#include "ui/session.h"

namespace fs = std::filesystem;
using namespace sorvane;

namespace {

QElapsedTimer clock_;

// What the engine's file calls on the window's thread tell while a drop on
// the window is watched.
std::atomic<bool> watching{false};
std::thread::id windowThread;
struct FileCalls {
  int readFd = -1, writeFd = -1;
  qint64 readStart = -1, readEnd = -1;    // open of the input .. its close
  qint64 writeStart = -1, writeEnd = -1;  // open of the copy .. its close or its rename, the later
} calls;

bool Watched() { return watching && std::this_thread::get_id() == windowThread; }

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool watched = Watched();
  if (watched && writing && calls.writeStart < 0) calls.writeStart = clock_.nsecsElapsed();
  if (watched && !writing && calls.readStart < 0) calls.readStart = clock_.nsecsElapsed();
  const int fd = __real_open(path, flags, mode);
  if (watched && writing && calls.writeFd < 0) calls.writeFd = fd;
  if (watched && !writing && calls.readFd < 0) calls.readFd = fd;
  return fd;
}

int __wrap_close(int fd) {
  const int result = __real_close(fd);
  if (Watched() && fd == calls.readFd && calls.readEnd < 0) calls.readEnd = clock_.nsecsElapsed();
  if (Watched() && fd == calls.writeFd) calls.writeEnd = std::max(calls.writeEnd, clock_.nsecsElapsed());
  return result;
}

int __wrap_rename(const char* from, const char* to) {
  const int result = __real_rename(from, to);
  if (Watched()) calls.writeEnd = std::max(calls.writeEnd, clock_.nsecsElapsed());
  return result;
}
}

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// How much of [a, b] lies within [from, to] (nothing when that was not seen).
qint64 Overlap(qint64 a, qint64 b, qint64 from, qint64 to) {
  if (from < 0 || to < from) return 0;
  return std::max<qint64>(0, std::min(b, to) - std::max(a, from));
}

// The process's peak resident memory since the last ResetPeakMemory, in KiB.
long PeakMemoryKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}
void ResetPeakMemory() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// Writes the folder of small movies; returns how many.
size_t MakeSmallMovies(const fs::path& folder, bool small) {
  std::vector<testing::Bytes> movies;
  for (const fs::path& path : testing::CorpusMovies()) {
    int widened = 0;
    testing::Bytes broken = testing::WidenCounts(testing::ReadFile(path), widened);
    if (widened > 0) movies.push_back(std::move(broken));
  }
  if (movies.empty()) {
    const testing::Tag shape{32, testing::Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
    for (int i = 0; i < 150; ++i) {
      std::vector<testing::Tag> tags(static_cast<size_t>(20 + i), testing::Tag{9, testing::Bytes(40, 1)});
      tags[static_cast<size_t>(i % 20)] = shape;
      tags.push_back({0, {}});
      movies.push_back(testing::MakeMovie(testing::PlainBody(tags), i % 10 == 0 ? 'C' : 'F'));
    }
  }
  const size_t sets = small ? 2 : std::max<size_t>(1, (5000 + movies.size() - 1) / movies.size());
  size_t count = 0;
  for (size_t set = 0; set < sets; ++set) {
    const fs::path sub = folder / ("set" + std::to_string(set));
    fs::create_directories(sub);
    for (size_t i = 0; i < movies.size(); ++i, ++count) {
      testing::WriteFile(sub / ("movie" + std::to_string(i) + ".swf"), movies[i]);
    }
  }
  return count;
}

void RemoveCopies(const fs::path& folder) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("Fixed_")) copies.push_back(entry.path());
  }
  for (const fs::path& copy : copies) fs::remove(copy);
}

struct Movie {
  fs::path path;
  size_t plainBytes;
  double ratioGoal;  // 0: none
};

}  // namespace

int main(int argc, char** argv) {
  clock_.start();
  windowThread = std::this_thread::get_id();
  QApplication app(argc, argv);
  bool small = false;
  bool folderOnly = false;
  fs::path given;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--small") small = true;
    if (std::string(argv[i]) == "--folder-only") folderOnly = true;
    if (std::string(argv[i]) == "--folder" && i + 1 < argc) given = argv[++i];
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
  }
  const fs::path dir = fs::temp_directory_path() / ("sorvane-window-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  auto makeMovie = [&](const char* name, const testing::Bytes& plain, char signature, double ratioGoal) {
    testing::WriteFile(dir / name, testing::MakeMovie(plain, signature, signature == 'Z' ? 13 : 10));
    return Movie{dir / name, plain.size(), ratioGoal};
  };
  // A million tags with no body, a shape to repair every thousand.
  auto tinyTags = [](int tags) {
    const testing::Tag shape{32, testing::Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)};
    std::vector<testing::Tag> list(static_cast<size_t>(tags), testing::Tag{9, {}});
    for (size_t i = 0; i < list.size(); i += 1000) list[i] = shape;
    list.push_back({0, {}});
    return testing::PlainBody(list);
  };
  const testing::Bytes compressedBody = testing::ManyTagBody(small ? 10000 : 1 << 19);
  std::vector<Movie> movies = {
      makeMovie("many-tags.swf", testing::ManyTagBody(small ? 20000 : 1 << 20), 'F', 1.2),
      makeMovie("tiny-tags.swf", tinyTags(small ? 20000 : 1000000), 'F', 1.2),
      makeMovie("zlib.swf", compressedBody, 'C', 1.1),
      makeMovie("lzma.swf", compressedBody, 'Z', 0),
  };

  Log log;
  qt::Form1 form(log);
  form.Load();
  form.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  std::vector<qint64> ticks;
  QTimer ticker;
  ticker.setInterval(0);  // fires at every pass through the event loop
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(clock_.nsecsElapsed()); });

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::FILE* devnull = std::fopen("/dev/null", "w");

  // A dropped folder of small movies.
  {
    const fs::path folder = given.empty() ? dir / "collection" : given;
    size_t count = 0;
    if (given.empty()) {
      count = MakeSmallMovies(folder, small);
    } else {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.path().extension() == ".swf";
    }
    const int workers = WindowWorkers();
    std::vector<double> windowTimes, batchTimes;
    qint64 longestGap = 0;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
      RemoveCopies(folder);
      cli::BatchOptions options;
      options.jobs = workers;
      options.quiet = true;
      options.sources = {{cli::PathSource::kPath, folder.string()}};
      QElapsedTimer batch;
      batch.start();
      cli::RunBatch(cli::CollectInputs(options).inputs, options, {.log = devnull});
      batchTimes.push_back(batch.nsecsElapsed() / 1e6);
      RemoveCopies(folder);

      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
      QWidget* target = form.text1()->viewport();
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      ResetPeakMemory();
      ticks.clear();
      ticker.start();
      const qint64 start = clock_.nsecsElapsed();
      QCoreApplication::sendEvent(target, &drop);
      QCoreApplication::processEvents();
      while (!form.drops().idle()) QCoreApplication::processEvents();
      const qint64 end = clock_.nsecsElapsed();
      ticker.stop();
      peak = std::max(peak, PeakMemoryKiB());
      windowTimes.push_back((end - start) / 1e6);
      ticks.insert(ticks.begin(), start);
      ticks.push_back(end);
      for (size_t i = 1; i < ticks.size(); ++i) longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    const double ratio = Median(windowTimes) / Median(batchTimes);
    std::printf("a dropped folder of %zu %s movies: window %.1f ms (%d workers), batch command %.1f ms "
                "(--jobs %d) (medians of %d rounds)\n",
                count, given.empty() ? "small" : "given", Median(windowTimes), workers, Median(batchTimes), workers,
                rounds);
    std::printf("ratio window / batch command (a folder of %zu)%*s %6.3f   (goal: at most 1.3) %s\n", count,
                count < 10000 ? 2 : 1, "", ratio, ratio <= 1.3 ? "met" : "NOT MET");
    std::printf("longest gap between event pumps over the folder drop %6.1f ms (goal: at most 50 ms) %s\n",
                longestGap / 1e6, longestGap <= 50'000'000 ? "met" : "NOT MET");
    std::printf("  (the window's peak resident memory over the folder drop: %.1f MiB)\n", peak / 1024.0);
    if (given.empty()) {
      fs::remove_all(folder);
    } else {
      RemoveCopies(folder);
    }
  }
  if (folderOnly) movies.clear();

  for (const Movie& movie : movies) {
    const std::string name = movie.path.filename().string();
    const fs::path fixed = dir / ("Fixed_" + name);
    std::vector<double> windowTimes, batchTimes;
    qint64 longestGap = 0, longestRead = 0, longestWrite = 0;
    for (int round = 0; round < rounds; ++round) {
      // The batch command's own code for one file, as the command runs it.
      fs::remove(fixed);
      cli::BatchOptions options;
      options.jobs = cores;
      QElapsedTimer batch;
      batch.start();
      cli::RunBatch({FoundInput{movie.path, movie.path.filename(), std::nullopt}}, options, {.log = devnull});
      batchTimes.push_back(batch.nsecsElapsed() / 1e6);
      fs::remove(fixed);

      // A drop on the window, processed from the event loop as a real one is.
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(QString::fromStdString(movie.path.string()))});
      QWidget* target = form.text1()->viewport();
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      calls = FileCalls{};
      watching = true;
      ticks.clear();
      ticker.start();
      const qint64 start = clock_.nsecsElapsed();
      QCoreApplication::sendEvent(target, &drop);
      while (!form.drops().idle() || !fs::exists(fixed)) QCoreApplication::processEvents();
      const qint64 end = clock_.nsecsElapsed();
      ticker.stop();
      watching = false;
      windowTimes.push_back((end - start) / 1e6);

      ticks.insert(ticks.begin(), start);
      ticks.push_back(end);
      for (size_t i = 1; i < ticks.size(); ++i) {
        const qint64 a = ticks[i - 1], b = ticks[i];
        const qint64 gap = b - a - Overlap(a, b, calls.readStart, calls.readEnd) -
                           Overlap(a, b, calls.writeStart, calls.writeEnd);
        longestGap = std::max(longestGap, gap);
      }
      longestRead = std::max(longestRead, calls.readEnd - calls.readStart);
      longestWrite = std::max(longestWrite, calls.writeEnd - calls.writeStart);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    const double ratio = Median(windowTimes) / Median(batchTimes);
    std::printf("%s: %.1f MiB plain, %.1f MiB file; window %.1f ms, batch command %.1f ms (medians of %d rounds)\n",
                name.c_str(), movie.plainBytes / 1048576.0, fs::file_size(movie.path) / 1048576.0,
                Median(windowTimes), Median(batchTimes), rounds);
    if (movie.ratioGoal > 0) {
      std::printf("ratio window / batch command (%s)%*s %6.3f   (goal: at most %.2f) %s\n", name.c_str(),
                  static_cast<int>(16 - name.size()), "", ratio, movie.ratioGoal,
                  ratio <= movie.ratioGoal ? "met" : "NOT MET");
    } else {
      std::printf("ratio window / batch command (%s)%*s %6.3f\n", name.c_str(), static_cast<int>(16 - name.size()),
                  "", ratio);
    }
    std::printf("longest gap between event pumps over the drop, outside read and write (%s)%*s %6.1f ms "
                "(goal: at most 50 ms) %s\n",
                name.c_str(), static_cast<int>(16 - name.size()), "", longestGap / 1e6,
                longestGap <= 50'000'000 ? "met" : "NOT MET");
    std::printf("  (the file read took up to %.1f ms, the write up to %.1f ms)\n", longestRead / 1e6,
                longestWrite / 1e6);
  }
  std::fclose(devnull);
  fs::remove_all(dir);
  return 0;
}
