// twGexvmb: the borrowed-stream line reader.
#include "twGexvmb.h"

void TStreamMessageBase::ReadLineZ(char* buffer, uint16_t size) { ReadStreamLineZ(Stream, buffer, size); }

TStr255 TStreamMessageBase::ReadLine(int32_t maxLength) { return ReadStreamLine(Stream, maxLength); }

bool TStreamMessageBase::EndOfText() { return StreamAtEnd(Stream); }
