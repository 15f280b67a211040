// The batch command's record: one JSON object per input, one a line (JSON
// Lines), each written and flushed as soon as that file is final.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "file/input_search.h"
#include "file/swf_file.h"

namespace sorvane::cli {

class ReportWriter {
 public:
  explicit ReportWriter(std::FILE* out) : out_(out) {}
  // The record of one file. Once the output fails (a full disk, a closed
  // pipe) nothing more is written, and failed() says so.
  void Write(const FoundInput& input, const FileResult& result, double seconds);
  bool failed() const { return failed_; }
  // The errno of the failure (ENOSPC for a full disk), or 0.
  int error() const { return error_; }

 private:
  std::FILE* out_;
  bool failed_ = false;
  int error_ = 0;
};

// text as a JSON string. Bytes that are not valid UTF-8 (a file name in a
// legacy encoding) become the lone surrogates U+DC80..U+DCFF, one for each
// byte (the "surrogateescape" of PEP 383: Python's os.fsencode gives the
// bytes back), so every name can be recovered exactly.
std::string JsonString(std::string_view text);

}  // namespace sorvane::cli
