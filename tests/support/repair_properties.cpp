/*
 * Runs the movie repair in memory and compares its result with the tests' own parse of the same
 * bytes. One entry point checks a single mode: it sorts out errors and files that are no movie,
 * compares TagsLeft, then hands a repaired copy to CheckCopy, which works out each expected tag
 * body from the input alone. The other entry point runs both modes and compares their results tag
 * by tag. Both return the text of the first property that fails, or an empty string, so the order
 * of checks matters: later ones rely on what earlier ones established.
 */
#include "tests/support/repair_properties.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "movie/movie_repair.h"
#include "swf/field_codec.h"
#include "tests/support/shape_reading.h"
#include "tests/support/swf_testing.h"

namespace sorvane::testing {
namespace {

// The input's plain body as the engine reads it.
Bytes InputPlainBody(std::span<const uint8_t> file) {
  // first(8) and subspan(8) require a file of at least 8 bytes, so callers must have settled that
  // before.
  const ByteBuffer header(file.first(8));
  ByteBuffer body(file.subspan(8));
  ReadPos pos = 4;
  const auto fileLength = static_cast<uint32_t>(ReadUI32(header, pos));
  InflateBody(CompressionOf(header), fileLength, body);
  return {body.Data(), body.Data() + body.Size()};
}

bool IsShapeKind(int code) { return code == 22 || code == 32 || code == 83 || code == 46 || code == 84; }
bool IsHeadShape(const Tag& tag) { return (tag.code == 32 || tag.code == 46) && !tag.body.empty(); }

// The tag body as the default mode must leave it, and the fields it shortens.
Bytes DefaultRepaired(const Tag& tag, int& fixes) {
  fixes = 0;
  return IsHeadShape(tag) ? ShortenHeadCounts(tag.code, tag.body, fixes) : tag.body;
}

// The tag body as the deep mode must leave it, and the fields it shortens:
// a shape tag that does not read whole gets the default repair.
Bytes DeepRepaired(const Tag& tag, int& fixes) {
  fixes = 0;
  if (tag.body.empty() || !IsShapeKind(tag.code)) return tag.body;
  // The reading serves only as a test here; ShortenShapeCounts reads the body again for the
  // positions.
  if (ReadShapeCounts(tag.code, tag.body)) return ShortenShapeCounts(tag.code, tag.body, fixes);
  return DefaultRepaired(tag, fixes);
}

// The shape tags that are not read to the end of the mode's depth.
int32_t TagsLeft(const ParsedMovie& movie, RepairMode mode) {
  int32_t left = 0;
  for (const Tag& tag : movie.tags) {
    if (mode == RepairMode::kDeep) {
      // The conditional takes the whole && chain as its condition, so a tag adds 1 only if all
      // three parts hold.
      left += IsShapeKind(tag.code) && !tag.body.empty() && !ReadShapeCounts(tag.code, tag.body) ? 1 : 0;
    } else {
      // Head styles past the end are not counted here: CheckCopy and DamagedToTheTests treat them
      // as damage to the file, not as a tag left over.
      left += IsHeadShape(tag) && ReadHeadCounts(tag.code, tag.body).end == HeadEnd::kUnknownFill ? 1 : 0;
    }
  }
  return left;
}

// The tests' own walk of the file fails: the body does not inflate or walk,
// or a DefineShape3 or DefineMorphShape has head styles past its end.
bool DamagedToTheTests(std::span<const uint8_t> file) {
  // Must come first, as InputPlainBody cuts off 8 header bytes without looking at the size.
  if (file.size() < 8) return true;
  try {
    for (const Tag& tag : ParseBody(InputPlainBody(file)).tags) {
      if (IsHeadShape(tag) && ReadHeadCounts(tag.code, tag.body).end == HeadEnd::kPastEnd) return true;
    }
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

// The tags of a repair's result: the copy's, or the input's when there was
// nothing to repair.
std::vector<Tag> TagsOf(const MovieRepairResult& result, const ParsedMovie& input) {
  // Header and body of the result are used only for kRepaired; with any other outcome the input's
  // own tags stand in for the copy's.
  if (result.outcome != MovieOutcome::kRepaired) return input.tags;
  Bytes copy(result.header.Data(), result.header.Data() + result.header.Size());
  copy.insert(copy.end(), result.body.Data(), result.body.Data() + result.body.Size());
  return ParseBody(PlainBodyOf(copy)).tags;
}

std::string CheckCopy(std::span<const uint8_t> file, const MovieRepairResult& result, RepairMode mode) {
  if (result.FixCount <= 0) return "a repaired movie counts its repairs";
  Bytes copy(result.header.Data(), result.header.Data() + result.header.Size());
  copy.insert(copy.end(), result.body.Data(), result.body.Data() + result.body.Size());
  // The size test also guards the reads of copy[4] to copy[7] below.
  if (copy.size() < 8 || !std::equal(copy.begin(), copy.begin() + 4, file.begin())) {
    return "the header's first four bytes stay";
  }
  Bytes plain;
  try {
    plain = PlainBodyOf(copy);
  } catch (const std::exception&) {
    return "the copy's body inflates";
  }
  // Little-endian: bytes 10 01 00 00 (hex) give 16 + 256 = 272, which fits a plain body of 264
  // bytes. The last byte is widened to unsigned before the shift, so a value of 0x80 or more does
  // not run into an int's sign bit.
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
    int fixes = 0;
    if (mode == RepairMode::kDeep) {
      if (DeepRepaired(a, fixes) != b.body) return "a deep copy's tag is its own deep or default repair";
    } else {
      // Has to be asked separately: ShortenHeadCounts hands such a body back unchanged, so an
      // untouched tag would pass the comparison below.
      if (IsHeadShape(a) && ReadHeadCounts(a.code, a.body).end == HeadEnd::kPastEnd) {
        return "a shape whose head styles run past its end makes the file damaged";
      }
      if (DefaultRepaired(a, fixes) != b.body) {
        return "a copy's shape has its head counts shortened as far as its styles read, and no other change";
      }
    }
    shortened += fixes;
  }
  if (shortened != result.FixCount) return "FixCount is the number of fields shortened";

  NullLogSink log;
  try {
    // Repairs the copy in the same mode, as a default copy may still hold counts that only the
    // deep mode shortens.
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
    // In the default mode an error is accepted only if the tests' own walk fails as well. In the
    // deep mode the yardstick is instead a second run without the mode set, which must raise a
    // RepairError too.
    if (mode == RepairMode::kDefault) return DamagedToTheTests(file) ? "" : "a file fails only where it is damaged";
    try {
      RepairMovieBytes(file, log);
    } catch (const RepairError&) {
      return "";
    }
    return "the deep mode fails only where the default fails";
  } catch (const std::exception& error) {
    return std::string("only a RepairError leaves the repair (got: ") + error.what() + ")";
  }
  // Leaves before any parsing, because a file that is no movie need not have a header or a body
  // that inflates.
  if (result.outcome == MovieOutcome::kNotSwf) return "";
  if (result.TagsLeft != TagsLeft(ParseBody(InputPlainBody(file)), mode)) {
    return "TagsLeft counts the shape tags not read to the end of the mode's depth";
  }
  if (result.outcome != MovieOutcome::kRepaired) return "";
  return CheckCopy(file, result, mode);
}

std::string CheckNeverWorse(std::span<const uint8_t> file) {
  struct Run {
    MovieRepairResult result;
    std::optional<RepairError> error;
  };
  // Catches RepairError alone and keeps it for the comparison; any other exception passes through
  // to the try block around the two calls.
  const auto run = [&](RepairMode mode) {
    NullLogSink log;
    Run r;
    try {
      r.result = RepairMovieBytes(file, log, RepairResources{.mode = mode});
    } catch (const RepairError& error) {
      r.error = error;
    }
    return r;
  };
  Run plain;
  Run deep;
  try {
    plain = run(RepairMode::kDefault);
    deep = run(RepairMode::kDeep);
  } catch (const std::exception& error) {
    return std::string("only a RepairError leaves the repair (got: ") + error.what() + ")";
  }
  // From here on either both runs failed with equal kind and detail, or neither has an error and
  // both results can be used.
  if (plain.error || deep.error) {
    if (!plain.error || !deep.error) return "the deep mode fails where the default fails, and only there";
    if (plain.error->kind() != deep.error->kind() || plain.error->detail() != deep.error->detail()) {
      return "both modes report the same failure";
    }
    return "";
  }
  if (plain.result.outcome == MovieOutcome::kNotSwf || deep.result.outcome == MovieOutcome::kNotSwf) {
    return plain.result.outcome == deep.result.outcome ? "" : "both modes tell a movie from a file that is none";
  }
  const ParsedMovie in = ParseBody(InputPlainBody(file));
  const std::vector<Tag> fromPlain = TagsOf(plain.result, in);
  const std::vector<Tag> fromDeep = TagsOf(deep.result, in);
  // The loop indexes both lists by the input's tag number, so the sizes must agree first.
  if (fromPlain.size() != in.tags.size() || fromDeep.size() != in.tags.size()) return "both copies have the input's tags";
  for (size_t i = 0; i < in.tags.size(); ++i) {
    const Tag& tag = in.tags[i];
    // What the deep mode made of the tag, with only the head counts taken.
    Bytes headsOfDeep = tag.body;
    // Any other tag keeps its input body as the expected default result, even where the deep mode
    // shortened counts in it.
    if (IsHeadShape(tag)) {
      headsOfDeep = fromDeep[i].body;  // a tag that does not read whole has the default repair there
      if (std::optional<ShapeCounts> whole = ReadShapeCounts(tag.code, tag.body)) {
        int all = 0;
        // Rebuilds the deep result from the tests' own positions and compares it before the field
        // list is cut down.
        if (ShortenCounts(*whole, tag.body, all) != fromDeep[i].body) return "the deep copy takes every count";
        // Fields are stored in reading order, so the head counts come first. With two head counts
        // and two more from a later style change, fields shrinks from 4 to 2 and only the head
        // counts are shortened below.
        whole->fields.resize(whole->headFields);
        int heads = 0;
        headsOfDeep = ShortenCounts(*whole, tag.body, heads);
      }
    }
    if (fromPlain[i].body != headsOfDeep) {
      return "the default copy is the deep copy with only the head counts of DefineShape3 and DefineMorphShape taken";
    }
  }
  return "";
}

}  // namespace sorvane::testing
