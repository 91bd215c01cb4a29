// twComnD3: the POSIX disk stream, the memory stream, the disk directory
// search and InstallStreams.

#include "twComnD3.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// The one place where a system error becomes a stream Status. A failed call
// that left errno at 0 (which would read as success) reports EIO instead.
int32_t StatusFromErrno(int error) { return error != 0 ? error : EIO; }

int OpenRetrying(const char* path, int flags, mode_t perms = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, perms);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A whole-file open-file-description lock that never waits. Such locks
// conflict with the byte-range locks of other programs and with other
// streams of this process, and go away only when this stream closes.
bool LockRange(int fd, short type, off_t start, off_t length) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool LockWholeFile(int fd, short type) { return LockRange(fd, type, 0, 0); }

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);  // not retried on EINTR: the descriptor is gone either way
}

enum class TLock { kNone, kShared, kExclusive };

// What the sharing bits of a mode word ask others not to do, as a lock.
TLock LockForSharing(int32_t mode) {
  switch (mode & 0xFF00) {
    case smDenyWrite:
      return TLock::kShared;
    case smDenyRead:
    case smDenyNone:
      return TLock::kNone;
    default:  // smDenyAll and every value without a meaning
      return TLock::kExclusive;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDiskStream

TDiskStream::TDiskStream(const TStr255& name, int32_t mode) : TByteStream(name, mode) {
  const int kind = mode & 0xFF;
  if (kind == smCreate)
    CreateFile(name);
  else if (kind == smReadWrite || kind == smRead || kind == smWrite)
    OpenFile(name, kind);
  // Any other open kind has no access defined and is refused.
  Status = Handle < 0 ? -1 : 0;
}

void TDiskStream::CreateFile(const TStr255& name) {
  // Open without truncating, lock, and only then empty the file: emptying
  // first would destroy a base that another program holds locked.
  int fd = OpenRetrying(name.CStr(), O_RDWR | O_CREAT, 0666);
  if (fd >= 0 && !LockWholeFile(fd, F_WRLCK)) {
    CloseQuietly(fd);
    fd = -1;
  }
  openLocked_ = fd >= 0;
  openLockType_ = F_WRLCK;
  if (fd >= 0) {
    int rc;
    do {
      rc = ::ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      CloseQuietly(fd);
      fd = -1;
    }
  }
  Handle = fd;
  // What an open of a new, empty file finds; the file exists now, and
  // opening it for writing succeeded.
  regular_ = seekable_ = readable_ = writable_ = fd >= 0;
  size_ = 0;
}

namespace {

// Opens path and examines it once. A directory is no file: it is closed and
// the open fails with EISDIR; with fileOnly so is anything but a regular
// file. The open itself never waits: a named pipe opened for reading would
// wait for a writer, forever for a pipe that stands where a base file should
// be. O_NONBLOCK means nothing to a regular file, so only a device, pipe or
// socket is made blocking again once it is open.
int OpenExamined(const char* path, int access, bool fileOnly, struct stat& st) {
  int fd = OpenRetrying(path, access | O_NONBLOCK);
  if (fd < 0) return fd;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    if (fileOnly) {
      error = EINVAL;
    } else {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) error = errno;
    }
  }
  if (error != 0) {
    CloseQuietly(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

void TDiskStream::OpenFile(const TStr255& name, int kind) {
  int access = kind == smReadWrite ? O_RDWR : kind == smRead ? O_RDONLY : O_WRONLY;
  const bool fileOnly = (Mode & smFileOnly) != 0;
  struct stat st;
  // The exact name first; only when that is no file, the same file with its
  // extension in another case.
  TStr255 path = name;
  int fd = OpenExamined(path.CStr(), access, fileOnly, st);
  if (fd < 0 && (errno == ENOENT || errno == EISDIR)) {
    const TStr255 found = ResolveFileName(name);
    if (!(found == name)) {
      path = found;
      fd = OpenExamined(path.CStr(), access, fileOnly, st);
    }
  }
  if (fd < 0 && kind == smReadWrite && (errno == EACCES || errno == EROFS)) {
    // A base owned by another user can still be watched: read alone, and
    // let every write fail on the read-only descriptor.
    access = O_RDONLY;
    fd = OpenExamined(path.CStr(), access, fileOnly, st);
  }
  if (fd < 0) return;
  Handle = fd;
  Name = path;
  regular_ = S_ISREG(st.st_mode);
  seekable_ = !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
  readable_ = access != O_WRONLY;
  writable_ = access != O_RDONLY;
  size_ = regular_ ? st.st_size : 0;
  if (!LockForMode(access)) {
    CloseQuietly(Handle);
    Handle = -1;
  }
}

bool TDiskStream::LockForMode(int access) {
  TLock lock = LockForSharing(Mode);
  // A shared lock needs read access and an exclusive one write access; a
  // descriptor that has only one of them takes the lock it can.
  if (lock == TLock::kExclusive && access == O_RDONLY) lock = TLock::kShared;
  if (lock == TLock::kShared && access == O_WRONLY) lock = TLock::kExclusive;
  if (lock == TLock::kNone) return true;
  const short type = lock == TLock::kShared ? F_RDLCK : F_WRLCK;
  if (!LockWholeFile(Handle, type)) return false;
  openLocked_ = true;
  openLockType_ = type;
  return true;
}

bool TDiskStream::SetSharing(int32_t sharing) {
  if (Handle < 0) return false;
  Mode = (Mode & ~0xFF00) | (sharing & 0xFF00);
  const int access = readable_ && writable_ ? O_RDWR : readable_ ? O_RDONLY : O_WRONLY;
  if (LockForMode(access)) {
    // A stream that now asks for no lock gives up the one it held.
    if (LockForSharing(Mode) == TLock::kNone) {
      LockWholeFile(Handle, F_UNLCK);
      openLocked_ = false;
    }
    return true;
  }
  LockWholeFile(Handle, F_UNLCK);
  openLocked_ = false;
  return false;
}

bool TDiskStream::LockWrite(int32_t waitMs) {
  if (Handle < 0 || !writable_) {
    Status = EBADF;
    return false;
  }
  if (writeLocked_) return true;
  // Short tries at first, so that a reader's brief hold costs little, then
  // a steadier pace; the whole wait is bounded by waitMs.
  const auto start = std::chrono::steady_clock::now();
  int pauseMs = 1;
  for (;;) {
    if (LockRange(Handle, F_WRLCK, 0, 1)) break;
    if (errno != EAGAIN && errno != EACCES) {
      Status = StatusFromErrno(errno);
      return false;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= waitMs) {
      Status = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(pauseMs, waitMs - waited)));
    pauseMs = std::min(pauseMs * 2, 20);
  }
  writeLocked_ = true;
  RefreshSize();
  Status = 0;
  return true;
}

void TDiskStream::UnlockWrite() {
  if (!writeLocked_) return;
  writeLocked_ = false;
  if (Handle >= 0) LockRange(Handle, openLocked_ ? openLockType_ : static_cast<short>(F_UNLCK), 0, 1);
}

void TDiskStream::ReleaseShare() {
  if (Handle < 0 || !openLocked_) return;
  // Byte 0 stays under the writers' lock while this stream holds it.
  LockRange(Handle, F_UNLCK, writeLocked_ ? 1 : 0, 0);
  openLocked_ = false;
}

void TDiskStream::RefreshSize() {
  if (Handle < 0 || !regular_) return;
  struct stat st;
  if (::fstat(Handle, &st) == 0) size_ = st.st_size;
}

TDiskStream::~TDiskStream() { CloseQuietly(Handle); }

void TDiskStream::Read(void* buffer, uint16_t count) { ReadAt(static_cast<uint8_t*>(buffer), count); }

void TDiskStream::ReadBlock(void* buffer, int32_t count) {
  ReadAt(static_cast<uint8_t*>(buffer), count > 0 ? static_cast<size_t>(count) : 0);
}

void TDiskStream::ReadAt(uint8_t* p, size_t count) {
  lastReadCount_ = 0;
  if (Handle < 0 || !readable_) {
    Status = EBADF;
    return;
  }
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(Handle, p + done, count - done, static_cast<off_t>(position_ + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      Status = StatusFromErrno(errno);
      lastReadCount_ = static_cast<int32_t>(done);
      position_ += static_cast<int64_t>(done);
      return;
    }
    if (n == 0) break;  // end of file: not a failure, the rest stays as it was
    done += static_cast<size_t>(n);
  }
  lastReadCount_ = static_cast<int32_t>(done);
  position_ += static_cast<int64_t>(done);
  Status = 0;
}

void TDiskStream::Write(const void* buffer, uint16_t count) {
  if (Handle < 0 || !writable_) {
    Status = EBADF;
    return;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  Status = 0;
  while (done < count) {
    const ssize_t n =
        ::pwrite(Handle, p + done, count - done, static_cast<off_t>(position_ + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      Status = StatusFromErrno(errno);
      break;
    }
    if (n == 0) {
      Status = StatusFromErrno(ENOSPC);
      break;
    }
    done += static_cast<size_t>(n);
  }
  position_ += static_cast<int64_t>(done);
  if (position_ > size_) size_ = position_;
}

void TDiskStream::Seek(int32_t position) {
  if (Handle < 0) {
    Status = EBADF;
  } else if (!seekable_) {
    Status = ESPIPE;
  } else if (position < 0) {
    Status = EINVAL;  // the position stays where it was
  } else {
    position_ = position;
    Status = 0;
  }
}

int32_t TDiskStream::GetPos() {
  if (Handle < 0 || !seekable_ || position_ > INT32_MAX) return -1;
  return static_cast<int32_t>(position_);
}

int32_t TDiskStream::GetSize() {
  int64_t end = size_;
  if (Handle < 0) {
    Status = EBADF;
    return -1;
  }
  if (!regular_) {
    // A device tells its size only when asked; a pipe has none. Positional
    // I/O does not use the descriptor's own position, so the seek moves
    // nothing the stream relies on.
    const off_t at = ::lseek(Handle, 0, SEEK_END);
    if (at < 0) {
      Status = StatusFromErrno(errno);
      return -1;
    }
    end = at;
  }
  Status = 0;
  return end > INT32_MAX ? -1 : static_cast<int32_t>(end);
}

void TDiskStream::Flush() {
  // Writes go straight to the system; there is nothing to push out.
}

bool TDiskStream::Sync() {
  if (Handle < 0) return false;
  int rc;
  do {
    rc = ::fdatasync(Handle);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void TDiskStream::Truncate() {
  if (Handle < 0 || !writable_) return;
  int rc;
  do {
    rc = ::ftruncate(Handle, static_cast<off_t>(position_));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 && regular_) size_ = position_;
}

void TDiskStream::ClearError() { Status = 0; }

// ---------------------------------------------------------------------------
// TMemStream

TMemStream::TMemStream() : TByteStream(TStr255(), 0) {}

TMemStream::~TMemStream() = default;

void TMemStream::Reserve(int64_t needed) {
  if (needed <= capacity_ || needed > INT32_MAX) return;
  // Exactly what is needed, zero-filled, so no byte of the block is ever
  // uninitialised.
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(needed));
  if (capacity_ > 0) std::memcpy(block.get(), data_.get(), static_cast<size_t>(capacity_));
  data_ = std::move(block);
  capacity_ = static_cast<int32_t>(needed);
}

void TMemStream::CopyFrom(TByteStream& source, int32_t count) {
  if (count <= 0) return;
  // One growth for the whole copy, but never beyond what the source can
  // still deliver: a count taken from a broken file must not become a huge
  // allocation.
  int64_t want = count;
  const int32_t srcPos = source.GetPos();
  const int32_t srcSize = srcPos >= 0 ? source.GetSize() : -1;
  if (srcPos >= 0 && srcSize >= 0) want = std::min<int64_t>(want, std::max<int64_t>(0, int64_t{srcSize} - srcPos));
  if (position_ >= 0 && want > 0) Reserve(int64_t{position_} + want);
  TByteStream::CopyFrom(source, count);
}

void TMemStream::Read(void* buffer, uint16_t count) {
  lastReadCount_ = 0;
  if (count == 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  // Bytes that exist in the stream from the position on, and of those the
  // ones that lie in the block; bytes between the block's end and Size
  // (after a Truncate beyond the block) read as zeros.
  const int64_t pos = position_;
  const int64_t available = pos < 0 ? 0 : std::clamp<int64_t>(int64_t{size_} - pos, 0, count);
  const int64_t inBlock = pos < 0 ? 0 : std::clamp<int64_t>(int64_t{capacity_} - pos, 0, available);
  if (available < count || inBlock < available) std::memset(out, 0, count);
  if (inBlock > 0) std::memcpy(out, data_.get() + pos, static_cast<size_t>(inBlock));
  position_ = static_cast<int32_t>(pos + available);
  lastReadCount_ = static_cast<int32_t>(available);
}

void TMemStream::Write(const void* buffer, uint16_t count) {
  if (count == 0 || position_ < 0) return;
  const int64_t needed = int64_t{position_} + count;
  if (needed > INT32_MAX) return;  // beyond what a stream can address
  Reserve(needed);
  // A write after a Seek beyond Size leaves a gap; it reads as zeros even
  // where the block still holds bytes cut off by an earlier Truncate.
  if (position_ > size_ && size_ < capacity_)
    std::memset(data_.get() + size_, 0, static_cast<size_t>(std::min(position_, capacity_) - size_));
  std::memcpy(data_.get() + position_, buffer, count);
  position_ = static_cast<int32_t>(needed);
  if (position_ > size_) size_ = position_;
}

void TMemStream::Seek(int32_t position) { position_ = position; }

int32_t TMemStream::GetPos() { return position_; }

int32_t TMemStream::GetSize() { return size_; }

void TMemStream::Flush() {}

void TMemStream::Truncate() { size_ = std::max(position_, 0); }

// ---------------------------------------------------------------------------
// Factories

namespace {

TStreamPtr MakeDiskStream(const TStr255& name, int32_t mode) { return std::make_unique<TDiskStream>(name, mode); }
TStreamPtr MakeMemStream(int32_t) { return std::make_unique<TMemStream>(); }
TDirSearchPtr MakeDirSearch() { return std::make_unique<TDirSearch>(); }

}  // namespace

void InstallStreams() {
  NewDiskStream = MakeDiskStream;
  NewMemStream = MakeMemStream;
  NewDirSearch = MakeDirSearch;
}
