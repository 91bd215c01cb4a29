// twComnD3: the concrete streams (a POSIX disk file and a growable memory
// block) and InstallStreams, which puts their factories (and the directory
// search's) into the cells of twCommon. Library code never names these
// types; it uses the cells.
#pragma once

#include <memory>
#include <string>

#include "twCommon.h"

// A stream over one open disk file, held open from construction to
// destruction. Sharing is enforced with whole-file open-file-description
// locks that never wait: deny-write takes a shared lock, deny-all (and no
// sharing value) an exclusive one, deny-read and deny-none none; a
// read-only descriptor can hold only a shared lock and a write-only one
// only an exclusive lock. A lock that cannot be had fails the open (Status
// -1, nothing held). With smFileOnly anything but a regular file fails the
// open. Create locks the file exclusively before emptying it,
// so a file that another program holds locked is left intact. An existing
// file is opened under the exact name first; only when there is no such
// file is it looked for under ResolveFileName (its extension in another
// case), and Name is then the name it was found under. A read/write open
// of a file this user may only read falls back to reading alone; writes
// then fail with a Status error and change nothing.
//
// The position lives in the stream: reads and writes are positional
// (pread, pwrite), so a seek or a position query costs no system call. The
// size of a regular file is taken when it is opened (and again by
// RefreshSize and LockWrite) and kept in step by the stream's own writes
// and truncations: a reader works on the base as it was when it opened it,
// a writer on the base as it is under its lock. Reads are never cut to
// that size; they read what the file holds. Other files (devices, pipes)
// are asked for their size each time, and a pipe cannot seek.
class TDiskStream final : public TByteStream {
 public:
  int Handle = -1;

  TDiskStream(const TStr255& name, int32_t mode);
  ~TDiskStream() override;

  void Read(void* buffer, uint16_t count) override;
  void ReadBlock(void* buffer, int32_t count) override;
  void Write(const void* buffer, uint16_t count) override;
  void Seek(int32_t position) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  void ClearError() override;
  bool SetSharing(int32_t sharing) override;
  // The writers' lock: an exclusive open-file-description lock on byte 0,
  // the byte the tossers of this platform lock while they change a base.
  // It conflicts with their locks and with every reader's shared lock, so
  // it is tried again every few milliseconds until waitMs have passed
  // (false then, Status EAGAIN, nothing held). Unlocking puts byte 0 back
  // under the lock the open took, if it still holds one.
  bool LockWrite(int32_t waitMs) override;
  void UnlockWrite() override;
  // Drops the open's own lock (all of it but byte 0 while the writers'
  // lock is held); the size is kept as it was then.
  void ReleaseShare() override;
  void RefreshSize() override;
  bool Sync() override;

 private:
  void ReadAt(uint8_t* buffer, size_t count);
  // The three ways a stream comes about; each leaves Handle at -1 when the
  // file cannot be had.
  void CreateFile(const TStr255& name);
  void OpenFile(const TStr255& name, int kind);
  bool LockForMode(int access);

  int64_t position_ = 0;
  int64_t size_ = 0;         // regular files: the size, in step with own writes
  bool regular_ = false;     // a regular file: size_ holds its size
  bool seekable_ = false;    // not a pipe or socket
  bool readable_ = false;    // opened for reading
  bool writable_ = false;    // opened for writing
  bool openLocked_ = false;  // the open took a lock (of openLockType_)
  short openLockType_ = 0;
  bool writeLocked_ = false;
};

// A stream over a memory block that grows exactly as far as a write needs.
// Status never leaves 0. No byte outside the allocated block is ever read or
// written: reads past Size (or past the block) deliver zeros.
class TMemStream final : public TByteStream {
 public:
  TMemStream();
  ~TMemStream() override;

  void CopyFrom(TByteStream& source, int32_t count) override;
  void Read(void* buffer, uint16_t count) override;
  void Write(const void* buffer, uint16_t count) override;
  void Seek(int32_t position) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  // ClearError stays abstract: nothing may call it on a memory stream.

  const uint8_t* Data() const { return data_.get(); }
  int32_t Capacity() const { return capacity_; }
  int32_t Size() const { return size_; }
  int32_t Position() const { return position_; }

 private:
  void Reserve(int64_t needed);

  std::unique_ptr<uint8_t[]> data_;
  int32_t capacity_ = 0;
  int32_t size_ = 0;
  int32_t position_ = 0;
};

// Fills NewDiskStream, NewMemStream and NewDirSearch; the hooks stay as they
// are. Called once at start-up before any message base is made.
void InstallStreams();
