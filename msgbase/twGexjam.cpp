// twGexjam: the JAM base: record codecs, subfields, the read windows, and
// opening, walking, reading, writing and the last-read marks of TJamBase.
#include "twGexjam.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kStoredHeaderMax = kJamMessageHeaderSize + kJamSubfieldAreaSize;
constexpr int32_t kLastReadBlock = 4096;  // 256 records per read
constexpr int32_t kIndexBlock = 32768;    // 4,096 records per read
// A count walks the index and the headers forward once, in larger reads.
constexpr int32_t kCountSpan = 262144;
// The last-read file of a base opened to read or write is read under a
// lock other readers share and written under one that excludes everybody,
// taken only for the write. A count takes no lock on any file.
constexpr int32_t kLastReadReadMode = smDenyWrite | smRead;
constexpr int32_t kCountMode = smRead | smDenyNone | smFileOnly;
// Where ModCounter lies in the base header.
constexpr int32_t kModCounterOffset = 8;
constexpr int32_t kLastReadWriteMode = smDenyAll | smReadWrite;
constexpr int32_t kCreateMode = smDenyWrite | smCreate;
constexpr uint32_t kAttributeOffset = 52;  // of Attribute in a message header

// --- record codecs ---------------------------------------------------------

void DecodeBaseHeader(const uint8_t* in, JamBaseHeader& h) {
  const uint8_t* p = in;
  GetBytes(p, h.Signature, sizeof h.Signature);
  h.DateCreated = GetU32LE(p);
  h.ModCounter = GetU32LE(p);
  h.ActiveMsgs = GetU32LE(p);
  h.PasswordCRC = GetU32LE(p);
  h.BaseMsgNum = GetU32LE(p);
  GetBytes(p, h.Reserved, sizeof h.Reserved);
}

void EncodeBaseHeader(const JamBaseHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutBytes(p, h.Signature, sizeof h.Signature);
  PutU32LE(p, h.DateCreated);
  PutU32LE(p, h.ModCounter);
  PutU32LE(p, h.ActiveMsgs);
  PutU32LE(p, h.PasswordCRC);
  PutU32LE(p, h.BaseMsgNum);
  PutBytes(p, h.Reserved, sizeof h.Reserved);
}

void DecodeMessageHeader(const uint8_t* in, JamMessageHeader& h) {
  const uint8_t* p = in;
  GetBytes(p, h.Signature, sizeof h.Signature);
  h.Revision = GetU16LE(p);
  h.ReservedWord = GetU16LE(p);
  h.SubfieldLen = GetU32LE(p);
  h.TimesRead = GetU32LE(p);
  h.MSGIDcrc = GetU32LE(p);
  h.REPLYcrc = GetU32LE(p);
  h.ReplyTo = GetU32LE(p);
  h.Reply1st = GetU32LE(p);
  h.ReplyNext = GetU32LE(p);
  h.DateWritten = GetU32LE(p);
  h.DateReceived = GetU32LE(p);
  h.DateProcessed = GetU32LE(p);
  h.MessageNumber = GetU32LE(p);
  h.Attribute = GetU32LE(p);
  h.Attribute2 = GetU32LE(p);
  h.TxtOffset = GetU32LE(p);
  h.TxtLen = GetU32LE(p);
  h.PasswordCRC = GetU32LE(p);
  h.Cost = GetU32LE(p);
}

void EncodeMessageHeader(const JamMessageHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutBytes(p, h.Signature, sizeof h.Signature);
  PutU16LE(p, h.Revision);
  PutU16LE(p, h.ReservedWord);
  PutU32LE(p, h.SubfieldLen);
  PutU32LE(p, h.TimesRead);
  PutU32LE(p, h.MSGIDcrc);
  PutU32LE(p, h.REPLYcrc);
  PutU32LE(p, h.ReplyTo);
  PutU32LE(p, h.Reply1st);
  PutU32LE(p, h.ReplyNext);
  PutU32LE(p, h.DateWritten);
  PutU32LE(p, h.DateReceived);
  PutU32LE(p, h.DateProcessed);
  PutU32LE(p, h.MessageNumber);
  PutU32LE(p, h.Attribute);
  PutU32LE(p, h.Attribute2);
  PutU32LE(p, h.TxtOffset);
  PutU32LE(p, h.TxtLen);
  PutU32LE(p, h.PasswordCRC);
  PutU32LE(p, h.Cost);
}

JamIndexRecord DecodeIndexRecord(const uint8_t* in) {
  const uint8_t* p = in;
  JamIndexRecord r;
  r.UserCRC = GetU32LE(p);
  r.HdrOffset = GetU32LE(p);
  return r;
}

void EncodeIndexRecord(const JamIndexRecord& r, uint8_t* out) {
  uint8_t* p = out;
  PutU32LE(p, r.UserCRC);
  PutU32LE(p, r.HdrOffset);
}

JamLastRead DecodeLastRead(const uint8_t* in) {
  const uint8_t* p = in;
  JamLastRead r;
  r.UserCRC = GetU32LE(p);
  r.UserID = GetU32LE(p);
  r.LastReadMsg = GetU32LE(p);
  r.HighReadMsg = GetU32LE(p);
  return r;
}

void EncodeLastRead(const JamLastRead& r, uint8_t* out) {
  uint8_t* p = out;
  PutU32LE(p, r.UserCRC);
  PutU32LE(p, r.UserID);
  PutU32LE(p, r.LastReadMsg);
  PutU32LE(p, r.HighReadMsg);
}

// --- subfields -------------------------------------------------------------

// Calls f(id, data) for each subfield in area order until f returns false.
// A subfield is started only when its 8-byte head lies wholly below
// SubfieldLen, the area's end and the bytes that hold real data; its data
// is cut at the same bound and at 255 bytes. DatLen is unsigned, so every
// step moves forward and the walk ends within 2,048 steps.
template <class F>
void WalkSubfields(const JamHeaderBuffer& h, int32_t valid, F&& f) {
  const int64_t limit = std::min<int64_t>({h.Fixed.SubfieldLen, kJamSubfieldAreaSize, valid});
  int64_t off = 0;
  while (off + 8 <= limit) {
    const uint16_t id = LoadU16LE(h.Area + off);
    const uint32_t length = LoadU32LE(h.Area + off + 4);
    const int64_t data = off + 8;
    const int64_t n = std::min<int64_t>({length, TStr255::kMaxLength, limit - data});
    if (!f(id, TStr255(h.Area + data, static_cast<size_t>(n)))) return;
    off = data + length;
  }
}

// Lines that kludge subfields turn into when a message is read, and the
// prefixes that send text lines into subfields when it is written.
struct TLineKind {
  uint16_t id;
  const char* prefix;
};

constexpr TLineKind kLeadingLines[] = {{jamMsgId,
                                        "\x01"
                                        "MSGID: "},
                                       {jamReplyId,
                                        "\x01"
                                        "REPLY: "},
                                       {jamPid,
                                        "\x01"
                                        "PID: "},
                                       {jamFtsKludge, "\x01"},
                                       {jamFlags,
                                        "\x01"
                                        "FLAGS: "}};

// The trailing lines in the order they follow the body.
constexpr TLineKind kTrailingLines[] = {{jamTrace,
                                         "\x01"
                                         "Via "},
                                        {jamSeenBy2D, "SEEN-BY: "},
                                        {jamPath2D,
                                         "\x01"
                                         "PATH: "}};

// Checked in this order; the first match wins. id 0 drops the line.
constexpr TLineKind kWrittenLines[] = {{jamMsgId,
                                        "\x01"
                                        "MSGID: "},
                                       {jamReplyId,
                                        "\x01"
                                        "REPLY: "},
                                       {jamPid,
                                        "\x01"
                                        "PID: "},
                                       {jamFlags,
                                        "\x01"
                                        "FLAGS: "},
                                       {jamTrace,
                                        "\x01"
                                        "Via "},
                                       {jamSeenBy2D, "SEEN-BY: "},
                                       {jamPath2D,
                                        "\x01"
                                        "PATH: "},
                                       {0,
                                        "\x01"
                                        "INTL"},
                                       {0,
                                        "\x01"
                                        "FMPT"},
                                       {0,
                                        "\x01"
                                        "TOPT"},
                                       {jamFtsKludge, "\x01"}};

const char* LeadingPrefix(uint16_t id) {
  for (const auto& k : kLeadingLines)
    if (k.id == id) return k.prefix;
  return nullptr;
}

// The text file of a base opened to count: empty, and every write fails
// (EBADF, as on a file opened for reading), so nothing can be stored there.
class TNoTextFile final : public TByteStream {
 public:
  TNoTextFile() : TByteStream(TStr255(), smRead) {}
  void Read(void*, uint16_t) override {
    lastReadCount_ = 0;
    Status = 0;
  }
  void Write(const void*, uint16_t) override { Status = EBADF; }
  void Seek(int32_t position) override { Status = position < 0 ? EINVAL : 0; }
  int32_t GetPos() override { return 0; }
  int32_t GetSize() override { return 0; }
  void Flush() override {}
  void Truncate() override {}
  void ClearError() override { Status = 0; }
};

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------
// TJamReadWindow

int32_t TJamReadWindow::Read(TByteStream& stream, int64_t fileSize, int64_t offset, void* out, int32_t count) {
  if (count <= 0 || count > kSize) return 0;
  const bool inside = length_ > 0 && offset >= start_ && offset + count <= start_ + length_;
  const int32_t n = inside ? count : Fill(stream, fileSize, offset, count);
  if (n <= 0) return 0;
  std::memcpy(out, buffer_.get() + (offset - start_), static_cast<size_t>(n));
  return n;
}

int32_t TJamReadWindow::Fill(TByteStream& stream, int64_t fileSize, int64_t offset, int32_t count) {
  if (offset < 0 || offset >= fileSize || count <= 0 || count > kSize) return 0;
  const int64_t end = start_ + length_;
  if (length_ > 0 && offset > start_ && offset + count <= end + span_) {
    // Walking forward past the window's end: keep what is left of it from
    // offset on and read on from where the last read stopped, so the stream
    // sees one sequential walk instead of a seek before every window.
    const int64_t from = std::min<int64_t>(offset, end);
    const int32_t keep = static_cast<int32_t>(end - from);
    const int32_t span = static_cast<int32_t>(std::min<int64_t>(span_, fileSize - from));
    if (span > capacity_) {
      auto larger = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(span));
      if (keep > 0) std::memcpy(larger.get(), buffer_.get() + (from - start_), static_cast<size_t>(keep));
      buffer_ = std::move(larger);
      capacity_ = span;
    } else if (keep > 0) {
      std::memmove(buffer_.get(), buffer_.get() + (from - start_), static_cast<size_t>(keep));
    }
    start_ = from;
    length_ = keep;
    if (span > keep) {
      stream.Seek(static_cast<int32_t>(end));
      if (stream.Status != 0) return length_ = 0, 0;
      stream.ReadBlock(buffer_.get() + keep, span - keep);
      if (stream.Status != 0) return length_ = 0, 0;
      length_ = keep + std::clamp<int32_t>(stream.LastReadCount(), 0, span - keep);
    }
  } else if (!(length_ > 0 && offset >= start_ && offset + count <= end)) {
    int64_t begin = offset;
    // Walking backwards: put the wanted bytes at the window's end.
    if (length_ > 0 && offset < start_) begin = std::max<int64_t>(0, offset + count - span_);
    const int32_t span = static_cast<int32_t>(std::min<int64_t>(span_, fileSize - begin));
    if (span > capacity_) {
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(span));
      capacity_ = span;
    }
    length_ = 0;
    stream.Seek(static_cast<int32_t>(begin));
    if (stream.Status != 0) return 0;
    stream.ReadBlock(buffer_.get(), span);
    if (stream.Status != 0) return 0;
    start_ = begin;
    length_ = std::clamp<int32_t>(stream.LastReadCount(), 0, span);
  }
  const int64_t available = start_ + length_ - offset;
  if (offset < start_ || available <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, available));
}

// ---------------------------------------------------------------------------
// Construction and files

TJamBase::TJamBase() {
  SetPath("");
  SetCurrent(0);
}

TJamBase::~TJamBase() {
  CloseMessage();
  Close();
}

// An existing file under the name it has on disk; otherwise the name a new
// file gets (lower-case extension).
TStr255 TJamBase::FileName(const char* upperExt, const char* lowerExt) const {
  TStr255 name = BasePath() + upperExt;
  if (ExistsFile(name)) return ResolveFileName(name);
  return BasePath() + lowerExt;
}

void TJamBase::CloseFiles() {
  TextFile.reset();
  IndexFile.reset();
  HeaderFile.reset();
  LastReadFile.reset();
}

void TJamBase::ClearErrors() {
  for (TByteStream* s : {IndexFile.get(), TextFile.get(), HeaderFile.get(), LastReadFile.get()})
    if (s) s->ClearError();
}

// The sizes the walks check against. Other programs cannot write the base
// while it is open, so only this object's own writes change them.
void TJamBase::RefreshSizes() {
  const int32_t index = IndexFile ? IndexFile->GetSize() : -1;
  const int32_t header = HeaderFile ? HeaderFile->GetSize() : -1;
  indexRecords_ = index > 0 ? index / 8 : 0;
  headerSize_ = std::max(0, header);
}

void TJamBase::InvalidateWindows() {
  indexWindow_.Invalidate();
  headerWindow_.Invalidate();
}

bool TJamBase::Open(const TStr255& path) { return OpenFiles(path, false); }

bool TJamBase::OpenToCount(const TStr255& path) { return OpenFiles(path, true); }

bool TJamBase::OpenFiles(const TStr255& path, bool toCount) {
  if (HeaderFile) Close();
  const TStr255 p = BasePathWithDot(path);
  SetPath(p);
  // Each file is opened at once under the lower-case name this platform's
  // writers use (and Create makes); the streams find other cases of the
  // extension themselves. Only a failed open asks which file is missing,
  // and a missing file is reported before any other failure. A base whose
  // files are all there but could not be had forgets its path.
  auto fail = [&](int32_t error, bool forgetPath) {
    CloseFiles();
    if (!ExistsFile(p + "jhr")) return SetError(errJamNoHeaderFile), false;
    if (!ExistsFile(p + "jdx")) return SetError(errJamNoIndexFile), false;
    if (!ExistsFile(p + "jdt")) return SetError(errJamNoTextFile), false;
    SetError(error);
    if (forgetPath) SetPath("");
    return false;
  };
  // A count opens every file for reading alone, so nothing it does can
  // write the base.
  const int32_t access = toCount ? smRead : smReadWrite;

  CloseFiles();
  lastReadGivenUp_ = false;
  // A header file without its whole base header belongs to a base that is
  // being created: tossers make all four files first and only then lock the
  // header file to write it, without retrying, so a lock of ours at that
  // moment would make the creation fail and leave a broken base. The header
  // file is therefore opened without a lock, and locked only once its size
  // shows a whole base header; a shorter one is not readable yet.
  //
  // A count takes no lock at all: a reader stopped anywhere (a signal, a
  // debugger, a laptop put to sleep) must never hold a tosser up, and a
  // writer at work must never make a count fail. It reads the files as they
  // stand and ChangedSinceOpen tells afterwards whether a writer came
  // between. Open shares the files as the readers of this platform do,
  // waiting as long as a change would while a writer holds them.
  HeaderFile = NewDiskStream(p + "jhr", access | smDenyNone | smFileOnly);
  if (HeaderFile->Status != 0) return fail(errJamOpenHeaderFile, false);
  const int32_t size = HeaderFile->GetSize();
  if (size >= 0 && size < kJamBaseHeaderSize) return fail(errJamOpenHeaderFile, false);
  // A header or index file of 2 GiB or more holds offsets no stream of this
  // library reaches: such a base is refused, never read as an empty one.
  if (size < 0) return fail(errJamOpenHeaderFile, true);
  if (!toCount && !WaitForSharing(*HeaderFile, smDenyWrite, lockWaitMs_)) return fail(errJamBusy, true);
  IndexFile = NewDiskStream(p + "jdx", access | smDenyNone | smFileOnly);
  if (IndexFile->Status != 0 || IndexFile->GetSize() < 0) return fail(errJamOpenIndexFile, true);
  if (!toCount && !WaitForSharing(*IndexFile, smDenyWrite, lockWaitMs_)) return fail(errJamBusy, true);
  if (toCount) {
    // A count needs no text; the base reads as one whose text file is empty.
    TextFile = std::make_unique<TNoTextFile>();
  } else {
    TextFile = NewDiskStream(p + "jdt", access | smDenyNone | smFileOnly);
    if (TextFile->Status != 0) return fail(errJamOpenTextFile, true);
    if (!WaitForSharing(*TextFile, smDenyWrite, lockWaitMs_)) return fail(errJamBusy, true);
  }
  // No last-read file is a valid base. One that exists but cannot be opened
  // is left alone: re-creating it would lose every user's mark.
  LastReadFile =
      NewDiskStream(p + "jlr", toCount ? kCountMode : (kLastReadReadMode & ~0xFF00) | smDenyNone | smFileOnly);
  if (LastReadFile->Status != 0) {
    LastReadFile.reset();
    if (ExistsFile(p + "jlr")) return fail(errJamLastReadFile, true);
  } else if (!toCount && !WaitForSharing(*LastReadFile, kLastReadReadMode, lockWaitMs_)) {
    return fail(errJamBusy, true);
  }

  uint8_t raw[kJamBaseHeaderSize] = {};
  HeaderFile->Seek(0);
  HeaderFile->Read(raw, kJamBaseHeaderSize);
  const int32_t got =
      HeaderFile->Status == 0 ? std::clamp<int32_t>(HeaderFile->LastReadCount(), 0, kJamBaseHeaderSize) : 0;
  std::memset(raw + got, 0, static_cast<size_t>(kJamBaseHeaderSize - got));
  DecodeBaseHeader(raw, BaseHeader);
  std::memcpy(storedBaseHeader_, raw, sizeof raw);
  RefreshSizes();
  opened_ = {BaseHeader.ModCounter, HeaderFile->GetSize(), IndexFile->GetSize(),
             LastReadFile ? LastReadFile->GetSize() : -1};
  // The base's files only grow, and a record or a header changes in place
  // with one write: a count works on the files as they were here, without
  // a lock that would hold a tosser up while it runs.
  HeaderFile->ReleaseShare();
  IndexFile->ReleaseShare();
  TextFile->ReleaseShare();
  InvalidateWindows();
  SetOpened(true);
  return true;
}

bool TJamBase::Create(const TStr255& path) {
  if (IsBaseOpen()) Close();
  const TStr255 p = BasePathWithDot(path);
  SetPath(p);
  MakePath(ExtractDir(p));
  CloseFiles();

  struct {
    const char* upper;
    const char* lower;
    int32_t error;
    TStreamPtr* stream;
  } const files[] = {{"JHR", "jhr", errJamCreateHeaderFile, &HeaderFile},
                     {"JDX", "jdx", errJamCreateIndexFile, &IndexFile},
                     {"JDT", "jdt", errJamCreateTextFile, &TextFile},
                     {"JLR", "jlr", errJamLastReadFile, &LastReadFile}};
  for (const auto& f : files) {
    *f.stream = NewDiskStream(FileName(f.upper, f.lower), kCreateMode);
    if ((*f.stream)->Status != 0) {
      SetError(f.error);
      CloseFiles();
      return false;
    }
  }
  ClearErrors();

  BaseHeader = JamBaseHeader{};
  std::memcpy(BaseHeader.Signature, "JAM", 4);
  TMsgDateTime now;
  NowToMsgDateTime(now);
  int32_t created = 0;
  MsgDateTimeToUnix(now, created);
  BaseHeader.DateCreated = static_cast<uint32_t>(created);
  BaseHeader.PasswordCRC = 0xFFFFFFFF;
  BaseHeader.BaseMsgNum = 1;
  EncodeBaseHeader(BaseHeader, storedBaseHeader_);
  HeaderFile->Seek(0);
  HeaderFile->Write(storedBaseHeader_, kJamBaseHeaderSize);

  ClearErrors();
  RefreshSizes();
  InvalidateWindows();
  SetOpened(true);
  return true;
}

bool TJamBase::Exists(const TStr255& path) {
  const TStr255 p = BasePathWithDot(path);
  return ExistsFile(p + "jhr") && ExistsFile(p + "jdx") && ExistsFile(p + "jdt") && ExistsFile(p + "jlr");
}

void TJamBase::Close() {
  if (!IsBaseOpen()) return;
  CloseMessage();
  ClearErrors();
  // Every change wrote the base header under the writers' lock when it was
  // made; the copy here may be older than what other writers wrote since.
  HeaderFile->Flush();
  IndexFile->Flush();
  TextFile->Flush();
  if (LastReadFile) LastReadFile->Flush();
  CloseFiles();
  indexRecords_ = 0;
  headerSize_ = 0;
  InvalidateWindows();
  SetOpened(false);
}

// ---------------------------------------------------------------------------
// Message numbers

bool TJamBase::HeaderIsLive(uint32_t hdrOffset) {
  if (static_cast<int32_t>(hdrOffset) < 0) return false;
  uint8_t raw[4];
  const int64_t at = int64_t{hdrOffset} + kAttributeOffset;
  if (headerWindow_.Read(*HeaderFile, headerSize_, at, raw, 4) != 4) return false;
  return (LoadU32LE(raw) & kJamAttrDeleted) == 0;
}

// True only for a header that was read and carries the deleted bit.
bool TJamBase::HeaderIsDeleted(uint32_t hdrOffset) {
  if (static_cast<int32_t>(hdrOffset) < 0) return false;
  uint8_t raw[4];
  const int64_t at = int64_t{hdrOffset} + kAttributeOffset;
  if (headerWindow_.Read(*HeaderFile, headerSize_, at, raw, 4) != 4) return false;
  return (LoadU32LE(raw) & kJamAttrDeleted) != 0;
}

bool TJamBase::LiveRecordAt(int64_t recordIndex) {
  uint8_t raw[8];
  if (indexWindow_.Read(*IndexFile, indexRecords_ * 8, recordIndex * 8, raw, 8) != 8) return false;
  const JamIndexRecord r = DecodeIndexRecord(raw);
  return r.HdrOffset != kJamNoOffset && HeaderIsLive(r.HdrOffset);
}

bool TJamBase::MessageExists(int32_t number) {
  if (!IsBaseOpen() || number < 1) return false;
  const int64_t record = int64_t{number} - static_cast<int32_t>(BaseHeader.BaseMsgNum);
  if (record < 0 || record >= indexRecords_) return false;
  return LiveRecordAt(record);
}

int32_t TJamBase::GetHighest() {
  const int64_t highest = int64_t{static_cast<int32_t>(BaseHeader.BaseMsgNum)} + indexRecords_;
  // One below INT32_MAX, so that the walks can always step past it.
  return static_cast<int32_t>(std::clamp<int64_t>(highest, 0, INT32_MAX - 1));
}

int32_t TJamBase::GetCount() { return static_cast<int32_t>(BaseHeader.ActiveMsgs); }

void TJamBase::SeekNext() {
  const int64_t highest = GetHighest();
  const int64_t first = std::max<int64_t>(1, static_cast<int32_t>(BaseHeader.BaseMsgNum));
  for (int64_t n = std::max<int64_t>(int64_t{GetCurrent()} + 1, first); n <= highest; ++n) {
    if (MessageExists(static_cast<int32_t>(n))) return SetCurrent(static_cast<int32_t>(n));
  }
  SetCurrent(0);
}

void TJamBase::SeekPrev() {
  const int64_t first = std::max<int64_t>(1, static_cast<int32_t>(BaseHeader.BaseMsgNum));
  const int64_t last = int64_t{GetHighest()} - 1;
  for (int64_t n = std::min<int64_t>(int64_t{GetCurrent()} - 1, last); n >= first; --n) {
    if (MessageExists(static_cast<int32_t>(n))) return SetCurrent(static_cast<int32_t>(n));
  }
  SetCurrent(0);
}

int32_t TJamBase::CountAbove(int32_t mark) {
  SetCurrent(0);
  if (!IsBaseOpen()) return 0;
  // The numbers a walk from Seek(mark) visits: every live one above mark.
  const int64_t base = static_cast<int32_t>(BaseHeader.BaseMsgNum);
  const int64_t highest = GetHighest();
  const int64_t first = std::max<int64_t>({int64_t{mark} + 1, base, 1});
  const int64_t indexSize = indexRecords_ * 8;
  TJamReadWindow index(kCountSpan);
  TJamReadWindow headers(kCountSpan);
  int32_t n = 0;
  for (int64_t number = first; number <= highest; ++number) {
    const int64_t record = number - base;
    if (record >= indexRecords_) break;
    const uint8_t* r = index.Peek(*IndexFile, indexSize, record * 8, 8);
    if (!r) break;  // the index cannot be read on from here
    const uint32_t offset = LoadU32LE(r + 4);
    if (offset == kJamNoOffset || static_cast<int32_t>(offset) < 0) continue;
    const uint8_t* attribute = headers.Peek(*HeaderFile, headerSize_, int64_t{offset} + kAttributeOffset, 4);
    if (attribute && (LoadU32LE(attribute) & kJamAttrDeleted) == 0) ++n;
  }
  return n;
}

// Every writer raises ModCounter in the base header it writes last, and
// adding a message grows the index and header files; a mark set grows or
// rewrites the last-read file. One read and three stats tell whether any of
// that happened since Open.
bool TJamBase::ChangedSinceOpen() {
  if (!IsBaseOpen()) return false;
  uint8_t raw[4] = {};
  HeaderFile->ClearError();
  HeaderFile->Seek(kModCounterOffset);
  HeaderFile->Read(raw, 4);
  const bool read = HeaderFile->Status == 0 && HeaderFile->LastReadCount() == 4;
  HeaderFile->ClearError();
  if (!read || LoadU32LE(raw) != opened_.ModCounter) return true;
  auto sizeNow = [](TByteStream* s) {
    if (!s) return int32_t{-1};
    s->RefreshSize();
    const int32_t size = s->GetSize();
    s->ClearError();
    return size;
  };
  return sizeNow(HeaderFile.get()) != opened_.HeaderSize || sizeNow(IndexFile.get()) != opened_.IndexSize ||
         sizeNow(LastReadFile.get()) != opened_.LastReadSize;
}

int32_t TJamBase::GetLocation() { return GetCurrent(); }

void TJamBase::SetLocation(int32_t location) { SetCurrent(location); }

// ---------------------------------------------------------------------------
// Personal mail

namespace {

bool CrcIsANames(uint32_t crc, const TUserNames& names) {
  for (const TUserNames::TName& n : names.Names)
    if (n.Crc32 == crc) return true;
  return false;
}

}  // namespace

// The live header at hdrOffset names one of names as its receiver. Bytes the
// walk's window still holds are taken from it; otherwise one read gets the
// fixed part with the subfields that usually follow, a second one the rest.
bool TJamBase::ReceiverIs(uint32_t hdrOffset, const TUserNames& names, TMailSummary* mail) {
  if (static_cast<int32_t>(hdrOffset) < 0 || int64_t{hdrOffset} >= headerSize_) return false;
  if (!addressee_) addressee_ = std::make_unique<JamHeaderBuffer>();
  JamHeaderBuffer& h = *addressee_;
  const int64_t available = int64_t{headerSize_} - hdrOffset;
  const int32_t whole =
      static_cast<int32_t>(std::min<int64_t>(available, kJamMessageHeaderSize + kJamSubfieldAreaSize));
  uint8_t* bytes = h.Area;  // scratch until the fixed part is decoded
  auto readAt = [&](int64_t at, uint8_t* out, int32_t count) -> int32_t {
    if (count <= 0) return 0;
    if (headerWindow_.Holds(at, count)) return headerWindow_.Read(*HeaderFile, headerSize_, at, out, count);
    HeaderFile->ClearError();
    HeaderFile->Seek(static_cast<int32_t>(at));
    HeaderFile->Read(out, static_cast<uint16_t>(count));
    const int32_t got = HeaderFile->Status == 0 ? std::clamp<int32_t>(HeaderFile->LastReadCount(), 0, count) : 0;
    HeaderFile->ClearError();
    return got;
  };
  uint8_t fixed[kJamMessageHeaderSize];
  constexpr int32_t kFirstRead = 1024;
  const int32_t first = std::min(whole, kFirstRead);
  int32_t got = readAt(hdrOffset, bytes, first);
  if (got < kJamMessageHeaderSize) return false;
  std::memcpy(fixed, bytes, sizeof fixed);
  DecodeMessageHeader(fixed, h.Fixed);
  if ((h.Fixed.Attribute & kJamAttrDeleted) != 0) return false;
  // Only the subfields the header claims, as far as the file holds them.
  const int32_t want = static_cast<int32_t>(
      std::min<int64_t>({h.Fixed.SubfieldLen, kJamSubfieldAreaSize, whole - kJamMessageHeaderSize}));
  int32_t valid = std::min(got - kJamMessageHeaderSize, want);
  std::memmove(h.Area, bytes + kJamMessageHeaderSize, static_cast<size_t>(std::max(valid, 0)));
  if (valid < want && got == first)
    valid += readAt(int64_t{hdrOffset} + kJamMessageHeaderSize + valid, h.Area + valid, want - valid);
  TStr255 to;
  TMailSummary found;
  WalkSubfields(h, valid, [&](uint16_t id, const TStr255& data) {
    if (id == jamReceiverName) to = data;
    if (id == jamSenderName) found.From = data;
    if (id == jamSubject) found.Subject = data;
    // The charset kludges, among the header's subfields already read.
    if (id == jamFtsKludge) TakeCharsetKludge(data.View(), found);
    return true;
  });
  if (!names.Matches(to)) return false;
  if (mail) *mail = found;
  return true;
}

bool TJamBase::IsAddressedTo(const TUserNames& names, TMailSummary* mail) {
  if (!IsBaseOpen() || GetCurrent() < 1) return false;
  const int64_t record = int64_t{GetCurrent()} - static_cast<int32_t>(BaseHeader.BaseMsgNum);
  if (record < 0 || record >= indexRecords_) return false;
  uint8_t raw[8];
  if (indexWindow_.Read(*IndexFile, indexRecords_ * 8, record * 8, raw, 8) != 8) return false;
  const JamIndexRecord r = DecodeIndexRecord(raw);
  if (!CrcIsANames(r.UserCRC, names) || !ReceiverIs(r.HdrOffset, names, mail)) return false;
  if (mail) mail->Number = GetCurrent();
  return true;
}

// The index records of the numbers above after, a window's worth at a time
// (the walk has usually just read them), compared in place; a header is
// read only where the record's CRC is a name's.
int32_t TJamBase::CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                                   std::vector<TMailSummary>* latest) {
  if (latest) latest->clear();
  SetCurrent(0);
  if (!IsBaseOpen() || names.Empty()) return 0;
  const int64_t base = static_cast<int32_t>(BaseHeader.BaseMsgNum);
  const int64_t firstNumber = std::max<int64_t>({int64_t{after} + 1, base, 1});
  const int64_t lastNumber = std::min<int64_t>(base + indexRecords_ - 1, GetHighest());
  constexpr int32_t kChunkRecords = TJamReadWindow::kSize / 8;
  std::vector<uint8_t> chunk;
  // A one-word filter of the names' CRCs keeps the pass to a load and a
  // test per record; CrcIsANames decides for the few that pass it.
  uint64_t filter = 0;
  for (const TUserNames::TName& name : names.Names) filter |= uint64_t{1} << (name.Crc32 & 63);
  int32_t n = 0;
  for (int64_t number = firstNumber; number <= lastNumber;) {
    const int64_t record = number - base;
    const int32_t records = static_cast<int32_t>(std::min<int64_t>(kChunkRecords, lastNumber - number + 1));
    chunk.resize(static_cast<size_t>(records) * 8);
    const int32_t got = indexWindow_.Read(*IndexFile, indexRecords_ * 8, record * 8, chunk.data(), records * 8) / 8;
    if (got <= 0) break;
    for (int32_t i = 0; i < got; ++i) {
      const uint8_t* raw = chunk.data() + static_cast<size_t>(i) * 8;
      const uint32_t crc = LoadU32LE(raw);
      if (((filter >> (crc & 63)) & 1) == 0 || !CrcIsANames(crc, names)) continue;
      TMailSummary mail;
      const uint32_t hdrOffset = LoadU32LE(raw + 4);
      if (hdrOffset == kJamNoOffset || !ReceiverIs(hdrOffset, names, &mail)) continue;
      mail.Number = static_cast<int32_t>(number + i);
      ++n;
      KeepLatest(latest, keep, mail);
    }
    number += got;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Reading a message

bool TJamBase::GetSubfield(int32_t k, int32_t& id, TStr255& data) {
  if (k < 1) return false;
  int32_t i = 0;
  bool found = false;
  WalkSubfields(Header, areaValid_, [&](uint16_t subId, const TStr255& subData) {
    if (++i < k) return true;
    id = subId;
    data = subData;
    found = true;
    return false;
  });
  return found;
}

// The current number's index record and its stored header: the fixed part
// decoded into Header.Fixed, the subfield area copied as far as it was read.
bool TJamBase::ReadStoredHeader() {
  const int64_t position = (int64_t{GetCurrent()} - static_cast<int32_t>(BaseHeader.BaseMsgNum)) * 8;
  if (position < 0 || position > INT32_MAX - 8) return SetError(errJamRead), false;
  IndexPosition = static_cast<int32_t>(position);
  uint8_t raw[8];
  if (indexWindow_.Read(*IndexFile, indexRecords_ * 8, position, raw, 8) != 8) return SetError(errJamRead), false;
  IndexRecord = DecodeIndexRecord(raw);

  const int32_t headerSize = HeaderFile->GetSize();
  const int32_t hdrOffset = static_cast<int32_t>(IndexRecord.HdrOffset);
  if (hdrOffset < 0 || headerSize < 0 || hdrOffset > headerSize) return SetError(errJamBadHeaderOffset), false;
  HeaderOffset = hdrOffset;
  HeaderFile->Seek(hdrOffset);
  if (HeaderFile->Status != 0) return SetError(errJamRead), false;
  // Everything not read stays zero, never a previous message's bytes.
  const int32_t want = std::min(headerSize - hdrOffset, kStoredHeaderMax);
  std::vector<uint8_t> buffer(static_cast<size_t>(want));
  HeaderFile->Read(buffer.data(), static_cast<uint16_t>(want));
  if (HeaderFile->Status != 0) return SetError(errJamRead), false;
  const int32_t got = std::clamp<int32_t>(HeaderFile->LastReadCount(), 0, want);
  uint8_t fixed[kJamMessageHeaderSize] = {};
  std::memcpy(fixed, buffer.data(), static_cast<size_t>(std::min(got, kJamMessageHeaderSize)));
  DecodeMessageHeader(fixed, Header.Fixed);
  areaValid_ = std::max(0, got - kJamMessageHeaderSize);
  std::memset(Header.Area, 0, sizeof Header.Area);
  if (areaValid_ > 0) std::memcpy(Header.Area, buffer.data() + kJamMessageHeaderSize, static_cast<size_t>(areaValid_));
  areaFull_ = false;
  return true;
}

// Names, subject, addresses and the stored MSGID from the subfields.
void TJamBase::TakeHeaderFields() {
  ClearAddress(FromAddress);
  ClearAddress(ToAddress);
  FromName = TStr255();
  ToName = TStr255();
  Subject = TStr255();
  storedMsgId_.reset();
  WalkSubfields(Header, areaValid_, [&](uint16_t id, const TStr255& data) {
    switch (id) {
      case jamMsgId:
        if (!storedMsgId_) storedMsgId_ = TStr255(kLeadingLines[0].prefix) + data;
        break;
      case jamOAddress:
        TextToAddress(data, FromAddress);
        break;
      case jamDAddress:
        TextToAddress(data, ToAddress);
        break;
      case jamSenderName:
        FromName = data;
        break;
      case jamReceiverName:
        ToName = data;
        break;
      case jamSubject:
        Subject = data;
        break;
      case jamEnclosedFile:
        if (GetAttribute(attrFileAttached)) Subject = data;
        break;
      case jamEnclosedFreq:
        if (GetAttribute(attrFileRequest)) Subject = data;
        break;
      default:
        break;
    }
    return true;
  });
}

// A new text: the leading kludges, then (withBody) the body from the text
// file and the trailing lines.
void TJamBase::BuildText(bool withBody, int32_t textSize, int32_t txtOffset) {
  SetTextStream(NewMemStream(kTextBufferSize));
  GetTextStream()->Seek(0);
  WalkSubfields(Header, areaValid_, [&](uint16_t id, const TStr255& data) {
    if (const char* prefix = LeadingPrefix(id)) WriteLine(TStr255(prefix) + data);
    return true;
  });
  // A netmail reader expects its addresses as kludge lines as well; they
  // are rebuilt from the address subfields (and dropped again on writing).
  if (TestFlags(kindNetmail) && FromAddress.zone != 0 && ToAddress.zone != 0) {
    WriteLine(TStr255("\x01"
                      "INTL ") +
              AddressToText3D(ToAddress) + " " + AddressToText3D(FromAddress));
    if (FromAddress.point != 0)
      WriteLine(TStr255("\x01"
                        "FMPT ") +
                IntToText(FromAddress.point));
    if (ToAddress.point != 0)
      WriteLine(TStr255("\x01"
                        "TOPT ") +
                IntToText(ToAddress.point));
  }
  if (withBody) {
    // A length past the end of the text file gives the bytes that exist.
    const int64_t length =
        std::clamp<int64_t>(static_cast<int32_t>(Header.Fixed.TxtLen), 0, int64_t{textSize} - txtOffset);
    TextFile->Seek(txtOffset);
    GetTextStream()->CopyFrom(*TextFile, static_cast<int32_t>(length));
    for (const auto& kind : kTrailingLines) {
      WalkSubfields(Header, areaValid_, [&](uint16_t id, const TStr255& data) {
        if (id == kind.id) WriteLine(TStr255(kind.prefix) + data);
        return true;
      });
    }
  }
  GetTextStream()->Seek(0);
}

bool TJamBase::ReadMessage(bool withBody) {
  CloseMessage();
  // Until this read succeeds there is no stored message a write could
  // replace.
  storedHeader_ = -1;
  storedMsgId_.reset();
  if (!IsBaseOpen()) return SetError(errJamRead), false;
  ClearErrors();
  if (!ReadStoredHeader()) return false;

  const int32_t textSize = TextFile->GetSize();
  const int32_t txtOffset = static_cast<int32_t>(Header.Fixed.TxtOffset);
  if (txtOffset < 0 || textSize < 0 || txtOffset > textSize) return SetError(errJamBadTextOffset), false;

  TakeHeaderFields();
  BuildText(withBody, textSize, txtOffset);
  storedHeader_ = HeaderOffset;
  return true;
}

bool TJamBase::OpenMessage() { return ReadMessage(true); }

bool TJamBase::OpenMessageHeader() { return ReadMessage(false); }

bool TJamBase::CloseMessage() {
  DropNewMessage();
  if (!GetTextStream()) return false;
  SetTextStream(nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Header fields

TStr255 TJamBase::GetFrom() { return FromName; }
TStr255 TJamBase::GetTo() { return ToName; }
TStr255 TJamBase::GetSubject() { return Subject; }

void TJamBase::GetFromAndToAddress(TAddress& from, TAddress& to) {
  TAddress f = FromAddress;
  TAddress t = ToAddress;
  if (GetTextStream()) {
    SetTextPos(0);
    bool first = true;
    while (!EndOfText()) {
      const int32_t before = GetTextPos();
      const TStr255 line = ReadLine();
      // The stored MSGID may carry a domain or no address at all; the
      // origin subfield is the address it was stored with.
      const bool storedMsgId = storedMsgId_ && f.zone != 0 && line == *storedMsgId_;
      if (!storedMsgId && (first || (!line.Empty() && line.Byte(0) == 1))) {
        ParseFromKludge(line, f);
        ParseToKludge(line, t);
      }
      first = false;
      if (GetTextPos() <= before) break;  // a stream that delivers nothing
    }
  }
  from = f;
  to = t;
}

void TJamBase::SetFrom(const TStr255& name) { FromName = name; }
void TJamBase::SetTo(const TStr255& name) { ToName = name; }
void TJamBase::SetSubject(const TStr255& subject) { Subject = subject; }

bool TJamBase::MapAttribute(uint32_t attr, uint32_t& jamBit) {
  static constexpr struct {
    uint32_t library;
    uint32_t jam;
  } kMap[] = {{attrPrivate, 0x00000004},      {attrCrash, 0x00000100},        {attrReceived, 0x00000008},
              {attrSent, 0x00000010},         {attrFileAttached, 0x00002000}, {attrInTransit, 0x00000002},
              {attrOrphan, 0x00040000},       {attrKillSent, 0x00000020},     {attrLocal, 0x00000001},
              {attrHold, 0x00000080},         {attrFileRequest, 0x00001000},  {attrReturnReceiptRequest, 0x00010000},
              {attrAuditRequest, 0x00020000}, {attrTypeLocal, 0x00800000},    {attrTypeEcho, 0x01000000},
              {attrTypeNet, 0x02000000}};
  for (const auto& m : kMap) {
    if (m.library == attr) {
      jamBit = m.jam;
      return true;
    }
  }
  jamBit = 0;
  return false;
}

bool TJamBase::GetAttribute(uint32_t attr) {
  uint32_t bit = 0;
  return MapAttribute(attr, bit) && (Header.Fixed.Attribute & bit) != 0;
}

void TJamBase::SetAttribute(uint32_t attr, bool on) {
  uint32_t bit = 0;
  if (!MapAttribute(attr, bit)) return;
  if (on)
    Header.Fixed.Attribute |= bit;
  else
    Header.Fixed.Attribute &= ~bit;
}

TMsgDateTime TJamBase::GetWrittenDate() {
  TMsgDateTime when;
  UnixToMsgDateTime(static_cast<int32_t>(Header.Fixed.DateWritten), when);
  return when;
}

TMsgDateTime TJamBase::GetArrivedDate() {
  TMsgDateTime when;
  UnixToMsgDateTime(static_cast<int32_t>(Header.Fixed.DateProcessed), when);
  return when;
}

void TJamBase::SetWrittenDate(const TMsgDateTime& when) {
  int32_t seconds = 0;
  MsgDateTimeToUnix(when, seconds);
  Header.Fixed.DateWritten = static_cast<uint32_t>(seconds);
}

void TJamBase::SetArrivedDate(const TMsgDateTime& when) {
  int32_t seconds = 0;
  MsgDateTimeToUnix(when, seconds);
  Header.Fixed.DateProcessed = static_cast<uint32_t>(seconds);
}

bool TJamBase::IsRead() { return Header.Fixed.TimesRead != 0; }

void TJamBase::SetRead(bool on) {
  if (on)
    ++Header.Fixed.TimesRead;
  else
    Header.Fixed.TimesRead = 0;
}

// ---------------------------------------------------------------------------
// Writing

void TJamBase::AddSubfield(int32_t id, const TStr255& data) {
  if (areaFull_) return;
  const int64_t at = Header.Fixed.SubfieldLen;
  const int64_t size = 8 + data.Length();
  if (at + size > kJamSubfieldAreaSize) {
    areaFull_ = true;
    return;
  }
  uint8_t* p = Header.Area + at;
  StoreU16LE(p, static_cast<uint16_t>(id));
  StoreU16LE(p + 2, 0);
  StoreU32LE(p + 4, static_cast<uint32_t>(data.Length()));
  std::memcpy(p + 8, data.Data(), static_cast<size_t>(data.Length()));
  Header.Fixed.SubfieldLen = static_cast<uint32_t>(at + size);
  areaValid_ = std::max(areaValid_, static_cast<int32_t>(at + size));
}

void TJamBase::DropNewMessage() {
  if (!newMessage_) return;
  newMessage_ = false;
  // Unless a change has read the base header afresh since.
  if (!newCounted_) return;
  newCounted_ = false;
  if (BaseHeader.ActiveMsgs > 0) BaseHeader.ActiveMsgs -= 1;
}

bool TJamBase::CreateMessage() {
  ClearErrors();
  DropNewMessage();
  BaseHeader.ActiveMsgs += 1;
  newMessage_ = true;
  newCounted_ = true;
  storedHeader_ = -1;
  storedMsgId_.reset();
  // The new message takes the number of the record after the last one.
  const int64_t number = int64_t{static_cast<int32_t>(BaseHeader.BaseMsgNum)} + indexRecords_;
  SetCurrent(ClampToInt32(number + 1));
  Header = JamHeaderBuffer{};
  areaValid_ = 0;
  areaFull_ = false;
  ClearAddress(FromAddress);
  ClearAddress(ToAddress);
  FromName = TStr255();
  ToName = TStr255();
  Subject = TStr255();
  IndexRecord.UserCRC = 0xFFFFFFFF;
  std::memcpy(Header.Fixed.Signature, "JAM", 4);
  Header.Fixed.Revision = 1;
  Header.Fixed.MSGIDcrc = 0xFFFFFFFF;
  Header.Fixed.REPLYcrc = 0xFFFFFFFF;
  Header.Fixed.PasswordCRC = 0xFFFFFFFF;
  Header.Fixed.MessageNumber = static_cast<uint32_t>(GetCurrent() - 1);
  IndexPosition = ClampToInt32(indexRecords_ * 8);
  SetTextStream(NewMemStream(kTextBufferSize));
  StampDates();
  return true;
}

// A new message takes its type from the base kind; a stored one keeps its
// own unless the caller named a kind.
void TJamBase::SetTypeBits(bool rewrite) {
  if (rewrite && (GetFlags() & (kindNetmail | kindEchomail | kindLocal)) == 0) return;
  SetAttribute(attrTypeEcho, TestFlags(kindEchomail));
  SetAttribute(attrTypeNet, TestFlags(kindNetmail));
  SetAttribute(attrTypeLocal, TestFlags(kindLocal));
}

// The subfields of names, addresses and subject. Echomail has no
// destination, and an address nobody knows is not stored as 0:0/0.0.
void TJamBase::AddHeaderSubfields() {
  GetFromAndToAddress(FromAddress, ToAddress);
  const TAddress none;
  AddSubfield(jamSenderName, FromName);
  if (CompareAddress(FromAddress, none) != 0) AddSubfield(jamOAddress, AddressToText4D(FromAddress));
  AddSubfield(jamReceiverName, ToName);
  if (!GetAttribute(attrTypeEcho) && CompareAddress(ToAddress, none) != 0)
    AddSubfield(jamDAddress, AddressToText4D(ToAddress));
  if (!Subject.Empty()) AddSubfield(jamSubject, Subject);
  if (GetAttribute(attrFileAttached)) AddSubfield(jamEnclosedFile, Subject);
  if (GetAttribute(attrFileRequest)) AddSubfield(jamEnclosedFreq, Subject);
}

// The text's kludge lines become subfields; every other line goes to body
// with one CR.
void TJamBase::SplitText(TByteStream& body) {
  Header.Fixed.MSGIDcrc = 0xFFFFFFFF;
  Header.Fixed.REPLYcrc = 0xFFFFFFFF;
  if (!GetTextStream()) return;
  auto line = std::make_unique<char[]>(kLineBufferSize);
  SetTextPos(0);
  while (!EndOfText()) {
    ReadLineZ(line.get(), kLineBufferSize);
    const TStr255 l = FromZString(line.get());
    const TLineKind* kind = nullptr;
    for (const auto& k : kWrittenLines) {
      if (l.StartsWith(k.prefix)) {
        kind = &k;
        break;
      }
    }
    if (!kind) {
      body.Write(line.get(), static_cast<uint16_t>(ZLength(line.get())));
      body.Write("\r", 1);
      continue;
    }
    if (kind->id == 0) continue;  // INTL, FMPT, TOPT: rebuilt from the addresses
    const TStr255 rest = l.Sub(static_cast<int>(std::strlen(kind->prefix)));
    AddSubfield(kind->id, rest);
    if (kind->id == jamMsgId) Header.Fixed.MSGIDcrc = NameCRC(rest);
    if (kind->id == jamReplyId) Header.Fixed.REPLYcrc = NameCRC(rest);
  }
}

// A change of the base runs under the writers' lock on byte 0 of the
// header file, on the sizes and base header as they are under it: other
// writers may have added messages since this object read them.
bool TJamBase::BeginChange() {
  if (!HeaderFile->LockWrite(lockWaitMs_))
    return SetError(HeaderFile->Status == EAGAIN ? errJamBusy : errJamWrite), false;
  IndexFile->RefreshSize();
  TextFile->RefreshSize();
  RefreshSizes();
  InvalidateWindows();
  uint8_t raw[kJamBaseHeaderSize] = {};
  HeaderFile->ClearError();
  HeaderFile->Seek(0);
  HeaderFile->Read(raw, kJamBaseHeaderSize);
  if (HeaderFile->Status != 0 || HeaderFile->LastReadCount() != kJamBaseHeaderSize) {
    HeaderFile->UnlockWrite();
    return SetError(errJamWrite), false;
  }
  DecodeBaseHeader(raw, BaseHeader);
  std::memcpy(storedBaseHeader_, raw, sizeof raw);
  newCounted_ = false;
  FinishUnfinishedPack();
  return true;
}

void TJamBase::EndChange() {
  HeaderFile->UnlockWrite();
  InvalidateWindows();
}

// The live messages of the index as it is now.
uint32_t TJamBase::CountLive() {
  uint32_t live = 0;
  for (int64_t i = 0; i < indexRecords_; ++i)
    if (LiveRecordAt(i)) ++live;
  return live;
}

// The last step of every change: ActiveMsgs counted afresh from the index
// (a writer stopped before this step left it low, and raising a stale
// count would carry the gap on), ModCounter raised, the base header
// written while the lock is still held.
bool TJamBase::StoreBaseHeader() {
  BaseHeader.ActiveMsgs = CountLive();
  BaseHeader.ModCounter += 1;
  uint8_t raw[kJamBaseHeaderSize];
  EncodeBaseHeader(BaseHeader, raw);
  HeaderFile->ClearError();
  HeaderFile->Seek(0);
  if (HeaderFile->Status == 0) HeaderFile->Write(raw, kJamBaseHeaderSize);
  if (HeaderFile->Status != 0) return false;
  std::memcpy(storedBaseHeader_, raw, sizeof raw);
  return true;
}

// Under the lock: a new message takes the number after the last index
// record as it is now; a rewritten one must still be the message its
// record names.
bool TJamBase::PlaceMessage(bool rewrite) {
  if (!rewrite) {
    const int64_t number = int64_t{static_cast<int32_t>(BaseHeader.BaseMsgNum)} + indexRecords_;
    if (indexRecords_ * 8 > INT32_MAX - 8 || number >= INT32_MAX) return SetError(errJamNeedsRepair), false;
    IndexPosition = static_cast<int32_t>(indexRecords_ * 8);
    Header.Fixed.MessageNumber = static_cast<uint32_t>(number);
    SetCurrent(static_cast<int32_t>(number + 1));
    return true;
  }
  uint8_t raw[8];
  if (IndexPosition < 0 || IndexPosition % 8 != 0 ||
      indexWindow_.Read(*IndexFile, indexRecords_ * 8, IndexPosition, raw, 8) != 8 ||
      static_cast<int64_t>(DecodeIndexRecord(raw).HdrOffset) != storedHeader_)
    return SetError(errJamRead), false;
  return true;
}

// Text, then header, then the index record that makes them the message:
// a writer stopped before the record leaves the number as it was, with at
// most some unreferenced bytes at the ends of the text and header files.
bool TJamBase::StoreMessage(TByteStream& body) {
  const int32_t textSize = TextFile->GetSize();
  const int32_t headerSize = HeaderFile->GetSize();
  const int64_t storedSize = int64_t{kJamMessageHeaderSize} + Header.Fixed.SubfieldLen;
  if (textSize < 0 || headerSize < 0 || int64_t{textSize} + body.GetSize() > INT32_MAX ||
      int64_t{headerSize} + storedSize > INT32_MAX)
    return false;
  NewTextOffset = textSize;
  NewTextLength = body.GetSize();
  Header.Fixed.TxtOffset = static_cast<uint32_t>(NewTextOffset);
  Header.Fixed.TxtLen = static_cast<uint32_t>(NewTextLength);
  // (Status is looked at right after each write: a size query resets it.)
  TextFile->Seek(NewTextOffset);
  if (TextFile->Status == 0) TextFile->CopyFrom(body, NewTextLength);
  if (TextFile->Status != 0) return false;
  TextFile->Flush();

  const int32_t newHeader = headerSize;
  std::vector<uint8_t> stored(static_cast<size_t>(storedSize));
  EncodeMessageHeader(Header.Fixed, stored.data());
  std::memcpy(stored.data() + kJamMessageHeaderSize, Header.Area, Header.Fixed.SubfieldLen);
  HeaderFile->Seek(newHeader);
  if (HeaderFile->Status == 0) HeaderFile->Write(stored.data(), static_cast<uint16_t>(stored.size()));
  headerWindow_.Invalidate();
  if (HeaderFile->Status != 0) return false;
  HeaderFile->Flush();

  JamIndexRecord record{NameCRC(ToName), static_cast<uint32_t>(newHeader)};
  uint8_t raw[8];
  EncodeIndexRecord(record, raw);
  IndexFile->Seek(IndexPosition);
  if (IndexFile->Status == 0) IndexFile->Write(raw, 8);
  const bool indexed = IndexFile->Status == 0;
  IndexFile->Flush();
  indexWindow_.Invalidate();
  RefreshSizes();
  if (!indexed) return false;
  IndexRecord = record;
  HeaderOffset = newHeader;
  return true;
}

bool TJamBase::WriteMessage() {
  if (!IsBaseOpen()) return SetError(errJamWrite), false;
  ClearErrors();
  Header.Fixed.SubfieldLen = 0;
  areaValid_ = 0;
  areaFull_ = false;
  const bool rewrite = storedHeader_ >= 0 && !newMessage_;
  SetTypeBits(rewrite);
  AddHeaderSubfields();
  TStreamPtr body = NewMemStream(kTextBufferSize);
  SplitText(*body);
  body->Seek(0);

  if (!BeginChange()) return false;
  if (!PlaceMessage(rewrite)) return EndChange(), false;
  if (!StoreMessage(*body)) return RefreshSizes(), EndChange(), SetError(errJamWrite), false;
  // The header a rewrite replaced stays in the file, marked deleted, so
  // that whatever walks the header file sees one live copy.
  if (rewrite && storedHeader_ != HeaderOffset) MarkHeaderDeleted(storedHeader_);
  storedHeader_ = HeaderOffset;
  newMessage_ = false;
  const bool stored = StoreBaseHeader();
  EndChange();
  if (LastReadFile) LastReadFile->Flush();
  if (!stored) return SetError(errJamWrite), false;
  return true;
}

bool TJamBase::MarkHeaderDeleted(int64_t offset) {
  if (offset < 0 || offset + kJamMessageHeaderSize > headerSize_) return false;
  uint8_t raw[4] = {};
  HeaderFile->ClearError();
  HeaderFile->Seek(static_cast<int32_t>(offset + kAttributeOffset));
  HeaderFile->Read(raw, 4);
  if (HeaderFile->Status != 0 || HeaderFile->LastReadCount() != 4) return false;
  StoreU32LE(raw, LoadU32LE(raw) | kJamAttrDeleted);
  HeaderFile->Seek(static_cast<int32_t>(offset + kAttributeOffset));
  if (HeaderFile->Status == 0) HeaderFile->Write(raw, 4);
  const bool written = HeaderFile->Status == 0;
  HeaderFile->Flush();
  headerWindow_.Invalidate();
  return written;
}

bool TJamBase::WriteHeader() {
  if (!IsBaseOpen()) return SetError(errJamWrite), false;
  if (!BeginChange()) return false;
  HeaderFile->ClearError();
  uint8_t raw[kJamMessageHeaderSize];
  EncodeMessageHeader(Header.Fixed, raw);
  HeaderFile->Seek(HeaderOffset);
  if (HeaderFile->Status == 0) HeaderFile->Write(raw, kJamMessageHeaderSize);
  const bool written = HeaderFile->Status == 0;
  headerWindow_.Invalidate();
  RefreshSizes();
  EndChange();
  if (!written) return SetError(errJamWrite), false;
  return true;
}

bool TJamBase::KillMessage() {
  if (!IsBaseOpen()) return SetError(errJamWrite), false;
  ClearErrors();
  // The message keeps its number and index record; its header gets the
  // deleted bit, so later numbers, last-read marks and reply links stay
  // right. PackIndex is the explicit way to compact the index.
  if (!BeginChange()) return false;
  const int64_t record = int64_t{GetCurrent()} - static_cast<int32_t>(BaseHeader.BaseMsgNum);
  if (GetCurrent() < 1 || record < 0 || record >= indexRecords_ || !LiveRecordAt(record))
    return EndChange(), SetError(errJamRead), false;
  uint8_t raw[8];
  if (indexWindow_.Read(*IndexFile, indexRecords_ * 8, record * 8, raw, 8) != 8)
    return EndChange(), SetError(errJamRead), false;
  const JamIndexRecord r = DecodeIndexRecord(raw);
  if (!MarkHeaderDeleted(r.HdrOffset)) return EndChange(), SetError(errJamWrite), false;
  if (storedHeader_ == static_cast<int64_t>(r.HdrOffset)) Header.Fixed.Attribute |= kJamAttrDeleted;
  const bool stored = StoreBaseHeader();
  EndChange();
  if (!stored) return SetError(errJamWrite), false;
  return true;
}

void TJamBase::PackIndex() {
  if (!IsBaseOpen() || !BeginChange()) return;
  if (!PackLockedIndex()) SetError(errJamWrite);
  StoreBaseHeader();
  EndChange();
}

namespace {

// The pack journal, <base>.jpk: "ZJPK", the index size the pack started
// from, the packed index's size and the last-read file's size (32 bits
// each), the packed index, the last-read file with its marks moved, and
// the CRC-32 of everything before it. A pack writes and syncs it before it
// touches a base file and removes it once both files are rewritten, so a
// pack cut short by a crash is finished by the next change of the base.
constexpr char kPackMagic[4] = {'Z', 'J', 'P', 'K'};
constexpr int32_t kPackHeadSize = 16;
// The most one write moves.
constexpr int32_t kWriteChunk = 32768;

uint32_t Crc32Of(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) crc = Crc32Update(p[i], crc);
  return ~crc;
}

// Writes bytes at offset 0 in chunks; false when a write failed.
bool WriteAll(TByteStream& s, const std::vector<uint8_t>& bytes) {
  s.ClearError();
  s.Seek(0);
  for (size_t at = 0; at < bytes.size() && s.Status == 0;) {
    const size_t n = std::min(bytes.size() - at, static_cast<size_t>(kWriteChunk));
    s.Write(bytes.data() + at, static_cast<uint16_t>(n));
    at += n;
  }
  return s.Status == 0;
}

// The whole of a stream of size bytes; false when it could not all be read.
bool ReadAll(TByteStream& s, int32_t size, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(size));
  s.ClearError();
  s.Seek(0);
  s.ReadBlock(out.data(), size);
  return s.Status == 0 && s.LastReadCount() == size;
}

}  // namespace

// Message n is index record n - BaseMsgNum, so a pack moves every number
// above a removed record down by the records removed below it. The
// readers' marks in the last-read file move with the messages they name;
// a mark on a removed message lands on the last message kept below it.
bool TJamBase::PackLockedIndex() {
  const int32_t size = IndexFile->GetSize();
  if (size < 0) return false;
  const int32_t whole = size / 8 * 8;  // a torn last record is dropped
  std::vector<uint8_t> index;
  // Never rebuild from a read that failed or came up short: writing back a
  // partial index would lose messages.
  if (!ReadAll(*IndexFile, whole, index)) return false;
  const int64_t base = static_cast<int32_t>(BaseHeader.BaseMsgNum);
  std::vector<int64_t> removed;  // the numbers dropped, in rising order
  size_t keep = 0;
  for (size_t i = 0; i < index.size(); i += 8) {
    const JamIndexRecord r = DecodeIndexRecord(index.data() + i);
    if (r.HdrOffset == kJamNoOffset || HeaderIsDeleted(r.HdrOffset)) {
      removed.push_back(base + static_cast<int64_t>(i / 8));
      continue;
    }
    std::memmove(index.data() + keep, index.data() + i, 8);
    keep += 8;
  }
  index.resize(keep);
  if (static_cast<int32_t>(keep) == size) return true;

  std::vector<uint8_t> marks;
  TStreamPtr lastRead;
  const TStr255 lastReadName = ResolveFileName(BasePath() + "jlr");
  if (ExistsFile(lastReadName)) {
    // Marks that cannot be moved would name other messages: no pack then.
    lastRead = NewDiskStream(lastReadName, smReadWrite | smDenyNone | smFileOnly);
    const int32_t marksSize = lastRead->Status == 0 ? lastRead->GetSize() : -1;
    if (marksSize < 0 || !ReadAll(*lastRead, marksSize, marks)) return false;
    auto moved = [&](uint32_t mark) {
      const auto below = std::upper_bound(removed.begin(), removed.end(), int64_t{mark}) - removed.begin();
      return static_cast<uint32_t>(int64_t{mark} - below);
    };
    for (size_t i = 0; i + 16 <= marks.size(); i += 16) {
      JamLastRead r = DecodeLastRead(marks.data() + i);
      r.LastReadMsg = moved(r.LastReadMsg);
      r.HighReadMsg = moved(r.HighReadMsg);
      EncodeLastRead(r, marks.data() + i);
    }
  }

  const TStr255 journalName = BasePath() + "jpk";
  std::vector<uint8_t> journal(kPackHeadSize);
  std::memcpy(journal.data(), kPackMagic, 4);
  StoreU32LE(journal.data() + 4, static_cast<uint32_t>(size));
  StoreU32LE(journal.data() + 8, static_cast<uint32_t>(index.size()));
  StoreU32LE(journal.data() + 12, static_cast<uint32_t>(marks.size()));
  journal.insert(journal.end(), index.begin(), index.end());
  journal.insert(journal.end(), marks.begin(), marks.end());
  journal.resize(journal.size() + 4);
  StoreU32LE(journal.data() + journal.size() - 4, Crc32Of(journal.data(), journal.size() - 4));
  {
    TStreamPtr j = NewDiskStream(journalName, smCreate);
    if (j->Status != 0 || !WriteAll(*j, journal) || !j->Sync()) {
      j.reset();
      EraseFile(journalName);
      return false;
    }
  }
  const bool applied = ApplyPack(index, lastRead.get(), marks);
  // A pack that failed half-way is left to the journal: the next change
  // finishes it.
  if (applied) EraseFile(journalName);
  return applied;
}

// Writes the packed index and the moved marks over the files as a pack
// (or its journal) has them, and syncs both.
bool TJamBase::ApplyPack(const std::vector<uint8_t>& index, TByteStream* lastRead, const std::vector<uint8_t>& marks) {
  bool ok = WriteAll(*IndexFile, index);
  if (ok) {
    IndexFile->Truncate();
    ok = IndexFile->Sync();
  }
  IndexFile->ClearError();
  indexWindow_.Invalidate();
  IndexFile->RefreshSize();
  RefreshSizes();
  if (!ok) return false;
  if (!lastRead) return true;
  return WriteAll(*lastRead, marks) && lastRead->Sync();
}

// Under the writers' lock: a pack cut short leaves its journal, which is
// finished here, before any other change, while the files still have the
// sizes the pack left (another program that wrote the base since knew
// nothing of the journal, and its state wins). A journal that is torn or
// does not match is dropped: the pack had not begun to rewrite then.
void TJamBase::FinishUnfinishedPack() {
  const TStr255 journalName = BasePath() + "jpk";
  if (!ExistsFile(journalName)) return;
  std::vector<uint8_t> journal;
  {
    TStreamPtr j = NewDiskStream(ResolveFileName(journalName), smRead | smDenyNone | smFileOnly);
    const int32_t size = j->Status == 0 ? j->GetSize() : -1;
    if (size < kPackHeadSize + 4 || !ReadAll(*j, size, journal)) journal.clear();
  }
  bool valid = journal.size() >= kPackHeadSize + 4 && std::memcmp(journal.data(), kPackMagic, 4) == 0;
  const int64_t oldSize = valid ? LoadU32LE(journal.data() + 4) : 0;
  const int64_t indexSize = valid ? LoadU32LE(journal.data() + 8) : 0;
  const int64_t marksSize = valid ? LoadU32LE(journal.data() + 12) : 0;
  valid = valid && indexSize % 8 == 0 &&
          int64_t{kPackHeadSize} + indexSize + marksSize + 4 == static_cast<int64_t>(journal.size()) &&
          LoadU32LE(journal.data() + journal.size() - 4) == Crc32Of(journal.data(), journal.size() - 4);
  const int32_t indexNow = IndexFile->GetSize();
  TStreamPtr lastRead;
  if (valid && (indexNow == oldSize || indexNow == indexSize)) {
    const TStr255 lastReadName = ResolveFileName(BasePath() + "jlr");
    if (marksSize > 0 && ExistsFile(lastReadName))
      lastRead = NewDiskStream(lastReadName, smReadWrite | smDenyNone | smFileOnly);
    const bool marksFit = marksSize == 0 || (lastRead && lastRead->Status == 0 && lastRead->GetSize() == marksSize);
    if (marksFit) {
      const auto* at = journal.data() + kPackHeadSize;
      const std::vector<uint8_t> index(at, at + indexSize);
      const std::vector<uint8_t> marks(at + indexSize, at + indexSize + marksSize);
      if (!ApplyPack(index, marksSize > 0 ? lastRead.get() : nullptr, marks)) return;
    }
  }
  EraseFile(journalName);
}

// ---------------------------------------------------------------------------
// Last-read

// Hands each whole record of the last-read file to use, in file order,
// until use returns true; reads no further than the file's end. False when
// the file could not be read.
template <class F>
bool TJamBase::EachLastRead(F&& use) {
  if (!LastReadFile) return true;
  const int32_t size = LastReadFile->GetSize();
  if (size < 0) return false;
  uint8_t block[kLastReadBlock];
  // A tail shorter than one record is never looked at.
  const int32_t whole = size / 16 * 16;
  for (int32_t at = 0; at < whole; at += kLastReadBlock) {
    const int32_t want = std::min(kLastReadBlock, whole - at);
    LastReadFile->Seek(at);
    if (LastReadFile->Status != 0) return false;
    LastReadFile->Read(block, static_cast<uint16_t>(want));
    if (LastReadFile->Status != 0) return false;
    const int32_t got = std::clamp<int32_t>(LastReadFile->LastReadCount(), 0, want);
    for (int32_t i = 0; i + 16 <= got; i += 16)
      if (use(DecodeLastRead(block + i), int64_t{at} + i)) return true;
    if (got < want) return true;
  }
  return true;
}

int64_t TJamBase::FindLastRead(int32_t user, JamLastRead& record, int64_t& end) {
  end = 0;
  if (!LastReadFile) return -1;
  int64_t found = -1;
  const bool read = EachLastRead([&](const JamLastRead& r, int64_t at) {
    end = at + 16;
    if (r.UserID != static_cast<uint32_t>(user)) return false;
    record = r;
    found = at;
    return true;
  });
  return read ? found : -2;
}

int32_t TJamBase::GetLastRead(int32_t user) {
  ClearErrors();
  if (!LastReadFile && lastReadGivenUp_ && IsBaseOpen()) OpenLastReadForReading();
  JamLastRead record{};
  int64_t end = 0;
  if (FindLastRead(user, record, end) < 0) return 0;
  return static_cast<int32_t>(record.HighReadMsg);
}

// The last-read file SetLastRead gave up for its write, taken again for
// reading; none is made here.
bool TJamBase::OpenLastReadForReading() {
  const TStr255 name = ResolveFileName(BasePath() + "jlr");
  if (ExistsFile(name)) LastReadFile = NewDiskStream(name, kLastReadReadMode);
  if (LastReadFile && LastReadFile->Status != 0) LastReadFile.reset();
  lastReadGivenUp_ = !LastReadFile;
  return !lastReadGivenUp_;
}

bool TJamBase::OpenLastReadForWriting() {
  const TStr255 name = BasePath() + "jlr";
  // Another program may have made one since Open; never empty that.
  if (ExistsFile(name))
    LastReadFile = NewDiskStream(ResolveFileName(name), kLastReadWriteMode);
  else
    LastReadFile = NewDiskStream(BasePath() + "jlr", smCreate);
  if (LastReadFile->Status == 0) return true;
  LastReadFile.reset();
  return false;
}

void TJamBase::SetLastRead(int32_t user, int32_t number) {
  ClearErrors();
  if (!IsBaseOpen()) return;
  // The shared lock of reading is given up for an exclusive one while the
  // record is written, then taken again. A reader elsewhere makes the
  // exclusive lock fail, and the mark stays as it was.
  LastReadFile.reset();
  if (OpenLastReadForWriting()) {
    JamLastRead record{};
    int64_t end = 0;
    const int64_t at = FindLastRead(user, record, end);
    // An unreadable file is left alone: appending could duplicate the user.
    if (at != -2) {
      if (at >= 0) {
        record.LastReadMsg = static_cast<uint32_t>(number);
        record.HighReadMsg = static_cast<uint32_t>(number);
      } else {
        const uint32_t u = static_cast<uint32_t>(user);
        const uint32_t n = static_cast<uint32_t>(number);
        record = {u, u, n, n};
      }
      uint8_t raw[16];
      EncodeLastRead(record, raw);
      LastReadFile->Seek(static_cast<int32_t>(at >= 0 ? at : end));
      LastReadFile->Write(raw, 16);
      LastReadFile->Flush();
    }
    LastReadFile.reset();
  }
  OpenLastReadForReading();
}

int32_t TJamBase::GetUserLastRead(const TLastReadUser& user) {
  ClearErrors();
  if (user.JamSql) {
    if (user.Number < 0 || user.Number > INT32_MAX / 4 - 1 || GetPath().Empty()) return 0;
    TStreamPtr sql = NewDiskStream(ResolveFileName(GetPath() + "sql"), smRead | smDenyNone);
    if (sql->Status != 0 || sql->GetSize() < 4 * (user.Number + 1)) return 0;
    uint8_t raw[4] = {};
    sql->Seek(4 * user.Number);
    sql->Read(raw, 4);
    return sql->Status == 0 && sql->LastReadCount() == 4 ? static_cast<int32_t>(LoadU32LE(raw)) : 0;
  }
  if (!LastReadFile && lastReadGivenUp_ && IsBaseOpen()) OpenLastReadForReading();
  if (!user.Name.Empty() && LastReadFile) {
    // One pass finds the record of the name and, for want of one, the
    // first record of the number.
    const uint32_t crc = NameCRC(user.Name);
    std::optional<uint32_t> byName;
    std::optional<uint32_t> byNumber;
    const bool read = EachLastRead([&](const JamLastRead& r, int64_t) {
      if (!byNumber && r.UserID == static_cast<uint32_t>(user.Number)) byNumber = r.HighReadMsg;
      if (r.UserCRC == crc) byName = r.HighReadMsg;
      return byName.has_value();
    });
    ClearErrors();
    if (byName) return static_cast<int32_t>(*byName);
    if (read) return byNumber ? static_cast<int32_t>(*byNumber) : 0;
  }
  return GetLastRead(user.Number);
}
