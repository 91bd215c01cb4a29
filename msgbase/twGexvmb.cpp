// twGexvmb: the borrowed-stream line reader.
#include "twGexvmb.h"

TStr255 TStreamMessageBase::ReadLine(int32_t maxLength) { return ReadStreamLine(Stream, maxLength); }

bool TStreamMessageBase::EndOfText() { return StreamAtEnd(Stream); }
