/*
 * Takes one movie from its path to a repaired copy in the same directory, logging as it goes.
 * FixSwfFile reads the file, hands header and body to RepairMovie, and writes a copy only for a
 * repaired result outside a dry run. The path helpers work on UTF-8 text: LastSeparator decides
 * the split on which DirectoryPart, FileNamePart and FixedCopyPath all rely. Failures caught while
 * reading, repairing or writing become one log line and kFailed.
 */
#include "engine/swf_file.h"

#include <new>
#include <optional>
#include <utility>

#include "engine/file_io.h"
#include "engine/messages.h"
#include "engine/movie_repair.h"

namespace sorvane {
namespace {

constexpr std::string_view kFixedPrefix = "Fixed_";

// Under kPosix a backslash is an ordinary name character, so it must not split a path there.
bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// Length of a drive prefix such as "C:" that a Windows path may start with.
size_t DrivePrefixLength(std::string_view path, PathStyle style) {
  const bool drive = style == PathStyle::kWindows && path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

std::optional<size_t> LastSeparator(std::string_view path, PathStyle style) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i], style)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string DirectoryPart(std::string_view path, PathStyle style) {
  const std::optional<size_t> sep = LastSeparator(path, style);
  // A Windows path such as "C:movie.swf" has no separator but still has a directory part, "C:";
  // FileNamePart drops the same two characters.
  if (!sep) return std::string(path.substr(0, DrivePrefixLength(path, style)));
  // A root keeps its separator: "/" and "\" alone, and a drive's root "C:\".
  if (*sep == 0) return std::string(path.substr(0, 1));
  // Index *sep - 1 is valid because a separator at 0 has already returned.
  if (style == PathStyle::kWindows && path[*sep - 1] == ':') {
    return std::string(path.substr(0, *sep + 1));
  }
  return std::string(path.substr(0, *sep));
}

std::string FileNamePart(std::string_view path, PathStyle style) {
  const std::optional<size_t> sep = LastSeparator(path, style);
  if (!sep) return std::string(path.substr(DrivePrefixLength(path, style)));
  return std::string(path.substr(*sep + 1));
}

std::string FixedCopyPath(std::string_view path, PathStyle style) {
  std::string out = DirectoryPart(path, style);
  if (!out.empty() && !IsSeparator(out.back(), style) && out.back() != ':') {
    // Join with the separator the path itself uses.
    const std::optional<size_t> sep = LastSeparator(path, style);
    // sep holds a value here: without a separator the directory is empty or a drive prefix, and
    // neither reaches this line. For "C:\a/b.swf" the last separator is the slash, giving
    // "C:\a/Fixed_b.swf".
    out += path[*sep];
  }
  out += kFixedPrefix;
  out += FileNamePart(path, style);
  return out;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::filesystem::path PathFromText(std::string_view text) {
  // The char8_t string makes the path constructor read UTF-8; plain char would be read in the
  // platform's native narrow encoding.
  return {std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size())};
}

FileOutcome FixSwfFile(const std::filesystem::path& path, LogSink& log, const FixOptions& options) {
  const std::string text = PathText(path);
  const std::string name = FileNamePart(text);
  auto fail = [&](FailureKind kind, std::string_view detail) {
    log.AppendLog(messages::FailureLine(kind, detail));
    return FileOutcome::kFailed;
  };

  // The input is read whole and closed before anything is logged for it.
  MovieFile file;
  // Held back rather than reported at once, so that the read line naming the file precedes the
  // error line.
  std::optional<RepairError> readError;
  try {
    file = ReadMovieFile(path);
  } catch (const RepairError& error) {
    readError = error;
  } catch (const std::bad_alloc&) {
    readError = RepairError(FailureKind::kTooLarge, "");
  }
  log.AppendLog(std::string(messages::kLineBreak) + std::string(messages::kReadPrefix) + name +
                std::string(messages::kNameSuffix));
  if (readError) return fail(readError->kind(), readError->detail());

  try {
    MovieRepairResult result = RepairMovie(std::move(file.header), std::move(file.body), log);
    switch (result.outcome) {
      case MovieOutcome::kNotSwf: return FileOutcome::kNotSwf;
      case MovieOutcome::kNothingToRepair: return FileOutcome::kNothingToRepair;
      case MovieOutcome::kRepaired: break;
    }
    if (options.dryRun) {
      log.AppendLog(std::string(messages::kDryRunPrefix) + name + std::string(messages::kNameSuffix));
      return FileOutcome::kRepaired;
    }
    // The written line follows only if this call returns; a RepairError from it lands in the
    // handler below.
    WriteFileAtomically(PathFromText(FixedCopyPath(text)), {result.header.View(), result.body.View()});
    log.AppendLog(std::string(messages::kWrittenPrefix) + name + std::string(messages::kNameSuffix));
    return FileOutcome::kRepaired;
  } catch (const RepairError& error) {
    return fail(error.kind(), error.detail());
  } catch (const OutOfRangeError&) {
    return fail(FailureKind::kCorrupt, "");
  } catch (const OverflowError&) {
    return fail(FailureKind::kCorrupt, "");
  } catch (const std::bad_alloc&) {
    // Must stay ahead of std::exception, its base class, or running out of memory would be
    // reported as a corrupt file.
    return fail(FailureKind::kTooLarge, "");
  } catch (const std::exception& error) {
    return fail(FailureKind::kCorrupt, std::string("（") + error.what() + "）");
  }
}

}  // namespace sorvane
