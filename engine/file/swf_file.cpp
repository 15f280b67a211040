#include "file/swf_file.h"

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "movie/movie_repair.h"
#include "platform/file_io.h"

namespace sorvane {
namespace {

constexpr std::string_view kFixedPrefix = "Fixed_";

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
  if (!sep) return std::string(path.substr(0, DrivePrefixLength(path, style)));
  // A root keeps its separator: "/" and "\" alone, and a drive's root "C:\".
  if (*sep == 0) return std::string(path.substr(0, 1));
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
  return {std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size())};
}

std::string EscapeControlCharacters(std::string_view name) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  };
  const auto byte = [&](size_t i) { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0; };
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = byte(i);
    // 0xC2 is only ever a lead byte, so C2 80..C2 9F is always U+0080..U+009F.
    // The bidirectional controls U+202A..U+202E (E2 80 AA..AE) and
    // U+2066..U+2069 (E2 81 A6..A9) reorder the text around them.
    const bool bidi = c == 0xE2 && ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) ||
                                    (byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9));
    if (bidi) {
      escape(c);
      escape(byte(++i));
      escape(byte(++i));
    } else if (c == 0xC2 && (byte(i + 1) & 0xE0) == 0x80) {
      escape(c);
      escape(byte(++i));
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string FailureLine(FailureKind kind, const Message& detail, Language language) {
  TextId text = TextId::kCorrupt;
  switch (kind) {
    case FailureKind::kCannotOpen: text = TextId::kCannotOpen; break;
    case FailureKind::kCannotRead: text = TextId::kCannotRead; break;
    case FailureKind::kCorrupt: text = TextId::kCorrupt; break;
    case FailureKind::kCannotInflate: text = TextId::kCannotInflate; break;
    case FailureKind::kTooLarge: text = TextId::kTooLarge; break;
    case FailureKind::kCannotWrite: text = TextId::kCannotWrite; break;
  }
  std::string line(Text(text, language));
  line += EscapeControlCharacters(detail.Render(language));
  return line;
}

namespace {

// A line that names a file (the read line, the written line...): the text
// of id with the name, escaped, in its brackets.
std::string NamedLine(TextId id, std::string_view name, Language language) {
  return Render(id, language, {EscapeControlCharacters(name)});
}

// The read line with the empty line in front.
std::string ReadLine(std::string_view name, Language language) {
  return std::string(messages::kLineBreak) + NamedLine(TextId::kReadLine, name, language);
}

FileResult Failed(FileResult result, FailureKind kind, const Message& detail, Language language, LogSink& log) {
  result.outcome = FileOutcome::kFailed;
  result.output.clear();  // no copy was made
  result.bytesOut = 0;
  result.error = kind;
  result.message = FailureLine(kind, detail, language);
  log.AppendLog(result.message);
  return result;
}

// The detail of a copy refused because another input's copy has its path.
Message MeetsAnotherInput(const std::filesystem::path& copy) {
  return Message(TextId::kDetailMeetsAnotherInput, {Message::Literal(PathText(copy))});
}

}  // namespace

FileResult FixSwfFile(const std::filesystem::path& path, LogSink& log, const FixOptions& options) {
  const std::string text = PathText(path);
  const bool showPath = !options.shownPath.empty();
  const std::string name = FileNamePart(text);
  const Language language = options.resources.language;
  FileResult result;
  result.deep = options.resources.mode == RepairMode::kDeep;

  StopIfAsked(options.resources);  // between files: none is started once a stop is asked
  if (options.skipExisting) {
    const std::filesystem::path copy =
        options.outputPath.empty() ? PathFromText(FixedCopyPath(text)) : options.outputPath;
    bool stands = false;
    try {
      stands = CopyStandsNewer(!options.outputRoot.empty()
                                   ? FindCopyPlace(options.outputRoot, copy.lexically_relative(options.outputRoot), false)
                                   : FindCopyPlace(copy.parent_path(), copy.filename(), false),
                               path);
    } catch (const RepairError&) {
      // No place to look at: the file is handled as any other, and says why there.
    }
    if (stands) {
      log.AppendLog(ReadLine(showPath ? options.shownPath : name, language));
      const std::string shownCopy = !showPath ? std::string(kFixedPrefix) + name
                                    : options.outputPath.empty() ? FixedCopyPath(options.shownPath)
                                                                 : PathText(options.outputPath);
      log.AppendLog(NamedLine(TextId::kSkippedLine, shownCopy, language));
      result.outcome = FileOutcome::kSkipped;
      result.output = copy;
      return result;
    }
  }
  // The input is read whole and closed before anything is logged for it.
  MovieFile file;
  std::optional<RepairError> readError;
  try {
    file = ReadMovieFile(path, options.resources.memory);
  } catch (const RepairError& error) {
    readError = error;
  } catch (const std::bad_alloc&) {
    readError = RepairError(FailureKind::kTooLarge);
  }
  log.AppendLog(ReadLine(showPath ? options.shownPath : name, language));
  if (readError) return Failed(std::move(result), readError->kind(), readError->detail(), language, log);
  result.bytesIn = int64_t{file.header.Size()} + file.body.Size();
  // Known as soon as the signature is, so a movie that fails later has it too.
  if (HasSwfSignature(file.header)) result.compression = CompressionOf(file.header);

  try {
    MovieRepairResult repair =
        RepairMovie(std::move(file.header), std::move(file.body), log, options.resources);
    result.fixes = repair.FixCount;
    result.tagsLeft = repair.TagsLeft;
    switch (repair.outcome) {
      case MovieOutcome::kNotSwf:
        result.outcome = FileOutcome::kNotSwf;
        result.message = Text(TextId::kNotSwf, language);
        return result;
      case MovieOutcome::kNothingToRepair: result.outcome = FileOutcome::kNothingToRepair; return result;
      case MovieOutcome::kRepaired: break;
    }
    result.output = options.outputPath.empty() ? PathFromText(FixedCopyPath(text)) : options.outputPath;
    result.bytesOut = int64_t{repair.header.Size()} + repair.body.Size();
    // The window names the copy as "Fixed_" + name; the batch command by its path.
    const std::string shownCopy = !showPath                      ? std::string(kFixedPrefix) + name
                                  : options.outputPath.empty() ? FixedCopyPath(options.shownPath)
                                                               : PathText(options.outputPath);
    if (!options.outputTaken.empty()) {
      throw RepairError(FailureKind::kCannotWrite, MeetsAnotherInput(options.outputTaken));
    }
    // A dry run finds the copy's place as the write would, and asks the
    // questions the write would meet, so that it answers as the real run.
    const std::filesystem::path root =
        !options.outputRoot.empty() ? options.outputRoot : result.output.parent_path();
    const std::filesystem::path relative =
        !options.outputRoot.empty() ? result.output.lexically_relative(root) : result.output.filename();
    if (options.dryRun) {
      CheckCopyPlace(FindCopyPlace(root, relative, false));
      log.AppendLog(NamedLine(TextId::kDryRunLine, shownCopy, language));
      result.outcome = FileOutcome::kRepaired;
      return result;
    }
    StopIfAsked(options.resources);
    PendingCopy copy = PrepareCopy(FindCopyPlace(root, relative, true), {repair.header.View(), repair.body.View()},
                                   {.permissions = file.permissions});
    if (options.deferCopy) {
      result.deferred = DeferredCopy{std::move(copy), NamedLine(TextId::kWrittenLine, shownCopy, language), language};
      result.outcome = FileOutcome::kRepaired;
      return result;
    }
    copy.Commit();
    result.written = true;
    log.AppendLog(NamedLine(TextId::kWrittenLine, shownCopy, language));
    result.outcome = FileOutcome::kRepaired;
    return result;
  } catch (const RepairError& error) {
    return Failed(std::move(result), error.kind(), error.detail(), language, log);
  } catch (const OutOfRangeError&) {
    return Failed(std::move(result), FailureKind::kCorrupt, {}, language, log);
  } catch (const OverflowError&) {
    return Failed(std::move(result), FailureKind::kCorrupt, {}, language, log);
  } catch (const std::bad_alloc&) {
    return Failed(std::move(result), FailureKind::kTooLarge, {}, language, log);
  } catch (const std::exception& error) {
    return Failed(std::move(result), FailureKind::kCorrupt, LiteralDetail(error.what()), language, log);
  }
}

void CommitCopy(FileResult& result, LogSink& log, RunCopies* copies) {
  if (!result.deferred) return;
  DeferredCopy copy = std::move(*result.deferred);
  result.deferred.reset();
  const auto refuse = [&](const Message& why) {
    result = Failed(std::move(result), FailureKind::kCannotWrite, why, copy.language, log);
  };
  if (copies != nullptr) {
    if (const std::optional<FileIdentity> standing = copy.file.standing()) {
      if (copies->kept_ == standing) {
        return refuse(Message(TextId::kDetailMeetsTheReport, {Message::Literal(PathText(result.output))}));
      }
      // The file there is one of this run's copies only while that copy still
      // has its own name: another process may have replaced it since, and
      // the file system may then have given its number to a new file.
      if (const auto named = copies->named_.find(*standing); named != copies->named_.end()) {
        if (IdentityOf(named->second, false) == standing) return refuse(MeetsAnotherInput(result.output));
        copies->named_.erase(named);
      }
    }
  }
  const FileIdentity identity = copy.file.identity();
  try {
    copy.file.Commit();
  } catch (const RepairError& error) {
    result = Failed(std::move(result), error.kind(), error.detail(), copy.language, log);
    return;
  }
  result.written = true;
  if (copies != nullptr) copies->named_[identity] = result.output;
  log.AppendLog(copy.writtenLine);
}

FileResult FailedForMemory(const FoundInput& input, LogSink& log, const FixOptions& options) {
  const bool showPath = !options.shownPath.empty();
  const Language language = options.resources.language;
  log.AppendLog(ReadLine(showPath ? options.shownPath : FileNamePart(PathText(input.path)), language));
  return Failed(FileResult{}, FailureKind::kTooLarge, Message(TextId::kDetailOutOfMemory), language, log);
}

int64_t EstimateRepairMicros(const std::filesystem::path& path) {
  const std::vector<uint8_t> head = ReadFileHead(path, kSwfHeaderSize);
  return EstimateRepairMicros(std::span<const uint8_t>(head));
}

FileResult FixFoundInput(const FoundInput& input, LogSink& log, const FixOptions& options) {
  if (!input.error) return FixSwfFile(input.path, log, options);
  const bool showPath = !options.shownPath.empty();
  const Language language = options.resources.language;
  log.AppendLog(ReadLine(showPath ? options.shownPath : FileNamePart(PathText(input.path)), language));
  FileResult result;
  result.deep = options.resources.mode == RepairMode::kDeep;
  return Failed(std::move(result), input.error->kind(), input.error->detail(), language, log);
}

}  // namespace sorvane
