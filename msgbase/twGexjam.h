// twGexjam: TJamBase, the message base over the four files of a JAM base
// (header, text, index and last-read file). The object owns the streams of
// its files and the text of its current message; one thread uses it at a
// time (in the watcher, the scanner thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "twGex.h"

// ---------------------------------------------------------------------------
// Records of the base files. They are decoded from and encoded to the file
// bytes field by field, little-endian; nothing casts a file buffer.

// Bytes 0-1023 of the header file.
struct JamBaseHeader {
  uint8_t Signature[4];  // "JAM" and 0
  uint32_t DateCreated;  // Unix time, local time taken as UTC
  uint32_t ModCounter;
  uint32_t ActiveMsgs;  // live messages; not the number of index records
  uint32_t PasswordCRC;
  uint32_t BaseMsgNum;  // number of the first index record
  uint8_t Reserved[1000];
};
static_assert(sizeof(JamBaseHeader) == 1024);

// The fixed part of a message header; SubfieldLen bytes of subfields follow
// it in the header file.
struct JamMessageHeader {
  uint8_t Signature[4];
  uint16_t Revision;
  uint16_t ReservedWord;
  uint32_t SubfieldLen;
  uint32_t TimesRead;
  uint32_t MSGIDcrc;
  uint32_t REPLYcrc;
  uint32_t ReplyTo;
  uint32_t Reply1st;
  uint32_t ReplyNext;
  uint32_t DateWritten;
  uint32_t DateReceived;
  uint32_t DateProcessed;
  uint32_t MessageNumber;
  uint32_t Attribute;
  uint32_t Attribute2;
  uint32_t TxtOffset;
  uint32_t TxtLen;
  uint32_t PasswordCRC;
  uint32_t Cost;
};
static_assert(sizeof(JamMessageHeader) == 76);

// The head of one subfield; DatLen data bytes follow it.
struct JamSubfield {
  uint16_t LoID;
  uint16_t HiID;
  uint32_t DatLen;
};
static_assert(sizeof(JamSubfield) == 8);

// One index record per message number.
struct JamIndexRecord {
  uint32_t UserCRC;    // NameCRC of the receiver
  uint32_t HdrOffset;  // 0xFFFFFFFF: no message under this number
};
static_assert(sizeof(JamIndexRecord) == 8);

// One last-read record per user.
struct JamLastRead {
  uint32_t UserCRC;  // this library stores the user number here
  uint32_t UserID;
  uint32_t LastReadMsg;
  uint32_t HighReadMsg;
};
static_assert(sizeof(JamLastRead) == 16);

constexpr int32_t kJamBaseHeaderSize = 1024;
constexpr int32_t kJamMessageHeaderSize = 76;
constexpr int32_t kJamSubfieldAreaSize = 16384;
constexpr uint32_t kJamNoOffset = 0xFFFFFFFF;
// Attribute bit other programs use to delete a message in place.
constexpr uint32_t kJamAttrDeleted = 0x80000000;

// Subfield ids this library reads and writes.
enum : uint16_t {
  jamOAddress = 0,
  jamDAddress = 1,
  jamSenderName = 2,
  jamReceiverName = 3,
  jamMsgId = 4,
  jamReplyId = 5,
  jamSubject = 6,
  jamPid = 7,
  jamTrace = 8,
  jamEnclosedFile = 9,
  jamEnclosedFreq = 11,
  jamFtsKludge = 2000,
  jamSeenBy2D = 2001,
  jamPath2D = 2002,
  jamFlags = 2003,
};

// A read-ahead window over one stream. Walking message numbers touches one
// 8-byte index record and one 4-byte header field per message; the window
// turns those into one read per span (64 KiB unless the owner asks for
// more). It holds only bytes that a read delivered, and is dropped whenever
// the owner writes the stream.
class TJamReadWindow {
 public:
  static constexpr int32_t kSize = 65535;  // the most one Read or Peek asks for

  explicit TJamReadWindow(int32_t span = kSize) : span_(span < kSize ? kSize : span) {}

  // Copies up to count bytes at offset into out and returns how many bytes
  // the file had there (0 at or past fileSize, after a failed read, or for
  // a negative offset). count must not exceed kSize. The buffer never grows
  // beyond fileSize.
  int32_t Read(TByteStream& stream, int64_t fileSize, int64_t offset, void* out, int32_t count);
  // The count bytes at offset where they lie in the window, without a copy;
  // null when the file does not have all of them. Valid until the next call.
  const uint8_t* Peek(TByteStream& stream, int64_t fileSize, int64_t offset, int32_t count) {
    if (length_ > 0 && offset >= start_ && offset + count <= start_ + length_) return buffer_.get() + (offset - start_);
    return Fill(stream, fileSize, offset, count) >= count ? buffer_.get() + (offset - start_) : nullptr;
  }
  void Invalidate() { length_ = 0; }
  // Whether the count bytes at offset are in the window now (a Read of them
  // reads nothing from the stream).
  bool Holds(int64_t offset, int32_t count) const {
    return length_ > 0 && offset >= start_ && offset + count <= start_ + length_;
  }

 private:
  // Moves the window so that it starts at or before offset and holds as
  // much of the count bytes there as the file has; returns how many.
  int32_t Fill(TByteStream& stream, int64_t fileSize, int64_t offset, int32_t count);

  std::unique_ptr<uint8_t[]> buffer_;
  int32_t span_;
  int32_t capacity_ = 0;
  int64_t start_ = 0;
  int32_t length_ = 0;
};

// The 76-byte fixed header of the current message followed by its subfield
// area, as read from or about to be written to the header file.
// A buffer made with Header{} is all zero; the base's own one zeroes only
// the fixed part when it is made, since the subfield area is only ever
// read where a read or CreateMessage has filled it.
struct JamHeaderBuffer {
  JamMessageHeader Fixed{};
  uint8_t Area[kJamSubfieldAreaSize];
};

// A JAM base. Message number n is index record n - BaseMsgNum; the numbers
// run up to BaseMsgNum + (index file size / 8) - 1, whatever ActiveMsgs
// says. A number exists when its record points at a header inside the
// header file whose Attribute lacks the deleted bit. The last-read file is
// optional: a base without one opens, reads 0 and gets one on the first
// SetLastRead. A base that is only read is never written, not even at Close.
// After Open the last-read file is held under a lock that other readers
// share; only SetLastRead takes it exclusively, for its write.
//
// Sharing of the other three files: Open waits, as a change does, while a
// writer holds them (errJamBusy after SetLockWait milliseconds) and holds
// its shared locks only while it reads the base header. OpenToCount takes
// no lock on any file, the last-read file included, and never waits: the
// count works on the files as they stand (their sizes taken at the open),
// and ChangedSinceOpen tells whether a writer came between. Every change (WriteMessage, WriteHeader,
// KillMessage, PackIndex) takes the writers' exclusive lock on byte 0 of
// the header file, as the tossers of this platform do, waiting at most
// SetLockWait milliseconds (else errJamBusy), works on the sizes and base
// header as they are under it and writes the base header, ActiveMsgs
// counted afresh from the index, before it lets go; Close writes nothing.
class TJamBase final : public TMessageBase {
 public:
  // The object keeps its state private; these show it. PrimeHeaderRecord
  // replaces the current message's header record as it is held in memory,
  // for tests that set single fields to see what the header operations make
  // of them; nothing else calls it.
  const JamHeaderBuffer& HeaderRecord() const { return Header; }
  void PrimeHeaderRecord(const JamHeaderBuffer& record) { Header = record; }
  int32_t GetIndexPosition() const { return IndexPosition; }

  TJamBase();
  ~TJamBase() override;

  // How long a change waits for the writers' lock; 10 seconds unless set.
  void SetLockWait(int32_t ms) { lockWaitMs_ = ms; }

  // --- opening -------------------------------------------------------------
  // Opens path + ".JHR/.JDX/.JDT" (and ".JLR" when present), "." added
  // unless path ends in one. Errors errJamNoHeaderFile to errJamOpenTextFile
  // (a missing file before any other failure); errJamLastReadFile when a
  // last-read file exists but cannot be opened (it is left as it is).
  // Writes nothing.
  bool Open(const TStr255& path) override;
  // As Open, without the text file (which is asked about only when another
  // file cannot be had): every file is opened for reading alone and without
  // a lock, so the walks, the last-read marks and CountAbove work, nothing
  // can be written and no writer is held up; a message's text reads as
  // empty.
  bool OpenToCount(const TStr255& path) override;
  // Makes the four files empty (an existing base is replaced) with a fresh
  // base header. Errors errJamCreateHeaderFile to errJamCreateTextFile,
  // errJamLastReadFile.
  bool Create(const TStr255& path) override;
  // True when all four files exist.
  bool Exists(const TStr255& path) override;
  // Writes nothing: each change wrote the base header when it was made.
  void Close() override;

  // --- navigation ----------------------------------------------------------
  bool MessageExists(int32_t number) override;
  // As the base's walks, but numbers below BaseMsgNum or above the last
  // index record are passed over at once instead of probed one by one.
  void SeekNext() override;
  void SeekPrev() override;
  int32_t GetLocation() override;
  void SetLocation(int32_t location) override;

  // --- reading -------------------------------------------------------------
  // Errors errJamRead (no index record or header read failed),
  // errJamBadHeaderOffset (header offset outside the header file),
  // errJamBadTextOffset (text offset outside the text file). The text holds
  // the leading kludges, the body, then the Via, SEEN-BY and PATH lines.
  // Stored kludges come back byte for byte (a MSGID keeps its domain, and
  // none is made up for a message without one); on a netmail base INTL,
  // FMPT and TOPT lines are added from the address subfields.
  bool OpenMessage() override;
  bool OpenMessageHeader() override;
  bool CloseMessage() override;
  // BaseMsgNum + index record count: SeekNext stops above it.
  int32_t GetHighest() override;
  // ActiveMsgs, the live messages as the base header counts them.
  int32_t GetCount() override;

  // --- header fields -------------------------------------------------------
  TStr255 GetFrom() override;
  TStr255 GetTo() override;
  TStr255 GetSubject() override;
  // The origin and destination subfields of the message read (none for a
  // new one), overridden by the MSGID, INTL, FMPT and TOPT lines of the
  // text; the message's own stored MSGID line does not override them.
  void GetFromAndToAddress(TAddress& from, TAddress& to) override;
  // The whole str255 is kept.
  void SetFrom(const TStr255& name) override;
  void SetTo(const TStr255& name) override;
  void SetSubject(const TStr255& subject) override;

  // --- attributes and dates ------------------------------------------------
  bool GetAttribute(uint32_t attr) override;
  void SetAttribute(uint32_t attr, bool on) override;
  TMsgDateTime GetWrittenDate() override;
  TMsgDateTime GetArrivedDate() override;
  void SetWrittenDate(const TMsgDateTime& when) override;
  void SetArrivedDate(const TMsgDateTime& when) override;

  // --- writing -------------------------------------------------------------
  // Appends the body and the header (subfields built from the text's
  // kludge lines), then points the message's index record at them; a
  // rewritten message's old header gets the deleted bit. No destination is
  // stored for echomail and no address that is all zero. A new message
  // takes its type bits from the base kind, a rewritten one keeps its own
  // unless a kind is set; a new one takes the number after the last index
  // record as it is under the lock (Current then lies one above it, as
  // after CreateMessage). False with errJamBusy when the lock could not be
  // had, errJamRead when a rewritten message's record no longer names it,
  // errJamWrite when a file could not be written (the index record is
  // written after text and header, so the number keeps its old message).
  bool WriteMessage() override;
  // Rewrites the 76-byte fixed header at HeaderOffset; false with
  // errJamWrite when that fails.
  bool WriteHeader() override;
  // Next number after the last index record; nothing reaches the files
  // until WriteMessage. ActiveMsgs counts it from here; a new message
  // dropped unwritten (CloseMessage, another CreateMessage, Close) gives
  // the count back.
  bool CreateMessage() override;
  // Sets the deleted bit in the current message's header and lowers
  // ActiveMsgs; the index record and every number stay. False with
  // errJamRead when the number holds no live message, errJamWrite when the
  // header could not be written.
  bool KillMessage() override;

  // --- last-read -----------------------------------------------------------
  // HighReadMsg of the first record of user; 0 when none or no file.
  int32_t GetLastRead(int32_t user) override;
  // Rewrites user's record, or appends {user, user, n, n}; creates the
  // last-read file when the base has none.
  void SetLastRead(int32_t user, int32_t number) override;
  // With user.JamSql the slot user.Number of <base>.sql (msged keeps
  // JAM marks there; missing or short: 0); else HighReadMsg of the first
  // record whose UserCRC is NameCRC(user.Name), else GetLastRead(Number).
  int32_t GetUserLastRead(const TLastReadUser& user) override;

  // --- counting ------------------------------------------------------------
  // The live records above mark, each header's deleted bit looked at where
  // it lies in a read window, selecting nothing on the way.
  int32_t CountAbove(int32_t mark) override;
  // ModCounter and the sizes of the header, index and last-read files
  // against what Open found.
  bool ChangedSinceOpen() override;

  // --- state ---------------------------------------------------------------
  bool IsRead() override;          // TimesRead != 0
  void SetRead(bool on) override;  // on: TimesRead + 1; off: 0

  // --- personal mail -------------------------------------------------------
  // The index record's UserCRC against the names' CRCs; on a match the
  // live header's receiver subfield confirms it. Reads through the same
  // windows as the walk, so a header the walk just looked at costs no
  // further read.
  bool IsAddressedTo(const TUserNames& names, TMailSummary* mail) override;
  int32_t CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                           std::vector<TMailSummary>* latest) override;

  // --- helpers shared by reading and writing -------------------------------
  // ClearError on the index, text, header and last-read streams.
  void ClearErrors();
  // The k-th subfield (k from 1) of the current header: its id and at most
  // 255 data bytes. Only bytes inside the area, below SubfieldLen and that
  // were actually read are used.
  bool GetSubfield(int32_t k, int32_t& id, TStr255& data);
  // Appends one subfield. Once a subfield does not fit into the area, it
  // and every later one of the same message are dropped, so SubfieldLen
  // always covers whole subfields inside the area.
  void AddSubfield(int32_t id, const TStr255& data);
  // Removes every index record without a header (0xFFFFFFFF) or whose
  // header is deleted, and counts ActiveMsgs afresh as the live messages
  // left. The numbers above a removed record move down, and so do the
  // LastReadMsg and HighReadMsg of every last-read record, so that each
  // mark names the message it named (a mark on a removed message: the
  // last one kept below it). All of it runs under the writers' lock; the
  // new index and marks are first stored in <base>.jpk and synced, so
  // that a pack cut short is finished by the next change of the base.
  // Does nothing when the writers' lock cannot be had (errJamBusy), and
  // leaves the base as it was, with errJamWrite, when the index or the
  // last-read file cannot be read or the journal cannot be written.
  void PackIndex();
  // The CRC of name with A-Z lowered; the empty name gives 0xFFFFFFFF.
  static uint32_t NameCRC(const TStr255& name) { return NameCrc32(name); }
  // The JAM bit of one library attr bit; false when JAM stores none.
  static bool MapAttribute(uint32_t attr, uint32_t& jamBit);

 private:
  TStreamPtr LastReadFile;
  int32_t NewTextOffset = 0;
  int32_t NewTextLength = 0;
  JamBaseHeader BaseHeader{};
  int32_t HeaderOffset = 0;
  JamIndexRecord IndexRecord{};
  int32_t IndexPosition = 0;
  TAddress FromAddress;
  TAddress ToAddress;
  TStr255 FromName;
  TStr255 ToName;
  TStr255 Subject;
  JamHeaderBuffer Header;  // the subfield area is filled by each read and CreateMessage
  TStreamPtr HeaderFile;
  TStreamPtr IndexFile;
  TStreamPtr TextFile;

  bool IsBaseOpen() const { return HeaderFile && IndexFile && TextFile; }
  // Open and OpenToCount: the files in order, the base header, the sizes.
  bool OpenFiles(const TStr255& path, bool toCount);
  // Closes the four streams (the last-read one may be none).
  void CloseFiles();
  TStr255 FileName(const char* upperExt, const char* lowerExt) const;
  // OpenMessage and OpenMessageHeader: the stored header, its fields, the
  // text.
  bool ReadMessage(bool withBody);
  bool ReadStoredHeader();
  void TakeHeaderFields();
  void BuildText(bool withBody, int32_t textSize, int32_t txtOffset);
  bool LiveRecordAt(int64_t recordIndex);
  bool HeaderIsLive(uint32_t hdrOffset);
  bool HeaderIsDeleted(uint32_t hdrOffset);
  bool ReceiverIs(uint32_t hdrOffset, const TUserNames& names, TMailSummary* mail);
  bool MarkHeaderDeleted(int64_t offset);
  // The parts of WriteMessage: type bits, header subfields, the text split
  // into kludge subfields and body, the writers' lock, the message's place,
  // its text, header and index record, and the base header.
  void SetTypeBits(bool rewrite);
  void AddHeaderSubfields();
  void SplitText(TByteStream& body);
  bool BeginChange();
  void EndChange();
  bool PlaceMessage(bool rewrite);
  bool StoreMessage(TByteStream& body);
  bool StoreBaseHeader();
  uint32_t CountLive();
  bool PackLockedIndex();
  bool ApplyPack(const std::vector<uint8_t>& index, TByteStream* lastRead, const std::vector<uint8_t>& marks);
  void FinishUnfinishedPack();
  void DropNewMessage();
  bool OpenLastReadForReading();
  void RefreshSizes();
  void InvalidateWindows();
  bool OpenLastReadForWriting();
  // Offset of user's record (-1: none, -2: the file could not be read) and
  // the end of the last whole record.
  int64_t FindLastRead(int32_t user, JamLastRead& record, int64_t& end);
  template <class F>
  bool EachLastRead(F&& use);

  int64_t indexRecords_ = 0;                           // index file size / 8
  int32_t headerSize_ = 0;                             // header file size
  int32_t areaValid_ = 0;                              // bytes of Header.Area holding real data
  bool areaFull_ = false;                              // AddSubfield dropped a subfield
  uint8_t storedBaseHeader_[kJamBaseHeaderSize] = {};  // as in the file
  bool newMessage_ = false;                            // CreateMessage counted a message not yet written
  int64_t storedHeader_ = -1;                          // header offset of the message read, else -1
  std::optional<TStr255> storedMsgId_;                 // its first MSGID line, as stored
  bool lastReadGivenUp_ = false;                       // SetLastRead could not take the file back
  bool newCounted_ = false;                            // CreateMessage raised ActiveMsgs in memory
  int32_t lockWaitMs_ = 10000;
  // What Open found, for ChangedSinceOpen: ModCounter and the file sizes
  // (-1: none).
  struct TOpenedState {
    uint32_t ModCounter = 0;
    int32_t HeaderSize = -1;
    int32_t IndexSize = -1;
    int32_t LastReadSize = -1;
  } opened_;
  TJamReadWindow indexWindow_;
  TJamReadWindow headerWindow_;
  std::unique_ptr<JamHeaderBuffer> addressee_;  // IsAddressedTo's header, kept off the stack
};
