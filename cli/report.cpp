/*
 * Turns a file's result into one line of JSON and appends it to a record file. Write builds the
 * whole line in memory, taking enum values through the functions that return fixed words, and
 * paths and messages through JsonString, then hands it over in a single Append. The first Append
 * that fails sets a flag that makes later calls return at once.
 */
#include "cli/report.h"

#include <cstdio>

#include "cli/utf8.h"

namespace sorvane::cli {
namespace {

std::string_view OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kRepaired: return "repaired";
    case FileOutcome::kNothingToRepair: return "nothing";
    case FileOutcome::kNotSwf: return "not-swf";
    case FileOutcome::kFailed: return "error";
    case FileOutcome::kSkipped: return "skipped";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so that a compiler
  // can warn about a missing case.
  return "error";
}

std::string_view CompressionName(BodyCompression compression) {
  switch (compression) {
    case BodyCompression::kNone: return "none";
    case BodyCompression::kZlib: return "zlib";
    case BodyCompression::kLzma: return "lzma";
  }
  return "none";
}

std::string_view ErrorName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kCannotOpen: return "cannot-open";
    case FailureKind::kCannotRead: return "cannot-read";
    case FailureKind::kCorrupt: return "damaged";
    case FailureKind::kCannotInflate: return "cannot-inflate";
    case FailureKind::kTooLarge: return "too-large";
    case FailureKind::kCannotWrite: return "cannot-write";
  }
  return "damaged";
}

// Does not escape, so it is only for the fixed words above; paths and messages need JsonString.
std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  quoted += name;
  quoted += '"';
  return quoted;
}

void AppendEscape(std::string& out, uint32_t unit) {
  // Backslash, u, four hex digits and the final NUL take 7 characters. unit must not pass 0xFFFF;
  // the callers reach 0xDCFF at most.
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
  out += escape;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(text, code);
    if (length == 0) {
      AppendEscape(out, 0xDC00 + static_cast<unsigned char>(text[0]));
      // Taken off here because length is 0, so the removal at the end of the loop would not
      // advance.
      text.remove_prefix(1);
      continue;
    }
    if (code == '"') {
      out += "\\\"";
    } else if (code == '\\') {
      out += "\\\\";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      // JSON demands the escape below 0x20; DEL gets it too, though JSON would allow it raw.
      AppendEscape(out, code);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += "\"";
  return out;
}

void ReportWriter::Write(const FoundInput& input, const FileResult& result, double seconds) {
  if (failed_) return;
  // Stands for an absent value, so that the records keep the same keys in the same order.
  constexpr std::string_view kNull = "null";
  std::string line = "{\"path\":";
  line += JsonString(PathText(input.path));
  line += ",\"outcome\":" + Quoted(OutcomeName(result.outcome));
  line += ",\"fixes\":" + std::to_string(result.fixes);
  line += ",\"deep\":";
  line += result.deep ? "true" : "false";
  line += ",\"tags_left\":" + std::to_string(result.tagsLeft);
  line += ",\"compression\":";
  line += result.compression ? Quoted(CompressionName(*result.compression)) : std::string(kNull);
  line += ",\"output\":";
  line += result.output.empty() ? std::string(kNull) : JsonString(PathText(result.output));
  line += ",\"written\":";
  line += result.written ? "true" : "false";
  line += ",\"error\":";
  line += result.error ? Quoted(ErrorName(*result.error)) : std::string(kNull);
  line += ",\"message\":";
  line += result.message.empty() ? std::string(kNull) : JsonString(result.message);
  line += ",\"bytes_in\":" + std::to_string(result.bytesIn);
  line += ",\"bytes_out\":" + std::to_string(result.bytesOut);
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  line += ",\"seconds\":";
  line += time;
  // The newline belongs to the same Append as the record it ends.
  line += "}\n";
  if (const int error = out_->Append(line); error != 0) {
    failed_ = true;
    error_ = error;
  }
}

}  // namespace sorvane::cli
