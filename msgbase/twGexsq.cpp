// twGexsq: the Squish base: record codecs, the in-memory index, frame
// chains, and opening, walking, reading, writing and last-read of TSquishBase.
#include "twGexsq.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

namespace {

void PutAddress(uint8_t*& p, const TSqAddress& a) {
  PutU16LE(p, a.Zone);
  PutU16LE(p, a.Net);
  PutU16LE(p, a.Node);
  PutU16LE(p, a.Point);
}

TSqAddress GetAddress(const uint8_t*& p) {
  TSqAddress a;
  a.Zone = GetU16LE(p);
  a.Net = GetU16LE(p);
  a.Node = GetU16LE(p);
  a.Point = GetU16LE(p);
  return a;
}

// --- other helpers -------------------------------------------------------------

// The index moves in blocks of whole entries, as large as one stream call takes.
constexpr int32_t kIndexBlock = 65535 / kSqIndexRecordSize * kSqIndexRecordSize;

bool IsFiller(const TSqIndexRecord& r) { return r.FrameOffset == 0 || r.UniqueId == 0xFFFFFFFFu; }

// IsFiller on entry i of the index as stored, read in place for the walks
// that run once per message: false for a filler, else true with its id.
inline bool LiveId(const uint8_t* index, int32_t i, uint32_t& id) {
  const uint8_t* entry = index + static_cast<size_t>(i) * kSqIndexRecordSize;
  id = LoadU32LE(entry + 4);
  return LoadU32LE(entry) != 0 && id != 0xFFFFFFFFu;
}

// Chain neighbours must be real frames: a link into the middle of other data
// is treated as the end of the chain, so that no header is written there.
bool IsFrame(const TSqFrameHeader& h) { return h.FrameId == kSqFrameId; }

struct TAttrMap {
  uint32_t library;
  uint32_t squish;
};

constexpr TAttrMap kAttrMap[] = {
    {attrPrivate, 0x0001},
    {attrCrash, 0x0002},
    {attrReceived, 0x0004},
    {attrSent, 0x0008},
    {attrFileAttached, 0x0010},
    {attrInTransit, 0x0020},
    {attrOrphan, 0x0040},
    {attrKillSent, 0x0080},
    {attrLocal, 0x0100},
    {attrHold, 0x0200},
    {attrFileRequest, 0x0800},
    {attrReturnReceiptRequest, 0x1000},
    {attrIsReturnReceipt, 0x2000},
    {attrAuditRequest, 0x4000},
    {attrFileUpdateRequest, 0x8000},
    {attrScanned, 0x10000},
};

uint32_t MapAttribute(uint32_t attr) {
  for (const TAttrMap& m : kAttrMap)
    if (m.library == attr) return m.squish;
  return 0;
}

}  // namespace

// --- records -----------------------------------------------------------------

void EncodeSqBaseHeader(const TSqBaseHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutU16LE(p, h.HeaderLength);
  PutU16LE(p, h.Reserved);
  PutU32LE(p, h.MessageCount);
  PutU32LE(p, h.HighestMessage);
  PutU32LE(p, h.SkipCount);
  PutU32LE(p, h.HighWaterMark);
  PutU32LE(p, h.NextUniqueId);
  PutBytes(p, h.BaseName, sizeof h.BaseName);
  PutU32LE(p, h.FirstFrame);
  PutU32LE(p, h.LastFrame);
  PutU32LE(p, h.FirstFreeFrame);
  PutU32LE(p, h.LastFreeFrame);
  PutU32LE(p, h.EndOfData);
  PutU32LE(p, h.MaximumMessages);
  PutU16LE(p, h.KeepDays);
  PutU16LE(p, h.FrameHeaderSize);
  PutBytes(p, h.Reserved2, sizeof h.Reserved2);
}

void DecodeSqBaseHeader(const uint8_t* in, TSqBaseHeader& h) {
  const uint8_t* p = in;
  h.HeaderLength = GetU16LE(p);
  h.Reserved = GetU16LE(p);
  h.MessageCount = GetU32LE(p);
  h.HighestMessage = GetU32LE(p);
  h.SkipCount = GetU32LE(p);
  h.HighWaterMark = GetU32LE(p);
  h.NextUniqueId = GetU32LE(p);
  GetBytes(p, h.BaseName, sizeof h.BaseName);
  h.FirstFrame = GetU32LE(p);
  h.LastFrame = GetU32LE(p);
  h.FirstFreeFrame = GetU32LE(p);
  h.LastFreeFrame = GetU32LE(p);
  h.EndOfData = GetU32LE(p);
  h.MaximumMessages = GetU32LE(p);
  h.KeepDays = GetU16LE(p);
  h.FrameHeaderSize = GetU16LE(p);
  GetBytes(p, h.Reserved2, sizeof h.Reserved2);
}

void EncodeSqFrameHeader(const TSqFrameHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutU32LE(p, h.FrameId);
  PutU32LE(p, h.NextFrame);
  PutU32LE(p, h.PrevFrame);
  PutU32LE(p, h.FrameLength);
  PutU32LE(p, h.MessageLength);
  PutU32LE(p, h.ControlLength);
  PutU16LE(p, h.FrameType);
  PutU16LE(p, h.Reserved);
}

void DecodeSqFrameHeader(const uint8_t* in, TSqFrameHeader& h) {
  const uint8_t* p = in;
  h.FrameId = GetU32LE(p);
  h.NextFrame = GetU32LE(p);
  h.PrevFrame = GetU32LE(p);
  h.FrameLength = GetU32LE(p);
  h.MessageLength = GetU32LE(p);
  h.ControlLength = GetU32LE(p);
  h.FrameType = GetU16LE(p);
  h.Reserved = GetU16LE(p);
}

void EncodeSqMessageHeader(const TSqMessageHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutU32LE(p, h.Attribute);
  PutBytes(p, h.From, sizeof h.From);
  PutBytes(p, h.To, sizeof h.To);
  PutBytes(p, h.Subject, sizeof h.Subject);
  PutAddress(p, h.Origin);
  PutAddress(p, h.Destination);
  PutU32LE(p, h.DateWritten);
  PutU32LE(p, h.DateArrived);
  PutU16LE(p, h.UtcOffset);
  PutU32LE(p, h.ReplyTo);
  // Indexed, not by reference: the fields of the packed record are unaligned.
  for (size_t i = 0; i < 9; ++i) PutU32LE(p, h.Replies[i]);
  PutU32LE(p, h.UniqueId);
  PutBytes(p, h.DateText, sizeof h.DateText);
}

void DecodeSqMessageHeader(const uint8_t* in, TSqMessageHeader& h) {
  const uint8_t* p = in;
  h.Attribute = GetU32LE(p);
  GetBytes(p, h.From, sizeof h.From);
  GetBytes(p, h.To, sizeof h.To);
  GetBytes(p, h.Subject, sizeof h.Subject);
  h.Origin = GetAddress(p);
  h.Destination = GetAddress(p);
  h.DateWritten = GetU32LE(p);
  h.DateArrived = GetU32LE(p);
  h.UtcOffset = GetU16LE(p);
  h.ReplyTo = GetU32LE(p);
  for (size_t i = 0; i < 9; ++i) h.Replies[i] = GetU32LE(p);
  h.UniqueId = GetU32LE(p);
  GetBytes(p, h.DateText, sizeof h.DateText);
}

void EncodeSqIndexRecord(const TSqIndexRecord& r, uint8_t* out) {
  uint8_t* p = out;
  PutU32LE(p, r.FrameOffset);
  PutU32LE(p, r.UniqueId);
  PutU32LE(p, r.ToHash);
}

void DecodeSqIndexRecord(const uint8_t* in, TSqIndexRecord& r) {
  const uint8_t* p = in;
  r.FrameOffset = GetU32LE(p);
  r.UniqueId = GetU32LE(p);
  r.ToHash = GetU32LE(p);
}

// --- opening -------------------------------------------------------------------

TSquishBase::~TSquishBase() { Close(); }

void TSquishBase::CloseFiles() {
  DataFile.reset();
  IndexFile.reset();
  index_.clear();
  sortKnown_ = false;
  selected_ = false;
  stored_ = false;
}

// After a failed open of one of the files: a missing file is named first
// (the data file before the index), else the file that could not be had,
// and the path is forgotten.
bool TSquishBase::OpenFailed(const TStr255& stored, bool dataOpened) {
  CloseFiles();
  if (!ExistsFile(stored + "sqd")) {
    SetError(errSqNoDataFile);
    return false;
  }
  if (!ExistsFile(stored + "sqi")) {
    SetError(errSqNoIndexFile);
    return false;
  }
  SetError(dataOpened ? errSqOpenIndexFile : errSqOpenDataFile);
  SetPath("");
  return false;
}

void TSquishBase::FinishOpen(bool toCount) {
  LoadIndex(toCount);
  // Everything a count needs is in memory now: the locks go at once, so
  // that a reader stopped from here on holds no tosser up. A count needs
  // nothing more of the index file, and closing it drops its lock in the
  // same call.
  if (DataFile) DataFile->ReleaseShare();
  if (toCount)
    IndexFile.reset();
  else
    IndexFile->ReleaseShare();
  selected_ = false;
  stored_ = false;
  SelectNone();
  SetOpened(true);
}

bool TSquishBase::Open(const TStr255& path) {
  if (IsOpened()) Close();
  DropNewMessage();
  TStr255 stored = BasePathWithDot(path);
  SetPath(stored);
  // Each file is opened at once under the lower-case name this platform's
  // writers use (and Create makes); the stream finds other cases of the
  // extension itself. Only a failed open asks which file is missing.
  // The files are shared as the readers of this platform share them; while
  // a writer holds them, the open waits as a change would.
  DataFile = NewDiskStream(stored + "sqd", smReadWrite + smDenyNone + smFileOnly);
  if (DataFile->Status == 0) IndexFile = NewDiskStream(stored + "sqi", smReadWrite + smDenyNone + smFileOnly);
  if (DataFile->Status != 0 || IndexFile->Status != 0) return OpenFailed(stored, DataFile->Status == 0);
  if (!WaitForSharing(*DataFile, smDenyWrite, lockWaitMs_) || !WaitForSharing(*IndexFile, smDenyWrite, lockWaitMs_)) {
    CloseFiles();
    SetPath("");
    return SetError(errSqBusy), false;
  }
  if (IndexFile->GetSize() < 0) return IndexTooLarge();
  // A data file shorter than a header reads as zeros past its end.
  uint8_t raw[kSqBaseHeaderSize] = {};
  DataFile->Read(raw, kSqBaseHeaderSize);
  DecodeSqBaseHeader(raw, BaseHeader);
  FinishOpen(false);
  return true;
}

bool TSquishBase::OpenToCount(const TStr255& path) {
  if (IsOpened()) Close();
  DropNewMessage();
  TStr255 stored = BasePathWithDot(path);
  SetPath(stored);
  // A count reads the index and the last-read file alone. The index is held
  // under the shared lock of every reader; the data file is not opened (and
  // asked about only when the index cannot be had, for the error).
  dataTried_ = false;
  IndexFile = NewDiskStream(stored + "sqi", smRead + smDenyWrite + smFileOnly);
  if (IndexFile->Status != 0) return OpenFailed(stored, true);
  if (IndexFile->GetSize() < 0) return IndexTooLarge();
  BaseHeader = TSqBaseHeader{};
  FinishOpen(true);
  return true;
}

// An index of 2 GiB or more holds offsets no stream of this library can
// reach: the base is refused rather than read as an empty one.
bool TSquishBase::IndexTooLarge() {
  CloseFiles();
  SetPath("");
  return SetError(errSqOpenIndexFile), false;
}

bool TSquishBase::Create(const TStr255& path) {
  if (IsOpened()) Close();
  SetOpened(false);
  DropNewMessage();
  TStr255 stored = BasePathWithDot(path);
  SetPath(stored);
  MakePath(ExtractDir(path));
  // An existing file is replaced under the name it already has.
  DataFile = NewDiskStream(ResolveFileName(stored + "sqd"), smCreate + smDenyWrite);
  if (DataFile->Status != 0) {
    SetError(errSqCreateDataFile);
    CloseFiles();
    SetPath("");
    return false;
  }
  IndexFile = NewDiskStream(ResolveFileName(stored + "sqi"), smCreate + smDenyWrite);
  if (IndexFile->Status != 0) {
    SetError(errSqCreateIndexFile);
    CloseFiles();
    SetPath("");
    return false;
  }
  BaseHeader = TSqBaseHeader{};
  BaseHeader.HeaderLength = kSqBaseHeaderSize;
  BaseHeader.NextUniqueId = 1;
  TStr255 name = stored.Sub(0, stored.Length() - 1).Sub(0, sizeof BaseHeader.BaseName - 1);
  std::memcpy(BaseHeader.BaseName, name.Data(), static_cast<size_t>(name.Length()));
  BaseHeader.EndOfData = kSqBaseHeaderSize;
  BaseHeader.MaximumMessages = 65535;
  BaseHeader.KeepDays = 32767;
  BaseHeader.FrameHeaderSize = kSqFrameHeaderSize;
  index_.clear();
  selected_ = false;
  stored_ = false;
  ioFailed_ = false;
  BaseHeaderWrite();
  SelectNone();
  SetOpened(true);
  return true;
}

bool TSquishBase::Exists(const TStr255& path) {
  TStr255 stored = BasePathWithDot(path);
  return ExistsFile(stored + "sqd") && ExistsFile(stored + "sqi");
}

void TSquishBase::Close() {
  if (!IsOpened()) return;
  DropNewMessage();
  SetOpened(false);
  // Every change wrote the header under the writers' lock when it was
  // made; the copy here may be older than what other writers wrote since.
  CloseFiles();
}

void TSquishBase::BaseHeaderWrite() {
  if (!DataFile) return;
  uint8_t raw[kSqBaseHeaderSize];
  EncodeSqBaseHeader(BaseHeader, raw);
  DataFile->ClearError();
  DataFile->Seek(0);
  DataFile->Write(raw, kSqBaseHeaderSize);
  if (DataFile->Status != 0) ioFailed_ = true;
}

void TSquishBase::LoadIndex(bool liveOnly) {
  index_.clear();
  sortKnown_ = false;
  if (!IndexFile) return;
  int32_t size = IndexFile->GetSize();
  if (size < kSqIndexRecordSize) return;
  // A partial entry at the end is not one.
  const size_t whole = static_cast<size_t>(size / kSqIndexRecordSize) * kSqIndexRecordSize;
  IndexFile->ClearError();
  IndexFile->Seek(0);
  if (!liveOnly) {
    // The buffer is read into at once, so it is not cleared first.
    index_.resize(whole);
    IndexFile->ReadBlock(index_.data(), static_cast<int32_t>(index_.size()));
    const size_t done = std::min(static_cast<size_t>(std::max(IndexFile->LastReadCount(), 0)), index_.size());
    // Only what was read counts; the rest was never there.
    index_.resize(done / kSqIndexRecordSize * kSqIndexRecordSize);
    IndexFile->ClearError();
    return;
  }
  // A count passes over fillers anyway, so it keeps only the entries that
  // are messages, read a window at a time: an index that is mostly holes (a
  // sparse file, a base emptied by a purge) costs memory for its messages
  // alone. The first window is read straight into the index and squeezed
  // there, so that a usual index costs one read, as a whole one does.
  constexpr size_t kWindow = size_t{1} << 20;
  const size_t window = std::min(whole, kWindow / kSqIndexRecordSize * kSqIndexRecordSize);
  auto keepLive = [](uint8_t* bytes, size_t got, uint8_t* out) {
    size_t kept = 0;
    for (size_t i = 0; i + kSqIndexRecordSize <= got; i += kSqIndexRecordSize) {
      uint32_t id;
      if (!LiveId(bytes + i, 0, id)) continue;
      // Until the first filler an entry squeezed in place stays where it is.
      if (out + kept != bytes + i) std::memmove(out + kept, bytes + i, kSqIndexRecordSize);
      kept += kSqIndexRecordSize;
    }
    return kept;
  };
  index_.resize(window);
  std::vector<uint8_t, TNoInitAllocator<uint8_t>> scratch;
  for (size_t at = 0; at < whole;) {
    const size_t want = std::min(whole - at, window);
    const bool first = at == 0;
    if (!first) scratch.resize(want);
    uint8_t* bytes = first ? index_.data() : scratch.data();
    IndexFile->ReadBlock(bytes, static_cast<int32_t>(want));
    const size_t got =
        IndexFile->Status == 0 ? std::min(static_cast<size_t>(std::max(IndexFile->LastReadCount(), 0)), want) : 0;
    if (first) {
      index_.resize(keepLive(bytes, got, bytes));
    } else {
      const size_t before = index_.size();
      index_.resize(before + got);
      index_.resize(before + keepLive(bytes, got, index_.data() + before));
    }
    if (got < want) break;
    at += want;
  }
  IndexFile->ClearError();
}

int32_t TSquishBase::IndexCount() const { return static_cast<int32_t>(index_.size() / kSqIndexRecordSize); }

// True when r names a whole message frame that carries r's id.
bool TSquishBase::IsStoredMessage(const TSqIndexRecord& r, TSqFrameHeader& f) {
  if (IsFiller(r) || !FrameRead(r.FrameOffset, f) || !IsFrame(f) || f.FrameType != kSqFrameMessage ||
      !FrameFits(r.FrameOffset, f, f.MessageLength) || f.MessageLength < kSqMessageHeaderSize)
    return false;
  uint8_t raw[kSqMessageHeaderSize];
  DataFile->Read(raw, kSqMessageHeaderSize);
  if (DataFile->Status != 0 || DataFile->LastReadCount() != kSqMessageHeaderSize) return false;
  TSqMessageHeader m;
  DecodeSqMessageHeader(raw, m);
  return m.UniqueId == r.UniqueId;
}

// A writer stopped after it wrote a new message's entry but before it
// raised the count leaves a whole message just past the count: its frame
// is written and chained after the last frame. Such leftovers (whole
// message frames chained on from the last one, with ids above every
// counted one) are taken into the count, so that nothing a reader of the
// whole index has seen goes away.
void TSquishBase::AdoptLeftovers() {
  uint32_t highest = 0;
  const uint32_t counted = std::min<uint32_t>(BaseHeader.MessageCount, static_cast<uint32_t>(IndexCount()));
  for (uint32_t i = 0; i < counted; ++i) {
    const TSqIndexRecord r = IndexAt(static_cast<int32_t>(i));
    if (r.UniqueId != 0xFFFFFFFFu) highest = std::max(highest, r.UniqueId);
  }
  while (BaseHeader.MessageCount < static_cast<uint32_t>(IndexCount())) {
    const TSqIndexRecord r = IndexAt(static_cast<int32_t>(BaseHeader.MessageCount));
    TSqFrameHeader f;
    if (r.UniqueId <= highest || r.UniqueId >= 0x7FFFFFFFu || !IsStoredMessage(r, f) ||
        f.PrevFrame != BaseHeader.LastFrame)
      return;
    highest = r.UniqueId;
    ++BaseHeader.MessageCount;
    ++BaseHeader.HighestMessage;
    BaseHeader.NextUniqueId = std::max(BaseHeader.NextUniqueId, r.UniqueId + 1);
    if (BaseHeader.FirstFrame == 0) BaseHeader.FirstFrame = r.FrameOffset;
    BaseHeader.LastFrame = r.FrameOffset;
    BaseHeader.EndOfData = std::max<uint32_t>(BaseHeader.EndOfData, r.FrameOffset + kSqFrameHeaderSize + f.FrameLength);
    // A frame it took from the free chain may still be named as an end of
    // that chain; the chain is dropped rather than let a later writer reuse
    // the frame of a message.
    if (BaseHeader.FirstFreeFrame == r.FrameOffset || BaseHeader.LastFreeFrame == r.FrameOffset)
      BaseHeader.FirstFreeFrame = BaseHeader.LastFreeFrame = 0;
  }
}

// Under the writers' lock, with header and index just read: a new entry
// goes at message count x 12, where the other writers of the format put
// it; an entry there with offset 0 is another writer's reservation inside
// the count, never a filler to take. Past the count only fillers and
// entries that name no whole message may be written over: a live message
// there means the header undercounts, and a new entry would go over it.
// The unique id is above every id the index holds, leftovers and
// reservations included, whatever the header says.
bool TSquishBase::PlanNewEntry(int32_t& position, uint32_t& uid) {
  AdoptLeftovers();
  const int32_t stored = IndexCount();
  const uint32_t count = BaseHeader.MessageCount;
  if (count > static_cast<uint32_t>(stored)) return SetError(errSqNeedsRepair), false;
  uint32_t highest = 0;
  for (int32_t i = 0; i < stored; ++i) {
    const TSqIndexRecord r = IndexAt(i);
    TSqFrameHeader f;
    if (static_cast<uint32_t>(i) > count && !IsFiller(r)) return SetError(errSqNeedsRepair), false;
    if (static_cast<uint32_t>(i) == count && IsStoredMessage(r, f)) return SetError(errSqNeedsRepair), false;
    if (r.UniqueId != 0xFFFFFFFFu) highest = std::max(highest, r.UniqueId);
  }
  if (highest >= 0x7FFFFFFEu || BaseHeader.NextUniqueId >= 0x7FFFFFFFu) return SetError(errSqNeedsRepair), false;
  uid = std::max(BaseHeader.NextUniqueId, highest + 1);
  position = static_cast<int32_t>(count) * kSqIndexRecordSize;
  return true;
}

// The position of the stored message's entry in the index as it is now
// (other writers may have moved it), found by its unique id and frame.
bool TSquishBase::LocateMessage(int32_t& position) {
  for (int32_t i = 0, count = IndexCount(); i < count; ++i) {
    const TSqIndexRecord r = IndexAt(i);
    if (r.UniqueId == messageEntry_.UniqueId && r.FrameOffset == static_cast<uint32_t>(FrameOffset)) {
      position = i * kSqIndexRecordSize;
      return true;
    }
  }
  return SetError(errSqBadFrame), false;
}

// A change of the base runs under the writers' lock on the data file, on
// the header and index as they are under it: what this object read at
// Open or at its last change may be stale by now.
bool TSquishBase::BeginChange() {
  if (!DataFile || !IndexFile) return false;
  if (!DataFile->LockWrite(lockWaitMs_)) return SetError(DataFile->Status == EAGAIN ? errSqBusy : errSqFrameIo), false;
  IndexFile->RefreshSize();
  uint8_t raw[kSqBaseHeaderSize] = {};
  DataFile->ClearError();
  DataFile->Seek(0);
  DataFile->Read(raw, kSqBaseHeaderSize);
  if (DataFile->Status != 0 || DataFile->LastReadCount() != kSqBaseHeaderSize) {
    DataFile->UnlockWrite();
    return SetError(errSqFrameIo), false;
  }
  DecodeSqBaseHeader(raw, BaseHeader);
  countRaised_ = false;
  LoadIndex();
  return true;
}

void TSquishBase::EndChange() {
  if (DataFile) DataFile->UnlockWrite();
}

// An entry inside the count without a frame: another writer has taken the
// place and id of a message it has not stored yet.
bool TSquishBase::HasReservation() const {
  const int32_t count =
      static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(IndexCount()), BaseHeader.MessageCount));
  for (int32_t i = 0; i < count; ++i) {
    const TSqIndexRecord r = IndexAt(i);
    if (r.FrameOffset == 0 && r.UniqueId != 0 && r.UniqueId != 0xFFFFFFFFu) return true;
  }
  return false;
}

// BeginChange for a new message or a kill. A tosser chains its reserved
// message's frame at the end of the chain only when it stores it, and
// readers that follow the chain from one message to the next expect it in
// index order; and it writes its entry's offset later, without the lock,
// at the place it reserved, which a kill would move. So these changes wait
// (without the lock) until the reservations are stored. One that stays
// unstored for kSqReservationWaitMs (or the lock wait, if shorter) belongs
// to a writer that was stopped, and the change goes ahead.
bool TSquishBase::BeginChangeAfterReservations() {
  const auto start = std::chrono::steady_clock::now();
  int pauseMs = 1;
  for (;;) {
    if (!BeginChange()) return false;
    if (!HasReservation()) return true;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= std::min<int64_t>(kSqReservationWaitMs, lockWaitMs_)) return true;
    EndChange();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    pauseMs = std::min(pauseMs * 2, 20);
  }
}

// The to-name hash with its high bit set for a received message.
uint32_t TSquishBase::EntryHash() {
  const uint32_t received = MapAttribute(attrReceived);
  return SquishHash(GetTo()) | ((MessageHeader.Attribute & received) != 0 ? 0x80000000u : 0u);
}

TSqIndexRecord TSquishBase::IndexAt(int32_t entry) const {
  TSqIndexRecord r;
  DecodeSqIndexRecord(index_.data() + static_cast<size_t>(entry) * kSqIndexRecordSize, r);
  return r;
}

int32_t TSquishBase::DataSize() {
  if (!DataFile) return 0;
  int32_t size = DataFile->GetSize();
  return size < 0 ? 0 : size;
}

// --- navigation ------------------------------------------------------------------

// The walks run once per message of a scan, so they set and read the
// selection through the base's non-virtual accessors.
void TSquishBase::SelectEntry(int32_t entry) {
  IndexEntry = IndexAt(entry);
  IndexPosition = entry * kSqIndexRecordSize;
  selected_ = true;
  SetCurrentNumber(static_cast<int32_t>(IndexEntry.UniqueId));
}

void TSquishBase::SelectNone() {
  SetCurrentNumber(0);
  IndexPosition = 0;
  selected_ = false;
}

bool TSquishBase::MessageExists(int32_t number) {
  for (int32_t i = 0, count = IndexCount(); i < count; ++i) {
    TSqIndexRecord r = IndexAt(i);
    if (!IsFiller(r) && static_cast<int32_t>(r.UniqueId) == number) return true;
  }
  return false;
}

// Entry i's id when it is a message, else none: the two fields the walks
// need, looked at in place.
// The first entry, in index order, that is a message numbered number or
// above; IndexCount() when none. Writers keep the index in ascending order
// of ids, so this is a binary search that passes over fillers; an index
// that is out of order is searched from its start, as it stands.
int32_t TSquishBase::FirstEntryFrom(int32_t number) {
  const int32_t count = IndexCount();
  const uint8_t* index = index_.data();
  uint32_t id = 0;
  if (count == 0) return 0;
  if (!sortKnown_) {
    // Decided once per open, on the first search: every later search then
    // costs a logarithm of the index.
    sorted_ = true;
    int64_t last = -1;
    for (int32_t i = 0; i < count && sorted_; ++i) {
      if (!LiveId(index, i, id)) continue;
      sorted_ = static_cast<int64_t>(static_cast<int32_t>(id)) > last;
      last = static_cast<int32_t>(id);
    }
    sortKnown_ = true;
  }
  if (!sorted_) {
    for (int32_t i = 0; i < count; ++i)
      if (LiveId(index, i, id) && static_cast<int32_t>(id) >= number) return i;
    return count;
  }
  // The answer lies in [lo, hi) or is best, which lies above that range.
  int32_t lo = 0;
  int32_t hi = count;
  int32_t best = count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int32_t j = mid;
    while (j < hi && !LiveId(index, j, id)) ++j;
    if (j == hi || static_cast<int32_t>(id) >= number) {
      if (j < hi) best = j;
      hi = mid;
    } else {
      lo = j + 1;
    }
  }
  return best;
}

void TSquishBase::Seek(int32_t number) {
  const int32_t i = FirstEntryFrom(number);
  if (i < IndexCount())
    SelectEntry(i);
  else
    SelectNone();
}

int32_t TSquishBase::CountAbove(int32_t mark) {
  // The walk of SeekNext from the first entry at or above mark, without
  // selecting each message on the way, in one pass over the index. The
  // entry Seek(mark) selects is the first live one in index order at or
  // above mark, whether or not the index is sorted, so the count finds it
  // on its way and never needs to know whether the index is sorted.
  const int32_t count = IndexCount();
  const uint8_t* index = index_.data();
  uint32_t id = 0;
  int32_t i = 0;
  while (i < count && !(LiveId(index, i, id) && static_cast<int32_t>(id) >= mark)) ++i;
  if (i >= count) return 0;
  int32_t current = static_cast<int32_t>(id);
  // Id 0 selects nothing, so a walk that lands on it ends there.
  if (current == 0) return 0;
  int32_t n = current == mark ? 0 : 1;
  for (++i; i < count; ++i) {
    if (LiveId(index, i, id) && static_cast<int32_t>(id) > current) {
      current = static_cast<int32_t>(id);
      ++n;
    }
  }
  SelectNone();
  return n;
}

void TSquishBase::SeekNext() {
  // With nothing selected the walk starts at the first entry; after a kill
  // the position names the entry before the removed one. Entries whose id
  // does not lie above the current one (a broken index) are passed over, so
  // that the walk always moves up.
  const int32_t current = CurrentNumber();
  int32_t position = current == 0 ? 0 : IndexPosition + kSqIndexRecordSize;
  if (position < 0 || position % kSqIndexRecordSize != 0) {
    SelectNone();
    return;
  }
  // The hot loop of every count: it looks at the two fields it needs in
  // place instead of decoding whole entries.
  const int32_t count = IndexCount();
  for (int32_t i = position / kSqIndexRecordSize; i < count; ++i) {
    uint32_t id;
    if (LiveId(index_.data(), i, id) && static_cast<int32_t>(id) > current) {
      SelectEntry(i);
      return;
    }
  }
  SelectNone();
}

void TSquishBase::SeekPrev() {
  const int32_t current = GetCurrent();
  int32_t position = IndexPosition - kSqIndexRecordSize;
  if (current == 0 || position < 0 || position % kSqIndexRecordSize != 0) {
    SelectNone();
    return;
  }
  int32_t count = IndexCount();
  for (int32_t i = std::min(position / kSqIndexRecordSize, count - 1); i >= 0; --i) {
    TSqIndexRecord r = IndexAt(i);
    const int32_t id = static_cast<int32_t>(r.UniqueId);
    if (!IsFiller(r) && id > 0 && id < current) {
      SelectEntry(i);
      return;
    }
  }
  SelectNone();
}

int32_t TSquishBase::GetLocation() { return IndexPosition; }

void TSquishBase::SetLocation(int32_t location) {
  int32_t count = IndexCount();
  if (location < 0 || location % kSqIndexRecordSize != 0 || location / kSqIndexRecordSize >= count ||
      IsFiller(IndexAt(location / kSqIndexRecordSize))) {
    SelectNone();
    return;
  }
  SelectEntry(location / kSqIndexRecordSize);
}

// --- personal mail -------------------------------------------------------------------

namespace {

bool HashIsANames(uint32_t stored, const TUserNames& names) {
  // The high bit of the stored hash only says the message was received.
  const uint32_t hash = stored & 0x7FFFFFFFu;
  for (const TUserNames::TName& n : names.Names)
    if (n.Hash31 == hash) return true;
  return false;
}

// A text field of a message header, taken where the header lies.
TStr255 HeaderField(const uint8_t* header, size_t at, size_t size) {
  return FixedFieldText(reinterpret_cast<const char*>(header) + at, size);
}

}  // namespace

bool TSquishBase::IsAddressedTo(const TUserNames& names, TMailSummary* mail) {
  if (!selected_ || IsFiller(IndexEntry) || !HashIsANames(IndexEntry.ToHash, names)) return false;
  return ReceiverIs(IndexEntry, names, mail);
}

// A base opened to count holds its index alone: the first entry whose hash
// names the user brings in the data file, read-only, for the headers. It
// takes no lock: the frames of messages already in the index stay where
// they are while a writer adds others, and a header that does not hold the
// user's name is no match anyway. A data file that cannot be had leaves the
// user's mail uncounted.
bool TSquishBase::HaveDataFile() {
  if (DataFile) return true;
  if (dataTried_) return false;
  dataTried_ = true;
  TStreamPtr data = NewDiskStream(GetPath() + "sqd", smRead + smDenyNone + smFileOnly);
  if (data->Status != 0) return false;
  DataFile = std::move(data);
  return true;
}

// The count bytes of the data file at offset: in place where the read
// window holds them all, else read into scratch (count bytes large). got
// tells how many arrived; 0 after a failure.
const uint8_t* TSquishBase::DataBytes(uint32_t offset, int32_t count, uint8_t* scratch, int32_t& got) {
  if (windowLength_ > 0 && offset >= windowStart_ && int64_t{offset} + count <= windowStart_ + windowLength_) {
    got = count;
    return window_.data() + (int64_t{offset} - windowStart_);
  }
  DataFile->ClearError();
  DataFile->Seek(static_cast<int32_t>(offset));
  DataFile->Read(scratch, static_cast<uint16_t>(count));
  got = DataFile->Status == 0 ? std::clamp<int32_t>(DataFile->LastReadCount(), 0, count) : 0;
  DataFile->ClearError();
  return scratch;
}

// The frame header and the message header behind it, in one read; only a
// sound message frame that holds a whole header is asked.
bool TSquishBase::ReceiverIs(const TSqIndexRecord& entry, const TUserNames& names, TMailSummary* mail) {
  if (!HaveDataFile()) return false;
  const uint32_t offset = entry.FrameOffset;
  constexpr int32_t kBoth = kSqFrameHeaderSize + kSqMessageHeaderSize;
  if (offset > 0x7FFFFFFFu || static_cast<uint64_t>(offset) + kBoth > static_cast<uint64_t>(DataSize())) return false;
  uint8_t scratch[kBoth];
  int32_t got = 0;
  const uint8_t* raw = DataBytes(offset, kBoth, scratch, got);
  if (got != kBoth) return false;
  TSqFrameHeader frame;
  DecodeSqFrameHeader(raw, frame);
  if (frame.FrameId != kSqFrameId || frame.FrameType != kSqFrameMessage || frame.FrameLength < kSqMessageHeaderSize ||
      frame.MessageLength < kSqMessageHeaderSize)
    return false;
  // Only the names are wanted, and only those of a match beyond To.
  const uint8_t* header = raw + kSqFrameHeaderSize;
  if (!names.Matches(HeaderField(header, offsetof(TSqMessageHeader, To), sizeof(TSqMessageHeader::To)))) return false;
  if (mail) {
    *mail = TMailSummary();
    mail->Number = static_cast<int32_t>(entry.UniqueId);
    mail->From = HeaderField(header, offsetof(TSqMessageHeader, From), sizeof(TSqMessageHeader::From));
    mail->Subject = HeaderField(header, offsetof(TSqMessageHeader, Subject), sizeof(TSqMessageHeader::Subject));
    // The charset kludges stand in the control area behind the header: its
    // start, as far as the frame and the file hold it.
    const int64_t control =
        std::min<int64_t>({int64_t{frame.ControlLength}, int64_t{frame.FrameLength} - kSqMessageHeaderSize,
                           int64_t{DataSize()} - offset - kBoth, kCharsetKludgeScan});
    if (control > 0) {
      uint8_t kludges[kCharsetKludgeScan];
      const uint8_t* at = DataBytes(offset + kBoth, static_cast<int32_t>(control), kludges, got);
      TakeCharsetKludges(std::string_view(reinterpret_cast<const char*>(at), static_cast<size_t>(got)), *mail);
    }
  }
  return true;
}

// Fills the read window for candidates_[first] and the ones after it whose
// frames lie close to it; returns the first candidate it did not plan for.
// Each frame asks for its headers, and the first keepLeft ones (those the
// count will probably keep) for the start of their control area too. A
// frame whose headers the file cannot hold is passed over: no read serves
// it.
size_t TSquishBase::PlanReadWindow(size_t first, int32_t keepLeft) {
  constexpr int64_t kBoth = kSqFrameHeaderSize + kSqMessageHeaderSize;
  const int64_t size = DataSize();
  const uint8_t* const entries = index_.data();
  int64_t lo = -1;
  int64_t hi = 0;
  size_t j = first;
  for (; j < candidates_.size(); ++j) {
    const int64_t offset = LoadU32LE(entries + static_cast<size_t>(candidates_[j]) * kSqIndexRecordSize);
    if (offset > 0x7FFFFFFF || offset + kBoth > size) continue;
    const int64_t end =
        std::min(size, offset + kBoth + (static_cast<int64_t>(j - first) < keepLeft ? kCharsetKludgeScan : 0));
    if (lo < 0) {
      lo = offset;
      hi = end;
      continue;
    }
    const int64_t gap = offset >= hi ? offset - hi : end <= lo ? lo - end : 0;
    if (gap > kSqCloseGap || std::max(hi, end) - std::min(lo, offset) > kSqReadWindow) break;
    lo = std::min(lo, offset);
    hi = std::max(hi, end);
  }
  windowLength_ = 0;
  if (lo < 0) return j;
  const auto length = static_cast<int32_t>(hi - lo);
  if (window_.size() < static_cast<size_t>(length)) window_.resize(static_cast<size_t>(length));
  DataFile->ClearError();
  DataFile->Seek(static_cast<int32_t>(lo));
  DataFile->ReadBlock(window_.data(), length);
  windowStart_ = lo;
  windowLength_ = DataFile->Status == 0 ? std::clamp<int32_t>(DataFile->LastReadCount(), 0, length) : 0;
  DataFile->ClearError();
  return j;
}

// The entries above after, read in place from the end of the index back to
// the first one at or below after (in a sound index, whose ids rise, just
// the new messages): a count of mail to the user costs a pass over the new
// entries in memory and a read of the headers of each entry whose hash
// names the user, one read for a run of frames close together. A broken
// index (ids out of order or twice) may give more than its walk counts;
// the caller bounds the count by its own.
int32_t TSquishBase::CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                                      std::vector<TMailSummary>* latest) {
  if (latest) latest->clear();
  SelectNone();
  if (names.Empty()) return 0;
  // A one-word filter of the names' hashes keeps the pass to a load and a
  // test per entry; HashIsANames decides for the few that pass it.
  uint64_t filter = 0;
  for (const TUserNames::TName& name : names.Names) filter |= uint64_t{1} << (name.Hash31 & 63);
  const uint8_t* const entries = index_.data();
  candidates_.clear();
  for (int32_t i = IndexCount() - 1; i >= 0; --i) {
    // Fillers (and the zero frames other writers leave) are passed over;
    // the first message at or below after ends the pass.
    uint32_t uid;
    if (!LiveId(entries, i, uid)) continue;
    if (static_cast<int32_t>(uid) <= after) break;
    const uint32_t hash = LoadU32LE(entries + static_cast<size_t>(i) * kSqIndexRecordSize + 8);
    if (((filter >> (hash & 63)) & 1) == 0 || !HashIsANames(hash, names)) continue;
    candidates_.push_back(i);
  }
  if (candidates_.empty() || !HaveDataFile()) return 0;
  int32_t n = 0;
  size_t planned = 0;  // the candidates before this one had their window
  for (size_t k = 0; k < candidates_.size(); ++k) {
    TSqIndexRecord entry;
    DecodeSqIndexRecord(entries + static_cast<size_t>(candidates_[k]) * kSqIndexRecordSize, entry);
    // Only the messages kept are read beyond their header.
    const bool kept = latest && n < keep;
    if (k >= planned) planned = PlanReadWindow(k, kept ? keep - n : 0);
    TMailSummary mail;
    if (!ReceiverIs(entry, names, kept ? &mail : nullptr)) continue;
    // Backwards, the first ones found are the latest.
    if (kept) latest->insert(latest->begin(), mail);
    ++n;
  }
  windowLength_ = 0;
  return n;
}

// --- frames ------------------------------------------------------------------------

bool TSquishBase::FrameRead(uint32_t offset, TSqFrameHeader& h) {
  if (!DataFile) return false;
  DataFile->ClearError();
  if (offset == 0) return false;
  if (static_cast<uint64_t>(offset) + kSqFrameHeaderSize > static_cast<uint64_t>(DataSize())) {
    SetError(errSqFrameIo);
    return false;
  }
  DataFile->Seek(static_cast<int32_t>(offset));
  if (DataFile->Status != 0) {
    SetError(errSqFrameIo);
    return false;
  }
  uint8_t raw[kSqFrameHeaderSize];
  DataFile->Read(raw, kSqFrameHeaderSize);
  if (DataFile->Status != 0 || DataFile->LastReadCount() != kSqFrameHeaderSize) {
    SetError(errSqFrameIo);
    return false;
  }
  DecodeSqFrameHeader(raw, h);
  return true;
}

bool TSquishBase::FrameWrite(uint32_t offset, const TSqFrameHeader& h) {
  if (!DataFile) return false;
  DataFile->ClearError();
  if (offset == 0 || offset > 0x7FFFFFFFu) {
    SetError(errSqFrameIo);
    return false;
  }
  DataFile->Seek(static_cast<int32_t>(offset));
  if (DataFile->Status != 0) {
    SetError(errSqFrameIo);
    ioFailed_ = true;
    return false;
  }
  uint8_t raw[kSqFrameHeaderSize];
  EncodeSqFrameHeader(h, raw);
  DataFile->Write(raw, kSqFrameHeaderSize);
  if (DataFile->Status != 0) {
    SetError(errSqFrameIo);
    ioFailed_ = true;
    return false;
  }
  return true;
}

void TSquishBase::LinkAfter(TSqFrameHeader& h, uint32_t t, uint32_t v) {
  TSqFrameHeader n;
  if (FrameRead(t, n) && IsFrame(n)) {
    n.NextFrame = v;
    FrameWrite(t, n);
    h.PrevFrame = t;
  } else {
    h.PrevFrame = 0;
  }
}

void TSquishBase::LinkBefore(TSqFrameHeader& h, uint32_t t, uint32_t v) {
  TSqFrameHeader n;
  if (FrameRead(t, n) && IsFrame(n)) {
    n.PrevFrame = v;
    FrameWrite(t, n);
    h.NextFrame = t;
  } else {
    h.NextFrame = 0;
  }
}

void TSquishBase::ChainEnds(const TSqFrameHeader& h, uint32_t& head, uint32_t v, uint32_t& tail) {
  if (h.NextFrame == 0) tail = v;
  if (h.PrevFrame == 0) head = v;
}

void TSquishBase::Unlink(const TSqFrameHeader& h, uint32_t& head, uint32_t& tail) {
  TSqFrameHeader probe;
  bool nextReadable = FrameRead(h.NextFrame, probe) && IsFrame(probe);
  TSqFrameHeader prev;
  bool prevReadable = FrameRead(h.PrevFrame, prev) && IsFrame(prev);
  if (prevReadable) {
    prev.NextFrame = nextReadable ? h.NextFrame : 0;
    FrameWrite(h.PrevFrame, prev);
  } else {
    head = h.NextFrame;
  }
  TSqFrameHeader next;
  if (nextReadable && FrameRead(h.NextFrame, next)) {
    next.PrevFrame = prevReadable ? h.PrevFrame : 0;
    FrameWrite(h.NextFrame, next);
  } else {
    tail = h.PrevFrame;
  }
}

bool TSquishBase::FrameFits(uint32_t offset, const TSqFrameHeader& h, uint32_t length) {
  return offset != 0 && h.FrameLength >= length &&
         static_cast<uint64_t>(offset) + kSqFrameHeaderSize + h.FrameLength <= static_cast<uint64_t>(DataSize());
}

bool TSquishBase::FindFreeFrame(uint32_t length, uint32_t& offset, TSqFrameHeader& h) {
  // Every frame takes at least a header's room, which bounds a walk round a
  // looping chain.
  int64_t steps = DataSize() / kSqFrameHeaderSize + 1;
  uint32_t o = BaseHeader.FirstFreeFrame;
  while (o != 0 && steps-- > 0) {
    if (!FrameRead(o, h) || !IsFrame(h) || h.FrameType != kSqFrameFree) return false;
    if (FrameFits(o, h, length)) {
      offset = o;
      return true;
    }
    o = h.NextFrame;
  }
  return false;
}

// --- reading -------------------------------------------------------------------------

bool TSquishBase::OpenMessage() { return ReadMessage(true); }

bool TSquishBase::OpenMessageHeader() { return ReadMessage(false); }

bool TSquishBase::ReadMessage(bool withText) {
  CloseMessage();
  stored_ = false;
  if (!IsOpened() || !selected_) {
    SetError(errSqBadFrame);
    return false;
  }
  if (!FrameRead(IndexEntry.FrameOffset, FrameHeader)) return false;
  FrameOffset = static_cast<int32_t>(IndexEntry.FrameOffset);
  const TSqFrameHeader& f = FrameHeader;
  uint64_t control = f.ControlLength;
  uint64_t length = f.MessageLength;
  if (f.FrameId != kSqFrameId || f.FrameType != kSqFrameMessage || control + 1 > kSqMaxControl ||
      length < kSqMessageHeaderSize + control || length > f.FrameLength ||
      IndexEntry.FrameOffset + kSqFrameHeaderSize + length > static_cast<uint64_t>(DataSize())) {
    SetError(errSqBadFrame);
    return false;
  }
  uint8_t raw[kSqMessageHeaderSize];
  DataFile->Read(raw, kSqMessageHeaderSize);
  DecodeSqMessageHeader(raw, MessageHeader);

  SetTextStream(NewMemStream(kTextBufferSize));
  TByteStream& text = *GetTextStream();
  std::vector<uint8_t> bytes(static_cast<size_t>(control));
  if (control > 0) DataFile->Read(bytes.data(), static_cast<uint16_t>(control));
  size_t got = std::min<size_t>(bytes.size(), static_cast<size_t>(std::max(DataFile->LastReadCount(), 0)));
  if (control == 0) got = 0;
  // The kludges are stored run together, each led by a 0x01 byte; every
  // 0x01 after the first starts a new line. NULs add nothing, and an empty
  // line (a control field of just its NUL) is not a line.
  std::string line;
  const char cr = '\r';
  for (size_t i = 0; i <= got; ++i) {
    uint8_t c = i < got ? bytes[i] : 1;
    if (c == 1 && i != 0) {
      if (!line.empty()) {
        text.Write(line.data(), static_cast<uint16_t>(line.size()));
        text.Write(&cr, 1);
      }
      line.clear();
    }
    if (c != 0 && line.size() < static_cast<size_t>(kLineBufferSize - 1)) line.push_back(static_cast<char>(c));
  }
  if (withText && length > kSqMessageHeaderSize + control) {
    int64_t body = static_cast<int64_t>(length - kSqMessageHeaderSize - control - 1);
    text.CopyFrom(*DataFile, static_cast<int32_t>(body));
  }
  text.Seek(0);
  NewMessage = false;
  stored_ = true;
  messagePosition_ = IndexPosition;
  messageEntry_ = IndexEntry;
  return true;
}

bool TSquishBase::CloseMessage() {
  DropNewMessage();
  if (!GetTextStream()) return false;
  SetTextStream(nullptr);
  return true;
}

int32_t TSquishBase::GetHighest() { return static_cast<int32_t>(BaseHeader.NextUniqueId - 1); }

int32_t TSquishBase::GetCount() { return static_cast<int32_t>(BaseHeader.MessageCount); }

// --- header fields -----------------------------------------------------------------

TStr255 TSquishBase::GetFrom() { return FixedFieldText(MessageHeader.From, sizeof MessageHeader.From); }

TStr255 TSquishBase::GetTo() { return FixedFieldText(MessageHeader.To, sizeof MessageHeader.To); }

TStr255 TSquishBase::GetSubject() { return FixedFieldText(MessageHeader.Subject, sizeof MessageHeader.Subject); }

void TSquishBase::SetFrom(const TStr255& name) { SetFixedFieldText(MessageHeader.From, name, 35); }

void TSquishBase::SetTo(const TStr255& name) { SetFixedFieldText(MessageHeader.To, name, 35); }

void TSquishBase::SetSubject(const TStr255& subject) { SetFixedFieldText(MessageHeader.Subject, subject, 71); }

// --- attributes and dates ----------------------------------------------------------

bool TSquishBase::GetAttribute(uint32_t attr) {
  uint32_t bit = MapAttribute(attr);
  return bit != 0 && (MessageHeader.Attribute & bit) != 0;
}

void TSquishBase::SetAttribute(uint32_t attr, bool on) {
  uint32_t bit = MapAttribute(attr);
  if (bit == 0) return;
  if (on)
    MessageHeader.Attribute |= bit;
  else
    MessageHeader.Attribute &= ~bit;
}

TMsgDateTime TSquishBase::GetWrittenDate() {
  TMsgDateTime when;
  PackedToMsgDateTime(MessageHeader.DateWritten, when);
  return when;
}

TMsgDateTime TSquishBase::GetArrivedDate() {
  TMsgDateTime when;
  PackedToMsgDateTime(MessageHeader.DateArrived, when);
  return when;
}

void TSquishBase::SetWrittenDate(const TMsgDateTime& when) { MsgDateTimeToPacked(when, MessageHeader.DateWritten); }

void TSquishBase::SetArrivedDate(const TMsgDateTime& when) { MsgDateTimeToPacked(when, MessageHeader.DateArrived); }

// --- writing -------------------------------------------------------------------------

void TSquishBase::DropNewMessage() {
  if (!NewMessage) return;
  // Only the count raised for it goes (unless a change has read the header
  // afresh since); its id was never written, so nothing else changes.
  NewMessage = false;
  if (!countRaised_) return;
  countRaised_ = false;
  if (BaseHeader.MessageCount > 0) --BaseHeader.MessageCount;
  if (BaseHeader.HighestMessage > 0) --BaseHeader.HighestMessage;
}

bool TSquishBase::CreateMessage() {
  DropNewMessage();
  MessageHeader = TSqMessageHeader{};
  FrameHeader = TSqFrameHeader{};
  IndexEntry = TSqIndexRecord{};
  // The id and the entry's place are provisional: WriteMessage takes both
  // afresh under the writers' lock.
  SetCurrent(static_cast<int32_t>(BaseHeader.NextUniqueId));
  MessageHeader.UniqueId = static_cast<uint32_t>(GetCurrent());
  IndexPosition = IndexCount() * kSqIndexRecordSize;
  ++BaseHeader.NextUniqueId;
  ++BaseHeader.MessageCount;
  ++BaseHeader.HighestMessage;
  countRaised_ = true;
  FrameHeader.FrameId = kSqFrameId;
  FrameOffset = 0;
  MessageHeader.Attribute = kSqAttrUidValid;
  IndexEntry.UniqueId = static_cast<uint32_t>(GetCurrent());
  selected_ = false;
  stored_ = false;
  SetTextStream(NewMemStream(kTextBufferSize));
  StampDates();
  NewMessage = true;
  return true;
}

void TSquishBase::IndexWrite(int32_t position, const TSqIndexRecord& record) {
  if (!IndexFile) return;
  IndexFile->ClearError();
  IndexFile->Seek(position);
  uint8_t raw[kSqIndexRecordSize];
  EncodeSqIndexRecord(record, raw);
  IndexFile->Write(raw, kSqIndexRecordSize);
  if (IndexFile->Status != 0) {
    ioFailed_ = true;
    IndexFile->ClearError();
    return;
  }
  if (position < 0 || position % kSqIndexRecordSize != 0 || position > IndexCount() * kSqIndexRecordSize) {
    LoadIndex();
    return;
  }
  size_t at = static_cast<size_t>(position);
  if (at == index_.size()) index_.resize(at + kSqIndexRecordSize);
  std::memcpy(index_.data() + at, raw, kSqIndexRecordSize);
  sortKnown_ = false;
}

// The top kludge block of the text becomes the control information (with
// its final NUL); the body starts at the first other line. Kludges beyond
// the control limit stay in the body, so nothing is lost.
void TSquishBase::SplitControl(std::string& control, int32_t& bodyStart) {
  SetTextPos(0);
  control.clear();
  bodyStart = GetTextSize();
  std::vector<char> line(kLineBufferSize);
  while (!EndOfText()) {
    const int32_t start = GetTextPos();
    ReadLineZ(line.data(), kLineBufferSize);
    const size_t length = std::strlen(line.data());
    if (line[0] != 1 || control.size() + length + 2 > static_cast<size_t>(kSqMaxControl)) {
      bodyStart = start;
      break;
    }
    control.append(line.data(), length);
  }
  control.push_back(0);
}

// Where a message of length bytes goes: its own frame while it fits, else a
// free frame large enough, else the end of the data file. Sets FrameOffset
// and the frame length; true in appended when the frame goes at the end.
// An outgrown frame is not released here: the message stays readable in it
// until its entry names the new frame.
uint32_t TSquishBase::ChooseFrame(const TSqFrameHeader& stored, uint32_t length, bool& appended) {
  uint32_t offset = static_cast<uint32_t>(FrameOffset);
  appended = false;
  if (!NewMessage && FrameFits(offset, stored, length)) {
    FrameHeader.FrameLength = stored.FrameLength;
    return offset;
  }
  TSqFrameHeader free;
  uint32_t freeOffset = 0;
  if (FindFreeFrame(length, freeOffset, free)) {
    FrameHeader.FrameLength = free.FrameLength;
    offset = freeOffset;
    Unlink(free, BaseHeader.FirstFreeFrame, BaseHeader.LastFreeFrame);
  } else {
    offset = static_cast<uint32_t>(DataSize());
    appended = true;
  }
  FrameOffset = static_cast<int32_t>(offset);
  return offset;
}

// An outgrown frame, no longer named by any entry, joins the free chain.
void TSquishBase::ReleaseFrame(uint32_t offset, TSqFrameHeader old) {
  old.NextFrame = 0;
  old.FrameType = kSqFrameFree;
  LinkAfter(old, BaseHeader.LastFreeFrame, offset);
  ChainEnds(old, BaseHeader.FirstFreeFrame, offset, BaseHeader.LastFreeFrame);
  FrameWrite(offset, old);
}

// The frame and message headers, the control information, the body and
// its NUL, written at offset; a failed write sets ioFailed_.
void TSquishBase::WriteFrame(uint32_t offset, const std::string& control, int32_t bodyStart, uint32_t bodyLength) {
  TAddress from;
  TAddress to;
  GetFromAndToAddress(from, to);
  MessageHeader.Origin = {static_cast<uint16_t>(from.zone), static_cast<uint16_t>(from.net),
                          static_cast<uint16_t>(from.node), static_cast<uint16_t>(from.point)};
  MessageHeader.Destination = {static_cast<uint16_t>(to.zone), static_cast<uint16_t>(to.net),
                               static_cast<uint16_t>(to.node), static_cast<uint16_t>(to.point)};
  MessageHeader.UtcOffset = 0;
  const TStr255 date = MsgDateTimeToText(GetWrittenDate());
  std::memset(MessageHeader.DateText, 0, sizeof MessageHeader.DateText);
  std::memcpy(MessageHeader.DateText, date.Data(),
              std::min(static_cast<size_t>(date.Length()), sizeof MessageHeader.DateText - 1));

  uint8_t raw[kSqFrameHeaderSize + kSqMessageHeaderSize];
  EncodeSqFrameHeader(FrameHeader, raw);
  EncodeSqMessageHeader(MessageHeader, raw + kSqFrameHeaderSize);
  SetTextPos(bodyStart);
  DataFile->ClearError();
  DataFile->Seek(static_cast<int32_t>(offset));
  DataFile->Write(raw, sizeof raw);
  if (DataFile->Status == 0) DataFile->Write(control.data(), static_cast<uint16_t>(control.size()));
  if (DataFile->Status == 0) DataFile->CopyFrom(*GetTextStream(), static_cast<int32_t>(bodyLength));
  const char nul = 0;
  if (DataFile->Status == 0) DataFile->Write(&nul, 1);
  if (DataFile->Status != 0) ioFailed_ = true;
}

// Under the writers' lock: where the message's entry is and the frame it
// is stored in as they are now. A new message gets its place and id; a
// stored one must still be there, and its frame's links are read afresh,
// since other writers may have chained frames to it.
bool TSquishBase::PlaceMessage(TSqFrameHeader& stored) {
  if (NewMessage) {
    uint32_t uid = 0;
    if (!PlanNewEntry(messagePosition_, uid)) return false;
    MessageHeader.UniqueId = uid;
    messageEntry_ = TSqIndexRecord{};
    messageEntry_.UniqueId = uid;
    FrameHeader.PrevFrame = BaseHeader.LastFrame;
    FrameHeader.NextFrame = 0;
    stored = FrameHeader;
    return true;
  }
  if (!LocateMessage(messagePosition_)) return false;
  TSqFrameHeader fresh;
  if (!FrameRead(static_cast<uint32_t>(FrameOffset), fresh) || !IsFrame(fresh) || fresh.FrameType != kSqFrameMessage)
    return SetError(errSqBadFrame), false;
  FrameHeader.PrevFrame = fresh.PrevFrame;
  FrameHeader.NextFrame = fresh.NextFrame;
  stored = fresh;
  return true;
}

// The order of a write keeps the base sound for every reader at every
// moment, and lets a writer stopped anywhere lose at most this message:
// the frame first (unreferenced until later steps name it), then the
// chain links to it, then the index entry, then the header with the count
// that makes a new entry a message. A stopped writer leaves at most an
// entry past the count, which the next writer writes over with a new id.
bool TSquishBase::WriteMessage() {
  if (!IsOpened() || !DataFile || !IndexFile || !GetTextStream()) return false;
  if (!NewMessage && !stored_) return false;
  ioFailed_ = false;

  std::string control;
  int32_t bodyStart = 0;
  SplitControl(control, bodyStart);
  const uint32_t controlLength = static_cast<uint32_t>(control.size());
  const uint32_t bodyLength = static_cast<uint32_t>(GetTextSize() - bodyStart);
  const uint64_t length64 = uint64_t{kSqMessageHeaderSize} + controlLength + bodyLength + 1;

  if (!(NewMessage ? BeginChangeAfterReservations() : BeginChange())) return false;
  TSqFrameHeader stored;
  if (!PlaceMessage(stored)) return EndChange(), false;
  if (length64 + kSqFrameHeaderSize + static_cast<uint64_t>(DataSize()) > 0x7FFFFFFFu) {
    EndChange();
    return SetError(errSqFrameIo), false;
  }
  const uint32_t length = static_cast<uint32_t>(length64);
  const bool wasNew = NewMessage;
  const uint32_t oldOffset = static_cast<uint32_t>(FrameOffset);
  FrameHeader.MessageLength = length;
  FrameHeader.FrameLength = length;

  bool appended = false;
  const uint32_t offset = ChooseFrame(stored, length, appended);
  const bool moved = !wasNew && offset != oldOffset;
  FrameHeader.FrameId = kSqFrameId;
  FrameHeader.ControlLength = controlLength;
  FrameHeader.FrameType = kSqFrameMessage;
  FrameHeader.Reserved = 0;
  WriteFrame(offset, control, bodyStart, bodyLength);

  // The neighbours point at the frame only once it is whole; where a
  // neighbour turns out unreadable, the frame's own link is corrected.
  const TSqFrameHeader written = FrameHeader;
  LinkBefore(FrameHeader, FrameHeader.NextFrame, offset);
  LinkAfter(FrameHeader, FrameHeader.PrevFrame, offset);
  ChainEnds(FrameHeader, BaseHeader.FirstFrame, offset, BaseHeader.LastFrame);
  if (FrameHeader.NextFrame != written.NextFrame || FrameHeader.PrevFrame != written.PrevFrame)
    FrameWrite(offset, FrameHeader);

  messageEntry_.FrameOffset = offset;
  messageEntry_.ToHash = EntryHash();
  IndexWrite(messagePosition_, messageEntry_);
  if (moved) ReleaseFrame(oldOffset, stored);

  if (appended) BaseHeader.EndOfData = static_cast<uint32_t>(DataSize());
  if (wasNew) {
    ++BaseHeader.MessageCount;
    ++BaseHeader.HighestMessage;
    BaseHeader.NextUniqueId = messageEntry_.UniqueId + 1;
  }
  BaseHeaderWrite();
  EndChange();
  NewMessage = false;
  stored_ = true;
  if (wasNew || (selected_ && IndexEntry.UniqueId == messageEntry_.UniqueId)) {
    IndexEntry = messageEntry_;
    IndexPosition = messagePosition_;
    selected_ = true;
    SetCurrent(static_cast<int32_t>(messageEntry_.UniqueId));
  }
  if (ioFailed_) {
    SetError(errSqFrameIo);
    return false;
  }
  return true;
}

bool TSquishBase::WriteHeader() {
  if (!IsOpened() || !DataFile || NewMessage || !stored_) return false;
  if (!BeginChange()) return false;
  if (!LocateMessage(messagePosition_)) return EndChange(), false;
  uint8_t raw[kSqMessageHeaderSize];
  EncodeSqMessageHeader(MessageHeader, raw);
  DataFile->ClearError();
  DataFile->Seek(FrameOffset + kSqFrameHeaderSize);
  DataFile->Write(raw, kSqMessageHeaderSize);
  if (DataFile->Status != 0) {
    EndChange();
    SetError(errSqFrameIo);
    return false;
  }
  // The index entry keeps the hash of the name and mark just written.
  messageEntry_ = IndexAt(messagePosition_ / kSqIndexRecordSize);
  const uint32_t hash = EntryHash();
  ioFailed_ = false;
  if (hash != messageEntry_.ToHash) {
    messageEntry_.ToHash = hash;
    IndexWrite(messagePosition_, messageEntry_);
  }
  EndChange();
  if (selected_ && IndexEntry.UniqueId == messageEntry_.UniqueId) {
    IndexEntry = messageEntry_;
    IndexPosition = messagePosition_;
  }
  if (ioFailed_) {
    SetError(errSqFrameIo);
    return false;
  }
  return true;
}

void TSquishBase::GetFromAndToAddress(TAddress& from, TAddress& to) {
  const TSqAddress& o = MessageHeader.Origin;
  const TSqAddress& d = MessageHeader.Destination;
  from = {o.Zone, o.Net, o.Node, o.Point};
  to = {d.Zone, d.Net, d.Node, d.Point};
  if (GetTextStream()) ParseAddressLines(&from, &to);
}

bool TSquishBase::KillMessage() {
  if (!IsOpened() || !selected_) return false;
  if (!BeginChangeAfterReservations()) return false;
  // The selected message as the index holds it now.
  const TSqIndexRecord selected = IndexEntry;
  int32_t at = -1;
  for (int32_t i = 0, count = IndexCount(); i < count && at < 0; ++i) {
    const TSqIndexRecord r = IndexAt(i);
    if (r.UniqueId == selected.UniqueId && r.FrameOffset == selected.FrameOffset) at = i;
  }
  TSqFrameHeader h;
  if (at < 0) return EndChange(), SetError(errSqBadFrame), false;
  if (!FrameRead(selected.FrameOffset, h)) return EndChange(), false;
  if (h.FrameId != kSqFrameId || h.FrameType != kSqFrameMessage) {
    EndChange();
    SetError(errSqBadFrame);
    return false;
  }
  IndexPosition = at * kSqIndexRecordSize;
  ioFailed_ = false;
  FrameHeader = h;
  FrameOffset = static_cast<int32_t>(selected.FrameOffset);
  uint32_t offset = selected.FrameOffset;
  Unlink(FrameHeader, BaseHeader.FirstFrame, BaseHeader.LastFrame);

  // The entries after the removed one move up by one place.
  const size_t from = static_cast<size_t>(IndexPosition);
  IndexFile->ClearError();
  IndexFile->Seek(IndexPosition);
  for (size_t p = from + kSqIndexRecordSize; p < index_.size() && IndexFile->Status == 0;) {
    size_t n = std::min(index_.size() - p, static_cast<size_t>(kIndexBlock));
    IndexFile->Write(index_.data() + p, static_cast<uint16_t>(n));
    p += n;
  }
  // A cut that did not happen shows only in the size.
  const int32_t newSize = static_cast<int32_t>(index_.size()) - kSqIndexRecordSize;
  if (IndexFile->Status == 0) IndexFile->Truncate();
  if (IndexFile->Status == 0 && IndexFile->GetSize() == newSize) {
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(from),
                 index_.begin() + static_cast<std::ptrdiff_t>(from + kSqIndexRecordSize));
  } else {
    ioFailed_ = true;
    LoadIndex();
  }

  FrameHeader.NextFrame = 0;
  FrameHeader.FrameType = kSqFrameFree;
  LinkAfter(FrameHeader, BaseHeader.LastFreeFrame, offset);
  ChainEnds(FrameHeader, BaseHeader.FirstFreeFrame, offset, BaseHeader.LastFreeFrame);
  FrameWrite(offset, FrameHeader);

  if (BaseHeader.MessageCount > 0) --BaseHeader.MessageCount;
  if (BaseHeader.HighestMessage > 0) --BaseHeader.HighestMessage;
  BaseHeaderWrite();
  EndChange();

  IndexPosition -= kSqIndexRecordSize;
  selected_ = false;
  stored_ = false;
  if (ioFailed_) {
    SetError(errSqFrameIo);
    return false;
  }
  return true;
}

// --- last-read -------------------------------------------------------------------------

namespace {

constexpr int32_t kMaxLastReadUser = 0x7FFFFFFF / 4 - 1;

}  // namespace

int32_t TSquishBase::GetLastRead(int32_t user) {
  if (user < 0 || user > kMaxLastReadUser || GetPath().Empty()) return 0;
  // Read without a lock: one 4-byte read cannot hold a writer up, and a
  // reader stopped here must not.
  TStreamPtr file = NewDiskStream(GetPath() + "sql", smRead + smDenyNone);
  if (file->Status != 0) return 0;
  int32_t size = file->GetSize();
  if (size < 4 * (user + 1)) return 0;
  file->Seek(4 * user);
  uint8_t raw[4] = {};
  file->Read(raw, 4);
  if (file->Status != 0 || file->LastReadCount() != 4) return 0;
  const uint8_t* p = raw;
  return static_cast<int32_t>(GetU32LE(p));
}

void TSquishBase::SetLastRead(int32_t user, int32_t number) {
  if (user < 0 || user > kMaxLastReadUser || GetPath().Empty()) return;
  const TStr255 name = ResolveFileName(GetPath() + "sql");
  TStreamPtr file;
  if (ExistsFile(name)) {
    // One that exists but may not be written is left alone, never replaced.
    file = NewDiskStream(name, smWrite + smDenyWrite);
  } else {
    file = NewDiskStream(GetPath() + "sql", smCreate + smDenyWrite);
  }
  if (file->Status != 0) return;
  file->Seek(4 * user);
  uint8_t raw[4];
  uint8_t* p = raw;
  PutU32LE(p, static_cast<uint32_t>(number));
  file->Write(raw, 4);
}

// --- state ---------------------------------------------------------------------------

bool TSquishBase::IsRead() { return (MessageHeader.Attribute & kSqAttrRead) != 0; }

void TSquishBase::SetRead(bool on) {
  if (on)
    MessageHeader.Attribute |= kSqAttrRead;
  else
    MessageHeader.Attribute &= ~kSqAttrRead;
}
