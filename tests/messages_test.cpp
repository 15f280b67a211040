// The catalogue of texts: every text in both languages with the same
// placeholders, rendering, the reasons of system error codes, and a file's
// and a drop's lines in English.
#include "base/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

#include "file/swf_file.h"
#include "platform/file_io.h"
#include "runner/ordered_runner.h"
#include "tests/support/swf_testing.h"
#include "ui/log.h"
#include "ui/session.h"

namespace sorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The placeholders of a text, each with how often it stands there; empty
// with ok false when a brace stands outside a placeholder.
struct Placeholders {
  std::map<int, int> counts;
  bool ok = true;
};

Placeholders PlaceholdersOf(std::string_view text) {
  Placeholders found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{' && text[i] != '}') continue;
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
      ++found.counts[text[i + 1] - '0'];
      i += 2;
      continue;
    }
    found.ok = false;
  }
  return found;
}

TEST(Catalogue, EveryTextHasBothLanguagesWithTheSamePlaceholders) {
  const std::span<const CatalogueEntry> entries = Catalogue();
  ASSERT_EQ(entries.size(), static_cast<size_t>(TextId::kCount));
  std::set<std::string_view> english;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CatalogueEntry& entry = entries[i];
    SCOPED_TRACE("text " + std::to_string(i) + ": " + std::string(entry.japanese));
    EXPECT_EQ(entry.id, static_cast<TextId>(i));
    EXPECT_FALSE(entry.japanese.empty());
    EXPECT_FALSE(entry.english.empty());
    const Placeholders japanese = PlaceholdersOf(entry.japanese);
    const Placeholders inEnglish = PlaceholdersOf(entry.english);
    EXPECT_TRUE(japanese.ok && inEnglish.ok) << entry.english;
    EXPECT_EQ(japanese.counts, inEnglish.counts) << entry.english;
    // Numbered from 0 without a gap, so that every argument is shown.
    int next = 0;
    for (const auto& [number, count] : japanese.counts) EXPECT_EQ(number, next++);
    // The English texts are English: none is left in Japanese, none is
    // another's (each means something of its own).
    EXPECT_NE(entry.english, entry.japanese);
    EXPECT_TRUE(english.insert(entry.english).second) << "twice: " << entry.english;
    EXPECT_EQ(Text(entry.id, Language::kJapanese), entry.japanese);
    EXPECT_EQ(Text(entry.id, Language::kEnglish), entry.english);
  }
}

TEST(Catalogue, TheScanLineEndsInTheProgressFieldInEveryLanguage) {
  // The log rewrites the last four characters of the scan line.
  for (Language language : {Language::kJapanese, Language::kEnglish}) {
    EXPECT_TRUE(Text(TextId::kScanLine, language).ends_with("   %")) << Text(TextId::kScanLine, language);
  }
}

TEST(Message, RendersItsArgumentsByNumberInTheLanguageAsked) {
  const Message detail(TextId::kDetailAtTag,
                       {Message(TextId::kTagBodyPastEnd), Message::Number(32), Message::Number(15)});
  EXPECT_EQ(detail.Render(Language::kJapanese), "（タグの本体がデータの終わりを越えています：タグ 32、オフセット 15）");
  EXPECT_EQ(detail.Render(Language::kEnglish), " (the tag body runs past the end of the data: tag 32, offset 15)");
  // A literal is shown as it is; a missing argument shows nothing.
  EXPECT_EQ(Message(TextId::kDetail, {Message::Literal("a{1}b")}).Render(Language::kEnglish), " (a{1}b)");
  EXPECT_EQ(Message(TextId::kDetailCannotMakeFolder, {Message::Literal("out")}).Render(Language::kJapanese),
            "（フォルダー out を作れません：）");
  EXPECT_EQ(Render(TextId::kRenamedLine, Language::kEnglish, {"a", "b"}), "Renamed in the zip: [a] → [b]");
  EXPECT_TRUE(Message().empty());
  EXPECT_EQ(Message().Render(Language::kJapanese), "");
  // What a RepairError tells a caller that knows no language is its detail in Japanese.
  const RepairError error(FailureKind::kCannotWrite, ReasonDetail(ErrorReason::kIsFolder));
  EXPECT_STREQ(error.what(), "（フォルダーです）");
}

// The details of system error codes: the texts the log has always given
// them, and the same reason in English.
TEST(ErrorDetail, SystemErrorCodesGiveTheirReason) {
  struct Case {
    unsigned long code;
    const char* japanese;
    const char* english;
  };
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, "（見つかりません）", " (not found)"},
      {ERROR_BAD_NETPATH, "（見つかりません）", " (not found)"},
      {ERROR_ACCESS_DENIED, "（アクセスが拒否されました）", " (access denied)"},
      {ERROR_SHARING_VIOLATION, "（ほかのプログラムが使用中です）", " (in use by another program)"},
      {ERROR_HANDLE_DISK_FULL, "（ディスクの空き容量が足りません）", " (not enough space on the disk)"},
      {ERROR_WRITE_PROTECT, "（読み取り専用の場所です）", " (read-only location)"},
      {ERROR_FILENAME_EXCED_RANGE, "（パスが長すぎます）", " (path too long)"},
      {ERROR_CRC, "（入出力エラーです）", " (input/output error)"},
      {ERROR_NOT_READY, "（エラー番号 21）", " (error 21)"},
#else
      {ENOENT, "（見つかりません）", " (not found)"},
      {ENOTDIR, "（見つかりません）", " (not found)"},
      {EACCES, "（アクセスが拒否されました）", " (access denied)"},
      {EPERM, "（アクセスが拒否されました）", " (access denied)"},
      {EISDIR, "（フォルダーです）", " (is a folder)"},
      {ENOSPC, "（ディスクの空き容量が足りません）", " (not enough space on the disk)"},
      {EDQUOT, "（ディスクの空き容量が足りません）", " (not enough space on the disk)"},
      {EROFS, "（読み取り専用の場所です）", " (read-only location)"},
      {ENAMETOOLONG, "（パスが長すぎます）", " (path too long)"},
      {ELOOP, "（シンボリックリンクが多すぎます）", " (too many symbolic links)"},
      {EIO, "（入出力エラーです）", " (input/output error)"},
      {EFBIG, "（ファイルが大きすぎます）", " (file too large)"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorDetail(c.code).Render(Language::kJapanese), c.japanese) << c.code;
    EXPECT_EQ(ErrorDetail(c.code).Render(Language::kEnglish), c.english) << c.code;
  }
#ifndef _WIN32
  // A code without a portable reason is told in the system's own words.
  EXPECT_FALSE(ReasonOf(EBUSY));
  EXPECT_EQ(ErrorDetail(EBUSY).Render(Language::kJapanese), "（" + std::string(std::strerror(EBUSY)) + "）");
#endif
}

const Tag kWideShape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};

// The lines FixSwfFile logs for a file, and its result's message.
struct EnglishRun {
  std::vector<std::string> lines;
  std::string message;
};

EnglishRun FixInEnglish(const fs::path& path) {
  FixOptions options;
  options.resources.language = Language::kEnglish;
  RecordingLog log;
  EnglishRun run;
  run.message = FixSwfFile(path, log, options).message;
  run.lines = log.Lines();
  run.lines.erase(run.lines.begin());  // the text before the first CR LF
  return run;
}

TEST(EnglishLog, AFilesLinesAndFailureLinesComeOutInEnglishWhenAsked) {
  using Lines = std::vector<std::string>;
  TempDir dir;
  WriteFile(dir / "movie.swf", MakeMovie(PlainBody({kWideShape, Tag{0, {}}})));
  WriteFile(dir / "clean.swf", MakeMovie(PlainBody({Tag{1, {}}, Tag{0, {}}})));
  WriteFile(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  WriteFile(dir / "cut.swf", MakeMovie(PlainBody({Tag{1, {}}}) + Bytes{0x05, 0x08, 1, 2}));
  fs::create_directory(dir / "Fixed_blocked.swf");
  WriteFile(dir / "blocked.swf", MakeMovie(PlainBody({kWideShape, Tag{0, {}}})));

  EXPECT_EQ(FixInEnglish(dir / "movie.swf").lines,
            (Lines{"", "Read: [movie.swf]", "Scanning...100%", "Counts repaired: 1", "Written: [Fixed_movie.swf]"}));
  EXPECT_TRUE(fs::is_regular_file(dir / "Fixed_movie.swf"));
  EXPECT_EQ(FixInEnglish(dir / "clean.swf").lines,
            (Lines{"", "Read: [clean.swf]", "Scanning...100%", "Nothing to repair"}));
  const EnglishRun notSwf = FixInEnglish(dir / "notes.txt");
  EXPECT_EQ(notSwf.lines, (Lines{"", "Read: [notes.txt]", "  Not an SWF file"}));
  EXPECT_EQ(notSwf.message, "  Not an SWF file");

  // Failure lines: the kind's text, and a detail with the arguments it was
  // raised with (the tag and its offset; the system's reason).
  const EnglishRun cut = FixInEnglish(dir / "cut.swf");
  EXPECT_EQ(cut.lines.back(), "  The file is damaged (the tag body runs past the end of the data: tag 32, offset 15)");
  EXPECT_EQ(cut.message, cut.lines.back());
  EXPECT_EQ(FixInEnglish(dir / "missing.swf").lines,
            (Lines{"", "Read: [missing.swf]", "  Cannot open the file (not found)"}));
  EXPECT_EQ(FixInEnglish(dir / "blocked.swf").lines.back(), "  Cannot write the copy (is a folder)");
}

TEST(EnglishLog, AWindowsStartUpAndDropComeOutInEnglishWhenAsked) {
  TempDir dir;
  WriteFile(dir / "large.swf", MakeMovie(ManyTagBody(1 << 15)));  // 2 MiB
  WriteFile(dir / "small.swf", MakeMovie(PlainBody({kWideShape, Tag{0, {}}})));
  Log log;
  RunStartup(log, RepairMode::kDeep, Language::kEnglish);
  // The budget's own detail comes through the runner in the drop's language.
  RunnerOptions runner = WindowRunnerOptions();
  runner.memoryLimit = int64_t{1} << 20;
  DropProcessor drops(log, runner);
  drops.SetLanguage(Language::kEnglish);
  drops.Enqueue({dir / "large.swf", dir / "small.swf"});
  drops.RunPending();
  // A drop keeps the language it started with; the next one is Japanese again.
  drops.SetLanguage(Language::kJapanese);
  drops.Enqueue({});
  drops.RunPending();
  EXPECT_EQ(log.Text(),
            "\r\nSorvane Ver1.00 (Build:20060330)\r\nDrop SWF files here\r\nDeep repair: on"
            "\r\n\r\nFiles dropped: 2"
            "\r\n\r\nRead: [large.swf]\r\n  The file is too large (does not fit in the memory limit of 1 MiB)"
            "\r\n\r\nRead: [small.swf]\r\nScanning...100%\r\nCounts repaired: 1\r\nWritten: [Fixed_small.swf]"
            "\r\n\r\nDone"
            "\r\n\r\n0個のファイルがドロップされました\r\n\r\n完了");
}

}  // namespace
}  // namespace sorvane
