// twGexvmb: the borrowed-stream line reader.
#include "twGexvmb.h"

TStreamMessageBase::TStreamMessageBase(TByteStream* stream) {
  // Text is an owning pointer; it holds the borrowed stream only for the
  // base's line operations and gives it up again in the destructor, before
  // the base part could destroy it.
  Text.reset(stream);
}

TStreamMessageBase::~TStreamMessageBase() { (void)Text.release(); }
