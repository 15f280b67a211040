#include "cli/printer.h"

#include <algorithm>
#include <cerrno>

#include "cli/utf8.h"

namespace sorvane::cli {

std::string EscapeForOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(text, code);
    // Invalid bytes, control characters (C0, DEL and the C1 range
    // U+0080-U+009F, which terminals also act on) and the bidirectional
    // controls (U+202A-U+202E, U+2066-U+2069, which reorder the text
    // around them), byte by byte, as EscapeControlCharacters writes them.
    const bool control = length == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||
                         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    if (control) {
      constexpr char kHex[] = "0123456789abcdef";
      for (size_t i = 0; i < std::max<size_t>(length, 1); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      }
      text.remove_prefix(std::max<size_t>(length, 1));
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

void Printer::Follow(FileReport& report, const std::function<void()>& whenDone) {
  size_t printed = 0;  // lines of this report already printed in full
  uint64_t seen = 0;
  bool finished = !whenDone;
  for (;;) {
    const FileReport::Snapshot now = report.WaitForChange(seen);
    if (now.done && !finished) {
      finished = true;
      whenDone();
      continue;  // again, with what it added
    }
    seen = now.version;
    const std::vector<std::string> lines = ReportLines(now.entries);
    if (quiet_) {
      if (!now.done) continue;
      PrintQuiet(lines, report.result().outcome);
      return;
    }
    // Until the file is done its last line may still change.
    const size_t complete = now.done || lines.empty() ? lines.size() : lines.size() - 1;
    for (; printed < complete; ++printed) PrintLine(lines[printed]);
    if (now.done) {
      Flush();
      return;
    }
    if (inPlace_ && printed < lines.size()) {
      std::string text = "\r";
      text += EscapeForOutput(lines[printed]);
      text += "\x1b[K";
      Write(text);
      Flush();
      openLine_ = true;
    }
  }
}

void Printer::Write(const std::string& text) {
  if (closed_) return;
  if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) Failed();
}

void Printer::Flush() {
  if (!closed_ && std::fflush(out_) != 0) Failed();
}

void Printer::Failed() {
  closed_ = true;
  if (errno != EPIPE) error_ = errno;
}

void Printer::PrintLine(const std::string& line) {
  std::string text;
  if (openLine_) text += "\r";
  text += EscapeForOutput(line);
  if (openLine_) text += "\x1b[K";
  text += "\n";
  Write(text);
  openLine_ = false;
}

void Printer::PrintQuiet(const std::vector<std::string>& lines, FileOutcome outcome) {
  if (lines.empty()) return;
  if (outcome == FileOutcome::kFailed || outcome == FileOutcome::kNotSwf) {
    // The read line says which file; the last line says what happened.
    if (lines.size() >= 2) PrintLine(lines[1]);
    if (lines.size() >= 3) PrintLine(lines.back());
  } else if (outcome == FileOutcome::kRepaired) {
    PrintLine(lines.back());
  }
  Flush();
}

}  // namespace sorvane::cli
