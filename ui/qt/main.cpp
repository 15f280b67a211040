// sorvane: the desktop window. Drop SWF files on it.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "ui/log.h"
#include "ui/qt/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sorvane"));
  QApplication::setApplicationVersion(QStringLiteral(SORVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("sorvane"));

  sorvane::Log log;
  sorvane::qt::Form1 form(log);
  try {
    form.Load();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("Sorvane"),
                          QStringLiteral("圧縮ライブラリを使えません: %1").arg(QString::fromUtf8(error.what())));
    return 1;
  }
  form.show();
  return QApplication::exec();
}
