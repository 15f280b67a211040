// The batch command's output: each file's report (runner/file_report.h)
// printed in the files' order, its lines as they become final.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file/swf_file.h"
#include "runner/file_report.h"

namespace sorvane::cli {

// Prints reports in order, one log line per output line. Once the output
// fails it stops printing; the repairs go on. A closed pipe (its reader has
// gone) is no error of the run; any other failure (a full disk) is kept for
// the caller to report.
class Printer {
 public:
  Printer(std::FILE* out, bool quiet, bool inPlace) : out_(out), quiet_(quiet), inPlace_(inPlace) {}

  // Prints report while it grows; returns when it is done and printed.
  // whenDone, when given, runs once the file is done, before its last lines
  // are printed (a copy taking its name adds its written line then).
  void Follow(FileReport& report, const std::function<void()>& whenDone = {});
  // The errno of a failure other than a closed pipe, or 0.
  int error() const { return error_; }

 private:
  void PrintLine(const std::string& line);
  void Write(const std::string& text);
  void PrintQuiet(const std::vector<std::string>& lines, FileOutcome outcome);
  void Flush();
  void Failed();

  std::FILE* out_;
  bool quiet_;
  bool inPlace_;
  bool openLine_ = false;
  bool closed_ = false;
  int error_ = 0;
};

// The text with every byte that is not part of valid UTF-8, and every
// control character, written as \xNN (as ls -b shows names), so that the
// output stays UTF-8 and one line per line whatever a file is called.
std::string EscapeForOutput(std::string_view text);

}  // namespace sorvane::cli
