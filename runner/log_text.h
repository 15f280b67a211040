// The log's text rules, shared by the windows' log and the batch command's
// printer: lines separated by CR LF, every line appended with the break in
// front of it, and while a file is scanned a progress field in the last four
// characters (the percentage right-aligned in three, then "%").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

inline constexpr std::string_view kLogLineBreak = "\r\n";
// The progress field's length, in characters.
inline constexpr int32_t kProgressFieldLength = 4;

// The four characters that end the log for percent: the number right-aligned
// in three characters (only its last three kept), then "%".
std::string ProgressField(int32_t percent);

// Byte length of the last count UTF-8 characters of text (all of it when it
// holds fewer).
size_t LastCharactersBytes(std::string_view text, int32_t count);

// Replaces the last four characters of text (all of it when it holds fewer)
// with the progress field for percent.
void SetProgressField(std::string& text, int32_t percent);

// The lines of a log text: the pieces between its CR LF breaks. A text that
// begins with CR LF (as every log does) gives an empty first line.
std::vector<std::string> SplitLogLines(std::string_view text);

// A log's text kept in memory, with no window: what Log holds before a box
// is attached, and what a file's report renders.
class LogText {
 public:
  // The text, CR LF, line.
  void Append(std::string_view line);
  // The last four characters become the field for percent.
  void SetProgress(int32_t percent) { SetProgressField(text_, percent); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace sorvane
