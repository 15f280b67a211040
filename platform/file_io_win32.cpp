// File layer for Windows: the wide-character API, so that any file name the
// shell hands over (Japanese ones among them) opens whatever the code page.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_io.h"

namespace sorvane {

std::optional<ErrorReason> ReasonOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE: return ErrorReason::kNotFound;
    case ERROR_ACCESS_DENIED: return ErrorReason::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorReason::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorReason::kNoSpace;
    case ERROR_WRITE_PROTECT: return ErrorReason::kReadOnly;
    case ERROR_FILENAME_EXCED_RANGE: return ErrorReason::kNameTooLong;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE: return ErrorReason::kIoError;
    default: return std::nullopt;
  }
}

Message ReasonMessage(unsigned long error) {
  if (const std::optional<ErrorReason> reason = ReasonOf(error)) return Message(ReasonText(*reason));
  return Message(TextId::kReasonErrorNumber, {Message::Number(static_cast<int64_t>(error))});
}

namespace {

[[noreturn]] void Fail(FailureKind kind, DWORD error) { throw RepairError(kind, ErrorDetail(error)); }

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Something on the way to a copy's folder is a file.
[[noreturn]] void FailNotFolder(const std::filesystem::path& path) {
  throw RepairError(FailureKind::kCannotWrite, Message(TextId::kDetailNotFolder, {Message::Literal(Utf8(path))}));
}

// The reason, with the folder it is about.
[[noreturn]] void FailMakeFolder(const std::filesystem::path& folder, DWORD error) {
  throw RepairError(FailureKind::kCannotWrite,
                    Message(TextId::kDetailCannotMakeFolder, {Message::Literal(Utf8(folder)), ReasonMessage(error)}));
}

// A folder where a file was to be opened or made.
[[noreturn]] void FailIsFolder(FailureKind kind) { throw RepairError(kind, ReasonDetail(ErrorReason::kIsFolder)); }

// The classic limit (MAX_PATH, 260) less room for a file name that is
// added to a folder's path.
constexpr size_t kLongPath = MAX_PATH - 12;

bool IsDirectory(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  bool Close() {
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

size_t ReadFully(HANDLE file, uint8_t* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, dst + done, chunk, &got, nullptr)) Fail(FailureKind::kCannotRead, GetLastError());
    if (got == 0) break;
    done += got;
  }
  return done;
}

void WriteFully(HANDLE file, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) {
      Fail(FailureKind::kCannotWrite, GetLastError());
    }
    done += wrote;
  }
}

}  // namespace

void KeepStandardDescriptorsOpen() {}

void RaiseOpenFileLimit() {}

// A process may hold some sixteen million handles; a run keeps far fewer.
size_t OpenFileRoom() { return size_t{1} << 16; }

std::vector<uint8_t> ReadFileHead(const std::filesystem::path& path, size_t size) {
  Handle file(CreateFileW(LongPathForm(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return {};
  std::vector<uint8_t> head(size);
  DWORD got = 0;
  if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr)) got = 0;
  head.resize(got);
  return head;
}

std::filesystem::path LongPathForm(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < kLongPath || text.starts_with(LR"(\\?\)")) return path;
  // The \\?\ form is taken as it stands, so it must be absolute, with
  // backslashes and no "." or ".." in it: the full path does that.
  const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(text.c_str(), size, full.data(), nullptr));
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path pattern = LongPathForm(folder) / L"*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder that holds nothing at all, not even "." (a drive's root).
    if (error == ERROR_FILE_NOT_FOUND) return {};
    Fail(FailureKind::kCannotOpen, error);
  }
  std::vector<FolderEntry> entries;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool folderEntry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A symbolic link or a junction; the attributes are the link's own, and
    // a directory link says it stands for a folder. Other reparse points (a
    // cloud file's placeholder) are the files they stand for.
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    const fs::file_type kind = folderEntry ? fs::file_type::directory : fs::file_type::regular;
    entries.push_back({fs::path(std::wstring(name)), kind, link});
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) Fail(FailureKind::kCannotOpen, error);
  return entries;
}

MovieFile ReadMovieFile(const std::filesystem::path& given, MemoryBudget* budget) {
  const std::filesystem::path path = LongPathForm(given);
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (IsDirectory(path)) FailIsFolder(FailureKind::kCannotOpen);
    Fail(FailureKind::kCannotOpen, error);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw RepairError(FailureKind::kCannotOpen, Message(TextId::kDetailNotRegularFile));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) Fail(FailureKind::kCannotRead, GetLastError());
  if (size.QuadPart > kMaxBufferSize) throw RepairError(FailureKind::kTooLarge);

  MovieFile movie;
  movie.body.SetBudget(budget);
  movie.header.ResizeForOverwrite(8);
  movie.header.ResizeForOverwrite(static_cast<int32_t>(ReadFully(file.get(), movie.header.Data(), 8)));
  if (movie.header.Size() < 8) return movie;
  const int64_t expected = std::max<int64_t>(0, size.QuadPart - 8);
  movie.body.ResizeForOverwrite(static_cast<int32_t>(expected));
  const size_t got = ReadFully(file.get(), movie.body.Data(), static_cast<size_t>(expected));
  movie.body.ResizeForOverwrite(static_cast<int32_t>(got));
  if (got == static_cast<size_t>(expected)) {
    uint8_t more[65536];
    for (size_t n; (n = ReadFully(file.get(), more, sizeof more)) > 0;) {
      if (static_cast<int64_t>(movie.body.Size()) + static_cast<int64_t>(n) > kMaxBufferSize - 8) {
        throw RepairError(FailureKind::kTooLarge);
      }
      movie.body.Append(std::span<const uint8_t>(more, n));
    }
  }
  return movie;
}

namespace {

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Marks an open file to be deleted when its last handle closes (delete), or
// no longer (keep).
bool SetDeleteOnClose(HANDLE file, bool del) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = del ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path,
                         std::initializer_list<std::span<const uint8_t>> parts, const WriteOptions& options) {
  PrepareFileAtomically(path, parts, options).Commit();
}

void CheckCanCreate(const std::filesystem::path& given) {
  const std::filesystem::path path = LongPathForm(given);
  if (IsDirectory(path)) FailIsFolder(FailureKind::kCannotWrite);
  std::filesystem::path folder = path.parent_path();
  for (;;) {
    const std::filesystem::path name = folder.empty() ? std::filesystem::path(L".") : folder;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) FailNotFolder(name);
      // The one sure test of a folder's access on Windows is to make a file
      // there; this one is gone when its handle closes.
      static thread_local std::mt19937_64 random{std::random_device{}()};
      const std::filesystem::path probe = name / (L".sorvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                                  std::to_wstring(random()) + L".tmp");
      Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (!file.valid()) Fail(FailureKind::kCannotWrite, GetLastError());
      return;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || folder.empty() ||
        folder == folder.parent_path()) {
      Fail(FailureKind::kCannotWrite, error);
    }
    folder = folder.parent_path();
  }
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path, bool followLink) {
  // No access asked: only the file's information is read. Folders open with
  // FILE_FLAG_BACKUP_SEMANTICS; a link at the end is followed unless the
  // reparse point itself is asked for.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle file(CreateFileW(LongPathForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, flags, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::string ErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  const std::u8string utf8 = std::filesystem::path(message).u8string();
  return {utf8.begin(), utf8.end()};
}

namespace {

[[noreturn]] void FailRecord(DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

}  // namespace

struct RecordFile::State {
  HANDLE handle = nullptr;
  bool owned = true;  // standard output is not closed
  std::filesystem::path path;  // in its long form
  bool regular = false;

  ~State() {
    if (owned && handle != nullptr) CloseHandle(handle);
  }
};

RecordFile::RecordFile() noexcept = default;
RecordFile::~RecordFile() = default;
RecordFile::RecordFile(RecordFile&& other) noexcept = default;
RecordFile& RecordFile::operator=(RecordFile&& other) noexcept = default;

RecordFile RecordFile::Open(const std::filesystem::path& given) {
  RecordFile record;
  record.state_ = std::make_unique<State>();
  State* file = record.state_.get();
  file->path = LongPathForm(given);
  // Deletion is not shared: while the report is held, no copy can be
  // renamed over it. A new file is made first (through a link, the link's
  // target), with DELETE so that a report that is then refused can be taken
  // back through the handle, which is the file's and not the link's.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  file->handle = CreateFileW(file->path.c_str(), GENERIC_WRITE | DELETE, kShare, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  record.created_ = file->handle != INVALID_HANDLE_VALUE;
  if (!record.created_) {
    const DWORD made = GetLastError();
    file->handle = CreateFileW(file->path.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file->handle == INVALID_HANDLE_VALUE) {
      const DWORD opened = GetLastError();
      file->handle = nullptr;
      FailRecord(opened == ERROR_FILE_NOT_FOUND && made != ERROR_FILE_EXISTS ? made : opened);
    }
  }
  file->regular = GetFileType(file->handle) == FILE_TYPE_DISK;
  record.identity_ = IdentityOfHandle(file->handle).value_or(FileIdentity{});
  return record;
}

RecordFile RecordFile::StandardOutput() {
  RecordFile record;
  record.state_ = std::make_unique<State>();
  State* file = record.state_.get();
  file->owned = false;
  file->handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (file->handle == INVALID_HANDLE_VALUE) file->handle = nullptr;
  if (file->handle != nullptr) {
    file->regular = GetFileType(file->handle) == FILE_TYPE_DISK;
    record.identity_ = IdentityOfHandle(file->handle).value_or(FileIdentity{});
  }
  return record;
}

std::string RecordFile::Head(size_t count) const {
  if (state_ == nullptr || !state_->regular || created_) return {};
  Handle file(CreateFileW(state_->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || IdentityOfHandle(file.get()) != identity_) return {};
  std::string head(count, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(count), &got, nullptr)) got = 0;
  head.resize(got);
  return head;
}

void RecordFile::Discard() {
  const std::unique_ptr<State> file = std::move(state_);
  const bool made = std::exchange(created_, false);
  if (file != nullptr && made) SetDeleteOnClose(file->handle, true);
}

int RecordFile::Accept() {
  if (state_ == nullptr || state_->handle == nullptr) return ERROR_INVALID_HANDLE;
  if (!state_->owned) return 0;
  if (created_) {
    // Opened again without DELETE, checked to be the same file.
    CloseHandle(std::exchange(state_->handle, nullptr));
    HANDLE handle = CreateFileW(state_->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    state_->handle = handle;
    if (IdentityOfHandle(handle) != identity_) return ERROR_FILE_INVALID;
    return 0;
  }
  if (!state_->regular) return 0;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(state_->handle, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(state_->handle)) {
    return static_cast<int>(GetLastError());
  }
  return 0;
}

int RecordFile::Append(std::string_view record) {
  if (state_ == nullptr || state_->handle == nullptr) return ERROR_INVALID_HANDLE;
  HANDLE handle = state_->handle;
  // Where this record starts: the end of the last whole one.
  LARGE_INTEGER start{};
  const LARGE_INTEGER zero{};
  const bool known = state_->regular && SetFilePointerEx(handle, zero, &start, FILE_CURRENT);
  size_t done = 0;
  DWORD error = 0;
  while (done < record.size()) {
    DWORD wrote = 0;
    if (!WriteFile(handle, record.data() + done, static_cast<DWORD>(record.size() - done), &wrote, nullptr)) {
      error = GetLastError();
      break;
    }
    if (wrote == 0) {
      error = ERROR_WRITE_FAULT;
      break;
    }
    done += wrote;
  }
  if (error != 0 && done > 0 && known && SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) SetEndOfFile(handle);
  return static_cast<int>(error);
}

void CreateFolders(const std::filesystem::path& given) {
  const std::filesystem::path folder = LongPathForm(given);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) FailNotFolder(given);
    return;
  }
  const std::filesystem::path parent = given.parent_path();
  if (!parent.empty() && parent != given) CreateFolders(parent);
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    FailMakeFolder(given, GetLastError());
  }
}

// Copies below a folder held by its handle.

struct FolderAccess {
  static HANDLE Get(const FolderHandle& folder) { return folder.handle_; }
  static const std::filesystem::path& Path(const FolderHandle& folder) { return folder.path_; }
  static FolderHandle Adopt(HANDLE handle, std::filesystem::path path) {
    FolderHandle folder;
    folder.handle_ = handle;
    folder.path_ = std::move(path);
    return folder;
  }
};

namespace {

// Opens a folder to hold it: sharing reading and writing but not deletion,
// so that it cannot be renamed or replaced while held (when someone else
// already holds it for deletion, sharing that too). reparse: the entry
// itself, a link not followed.
HANDLE OpenFolder(const std::filesystem::path& path, bool reparse) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  }
  return handle;
}

std::filesystem::path TemporaryIn(const std::filesystem::path& folder) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return folder / (L".sorvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random()) + L".tmp");
}

// What MoveFileEx would refuse about the name, asked before anything is
// written: a name longer than the volume takes, a folder at the name.
void CheckName(const FolderHandle& folder, const std::filesystem::path& name) {
  DWORD longest = 0;
  if (GetVolumeInformationByHandleW(FolderAccess::Get(folder), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
      longest > 0 && name.native().size() > longest) {
    Fail(FailureKind::kCannotWrite, ERROR_FILENAME_EXCED_RANGE);
  }
  if (IsDirectory(LongPathForm(FolderAccess::Path(folder) / name))) FailIsFolder(FailureKind::kCannotWrite);
}

// The one sure test of a folder's access on Windows is to make a file there;
// this one is gone when its handle closes.
void ProbeFolder(const std::filesystem::path& folder) {
  Handle file(CreateFileW(LongPathForm(TemporaryIn(folder)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.valid()) Fail(FailureKind::kCannotWrite, GetLastError());
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (handle_ != nullptr) CloseHandle(handle_);
}
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}
bool FolderHandle::valid() const { return handle_ != nullptr; }

FolderHandle FolderHandle::Open(const std::filesystem::path& given) {
  const std::filesystem::path path = LongPathForm(given.empty() ? std::filesystem::path(L".") : given);
  HANDLE handle = OpenFolder(path, false);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) FailNotFolder(given);
    Fail(FailureKind::kCannotWrite, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    FailNotFolder(given);
  }
  return FolderAccess::Adopt(handle, path);
}

FolderHandle FolderHandle::Enter(const std::filesystem::path& name, bool create,
                                 const std::filesystem::path& shown) const {
  const std::filesystem::path path = LongPathForm(path_ / name);
  if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    FailMakeFolder(shown, GetLastError());
  }
  HANDLE handle = OpenFolder(path, true);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (!create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return {};
    Fail(FailureKind::kCannotWrite, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    if (!read) Fail(FailureKind::kCannotWrite, GetLastError());
    throw RepairError(FailureKind::kCannotWrite, Message(TextId::kDetailThroughLink, {Message::Literal(Utf8(shown))}));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    FailNotFolder(shown);
  }
  return FolderAccess::Adopt(handle, path);
}

void CheckCopyPlace(const CopyPlace& place) {
  if (!place.missing.empty()) {
    ProbeFolder(FolderAccess::Path(place.folder));
    return;
  }
  CheckName(place.folder, place.name);
  ProbeFolder(FolderAccess::Path(place.folder));
}

struct PendingCopy::State {
  CopyPlace place;                  // its folder held, so that it cannot be renamed or replaced
  std::filesystem::path path;       // in its long form
  std::filesystem::path temporary;  // the name the copy waits under
  HANDLE file = INVALID_HANDLE_VALUE;
  // The system deletes the file when its handle closes (the process ends).
  bool deleteOnClose = false;
  FileIdentity identity;

  ~State() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!temporary.empty() && !deleteOnClose) DeleteFileW(temporary.c_str());
  }
};

PendingCopy::PendingCopy() noexcept = default;
PendingCopy::~PendingCopy() = default;
PendingCopy::PendingCopy(PendingCopy&& other) noexcept = default;
PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept = default;
// MoveFileEx over a name, tried again for a while when the system refuses
// it for the moment: a file at the name that another process holds open
// without sharing deletion, or renames over at the same time (two runs on
// one folder), is refused with ERROR_ACCESS_DENIED or
// ERROR_SHARING_VIOLATION until that process lets go. A refusal that lasts
// (a read-only file, a folder, a file held for good) still fails, after
// about a third of a second.
namespace {
bool ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr int kTries = 12;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kTries ||
        IsDirectory(to)) {
      SetLastError(error);
      return false;
    }
    Sleep(static_cast<DWORD>(5 * attempt));
  }
}
}  // namespace

const FileIdentity& PendingCopy::identity() const { return state_->identity; }
std::optional<FileIdentity> PendingCopy::standing() const { return IdentityAtPlace(state_->place); }

// The copy takes the folder's default access, as every new file there does;
// permission bits mean nothing on Windows.
PendingCopy PrepareCopy(CopyPlace place, std::initializer_list<std::span<const uint8_t>> parts, const WriteOptions&) {
  if (!place.missing.empty()) Fail(FailureKind::kCannotWrite, ERROR_PATH_NOT_FOUND);
  CheckName(place.folder, place.name);
  auto state = std::make_unique<PendingCopy::State>();
  const std::filesystem::path& folder = FolderAccess::Path(place.folder);
  state->path = LongPathForm(folder / place.name);
  state->temporary = LongPathForm(TemporaryIn(folder));
  state->place = std::move(place);
  state->file = CreateFileW(state->temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (state->file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    state->temporary.clear();
    Fail(FailureKind::kCannotWrite, error);
  }
  // From here on the temporary file goes with the handle, also when the
  // process is ended while the copy waits for its name.
  state->deleteOnClose = SetDeleteOnClose(state->file, true);
  for (const auto& part : parts) WriteFully(state->file, part);
  if (!FlushFileBuffers(state->file)) Fail(FailureKind::kCannotWrite, GetLastError());
  state->identity = IdentityOfHandle(state->file).value_or(FileIdentity{});
  PendingCopy copy;
  copy.state_ = std::move(state);
  return copy;
}

void PendingCopy::Commit() {
  const std::unique_ptr<State> state = std::move(state_);
  if (state->deleteOnClose) {
    if (!SetDeleteOnClose(state->file, false)) Fail(FailureKind::kCannotWrite, GetLastError());
    state->deleteOnClose = false;
  }
  const bool closed = CloseHandle(state->file) != 0;
  state->file = INVALID_HANDLE_VALUE;
  if (!closed) Fail(FailureKind::kCannotWrite, GetLastError());
  // Replaces the name itself: a link there is replaced, never followed.
  if (!ReplaceName(state->temporary, state->path)) {
    const DWORD error = GetLastError();
    if (IsDirectory(state->path)) FailIsFolder(FailureKind::kCannotWrite);
    Fail(FailureKind::kCannotWrite, error);
  }
  state->temporary.clear();
}

bool CopyStandsNewer(const CopyPlace& place, const std::filesystem::path& input) {
  if (!place.missing.empty()) return false;
  WIN32_FILE_ATTRIBUTE_DATA copy{};
  WIN32_FILE_ATTRIBUTE_DATA original{};
  if (!GetFileAttributesExW(LongPathForm(FolderAccess::Path(place.folder) / place.name).c_str(), GetFileExInfoStandard,
                            &copy) ||
      (copy.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !GetFileAttributesExW(LongPathForm(input).c_str(), GetFileExInfoStandard, &original)) {
    return false;
  }
  return CompareFileTime(&copy.ftLastWriteTime, &original.ftLastWriteTime) > 0;
}

std::optional<FileIdentity> IdentityAtPlace(const CopyPlace& place) {
  Handle file(CreateFileW(LongPathForm(FolderAccess::Path(place.folder) / place.name).c_str(), 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::nullopt;
  return IdentityOfHandle(file.get());
}

}  // namespace sorvane
