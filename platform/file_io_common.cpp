// The parts of the file layer that are the same on every platform, built on
// the platform's own calls.
#include <system_error>
#include <utility>

#include "platform/file_io.h"

namespace sorvane {

namespace fs = std::filesystem;

Message ErrorDetail(unsigned long error) { return Message(TextId::kDetail, {ReasonMessage(error)}); }

PendingCopy PrepareFileAtomically(const fs::path& path,
                                  std::initializer_list<std::span<const uint8_t>> parts, const WriteOptions& options) {
  return PrepareCopy(FindCopyPlace(path.parent_path(), path.filename(), true), parts, options);
}

FileIdentity WriteCopy(CopyPlace place, std::initializer_list<std::span<const uint8_t>> parts,
                       const WriteOptions& options) {
  PendingCopy copy = PrepareCopy(std::move(place), parts, options);
  const FileIdentity identity = copy.identity();
  copy.Commit();
  return identity;
}

CopyPlace FindCopyPlace(const fs::path& root, const fs::path& relative, bool create) {
  CopyPlace place;
  place.name = relative.filename();
  if (place.name.empty() || place.name == "." || place.name == "..") {
    throw RepairError(FailureKind::kCannotWrite, ReasonDetail(ErrorReason::kIsFolder));
  }
  // Both runs start from the nearest folder of root that exists, opened as
  // named (a file in the way of a folder is found there), and go on from
  // its descriptor: the real run makes what is missing, root's own folders
  // too, a dry run lists it. So a dry run answers as the real run, and no
  // path longer than the system takes is ever handed to it whole.
  fs::path existing = root;
  std::vector<fs::path> below;  // root's folders that are missing, outermost first
  for (;;) {
    std::error_code error;
    const bool missing = fs::status(LongPathForm(existing.empty() ? fs::path(".") : existing), error).type() ==
                         fs::file_type::not_found;
    if (!missing || existing.empty() || existing == existing.parent_path() || !existing.has_filename()) break;
    below.insert(below.begin(), existing.filename());
    existing = existing.parent_path();
  }
  place.folder = FolderHandle::Open(existing);
  for (const fs::path& part : relative.parent_path()) below.push_back(part);
  fs::path shown = existing;
  for (const fs::path& part : below) {
    if (part.empty() || part == ".") continue;
    shown /= part;
    if (part == "..") {
      const std::u8string text = shown.u8string();
      throw RepairError(FailureKind::kCannotWrite, Message(TextId::kDetailOutsideOutput,
                                                           {Message::Literal(std::string(text.begin(), text.end()))}));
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
