#include "tests/support/repair_properties.h"

#include <algorithm>
#include <exception>

#include "movie/movie_repair.h"
#include "swf/field_codec.h"
#include "swf/shape_repair.h"
#include "tests/support/shape_reading.h"
#include "tests/support/swf_testing.h"

namespace sorvane::testing {
namespace {

// The input's plain body as the engine reads it.
Bytes InputPlainBody(std::span<const uint8_t> file) {
  const ByteBuffer header(file.first(8));
  ByteBuffer body(file.subspan(8));
  ReadPos pos = 4;
  const auto fileLength = static_cast<uint32_t>(ReadUI32(header, pos));
  InflateBody(CompressionOf(header), fileLength, body);
  return {body.Data(), body.Data() + body.Size()};
}

bool IsShapeKind(int code) { return code == 22 || code == 32 || code == 83 || code == 46 || code == 84; }

// The tag body as the deep mode must leave it, and the fields it shortens.
Bytes DeepRepaired(const Tag& tag, int& fixes) {
  fixes = 0;
  if (tag.body.empty() || !IsShapeKind(tag.code)) return tag.body;
  if (ReadShapeCounts(tag.code, tag.body)) return ShortenShapeCounts(tag.code, tag.body, fixes);
  if (tag.code != 32 && tag.code != 46) return tag.body;
  ByteBuffer body{std::span<const uint8_t>(tag.body)};
  RepairState state;
  if (tag.code == 32) {
    FixDefineShape3(body, state);
  } else {
    FixDefineMorphShape(body, state);
  }
  fixes = state.FixCount;
  return {body.Data(), body.Data() + body.Size()};
}

std::string CheckCopy(std::span<const uint8_t> file, const MovieRepairResult& result, RepairMode mode) {
  if (result.FixCount <= 0) return "a repaired movie counts its repairs";
  Bytes copy(result.header.Data(), result.header.Data() + result.header.Size());
  copy.insert(copy.end(), result.body.Data(), result.body.Data() + result.body.Size());
  if (copy.size() < 8 || !std::equal(copy.begin(), copy.begin() + 4, file.begin())) {
    return "the header's first four bytes stay";
  }
  Bytes plain;
  try {
    plain = PlainBodyOf(copy);
  } catch (const std::exception&) {
    return "the copy's body inflates";
  }
  const uint32_t fileLength = copy[4] | (copy[5] << 8) | (copy[6] << 16) | (uint32_t{copy[7]} << 24);
  if (fileLength != plain.size() + 8) return "FileLength is the plain length + 8";

  ParsedMovie out;
  try {
    out = ParseBody(plain);
  } catch (const std::exception&) {
    return "the copy's tag walk ends where its body ends";
  }
  if (out.trailing != 0) return "nothing follows the End tag";

  const ParsedMovie in = ParseBody(InputPlainBody(file));
  if (in.tags.size() != out.tags.size()) return "the copy has the input's tags";
  if (in.movieHeader != out.movieHeader) return "the movie header stays";
  int64_t shortened = 0;
  for (size_t i = 0; i < in.tags.size(); ++i) {
    const Tag& a = in.tags[i];
    const Tag& b = out.tags[i];
    if (a.code != b.code) return "tag codes stay";
    if (mode == RepairMode::kDeep) {
      int fixes = 0;
      if (DeepRepaired(a, fixes) != b.body) return "a deep copy's tag is its own deep or default repair";
      shortened += fixes;
      continue;
    }
    const bool shape = (a.code == 32 || a.code == 46) && !a.body.empty();
    if (!shape) {
      if (a.body != b.body) return "tags other than shapes stay as they came";
      continue;
    }
    const int64_t lost = static_cast<int64_t>(a.body.size()) - static_cast<int64_t>(b.body.size());
    if (lost != 0 && lost != 2 && lost != 4) return "a shape loses two bytes per shortened count field";
    shortened += lost / 2;
  }
  if (shortened != result.FixCount) return "FixCount is the number of fields shortened";

  NullLogSink log;
  try {
    if (RepairMovieBytes(copy, log, RepairResources{.mode = mode}).outcome != MovieOutcome::kNothingToRepair) {
      return "a second repair finds nothing to repair";
    }
  } catch (const RepairError&) {
    return "the copy repairs again without an error";
  }
  return "";
}

}  // namespace

std::string CheckRepairProperties(std::span<const uint8_t> file, RepairMode mode) {
  NullLogSink log;
  MovieRepairResult result;
  try {
    result = RepairMovieBytes(file, log, RepairResources{.mode = mode});
  } catch (const RepairError&) {
    if (mode == RepairMode::kDefault) return "";
    try {
      RepairMovieBytes(file, log);
    } catch (const RepairError&) {
      return "";
    }
    return "the deep mode fails only where the default fails";
  } catch (const std::exception& error) {
    return std::string("only a RepairError leaves the repair (got: ") + error.what() + ")";
  }
  if (result.outcome != MovieOutcome::kRepaired) return "";
  return CheckCopy(file, result, mode);
}

}  // namespace sorvane::testing
