// The folder search: what it takes, what it leaves out and why, and file identity.
#include "file/input_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file/swf_file.h"
#include "platform/file_io.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

std::vector<std::string> Relatives(const SearchResult& result) {
  std::vector<std::string> out;
  for (const FoundInput& input : result.inputs) out.push_back(input.relative.generic_string());
  return out;
}

TEST(SearchInputs, FixedAndHiddenNamesAreLeftOutAndCounted) {
  TempDir dir;
  fs::create_directories(dir / "m/sub");
  fs::create_directories(dir / "m/.cache");
  fs::create_directories(dir / "m/Fixed_dir");
  for (const char* name : {"m/a.swf", "m/Fixed_a.swf", "m/.h.swf", "m/.cache/c.swf", "m/sub/B.SWF",
                           "m/Fixed_dir/d.swf", "m/notes.txt", "m/.profile"}) {
    WriteFile(dir / name, Bytes{1});
  }
  const SearchResult plain = SearchInputs({dir / "m"});
  // A folder named Fixed_ is no copy: it is entered.
  EXPECT_EQ(Relatives(plain), (std::vector<std::string>{"Fixed_dir/d.swf", "a.swf", "sub/B.SWF"}));
  // .profile and notes.txt would never be taken: they are not counted.
  EXPECT_EQ(plain.leftOut, (LeftOut{.fixed = 1, .hidden = 2, .links = 0}));

  const SearchResult all = SearchInputs({dir / "m"}, {.includeFixed = true, .hidden = true});
  EXPECT_EQ(Relatives(all), (std::vector<std::string>{".cache/c.swf", ".h.swf", "Fixed_a.swf", "Fixed_dir/d.swf",
                                                      "a.swf", "sub/B.SWF"}));
  EXPECT_EQ(all.leftOut, LeftOut{});
}

TEST(TakeOutRepeats, AFileNamedTwiceIsKeptOnceByItsIdentity) {
  TempDir dir;
  fs::create_directories(dir / "a");
  WriteFile(dir / "a/m.swf", Bytes{1});
  WriteFile(dir / "a/n.swf", Bytes{1});  // the same bytes, another file
  std::vector<FoundInput> inputs;
  for (const fs::path& path : {dir / "a/m.swf", dir / "a/n.swf", dir / "a/m.swf", dir / "a/../a/m.swf",
                               dir / "missing.swf", dir / "missing.swf"}) {
    inputs.push_back({path, path.filename(), std::nullopt});
  }
  const std::vector<RepeatedInput> repeats = TakeOutRepeats(inputs);
  std::vector<fs::path> kept;
  for (const FoundInput& input : inputs) kept.push_back(input.path);
  // What cannot be looked at keeps both its lines.
  EXPECT_EQ(kept, (std::vector<fs::path>{dir / "a/m.swf", dir / "a/n.swf", dir / "missing.swf", dir / "missing.swf"}));
  ASSERT_EQ(repeats.size(), 2u);
  EXPECT_EQ(repeats[0].input.path, dir / "a/m.swf");
  EXPECT_EQ(repeats[1].input.path, dir / "a/../a/m.swf");
  EXPECT_EQ(repeats[1].first, dir / "a/m.swf");
}

TEST(MirroredListedPath, KeepsTheWholePathAsCpParentsDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/m.swf", "a/m.swf"},
      {"./a/./m.swf", "a/m.swf"},
      {"a/../b/m.swf", "b/m.swf"},
      {"../m.swf", "m.swf"},  // climbs out of the list's folder: only its name
      {"a/../../m.swf", "m.swf"},
#ifdef _WIN32
      {"C:\\games\\m.swf", "C/games/m.swf"},
      {"D:/games/../other/m.swf", "D/other/m.swf"},
      {"\\\\server\\share\\m.swf", "server/share/m.swf"},

#else
      {"/srv/games/a/m.swf", "srv/games/a/m.swf"},
      {"/srv/games/../other/m.swf", "srv/other/m.swf"},
      {"//srv/m.swf", "srv/m.swf"},
      {"/../m.swf", "m.swf"},
#endif
  };
  for (const auto& [listed, mirrored] : cases) {
    EXPECT_EQ(MirroredListedPath(PathFromText(listed)).generic_string(), mirrored) << listed;
  }
#ifdef _WIN32
  // Rooted on the current drive: that drive's letter comes first.
  std::string drive = PathText(std::filesystem::current_path().root_name());
  std::erase(drive, ':');
  EXPECT_EQ(MirroredListedPath("\\games\\m.swf").generic_string(), drive + "/games/m.swf");
#endif
}

TEST(FileIdentity, HardLinksShareItAndCopiesDoNot) {
  TempDir dir;
  WriteFile(dir / "a.swf", Bytes{1, 2});
  WriteFile(dir / "b.swf", Bytes{1, 2});
  fs::create_hard_link(dir / "a.swf", dir / "hard.swf");
  fs::create_directory(dir / "d");
  const std::optional<FileIdentity> a = IdentityOf(dir / "a.swf");
  ASSERT_TRUE(a);
  EXPECT_EQ(IdentityOf(dir / "hard.swf"), a);
  EXPECT_EQ(IdentityOf(dir / "d/../a.swf"), a);
  EXPECT_NE(IdentityOf(dir / "b.swf"), a);
  EXPECT_TRUE(IdentityOf(dir / "d"));
  EXPECT_FALSE(IdentityOf(dir / "missing.swf"));
}

#ifndef _WIN32
// Links laid in a shared folder: a search does not follow them, as find
// does not without -L, and says how many it left out.
TEST(SearchInputs, LinksAreLeftOutUnlessFollowed) {
  TempDir dir;
  fs::create_directories(dir / "shared/sub");
  fs::create_directories(dir / "private");
  WriteFile(dir / "private/secret.swf", Bytes{1});
  WriteFile(dir / "shared/own.swf", Bytes{1});
  fs::create_symlink("../private/secret.swf", dir / "shared/looks-harmless.swf");
  fs::create_symlink("../private", dir / "shared/folder-link");
  fs::create_symlink("nowhere.swf", dir / "shared/broken.swf");
  fs::create_symlink("../private/secret.swf", dir / "shared/link.txt");  // would not be taken anyway
  // A link back up: followed, it would enter the search again and again.
  fs::create_symlink("..", dir / "shared/sub/up");

  const SearchResult plain = SearchInputs({dir / "shared"});
  EXPECT_EQ(Relatives(plain), (std::vector<std::string>{"own.swf"}));
  EXPECT_EQ(plain.leftOut, (LeftOut{.links = 4}));

  const SearchResult followed = SearchInputs({dir / "shared"}, {.followLinks = true});
  EXPECT_EQ(Relatives(followed), (std::vector<std::string>{"broken.swf", "folder-link/secret.swf",
                                                           "looks-harmless.swf", "own.swf"}));
  EXPECT_EQ(followed.leftOut, (LeftOut{.loops = 1}));

  // A link named as an argument is the user's own choice: it is followed.
  const SearchResult given = SearchInputs({dir / "shared/looks-harmless.swf", dir / "shared/folder-link"});
  EXPECT_EQ(Relatives(given), (std::vector<std::string>{"looks-harmless.swf", "secret.swf"}));
  EXPECT_EQ(given.leftOut, LeftOut{});
}

TEST(FileIdentity, ALinkHasItsTargets) {
  TempDir dir;
  WriteFile(dir / "a.swf", Bytes{1});
  fs::create_symlink("a.swf", dir / "l.swf");
  EXPECT_EQ(IdentityOf(dir / "l.swf"), IdentityOf(dir / "a.swf"));
}
#endif

}  // namespace
}  // namespace sorvane
