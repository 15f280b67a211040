// ByteBuffer: the one container the engine keeps movie bytes in, with an
// index check on every element access, plus the error types the engine raises.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/messages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sorvane {

// Index of the next byte to read; signed 32-bit like every position in the format.
using ReadPos = int32_t;
// Index (0..7, most significant bit first) of the next bit within the byte at ReadPos.
using BitPos = int32_t;

// The largest buffer the engine holds: every index must fit a ReadPos.
inline constexpr int32_t kMaxBufferSize = std::numeric_limits<int32_t>::max();

// A read or store named a byte outside its buffer.
class OutOfRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Arithmetic on a position, length or bit field left the signed 32-bit range.
class OverflowError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

// What went wrong with one file; each kind has its own line in the log.
enum class FailureKind {
  kCannotOpen,     // missing, a directory, not a regular file, no permission
  kCannotRead,     // reading failed part-way
  kCorrupt,        // the movie's structure runs past its data or contradicts itself
  kCannotInflate,  // the compressed body is damaged or ends early
  kTooLarge,       // more than the engine can hold
  kCannotWrite,    // the "Fixed_" copy could not be created or written
};

// A failure of one file, with a short detail for the log (may be empty): a
// text of the catalogue and its arguments, rendered in the file's language
// where the failure line is made. what() is the detail in Japanese.
class RepairError : public std::runtime_error {
 public:
  explicit RepairError(FailureKind kind, Message detail = {})
      : std::runtime_error(detail.Render(Language::kJapanese)), kind_(kind), detail_(std::move(detail)) {}
  FailureKind kind() const noexcept { return kind_; }
  const Message& detail() const noexcept { return detail_; }

 private:
  FailureKind kind_;
  Message detail_;
};

// Memory held by the files in progress, shared by several of them. A buffer
// given a budget asks it before it grows and gives the bytes back when it
// shrinks or goes.
class MemoryBudget {
 public:
  virtual ~MemoryBudget() = default;
  // Asks to hold bytes more. Returns once they fit (it may wait for other
  // files to finish); raises RepairError(kTooLarge) when this file's holding
  // could never fit. Callers let whatever it raises pass on.
  virtual void Acquire(int64_t bytes) = 0;
  // Gives back bytes taken with Acquire.
  virtual void Release(int64_t bytes) noexcept = 0;
};

// a + b, raising OverflowError when the sum leaves the signed 32-bit range.
inline int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw OverflowError("32-bit overflow");
  return sum;
}

// A resizable byte array indexed 0..Size()-1. Growing adds zero bytes unless
// the caller asks for bytes it will overwrite at once; shrinking drops the tail.
// Storage comes from malloc/realloc so that large buffers grow without a copy;
// on Linux a large buffer that is filled whole has a mapping of its own (see
// FillsWhole).
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(int32_t size) { Resize(size); }
  ByteBuffer(std::span<const uint8_t> bytes) {  // NOLINT: a view converts naturally
    AssignFrom(bytes);
  }
  ByteBuffer(std::initializer_list<uint8_t> bytes)
      : ByteBuffer(std::span<const uint8_t>(bytes.begin(), bytes.size())) {}
  ByteBuffer(const ByteBuffer& other) { AssignFrom(other.View()); }
  ByteBuffer& operator=(const ByteBuffer& other) {
    if (this != &other) AssignFrom(other.View());
    return *this;
  }
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        budget_(other.budget_),
        fillsWhole_(other.fillsWhole_),
        reserveFor_(other.reserveFor_),
        reserved_(std::exchange(other.reserved_, 0)) {}
  // Takes other's bytes and the budget they are held under.
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      budget_ = other.budget_;
      fillsWhole_ = other.fillsWhole_;
      reserveFor_ = other.reserveFor_;
      reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
  }
  ~ByteBuffer() { Release(); }

  // From now on the storage is held under budget (null: none). Given to a
  // buffer before it first grows; copies are not held under it.
  void SetBudget(MemoryBudget* budget) {
    if (budget == budget_) return;
    if (budget != nullptr) budget->Acquire(capacity_);
    if (budget_ != nullptr) budget_->Release(capacity_);
    budget_ = budget;
  }
  MemoryBudget* Budget() const noexcept { return budget_; }

  // The storage will be filled from front to back, all of it, and grown
  // while it is (an inflated body), up to atMost bytes. Once large it has,
  // on Linux, a mapping of its own: address space for atMost bytes is set
  // aside at once, and the storage grows and shrinks inside it, in place,
  // so that threads reading its front go on while it grows (see
  // StaysInPlace). The space set aside costs no memory until the storage
  // takes it, and it asks for huge pages. malloc's own storage of that size
  // may come from its heap (glibc raises its mmap threshold to the size of
  // each large block freed, up to 32 MiB), where growing copies the block:
  // 11 ms for 15 MiB, with the inflation waiting. Not for storage that is
  // only partly written, where a huge page would hold memory that 4 KiB
  // pages never touch. Given before the buffer first grows.
  void FillsWhole(int64_t atMost) noexcept {
    fillsWhole_ = true;
    reserveFor_ = static_cast<int32_t>(std::clamp<int64_t>(atMost, 0, kMaxBufferSize));
  }
  // Whether a change of capacity to capacity keeps the storage where it is.
  bool StaysInPlace(int32_t capacity) const noexcept {
    return capacity == capacity_ || (capacity > 0 && capacity_ > 0 && InRoomSetAside(capacity));
  }

  // Has the system back bytes [from, to) of the storage with memory now, as
  // writing them would, without touching them, so that one thread can take
  // the page faults (and, for huge pages, the zeroing and any compaction)
  // of storage that another thread is filling. Safe beside that thread's
  // writes. Only a buffer with a mapping of its own (see FillsWhole) does
  // this; elsewhere it does nothing, and so does a system without it.
  void Prefault(int32_t from, int32_t to) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (reserved_ == 0) return;
    to = std::min(to, capacity_);
    const auto base = reinterpret_cast<uintptr_t>(data_);
    const uintptr_t start = (base + static_cast<uintptr_t>(std::max(from, 0))) & ~(kPage - 1);
    const uintptr_t end = (base + static_cast<uintptr_t>(std::max(to, 0)) + kPage - 1) & ~(kPage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
  }

  int32_t Size() const noexcept { return size_; }
  // Index of the last byte; -1 for a buffer that holds no bytes.
  int32_t LastIndex() const noexcept { return size_ - 1; }
  bool Empty() const noexcept { return size_ == 0; }
  int32_t Capacity() const noexcept { return capacity_; }

  // The byte at i; raises OutOfRangeError unless 0 <= i < Size().
  uint8_t& At(int32_t i) {
    CheckIndex(i);
    return data_[i];
  }
  uint8_t At(int32_t i) const {
    CheckIndex(i);
    return data_[i];
  }
  // Raises OutOfRangeError unless bytes i..i+count-1 all exist.
  void CheckRange(int32_t i, int32_t count) const {
    if (i < 0 || count < 0 || static_cast<int64_t>(i) + count > size_) {
      throw OutOfRangeError("index outside buffer");
    }
  }

  uint8_t* Data() noexcept { return data_; }
  const uint8_t* Data() const noexcept { return data_; }
  std::span<const uint8_t> View() const noexcept { return {data_, static_cast<size_t>(size_)}; }
  // count bytes from i, checked.
  std::span<const uint8_t> View(int32_t i, int32_t count) const {
    CheckRange(i, count);
    return {data_ + i, static_cast<size_t>(count)};
  }

  // New size; new bytes are zero.
  void Resize(int32_t size) {
    const int32_t old = size_;
    ResizeForOverwrite(size);
    if (size > old) std::memset(data_ + old, 0, static_cast<size_t>(size - old));
  }
  // New size; new bytes are left as they come and must be written by the caller.
  void ResizeForOverwrite(int32_t size) {
    if (size < 0) throw OutOfRangeError("negative buffer size");
    if (size > capacity_) Reallocate(size);
    size_ = size;
  }
  // Appends bytes; the source must not lie inside this buffer.
  void Append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > static_cast<size_t>(kMaxBufferSize - size_)) {
      throw OverflowError("buffer size overflow");
    }
    const int32_t old = size_;
    const int32_t grown = old + static_cast<int32_t>(bytes.size());
    if (grown > capacity_) Reallocate(std::max(grown, GrowthTarget()));
    std::memcpy(data_ + old, bytes.data(), bytes.size());
    size_ = grown;
  }
  void Append(const ByteBuffer& other) { Append(other.View()); }
  // Keeps the bytes but gives back unused capacity.
  void ShrinkToFit() {
    if (capacity_ > size_) Reallocate(size_);
  }
  // Drops every byte and the storage.
  void Release() noexcept {
    FreeStorage();
    if (budget_ != nullptr && capacity_ > 0) budget_->Release(capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    reserved_ = 0;
  }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  void CheckIndex(int32_t i) const {
    if (i < 0 || i >= size_) throw OutOfRangeError("index outside buffer");
  }
  void AssignFrom(std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(kMaxBufferSize)) throw OverflowError("buffer too large");
    ResizeForOverwrite(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memmove(data_, bytes.data(), bytes.size());
  }
  // Next capacity for appends: half as much again, so appending stays linear.
  int32_t GrowthTarget() const noexcept {
    const int64_t target = static_cast<int64_t>(capacity_) + capacity_ / 2 + 64;
    return static_cast<int32_t>(std::min<int64_t>(target, kMaxBufferSize));
  }
  void Reallocate(int32_t capacity) {
    if (capacity == 0) {
      Release();
      return;
    }
    // The budget hears of growth before it happens and of shrinking after.
    if (budget_ != nullptr && capacity > capacity_) budget_->Acquire(int64_t{capacity} - capacity_);
    void* grown = Store(capacity);
    if (grown == nullptr) {
      if (budget_ != nullptr && capacity > capacity_) budget_->Release(int64_t{capacity} - capacity_);
      throw std::bad_alloc();
    }
    if (budget_ != nullptr && capacity < capacity_) budget_->Release(int64_t{capacity_} - capacity);
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
  }

  // A large buffer filled once from front to back costs a page fault per
  // 4 KiB page, and the faults of threads filling buffers side by side
  // contend in the kernel; in 2 MiB pages there are 512 times fewer. From
  // this size a buffer that is filled whole has its own mapping, aligned to
  // and asked to be backed by such pages. Where the system has none the
  // hint is refused and nothing changes.
  static constexpr int32_t kHugePageFrom = 4 << 20;
  static constexpr size_t kHugePage = size_t{2} << 20;

  // The storage for capacity bytes, keeping the first bytes as realloc
  // does; null, with the storage as it was, when there is none.
  void* Store(int32_t capacity) noexcept {
#if defined(__linux__)
    if (InRoomSetAside(capacity)) return Commit(data_, capacity_, capacity) ? data_ : nullptr;
    const bool map = OwnMapping(capacity);
    if (map || reserved_ > 0) {
      void* fresh = nullptr;
      size_t reserved = 0;
      if (map) {
        reserved = MappedLength(std::max(capacity, reserveFor_));
        fresh = Reserve(reserved);
        if (fresh == nullptr) return nullptr;
        if (!Commit(static_cast<uint8_t*>(fresh), 0, capacity)) {
          munmap(fresh, reserved);
          return nullptr;
        }
      } else {
        fresh = std::malloc(static_cast<size_t>(capacity));
        if (fresh == nullptr) return nullptr;
      }
      if (data_ != nullptr) std::memcpy(fresh, data_, static_cast<size_t>(std::min(capacity, capacity_)));
      FreeStorage();
      reserved_ = reserved;
      return fresh;
    }
#endif
    return std::realloc(data_, static_cast<size_t>(capacity));
  }
  // Whether storage for capacity bytes is a mapping of its own: for a
  // buffer that fills whole and is, or may become, large.
  bool OwnMapping(int32_t capacity) const noexcept {
    return fillsWhole_ && std::max(capacity, reserveFor_) >= kHugePageFrom;
  }
  // Whether storage for capacity bytes fits the mapping the buffer has (it
  // has none off Linux), where it grows and shrinks in place.
  bool InRoomSetAside(int32_t capacity) const noexcept {
    return reserved_ > 0 && OwnMapping(capacity) && MappedLength(capacity) <= reserved_;
  }
  static constexpr size_t kPage = 4096;
  static size_t MappedLength(int32_t capacity) noexcept {
    return (static_cast<size_t>(capacity) + kPage - 1) & ~(kPage - 1);
  }
#if defined(__linux__)
  // Address space for length bytes (a multiple of the page), aligned to a
  // huge page; none of it may be used until committed. Null if refused.
  static void* Reserve(size_t length) noexcept {
    void* area = mmap(nullptr, length + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(area, aligned - start);
    const size_t after = kHugePage - (aligned - start);
    if (after > 0) munmap(reinterpret_cast<void*>(aligned + length), after);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
  }
  // Makes the first to bytes of reserved space usable where the first from
  // were; when it shrinks, the tail's memory is given back.
  static bool Commit(uint8_t* base, int32_t from, int32_t to) noexcept {
    const size_t had = MappedLength(from);
    const size_t wanted = MappedLength(to);
    if (wanted > had) return mprotect(base + had, wanted - had, PROT_READ | PROT_WRITE) == 0;
    if (wanted < had) {
      madvise(base + wanted, had - wanted, MADV_DONTNEED);
      mprotect(base + wanted, had - wanted, PROT_NONE);
    }
    return true;
  }
#endif
  // Gives back the storage itself, as it was taken.
  void FreeStorage() noexcept {
#if defined(__linux__)
    if (reserved_ > 0) {
      munmap(data_, reserved_);
      return;
    }
#endif
    std::free(data_);
  }

  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  MemoryBudget* budget_ = nullptr;
  bool fillsWhole_ = false;
  int32_t reserveFor_ = 0;  // the most a buffer that fills whole will hold
  // Nonzero: the storage is a mapping of its own, this much address space
  // of which the first capacity bytes are usable, not malloc's.
  size_t reserved_ = 0;
};

}  // namespace sorvane
