// File layer for Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace sorvane {

std::optional<ErrorReason> ReasonOf(unsigned long error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ErrorReason::kNotFound;
    case EACCES:
    case EPERM: return ErrorReason::kAccessDenied;
    case EISDIR: return ErrorReason::kIsFolder;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return ErrorReason::kNoSpace;
    case EROFS: return ErrorReason::kReadOnly;
    case ENAMETOOLONG: return ErrorReason::kNameTooLong;
    case ELOOP: return ErrorReason::kTooManyLinks;
    case EIO: return ErrorReason::kIoError;
    case EFBIG: return ErrorReason::kFileTooLarge;
    default: return std::nullopt;
  }
}

Message ReasonMessage(unsigned long error) {
  if (const std::optional<ErrorReason> reason = ReasonOf(error)) return Message(ReasonText(*reason));
  return Message::Literal(std::strerror(static_cast<int>(error)));
}

namespace {

[[noreturn]] void Fail(FailureKind kind, int error) {
  throw RepairError(kind, ErrorDetail(static_cast<unsigned long>(error)));
}

// Something on the way to a copy's folder is a file.
[[noreturn]] void FailNotFolder(const std::filesystem::path& path) {
  throw RepairError(FailureKind::kCannotWrite, Message(TextId::kDetailNotFolder, {Message::Literal(path.string())}));
}

// The reason, with the folder it is about.
[[noreturn]] void FailMakeFolder(const std::filesystem::path& folder, int error) {
  const Message reason = ReasonMessage(static_cast<unsigned long>(error));
  throw RepairError(FailureKind::kCannotWrite,
                    Message(TextId::kDetailCannotMakeFolder, {Message::Literal(folder.string()), reason}));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close gave (NFS reports write errors here).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Reads into dst until it is full or the file ends; returns the bytes read.
size_t ReadFully(int fd, uint8_t* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, dst + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(FailureKind::kCannotRead, errno);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// A file name no other writer uses.
std::string TemporaryLeaf() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return ".sorvane-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".tmp";
}


void WriteAll(int fd, std::initializer_list<std::span<const uint8_t>> parts) {
  std::vector<iovec> iov;
  for (const auto& part : parts) {
    if (!part.empty()) iov.push_back({const_cast<uint8_t*>(part.data()), part.size()});
  }
  size_t first = 0;
  while (first < iov.size()) {
    const ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(FailureKind::kCannotWrite, errno);
    }
    auto left = static_cast<size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
}

}  // namespace

MovieFile ReadMovieFile(const std::filesystem::path& path, MemoryBudget* budget) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) Fail(FailureKind::kCannotOpen, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Fail(FailureKind::kCannotOpen, errno);
  if (S_ISDIR(st.st_mode)) Fail(FailureKind::kCannotOpen, EISDIR);
  if (!S_ISREG(st.st_mode)) throw RepairError(FailureKind::kCannotOpen, Message(TextId::kDetailNotRegularFile));
  if (st.st_size > kMaxBufferSize) throw RepairError(FailureKind::kTooLarge);
  ::fcntl(fd.get(), F_SETFL, 0);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  MovieFile file;
  file.permissions = static_cast<uint32_t>(st.st_mode & 0777);
  file.body.SetBudget(budget);
  file.header.ResizeForOverwrite(8);
  file.header.ResizeForOverwrite(static_cast<int32_t>(ReadFully(fd.get(), file.header.Data(), 8)));
  if (file.header.Size() < 8) return file;

  // The size is a hint: a file that changes while it is read is taken as read.
  const int64_t expected = std::max<int64_t>(0, st.st_size - 8);
  file.body.ResizeForOverwrite(static_cast<int32_t>(expected));
  size_t got = ReadFully(fd.get(), file.body.Data(), static_cast<size_t>(expected));
  file.body.ResizeForOverwrite(static_cast<int32_t>(got));
  if (got == static_cast<size_t>(expected)) {
    std::array<uint8_t, 65536> more{};
    for (;;) {
      const size_t n = ReadFully(fd.get(), more.data(), more.size());
      if (n == 0) break;
      if (static_cast<int64_t>(file.body.Size()) + n > kMaxBufferSize - 8) {
        throw RepairError(FailureKind::kTooLarge);
      }
      file.body.Append(std::span<const uint8_t>(more.data(), n));
    }
  }
  return file;
}

void WriteFileAtomically(const std::filesystem::path& path,
                         std::initializer_list<std::span<const uint8_t>> parts, const WriteOptions& options) {
  PrepareFileAtomically(path, parts, options).Commit();
}

void CheckCanCreate(const std::filesystem::path& path) {
  struct stat st {};
  // A link at the name is replaced by the copy, even a link to a folder.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(FailureKind::kCannotWrite, EISDIR);
  // The folder that would hold the file, or the nearest one above it that
  // exists when the folders are still to be made (a file in the way of one
  // is then found as CreateFolders finds it).
  std::filesystem::path folder = path.parent_path();
  for (;;) {
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    if (::stat(name.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) FailNotFolder(name);
      if (::faccessat(AT_FDCWD, name.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        Fail(FailureKind::kCannotWrite, errno);
      }
      return;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || folder.empty() || folder == folder.parent_path()) {
      Fail(FailureKind::kCannotWrite, errno);
    }
    folder = folder.parent_path();
  }
}

void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since those below it are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) std::_Exit(2);  // no null device: nothing safe to write to
  }
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      // Some systems refuse more than their own cap (macOS: OPEN_MAX).
#ifdef OPEN_MAX
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, OPEN_MAX);
      ::setrlimit(RLIMIT_NOFILE, &limit);
#endif
    }
  }
}

size_t OpenFileRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const size_t most = limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(limit.rlim_cur);
  // The descriptors open now, as the system lists them ("." and ".." and
  // the listing's own descriptor aside).
  size_t open = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) dir = ::opendir("/dev/fd");
  if (dir == nullptr) return most > 16 ? most - 16 : 0;  // nothing to count with: a guess
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(dir);
  open = open > 0 ? open - 1 : 0;
  return most > open ? most - open : 0;
}

std::vector<uint8_t> ReadFileHead(const std::filesystem::path& path, size_t size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::vector<uint8_t> head(size);
  ssize_t n;
  do {
    n = ::pread(fd.get(), head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

std::filesystem::path LongPathForm(const std::filesystem::path& path) { return path; }

std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) Fail(FailureKind::kCannotOpen, errno);
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) Fail(FailureKind::kCannotOpen, errno);
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    const bool link = type == DT_LNK;
    if (link) {
      type = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 ? DT_UNKNOWN
             : S_ISDIR(st.st_mode)                              ? DT_DIR
             : S_ISREG(st.st_mode)                              ? DT_REG
                                                                : DT_UNKNOWN;
    }
    const fs::file_type kind = type == DT_DIR   ? fs::file_type::directory
                               : type == DT_REG ? fs::file_type::regular
                                                : fs::file_type::unknown;
    entries.push_back({fs::path(std::string(name)), kind, link});
  }
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path, bool followLink) {
  struct stat st {};
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string ErrorText(int error) { return std::strerror(error); }

namespace {

[[noreturn]] void FailRecord(int error) { throw std::system_error(error, std::system_category()); }

// What path leads to once every link at its end is followed, whether or not
// the last one leads to anything.
std::filesystem::path FollowLinks(std::filesystem::path path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == 40) FailRecord(ELOOP);
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) FailRecord(errno);
    target.resize(static_cast<size_t>(n));
    const std::filesystem::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

}  // namespace

struct RecordFile::State {
  int fd = -1;
  bool owned = true;   // standard output is not closed
  int folder = -1;     // the folder Open made the file in
  std::string name;    // its name there
  std::filesystem::path path;
  bool regular = false;

  ~State() {
    if (owned && fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
  }
};

RecordFile::RecordFile() noexcept = default;
RecordFile::~RecordFile() = default;
RecordFile::RecordFile(RecordFile&& other) noexcept = default;
RecordFile& RecordFile::operator=(RecordFile&& other) noexcept = default;

RecordFile RecordFile::Open(const std::filesystem::path& path) {
  RecordFile record;
  record.state_ = std::make_unique<State>();
  State* file = record.state_.get();
  file->path = path;
  // What exists (a file, a device, a pipe) is opened as the system resolves
  // the path; nothing is truncated before the caller's checks.
  file->fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (file->fd < 0 && errno == ENOENT) {
    // Missing, or a link to a file not made yet, which writing would make:
    // the file is made at the end of the links, in a folder held open, so
    // that a refused report can be taken back without touching anything else.
    const std::filesystem::path target = FollowLinks(path);
    const std::filesystem::path parent = target.parent_path();
    file->folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file->folder < 0) FailRecord(errno);
    file->name = target.filename().string();
    if (file->name.empty()) FailRecord(EISDIR);
    file->fd = ::openat(file->folder, file->name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (file->fd >= 0) {
      record.created_ = true;
    } else if (errno == EEXIST) {
      file->fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);  // made by someone else meanwhile
    }
  }
  if (file->fd < 0) FailRecord(errno);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) FailRecord(errno);
  file->regular = S_ISREG(st.st_mode);
  record.identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return record;
}

RecordFile RecordFile::StandardOutput() {
  RecordFile record;
  record.state_ = std::make_unique<State>();
  State* file = record.state_.get();
  file->fd = STDOUT_FILENO;
  file->owned = false;
  struct stat st {};
  if (::fstat(file->fd, &st) == 0) {
    file->regular = S_ISREG(st.st_mode);
    record.identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  return record;
}

std::string RecordFile::Head(size_t count) const {
  if (state_ == nullptr || !state_->regular || created_) return {};
  Fd fd(::open(state_->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} != identity_) {
    return {};
  }
  std::string head(count, '\0');
  const ssize_t n = ::pread(fd.get(), head.data(), count, 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

void RecordFile::Discard() {
  const std::unique_ptr<State> file = std::move(state_);
  const bool made = std::exchange(created_, false);
  struct stat st {};
  if (file != nullptr && made && ::fstatat(file->folder, file->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == identity_) {
    ::unlinkat(file->folder, file->name.c_str(), 0);
  }
}

int RecordFile::Accept() {
  if (state_ == nullptr) return EBADF;
  if (state_->folder >= 0) ::close(std::exchange(state_->folder, -1));
  if (!state_->regular || created_ || !state_->owned) return 0;
  if (::ftruncate(state_->fd, 0) != 0 || ::lseek(state_->fd, 0, SEEK_SET) != 0) return errno;
  return 0;
}

int RecordFile::Append(std::string_view record) {
  if (state_ == nullptr) return EBADF;
  const int fd = state_->fd;
  // Where this record starts: the end of the last whole one, also when
  // others write to the same open file (standard output and error joined).
  off_t start = -1;
  if (state_->regular) {
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    start = flags >= 0 && (flags & O_APPEND) != 0 ? (::fstat(fd, &st) == 0 ? st.st_size : -1)
                                                  : ::lseek(fd, 0, SEEK_CUR);
  }
  size_t done = 0;
  int error = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error != 0 && done > 0 && start >= 0 && ::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
  return error;
}

void CreateFolders(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) FailNotFolder(folder);
    return;
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) CreateFolders(parent);
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) FailMakeFolder(folder, errno);
}

// Copies below a folder held by its descriptor.

struct FolderAccess {
  static int Fd(const FolderHandle& folder) { return folder.fd_; }
  static FolderHandle Adopt(int fd) {
    FolderHandle folder;
    folder.fd_ = fd;
    return folder;
  }
};

namespace {

// The folder name in the folder dir, entered without following a link;
// -1 when it is missing and not to be made.
int EnterAt(int dir, const std::filesystem::path& name, bool create, const std::filesystem::path& shown) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), kFlags);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == ENOENT) {
      if (!create) return -1;
      if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) FailMakeFolder(shown, errno);
      continue;  // made (by this thread or another): entered as any folder is
    }
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        throw RepairError(FailureKind::kCannotWrite,
                          Message(TextId::kDetailThroughLink, {Message::Literal(shown.string())}));
      }
      FailNotFolder(shown);
    }
    Fail(FailureKind::kCannotWrite, error);
  }
}

long NameMax(int dir) {
  const long max = ::fpathconf(dir, _PC_NAME_MAX);
  return max > 0 ? max : 255;
}

// Whether an unnamed file can be made in dir (the way a copy starts): 0,
// or the errno that making it gave; -1 when the system has no unnamed files.
int TryUnnamedFile(int dir, mode_t mode, int* fd) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) == 0) {
    *fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (*fd >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
#endif
  (void)dir;
  (void)mode;
  *fd = -1;
  return -1;
}

// What the rename that gives a copy its name would refuse, asked before
// anything is written: a name longer than the folder's file system takes,
// a folder at the name, or another user's entry at it in a sticky folder
// (only that user, the folder's owner or a privileged process may replace it).
void CheckName(int dir, const std::filesystem::path& name) {
  if (static_cast<long>(name.native().size()) > NameMax(dir)) Fail(FailureKind::kCannotWrite, ENAMETOOLONG);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) Fail(FailureKind::kCannotWrite, EISDIR);
  struct stat folder {};
  const uid_t self = ::geteuid();
  if (::fstat(dir, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && self != 0 && st.st_uid != self &&
      folder.st_uid != self) {
    Fail(FailureKind::kCannotWrite, EPERM);
  }
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
bool FolderHandle::valid() const { return fd_ >= 0; }

FolderHandle FolderHandle::Open(const std::filesystem::path& path) {
  const std::string name = path.empty() ? std::string(".") : path.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) FailNotFolder(name);
    Fail(FailureKind::kCannotWrite, errno);
  }
  return FolderAccess::Adopt(fd);
}

FolderHandle FolderHandle::Enter(const std::filesystem::path& name, bool create,
                                 const std::filesystem::path& shown) const {
  const int fd = EnterAt(fd_, name, create, shown);
  return fd < 0 ? FolderHandle() : FolderAccess::Adopt(fd);
}

void CheckCopyPlace(const CopyPlace& place) {
  const int dir = FolderAccess::Fd(place.folder);
  const long nameMax = NameMax(dir);
  if (!place.missing.empty()) {
    // The folders would be made in dir, then the copy in the last of them.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) Fail(FailureKind::kCannotWrite, errno);
    for (const std::filesystem::path& folder : place.missing) {
      if (static_cast<long>(folder.native().size()) > nameMax) Fail(FailureKind::kCannotWrite, ENAMETOOLONG);
    }
    if (static_cast<long>(place.name.native().size()) > nameMax) Fail(FailureKind::kCannotWrite, ENAMETOOLONG);
    return;
  }
  // In the order the write meets them: the name, then the unnamed file.
  CheckName(dir, place.name);
  int fd = -1;
  const int made = TryUnnamedFile(dir, 0600, &fd);
  if (fd >= 0) ::close(fd);
  if (made > 0) Fail(FailureKind::kCannotWrite, made);
  if (made < 0 && ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) Fail(FailureKind::kCannotWrite, errno);
}

struct PendingCopy::State {
  CopyPlace place;
  int fd = -1;            // the unnamed file, or -1 once it has been closed
  std::string temporary;  // the temporary name in the place's folder, when the file has one
  FileIdentity identity;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) ::unlinkat(FolderAccess::Fd(place.folder), temporary.c_str(), 0);
  }
};

PendingCopy::PendingCopy() noexcept = default;
PendingCopy::~PendingCopy() = default;
PendingCopy::PendingCopy(PendingCopy&& other) noexcept = default;
PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept = default;
const FileIdentity& PendingCopy::identity() const { return state_->identity; }
std::optional<FileIdentity> PendingCopy::standing() const { return IdentityAtPlace(state_->place); }

PendingCopy PrepareCopy(CopyPlace place, std::initializer_list<std::span<const uint8_t>> parts,
                        const WriteOptions& options) {
  if (!place.missing.empty()) Fail(FailureKind::kCannotWrite, ENOENT);
  const int dir = FolderAccess::Fd(place.folder);
  CheckName(dir, place.name);
  const mode_t mode = static_cast<mode_t>(options.permissions & 0777);
  auto state = std::make_unique<PendingCopy::State>();
  state->place = std::move(place);
  // An unnamed file in the copy's folder: if the process dies before it
  // gets its name, nothing is left behind. It is named through /proc.
  const int made = TryUnnamedFile(dir, mode, &state->fd);
  if (made > 0) Fail(FailureKind::kCannotWrite, made);
  const bool unnamed = state->fd >= 0;
  if (!unnamed) {
    std::string temporary = TemporaryLeaf();
    state->fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (state->fd < 0) Fail(FailureKind::kCannotWrite, errno);
    state->temporary = std::move(temporary);
  }
  WriteAll(state->fd, parts);
  // The data (and the size that reads it back) on the disk before the
  // name: copies written by several threads flush at the same time, and
  // the file system joins their flushes into the same journal commits.
  if (::fdatasync(state->fd) != 0) Fail(FailureKind::kCannotWrite, errno);
  struct stat st {};
  if (::fstat(state->fd, &st) != 0) Fail(FailureKind::kCannotWrite, errno);
  state->identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!unnamed) {
    // A named temporary waits closed, so that waiting copies hold fewer descriptors.
    const int fd = std::exchange(state->fd, -1);
    if (::close(fd) != 0) Fail(FailureKind::kCannotWrite, errno);
  }
  PendingCopy copy;
  copy.state_ = std::move(state);
  return copy;
}

void PendingCopy::Commit() {
  const std::unique_ptr<State> state = std::move(state_);
  const int dir = FolderAccess::Fd(state->place.folder);
  const char* name = state->place.name.c_str();
  if (state->fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(state->fd);
    // While nothing has the copy's name, the copy takes it in one step, so
    // that it never has another name a kill could leave behind.
    if (::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0) {
      const int fd = std::exchange(state->fd, -1);
      if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(dir, name, 0);
        Fail(FailureKind::kCannotWrite, error);
      }
      return;
    }
    if (errno != EEXIST) Fail(FailureKind::kCannotWrite, errno);
    // An earlier copy (or a link) has the name: it is replaced whole by a
    // rename from a temporary name.
    std::string temporary = TemporaryLeaf();
    if (::linkat(AT_FDCWD, self.c_str(), dir, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      Fail(FailureKind::kCannotWrite, errno);
    }
    state->temporary = std::move(temporary);
    const int fd = std::exchange(state->fd, -1);
    if (::close(fd) != 0) Fail(FailureKind::kCannotWrite, errno);
  }
  if (::renameat(dir, state->temporary.c_str(), dir, name) != 0) Fail(FailureKind::kCannotWrite, errno);
  state->temporary.clear();
  // The directory is not flushed: after a crash the name is either the old
  // file's or the new one's, and the new one's data reached the disk before
  // it took the name.
}

bool CopyStandsNewer(const CopyPlace& place, const std::filesystem::path& input) {
  if (!place.missing.empty()) return false;
  struct stat copy {};
  struct stat original {};
  if (::fstatat(FolderAccess::Fd(place.folder), place.name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(copy.st_mode) || ::stat(input.c_str(), &original) != 0) {
    return false;
  }
  if (copy.st_mtim.tv_sec != original.st_mtim.tv_sec) return copy.st_mtim.tv_sec > original.st_mtim.tv_sec;
  return copy.st_mtim.tv_nsec > original.st_mtim.tv_nsec;
}

std::optional<FileIdentity> IdentityAtPlace(const CopyPlace& place) {
  struct stat st {};
  if (::fstatat(FolderAccess::Fd(place.folder), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace sorvane
