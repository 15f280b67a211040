// sorvane: the desktop window. Drop SWF files or folders on it, or name them
// on the command line (sorvane PATH...), as file managers do through the
// desktop entry.
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base/messages.h"
#include "platform/file_io.h"
#include "ui/log.h"
#include "ui/qt/form1.h"
#include "ui/session.h"

int main(int argc, char** argv) {
  // Started with a standard stream closed, Qt's own messages would otherwise
  // go to whatever file took its number: a copy being written, say.
  sorvane::KeepStandardDescriptorsOpen();
  // Files done before their turn keep their copies open until the log shows
  // them: the more the limit allows, the further a drop runs ahead.
  sorvane::RaiseOpenFileLimit();
  // Qt takes its own options (-style, -platform, ...) out of the arguments it
  // is given, wherever they stand; it is given only those in front of the
  // first "--", so that every argument behind it is a path.
  auto isEnd = [](const char* arg) { return std::strcmp(arg, "--") == 0; };
  const int optionsEnd = static_cast<int>(std::find_if(argv + 1, argv + argc, isEnd) - argv);
  // The path bytes as the system gave them, with no decoding on the way.
  std::vector<std::filesystem::path> behindOptions(argv + optionsEnd, argv + argc);
  int qtArgc = optionsEnd;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Sorvane"));
  QApplication::setApplicationVersion(QStringLiteral(SORVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("sorvane"));
  std::vector<std::filesystem::path> arguments(argv + 1, argv + qtArgc);
  arguments.insert(arguments.end(), behindOptions.begin(), behindOptions.end());

  sorvane::LaunchRequest launch = sorvane::ReadLaunchArguments(std::move(arguments));
  sorvane::Log log;
  sorvane::qt::Form1 form(log, launch.deep);
  try {
    form.Load();
  } catch (const std::exception& error) {
    const std::string text =
        sorvane::Render(sorvane::TextId::kCompressionUnusable, form.drops().language(), {error.what()});
    QMessageBox::critical(nullptr, QStringLiteral("Sorvane"), QString::fromStdString(text));
    return 1;
  }
  form.show();
  if (!launch.paths.empty()) form.Open(std::move(launch.paths));
  return QApplication::exec();
}
