// twComnD3: the POSIX disk stream, the memory stream and InstallStreams.

#include "twComnD3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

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
bool LockWholeFile(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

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
  int fd = -1;
  if (kind == smCreate) {
    // Open without truncating, lock, and only then empty the file: emptying
    // first would destroy a base that another program holds locked.
    fd = OpenRetrying(name.CStr(), O_RDWR | O_CREAT, 0666);
    if (fd >= 0 && !LockWholeFile(fd, F_WRLCK)) {
      CloseQuietly(fd);
      fd = -1;
    }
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
  } else if (kind == smReadWrite || kind == smRead || kind == smWrite) {
    int access = kind == smReadWrite ? O_RDWR : kind == smRead ? O_RDONLY : O_WRONLY;
    // The exact name first; only when that is no file, the same file with
    // its extension in another case.
    TStr255 path = name;
    fd = OpenRetrying(path.CStr(), access);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      CloseQuietly(fd);
      fd = -1;
      errno = EISDIR;
    }
    if (fd < 0 && (errno == ENOENT || errno == EISDIR)) {
      path = ResolveFileName(name);
      if (!(path == name)) fd = OpenRetrying(path.CStr(), access);
    }
    if (fd < 0 && kind == smReadWrite && (errno == EACCES || errno == EROFS)) {
      // A base owned by another user can still be watched: read alone, and
      // let every write fail on the read-only descriptor.
      access = O_RDONLY;
      fd = OpenRetrying(path.CStr(), access);
    }
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      CloseQuietly(fd);
      fd = -1;
    }
    regular_ = fd >= 0 && S_ISREG(st.st_mode) && access != O_WRONLY;
    if (fd >= 0) {
      TLock lock = LockForSharing(mode);
      // A shared lock needs read access and an exclusive one write access;
      // a descriptor that has only one of them takes the lock it can.
      if (lock == TLock::kExclusive && access == O_RDONLY) lock = TLock::kShared;
      if (lock == TLock::kShared && access == O_WRONLY) lock = TLock::kExclusive;
      bool locked = lock == TLock::kNone || LockWholeFile(fd, lock == TLock::kShared ? F_RDLCK : F_WRLCK);
      if (!locked) {
        CloseQuietly(fd);
        fd = -1;
      }
    }
  }
  // Any other open kind has no access defined and is refused.
  Handle = fd;
  Status = fd < 0 ? -1 : 0;
  if (fd >= 0) filePos_ = 0;
}

TDiskStream::~TDiskStream() { CloseQuietly(Handle); }

bool TDiskStream::AheadOn() const { return regular_ && DiskReadAhead(); }

void TDiskStream::DropAhead() {
  if (aheadLength_ == 0) return;
  const int64_t position = aheadStart_ + aheadUsed_;
  aheadLength_ = 0;
  aheadUsed_ = 0;
  if (filePos_ == position) return;
  filePos_ = ::lseek(Handle, static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : position;
}

void TDiskStream::ForgetPosition() {
  DropAhead();
  filePos_ = -1;
  sequential_ = false;
}

void TDiskStream::ReadDirect(uint8_t* p, uint16_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(Handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status = StatusFromErrno(errno);
      lastReadCount_ = static_cast<int32_t>(done);
      return;
    }
    if (n == 0) break;  // end of file: not a failure, the rest stays as it was
    done += static_cast<size_t>(n);
  }
  lastReadCount_ = static_cast<int32_t>(done);
  Status = 0;
}

void TDiskStream::Read(void* buffer, uint16_t count) {
  lastReadCount_ = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  if (count == 0) {
    // Still one call, so that reading a stream that is not open reports it.
    if (::read(Handle, p, 0) < 0) {
      Status = StatusFromErrno(errno);
      return;
    }
    Status = 0;
    return;
  }
  if (!AheadOn()) {
    ForgetPosition();
    ReadDirect(p, count);
    return;
  }
  if (!sequential_ && aheadLength_ == 0) {
    // Nothing says the file is being walked: read just what was asked.
    ReadDirect(p, count);
    if (Status == 0) {
      if (filePos_ >= 0) filePos_ += lastReadCount_;
      sequential_ = true;
    } else {
      filePos_ = -1;
      sequential_ = false;
    }
    return;
  }
  size_t done = 0;
  while (done < count) {
    if (aheadUsed_ < aheadLength_) {
      const size_t n = std::min<size_t>(count - done, static_cast<size_t>(aheadLength_ - aheadUsed_));
      std::memcpy(p + done, ahead_.get() + aheadUsed_, n);
      aheadUsed_ += static_cast<int32_t>(n);
      done += n;
      continue;
    }
    // The block is used up (or there is none): the descriptor stands at the
    // position, so the next block starts there.
    int64_t at = aheadLength_ > 0 ? aheadStart_ + aheadLength_ : filePos_;
    aheadLength_ = 0;
    aheadUsed_ = 0;
    if (at < 0) {
      const off_t cur = ::lseek(Handle, 0, SEEK_CUR);
      if (cur < 0) {
        Status = StatusFromErrno(errno);
        lastReadCount_ = static_cast<int32_t>(done);
        sequential_ = false;
        return;
      }
      at = cur;
    }
    filePos_ = at;
    if (count - done >= kDirectReadSize) {
      // A large request goes straight into the caller's buffer: copying it
      // through the block would cost more than the call it saves.
      const size_t before = done;
      ReadDirect(p + done, static_cast<uint16_t>(count - done));
      done = before + static_cast<size_t>(lastReadCount_);
      lastReadCount_ = static_cast<int32_t>(done);
      if (Status != 0) {
        filePos_ = -1;
        sequential_ = false;
        return;
      }
      filePos_ = at + static_cast<int64_t>(done - before);
      break;
    }
    if (!ahead_) ahead_ = std::make_unique<uint8_t[]>(kReadAheadSize);
    ssize_t n;
    do {
      n = ::read(Handle, ahead_.get(), kReadAheadSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      Status = StatusFromErrno(errno);
      lastReadCount_ = static_cast<int32_t>(done);
      sequential_ = false;
      return;
    }
    if (n == 0) break;  // end of file: not a failure, the rest stays as it was
    aheadStart_ = at;
    aheadLength_ = static_cast<int32_t>(n);
    filePos_ = at + n;
  }
  lastReadCount_ = static_cast<int32_t>(done);
  Status = 0;
  sequential_ = true;
}

void TDiskStream::Write(const void* buffer, uint16_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  ForgetPosition();
  size_t done = 0;
  if (count == 0) {
    // Still one call, so that a write on a read-only stream reports it.
    if (::write(Handle, p, 0) < 0) {
      Status = StatusFromErrno(errno);
      return;
    }
  }
  while (done < count) {
    ssize_t n = ::write(Handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status = StatusFromErrno(errno);
      return;
    }
    if (n == 0) {
      Status = StatusFromErrno(ENOSPC);
      return;
    }
    done += static_cast<size_t>(n);
  }
  Status = 0;
}

void TDiskStream::Seek(int32_t position) {
  if (AheadOn()) {
    // Staying where the stream is, or skipping forward inside the block,
    // keeps the block and the walk; the descriptor needs no call for it.
    // Going back drops the block, so bytes read again are read afresh.
    if (aheadLength_ > 0 && position >= aheadStart_ + aheadUsed_ && position <= aheadStart_ + aheadLength_) {
      aheadUsed_ = static_cast<int32_t>(position - aheadStart_);
      Status = 0;
      return;
    }
    if (aheadLength_ == 0 && filePos_ >= 0 && position == filePos_) {
      Status = 0;
      return;
    }
  }
  const int64_t before = aheadLength_ > 0 ? aheadStart_ + aheadUsed_ : -1;
  aheadLength_ = 0;
  aheadUsed_ = 0;
  sequential_ = false;
  if (::lseek(Handle, position, SEEK_SET) < 0) {
    Status = StatusFromErrno(errno);
    // A failed seek leaves the position where it was, block or not.
    filePos_ = before >= 0 && ::lseek(Handle, static_cast<off_t>(before), SEEK_SET) >= 0 ? before : -1;
    return;
  }
  filePos_ = AheadOn() ? position : -1;
  Status = 0;
}

int32_t TDiskStream::GetPos() {
  if (AheadOn()) {
    const int64_t pos = aheadLength_ > 0 ? aheadStart_ + aheadUsed_ : filePos_;
    if (pos >= 0) return pos > INT32_MAX ? -1 : static_cast<int32_t>(pos);
  }
  off_t pos = ::lseek(Handle, 0, SEEK_CUR);
  if (pos < 0 || pos > INT32_MAX) return -1;
  return static_cast<int32_t>(pos);
}

int32_t TDiskStream::GetSize() {
  // The size may have changed under the block: it goes, and the position
  // comes back through a seek as before.
  DropAhead();
  const int32_t pos = GetPos();
  off_t end = ::lseek(Handle, 0, SEEK_END);
  filePos_ = -1;
  Seek(pos);
  if (end < 0 || end > INT32_MAX) return -1;
  return static_cast<int32_t>(end);
}

void TDiskStream::Flush() {
  // Writes go straight to the system; there is nothing to push out.
}

void TDiskStream::Truncate() {
  ForgetPosition();
  off_t pos = ::lseek(Handle, 0, SEEK_CUR);
  if (pos < 0) return;
  int rc;
  do {
    rc = ::ftruncate(Handle, pos);
  } while (rc != 0 && errno == EINTR);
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

namespace {
std::atomic<bool> diskReadAhead{true};
}  // namespace

void SetDiskReadAhead(bool on) { diskReadAhead.store(on, std::memory_order_relaxed); }
bool DiskReadAhead() { return diskReadAhead.load(std::memory_order_relaxed); }

void InstallStreams() {
  NewDiskStream = MakeDiskStream;
  NewMemStream = MakeMemStream;
  NewDirSearch = MakeDirSearch;
}
