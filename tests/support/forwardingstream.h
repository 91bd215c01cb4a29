// TForwardingStream: the one pass-through stream of the tests. It hands
// every operation of a stream to the stream it wraps, so a test double that
// counts, logs or breaks some of them derives from it and overrides only
// those; whatever it does not override still reaches the file.
#pragma once

#include <cstdint>

#include "twCommon.h"

class TForwardingStream : public TByteStream {
 public:
  explicit TForwardingStream(TStreamPtr inner);

  void CopyFrom(TByteStream& source, int32_t count) override;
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
  bool LockWrite(int32_t waitMs) override;
  void UnlockWrite() override;
  void ReleaseShare() override;
  void RefreshSize() override;
  bool Sync() override;

 protected:
  TByteStream& Inner() { return *inner_; }

 private:
  // Around each operation: the wrapped stream starts from this one's
  // Status, and this one takes its Status and read count afterwards, so
  // the caller sees exactly what the wrapped stream did.
  void Before() { inner_->Status = Status; }
  void After() {
    Status = inner_->Status;
    lastReadCount_ = inner_->LastReadCount();
  }

  TStreamPtr inner_;
};
