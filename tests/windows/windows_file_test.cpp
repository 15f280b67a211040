// The file layer as Windows code: wide-character names, drive roots, and the
// executables' resources. Run under Wine by the Windows build's tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "file/swf_file.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::testing;

// The fill count 1 is in the extended form, FF 01 00: the marker, then the count as two bytes with
// the low one first. The line count 0 already takes a single byte.
const Tag kBroken{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
// What the repair must make of kBroken: the same shape with its fill count in one byte.
const Tag kFixed{32, Shape3Body({0x01}, 1, {0x00}, 0)};
const Tag kEnd{0, {}};

TEST(WindowsFiles, JapaneseNamesGoThroughTheWideApi) {
  TempDir dir;
  const fs::path folder = dir.path() / L"映像フォルダ";
  fs::create_directory(folder);
  WriteFile(folder / L"テスト動画.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  RecordingLog log;
  EXPECT_EQ(FixSwfFile(folder / L"テスト動画.swf", log).outcome, FileOutcome::kRepaired);
  // Two other log lines come before the one that names the input, hence index 2; the name of the
  // copy must close the log.
  EXPECT_EQ(log.Lines()[2], "読込：[テスト動画.swf]");
  EXPECT_EQ(log.Lines().back(), "書出：[Fixed_テスト動画.swf]");
  EXPECT_EQ(ReadFile(folder / L"Fixed_テスト動画.swf"), MakeMovie(PlainBody({kFixed, kEnd})));
}

// A file in a root has no named folder above it, so the copy's path must be built from the root
// itself. Skipped unless the environment names a root.
TEST(WindowsFiles, FileInADrivesRootLandsInThatRoot) {
  const char* root = std::getenv("SORVANE_TEST_ROOT");  // a drive's root, such as "S:\"
  if (root == nullptr) GTEST_SKIP() << "SORVANE_TEST_ROOT names no drive root";
  const fs::path movie = fs::path(root) / L"root.swf";
  WriteFile(movie, MakeMovie(PlainBody({kBroken, kEnd})));
  RecordingLog log;
  EXPECT_EQ(FixSwfFile(movie, log).outcome, FileOutcome::kRepaired) << log.text;
  const fs::path copy = fs::path(root) / L"Fixed_root.swf";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(ReadFile(copy), MakeMovie(PlainBody({kFixed, kEnd})));
  // No TempDir stands behind a drive's root, so the test removes both files itself.
  fs::remove(movie);
  fs::remove(copy);
}

TEST(WindowsFiles, ForwardSlashesAreAccepted) {
  TempDir dir;
  WriteFile(dir.path() / L"fwd.swf", MakeMovie(PlainBody({kBroken, kEnd})));
  std::string text = PathText(dir.path() / L"fwd.swf");
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  RecordingLog log;
  EXPECT_EQ(FixSwfFile(PathFromText(text), log).outcome, FileOutcome::kRepaired) << log.text;
  EXPECT_TRUE(fs::exists(dir.path() / L"Fixed_fwd.swf"));
}

// The resources that Explorer and the window show.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("SORVANE_EXE");
    if (exe == nullptr) GTEST_SKIP() << "SORVANE_EXE names no executable";
    path_ = PathFromText(exe);
    // Mapped for its resources only: none of the executable's code runs and its imports are not
    // loaded.
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when module_ is still null.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // The pointer leads into the mapped module: it is not freed by the caller and ends with
  // TearDown. When nothing is found, size stays as it was.
  const uint8_t* Resource(LPCWSTR type, LPCWSTR name, DWORD* size) {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return nullptr;
    *size = SizeofResource(module_, found);
    return static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
  }
  // Reads one string of the version block under language 0411 and code page 04B0 (1200), the pair
  // the Translation entry must name. The bracketed results make a failed comparison show which
  // step found nothing.
  std::wstring Version(const wchar_t* key) {
    DWORD ignored = 0;
    std::vector<uint8_t> info(GetFileVersionInfoSizeW(path_.c_str(), &ignored));
    if (info.empty() || !GetFileVersionInfoW(path_.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
      return L"(none)";
    }
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041104B0\\") + key;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length)) return L"(missing)";
    // The value points into info, so it is copied into the returned string before info goes.
    return static_cast<const wchar_t*>(value);
  }

  fs::path path_;
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// With packing of 2 an entry takes 14 bytes, as it is stored; the default alignment would pad it
// to 16, and every entry after the first would be read from the wrong place.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(Resources, IconHoldsExactlyItsFourImages) {
  DWORD size = 0;
  // The first icon group is also the executable's own icon.
  const uint8_t* group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1), &size);
  ASSERT_NE(group, nullptr);
  // The group starts with three WORDs, the count being the third, at offset 4; the entries follow
  // from offset 6.
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  ASSERT_EQ(count, 4);
  struct Expected {
    int side, colours, bits;
  };
  // In the order stored. An 8-bit image has 256 colours, which a BYTE cannot hold, so its entry
  // says 0.
  const Expected expected[] = {{32, 16, 4}, {32, 0, 8}, {16, 0, 8}, {16, 16, 4}};
  for (int i = 0; i < 4; ++i) {
    GroupIconEntry entry;
    // Entry 1 starts at 6 + 14 = 20. Copied out because the entries' DWORDs need not be aligned.
    std::memcpy(&entry, group + 6 + i * sizeof(GroupIconEntry), sizeof entry);
    EXPECT_EQ(entry.width, expected[i].side) << i;
    EXPECT_EQ(entry.height, expected[i].side) << i;
    EXPECT_EQ(entry.colours, expected[i].colours) << i;
    DWORD imageSize = 0;
    const uint8_t* image = Resource(RT_ICON, MAKEINTRESOURCEW(entry.id), &imageSize);
    ASSERT_NE(image, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, image, sizeof header);
    EXPECT_EQ(header.biBitCount, expected[i].bits) << i;
    EXPECT_EQ(header.biWidth, expected[i].side) << i;
  }
}

TEST_F(Resources, VersionInformationIsJapanese) {
  DWORD ignored = 0;
  std::vector<uint8_t> info(GetFileVersionInfoSizeW(path_.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0411);  // Japanese
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);    // Unicode
  const std::wstring file = path_.filename().wstring();
  // Drops the four characters of the extension, ".exe".
  const std::wstring internal = file.substr(0, file.size() - 4);
  EXPECT_EQ(Version(L"ProductName"), L"Sorvane");
  // The CMake project's version, as text and as the four numbers Explorer shows.
  EXPECT_EQ(Version(L"FileVersion"), L"" SORVANE_VERSION);
  EXPECT_EQ(Version(L"ProductVersion"), L"" SORVANE_VERSION);
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The macro expands to a comma-separated list. Each half of the fixed version packs two numbers:
  // 1, 2 would give 0x00010002.
  const DWORD numbers[] = {SORVANE_RC_VERSION};
  EXPECT_EQ(fixed->dwFileVersionMS, numbers[0] << 16 | numbers[1]);
  EXPECT_EQ(fixed->dwFileVersionLS, numbers[2] << 16 | numbers[3]);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(Version(L"InternalName"), internal);
  EXPECT_EQ(Version(L"OriginalFilename"), file);
  // Position 0 means the description begins with "SWF".
  EXPECT_EQ(Version(L"FileDescription").find(L"SWF"), 0u);
}

}  // namespace
}  // namespace sorvane
