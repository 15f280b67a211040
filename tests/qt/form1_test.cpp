// The window in process: start-up, layout, drops, typing.
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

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

// Delivers a drop to the box as the toolkit delivers one from the shell.
void Drop(sorvane::qt::Form1& form, QMimeData* data) {
  QWidget* target = form.text1()->viewport();
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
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

  void filesOfOneDropRunInListOrder() {
    TempDir dir;
    WriteFile(dir / "b.swf", MakeMovie(PlainBody({kBrokenOnce, kEnd})));
    WriteFile(dir / "a.txt", Bytes{'t', 'e', 'x', 't'});
    std::filesystem::create_directory(dir / "folder");
    Drop(*form_, FileList({dir / "b.swf", dir / "a.txt", dir / "folder"}));
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    QCOMPARE(Lines(form_->text1()).mid(3),
             Utf8({"", "3個のファイルがドロップされました", "", "読込：[b.swf]", "スキャン中・・・100%",
                   "1箇所を修正しました", "書出：[Fixed_b.swf]", "", "読込：[a.txt]", "　SWFファイルではありません",
                   "", "読込：[folder]", "　ファイルを開けません（フォルダーです）", "", "完了"}));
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

  void typedTextStaysInTheLog() {
    QTest::keyClicks(form_->text1(), QStringLiteral("memo"));
    auto* empty = new QMimeData;
    empty->setText(QStringLiteral("not a file"));
    Drop(*form_, empty);
    QTRY_VERIFY(form_->drops().idle() && Lines(form_->text1()).last() == QStringLiteral("完了"));
    QCOMPARE(Lines(form_->text1()), Utf8({"", "Sorvane Ver1.00 (Build:20060330)",
                                          "SWFファイルをここにドロップしてくださいmemo", "",
                                          "0個のファイルがドロップされました", "", "完了"}));
    delete empty;
  }

 private:
  std::unique_ptr<Log> log_;
  std::unique_ptr<sorvane::qt::Form1> form_;
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
