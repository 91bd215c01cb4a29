// TStubBase: a message base with nothing in it, for test doubles. Every
// operation a format must supply answers as an empty, closed base would
// (false, 0, empty); a double derives from it and overrides the ones its
// test drives.
#pragma once

#include <cstdint>

#include "twGex.h"

class TStubBase : public TMessageBase {
 public:
  bool Open(const TStr255&) override { return false; }
  bool Create(const TStr255&) override { return false; }
  bool Exists(const TStr255&) override { return false; }
  void Close() override {}
  bool MessageExists(int32_t) override { return false; }
  int32_t GetLocation() override { return 0; }
  void SetLocation(int32_t) override {}
  bool OpenMessage() override { return false; }
  bool OpenMessageHeader() override { return false; }
  bool CloseMessage() override { return false; }
  int32_t GetHighest() override { return 0; }
  int32_t GetCount() override { return 0; }
  TStr255 GetFrom() override { return {}; }
  TStr255 GetTo() override { return {}; }
  TStr255 GetSubject() override { return {}; }
  void SetFrom(const TStr255&) override {}
  void SetTo(const TStr255&) override {}
  void SetSubject(const TStr255&) override {}
  bool GetAttribute(uint32_t) override { return false; }
  void SetAttribute(uint32_t, bool) override {}
  TMsgDateTime GetWrittenDate() override { return {}; }
  TMsgDateTime GetArrivedDate() override { return {}; }
  void SetWrittenDate(const TMsgDateTime&) override {}
  void SetArrivedDate(const TMsgDateTime&) override {}
  bool WriteMessage() override { return false; }
  bool WriteHeader() override { return false; }
  bool CreateMessage() override { return false; }
  bool KillMessage() override { return false; }
  int32_t GetLastRead(int32_t) override { return 0; }
  void SetLastRead(int32_t, int32_t) override {}
};
