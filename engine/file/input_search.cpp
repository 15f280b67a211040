#include "file/input_search.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "file/swf_file.h"
#include "platform/file_io.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFixedPrefix = "Fixed_";

bool EndsWithSwf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return tail == ".swf";
}

class FolderSearch {
 public:
  FolderSearch(const fs::path& root, const SearchOptions& options) : root_(root), options_(options) {}

  std::vector<FoundInput> Run() {
    if (options_.followLinks) {
      if (const std::optional<FileIdentity> identity = IdentityOf(root_)) entered_.insert(*identity);
    }
    Enter(root_);
    std::sort(found_.begin(), found_.end(), [](const FoundInput& a, const FoundInput& b) {
      return PathText(a.path) < PathText(b.path);
    });
    return std::move(found_);
  }
  const LeftOut& leftOut() const { return leftOut_; }

 private:
  // Lists one folder, entering the folders in it. A folder that cannot be
  // listed is reported in place of what it holds.
  void Enter(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    try {
      entries = ListFolder(folder);
    } catch (const RepairError& error) {
      found_.push_back({folder, folder.lexically_relative(root_), error});
      return;
    }
    // In name order, so that of two ways to one folder the same one is taken every time.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
      const fs::path path = folder / entry.name;
      const std::string name = PathText(entry.name);
      const bool isFolder = entry.kind == fs::file_type::directory;
      if (!isFolder && !EndsWithSwf(name)) continue;
      if (!options_.hidden && name.starts_with('.')) {
        ++leftOut_.hidden;
      } else if (entry.link && !options_.followLinks) {
        ++leftOut_.links;
      } else if (isFolder) {
        if (options_.followLinks && !FirstVisit(path)) {
          ++leftOut_.loops;
        } else {
          Enter(path);
        }
      } else if (!options_.includeFixed && name.starts_with(kFixedPrefix)) {
        ++leftOut_.fixed;
      } else {
        // Anything but a folder is listed, so that what cannot be read as
        // a movie (a FIFO, a followed link to nothing) gets its own line
        // rather than no word at all.
        found_.push_back({path, path.lexically_relative(root_), std::nullopt});
      }
    }
  }

  // When links are followed, each folder is entered once: a link that leads
  // back into the folders above it, or to one reached by another way, is not.
  bool FirstVisit(const fs::path& folder) {
    const std::optional<FileIdentity> identity = IdentityOf(folder);
    return !identity || entered_.insert(*identity).second;
  }

  fs::path root_;
  const SearchOptions& options_;
  std::vector<FoundInput> found_;
  LeftOut leftOut_;
  std::set<FileIdentity> entered_;
};

}  // namespace

SearchResult SearchInputs(const std::vector<fs::path>& paths, const SearchOptions& options) {
  SearchResult result;
  for (const fs::path& path : paths) {
    std::error_code error;
    if (!fs::is_directory(LongPathForm(path), error)) {
      result.inputs.push_back({path, path.filename(), std::nullopt});
      continue;
    }
    FolderSearch search(path, options);
    std::vector<FoundInput> found = search.Run();
    result.leftOut += search.leftOut();
    if (found.empty()) result.emptyFolders.push_back(path);
    std::move(found.begin(), found.end(), std::back_inserter(result.inputs));
  }
  return result;
}

fs::path MirroredListedPath(const fs::path& path) {
#ifdef _WIN32
  // A network path: its server and share come first.
  const std::wstring& native = path.native();
  if (native.size() > 2 && (native[0] == L'\\' || native[0] == L'/') && (native[1] == L'\\' || native[1] == L'/') &&
      native[2] != L'?') {
    const fs::path below = fs::path(native.substr(2)).lexically_normal();
    if (below.empty() || *below.begin() == "..") return path.filename();
    return below;
  }
#endif
  // On Windows "\dir\a.swf" and "Z:a.swf" are rooted only in part: the
  // drive they are on, or its folder, makes them whole.
  std::error_code error;
  const fs::path whole = path.has_root_path() ? fs::absolute(path, error) : path;
  const fs::path normal = (error ? path : whole).lexically_normal();
  const fs::path below = path.has_root_path() ? normal.relative_path() : normal;
  if (below.empty() || *below.begin() == "..") return path.filename();
  // The root's name as a folder: "C:" as "C", "\\server" as "server".
  std::string root = PathText(normal.root_name());
  std::erase(root, ':');
  root.erase(0, root.find_first_not_of("/\\"));
  return root.empty() ? below : PathFromText(root) / below;
}

std::vector<RepeatedInput> TakeOutRepeats(std::vector<FoundInput>& inputs) {
  std::vector<RepeatedInput> repeats;
  std::map<FileIdentity, size_t> firstOf;  // index in the list kept
  std::vector<FoundInput> kept;
  kept.reserve(inputs.size());
  for (FoundInput& input : inputs) {
    const std::optional<FileIdentity> identity = input.error ? std::nullopt : IdentityOf(input.path);
    if (identity) {
      const auto [at, fresh] = firstOf.emplace(*identity, kept.size());
      if (!fresh) {
        repeats.push_back({std::move(input), kept[at->second].path});
        continue;
      }
    }
    kept.push_back(std::move(input));
  }
  inputs = std::move(kept);
  return repeats;
}

}  // namespace sorvane
