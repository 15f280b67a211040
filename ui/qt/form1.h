// Form1: the program's one window, holding Text1 and nothing else.
#pragma once

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <filesystem>
#include <vector>

#include "ui/log.h"
#include "ui/qt/text1.h"
#include "ui/session.h"

namespace sorvane::qt {

class Form1 final : public QWidget {
 public:
  // The client area when first shown, in pixels at 96 dots per inch.
  static constexpr int kClientWidth = 387;
  static constexpr int kClientHeight = 201;

  // Creates the window and its box and attaches the box to log. The deep
  // repair is on when the user's settings say so, or for this run when
  // deepAtLaunch (sorvane --deep).
  explicit Form1(Log& log, bool deepAtLaunch = false);
  ~Form1() override;

  // Start-up: the compression warm-up, the banner and the drop instruction,
  // and the deep mode's line when it is on.
  void Load();

  // The log box's context menu: the box's own items, then the deep mode's
  // checkable item. The caller owns it.
  QMenu* CreateLogMenu(const QPoint& pos);
  // The deep mode's item; toggling it sets the mode of the drops that follow
  // and keeps it in the user's settings.
  QAction* deepModeAction() { return deepMode_; }
  // Where the setting is kept (QSettings, organisation and application "Sorvane").
  static constexpr const char* kDeepSetting = "deep";

  Text1* text1() { return text1_; }
  DropProcessor& drops() { return drops_; }
  // Takes paths (files and folders) as one drop: queued, and processed from
  // the event loop. The paths given at launch come this way, as do drops.
  void Open(std::vector<std::filesystem::path> paths);
  // Processes every queued drop; the log shows all of it afterwards.
  void RunDrops();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:

  Log& log_;
  Text1* text1_;
  DropProcessor drops_;
  QAction* deepMode_;
};

}  // namespace sorvane::qt
