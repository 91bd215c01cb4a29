// TForwardingStream: every operation handed to the wrapped stream.
#include "forwardingstream.h"

#include <utility>

TForwardingStream::TForwardingStream(TStreamPtr inner)
    : TByteStream(inner->Name, inner->Mode), inner_(std::move(inner)) {
  After();
}

void TForwardingStream::CopyFrom(TByteStream& source, int32_t count) {
  Before();
  inner_->CopyFrom(source, count);
  After();
}

void TForwardingStream::Read(void* buffer, uint16_t count) {
  Before();
  inner_->Read(buffer, count);
  After();
}

void TForwardingStream::ReadBlock(void* buffer, int32_t count) {
  Before();
  inner_->ReadBlock(buffer, count);
  After();
}

void TForwardingStream::Write(const void* buffer, uint16_t count) {
  Before();
  inner_->Write(buffer, count);
  After();
}

void TForwardingStream::Seek(int32_t position) {
  Before();
  inner_->Seek(position);
  After();
}

int32_t TForwardingStream::GetPos() {
  Before();
  const int32_t position = inner_->GetPos();
  After();
  return position;
}

int32_t TForwardingStream::GetSize() {
  Before();
  const int32_t size = inner_->GetSize();
  After();
  return size;
}

void TForwardingStream::Flush() {
  Before();
  inner_->Flush();
  After();
}

void TForwardingStream::Truncate() {
  Before();
  inner_->Truncate();
  After();
}

void TForwardingStream::ClearError() {
  Before();
  inner_->ClearError();
  After();
}

bool TForwardingStream::SetSharing(int32_t sharing) {
  Before();
  const bool shared = inner_->SetSharing(sharing);
  After();
  return shared;
}

bool TForwardingStream::LockWrite(int32_t waitMs) {
  Before();
  const bool locked = inner_->LockWrite(waitMs);
  After();
  return locked;
}

void TForwardingStream::UnlockWrite() {
  Before();
  inner_->UnlockWrite();
  After();
}

void TForwardingStream::ReleaseShare() {
  Before();
  inner_->ReleaseShare();
  After();
}

void TForwardingStream::RefreshSize() {
  Before();
  inner_->RefreshSize();
  After();
}

bool TForwardingStream::Sync() {
  Before();
  const bool synced = inner_->Sync();
  After();
  return synced;
}
