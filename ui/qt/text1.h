// Text1: the window's one text box. It shows the log, lets the user type,
// and takes file drops, which it hands on instead of inserting them as text.
#pragma once

#include <QPlainTextEdit>
#include <filesystem>
#include <functional>
#include <vector>

#include "ui/log.h"

namespace sorvane::qt {

class Text1 final : public QPlainTextEdit, public LogView {
 public:
  // onDrop receives the local file paths of a drop, in the order of the list;
  // a drop that carries none is refused and never reaches it.
  explicit Text1(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> onDrop);

  // LogView
  void AppendText(std::string_view text) override;
  void ReplaceLastCharacters(int32_t count, std::string_view text) override;
  void MoveCaretToEnd() override;
  void PumpEvents() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::function<void(std::vector<std::filesystem::path>)> onDrop_;
};

// The local files a drop carries, as the shell's file list gives them.
std::vector<std::filesystem::path> DroppedFiles(const class QMimeData* data);

}  // namespace sorvane::qt
