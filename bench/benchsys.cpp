// benchsys: counting wrappers around the file system calls, and heap
// tracking. The wrappers are plain definitions of the C library's names in
// this program; the library (linked in statically) and the baseline call
// them, they count and forward to the C library's own definitions. The
// directory reader is done here over getdents64 so that the system calls
// behind a listing are counted too (its 32 KiB buffer is what the C
// library's reader uses as well).
#include "benchsys.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Counts file system calls and tracks heap use for the program it is linked into. A wrapper adds
// to a counter and, the directory readers aside, passes the call on through a pointer that Next
// looks up once and keeps. SysCountsNow copies the counters out, so the cost of a stretch of code
// is the difference of two copies. The heap part replaces operator new and delete to keep a live
// total and a peak. All of this state is global and shared by the threads, hence the atomics.
std::atomic<uint64_t> opens{0};
std::atomic<uint64_t> reads{0};
std::atomic<uint64_t> seeks{0};
std::atomic<uint64_t> stats{0};
std::atomic<uint64_t> others{0};
std::atomic<uint64_t> writes{0};
std::atomic<uint64_t> bytesRead{0};

// Relaxed order is enough: no increment may get lost, but no other data depends on their order.
void Count(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }

// RTLD_NEXT finds the definition after this one; an ordinary lookup of the name could return the
// wrapper itself and recurse. A name that cannot be found stops the program.
template <class F>
F Next(F& cache, const char* name) {
  if (!cache) cache = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  if (!cache) std::abort();
  return cache;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using LseekFn = off_t (*)(int, off_t, int);
using CloseFn = int (*)(int);
using StatFn = int (*)(const char*, struct stat*);
using FstatFn = int (*)(int, struct stat*);
using FcntlFn = int (*)(int, int, ...);

// These pointers are null from static initialization, before any constructor runs, so a wrapper
// called early still sees a null and looks its name up itself.
OpenFn realOpen;
OpenFn realOpen64;
OpenAtFn realOpenAt;
ReadFn realRead;
PreadFn realPread;
PreadFn realPread64;
WriteFn realWrite;
PwriteFn realPwrite;
PwriteFn realPwrite64;
LseekFn realLseek;
LseekFn realLseek64;
CloseFn realClose;
StatFn realStat;
FstatFn realFstat;
FcntlFn realFcntl;

// Resolved before main, so that no wrapper has to look a name up while the
// measured code runs.
[[maybe_unused]] const bool resolved = [] {
  Next(realOpen, "open");
  Next(realOpen64, "open64");
  Next(realOpenAt, "openat");
  Next(realRead, "read");
  Next(realPread, "pread");
  Next(realPread64, "pread64");
  Next(realWrite, "write");
  Next(realPwrite, "pwrite");
  Next(realPwrite64, "pwrite64");
  Next(realLseek, "lseek");
  Next(realLseek64, "lseek64");
  Next(realClose, "close");
  Next(realStat, "stat");
  Next(realFstat, "fstat");
  Next(realFcntl, "fcntl");
  return true;
}();

// ap was started by the caller (the analyzer cannot see across the call).
mode_t ModeArgument(int flags, va_list ap) {
  // O_TMPFILE includes the O_DIRECTORY bit, so all its bits must match; otherwise a plain
  // directory open would read an argument that was not passed.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(ap, int))  // NOLINT(clang-analyzer-valist.Uninitialized)
             : 0;
}

// What opendir really hands out as a DIR*: bytes pos to len of buffer hold records not yet
// returned. Only the directory functions defined here can use it; others of the C library, such as
// rewinddir, expect their own layout.
struct TBenchDir {
  int fd;
  size_t pos;
  size_t len;
  alignas(8) char buffer[32768];
};

}  // namespace

TSysCounts SysCountsNow() {
  TSysCounts c;
  c.Opens = opens.load(std::memory_order_relaxed);
  c.Reads = reads.load(std::memory_order_relaxed);
  c.Seeks = seeks.load(std::memory_order_relaxed);
  c.Stats = stats.load(std::memory_order_relaxed);
  c.Others = others.load(std::memory_order_relaxed);
  c.Writes = writes.load(std::memory_order_relaxed);
  c.BytesRead = bytesRead.load(std::memory_order_relaxed);
  return c;
}

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  // Counted before the call, so failed opens are in the figure too.
  Count(opens);
  return Next(realOpen, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  Count(opens);
  return Next(realOpen64, "open64")(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  Count(opens);
  return Next(realOpenAt, "openat")(dirfd, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  Count(reads);
  const ssize_t n = Next(realRead, "read")(fd, buffer, count);
  // Only positive results are added; -1 would become a huge unsigned number. End of file and
  // errors still count as a read.
  if (n > 0) bytesRead.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  return n;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  Count(reads);
  const ssize_t n = Next(realPread, "pread")(fd, buffer, count, offset);
  if (n > 0) bytesRead.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  return n;
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  Count(reads);
  const ssize_t n = Next(realPread64, "pread64")(fd, buffer, count, offset);
  if (n > 0) bytesRead.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  return n;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  Count(writes);
  return Next(realWrite, "write")(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  Count(writes);
  return Next(realPwrite, "pwrite")(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  Count(writes);
  return Next(realPwrite64, "pwrite64")(fd, buffer, count, offset);
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  Count(seeks);
  return Next(realLseek, "lseek")(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) noexcept {
  Count(seeks);
  return Next(realLseek64, "lseek64")(fd, offset, whence);
}

int close(int fd) {
  Count(others);
  return Next(realClose, "close")(fd);
}

int stat(const char* path, struct stat* st) noexcept {
  Count(stats);
  return Next(realStat, "stat")(path, st);
}

int fstat(int fd, struct stat* st) noexcept {
  Count(stats);
  return Next(realFstat, "fstat")(fd, st);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  Count(others);
  return Next(realFcntl, "fcntl")(fd, cmd, arg);
}

DIR* opendir(const char* name) {
  Count(opens);
  // The real openat is called directly, as going through the wrapper above would count the same
  // open twice.
  const int fd = Next(realOpenAt, "openat")(AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto* d = static_cast<TBenchDir*>(std::malloc(sizeof(TBenchDir)));
  if (!d) {
    Next(realClose, "close")(fd);
    errno = ENOMEM;
    return nullptr;
  }
  d->fd = fd;
  d->pos = 0;
  d->len = 0;
  return reinterpret_cast<DIR*>(d);
}

struct dirent* readdir(DIR* dir) {
  auto* d = reinterpret_cast<TBenchDir*>(dir);
  // A refill makes earlier entries invalid, since they point into buffer. The end is found by one
  // more call that returns 0, so a small folder costs two reads.
  if (d->pos >= d->len) {
    Count(reads);
    const long n = syscall(SYS_getdents64, d->fd, d->buffer, sizeof d->buffer);
    if (n <= 0) return nullptr;  // errno tells an error from the end
    d->len = static_cast<size_t>(n);
    d->pos = 0;
  }
  // On this platform the kernel's record and struct dirent share their
  // layout up to the name, as in the C library's own reader.
  auto* e = reinterpret_cast<struct dirent*>(d->buffer + d->pos);
  d->pos += e->d_reclen;
  return e;
}

// The library reads a listing straight from the directory's descriptor.
ssize_t getdents64(int fd, void* buffer, size_t count) {
  Count(reads);
  return syscall(SYS_getdents64, fd, buffer, count);
}

struct dirent64* readdir64(DIR* dir) {
  return reinterpret_cast<struct dirent64*>(readdir(dir));
}

int closedir(DIR* dir) {
  auto* d = reinterpret_cast<TBenchDir*>(dir);
  Count(others);
  const int rc = Next(realClose, "close")(d->fd);
  std::free(d);
  return rc;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Heap tracking

namespace {

// Bytes from operator new only; direct malloc calls, such as the one in opendir, are not seen.
std::atomic<int64_t> heapLive{0};
std::atomic<int64_t> heapPeak{0};

void NoteHeap(int64_t delta) {
  const int64_t now = heapLive.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = heapPeak.load(std::memory_order_relaxed);
  // When another thread changes the peak first, the failed exchange reloads peak, and the loop
  // ends once the stored peak is at least now.
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void* Allocate(size_t n, size_t align) {
  // operator new must return a non-null pointer even for 0 bytes, where malloc may give null.
  if (n == 0) n = 1;
  // The size is rounded up to a multiple of align for aligned_alloc: 100 bytes at 64 become 128.
  // An align of 0 takes the malloc path, so it never becomes the divisor.
  void* p =
      align <= alignof(std::max_align_t) ? std::malloc(n) : std::aligned_alloc(align, (n + align - 1) / align * align);
  // Records the block's usable size, not n, because Release can ask for the same figure again
  // without being told the size.
  if (p) NoteHeap(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}

void Release(void* p) {
  if (!p) return;
  NoteHeap(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

int64_t HeapLiveBytes() { return heapLive.load(std::memory_order_relaxed); }
int64_t HeapPeakBytes() { return heapPeak.load(std::memory_order_relaxed); }
// Starts the peak at what is live now, so a later peak minus the live figure at this moment is the
// extra memory a stretch needed.
void ResetHeapPeak() { heapPeak.store(heapLive.load(std::memory_order_relaxed), std::memory_order_relaxed); }

void* operator new(size_t n) {
  void* p = Allocate(n, 0);
  if (!p) throw std::bad_alloc();
  return p;
}
// The array form leans on the scalar one, so it throws likewise and counts once.
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = Allocate(n, static_cast<size_t>(a));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
// Memory from aligned_alloc is given back with plain free, so the aligned forms can share Release.
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
