// twGexvmb: TStreamMessageBase, a line reader over a byte stream it borrows.
// The stream's owner keeps it: the reader never closes or destroys it. One
// thread at a time.
#pragma once

#include "twGex.h"

// Reads lines from the borrowed stream at its current position, the way a
// base's text operations read a message text (ReadStreamLineZ). It offers
// line reading and nothing else: it has no base of messages behind it, so
// it is no TMessageBase, and no operation of one can be called on it.
class TStreamMessageBase final {
 public:
  // stream must outlive this object; it is not owned. A null stream reads
  // as an empty text.
  explicit TStreamMessageBase(TByteStream* stream) : Stream(stream) {}

  // As TMessageBase::ReadLineZ, ReadLine and EndOfText on the stream.
  // ReadLineZ is inline: a *.MSG header is read through it line by line,
  // once per message a personal count asks about.
  void ReadLineZ(char* buffer, uint16_t size) { ReadStreamLineZ(Stream, buffer, size); }
  TStr255 ReadLine(int32_t maxLength = TStr255::kMaxLength);
  bool EndOfText();
  // The borrowed stream.
  TByteStream* GetTextStream() { return Stream; }

 private:
  TByteStream* Stream;
};
