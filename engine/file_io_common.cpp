// The parts of the file layer that are the same on every platform, built on
// the platform's own calls.
#include <system_error>

#include "engine/file_io.h"

namespace sorvane {

namespace fs = std::filesystem;

CopyPlace FindCopyPlace(const fs::path& root, const fs::path& relative, bool create) {
  CopyPlace place;
  place.name = relative.filename();
  if (place.name.empty() || place.name == "." || place.name == "..") {
    throw RepairError(FailureKind::kCannotWrite, "（フォルダーです）");
  }
  if (create) {
    if (!root.empty()) CreateFolders(root);
    place.folder = FolderHandle::Open(root);
  } else {
    // A dry run whose root is still to be made starts from the nearest
    // folder that exists; a file in the way of a folder is found there, as
    // making the folders would find it.
    fs::path existing = root;
    std::vector<fs::path> above;
    for (;;) {
      std::error_code error;
      const bool missing = fs::status(LongPathForm(existing.empty() ? fs::path(".") : existing), error).type() ==
                           fs::file_type::not_found;
      if (!missing || existing.empty() || existing == existing.parent_path()) break;
      above.insert(above.begin(), existing.filename());
      existing = existing.parent_path();
    }
    place.folder = FolderHandle::Open(existing);
    place.missing = std::move(above);
  }
  fs::path shown = root;
  for (const fs::path& part : relative.parent_path()) {
    if (part.empty() || part == ".") continue;
    shown /= part;
    if (part == "..") {
      const std::u8string text = shown.u8string();
      throw RepairError(FailureKind::kCannotWrite,
                        "（出力先の外を指しています：" + std::string(text.begin(), text.end()) + "）");
    }
    if (!place.missing.empty()) {
      place.missing.push_back(part);
      continue;
    }
    FolderHandle next = place.folder.Enter(part, create, shown);
    if (!next.valid()) {
      place.missing.push_back(part);
      continue;
    }
    place.folder = std::move(next);
  }
  return place;
}

}  // namespace sorvane
