// twGex: the shared state of every message base, navigation by number on
// top of MessageExists/GetHighest, and the text and kludge operations that
// every format uses unchanged.

#include "twGex.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// Lines are read in chunks of this size, so no operation needs a whole text
// (or a whole line) in one buffer.
constexpr int32_t kChunkSize = 256;

// A line ends at CR or at NUL, and an LF directly after either byte belongs to that line end.
// ReadLineZ accepts all these forms, while WriteLineZ writes a bare CR.
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr uint8_t kNUL = 0;
constexpr uint8_t kKludgeMark = 1;

// Octal escapes: a hex escape would swallow the "F" of "FMPT".
constexpr const char* kMsgIdPrefix = "\001MSGID:";
// These three prefixes end without a blank, so the setters below add one before the first value.
// That blank makes the tag word 1 for ExtractWord and the values words 2 and 3.
constexpr const char* kIntlPrefix = "\001INTL";
constexpr const char* kFmptPrefix = "\001FMPT";
constexpr const char* kToptPrefix = "\001TOPT";
constexpr const char* kOriginLead = " * Origin: ";
// Limit for the whole origin line, with its lead and the address in parentheses but without the
// CR.
constexpr int32_t kMaxOriginLength = 79;

const TCharSet kBlank{' '};

// A heap buffer of the line buffer size for the kludge operations; the
// scanner thread has a small stack, and these operations nest.
std::unique_ptr<char[]> NewLineBuffer() {
  auto buffer = std::make_unique<char[]>(kLineBufferSize);
  buffer[0] = 0;
  return buffer;
}

bool LineStartsWith(const TStr255& line, const char* prefix) { return line.StartsWith(prefix); }

}  // namespace

TMessageBase::~TMessageBase() { Text.reset(); }

// --- navigation ------------------------------------------------------------

void TMessageBase::Seek(int32_t number) {
  // Message numbers are positive, so any number below 1 starts the walk at
  // the first message; this also keeps number - 1 from overflowing.
  Current = number < 1 ? 0 : number - 1;
  SeekNext();
}

void TMessageBase::SeekNext() {
  // A negative Current (only possible through SetCurrent) would otherwise
  // walk up through numbers that never exist.
  if (Current < 0) Current = 0;
  for (;;) {
    // Tested before the increment, because stepping on from INT32_MAX would overflow a signed
    // integer.
    if (Current == INT32_MAX) {
      Current = 0;
      return;
    }
    ++Current;
    // The highest number is asked for again at each step, so the walk follows a base whose
    // GetHighest changes meanwhile.
    if (Current > GetHighest()) {
      Current = 0;
      return;
    }
    if (MessageExists(Current)) return;
  }
}

// Walks down to the nearest existing message below Current, or to 0 when there is none. With a
// highest number of 10 and Current at 500, Current becomes 11 and the first number tested is 10.
void TMessageBase::SeekPrev() {
  // Nothing exists above GetHighest, so a Current far above it (set through
  // SetCurrent) starts the walk just above the highest number instead of
  // testing every number in between.
  const int32_t highest = std::max(GetHighest(), 0);
  // The first condition keeps highest + 1 from overflowing; at INT32_MAX no Current can lie above
  // the highest number anyway.
  if (highest < INT32_MAX && Current > highest + 1) Current = highest + 1;
  for (;;) {
    if (Current <= 1) {
      Current = 0;
      return;
    }
    --Current;
    if (MessageExists(Current)) return;
  }
}

// --- header fields ---------------------------------------------------------

TAddress TMessageBase::GetFromAddress() {
  TAddress from;
  TAddress to;
  GetFromAndToAddress(from, to);
  return from;
}

TAddress TMessageBase::GetToAddress() {
  TAddress from;
  TAddress to;
  GetFromAndToAddress(from, to);
  return to;
}

// Both addresses are cleared first, so a message without text or without address lines yields
// cleared ones and not the caller's old values. The scan moves the text position.
void TMessageBase::GetFromAndToAddress(TAddress& from, TAddress& to) {
  ClearAddress(from);
  ClearAddress(to);
  if (Text) ParseAddressLines(&from, &to);
}

// Reads the whole text from the top without stopping at a hit, so a later address line overrides
// what an earlier one set. Either pointer may be null to skip that side. The text position is not
// restored.
void TMessageBase::ParseAddressLines(TAddress* from, TAddress* to) {
  SetTextPos(0);
  bool first = true;
  while (!EndOfText()) {
    const int32_t before = GetTextPos();
    const TStr255 line = ReadLine();
    // The first line may be a bare address line of some tossers; after it
    // only kludge lines count.
    if (first || (!line.Empty() && line.Byte(0) == kKludgeMark)) {
      if (from) ParseFromKludge(line, *from);
      if (to) ParseToKludge(line, *to);
    }
    first = false;
    if (GetTextPos() <= before) break;  // a stream that delivers nothing
  }
}

void TMessageBase::SetFromAddress(const TAddress& addr, bool newMsgId) {
  if (!Text) return;
  // Split at blanks, the line is the tag, the address and the serial, as words 1, 2 and 3.
  // ParseFromKludge relies on the address being word 2, and the branch below takes the old serial
  // from word 3.
  TStr255 line = TStr255(kMsgIdPrefix) + " " + AddressToText(addr) + " ";
  TStr255 old;
  if (!newMsgId && FindKludge(kMsgIdPrefix, old)) {
    line += ExtractWord(3, old, kBlank);
  } else {
    line += NewMsgIdSerial();
  }
  SetKludge(kMsgIdPrefix, line);
  // The INTL, FMPT and TOPT lines are kept for netmail only; in other bases the MSGID line alone
  // carries the sender.
  if (!TestFlags(kindNetmail)) return;

  // The INTL line holds both addresses, so the receiver has to be read back before the line is
  // rewritten, or it would be lost. The receiver comes first in the line and the sender second.
  const TAddress to = GetToAddress();
  SetKludge(kIntlPrefix, TStr255(kIntlPrefix) + " " + AddressToText3D(to) + " " + AddressToText3D(addr));
  // INTL is written from the 3D form, so the point travels in a line of its own. For point 0 that
  // line is removed; a stale one would give the new address the old point.
  if (addr.point == 0) {
    DeleteKludge(kFmptPrefix);
  } else {
    SetKludge(kFmptPrefix, TStr255(kFmptPrefix) + " " + IntToText(addr.point));
  }
}

void TMessageBase::SetToAddress(const TAddress& addr) {
  if (!Text || !TestFlags(kindNetmail)) return;
  // Read before the INTL line is replaced, since the new line must repeat the sender.
  const TAddress from = GetFromAddress();
  SetKludge(kIntlPrefix, TStr255(kIntlPrefix) + " " + AddressToText3D(addr) + " " + AddressToText3D(from));
  if (addr.point == 0) {
    DeleteKludge(kToptPrefix);
  } else {
    SetKludge(kToptPrefix, TStr255(kToptPrefix) + " " + IntToText(addr.point));
  }
}

// In netmail the INTL line is written twice: first with the new sender and the receiver found in
// the text, then with the new receiver and the sender read back from the lines just written.
void TMessageBase::SetFromAndToAddress(const TAddress& from, const TAddress& to, bool newMsgId) {
  SetFromAddress(from, newMsgId);
  SetToAddress(to);
}

// --- text ------------------------------------------------------------------

void ReadStreamLineZ(TByteStream* text, char* buffer, uint16_t size) {
  const size_t room = size > 0 ? size - 1u : 0u;
  size_t stored = 0;
  if (size > 0) buffer[0] = 0;
  if (!text) return;

  const int32_t textSize = text->GetSize();
  int32_t p = text->GetPos();
  if (textSize < 0 || p < 0) return;

  uint8_t chunk[kChunkSize];
  auto keep = [&](int32_t count) {
    const size_t n = std::min(static_cast<size_t>(count), room - stored);
    if (n == 0) return;  // also keeps a null buffer of size 0 untouched
    std::memcpy(buffer + stored, chunk, n);
    stored += n;
  };

  while (p < textSize) {
    const int32_t want = std::min(kChunkSize, textSize - p);
    text->Read(chunk, static_cast<uint16_t>(want));
    const int32_t got = std::min(text->LastReadCount(), want);
    if (got <= 0) break;  // the stream delivered nothing: treat it as the end

    int32_t i = 0;
    while (i < got && chunk[i] != kCR && chunk[i] != kNUL) ++i;
    if (i == got) {
      keep(got);
      p += got;
      continue;
    }

    keep(i);
    int32_t end = p + i + 1;
    if (i + 1 < got) {
      if (chunk[i + 1] == kLF) ++end;
    } else if (end < textSize) {
      // The line end byte closed the chunk: its LF is in the next one.
      uint8_t next = 0;
      text->Seek(end);
      text->Read(&next, 1);
      if (text->LastReadCount() == 1 && next == kLF) ++end;
    }
    if (size > 0) buffer[stored] = 0;
    text->Seek(end);
    return;
  }
  if (size > 0) buffer[stored] = 0;
  text->Seek(p);
}

TStr255 ReadStreamLine(TByteStream* text, int32_t maxLength) {
  char buffer[TStr255::kMaxLength + 1];
  ReadStreamLineZ(text, buffer, sizeof buffer);
  TStr255 line = FromZString(buffer);
  line.SetLength(maxLength);
  return line;
}

bool StreamAtEnd(TByteStream* text) {
  if (!text) return true;
  // A position past the end (or one the stream cannot tell) is the end too,
  // so that no loop over lines can run forever.
  const int32_t position = text->GetPos();
  return position < 0 || position >= text->GetSize();
}

void TMessageBase::ReadLineZ(char* buffer, uint16_t size) { ReadStreamLineZ(Text.get(), buffer, size); }

TStr255 TMessageBase::ReadLine(int32_t maxLength) {
  // Holds up to 255 characters. The tail of a longer line is dropped, but the stream still moves
  // past the whole line.
  char buffer[TStr255::kMaxLength + 1];
  ReadLineZ(buffer, sizeof buffer);
  TStr255 line = FromZString(buffer);
  line.SetLength(maxLength);
  return line;
}

// A null line is written like an empty one, as a lone CR.
void TMessageBase::WriteLineZ(const char* line) {
  if (!Text) return;
  if (line != nullptr) {
    size_t length = ZLength(line);
    while (length > 0) {
      // The stream's Write takes a 16-bit count, so a long line goes out in parts: 70000 bytes
      // become 65535 and then 4465.
      const uint16_t part = static_cast<uint16_t>(std::min<size_t>(length, UINT16_MAX));
      Text->Write(line, part);
      line += part;
      length -= part;
    }
  }
  const uint8_t cr = kCR;
  Text->Write(&cr, 1);
}

void TMessageBase::WriteLine(const TStr255& line) {
  char buffer[TStr255::kMaxLength + 1];
  ToZString(line, buffer);
  WriteLineZ(buffer);
}

bool TMessageBase::EndOfText() { return StreamAtEnd(Text.get()); }

void TMessageBase::SetTextPos(int32_t position) {
  if (Text) Text->Seek(position);
}

int32_t TMessageBase::GetTextPos() { return Text ? Text->GetPos() : 0; }

int32_t TMessageBase::GetTextSize() { return Text ? Text->GetSize() : 0; }

void TMessageBase::TruncateText() {
  if (Text) Text->Truncate();
}

void TMessageBase::ReadText(void* buffer, uint16_t count) {
  if (Text) {
    Text->Read(buffer, count);
  } else {
    // Without a text the caller still gets a defined buffer, filled with zeros.
    std::memset(buffer, 0, count);
  }
}

void TMessageBase::WriteText(const void* buffer, uint16_t count) {
  if (Text) Text->Write(buffer, count);
}

// --- kludges ---------------------------------------------------------------

bool TMessageBase::FindKludgeZ(const char* prefix, char* buffer, uint16_t size) {
  if (size > 0) buffer[0] = 0;
  if (!Text) return false;
  // A null prefix acts as an empty one, which matches the first line of a text that is not empty.
  if (prefix == nullptr) prefix = "";
  const size_t n = ZLength(prefix);
  SetTextPos(0);
  while (!EndOfText()) {
    const int32_t start = GetTextPos();
    ReadLineZ(buffer, size);
    const int32_t after = GetTextPos();
    // The prefix is compared with the stored part of the line, so the buffer needs at least n + 1
    // bytes for a match to be possible. Case matters.
    const bool match = n == 0 || (size > 0 && ZLength(buffer) >= n && std::memcmp(buffer, prefix, n) == 0);
    if (match) {
      // The range covers the line with its line end and is what ReplaceFoundLine works on. A
      // failed search leaves the range of an earlier one in place, so it is meaningful only after
      // a true result.
      FoundLineStart = start;
      FoundLineEnd = after;
      return true;
    }
    if (after <= start) break;  // a stream that delivers nothing
  }
  return false;
}

bool TMessageBase::FindKludge(const TStr255& prefix, TStr255& line, int32_t maxLength) {
  char zprefix[TStr255::kMaxLength + 1];
  char buffer[TStr255::kMaxLength];  // 255 bytes: at most 254 come back
  // Converted before line is cleared, so a caller may pass the same string as prefix and line.
  ToZString(prefix, zprefix);
  line = TStr255();
  if (!FindKludgeZ(zprefix, buffer, sizeof buffer)) return false;
  line = FromZString(buffer);
  line.SetLength(maxLength);
  return true;
}

namespace {

// Replaces the text from FoundLineStart to FoundLineEnd by line (and its CR),
// or removes it when line is null, through a scratch copy of the tail.
void ReplaceFoundLine(TMessageBase& base, const char* line) {
  // Needs a text stream and a FindKludgeZ that has just succeeded, as the range is taken from the
  // base. With a range of 10 to 30 in 100 bytes, 70 bytes go to scratch; a new line of 14
  // characters and its CR end at 25, the tail then ends at 95, and the text is cut there.
  TByteStream& text = *base.GetTextStream();
  const int32_t size = text.GetSize();
  TStreamPtr scratch = NewMemStream(kTextBufferSize);
  text.Seek(base.GetFoundLineEnd());
  scratch->CopyFrom(text, size - base.GetFoundLineEnd());
  text.Seek(base.GetFoundLineStart());
  // Null and empty differ here: null removes the line, while an empty string leaves a lone CR in
  // its place.
  if (line != nullptr) base.WriteLineZ(line);
  // Filling the scratch stream left its position at the end; without this step nothing would be
  // copied back.
  scratch->Seek(0);
  text.CopyFrom(*scratch, scratch->GetSize());
  // The position is now the end of the new tail. When the text became shorter, old bytes still
  // follow it and have to go.
  base.TruncateText();
}

}  // namespace

void TMessageBase::SetKludgeZ(const char* prefix, const char* line) {
  if (!Text) return;
  // Only the range recorded by the search is used afterwards; the buffer just has to be large
  // enough to hold the prefix.
  auto buffer = NewLineBuffer();
  if (!FindKludgeZ(prefix, buffer.get(), kLineBufferSize)) {
    AddKludgeZ(line);
    return;
  }
  ReplaceFoundLine(*this, line != nullptr ? line : "");
}

void TMessageBase::SetKludge(const TStr255& prefix, const TStr255& line) {
  char zprefix[TStr255::kMaxLength + 1];
  char zline[TStr255::kMaxLength + 1];
  ToZString(prefix, zprefix);
  ToZString(line, zline);
  SetKludgeZ(zprefix, zline);
}

// Removes the first matching line only; without a match the text stays as it was.
void TMessageBase::DeleteKludgeZ(const char* prefix) {
  if (!Text) return;
  auto buffer = NewLineBuffer();
  if (!FindKludgeZ(prefix, buffer.get(), kLineBufferSize)) return;
  ReplaceFoundLine(*this, nullptr);
}

void TMessageBase::DeleteKludge(const TStr255& prefix) {
  char zprefix[TStr255::kMaxLength + 1];
  ToZString(prefix, zprefix);
  DeleteKludgeZ(zprefix);
}

void TMessageBase::AddKludgeZ(const char* line) {
  if (!Text) return;
  // The new line goes behind the first block of kludge lines. GetBodyStart returns the text size
  // when no other line follows that block or there is no kludge line, and the line is then simply
  // appended.
  const int32_t bodyStart = GetBodyStart();
  const int32_t size = GetTextSize();
  if (bodyStart >= size) {
    SetTextPos(bodyStart);
    WriteLineZ(line);
    return;
  }
  TStreamPtr scratch = NewMemStream(kTextBufferSize);
  SetTextPos(bodyStart);
  scratch->CopyFrom(*Text, size - bodyStart);
  // Saving the tail moved the text position to the end, so it is set back to the insertion point.
  SetTextPos(bodyStart);
  WriteLineZ(line);
  scratch->Seek(0);
  Text->CopyFrom(*scratch, scratch->GetSize());
  TruncateText();
}

void TMessageBase::AddKludge(const TStr255& line) {
  char zline[TStr255::kMaxLength + 1];
  ToZString(line, zline);
  AddKludgeZ(zline);
}

// The base keeps ownership. The pointer is null without a text and becomes invalid when
// SetTextStream replaces the stream.
TByteStream* TMessageBase::GetTextStream() { return Text.get(); }

// --- state -----------------------------------------------------------------

void TMessageBase::SetFlags(uint32_t mask, bool on) {
  if (on) {
    KindFlags |= mask;
  } else {
    KindFlags &= ~mask;
  }
}

// True only if all bits of the mask are set; a mask of 0 is therefore always true.
bool TMessageBase::TestFlags(uint32_t mask) { return (KindFlags & mask) == mask; }

void TMessageBase::ParseFromKludge(const TStr255& line, TAddress& addr) {
  if (LineStartsWith(line, kMsgIdPrefix)) {
    TextToAddress(ExtractWord(2, line, kBlank), addr);
  }
  if (LineStartsWith(line, kIntlPrefix)) {
    // INTL supplies the address without a point, so a point already taken from another line is put
    // back. That lets the FMPT line stand before or after the INTL line.
    const int32_t point = addr.point;
    TextToAddress(ExtractWord(3, line, kBlank), addr);
    addr.point = point;
  } else if (LineStartsWith(line, kFmptPrefix)) {
    TextToInt(ExtractWord(2, line, kBlank), addr.point);
  }
}

void TMessageBase::ParseToKludge(const TStr255& line, TAddress& addr) {
  if (LineStartsWith(line, kIntlPrefix)) {
    const int32_t point = addr.point;
    // The receiver is word 2 of the INTL line; ParseFromKludge takes the sender from word 3.
    TextToAddress(ExtractWord(2, line, kBlank), addr);
    addr.point = point;
  } else if (LineStartsWith(line, kToptPrefix)) {
    TextToInt(ExtractWord(2, line, kBlank), addr.point);
  }
}

// --- state -----------------------------------------------------------------

void TMessageBase::SetBaseType(uint8_t kind) {
  // The three flags exclude each other: kind 1 sets kindEchomail and clears the other two. A kind
  // above 2 clears all three.
  SetFlags(kindNetmail, kind == 0);
  SetFlags(kindEchomail, kind == 1);
  SetFlags(kindLocal, kind == 2);
}

void TMessageBase::WriteOrigin(const TAddress& addr, const TStr255& text) {
  const TStr255 tail = TStr255(" (") + AddressToText(addr) + ")";
  // Only the free text gives way; the address is kept whole. The lead takes 11 characters, and an
  // address of 10 makes a tail of 13, which leaves 79 - 24 = 55 for the text.
  const int32_t room = kMaxOriginLength - (static_cast<int32_t>(ZLength(kOriginLead)) + tail.Length());
  TStr255 kept = text;
  kept.SetLength(room > 0 ? room : 0);
  WriteLine(TStr255(kOriginLead) + kept + tail);
}

int32_t TMessageBase::GetBodyStart() {
  if (!Text) return 0;
  // The answer when the loop finds no ordinary line after a kludge line.
  int32_t result = GetTextSize();
  bool seen = false;
  auto buffer = NewLineBuffer();
  SetTextPos(0);
  while (!EndOfText()) {
    const int32_t start = GetTextPos();
    ReadLineZ(buffer.get(), kLineBufferSize);
    if (static_cast<uint8_t>(buffer[0]) == kKludgeMark) {
      seen = true;
    } else if (seen) {
      // Ordinary lines before the first kludge line do not count; the body starts at the first
      // ordinary line after one. An empty line is enough, as its first byte is NUL.
      result = start;
      break;
    }
    if (GetTextPos() <= start) break;  // a stream that delivers nothing
  }
  return result;
}

// Takes ownership of the stream and destroys the one held before; a null stream leaves the base
// without a text.
void TMessageBase::SetTextStream(TStreamPtr stream) {
  // Handing back the stream Text already holds must not destroy it.
  if (stream && stream.get() == Text.get()) {
    (void)stream.release();
    return;
  }
  Text = std::move(stream);
}

void TMessageBase::SetError(int32_t code) { ErrorCode = code; }
int32_t TMessageBase::GetError() { return ErrorCode; }
void TMessageBase::SetOpened(bool open) { Opened = open; }
bool TMessageBase::IsOpened() { return Opened; }
// Stores the number unchecked, so it may name no message; SeekNext and SeekPrev cope with values
// out of range.
void TMessageBase::SetCurrent(int32_t number) { Current = number; }
void TMessageBase::SetPath(const TStr255& path) { Path = path; }
TStr255 TMessageBase::GetPath() { return Path; }
bool TMessageBase::IsRead() { return false; }
void TMessageBase::SetRead(bool) {}

int32_t TMessageBase::GetUserLastRead(const TLastReadUser& user) { return GetLastRead(user.Number); }

bool TMessageBase::OpenToCount(const TStr255& path) { return Open(path); }

// Counts existing messages numbered above mark and moves Current. With messages 3, 5 and 9, mark 5
// lands on 5, steps to 9 and gives 1; mark 4 lands on 5 at once and gives 2.
int32_t TMessageBase::CountAbove(int32_t mark) {
  Seek(mark);
  if (SeekFound() && GetCurrent() == mark) SeekNext();
  if (!SeekFound()) return 0;
  int32_t n = 1;
  for (int32_t at = GetCurrent();; ++n) {
    SeekNext();
    if (!SeekFound()) break;
    // Numbers only go up; a base that says otherwise ends the walk rather
    // than turning it into an endless loop.
    const int32_t next = GetCurrent();
    if (next <= at) break;
    at = next;
  }
  return n;
}

bool TMessageBase::ChangedSinceOpen() { return false; }

// Matches nothing and leaves the summary alone, so CountAddressedTo yields 0 for a format that
// does not supply its own test.
bool TMessageBase::IsAddressedTo(const TUserNames&, TMailSummary*) { return false; }

void TakeCharsetKludge(std::string_view line, TMailSummary& mail) {
  auto value = [&](std::string_view name) -> std::string_view {
    if (line.size() <= name.size() || !EqualsIgnoringCase(line.substr(0, name.size()), name)) return {};
    return TrimBlanks(line.substr(name.size()));
  };
  std::string_view v = value("CHRS:");
  if (v.empty()) v = value("CHARSET:");
  if (!v.empty()) {
    if (mail.Chrs.Empty()) mail.Chrs = TStr255(v);
    return;
  }
  v = value("CODEPAGE:");
  if (!v.empty() && mail.Codepage.Empty()) mail.Codepage = TStr255(v);
}

void TakeCharsetKludges(std::string_view text, TMailSummary& mail) {
  for (size_t at = text.find('\x01'); at != std::string_view::npos; at = text.find('\x01', at)) {
    ++at;
    const size_t end = std::min(text.find_first_of(std::string_view("\r\n\0\x01", 4), at), text.size());
    TakeCharsetKludge(text.substr(at, end - at), mail);
    at = end;
  }
}

// Keeps the last keep entries, oldest first: with keep at 3, a fourth mail pushes out the first. A
// null list or a keep below 1 stores nothing.
void KeepLatest(std::vector<TMailSummary>* latest, int32_t keep, const TMailSummary& mail) {
  if (!latest || keep <= 0) return;
  if (latest->size() >= static_cast<size_t>(keep)) latest->erase(latest->begin());
  latest->push_back(mail);
}

int32_t TMessageBase::CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                                       std::vector<TMailSummary>* latest) {
  // Cleared before any return, so the list never shows mails of an earlier call, even when there
  // are no names to look for.
  if (latest) latest->clear();
  if (names.Empty()) return 0;
  int32_t n = 0;
  Seek(after);
  if (SeekFound() && GetCurrent() == after) SeekNext();
  for (int32_t at = 0; SeekFound(); SeekNext()) {
    const int32_t number = GetCurrent();
    // Numbers must rise strictly; a base that repeats one or goes back ends the loop instead of
    // running it forever.
    if (number <= at) break;
    at = number;
    TMailSummary mail;
    if (!IsAddressedTo(names, &mail)) continue;
    // Every match is counted, also those KeepLatest has pushed out of the list, so the result can
    // exceed keep.
    ++n;
    KeepLatest(latest, keep, mail);
  }
  // The walk used Current as its cursor, so the caller's position is gone; 0 is left even when the
  // loop ended early.
  SetCurrent(0);
  return n;
}

// ---------------------------------------------------------------------------
// Personal mail: the user's names

void TUserNames::Add(const TStr255& name) {
  const TStr255 bare(TrimBlanks(name.View()));
  if (bare.Empty()) return;
  Names.push_back({bare, NameHash31(bare), NameCrc32(bare)});
}

// Compares the names themselves, not their keys, ignoring case and surrounding blanks. A blank
// receiver matches no name that came through Add.
bool TUserNames::Matches(const TStr255& receiver) const {
  const std::string_view bare = TrimBlanks(receiver.View());
  for (const TName& n : Names)
    if (EqualsIgnoringCase(n.Name.View(), bare)) return true;
  return false;
}

void TMessageBase::StampDates() {
  // The clock is read once, so the written and arrived dates are set from the same moment.
  TMsgDateTime now;
  NowToMsgDateTime(now);
  SetWrittenDate(now);
  SetArrivedDate(now);
}
