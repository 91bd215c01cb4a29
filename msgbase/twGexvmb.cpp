// twGexvmb: the borrowed-stream line reader.
#include "twGexvmb.h"

TStreamMessageBase::TStreamMessageBase(TByteStream* stream) {
  // The base owns its text stream; it holds the borrowed stream only for the
  // base's line operations and gives it up again in the destructor, before
  // the base part could destroy it.
  TextOwner().reset(stream);
}

TStreamMessageBase::~TStreamMessageBase() { (void)TextOwner().release(); }
