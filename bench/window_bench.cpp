// The window against the batch command on the same many-tag movies: the
// time to process a drop of each in the window over the time the batch
// command's code takes for it, and the longest gap between two event pumps
// during the scan (seen from a timer that fires at every pass through the event
// loop; the scan is from its scan line to "100%"). Gaps while a file is
// read or written, when no events are processed by design, are reported
// apart. Run it under an X server (xvfb-run) so that the
// window paints. The movies: the 64 MiB plain movie of about a million small
// tags of the engine benchmark, and a million tags with no body at all.
//   window_bench [--small] [--rounds N]
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "cli/batch.h"
#include "engine/swf_file.h"
#include "tests/support/swf_testing.h"
#include "ui/log.h"
#include "ui/qt/form1.h"

namespace fs = std::filesystem;
using namespace sorvane;

namespace {

// Forwards to the window's log and measures the gaps between the scan's
// start, every event pump within it (Tick) and its end.
class ScanWatch final : public LogSink {
 public:
  explicit ScanWatch(LogSink& log) : log_(log) { clock_.start(); }
  void AppendLog(std::string_view line) override {
    if (line.rfind("スキャン中", 0) == 0) {
      scanning_ = true;
      mark_ = clock_.nsecsElapsed();
    }
    log_.AppendLog(line);
  }
  void UpdateProgress(int32_t percent) override { log_.UpdateProgress(percent); }
  void FinishProgress() override {
    Tick();
    scanning_ = false;
    log_.FinishProgress();
  }
  void Tick() {
    if (!scanning_) return;
    const qint64 now = clock_.nsecsElapsed();
    longest_ = std::max(longest_, now - mark_);
    mark_ = now;
  }
  qint64 longest() const { return longest_; }

 private:
  LogSink& log_;
  QElapsedTimer clock_;
  bool scanning_ = false;
  qint64 mark_ = 0;
  qint64 longest_ = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool small = false;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--small") small = true;
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
  }
  const fs::path dir = fs::temp_directory_path() / ("sorvane-window-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  // A shape to repair every thousand tags, the other tags of `size` bytes.
  auto makeMovie = [&](const char* name, int tags, size_t size) {
    const testing::Tag shape{32, testing::Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)};
    std::vector<testing::Tag> list;
    list.reserve(static_cast<size_t>(tags) + 1);
    for (int i = 0; i < tags; ++i) list.push_back(i % 1000 == 0 ? shape : testing::Tag{9, testing::Bytes(size, 0x5A)});
    list.push_back({0, {}});
    const fs::path path = dir / name;
    testing::WriteFile(path, testing::MakeMovie(testing::PlainBody(list)));
    return path;
  };
  const std::vector<fs::path> movies = {makeMovie("many-tags.swf", small ? 20000 : 1 << 20, 60),
                                        makeMovie("tiny-tags.swf", small ? 20000 : 1000000, 0)};

  Log log;
  qt::Form1 form(log);
  form.Load();
  form.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0;
  qint64 longestGap = 0;      // during the whole drop
  qint64 longestScanGap = 0;  // between two pumps within the scan
  bool measuring = false;
  ScanWatch* watching = nullptr;
  QTimer ticker;
  ticker.setInterval(0);  // fires at every pass through the event loop
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (measuring) longestGap = std::max(longestGap, now - lastTick);
    if (watching != nullptr) watching->Tick();
    lastTick = now;
  });

  std::FILE* devnull = std::fopen("/dev/null", "w");
  for (const fs::path& movie : movies) {
    const fs::path fixed = dir / ("Fixed_" + movie.filename().string());
    std::vector<double> windowTimes, batchTimes;
    longestGap = 0;
    longestScanGap = 0;
    for (int round = 0; round < rounds; ++round) {
      // The batch command's own code: one file, its report, its printer.
      fs::remove(fixed);
      cli::BatchOptions options;
      options.jobs = 1;
      QElapsedTimer batch;
      batch.start();
      cli::RunBatch({FoundInput{movie, movie.filename(), std::nullopt}}, options, {.log = devnull});
      batchTimes.push_back(batch.nsecsElapsed() / 1e6);
      fs::remove(fixed);

      // A drop on the window, processed from the event loop as a real one is.
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(QString::fromStdString(movie.string()))});
      QWidget* target = form.text1()->viewport();
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QElapsedTimer window;
      window.start();
      QCoreApplication::sendEvent(target, &drop);
      while (!form.drops().idle() || !fs::exists(fixed)) QCoreApplication::processEvents();
      windowTimes.push_back(window.nsecsElapsed() / 1e6);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

      // The same file through the window's log, watched for the scan's gaps.
      fs::remove(fixed);
      ScanWatch watch(log);
      watching = &watch;
      ticker.start();
      lastTick = clock.nsecsElapsed();
      measuring = true;
      log.EventsJustProcessed();
      FixSwfFile(movie, watch);
      log.Flush();
      measuring = false;
      ticker.stop();
      watching = nullptr;
      longestScanGap = std::max(longestScanGap, watch.longest());
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    const double ratio = Median(windowTimes) / Median(batchTimes);
    std::printf("%s: %.1f MiB; window %.1f ms, batch command %.1f ms (medians of %d rounds)\n",
                movie.filename().string().c_str(), fs::file_size(movie) / 1048576.0, Median(windowTimes),
                Median(batchTimes), rounds);
    std::printf("ratio window / batch command (%s)%*s %6.3f   (goal: at most 1.20) %s\n",
                movie.filename().string().c_str(), static_cast<int>(16 - movie.filename().string().size()), "",
                ratio, ratio <= 1.2 ? "met" : "NOT MET");
    std::printf("longest gap between event pumps in the scan (%s)%*s %6.1f ms (goal: under 50 ms) %s\n",
                movie.filename().string().c_str(), static_cast<int>(13 - movie.filename().string().size()), "",
                longestScanGap / 1e6, longestScanGap < 50'000'000 ? "met" : "NOT MET");
    std::printf("  (longest gap over the whole drop, reading and writing included: %.1f ms)\n", longestGap / 1e6);
  }
  std::fclose(devnull);
  fs::remove_all(dir);
  return 0;
}
