// One file from end to end: read it, repair it in memory, write the "Fixed_"
// copy beside it, and report every step through the log. The path functions
// that name the copy live here too.
#pragma once

#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "base/resources.h"
#include "file/input_search.h"
#include "movie/movie_repair.h"
#include "platform/file_io.h"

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

// A name as the log shows it: every control character (C0 with CR and LF,
// DEL, and C1 U+0080..U+009F, byte by byte as the UTF-8 pair) and every
// bidirectional control (U+202A..U+202E, U+2066..U+2069, as their three
// bytes) written as \xNN, so that a name can never break a line, forge one,
// or show its text in another order. Every other byte, valid UTF-8 or not,
// is kept. (The batch command's EscapeForOutput escapes the same, and bytes
// that are not UTF-8.)
std::string EscapeControlCharacters(std::string_view name);

// kSkipped: left alone, as its copy already stood, newer than it (FixOptions::skipExisting).
enum class FileOutcome { kNotSwf, kNothingToRepair, kRepaired, kFailed, kSkipped };

struct FixOptions {
  // Do everything but write the copy, and say so in place of the written line.
  bool dryRun = false;
  // How the read and written lines name the file. Empty: by its file name
  // alone, as the window shows it; otherwise this text (the path as the
  // batch command was given it or found it) and the copy's path.
  std::string shownPath;
  // Where the copy goes; empty: beside the input (FixedCopyPath). Folders
  // on the way that do not exist yet are made.
  std::filesystem::path outputPath;
  // The folder the run writes its copies below (an output folder), when
  // outputPath lies below it: it is opened as named, and the folders
  // between it and the copy are entered, or made, without following a link
  // (a link in the way is the file's write error). Empty: the copy's own
  // folder is opened as named.
  std::filesystem::path outputRoot;
  // Set when another input's copy already has outputPath: that copy's path
  // (the same place, perhaps written in another case). A repaired movie then
  // gets the write-error line naming it instead of a copy.
  std::filesystem::path outputTaken;
  // Write the copy and flush it, but leave it without its name: the result
  // holds it, and CommitCopy names it and logs the written line when the
  // caller's log reaches it.
  bool deferCopy = false;
  // A file whose copy already stands at its place, a regular file newer
  // than the input, is left alone: its read line, then the skipped line
  // naming the copy. So a run that was stopped can go on where it was.
  bool skipExisting = false;
  RepairResources resources;
};

// A copy written but not named yet (FixOptions::deferCopy), the written
// line that follows its naming, and the language of the file's lines.
struct DeferredCopy {
  PendingCopy file;
  std::string writtenLine;
  Language language = Language::kJapanese;
};

// What became of one file, for callers that keep a record.
struct FileResult {
  FileOutcome outcome = FileOutcome::kFailed;
  int32_t fixes = 0;
  bool deep = false;  // repaired with RepairMode::kDeep
  // Shape tags not read to the end of the mode's depth (the line before the
  // outcome counts them).
  int32_t tagsLeft = 0;
  // Extended counts of 254 or less that only RepairMode::kDeep rewrites, left
  // in the file by the default mode; 0 when none.
  int32_t deepOnly = 0;
  // How the body was stored; empty when the file was not read or is no SWF movie.
  std::optional<BodyCompression> compression;
  std::optional<FailureKind> error;  // set for kFailed
  std::string message;               // the error line (or the not-SWF line) as logged
  // The copy's path, for kRepaired (also with dryRun, where it is not written).
  std::filesystem::path output;
  bool written = false;
  // The file was stopped before its end (RepairStopped): it has no outcome,
  // and no copy of it is made.
  bool stopped = false;
  // With FixOptions::deferCopy, a repaired movie's copy waiting for CommitCopy.
  std::optional<DeferredCopy> deferred;
  int64_t bytesIn = 0;   // the input's size as read
  int64_t bytesOut = 0;  // the copy's size, for kRepaired (also with dryRun)
};

// A failure's line: the fixed text of kind, then its detail rendered in
// language. The detail goes through EscapeControlCharacters, as names do:
// it may hold a path.
std::string FailureLine(FailureKind kind, const Message& detail, Language language = Language::kJapanese);

// Repairs the movie at path. The log gets an empty line, the read line, then
// one outcome: the not-SWF line, the nothing-to-repair line, the count line
// and the written line, or one error line. Never throws for a bad file; the
// input is only ever opened for reading, and the copy appears whole or not at
// all, with the input's permissions. A dry run checks that the copy could be
// created. Whatever the memory budget raises that is not a RepairError
// passes on, and so does RepairStopped once the stop token of the resources
// is set: the file then has its lines so far and no copy.
FileResult FixSwfFile(const std::filesystem::path& path, LogSink& log, const FixOptions& options = {});

// The copies one run has named, each by its identity with its path, and a
// file that no copy may replace (the batch command's report, which the
// caller holds open, so that no other file can take its identity).
class RunCopies {
 public:
  void Protect(const FileIdentity& file) { kept_ = file; }

 private:
  friend void CommitCopy(FileResult& result, LogSink& log, RunCopies* copies);
  std::optional<FileIdentity> kept_;
  std::map<FileIdentity, std::filesystem::path> named_;
};

// Names the copy that waits in result (nothing when none does) and logs its
// written line; when it cannot be named, the write-error line takes that
// place and result becomes a failure, as FixSwfFile would have made it.
// With copies, a copy whose name is held by the protected file, or by a copy
// of this run that still has its own name (two places that are one, as
// names that differ in case on a file system that does not tell them
// apart), is refused with the write-error line instead, and one that is
// named joins them.
void CommitCopy(FileResult& result, LogSink& log, RunCopies* copies = nullptr);

// For a file whose repair ran out of memory where no handler of its own
// caught it (its log lines, say): the empty line, the read line and the
// too-large line saying so, as the file's one outcome.
FileResult FailedForMemory(const FoundInput& input, LogSink& log, const FixOptions& options = {});

// EstimateRepairMicros of the movie at path, from its first 8 bytes (0 when
// they cannot be read): one open and one short read.
int64_t EstimateRepairMicros(const std::filesystem::path& path);

// FixSwfFile for one entry of a search; a folder that could not be searched
// gets its empty line, its read line and its open-failure line.
FileResult FixFoundInput(const FoundInput& input, LogSink& log, const FixOptions& options = {});

}  // namespace sorvane
