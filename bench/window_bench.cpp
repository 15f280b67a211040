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
// benchmark stored as "CWS" (zlib) and as "ZWS" (LZMA).
//   window_bench [--small] [--rounds N]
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
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--small") small = true;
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
  const std::vector<Movie> movies = {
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
