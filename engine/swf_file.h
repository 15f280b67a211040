// One file from end to end: read it, repair it in memory, write the "Fixed_"
// copy beside it, and report every step through the log. The path functions
// that name the copy live here too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/log_sink.h"

namespace sorvane {

// Which characters separate the parts of a path.
enum class PathStyle {
  kWindows,  // backslash, and the forward slash that Windows accepts; drive prefixes
  kPosix,    // forward slash only
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// The directory of a path (UTF-8 text): the text before the last separator,
// kept with its separator for a root ("C:\", "/"), empty for a bare name.
std::string DirectoryPart(std::string_view path, PathStyle style = kNativePathStyle);

// The file name of a path: the text after the last separator (empty when the
// path ends in one, the whole path when it has none).
std::string FileNamePart(std::string_view path, PathStyle style = kNativePathStyle);

// Where the repaired copy of path goes: its directory, one separator, then
// "Fixed_" and its file name.
std::string FixedCopyPath(std::string_view path, PathStyle style = kNativePathStyle);

// A path as UTF-8 text.
std::string PathText(const std::filesystem::path& path);

// A UTF-8 text as a path.
std::filesystem::path PathFromText(std::string_view text);

enum class FileOutcome { kNotSwf, kNothingToRepair, kRepaired, kFailed };

struct FixOptions {
  // Do everything but write the copy, and say so in place of the written line.
  bool dryRun = false;
};

// Repairs the movie at path. The log gets an empty line, the read line, then
// one outcome: the not-SWF line, the nothing-to-repair line, the count line
// and the written line, or one error line. Never throws for a bad file; the
// input is only ever opened for reading, and the copy appears whole or not at all.
FileOutcome FixSwfFile(const std::filesystem::path& path, LogSink& log,
                       const FixOptions& options = {});

}  // namespace sorvane
