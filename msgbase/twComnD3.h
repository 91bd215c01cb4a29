// twComnD3: the concrete streams (a POSIX disk file and a growable memory
// block) and InstallStreams, which puts their factories into the cells of
// twCommon. Library code never names these types; it uses the cells.
#pragma once

#include "twCommon.h"

// A stream over one open disk file, held open from construction to
// destruction. Sharing is enforced with whole-file open-file-description
// locks that never wait: deny-write takes a shared lock, deny-all (and no
// sharing value) an exclusive one, deny-read and deny-none none; a
// read-only descriptor can hold only a shared lock and a write-only one
// only an exclusive lock. A lock that cannot be had fails the open (Status
// -1, nothing held). Create locks the file exclusively before emptying it,
// so a file that another program holds locked is left intact. Existing
// files are opened under the name ResolveFileName finds. A read/write open
// of a file this user may only read falls back to reading alone; writes
// then fail with a Status error and change nothing.
//
// Small reads that continue where the previous read ended are served from
// a 64 KiB read-ahead block, so walking a file in small records costs one
// system call per block (large reads go straight to the caller's buffer). The first read after opening or after a seek to
// another position reads exactly what was asked, as without read-ahead;
// a seek elsewhere, a write, a truncation or a size query drops the block,
// so a stream never serves bytes older than its last reposition. Results,
// Status and LastReadCount are the same with and without it.
class TDiskStream final : public TByteStream {
 public:
  static constexpr int32_t kReadAheadSize = 65536;
  // What is still wanted after the block is used up goes straight into the
  // caller's buffer from this size on.
  static constexpr int32_t kDirectReadSize = 16384;

  int Handle = -1;

  TDiskStream(const TStr255& name, int32_t mode);
  ~TDiskStream() override;

  void Read(void* buffer, uint16_t count) override;
  void Write(const void* buffer, uint16_t count) override;
  void Seek(int32_t position) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  void ClearError() override;

 private:
  bool AheadOn() const;
  // Puts the descriptor back at the logical position and empties the block.
  void DropAhead();
  // As DropAhead, and forgets the position (for the paths without
  // read-ahead, which move the descriptor without telling).
  void ForgetPosition();
  void ReadDirect(uint8_t* p, uint16_t count);

  std::unique_ptr<uint8_t[]> ahead_;
  int64_t aheadStart_ = 0;   // file offset of ahead_[0]
  int32_t aheadLength_ = 0;  // bytes in the block; 0: none
  int32_t aheadUsed_ = 0;    // of those, consumed: the position is aheadStart_ + aheadUsed_
  int64_t filePos_ = -1;     // the descriptor's position when known, else -1;
                             // with a block it is aheadStart_ + aheadLength_
  bool sequential_ = false;  // the last operation was a read ending at the position
  bool regular_ = false;     // an existing regular file opened for reading
};

// The read-ahead of every disk stream, on by default. Switched off, disk
// streams make exactly the system calls of a stream without it (for
// comparisons; results are the same either way).
void SetDiskReadAhead(bool on);
bool DiskReadAhead();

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
