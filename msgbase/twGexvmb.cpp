// twGexvmb: the borrowed-stream line reader.
#include "twGexvmb.h"

TStreamMessageBase::TStreamMessageBase(TByteStream* stream) {
  // The base owns its text stream; it holds the borrowed stream only for the
  // base's line operations and gives it up again in the destructor, before
  // the base part could destroy it.
  TextOwner().reset(stream);
}

TStreamMessageBase::~TStreamMessageBase() { (void)TextOwner().release(); }

bool TStreamMessageBase::Open(const TStr255&) { AbstractCall("TStreamMessageBase.Open"); }
bool TStreamMessageBase::Create(const TStr255&) { AbstractCall("TStreamMessageBase.Create"); }
bool TStreamMessageBase::Exists(const TStr255&) { AbstractCall("TStreamMessageBase.Exists"); }
void TStreamMessageBase::Close() { AbstractCall("TStreamMessageBase.Close"); }
bool TStreamMessageBase::MessageExists(int32_t) { AbstractCall("TStreamMessageBase.MessageExists"); }
int32_t TStreamMessageBase::GetLocation() { AbstractCall("TStreamMessageBase.GetLocation"); }
void TStreamMessageBase::SetLocation(int32_t) { AbstractCall("TStreamMessageBase.SetLocation"); }
bool TStreamMessageBase::OpenMessage() { AbstractCall("TStreamMessageBase.OpenMessage"); }
bool TStreamMessageBase::OpenMessageHeader() { AbstractCall("TStreamMessageBase.OpenMessageHeader"); }
bool TStreamMessageBase::CloseMessage() { AbstractCall("TStreamMessageBase.CloseMessage"); }
int32_t TStreamMessageBase::GetHighest() { AbstractCall("TStreamMessageBase.GetHighest"); }
int32_t TStreamMessageBase::GetCount() { AbstractCall("TStreamMessageBase.GetCount"); }
TStr255 TStreamMessageBase::GetFrom() { AbstractCall("TStreamMessageBase.GetFrom"); }
TStr255 TStreamMessageBase::GetTo() { AbstractCall("TStreamMessageBase.GetTo"); }
TStr255 TStreamMessageBase::GetSubject() { AbstractCall("TStreamMessageBase.GetSubject"); }
void TStreamMessageBase::SetFrom(const TStr255&) { AbstractCall("TStreamMessageBase.SetFrom"); }
void TStreamMessageBase::SetTo(const TStr255&) { AbstractCall("TStreamMessageBase.SetTo"); }
void TStreamMessageBase::SetSubject(const TStr255&) { AbstractCall("TStreamMessageBase.SetSubject"); }
bool TStreamMessageBase::GetAttribute(uint32_t) { AbstractCall("TStreamMessageBase.GetAttribute"); }
void TStreamMessageBase::SetAttribute(uint32_t, bool) { AbstractCall("TStreamMessageBase.SetAttribute"); }
TMsgDateTime TStreamMessageBase::GetWrittenDate() { AbstractCall("TStreamMessageBase.GetWrittenDate"); }
TMsgDateTime TStreamMessageBase::GetArrivedDate() { AbstractCall("TStreamMessageBase.GetArrivedDate"); }
void TStreamMessageBase::SetWrittenDate(const TMsgDateTime&) { AbstractCall("TStreamMessageBase.SetWrittenDate"); }
void TStreamMessageBase::SetArrivedDate(const TMsgDateTime&) { AbstractCall("TStreamMessageBase.SetArrivedDate"); }
bool TStreamMessageBase::WriteMessage() { AbstractCall("TStreamMessageBase.WriteMessage"); }
bool TStreamMessageBase::WriteHeader() { AbstractCall("TStreamMessageBase.WriteHeader"); }
bool TStreamMessageBase::CreateMessage() { AbstractCall("TStreamMessageBase.CreateMessage"); }
bool TStreamMessageBase::KillMessage() { AbstractCall("TStreamMessageBase.KillMessage"); }
int32_t TStreamMessageBase::GetLastRead(int32_t) { AbstractCall("TStreamMessageBase.GetLastRead"); }
void TStreamMessageBase::SetLastRead(int32_t, int32_t) { AbstractCall("TStreamMessageBase.SetLastRead"); }
