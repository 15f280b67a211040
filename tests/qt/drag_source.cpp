// A stand-in for a file manager in the real-window test: a small window that
// starts a drag of the files named on its command line when pressed, using
// the same X drag-and-drop protocol a file manager speaks.
//
//   drag_source FILE...           drag FILE... from a window titled "drag-source"
//   drag_source --quit-after MS FILE...   the same, and quit MS milliseconds after the drop,
//                                 as a file manager window that is closed right away
//   drag_source --grab OUT.png [X Y W H]   save a picture of the screen or of a part of it
//   drag_source --clipboard       print the clipboard's text (what another program copied)
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class Source final : public QWidget {
 public:
  Source(QList<QUrl> urls, int quitAfter) : urls_(std::move(urls)), quitAfter_(quitAfter) {
    setWindowTitle(QStringLiteral("drag-source"));
    resize(120, 120);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("drag finished: %s\n", action == Qt::CopyAction ? "copied" : "refused");
    std::fflush(stdout);
    // Unless told to quit, the program stays: the drop target may still be
    // fetching the data.
    if (quitAfter_ >= 0) QTimer::singleShot(quitAfter_, qApp, &QCoreApplication::quit);
  }

 private:
  QList<QUrl> urls_;
  int quitAfter_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments().mid(1);
  if (args.size() >= 2 && args[0] == QStringLiteral("--grab")) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap picture = args.size() == 6 ? screen->grabWindow(0, args[2].toInt(), args[3].toInt(),
                                                                  args[4].toInt(), args[5].toInt())
                                             : screen->grabWindow(0);
    return picture.save(args[1]) ? 0 : 1;
  }
  if (args.size() == 1 && args[0] == QStringLiteral("--clipboard")) {
    const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return text.isEmpty() ? 1 : 0;
  }
  int quitAfter = -1;
  QStringList files = args;
  if (files.size() >= 2 && files[0] == QStringLiteral("--quit-after")) {
    quitAfter = files[1].toInt();
    files = files.mid(2);
  }
  QList<QUrl> urls;
  for (const QString& file : files) urls.push_back(QUrl::fromLocalFile(file));
  Source source(urls, quitAfter);
  source.show();
  return QApplication::exec();
}
