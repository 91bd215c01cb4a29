// twGexmsg: the *.MSG directory base.
#include "twGexmsg.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

#include "twGexvmb.h"

namespace {

// Library attribute bit to the stored bit; 0 when this format cannot store it.
uint16_t StoredAttribute(uint32_t attr) {
  switch (attr) {
    case attrPrivate:
    case attrCrash:
    case attrReceived:
    case attrSent:
    case attrFileAttached:
    case attrInTransit:
    case attrOrphan:
    case attrKillSent:
    case attrLocal:
    case attrHold:
      return static_cast<uint16_t>(attr);
    // The stored word keeps 0x0400 free, so the upper bits sit one place
    // higher than the library's.
    case attrFileRequest:
    case attrReturnReceiptRequest:
    case attrIsReturnReceipt:
    case attrAuditRequest:
    case attrFileUpdateRequest:
      return static_cast<uint16_t>(attr << 1);
    default:
      return 0;
  }
}

uint16_t Word(int n, const TStr255& text, const TCharSet& delimiters) {
  uint16_t value = 0;
  TextToWord(ExtractWord(n, text, delimiters), value);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header record

void EncodeFidoMsgHeader(const TFidoMsgHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutBytes(p, h.From, sizeof h.From);
  PutBytes(p, h.To, sizeof h.To);
  PutBytes(p, h.Subject, sizeof h.Subject);
  PutBytes(p, h.DateText, sizeof h.DateText);
  PutU16LE(p, h.TimesRead);
  PutU16LE(p, h.DestNode);
  PutU16LE(p, h.OrigNode);
  PutU16LE(p, h.Cost);
  PutU16LE(p, h.OrigNet);
  PutU16LE(p, h.DestNet);
  PutU32LE(p, h.DateWritten);
  PutU32LE(p, h.DateArrived);
  PutU16LE(p, h.ReplyTo);
  PutU16LE(p, h.Attribute);
  PutU16LE(p, h.NextReply);
}

void DecodeFidoMsgHeader(const uint8_t* in, TFidoMsgHeader& h) {
  const uint8_t* p = in;
  GetBytes(p, h.From, sizeof h.From);
  GetBytes(p, h.To, sizeof h.To);
  GetBytes(p, h.Subject, sizeof h.Subject);
  GetBytes(p, h.DateText, sizeof h.DateText);
  h.TimesRead = GetU16LE(p);
  h.DestNode = GetU16LE(p);
  h.OrigNode = GetU16LE(p);
  h.Cost = GetU16LE(p);
  h.OrigNet = GetU16LE(p);
  h.DestNet = GetU16LE(p);
  h.DateWritten = GetU32LE(p);
  h.DateArrived = GetU32LE(p);
  h.ReplyTo = GetU16LE(p);
  h.Attribute = GetU16LE(p);
  h.NextReply = GetU16LE(p);
}

// ---------------------------------------------------------------------------
// Date text

TMsgDateTime ParseFidoDateText(const char* text, size_t size) {
  const TStr255 s = FixedFieldText(text, size);
  // Character n counted from 1; positions past the end are neither blank
  // nor "-".
  auto at = [&s](int n) -> char { return n >= 1 && n <= s.Length() ? s[n - 1] : '\0'; };
  const TCharSet blank{' '};
  const TCharSet colon{':'};
  const TCharSet blankOrColon{' ', ':'};

  TMsgDateTime when;
  uint16_t year = 0;
  if (at(3) == ' ') {
    // "05 Jan 99  13:04:09"
    when.day = Word(1, s, blank);
    when.month = MonthFromName(ExtractWord(2, s, blank));
    year = Word(3, s, blank);
    const TStr255 time = s.Sub(at(11) == ' ' ? 11 : 10);
    when.hour = Word(1, time, colon);
    when.minute = Word(2, time, colon);
    when.second = Word(3, time, blankOrColon);
  } else if (at(4) == ' ') {
    // "Tue  5 Jan 99 13:04"
    const TStr255 date = s.Sub(4);
    when.day = Word(1, date, blank);
    when.month = MonthFromName(ExtractWord(2, date, blank));
    year = Word(3, date, blank);
    const TStr255 time = date.Sub(10);
    when.hour = Word(1, time, colon);
    when.minute = Word(2, time, colon);
  } else if (at(3) == '-') {
    // "05-01-99 13:04:09"
    TStr255 t;
    for (int i = 0; i < s.Length(); ++i) t += (s[i] == '-' || s[i] == ':') ? ' ' : s[i];
    when.day = Word(1, t, blank);
    when.month = Word(2, t, blank);
    year = Word(3, t, blank);
    when.hour = Word(4, t, blank);
    when.minute = Word(5, t, blank);
    when.second = Word(6, t, blank);
  }
  when.year = static_cast<uint16_t>(TwoDigitsToYear(year));
  return when;
}

// A packed DOS date and time that is either 0 (no date) or a real one.
bool IsPackedDate(uint32_t packed) {
  if (packed == 0) return true;
  const uint32_t date = packed & 0xFFFF;
  const uint32_t time = packed >> 16;
  const uint32_t day = date & 31, month = (date >> 5) & 15;
  const uint32_t hour = time >> 11, minute = (time >> 5) & 63, halfSeconds = time & 31;
  return day >= 1 && month >= 1 && month <= 12 && hour <= 23 && minute <= 59 && halfSeconds <= 29;
}

bool HasOpusDates(const TFidoMsgHeader& h) { return IsPackedDate(h.DateWritten) && IsPackedDate(h.DateArrived); }

// ---------------------------------------------------------------------------
// Opening

TFidoBase::~TFidoBase() {
  if (MessageFile) CloseMessage();
  Close();
}

namespace {

TStr255 StoredPath(const TStr255& path) {
  if (path.Empty() || path[path.Length() - 1] != '/') return path + "/";
  return path;
}

}  // namespace

bool TFidoBase::Open(const TStr255& path) {
  SetOpened(false);
  SetPath(StoredPath(path));
  // One listing both finds the messages and tells that the folder is there.
  if (!ScanDirectory()) {
    SetError(errMsgCannotScan);
    return false;
  }
  SetOpened(true);
  return true;
}

bool TFidoBase::Create(const TStr255& path) {
  SetOpened(false);
  SetPath(StoredPath(path));
  if (!MakePath(GetPath())) return false;
  ScanDirectory();
  SetOpened(true);
  return true;
}

bool TFidoBase::Exists(const TStr255& path) { return DirectoryHasEntries(path); }

void TFidoBase::Close() {
  SetPath(TStr255());
  SetOpened(false);
}

bool TFidoBase::ScanDirectory() {
  NumberTable.Clear();
  MessageCount = 0;
  HighestNumber = 0;
  lowerNames_.Clear();
  upperNames_.Clear();
  otherNames_.clear();

  TDirSearchPtr search = NewDirSearch();
  // Only the names count here; not examining every file keeps a scan of a
  // large area close to the cost of listing its folder.
  search->NamesOnly = true;
  for (bool found = search->FindFirst(GetPath() + "*.MSG", faReadOnly | faArchive); found; found = search->FindNext()) {
    const TStr255& name = search->Name;
    if (TakeUsualName(name)) continue;
    int stemLength = 0;
    while (stemLength < name.Length() && name[stemLength] != '.') ++stemLength;
    if (stemLength == 0) continue;
    const TStr255 stem = name.Sub(0, stemLength);
    int32_t number = 0;
    if (!TextToInt(stem, number) || number <= 0) continue;
    if (number < kFidoTableNumbers) {
      MarkPresent(number);
      // Under two names (5.MSG and 005.MSG) the one in the plain form wins,
      // else the first found.
      if (!HasFoundName(number) || stem == IntToText(number)) SetFoundName(number, name.View());
    }
    if (number > HighestNumber) HighestNumber = number;
  }
  search->FindClose();
  return search->Listed;
}

void TFidoBitTable::Set(int32_t number, bool on) {
  if (number < 0 || number >= kFidoTableNumbers) return;
  const auto index = static_cast<size_t>(number / 8);
  if (index >= bytes_.size()) {
    if (!on) return;
    bytes_.resize(index + 1);
  }
  const auto bit = static_cast<uint8_t>(1u << (number % 8));
  bytes_[index] = static_cast<uint8_t>(on ? bytes_[index] | bit : bytes_[index] & ~bit);
}

// The name nearly every message file has, decimal digits without a leading
// zero and ".msg" or ".MSG", taken in one pass over its bytes; false for
// any other name, which the general reading of a name handles.
bool TFidoBase::TakeUsualName(const TStr255& name) {
  const char* z = name.Data();
  const int length = name.Length();
  // One to nine digits and the four bytes of the extension.
  if (length < 5 || length > 13 || z[0] < '1' || z[0] > '9') return false;
  const int digits = length - 4;
  int32_t number = 0;
  for (int i = 0; i < digits; ++i) {
    const unsigned digit = static_cast<unsigned char>(z[i]) - unsigned{'0'};
    if (digit > 9) return false;
    number = number * 10 + static_cast<int32_t>(digit);
  }
  const char* ext = z + digits;
  if (ext[0] != '.') return false;
  const bool lower = ext[1] == 'm' && ext[2] == 's' && ext[3] == 'g';
  if (!lower && !(ext[1] == 'M' && ext[2] == 'S' && ext[3] == 'G')) return false;
  if (number < kFidoTableNumbers) {
    NumberTable.SetInRange(number);
    ++MessageCount;
    // The plain form wins over any other name of the number; of the two
    // plain forms the one found last.
    if (!otherNames_.empty()) otherNames_.erase(number);
    TFidoBitTable& other = lower ? upperNames_ : lowerNames_;
    if (!other.Empty()) other.Set(number, false);
    (lower ? lowerNames_ : upperNames_).SetInRange(number);
  }
  if (number > HighestNumber) HighestNumber = number;
  return true;
}

void TFidoBase::MarkPresent(int32_t number) {
  if (number >= 1 && number < kFidoTableNumbers) {
    NumberTable.Set(number, true);
    ++MessageCount;
  }
}

void TFidoBase::MarkAbsent(int32_t number) {
  if (number >= 1 && number < kFidoTableNumbers) {
    NumberTable.Set(number, false);
    --MessageCount;
  }
}

void TFidoBase::SetFoundName(int32_t number, std::string_view name) {
  if (number < 0 || number >= kFidoTableNumbers) return;
  ForgetFoundName(number);
  const TStr255 plain = IntToText(number);
  const std::string_view ext = name.size() == static_cast<size_t>(plain.Length()) + 4 && name.starts_with(plain.View())
                                   ? name.substr(static_cast<size_t>(plain.Length()))
                                   : std::string_view();
  if (ext == ".msg")
    lowerNames_.Set(number, true);
  else if (ext == ".MSG")
    upperNames_.Set(number, true);
  else
    otherNames_[number] = std::string(name);
}

bool TFidoBase::HasFoundName(int32_t number) const {
  return lowerNames_.Get(number) || upperNames_.Get(number) || otherNames_.count(number) != 0;
}

void TFidoBase::ForgetFoundName(int32_t number) {
  lowerNames_.Set(number, false);
  upperNames_.Set(number, false);
  otherNames_.erase(number);
}

std::string TFidoBase::FoundName(int32_t number) const {
  if (lowerNames_.Get(number)) return IntToText(number).ToString() + ".msg";
  if (upperNames_.Get(number)) return IntToText(number).ToString() + ".MSG";
  auto it = otherNames_.find(number);
  return it == otherNames_.end() ? std::string() : it->second;
}

TStr255 TFidoBase::MessageFileName(int32_t number) const {
  if (HasFoundName(number)) return BasePath() + FoundName(number);
  return ResolveFileName(BasePath() + IntToText(number) + ".MSG");
}

TStr255 TFidoBase::LastReadFileName() const { return ResolveFileName(BasePath() + "lastread"); }

// ---------------------------------------------------------------------------
// Navigation

bool TFidoBase::MessageExists(int32_t number) { return number >= 1 && NumberTable.Get(number); }

void TFidoBase::Seek(int32_t number) {
  // Everything at or below 1 starts the walk from the first number.
  SetCurrent(number <= 1 ? 0 : number - 1);
  SeekNext();
}

void TFidoBase::SeekNext() {
  // The walk ends past GetHighest(), and numbers above the table never
  // exist, so only the table's range is looked at, a byte at a time where
  // it is empty.
  int64_t n = int64_t{GetCurrent()} + 1;
  if (n < 1) n = 1;
  int64_t last = GetHighest();
  if (last > kFidoMaxNumber) last = kFidoMaxNumber;
  while (n <= last) {
    if (n % 8 == 0 && NumberTable.Byte(static_cast<int32_t>(n / 8)) == 0) {
      n += 8;
      continue;
    }
    if (MessageExists(static_cast<int32_t>(n))) {
      SetCurrent(static_cast<int32_t>(n));
      return;
    }
    ++n;
  }
  SetCurrent(0);
}

void TFidoBase::SeekPrev() {
  int64_t n = int64_t{GetCurrent()} - 1;
  if (n > kFidoMaxNumber) n = kFidoMaxNumber;
  while (n >= 1) {
    if (n % 8 == 7 && NumberTable.Byte(static_cast<int32_t>(n / 8)) == 0) {
      n -= 8;
      continue;
    }
    if (MessageExists(static_cast<int32_t>(n))) {
      SetCurrent(static_cast<int32_t>(n));
      return;
    }
    --n;
  }
  SetCurrent(0);
}

int32_t TFidoBase::GetLocation() { return GetCurrent(); }

void TFidoBase::SetLocation(int32_t location) { SetCurrent(location); }

// ---------------------------------------------------------------------------
// Reading

bool TFidoBase::OpenMessageFile() {
  const int32_t number = GetCurrent();
  if (!MessageExists(number)) {
    SetError(errMsgNoMessage);
    return false;
  }
  if (MessageFile) CloseMessage();

  TStreamPtr file = NewDiskStream(MessageFileName(number), smReadWrite);
  // Something that is not a plain file (a pipe) has no size; reading it
  // could wait for ever.
  if (file->Status != 0 || file->GetSize() < 0) {
    SetError(errMsgCannotOpen);
    return false;
  }
  TStreamPtr text = NewMemStream(kTextBufferSize);
  if (text->Status != 0) {
    file.reset();
    SetTextStream(nullptr);
    SetError(errMsgCannotOpen);
    return false;
  }
  SetTextStream(std::move(text));

  // A file shorter than the header leaves the rest of it zero, never the
  // bytes of an earlier message.
  uint8_t raw[kFidoHeaderSize] = {};
  file->Seek(0);
  file->Read(raw, kFidoHeaderSize);
  DecodeFidoMsgHeader(raw, Header);
  MessageFile = std::move(file);
  return true;
}

// The message files have no index: the header of each one says whom it is
// for. An open message, its file and its header stay as they are.
bool TFidoBase::IsAddressedTo(const TUserNames& names, TMailSummary* mail) {
  const int32_t number = GetCurrent();
  if (names.Empty() || !MessageExists(number)) return false;
  const TStr255 name = MessageFileName(number);
  TFidoAddressee fields;
  TFileVersion version;
  // The version is taken before the read: a file written meanwhile has
  // another version at the next look and is read again then.
  const bool cached = headerCache_ != nullptr;
  if (cached && !FileVersionOf(name, version)) return false;
  const bool known = cached && headerCache_->Find(BasePath().ToString(), number, version, &fields);
  TStreamPtr file;
  if (!known) {
    file = NewDiskStream(name, smRead + smDenyNone);
    // Only a file with a size is read: reading a pipe could wait for ever.
    if (file->Status != 0 || file->GetSize() < 0) return false;
    uint8_t raw[kFidoHeaderSize] = {};
    file->Read(raw, kFidoHeaderSize);
    if (file->Status != 0) return false;
    TFidoMsgHeader header;
    DecodeFidoMsgHeader(raw, header);
    fields.To = FixedFieldText(header.To, sizeof header.To).ToString();
    fields.From = FixedFieldText(header.From, sizeof header.From).ToString();
    fields.Subject = FixedFieldText(header.Subject, sizeof header.Subject).ToString();
  }
  const bool matches = names.Matches(TStr255(fields.To));
  if (matches && !fields.KludgesRead) {
    // The charset kludges stand among the first lines of the text.
    if (!file) {
      file = NewDiskStream(name, smRead + smDenyNone);
      if (file->Status == 0 && file->GetSize() >= 0) file->Seek(kFidoHeaderSize);
    }
    TMailSummary found;
    if (file->Status == 0 && file->GetSize() >= 0) {
      uint8_t kludges[kCharsetKludgeScan];
      file->Read(kludges, kCharsetKludgeScan);
      const int32_t got = file->Status == 0 ? std::clamp<int32_t>(file->LastReadCount(), 0, kCharsetKludgeScan) : 0;
      TakeCharsetKludges(std::string_view(reinterpret_cast<const char*>(kludges), static_cast<size_t>(got)), found);
    }
    fields.Chrs = found.Chrs.ToString();
    fields.Codepage = found.Codepage.ToString();
    fields.KludgesRead = true;
  }
  if (cached && (!known || (matches && file))) headerCache_->Store(BasePath().ToString(), number, version, fields);
  if (!matches) return false;
  if (mail) {
    *mail = TMailSummary();
    mail->Number = number;
    mail->From = TStr255(fields.From);
    mail->Subject = TStr255(fields.Subject);
    mail->Chrs = TStr255(fields.Chrs);
    mail->Codepage = TStr255(fields.Codepage);
  }
  return true;
}

int32_t TFidoBase::CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                                    std::vector<TMailSummary>* latest) {
  if (!headerCache_ || names.Empty()) return TMessageBase::CountAddressedTo(after, names, keep, latest);
  const std::string folder = BasePath().ToString();
  headerCache_->BeginWalk(folder);
  const int32_t n = TMessageBase::CountAddressedTo(after, names, keep, latest);
  headerCache_->EndWalk(folder);
  return n;
}

// ---------------------------------------------------------------------------
// Header cache

bool TFidoHeaderCache::Find(const std::string& folder, int32_t number, const TFileVersion& version,
                            TFidoAddressee* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto f = folders_.find(folder);
  if (f == folders_.end()) return false;
  auto e = f->second.Entries.find(number);
  if (e == f->second.Entries.end() || !(e->second.Version == version)) return false;
  e->second.Walk = f->second.Walk;
  if (out) *out = e->second.Fields;
  return true;
}

void TFidoHeaderCache::Store(const std::string& folder, int32_t number, const TFileVersion& version,
                             TFidoAddressee fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  TFolder& f = folders_[folder];
  TEntry& e = f.Entries[number];
  e.Version = version;
  e.Fields = std::move(fields);
  e.Walk = f.Walk;
}

void TFidoHeaderCache::BeginWalk(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++folders_[folder].Walk;
}

void TFidoHeaderCache::EndWalk(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto f = folders_.find(folder);
  if (f == folders_.end()) return;
  std::erase_if(f->second.Entries, [walk = f->second.Walk](const auto& e) { return e.second.Walk != walk; });
  if (f->second.Entries.empty()) folders_.erase(f);
}

size_t TFidoHeaderCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& f : folders_) n += f.second.Entries.size();
  return n;
}

void TFidoHeaderCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.clear();
}

bool TFidoBase::OpenMessage() {
  if (!OpenMessageFile()) return false;
  // Everything after the header but the final NUL. The copy takes only what
  // the file delivers, and the count is bounded by the file's size.
  const int32_t size = MessageFile->GetSize();
  const int32_t position = MessageFile->GetPos();
  TByteStream& text = *GetTextStream();
  if (size >= 0 && position >= 0) {
    const int64_t count = int64_t{size} - position - 1;
    if (count > 0) text.CopyFrom(*MessageFile, static_cast<int32_t>(count));
  }
  text.Seek(0);
  return true;
}

bool TFidoBase::OpenMessageHeader() {
  if (!OpenMessageFile()) return false;
  // The file stands after the header; lines are read straight from it.
  TStreamMessageBase reader(MessageFile.get());
  auto buffer = std::make_unique<char[]>(kLineBufferSize);
  reader.ReadLineZ(buffer.get(), kLineBufferSize);
  if (buffer[0] == 1) WriteLineZ(buffer.get());
  // Each kludge line consumes at least its 0x01, and the end of the file
  // gives an empty line, so this ends.
  for (;;) {
    reader.ReadLineZ(buffer.get(), kLineBufferSize);
    if (buffer[0] != 1) break;
    WriteLineZ(buffer.get());
  }
  return true;
}

bool TFidoBase::CloseMessage() {
  if (!MessageFile) {
    SetError(errMsgNotOpen);
    return false;
  }
  DropNewMessage();
  MessageFile.reset();
  SetTextStream(nullptr);
  return true;
}

// A new message that was never written leaves no empty file behind to be
// counted as a message; its number is free again.
void TFidoBase::DropNewMessage() {
  if (!newMessage_ || !MessageFile) return;
  newMessage_ = false;
  const TStr255 name = MessageFile->Name;
  const bool empty = MessageFile->GetSize() == 0;
  MessageFile.reset();
  if (!empty || !EraseFile(name)) return;
  if (MessageExists(newNumber_)) MarkAbsent(newNumber_);
  ForgetFoundName(newNumber_);
  if (HighestNumber == newNumber_) HighestNumber = highestBeforeNew_;
}

int32_t TFidoBase::GetHighest() { return HighestNumber; }

int32_t TFidoBase::CountAbove(int32_t mark) {
  SetCurrent(0);
  // The table's bits above mark, up to the highest number: a byte at a time
  // between the ends.
  const int32_t last = std::min(HighestNumber, kFidoMaxNumber);
  int32_t n = std::max(mark, 0) + 1;
  int32_t count = 0;
  for (; n <= last && n % 8 != 0; ++n) count += MessageExists(n) ? 1 : 0;
  for (; n + 7 <= last; n += 8) count += std::popcount(NumberTable.Byte(n / 8));
  for (; n <= last; ++n) count += MessageExists(n) ? 1 : 0;
  return count;
}

int32_t TFidoBase::GetCount() { return MessageCount; }

// ---------------------------------------------------------------------------
// Header fields

TStr255 TFidoBase::GetFrom() { return FixedFieldText(Header.From, sizeof Header.From); }

TStr255 TFidoBase::GetTo() { return FixedFieldText(Header.To, sizeof Header.To); }

TStr255 TFidoBase::GetSubject() { return FixedFieldText(Header.Subject, sizeof Header.Subject); }

// Net and node from the header. Bytes 176-183 hold either two packed dates
// or, as FTS-0001 tossers write them, destination zone, origin zone,
// destination point and origin point; the zones and points are taken only
// when those bytes are not dates.
void TFidoBase::HeaderAddresses(TAddress& from, TAddress& to) const {
  ClearAddress(from);
  ClearAddress(to);
  from.net = Header.OrigNet;
  from.node = Header.OrigNode;
  to.net = Header.DestNet;
  to.node = Header.DestNode;
  if (HasOpusDates(Header)) return;
  to.zone = static_cast<int16_t>(Header.DateWritten & 0xFFFF);
  from.zone = static_cast<int16_t>(Header.DateWritten >> 16);
  to.point = static_cast<int16_t>(Header.DateArrived & 0xFFFF);
  from.point = static_cast<int16_t>(Header.DateArrived >> 16);
}

TAddress TFidoBase::GetFromAddress() {
  TAddress from, to;
  HeaderAddresses(from, to);
  ParseAddressLines(&from, nullptr);
  if (from.zone == 0) from.zone = kDefaultZone;
  return from;
}

TAddress TFidoBase::GetToAddress() {
  TAddress from, to;
  HeaderAddresses(from, to);
  ParseAddressLines(nullptr, &to);
  if (to.zone == 0) to.zone = kDefaultZone;
  return to;
}

void TFidoBase::GetFromAndToAddress(TAddress& from, TAddress& to) {
  HeaderAddresses(from, to);
  ParseAddressLines(&from, &to);
  if (from.zone == 0) from.zone = kDefaultZone;
  if (to.zone == 0) to.zone = kDefaultZone;
}

void TFidoBase::SetFrom(const TStr255& name) { SetFixedFieldText(Header.From, name, 35); }

void TFidoBase::SetTo(const TStr255& name) { SetFixedFieldText(Header.To, name, 35); }

void TFidoBase::SetSubject(const TStr255& subject) { SetFixedFieldText(Header.Subject, subject, 71); }

void TFidoBase::SetFromAddress(const TAddress& addr, bool newMsgId) {
  TMessageBase::SetFromAddress(addr, newMsgId);
  Header.OrigNet = static_cast<uint16_t>(addr.net);
  Header.OrigNode = static_cast<uint16_t>(addr.node);
}

void TFidoBase::SetToAddress(const TAddress& addr) {
  TMessageBase::SetToAddress(addr);
  Header.DestNet = static_cast<uint16_t>(addr.net);
  Header.DestNode = static_cast<uint16_t>(addr.node);
}

void TFidoBase::SetFromAndToAddress(const TAddress& from, const TAddress& to, bool newMsgId) {
  TMessageBase::SetFromAndToAddress(from, to, newMsgId);
  Header.OrigNet = static_cast<uint16_t>(from.net);
  Header.OrigNode = static_cast<uint16_t>(from.node);
  Header.DestNet = static_cast<uint16_t>(to.net);
  Header.DestNode = static_cast<uint16_t>(to.node);
}

// ---------------------------------------------------------------------------
// Attributes and dates

bool TFidoBase::GetAttribute(uint32_t attr) {
  const uint16_t bit = StoredAttribute(attr);
  return bit != 0 && (Header.Attribute & bit) != 0;
}

void TFidoBase::SetAttribute(uint32_t attr, bool on) {
  const uint16_t bit = StoredAttribute(attr);
  if (bit == 0) return;
  if (on)
    Header.Attribute = static_cast<uint16_t>(Header.Attribute | bit);
  else
    Header.Attribute = static_cast<uint16_t>(Header.Attribute & ~bit);
}

TMsgDateTime TFidoBase::GetWrittenDate() { return ParseFidoDateText(Header.DateText, sizeof Header.DateText); }

TMsgDateTime TFidoBase::GetArrivedDate() {
  TMsgDateTime when;
  // Absent, as a packed 0 reads.
  PackedToMsgDateTime(HasOpusDates(Header) ? Header.DateArrived : 0, when);
  return when;
}

void TFidoBase::SetWrittenDate(const TMsgDateTime& when) {
  const TStr255 text = MsgDateTimeToText(when);
  std::memset(Header.DateText, 0, sizeof Header.DateText);
  std::memcpy(Header.DateText, text.Data(), static_cast<size_t>(text.Length()));
  uint32_t packed = 0;
  MsgDateTimeToPacked(when, packed);
  Header.DateWritten = packed;
}

void TFidoBase::SetArrivedDate(const TMsgDateTime& when) {
  uint32_t packed = 0;
  MsgDateTimeToPacked(when, packed);
  Header.DateArrived = packed;
}

// ---------------------------------------------------------------------------
// Writing

// A write that fails (a file this user may only read, a full disk) is
// reported: the caller must not take the message as stored.
bool TFidoBase::WriteMessage() {
  if (!MessageFile) return false;
  TByteStream& file = *MessageFile;
  file.ClearError();
  file.Seek(0);
  uint8_t raw[kFidoHeaderSize];
  EncodeFidoMsgHeader(Header, raw);
  file.Write(raw, kFidoHeaderSize);
  bool ok = file.Status == 0;
  if (TByteStream* text = GetTextStream(); ok && text) {
    text->Seek(0);
    file.CopyFrom(*text, text->GetSize());
    ok = file.Status == 0;
  }
  if (ok) {
    const uint8_t nul = 0;
    file.Write(&nul, 1);
    ok = file.Status == 0;
  }
  if (!ok) {
    SetError(errMsgCannotOpen);
    return false;
  }
  file.Truncate();
  file.Flush();
  newMessage_ = false;
  return true;
}

bool TFidoBase::WriteHeader() {
  if (!MessageFile) return false;
  MessageFile->ClearError();
  MessageFile->Seek(0);
  uint8_t raw[kFidoHeaderSize];
  EncodeFidoMsgHeader(Header, raw);
  MessageFile->Write(raw, kFidoHeaderSize);
  if (MessageFile->Status != 0) {
    SetError(errMsgCannotOpen);
    return false;
  }
  return true;
}

bool TFidoBase::CreateMessage() {
  if (MessageFile) CloseMessage();
  // One above the largest number a file name can carry has no name.
  if (GetHighest() == INT32_MAX) return false;
  const int32_t number = GetHighest() + 1;
  const int32_t highestBefore = HighestNumber;
  SetCurrent(number);
  // A number whose file cannot be made stays taken, so that the next
  // attempt moves on to another name.
  ++HighestNumber;
  MarkPresent(number);

  // A file of that number made since the scan is replaced under its name.
  const TStr255 fileName = ResolveFileName(BasePath() + IntToText(number) + ".msg");
  TStreamPtr file = NewDiskStream(fileName, smCreate);
  if (file->Status != 0) return false;
  TStreamPtr text = NewMemStream(kTextBufferSize);
  if (text->Status != 0) {
    file.reset();
    SetTextStream(nullptr);
    return false;
  }
  newMessage_ = true;
  newNumber_ = number;
  highestBeforeNew_ = highestBefore;
  if (number < kFidoTableNumbers) SetFoundName(number, fileName.Sub(BasePath().Length()).View());
  MessageFile = std::move(file);
  SetTextStream(std::move(text));
  std::memset(&Header, 0, sizeof Header);
  StampDates();
  return true;
}

bool TFidoBase::KillMessage() {
  const int32_t number = GetCurrent();
  if (!MessageExists(number)) return false;
  const TStr255 name = MessageFileName(number);
  // A file this object holds open stays, as it would where open files
  // cannot be deleted; deleting it here would leave the open message
  // writing into a file that no longer has a name.
  if (MessageFile && MessageFile->Name == name) return false;
  if (!EraseFile(name)) return false;
  MarkAbsent(number);
  ForgetFoundName(number);
  return true;
}

// ---------------------------------------------------------------------------
// Last-read

int32_t TFidoBase::GetLastRead(int32_t user) {
  if (user < 0 || user > (INT32_MAX - 2) / 2) return 0;
  // Opened under its usual name at once; the stream looks for another case
  // only when there is no such file. No lock: the readers that write the
  // file change one 2-byte entry in place, which one 2-byte read sees
  // either before or after, and a lock that cannot be had would only turn
  // the mark into 0. The size of a plain file is known from the open; a
  // pipe or device has none and gives 0 without being read.
  TStreamPtr file = NewDiskStream(BasePath() + "lastread", smRead + smDenyNone);
  if (file->Status != 0) return 0;
  const int32_t offset = 2 * user;
  if (file->GetSize() < offset + 2) return 0;
  file->Seek(offset);
  uint8_t raw[2] = {};
  file->Read(raw, 2);
  if (file->Status != 0 || file->LastReadCount() != 2) return 0;
  return LoadU16LE(raw);
}

void TFidoBase::SetLastRead(int32_t user, int32_t number) {
  if (user < 0 || user > (INT32_MAX - 2) / 2) return;
  const TStr255 name = LastReadFileName();
  TStreamPtr file = NewDiskStream(name, smWrite);
  if (file->Status != 0) {
    file.reset();
    // A file that is there but cannot be written now (another program has
    // it, or it belongs to someone else) keeps its numbers.
    if (ExistsFile(name)) return;
    file = NewDiskStream(BasePath() + "lastread", smCreate);
    if (file->Status != 0) return;
  }
  file->Seek(2 * user);
  uint8_t raw[2];
  StoreU16LE(raw, static_cast<uint16_t>(number));
  file->Write(raw, 2);
}

// ---------------------------------------------------------------------------
// State

bool TFidoBase::IsRead() { return Header.TimesRead != 0; }

void TFidoBase::SetRead(bool on) { Header.TimesRead = on ? static_cast<uint16_t>(Header.TimesRead + 1) : 0; }
