#include "ui/qt/text1.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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

std::vector<std::filesystem::path> DroppedFiles(const QMimeData* data) {
  std::vector<std::filesystem::path> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // The name's bytes as the URL carries them. A name that is not UTF-8 (an
    // old Shift_JIS one, say) comes percent-encoded byte by byte, and
    // toLocalFile would decode it into a QString that loses those bytes.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!url.host().isEmpty()) path.prepend("//" + url.host().toUtf8());  // as toLocalFile names a share
    files.emplace_back(path.toStdString());
  }
  return files;
}

Text1::Text1(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> onDrop)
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
  // Counted as the log counts them: a line break, one paragraph break (or,
  // from Shift+Enter, one line separator) in the document, is the log's
  // CR LF, two characters; a character outside the
  // basic plane is one, though the document holds it as two code units. When
  // the count ends between CR and LF the whole break goes, since the box
  // cannot hold a CR alone (nor does a CR alone break a line in the log).
  const QTextDocument* doc = document();
  int position = doc->characterCount() - 1;  // behind the last character
  for (int32_t left = count; left > 0 && position > 0;) {
    const QChar c = doc->characterAt(position - 1);
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {  // Enter, Shift+Enter
      left -= 2;
      position -= 1;
    } else if (c.isLowSurrogate() && position >= 2 && doc->characterAt(position - 2).isHighSurrogate()) {
      left -= 1;
      position -= 2;
    } else {
      left -= 1;
      position -= 1;
    }
  }
  QTextCursor cursor(document());
  cursor.setPosition(position);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.insertText(FromLog(text));
}

void Text1::MoveCaretToEnd() {
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void Text1::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// A drag is taken when it offers a file list; the offer is known without
// fetching the data, which only the drop does.
void Text1::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void Text1::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void Text1::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void Text1::dropEvent(QDropEvent* event) {
  // Whatever is dropped is never inserted as text: the drop is the files'
  // list, taken here, before the drop is answered. A list that cannot be read
  // (the source has gone, or it holds no local file) refuses the drop, so
  // that the source and the user see it bounce; it is never taken as no files.
  std::vector<std::filesystem::path> files = DroppedFiles(event->mimeData());
  if (files.empty()) {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  onDrop_(std::move(files));
}

}  // namespace sorvane::qt
