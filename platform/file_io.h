// The platform's file layer: reading a movie file whole, and writing a file
// atomically. Failures raise RepairError with a detail for the log: the
// portable reason of the system's error code, or what is wrong besides.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace sorvane {

// The portable reason of a system error code (errno on POSIX systems,
// GetLastError() on Windows); none for a code without one.
std::optional<ErrorReason> ReasonOf(unsigned long error);

// The reason of a system error code as a text: the portable reason's, or
// for a code without one the system's own words (POSIX: strerror) or its
// number (Windows).
Message ReasonMessage(unsigned long error);

// A failure's detail for a system error code: its reason in parentheses.
Message ErrorDetail(unsigned long error);

struct MovieFile {
  ByteBuffer header;  // the first bytes of the file, up to 8
  ByteBuffer body;    // every byte behind them
  // The file's permission bits (POSIX; 0666 elsewhere), for its copy.
  uint32_t permissions = 0666;
};

// Reads the regular file at path whole and closes it. The body is held
// under budget (null: none) from before it is allocated. Raises kCannotOpen
// (missing, a directory, a device, no permission), kCannotRead, or kTooLarge
// for a file past what the engine can hold.
MovieFile ReadMovieFile(const std::filesystem::path& path, MemoryBudget* budget = nullptr);

struct WriteOptions {
  // Permission bits of the new file, under the process's umask as for any
  // new file (POSIX); the input's, so a private movie's copy stays private.
  uint32_t permissions = 0666;
};

// Writes the parts one after the other into a new file at path: first into a
// temporary file in the same directory, flushed to the disk (so that a write
// error shows here, and the data is on the disk before it has the name),
// which is then renamed over path. path is either left as it was or replaced
// whole; a link at path is replaced, never written through. Threads that
// write at the same time flush at the same time, so a collection is written
// at the disk's pace. Raises kCannotWrite.
void WriteFileAtomically(const std::filesystem::path& path,
                         std::initializer_list<std::span<const uint8_t>> parts, const WriteOptions& options = {});

struct CopyPlace;
struct FileIdentity;

// A copy written whole and flushed to the disk that has no name yet: an
// unnamed file in the copy's folder (on Windows a temporary one that the
// system deletes when its handle closes), so that if the process ends
// before Commit nothing of it is left. Dropped without Commit, it is gone.
class PendingCopy {
 public:
  PendingCopy() noexcept;
  ~PendingCopy();
  PendingCopy(PendingCopy&& other) noexcept;
  PendingCopy& operator=(PendingCopy&& other) noexcept;

  // Not committed yet (and not discarded).
  bool pending() const { return state_ != nullptr; }
  // Gives the copy its name in one step, replacing whole whatever had it (a
  // link there is replaced, never written through). Raises kCannotWrite;
  // either way the copy is no longer pending.
  void Commit();
  // The identity the copy will have (it is the same file once named).
  const FileIdentity& identity() const;
  // The identity of what has the copy's name now, if anything does.
  std::optional<FileIdentity> standing() const;

  struct State;

 private:
  friend PendingCopy PrepareCopy(CopyPlace place, std::initializer_list<std::span<const uint8_t>> parts,
                                 const WriteOptions& options);
  std::unique_ptr<State> state_;
};

// The first half of WriteFileAtomically: the parts written and flushed, the
// name still to be given (PrepareCopy at the place of path). The file holds
// a descriptor (a handle) until it is committed or dropped. Raises kCannotWrite.
PendingCopy PrepareFileAtomically(const std::filesystem::path& path,
                                  std::initializer_list<std::span<const uint8_t>> parts,
                                  const WriteOptions& options = {});

// Raises kCannotWrite when a file could not be created at path: the folder
// that would hold it (or, for a folder not made yet, the nearest one that
// exists) does not take new files, or path names a folder. Creates nothing.
void CheckCanCreate(const std::filesystem::path& path);

// Opens the null device onto each of the standard descriptors 0, 1 and 2
// that the caller left closed (as "program >&-" does), so that no file opened
// later takes one of their numbers and receives what is written to standard
// output or error. Called first thing in main. Does nothing on Windows.
void KeepStandardDescriptorsOpen();

// Raises the soft limit of open files to the hard one (POSIX), so that a run
// may keep many copies waiting for their names open. Does nothing on
// Windows, whose handles have no such limit.
void RaiseOpenFileLimit();

// How many more files (descriptors, handles) this process may open now: the
// soft limit of open files less those open (POSIX); on Windows a large
// fixed number.
size_t OpenFileRoom();

// The first bytes of the regular file at path, up to size of them (a
// movie's header, say): fewer when the file is shorter, none when it cannot
// be opened or read or is no regular file. Never raises.
std::vector<uint8_t> ReadFileHead(const std::filesystem::path& path, size_t size);

// The path in a form the platform opens whatever its length: on Windows a
// path too long for the classic API becomes absolute with the \\?\ prefix
// (\\?\UNC\ for a network path); elsewhere, and for short paths, the path.
std::filesystem::path LongPathForm(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, not its path
  // What the entry is, a link followed: regular, directory, or unknown for
  // anything else (a FIFO, a device, a link to nothing).
  std::filesystem::file_type kind = std::filesystem::file_type::unknown;
  // The entry itself is a symbolic link (on Windows any reparse point: a
  // link or a junction).
  bool link = false;
};

// What the folder holds, in no particular order, without "." and "..".
// Raises kCannotOpen with the platform's reason when it cannot be listed.
std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder);

// Which file a path names, whatever the path's text: two paths with one
// identity reach the same file (a hard link, a link, "a/../a"). The device
// and inode on POSIX, the volume's serial number and the file index on
// Windows.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what path names, a link at its end followed (with
// followLink false, the link itself: the entry a rename at path would
// replace); nullopt when it cannot be looked at (missing, no permission).
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path, bool followLink = true);

// The system's own text for an error number that RecordFile gives.
std::string ErrorText(int error);

// A file that records are appended to, each in one write, held open for the
// whole run: the batch command's report. Since it stays open, no other file
// can take its identity while it is held.
class RecordFile {
 public:
  RecordFile() noexcept;
  ~RecordFile();
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;

  // The file that writing to path writes: a link at its end followed, also
  // one to a file that does not exist yet, which is then made (as is a
  // missing file). Nothing in it is changed yet. Raises std::system_error
  // (its code's value for ErrorText).
  static RecordFile Open(const std::filesystem::path& path);
  // Standard output, not closed with the object.
  static RecordFile StandardOutput();

  // Open made the file.
  bool created() const { return created_; }
  FileIdentity identity() const { return identity_; }
  // Up to count bytes from the start of a regular file that existed, read
  // through a descriptor of its own; empty for anything else or when the
  // file cannot be read.
  std::string Head(size_t count) const;
  // Removes the file when Open made it (a report that is refused); closes it.
  void Discard();
  // Takes the file for the records, once the caller's checks are done: a
  // regular file that existed is emptied, and what Discard needed is let go
  // (on Windows the access to delete it, which others' readers would have to
  // share). Returns 0 or the error number.
  int Accept();
  // Appends record in one write. When the write fails, or a short write
  // cannot be finished, a regular file is cut back to the end of the last
  // whole record. Returns 0 or the error number (errno; on Windows the
  // system's error code).
  int Append(std::string_view record);

  struct State;

 private:
  std::unique_ptr<State> state_;
  bool created_ = false;
  FileIdentity identity_;
};

// Makes the folder and the folders above it that are missing; raises kCannotWrite.
void CreateFolders(const std::filesystem::path& folder);

// A folder held open by its descriptor (its handle on Windows), so that what
// is made in it lands in this very folder whatever becomes of the path that
// led to it. On Windows the handle does not share deletion, so the folder
// cannot be renamed or replaced while it is held.
class FolderHandle {
 public:
  FolderHandle() noexcept = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder at path, links on the way followed (whoever names a folder
  // means what it leads to). Raises kCannotWrite.
  static FolderHandle Open(const std::filesystem::path& path);
  // The folder name in this one, never through a link: a link there, or
  // anything else that is no folder, raises kCannotWrite naming it by
  // shown. With create, a missing folder is made first.
  FolderHandle Enter(const std::filesystem::path& name, bool create, const std::filesystem::path& shown) const;
  bool valid() const;

 private:
  friend struct FolderAccess;
#ifdef _WIN32
  void* handle_ = nullptr;
  std::filesystem::path path_;  // its long form, for the calls that take paths
#else
  int fd_ = -1;
#endif
};

// Where a copy goes: the folder that will hold it, entered from the folder
// the run writes below without following a link, and its name there.
struct CopyPlace {
  FolderHandle folder;
  std::filesystem::path name;
  // Folders still to be made between folder (the deepest one that exists)
  // and the copy, when the place was found without making them.
  std::vector<std::filesystem::path> missing;
};

// The place of root / relative. root (or the nearest folder above it that
// exists) is opened with links followed; each folder below that is entered
// from its descriptor without following one (a link in the way raises
// kCannotWrite naming it, as root / the path up to it). With create,
// missing folders are made (root's own too); without, they are listed in
// missing. Raises kCannotWrite.
CopyPlace FindCopyPlace(const std::filesystem::path& root, const std::filesystem::path& relative, bool create);

// Raises kCannotWrite for the reason the copy could not be written at
// place, as WriteCopy would give it: a name longer than the file system
// takes, a folder at the name, another user's entry at the name of a folder
// with the sticky bit (which only its owner may replace), a folder that
// takes no new files. Leaves nothing behind.
void CheckCopyPlace(const CopyPlace& place);

// Writes the parts as the copy at place, as WriteFileAtomically does at a
// path, but leaves it without its name: a PendingCopy that holds the
// place's folder, and takes the name in it from that folder's descriptor.
// What CheckCopyPlace finds about the name is found before anything is
// written. Raises kCannotWrite.
PendingCopy PrepareCopy(CopyPlace place, std::initializer_list<std::span<const uint8_t>> parts,
                        const WriteOptions& options = {});

// PrepareCopy and Commit: whole or not at all, the data flushed before it
// has the name, a link or an earlier file at the name replaced, never
// written through. Returns the copy's identity. Raises kCannotWrite.
FileIdentity WriteCopy(CopyPlace place, std::initializer_list<std::span<const uint8_t>> parts,
                       const WriteOptions& options = {});

// Whether a copy already stands at place that is newer than input: a
// regular file (not a link) last written after the input was. Copies are
// whole or absent, so such a copy is a finished one.
bool CopyStandsNewer(const CopyPlace& place, const std::filesystem::path& input);

// The identity of what stands at place's name now (a link not followed);
// nullopt when nothing does.
std::optional<FileIdentity> IdentityAtPlace(const CopyPlace& place);

}  // namespace sorvane
