// twGexvmb: TStreamMessageBase, a message base object that only reads lines
// from a byte stream it borrows. The stream's owner keeps it: destroying the
// reader detaches the stream without closing it. One thread at a time.
#pragma once

#include "twGex.h"

// The base's line operations (ReadLineZ, ReadLine) read from the borrowed
// stream at its current position. Every other operation is the base's own,
// the abstract ones included, so only line reading may be used.
class TStreamMessageBase final : public TMessageBase {
 public:
  // stream must outlive this object; it is not owned.
  explicit TStreamMessageBase(TByteStream* stream);
  // Done: detaches the stream without destroying it.
  ~TStreamMessageBase() override;
};
