#include "ui/qt/text1.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

namespace sorvane::qt {
namespace {

// The log's line breaks are CR LF; the document keeps one paragraph per line.
QString FromLog(std::string_view text) {
  QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return converted;
}

}  // namespace

QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile());
  }
  return files;
}

Text1::Text1(QWidget* parent, std::function<void(const QStringList&)> onDrop)
    : QPlainTextEdit(parent), onDrop_(std::move(onDrop)) {
  setObjectName(QStringLiteral("Text1"));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setAcceptDrops(true);
  // The log only grows; an undo history of it would grow with it.
  setUndoRedoEnabled(false);
}

void Text1::AppendText(std::string_view text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(FromLog(text));
}

void Text1::ReplaceLastCharacters(int32_t count, std::string_view text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, count);
  cursor.insertText(FromLog(text));
}

void Text1::MoveCaretToEnd() {
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void Text1::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Text1::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void Text1::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void Text1::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void Text1::dropEvent(QDropEvent* event) {
  // Whatever is dropped is never inserted as text: the drop is the files' list.
  const QStringList files = DroppedFiles(event->mimeData());
  event->acceptProposedAction();
  onDrop_(files);
}

}  // namespace sorvane::qt
