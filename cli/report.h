// The batch command's record: one JSON object per input, one a line (JSON
// Lines), each written and flushed as soon as that file is final.
#pragma once

#include <string>
#include <string_view>

#include "file/input_search.h"
#include "file/swf_file.h"
#include "platform/file_io.h"

namespace sorvane::cli {

class ReportWriter {
 public:
  explicit ReportWriter(RecordFile* out) : out_(out) {}
  // The record of one file, in one write. Once a write fails (a full disk, a
  // closed pipe) the file ends with the last whole record, nothing more is
  // written, and failed() says so.
  void Write(const FoundInput& input, const FileResult& result, double seconds);
  bool failed() const { return failed_; }
  // The error number of the failure (ENOSPC for a full disk; ErrorText
  // gives its text), or 0.
  int error() const { return error_; }

 private:
  RecordFile* out_;
  bool failed_ = false;
  int error_ = 0;
};

// text as a JSON string. Bytes that are not valid UTF-8 (a file name in a
// legacy encoding) become the lone surrogates U+DC80..U+DCFF, one for each
// byte (the "surrogateescape" of PEP 383: Python's os.fsencode gives the
// bytes back), so every name can be recovered exactly.
std::string JsonString(std::string_view text);

}  // namespace sorvane::cli
