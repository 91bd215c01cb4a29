// twGexsq: TSquishBase, the message base over a Squish data file (".sqd",
// a base header and a doubly linked chain of message frames plus a chain of
// free frames), its index file (".sqi", one entry per message) and its
// last-read file (".sql", one 32-bit entry per user). The object owns the
// streams of both base files; one thread at a time may use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twGex.h"

// ---------------------------------------------------------------------------
// File records. In memory they hold decoded values in the file's field
// order; Encode/Decode move them to and from the little-endian file bytes.

constexpr uint32_t kSqFrameId = 0xAFAE4453;
constexpr uint16_t kSqFrameMessage = 0;
constexpr uint16_t kSqFrameFree = 1;
constexpr uint32_t kSqAttrUidValid = 0x20000;  // set on every new message
constexpr uint32_t kSqAttrRead = 0x80000;      // the read mark
// Control information is kept below one 65,520-byte block, NUL included.
constexpr int32_t kSqMaxControl = 65520;
// How long a new message or a kill waits for another writer's reserved
// entry to be stored before it goes ahead (as long as a tosser waits for a
// lock).
constexpr int64_t kSqReservationWaitMs = 5000;

// The base header at offset 0 of the data file.
struct TSqBaseHeader {
  uint16_t HeaderLength;
  uint16_t Reserved;
  uint32_t MessageCount;
  uint32_t HighestMessage;
  uint32_t SkipCount;
  uint32_t HighWaterMark;
  uint32_t NextUniqueId;
  char BaseName[80];
  uint32_t FirstFrame;
  uint32_t LastFrame;
  uint32_t FirstFreeFrame;
  uint32_t LastFreeFrame;
  uint32_t EndOfData;
  uint32_t MaximumMessages;
  uint16_t KeepDays;
  uint16_t FrameHeaderSize;
  uint8_t Reserved2[124];
};
static_assert(sizeof(TSqBaseHeader) == 256);
constexpr int32_t kSqBaseHeaderSize = 256;

// The header at the start of every frame.
struct TSqFrameHeader {
  uint32_t FrameId;
  uint32_t NextFrame;
  uint32_t PrevFrame;
  uint32_t FrameLength;    // bytes of the frame after this header
  uint32_t MessageLength;  // of those, in use: message header + control + text + NUL
  uint32_t ControlLength;  // NUL included
  uint16_t FrameType;
  uint16_t Reserved;
};
static_assert(sizeof(TSqFrameHeader) == 28);
constexpr int32_t kSqFrameHeaderSize = 28;

struct TSqAddress {
  uint16_t Zone;
  uint16_t Net;
  uint16_t Node;
  uint16_t Point;
};
static_assert(sizeof(TSqAddress) == 8);

// The message header that follows a message frame's header. Packed so that
// the struct has the file's size; it is never cast to or from bytes.
#pragma pack(push, 1)
struct TSqMessageHeader {
  uint32_t Attribute;
  char From[36];
  char To[36];
  char Subject[72];
  TSqAddress Origin;
  TSqAddress Destination;
  uint32_t DateWritten;  // DOS date in the low half, DOS time in the high half
  uint32_t DateArrived;
  uint16_t UtcOffset;
  uint32_t ReplyTo;
  uint32_t Replies[9];
  uint32_t UniqueId;
  char DateText[20];
};
#pragma pack(pop)
static_assert(sizeof(TSqMessageHeader) == 238);
constexpr int32_t kSqMessageHeaderSize = 238;

// One entry of the index file.
struct TSqIndexRecord {
  uint32_t FrameOffset;
  uint32_t UniqueId;
  uint32_t ToHash;
};
static_assert(sizeof(TSqIndexRecord) == 12);
constexpr int32_t kSqIndexRecordSize = 12;

void EncodeSqBaseHeader(const TSqBaseHeader& h, uint8_t* out);
void DecodeSqBaseHeader(const uint8_t* in, TSqBaseHeader& h);
void EncodeSqFrameHeader(const TSqFrameHeader& h, uint8_t* out);
void DecodeSqFrameHeader(const uint8_t* in, TSqFrameHeader& h);
void EncodeSqMessageHeader(const TSqMessageHeader& h, uint8_t* out);
void DecodeSqMessageHeader(const uint8_t* in, TSqMessageHeader& h);
void EncodeSqIndexRecord(const TSqIndexRecord& r, uint8_t* out);
void DecodeSqIndexRecord(const uint8_t* in, TSqIndexRecord& r);

// The hash of a to name kept in the index (case-blind, 31 bits).
inline uint32_t SquishHash(const TStr255& name) { return NameHash31(name); }

// ---------------------------------------------------------------------------

// Message numbers are the messages' unique ids; a location is the byte
// offset of a message's entry in the index file. The index is read into
// memory at Open and kept in step with the file by every change, so that
// searches and seeks cost no file reads. Index entries with frame offset 0
// or unique id 0xFFFFFFFF are fillers (or another writer's reservation),
// not messages, and are passed over.
//
// Sharing: Open waits, as a change does, while a writer holds the files
// (errSqBusy after SetLockWait milliseconds), holds its shared locks only
// while it reads the header and the index, then works on that copy; the
// last-read file is read without a lock. Every change (WriteMessage,
// WriteHeader, KillMessage) takes the writers' exclusive lock on byte 0 of
// the data file, as the tossers of this platform do, waiting at most
// SetLockWait milliseconds (else errSqBusy), reads header and index afresh
// under it and writes the header before it lets go; Close writes nothing.
class TSquishBase final : public TMessageBase {
 public:
  // The object keeps its state private; these show it. PrimeHeaderRecord
  // replaces the current message's header record as it is held in memory,
  // for tests that set single fields to see what the header operations make
  // of them; nothing else calls it.
  const TSqBaseHeader& GetBaseHeader() const { return BaseHeader; }
  const TSqMessageHeader& HeaderRecord() const { return MessageHeader; }
  void PrimeHeaderRecord(const TSqMessageHeader& record) { MessageHeader = record; }
  int32_t GetFrameOffset() const { return FrameOffset; }
  bool IsNewMessage() const { return NewMessage; }
  bool HasFiles() const { return DataFile || IndexFile; }

  TSquishBase() = default;

  // How long a change waits for the writers' lock; 10 seconds unless set.
  void SetLockWait(int32_t ms) { lockWaitMs_ = ms; }

  // --- opening -------------------------------------------------------------
  ~TSquishBase() override;
  // path is the base's file name without extension (a final "." optional);
  // the files are found under any case of their extensions.
  bool Open(const TStr255& path) override;
  // Opens the index alone (the data file stays closed): the walks, the
  // last-read marks and CountAbove work; messages cannot be read or
  // written. A missing data file shows only when the index cannot be had.
  // Only the index entries that are messages are kept, read a block at a
  // time, so locations count those entries alone. Open and OpenToCount
  // refuse an index of 2 GiB or more (errSqOpenIndexFile).
  bool OpenToCount(const TStr255& path) override;
  // Replaces existing files; new files are named with lower-case extensions.
  bool Create(const TStr255& path) override;
  bool Exists(const TStr255& path) override;
  // Writes nothing: each change wrote the header when it was made.
  void Close() override;

  // --- navigation ----------------------------------------------------------
  bool MessageExists(int32_t number) override;
  void Seek(int32_t number) override;
  // One index entry on (back), passing over fillers and entries whose id
  // does not lie above (below) the current one. From no selection SeekNext
  // selects the first message and SeekPrev none.
  void SeekNext() override;
  void SeekPrev() override;
  int32_t GetLocation() override;
  void SetLocation(int32_t location) override;

  // --- reading -------------------------------------------------------------
  // Fail with errSqBadFrame when nothing is selected or the frame is not a
  // sound message frame, errSqFrameIo when its header cannot be read.
  bool OpenMessage() override;
  bool OpenMessageHeader() override;
  bool CloseMessage() override;
  int32_t GetHighest() override;
  int32_t GetCount() override;

  // --- header fields -------------------------------------------------------
  // Addresses are the message header's address fields, overridden by the
  // MSGID, INTL, FMPT and TOPT lines of the text; the header's fields are
  // filled from them when a message is written.
  void GetFromAndToAddress(TAddress& from, TAddress& to) override;
  TStr255 GetFrom() override;
  TStr255 GetTo() override;
  TStr255 GetSubject() override;
  void SetFrom(const TStr255& name) override;        // first 35 bytes
  void SetTo(const TStr255& name) override;          // first 35 bytes
  void SetSubject(const TStr255& subject) override;  // first 71 bytes

  // --- attributes and dates ------------------------------------------------
  bool GetAttribute(uint32_t attr) override;
  void SetAttribute(uint32_t attr, bool on) override;
  TMsgDateTime GetWrittenDate() override;
  TMsgDateTime GetArrivedDate() override;
  void SetWrittenDate(const TMsgDateTime& when) override;
  void SetArrivedDate(const TMsgDateTime& when) override;

  // --- writing -------------------------------------------------------------
  // Stores a new or stored message: in its own frame when it still fits,
  // else in the first free frame that fits, else appended; its own index
  // entry is written whatever was selected since. A new message's entry
  // goes at message count x 12 and its unique id is taken there, above
  // every id in the index (Current then names it). False (changing
  // nothing) with no open base or no new or opened message, errSqBusy when
  // the lock could not be had, errSqNeedsRepair when the header counts more
  // entries than the index holds or live messages lie past its count that
  // cannot be counted in (whole messages a stopped writer left just past
  // it are),
  // errSqBadFrame when a stored message is no longer there; false with
  // errSqFrameIo when the files could not be written.
  bool WriteMessage() override;
  // Rewrites the message header of a stored message in place, and its index
  // entry's to-name hash with it.
  bool WriteHeader() override;
  // Starts a new message; nothing is written yet, and its unique id is
  // provisional until WriteMessage. A new message dropped unwritten gives
  // its count back.
  bool CreateMessage() override;
  // Removes the selected message; afterwards SeekNext selects the message
  // that followed it. As a new message does, it first waits for other
  // writers' reserved entries to be stored. False, changing nothing, with
  // no selection, when it is no longer in the index or its frame is not a
  // sound message frame.
  bool KillMessage() override;

  // --- last-read -----------------------------------------------------------
  int32_t GetLastRead(int32_t user) override;
  // Creates the last-read file only when there is none.
  void SetLastRead(int32_t user, int32_t number) override;

  // --- state ---------------------------------------------------------------
  bool IsRead() override;
  void SetRead(bool on) override;

  // --- counting ------------------------------------------------------------
  // The walk over the index in memory, selecting nothing on the way.
  int32_t CountAbove(int32_t mark) override;
  // --- personal mail -------------------------------------------------------
  // The index entry's to-name hash (its received bit aside) against the
  // names' hashes; on a match one read of the frame and message header
  // confirms the To field.
  bool IsAddressedTo(const TUserNames& names, TMailSummary* mail) override;
  // As IsAddressedTo for every new entry, but the headers of frames that lie
  // close together in the data file come from one read of at most
  // kSqReadWindow bytes (never more than the file holds).
  int32_t CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                           std::vector<TMailSummary>* latest) override;

  // The most one read of the count of mail to the user takes in, and how far
  // apart two frames may lie for one read to serve both: a longer stretch
  // of bytes nobody asked for costs more than the read it saves.
  static constexpr int32_t kSqReadWindow = 65536;
  static constexpr int32_t kSqCloseGap = 16384;

 private:
  bool HaveDataFile();
  bool ReceiverIs(const TSqIndexRecord& entry, const TUserNames& names, TMailSummary* mail);
  const uint8_t* DataBytes(uint32_t offset, int32_t count, uint8_t* scratch, int32_t& got);
  size_t PlanReadWindow(size_t first, int32_t keepLeft);
  TSqIndexRecord IndexEntry{};   // the selected message's index entry
  TSqFrameHeader FrameHeader{};  // the current message's frame header
  int32_t FrameOffset = 0;       // its frame; 0 for a message not yet stored
  bool NewMessage = false;       // between CreateMessage and its first WriteMessage
  TSqBaseHeader BaseHeader{};    // working copy of the data file's header
  TSqMessageHeader MessageHeader{};
  int32_t IndexPosition = 0;  // byte offset of IndexEntry in the index file
  TStreamPtr DataFile;
  TStreamPtr IndexFile;

  bool ReadMessage(bool withText);
  bool FrameRead(uint32_t offset, TSqFrameHeader& h);
  bool FrameWrite(uint32_t offset, const TSqFrameHeader& h);
  void LinkAfter(TSqFrameHeader& h, uint32_t t, uint32_t v);
  void LinkBefore(TSqFrameHeader& h, uint32_t t, uint32_t v);
  void ChainEnds(const TSqFrameHeader& h, uint32_t& head, uint32_t v, uint32_t& tail);
  void Unlink(const TSqFrameHeader& h, uint32_t& head, uint32_t& tail);
  // The three parts of WriteMessage: the control information, the frame
  // the message goes to, and the frame's bytes.
  void SplitControl(std::string& control, int32_t& bodyStart);
  bool PlaceMessage(TSqFrameHeader& stored);
  uint32_t ChooseFrame(const TSqFrameHeader& stored, uint32_t length, bool& appended);
  void WriteFrame(uint32_t offset, const std::string& control, int32_t bodyStart, uint32_t bodyLength);
  void ReleaseFrame(uint32_t offset, TSqFrameHeader old);
  // The writers' lock with the header and index read afresh; false (lock
  // not held) when it cannot be had or the header cannot be read.
  bool BeginChange();
  bool BeginChangeAfterReservations();
  void EndChange();
  bool HasReservation() const;
  bool IsStoredMessage(const TSqIndexRecord& r, TSqFrameHeader& f);
  void AdoptLeftovers();
  bool PlanNewEntry(int32_t& position, uint32_t& uid);
  bool LocateMessage(int32_t& position);
  bool FindFreeFrame(uint32_t length, uint32_t& offset, TSqFrameHeader& h);
  bool FrameFits(uint32_t offset, const TSqFrameHeader& h, uint32_t length);
  void BaseHeaderWrite();
  void IndexWrite(int32_t position, const TSqIndexRecord& record);
  // The whole index, or with liveOnly the entries that are messages alone
  // (a base opened to count).
  void LoadIndex(bool liveOnly = false);
  bool IndexTooLarge();
  bool OpenFailed(const TStr255& stored, bool dataOpened);
  void FinishOpen(bool toCount);
  int32_t FirstEntryFrom(int32_t number);
  void SelectEntry(int32_t entry);
  void SelectNone();
  void DropNewMessage();
  int32_t DataSize();
  void CloseFiles();

  int32_t IndexCount() const;
  uint32_t EntryHash();
  TSqIndexRecord IndexAt(int32_t entry) const;

  std::vector<uint8_t, TNoInitAllocator<uint8_t>> index_;  // the index file's whole entries, as stored
  bool sortKnown_ = false;                                 // sorted_ has been found for index_ as it stands
  bool sorted_ = false;                                    // the live entries' ids rise in index order
  bool selected_ = false;                                  // IndexEntry/IndexPosition describe an index entry
  bool stored_ = false;                                    // FrameHeader/FrameOffset describe a stored message
  bool countRaised_ = false;                               // CreateMessage raised the counts of the header in memory
  int32_t lockWaitMs_ = 10000;
  bool ioFailed_ = false;   // a write of the running operation failed
  bool dataTried_ = false;  // a count-opened base asked for its data file
  // The stored or new message's index entry and its place in the index.
  int32_t messagePosition_ = 0;
  TSqIndexRecord messageEntry_{};
  // CountAddressedTo's work: the index entries whose hash names the user,
  // newest first, and the read window over the data file, which holds
  // windowLength_ bytes from windowStart_ (none outside that call).
  std::vector<int32_t> candidates_;
  std::vector<uint8_t, TNoInitAllocator<uint8_t>> window_;
  int64_t windowStart_ = 0;
  int32_t windowLength_ = 0;
};
