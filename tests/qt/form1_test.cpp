// The window in process: start-up, layout, drops, typing.
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "cli/batch.h"
#include "runner/log_text.h"
#include "tests/support/swf_testing.h"
#include "ui/log.h"
#include "ui/qt/form1.h"

using namespace sorvane;
using namespace sorvane::testing;

namespace {

const Tag kBroken{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0xFF, 0x00, 0x00}, 0)};
const Tag kBrokenOnce{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
const Tag kEnd{0, {}};

QStringList Lines(const QPlainTextEdit* box) { return box->toPlainText().split(QLatin1Char('\n')); }

QStringList Utf8(std::initializer_list<const char*> lines) {
  QStringList out;
  for (const char* line : lines) out.push_back(QString::fromUtf8(line));
  return out;
}

QMimeData* FileList(const std::vector<std::filesystem::path>& files) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const auto& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  data->setUrls(urls);
  return data;
}

// How the box answered a drag: at its entry, at its last move, at the drop.
struct DragAnswers {
  bool enter = false;
  bool move = false;
  bool drop = false;
  Qt::DropAction action = Qt::IgnoreAction;
};

// Delivers a drop to the box as the toolkit delivers one from the shell.
DragAnswers Drop(sorvane::qt::Form1& form, QMimeData* data) {
  QWidget* target = form.text1()->viewport();
  DragAnswers answers;
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  answers.enter = enter.isAccepted();
  QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  answers.move = move.isAccepted();
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  answers.drop = drop.isAccepted();
  answers.action = drop.dropAction();
  return answers;
}

// A drag whose source offers a file list but has gone by the time the list
// is fetched: the offer stands, the data is empty.
class GoneSource final : public QMimeData {
 public:
  QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }

 protected:
  QVariant retrieveData(const QString&, QMetaType) const override { return {}; }
};

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The user's settings of these tests live in a folder of their own.
    settingsDir_ = std::make_unique<TempDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsDir_->path().string()));
  }
  void cleanupTestCase() { settingsDir_.reset(); }

  void init() {
    log_ = std::make_unique<Log>();
    log_->SetPumpInterval(std::chrono::steady_clock::duration::zero());
    form_ = std::make_unique<sorvane::qt::Form1>(*log_);
    form_->Load();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    log_.reset();
  }

  void startUpShowsTheBannerAndTheCaption() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Sorvane"));
    QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form_->text1()->objectName(), QStringLiteral("Text1"));
    for (int size : {16, 32, 48, 256}) {
      QVERIFY(form_->windowIcon().availableSizes().contains(QSize(size, size)));
    }
    QCOMPARE(Lines(form_->text1()), Utf8({"", "Sorvane Ver1.00 (Build:20060330)", "SWFファイルをここにドロップしてください"}));
    QCOMPARE(form_->text1()->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form_->text1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form_->text1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!form_->text1()->isReadOnly());
  }

  // The deep mode's item in the log box's menu: off at first, turned on,
  // remembered across a restart with its start-up line, its fixes in a drop,
  // and turned off again.
  void deepModeItemIsRememberedAcrossARestart() {
    const QString item = QString::fromUtf8("深部修正（すべての図形の個数を修正）(&F)");
    const auto restart = [this](bool deepAtLaunch) {
      form_.reset();
      log_ = std::make_unique<Log>();
      form_ = std::make_unique<sorvane::qt::Form1>(*log_, deepAtLaunch);
      form_->Load();
      form_->show();
      return QTest::qWaitForWindowExposed(form_.get());
    };
    const QStringList startUp = Utf8({"", "Sorvane Ver1.00 (Build:20060330)", "SWFファイルをここにドロップしてください"});
    const QStringList deepStartUp = startUp + Utf8({"深部修正モード：オン"});
    std::unique_ptr<QMenu> menu(form_->CreateLogMenu(QPoint(5, 5)));
    QAction* deep = form_->deepModeAction();
    QVERIFY(menu->actions().contains(deep));
    QVERIFY(menu->actions().size() > 2);  // the box's own items stay
    QCOMPARE(deep->text(), item);
    QVERIFY(deep->isCheckable());
    QVERIFY(!deep->isChecked());
    QCOMPARE(Lines(form_->text1()), startUp);

    deep->trigger();
    QVERIFY(deep->isChecked());
    QCOMPARE(QSettings(QStringLiteral("Sorvane"), QStringLiteral("Sorvane")).value("deep").toBool(), true);
    menu.reset();
    QVERIFY(restart(false));
    QVERIFY(form_->deepModeAction()->isChecked());
    QCOMPARE(Lines(form_->text1()), deepStartUp);

    TempDir dir;
    // A DefineShape4 whose extended fill count only the deep repair reaches.
    const Bytes shape4 = U16(1) + Bytes{0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 1, 2, 3, 4, 0x00, 0x00, 0x00};
    WriteFile(dir / "movie.swf", MakeMovie(PlainBody({kBroken, Tag{83, shape4}, kEnd})));
    Drop(*form_, FileList({dir / "movie.swf"}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).size() == 13);
    QCOMPARE(Lines(form_->text1()).mid(4), Utf8({"", "1個のファイルがドロップされました", "", "読込：[movie.swf]",
                                                 "スキャン中・・・100%", "3箇所を修正しました", "書出：[Fixed_movie.swf]",
                                                 "", "完了"}));

    form_->deepModeAction()->trigger();
    QVERIFY(!form_->deepModeAction()->isChecked());
    QVERIFY(restart(false));
    QVERIFY(!form_->deepModeAction()->isChecked());
    QCOMPARE(Lines(form_->text1()), startUp);

    // sorvane --deep: on for that run, the setting left as it is.
    QVERIFY(restart(true));
    QVERIFY(form_->deepModeAction()->isChecked());
    QCOMPARE(Lines(form_->text1()), deepStartUp);
    QCOMPARE(QSettings(QStringLiteral("Sorvane"), QStringLiteral("Sorvane")).value("deep").toBool(), false);
  }

  void clientAreaStartsAt387By201() {
    const qreal scale = form_->screen()->logicalDotsPerInch() / 96.0;
    QCOMPARE(form_->size(), QSize(qRound(387 * scale), qRound(201 * scale)));
  }

  void boxFillsTheClientAreaAfterEveryResize() {
    for (const QSize size : {QSize(600, 400), QSize(120, 80), QSize(1000, 90), QSize(387, 201)}) {
      form_->resize(size);
      QTRY_COMPARE(form_->size(), size);
      QCOMPARE(form_->text1()->geometry(), QRect(QPoint(0, 0), size));
    }
  }

  void dropRepairsTheFilesAndLogsTheirLines() {
    TempDir dir;
    const Bytes broken = MakeMovie(PlainBody({kBroken, kBrokenOnce, kEnd}));
    WriteFile(dir / "movie.swf", broken);
    Drop(*form_, FileList({dir / "movie.swf"}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).size() == 12);
    QCOMPARE(Lines(form_->text1()), Utf8({"", "Sorvane Ver1.00 (Build:20060330)", "SWFファイルをここにドロップしてください",
                                          "", "1個のファイルがドロップされました", "", "読込：[movie.swf]",
                                          "スキャン中・・・100%", "3箇所を修正しました", "書出：[Fixed_movie.swf]",
                                          "", "完了"}));
    QVERIFY(std::filesystem::exists(dir / "Fixed_movie.swf"));
    QCOMPARE(ReadFile(dir / "movie.swf"), broken);
  }

  // A file manager writes a name that is not UTF-8 (here Shift_JIS) into the
  // file list byte by byte, percent-encoded; the file is opened by those bytes.
  void droppedNamesKeepTheirBytes() {
    TempDir dir;
    const std::string name = "\x82\xA0 x.swf";
    WriteFile(dir / name, MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    auto* data = new QMimeData;
    const QByteArray path = QByteArray::fromStdString((dir / name).string());
    data->setData(QStringLiteral("text/uri-list"), "file://" + path.toPercentEncoding("/") + "\r\n");
    Drop(*form_, data);
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    QVERIFY(std::filesystem::exists(dir / ("Fixed_" + name)));
    QCOMPARE(Lines(form_->text1()).at(8), QString::fromUtf8("1箇所を修正しました"));
  }

  void filesOfOneDropRunInListOrder() {
    TempDir dir;
    WriteFile(dir / "b.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    WriteFile(dir / "a.txt", Bytes{'t', 'e', 'x', 't'});
    std::filesystem::create_directory(dir / "folder");
    WriteFile(dir / "folder" / "inner.swf", MakeMovie(PlainBody({kEnd})));
    Drop(*form_, FileList({dir / "b.swf", dir / "a.txt", dir / "folder", dir / "gone.swf"}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    QCOMPARE(Lines(form_->text1()).mid(3),
             Utf8({"", "4個のファイルがドロップされました", "", "読込：[b.swf]", "スキャン中・・・100%",
                   "1箇所を修正しました", "書出：[Fixed_b.swf]", "", "読込：[a.txt]", "　SWFファイルではありません",
                   "", "読込：[folder/inner.swf]", "スキャン中・・・100%", "修正箇所はありません", "", "読込：[gone.swf]",
                   "　ファイルを開けません（見つかりません）", "", "完了"}));
  }

  // A dropped folder is searched as the batch command searches one: every
  // level, names ending in .swf in any case, sorted, without the tool's own
  // copies and hidden entries; the count line counts what was found.
  void droppedFolderIsSearched() {
    TempDir dir;
    const std::filesystem::path top = dir / "作品";
    std::filesystem::create_directories(top / "b" / "深い");
    std::filesystem::create_directories(top / ".hidden");
    WriteFile(top / "z.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    WriteFile(top / "A.SWF", MakeMovie(PlainBody({kEnd}), 'C'));
    WriteFile(top / "notes.txt", Bytes{'n', 'o'});
    WriteFile(top / "Fixed_old.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    WriteFile(top / ".dot.swf", MakeMovie(PlainBody({kEnd})));
    WriteFile(top / ".hidden" / "h.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    WriteFile(top / "b" / "偽物.swf", Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e'});
    WriteFile(top / "b" / "深い" / "日本語.swf", MakeMovie(PlainBody({kBroken, kEnd}), 'Z'));
    std::filesystem::create_directories(dir / "empty");
    Drop(*form_, FileList({top, dir / "empty"}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    QCOMPARE(Lines(form_->text1()).mid(3),
             Utf8({"", "4個のファイルがドロップされました", "", "読込：[作品/A.SWF]", "スキャン中・・・100%",
                   "修正箇所はありません", "", "読込：[作品/b/偽物.swf]", "　SWFファイルではありません", "",
                   "読込：[作品/b/深い/日本語.swf]", "スキャン中・・・100%", "2箇所を修正しました",
                   "書出：[作品/b/深い/Fixed_日本語.swf]", "", "読込：[作品/z.swf]", "スキャン中・・・100%",
                   "1箇所を修正しました", "書出：[作品/Fixed_z.swf]", "", "完了"}));
    QVERIFY(std::filesystem::exists(top / "b" / "深い" / "Fixed_日本語.swf"));
    QVERIFY(!std::filesystem::exists(top / "Fixed_Fixed_old.swf"));
    QVERIFY(!std::filesystem::exists(top / ".hidden" / "Fixed_h.swf"));
  }

  // Paths given at launch are one drop of those paths: the same log, after
  // the start-up lines. The first "--" only ends the options.
  void launchPathsAreOneDropOfThem() {
    TempDir dir;
    const std::filesystem::path folder = dir / "フォルダ 名";
    std::filesystem::create_directories(folder / "下");
    WriteFile(dir / "a b.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd}), 'C'));
    WriteFile(dir / "-dash.swf", MakeMovie(PlainBody({kEnd})));
    WriteFile(folder / "下" / "ムービー.swf", MakeMovie(PlainBody({kBroken, kEnd})));
    WriteFile(folder / "readme.txt", Bytes{'r'});
    const std::vector<std::filesystem::path> paths = {dir / "a b.swf", folder, dir / "-dash.swf"};
    QCOMPARE(LaunchPaths({paths[0], paths[1], "--", paths[2]}), paths);

    form_->Open(LaunchPaths({paths[0], paths[1], "--", paths[2]}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    const QStringList launched = Lines(form_->text1());
    QCOMPARE(launched.mid(0, 5), Utf8({"", "Sorvane Ver1.00 (Build:20060330)", "SWFファイルをここにドロップしてください", "",
                                       "3個のファイルがドロップされました"}));
    QVERIFY(std::filesystem::exists(folder / "下" / "Fixed_ムービー.swf"));

    std::filesystem::remove(dir / "Fixed_a b.swf");
    std::filesystem::remove(folder / "下" / "Fixed_ムービー.swf");
    Log dropLog;
    dropLog.SetPumpInterval(std::chrono::steady_clock::duration::zero());
    sorvane::qt::Form1 dropped(dropLog);
    dropped.Load();
    dropped.show();
    Drop(dropped, FileList(paths));
    QTRY_VERIFY(dropped.drops().idle() && Lines(dropped.text1()).last() == QStringLiteral("完了"));
    QCOMPARE(launched, Lines(dropped.text1()));
  }

  // A dropped folder is repaired on the cores; the log is the one the same
  // files give repaired one at a time, in the drop's order, and the copies
  // are the batch command's.
  void folderDropOnTheCoresIsOneFileAtATime() {
    TempDir dir;
    const std::filesystem::path top = dir / "drop" / "アーカイブ";
    std::filesystem::create_directories(top / "a" / "深い");
    std::filesystem::create_directories(top / "b");
    WriteFile(top / "intro.swf", MakeMovie(PlainBody({kBroken, kEnd}), 'C'));
    WriteFile(top / "a" / "intro.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd}), 'Z'));
    WriteFile(top / "a" / "深い" / "intro.swf", MakeMovie(PlainBody({kEnd})));
    WriteFile(top / "b" / "large.swf", MakeMovie(ManyTagBody(1 << 17), 'C'));
    Bytes cut = MakeMovie(PlainBody({kBroken, {9, Bytes(300, 7)}, kEnd}));
    cut.resize(cut.size() - 100);
    WriteFile(top / "b" / "cut.swf", cut);
    WriteFile(top / "b" / "text.swf", Bytes{'t', 'e', 'x', 't'});
    for (int i = 0; i < 30; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s%d.swf", 10 + i);
      WriteFile(top / "b" / name,
                MakeMovie(PlainBody({kBrokenOnce, {9, Bytes(i, 1)}, kEnd}), i % 2 == 0 ? 'C' : 'F'));
    }
    WriteFile(dir / "drop" / "alone.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    std::filesystem::copy(dir / "drop", dir / "one", std::filesystem::copy_options::recursive);
    std::filesystem::copy(dir / "drop", dir / "batch", std::filesystem::copy_options::recursive);

    // One at a time: each file found, in the search's order, named below
    // the dropped folder's parent.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "one" / "アーカイブ")) {
      if (entry.path().extension() == ".swf") found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return PathText(a) < PathText(b); });
    Log one;
    one.AppendLog("\r\n" + std::to_string(found.size() + 1) + "個のファイルがドロップされました");
    for (const auto& path : found) {
      FixOptions options;
      options.shownPath = PathText(path.lexically_relative(dir / "one"));
      FixSwfFile(path, one, options);
    }
    FixSwfFile(dir / "one" / "alone.swf", one);
    one.AppendLog("\r\n完了");
    QStringList expected;
    for (const std::string& line : SplitLogLines(one.Text())) expected.push_back(QString::fromStdString(line));
    expected.removeFirst();

    Drop(*form_, FileList({top, dir / "drop" / "alone.swf"}));
    QTRY_VERIFY_WITH_TIMEOUT(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"), 60000);
    QCOMPARE(Lines(form_->text1()).mid(3), expected);
    QVERIFY(expected.contains(QString::fromUtf8("読込：[アーカイブ/a/深い/intro.swf]")));

    cli::BatchOptions options;
    options.quiet = true;
    options.sources = {{cli::PathSource::kPath, PathText(dir / "batch")}};
    FILE* out = std::fopen("/dev/null", "w");
    cli::RunBatch(cli::CollectInputs(options).inputs, options, {.log = out});
    std::fclose(out);
    int copies = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "batch")) {
      if (!PathText(entry.path().filename()).starts_with("Fixed_")) continue;
      ++copies;
      const std::filesystem::path below = entry.path().lexically_relative(dir / "batch");
      QVERIFY2(ReadFile(dir / "drop" / below) == ReadFile(entry.path()), PathText(below).c_str());
    }
    QCOMPARE(copies, 34);
    int windowCopies = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "drop")) {
      const std::string name = PathText(entry.path().filename());
      windowCopies += name.starts_with("Fixed_") ? 1 : 0;
      QVERIFY2(!name.starts_with(".sorvane"), name.c_str());
    }
    QCOMPARE(windowCopies, copies);
  }

  void dropDuringADropIsQueuedBehindIt() {
    TempDir dir;
    WriteFile(dir / "first.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    WriteFile(dir / "second.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    std::unique_ptr<QMimeData> second(FileList({dir / "second.swf"}));
    // Queued now, so the second drop arrives at the first event pump inside
    // the first one.
    bool delivered = false;
    QMetaObject::invokeMethod(
        form_.get(),
        [&] {
          QVERIFY(form_->drops().busy());
          Drop(*form_, second.get());
          delivered = true;
        },
        Qt::QueuedConnection);
    form_->drops().Enqueue({dir / "first.swf"});
    form_->RunDrops();
    QVERIFY(delivered);
    QTRY_VERIFY(form_->drops().idle());
    QCOMPARE(Lines(form_->text1()).mid(3),
             Utf8({"", "1個のファイルがドロップされました", "", "読込：[first.swf]", "スキャン中・・・100%",
                   "1箇所を修正しました", "書出：[Fixed_first.swf]", "", "完了",
                   "", "1個のファイルがドロップされました", "", "読込：[second.swf]", "スキャン中・・・100%",
                   "1箇所を修正しました", "書出：[Fixed_second.swf]", "", "完了"}));
  }

  // A long step that logs nothing (inflation, compression) tells the log it
  // is still working; the window's events are processed there when a pump
  // is due, as during a scan, and the log's text stays as it was.
  void longStepKeepsTheWindowsEventsFlowing() {
    log_->SetPumpInterval(Log::kDefaultPumpInterval);
    log_->EventsJustProcessed();
    const QString before = form_->text1()->toPlainText();
    bool answered = false;
    QTimer::singleShot(0, form_.get(), [&] { answered = true; });
    log_->StillWorking();
    QVERIFY(!answered);  // not due yet: the window has just processed its events
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 1000) log_->StillWorking();
    QVERIFY(answered);
    QCOMPARE(form_->text1()->toPlainText(), before);
  }

  void typedTextStaysInTheLog() {
    QTest::keyClicks(form_->text1(), QStringLiteral("memo"));
    TempDir dir;
    WriteFile(dir / "m.swf", MakeMovie(PlainBody({kEnd})));
    Drop(*form_, FileList({dir / "m.swf"}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    QCOMPARE(Lines(form_->text1()).mid(0, 5), Utf8({"", "Sorvane Ver1.00 (Build:20060330)",
                                                    "SWFファイルをここにドロップしてくださいmemo", "",
                                                    "1個のファイルがドロップされました"}));
  }

  // A drop is answered only once its file list is in hand: one that carries
  // no local file, or whose list can no longer be read, bounces and leaves
  // the log as it was; it is never taken as a drop of no files.
  void dropWithoutAReadableFileListIsRefused() {
    struct Case {
      const char* name;
      std::function<QMimeData*()> make;
      bool offersFiles;
    };
    const Case cases[] = {
        {"text only",
         [] {
           auto* data = new QMimeData;
           data->setText(QStringLiteral("not a file"));
           return data;
         },
         false},
        {"web addresses only",
         [] {
           auto* data = new QMimeData;
           data->setUrls({QUrl(QStringLiteral("https://example.com/a.swf"))});
           return data;
         },
         true},
        {"source gone", [] { return new GoneSource; }, true},
    };
    const QString before = form_->text1()->toPlainText();
    for (const Case& c : cases) {
      std::unique_ptr<QMimeData> data(c.make());
      const DragAnswers answers = Drop(*form_, data.get());
      QCOMPARE(answers.enter, c.offersFiles);
      QCOMPARE(answers.move, c.offersFiles);
      QVERIFY2(!answers.drop, c.name);
      // (A drag refused at its entry is never dropped on the box; these
      // events reach it all the same.)
      if (c.offersFiles) QVERIFY2(answers.action == Qt::IgnoreAction, c.name);
      QTest::qWait(20);
      QVERIFY2(form_->drops().idle(), c.name);
      QCOMPARE(form_->text1()->toPlainText(), before);
    }
  }

  // The box's progress field replaces what the log's would: the last four
  // characters of the log's text, line breaks counted as CR LF, whatever the
  // user typed or erased at the end. Each edit is made on the box during a
  // scan; the log kept without a window starts from the box's text.
  void progressFieldAfterAnEditFollowsTheLog() {
    struct Case {
      const char* name;
      std::function<void(QPlainTextEdit*)> edit;
      bool breakCut;  // the count ends between CR and LF
    };
    auto keys = [](std::vector<Qt::Key> list) {
      return [list](QPlainTextEdit* box) {
        for (Qt::Key key : list) QTest::keyClick(box, key);
      };
    };
    auto typed = [](const char* text) {
      return [text](QPlainTextEdit* box) { box->insertPlainText(QString::fromUtf8(text)); };
    };
    const Case cases[] = {
        {"no edit", [](QPlainTextEdit*) {}, false},
        {"typed behind the field", typed("ab"), false},
        {"a line of two", typed("\nab"), false},
        {"a line of one", typed("\nx"), false},
        {"an empty line", keys({Qt::Key_Return}), false},
        {"two empty lines", keys({Qt::Key_Return, Qt::Key_Return}), false},
        {"a line of three", typed("\nabc"), true},
        {"field erased", keys({Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace}), false},
        // The scan line is twelve characters, its break one key more.
        {"scan line and its break erased", keys(std::vector<Qt::Key>(13, Qt::Key_Backspace)), false},
        {"wide characters", typed("\nあい"), false},
        {"outside the basic plane", typed("\n😀x"), false},
        {"a line of two after Shift+Enter",
         [](QPlainTextEdit* box) {
           QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
           box->insertPlainText(QStringLiteral("ab"));
         },
         false},
    };
    auto boxText = [this] {
      QString text = form_->text1()->toPlainText();
      text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
      return text.toStdString();
    };
    for (const Case& c : cases) {
      cleanup();
      init();
      log_->AppendLog("スキャン中・・・   %");
      log_->UpdateProgress(42);
      log_->Flush();
      form_->text1()->MoveCaretToEnd();
      c.edit(form_->text1());
      const std::string edited = boxText();
      QVERIFY2(edited.starts_with("\r\n"), c.name);
      Log withoutWindow;
      withoutWindow.AppendLog(edited.substr(2));
      QCOMPARE(withoutWindow.Text(), edited);

      for (int32_t percent : {43, 7, 100}) {
        log_->UpdateProgress(percent);
        log_->Flush();
        withoutWindow.UpdateProgress(percent);
        std::string expected = withoutWindow.Text();
        // The log keeps the CR of a break cut in two; the box drops it.
        if (c.breakCut) expected.erase(expected.size() - 5, 1);
        QVERIFY2(boxText() == expected, (std::string(c.name) + ": " + boxText() + " against " + expected).c_str());
      }
    }
  }

 private:
  std::unique_ptr<TempDir> settingsDir_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<sorvane::qt::Form1> form_;
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
