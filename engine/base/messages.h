// The catalogue of the tool's own texts: every log line, every failure line
// and its details, and the windows' own captions, each in Japanese (the
// default, the texts the log has always shown) and in English. A text may
// hold numbered placeholders, {0}, {1}, ..., the same in both languages.
// A failure keeps its detail as a Message (a text and its arguments) and is
// rendered in the file's language only where its line is made.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane {

// The language of the log. Japanese unless a front end asks for English.
enum class Language { kJapanese, kEnglish };

// Every text of the catalogue. The comment names what each placeholder holds.
enum class TextId : uint16_t {
  // The lines of one file.
  kReadLine,         // {0}: the file's name
  kScanLine,         // its last four characters are the progress field
  kNotSwf,
  kNothingToRepair,
  kRepairedCount,    // {0}: the count fields shortened
  kDeepLeft,         // {0}: the shape tags the deep walk could not read to their end
  kWrittenLine,      // {0}: the copy's name
  kDryRunLine,       // {0}: the copy's name
  kSkippedLine,      // {0}: the copy that already stands
  kRenamedLine,      // {0}: the copy's name, {1}: its name in the zip (the page)

  // The fixed part of each failure line (FailureKind); a detail may follow.
  kCannotOpen,
  kCannotRead,
  kCorrupt,
  kCannotInflate,
  kTooLarge,
  kCannotWrite,

  // Details of a failure line, each in its parentheses.
  kDetail,                  // {0}: a reason, or a text of the system or the program
  kDetailNotRegularFile,
  kDetailNotFolder,         // {0}: the path that is no folder
  kDetailCannotMakeFolder,  // {0}: the folder, {1}: the reason
  kDetailOutsideOutput,     // {0}: the path
  kDetailThroughLink,       // {0}: the link
  kDetailMeetsAnotherInput,  // {0}: the copy's path
  kDetailMeetsTheReport,    // {0}: the copy's path
  kDetailMemoryLimit,       // {0}: the limit, as "4 GiB"
  kDetailOutOfMemory,
  kDetailCannotCompress,
  kDetailNoCompressedData,
  kDetailDataEndsEarly,
  kDetailDataDamaged,
  kDetailCheckValue,
  kDetailZlibSetup,
  kDetailZlibHeader,
  kDetailNeedsDictionary,
  kDetailLzmaSetup,
  kDetailLzmaProperties,
  kDetailLzmaDamaged,
  kDetailLzmaHeaderEnds,
  kDetailHeaderShort,
  kDetailFileLengthSmall,
  kDetailMovieHeaderEnds,
  kDetailMovieHeaderInvalid,
  kDetailAtTag,             // {0}: what is wrong, {1}: the tag code, {2}: the offset
  kDetailAtOffset,          // {0}: what is wrong, {1}: the offset

  // What is wrong at a tag (the first argument of kDetailAtTag and kDetailAtOffset).
  kTagHeaderEnds,
  kTagLengthNegative,
  kTagBodyPastEnd,
  kStylesPastTag,
  kStylesInvalid,

  // The portable reasons of a failed system call (ErrorReason), and a code
  // with none.
  kReasonNotFound,
  kReasonAccessDenied,
  kReasonIsFolder,
  kReasonInUse,
  kReasonNoSpace,
  kReasonReadOnly,
  kReasonNameTooLong,
  kReasonTooManyLinks,
  kReasonIoError,
  kReasonFileTooLarge,
  kReasonErrorNumber,  // {0}: the system's error code

  // The window's lines around the files.
  kDropInstruction,
  kDroppedCount,  // {0}: the files of the drop
  kDone,
  kDeepModeOn,
  kDeepModeOff,
  kDropSummary,   // {0} repaired, {1} with nothing to repair, {2} not SWF, {3} failed
  kDeepOnlyHint,  // {0}: the files, {1}: the counts, {2}: the setting that turns deep repair on

  // The windows' own captions and messages.
  kDeepModeItem,          // the log box's menu item; its access key is F
  kMenuUndo,
  kMenuCut,
  kMenuCopy,
  kMenuPaste,
  kMenuDelete,
  kMenuSelectAll,
  kCannotCreateWindow,
  kCompressionUnusable,  // {0}: what failed

  kCount  // not a text: the number of texts
};

// One text in both languages.
struct CatalogueEntry {
  TextId id;
  std::string_view japanese;
  std::string_view english;
};

// Every entry, in the order of TextId.
std::span<const CatalogueEntry> Catalogue();

// The text of id in language, placeholders and all.
std::string_view Text(TextId id, Language language);

// The text of id in language with each placeholder {n} replaced by args[n]
// (by nothing when there is no such argument).
std::string Render(TextId id, Language language, std::initializer_list<std::string_view> args = {});

// A text of the catalogue with its arguments, kept as a value until it is
// shown. An argument is itself a Message: another text of the catalogue
// (rendered in the same language) or a literal (a path, a number, the
// system's own words), shown as it is in every language.
class Message {
 public:
  // No text: renders as nothing.
  Message() = default;
  explicit Message(TextId id, std::vector<Message> args = {}) : id_(id), args_(std::move(args)) {}
  static Message Literal(std::string text);
  static Message Number(int64_t value);

  bool empty() const { return !id_ && literal_.empty(); }
  // The text, or none for a literal and for no text.
  std::optional<TextId> id() const { return id_; }
  const std::vector<Message>& args() const { return args_; }

  std::string Render(Language language) const;

  // The same text with the same arguments.
  friend bool operator==(const Message&, const Message&) = default;

 private:
  std::optional<TextId> id_;
  std::string literal_;
  std::vector<Message> args_;
};

// Why a call of the system failed, the same on every platform: the
// platform layer maps errno and Win32 error codes to it.
enum class ErrorReason {
  kNotFound,
  kAccessDenied,
  kIsFolder,
  kInUse,  // another program holds the file (Windows)
  kNoSpace,
  kReadOnly,
  kNameTooLong,
  kTooManyLinks,
  kIoError,
  kFileTooLarge,
};

// The text of a reason.
TextId ReasonText(ErrorReason reason);

// The detail of a failure for a reason: the reason in parentheses.
Message ReasonDetail(ErrorReason reason);

// A detail that is the system's or the program's own words (an exception's
// what()), in parentheses.
Message LiteralDetail(std::string text);

namespace messages {

// The line break of the log: a line that begins with it opens a group.
inline constexpr std::string_view kLineBreak = "\r\n";

}  // namespace messages

}  // namespace sorvane
