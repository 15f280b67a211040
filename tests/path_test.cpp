#include <gtest/gtest.h>

#include "file/swf_file.h"

namespace sorvane {
namespace {

struct PathCase {
  PathStyle style;
  const char* path;
  const char* directory;
  const char* name;
  const char* fixed;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParts, SplitAndName) {
  const PathCase& c = GetParam();
  EXPECT_EQ(DirectoryPart(c.path, c.style), c.directory);
  EXPECT_EQ(FileNamePart(c.path, c.style), c.name);
  EXPECT_EQ(FixedCopyPath(c.path, c.style), c.fixed);
}

constexpr PathStyle W = PathStyle::kWindows;
constexpr PathStyle P = PathStyle::kPosix;

INSTANTIATE_TEST_SUITE_P(
    Windows, PathParts,
    ::testing::Values(PathCase{W, R"(C:\dir\a.swf)", R"(C:\dir)", "a.swf", R"(C:\dir\Fixed_a.swf)"},
                      PathCase{W, R"(\\server\share\a.swf)", R"(\\server\share)", "a.swf",
                               R"(\\server\share\Fixed_a.swf)"},
                      // A drive's root keeps its backslash, and only one stands before the name.
                      PathCase{W, R"(C:\a.swf)", R"(C:\)", "a.swf", R"(C:\Fixed_a.swf)"},
                      PathCase{W, "C:/dir/a.swf", "C:/dir", "a.swf", "C:/dir/Fixed_a.swf"},
                      PathCase{W, R"(C:\dir/sub\b.swf)", R"(C:\dir/sub)", "b.swf",
                               R"(C:\dir/sub\Fixed_b.swf)"},
                      PathCase{W, R"(C:\dir\)", R"(C:\dir)", "", R"(C:\dir\Fixed_)"},
                      PathCase{W, R"(C:\)", R"(C:\)", "", R"(C:\Fixed_)"},
                      PathCase{W, R"(\a.swf)", R"(\)", "a.swf", R"(\Fixed_a.swf)"},
                      PathCase{W, "C:a.swf", "C:", "a.swf", "C:Fixed_a.swf"},
                      PathCase{W, "a.swf", "", "a.swf", "Fixed_a.swf"},
                      PathCase{W, R"(D:\ムービー\テスト.swf)", R"(D:\ムービー)", "テスト.swf",
                               R"(D:\ムービー\Fixed_テスト.swf)"},
                      PathCase{W, "", "", "", "Fixed_"}));

INSTANTIATE_TEST_SUITE_P(
    Posix, PathParts,
    ::testing::Values(PathCase{P, "/home/u/a.swf", "/home/u", "a.swf", "/home/u/Fixed_a.swf"},
                      PathCase{P, "/a.swf", "/", "a.swf", "/Fixed_a.swf"},
                      PathCase{P, "dir/a.swf", "dir", "a.swf", "dir/Fixed_a.swf"},
                      PathCase{P, "a.swf", "", "a.swf", "Fixed_a.swf"},
                      // The backslash is an ordinary character in a POSIX name.
                      PathCase{P, R"(/m/a\b.swf)", "/m", R"(a\b.swf)", R"(/m/Fixed_a\b.swf)"},
                      PathCase{P, "/m/c:d.swf", "/m", "c:d.swf", "/m/Fixed_c:d.swf"},
                      PathCase{P, "/m/dir/", "/m/dir", "", "/m/dir/Fixed_"},
                      PathCase{P, "/m/映像/動画.swf", "/m/映像", "動画.swf", "/m/映像/Fixed_動画.swf"},
                      PathCase{P, "", "", "", "Fixed_"}));

struct EscapeCase {
  const char* label;
  std::string name;
  std::string shown;
  friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label; }
};

class NameEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(NameEscaping, EveryControlCharacterIsWrittenAsHex) {
  EXPECT_EQ(EscapeControlCharacters(GetParam().name), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameEscaping,
    ::testing::Values(
        EscapeCase{"Plain", "a b.swf", "a b.swf"},
        EscapeCase{"Japanese", "映像/動画.swf", "映像/動画.swf"},
        // A name that would forge a written line of its own.
        EscapeCase{"CrLfPair", "a\r\n書出：[Fixed_x.swf]", "a\\x0d\\x0a書出：[Fixed_x.swf]"},
        EscapeCase{"EveryC0", std::string("\x00\x01\x09\x0b\x0c\x1b\x1f", 7),
                   "\\x00\\x01\\x09\\x0b\\x0c\\x1b\\x1f"},
        EscapeCase{"Delete", "a\x7f", "a\\x7f"},
        // C1 controls as their UTF-8 pairs, first and last of the range (NEL is C2 85).
        EscapeCase{"C1", "\xc2\x80\xc2\x85\xc2\x9f", "\\xc2\\x80\\xc2\\x85\\xc2\\x9f"},
        // U+00A0 and U+00E9 share the lead byte and are no controls.
        EscapeCase{"LatinNotC1", "\xc2\xa0" "caf\xc3\xa9", "\xc2\xa0" "caf\xc3\xa9"},
        // Bytes that are not UTF-8 are kept for the front end to show as it can.
        EscapeCase{"InvalidBytesKept", "caf\xe9\x85", "caf\xe9\x85"},
        EscapeCase{"LoneLeadAtTheEnd", "a\xc2", "a\xc2"},
        // The right-to-left override would show "Fixed_\u202Egpj.swf" as
        // "Fixed_fws.jpg"; every bidirectional control, the first and last of
        // both ranges.
        EscapeCase{"RightToLeftOverride", "Fixed_\xe2\x80\xaegpj.swf", "Fixed_\\xe2\\x80\\xaegpj.swf"},
        EscapeCase{"BidiControls", "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
                   "\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        // Their neighbours are no controls: U+2029, U+202F, U+2065, U+206A,
        // and a cut sequence at the end.
        EscapeCase{"BidiNeighbours", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80",
                   "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80"},
        EscapeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The platform's own rules are the default: this is what the file layer uses.
TEST(NativePaths, DefaultStyleIsThePlatforms) {
#ifdef _WIN32
  EXPECT_EQ(FixedCopyPath(R"(C:\a.swf)"), R"(C:\Fixed_a.swf)");
  EXPECT_EQ(FixedCopyPath(R"(\\server\share\映像.swf)"), R"(\\server\share\Fixed_映像.swf)");
  EXPECT_EQ(FileNamePart("C:/dir/a.swf"), "a.swf");
#else
  EXPECT_EQ(FixedCopyPath(R"(C:\a.swf)"), R"(Fixed_C:\a.swf)");
  EXPECT_EQ(FixedCopyPath("/srv/映像.swf"), "/srv/Fixed_映像.swf");
  EXPECT_EQ(FileNamePart("C:/dir/a.swf"), "a.swf");
#endif
}

}  // namespace
}  // namespace sorvane
