// Form1: the program's one window, holding Text1 and nothing else.
#pragma once

#include <QWidget>
#include <filesystem>
#include <vector>

#include "engine/work_pool.h"
#include "ui/log.h"
#include "ui/qt/text1.h"
#include "ui/session.h"

namespace sorvane::qt {

class Form1 final : public QWidget {
 public:
  // The client area when first shown, in pixels at 96 dots per inch.
  static constexpr int kClientWidth = 387;
  static constexpr int kClientHeight = 201;

  // Creates the window and its box and attaches the box to log.
  explicit Form1(Log& log);
  ~Form1() override;

  // Start-up: the compression warm-up, the banner and the drop instruction.
  void Load();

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
  // Compresses a large body while the window's thread pumps its events.
  WorkPool pool_;
  Text1* text1_;
  DropProcessor drops_;
};

}  // namespace sorvane::qt
