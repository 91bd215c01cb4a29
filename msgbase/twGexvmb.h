// twGexvmb: TStreamMessageBase, a message base object that only reads lines
// from a byte stream it borrows. The stream's owner keeps it: destroying the
// reader detaches the stream without closing it. One thread at a time.
#pragma once

#include "twGex.h"

// The base's line operations (ReadLineZ, ReadLine) read from the borrowed
// stream at its current position. Only line reading may be used: the
// operations of a base of messages end the process when called (see
// AbstractCall), as a reader has no base behind it.
class TStreamMessageBase final : public TMessageBase {
 public:
  // stream must outlive this object; it is not owned.
  explicit TStreamMessageBase(TByteStream* stream);
  // Done: detaches the stream without destroying it.
  ~TStreamMessageBase() override;

  bool Open(const TStr255& path) override;
  bool Create(const TStr255& path) override;
  bool Exists(const TStr255& path) override;
  void Close() override;
  bool MessageExists(int32_t number) override;
  int32_t GetLocation() override;
  void SetLocation(int32_t location) override;
  bool OpenMessage() override;
  bool OpenMessageHeader() override;
  bool CloseMessage() override;
  int32_t GetHighest() override;
  int32_t GetCount() override;
  TStr255 GetFrom() override;
  TStr255 GetTo() override;
  TStr255 GetSubject() override;
  void SetFrom(const TStr255& name) override;
  void SetTo(const TStr255& name) override;
  void SetSubject(const TStr255& subject) override;
  bool GetAttribute(uint32_t attr) override;
  void SetAttribute(uint32_t attr, bool on) override;
  TMsgDateTime GetWrittenDate() override;
  TMsgDateTime GetArrivedDate() override;
  void SetWrittenDate(const TMsgDateTime& when) override;
  void SetArrivedDate(const TMsgDateTime& when) override;
  bool WriteMessage() override;
  bool WriteHeader() override;
  bool CreateMessage() override;
  bool KillMessage() override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t number) override;
};
