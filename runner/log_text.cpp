/*
 * Treats a log as one string of CR LF separated lines whose last four characters can be rewritten
 * as a percentage.
 */
#include "runner/log_text.h"

namespace sorvane {

std::string ProgressField(int32_t percent) {
  // The three spaces ensure there are three characters to cut: 7 gives "  7%", 100 gives "100%".
  const std::string padded = "   " + std::to_string(percent);
  return padded.substr(padded.size() - 3) + "%";
}

size_t LastCharactersBytes(std::string_view text, int32_t count) {
  size_t i = text.size();
  for (int32_t seen = 0; seen < count && i > 0; ++seen) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a three-byte
    // character counts once.
    do {
      --i;
    } while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
  }
  return text.size() - i;
}

void SetProgressField(std::string& text, int32_t percent) {
  text.resize(text.size() - LastCharactersBytes(text, kProgressFieldLength));
  text += ProgressField(percent);
}

std::vector<std::string> SplitLogLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kLogLineBreak, start);
    if (end == std::string_view::npos) break;
    lines.emplace_back(text.substr(start, end - start));
    start = end + kLogLineBreak.size();
  }
  // What follows the last break is a line too, so an empty text gives one empty line.
  lines.emplace_back(text.substr(start));
  return lines;
}

void LogText::Append(std::string_view line) {
  text_ += kLogLineBreak;
  text_ += line;
}

}  // namespace sorvane
