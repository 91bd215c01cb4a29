// twGex: TMessageBase, the abstract message base every format derives from.
// It owns the state all formats share (error code, open flag, kind flags,
// current number, the current message's text, the path) and implements
// navigation by number and every text and kludge operation once. A message
// base object has no locks; one thread creates, uses and destroys it.
#pragma once

#include <cstdint>
#include <vector>

#include "twCommon.h"

// Library constants.
constexpr int kLineBufferSize = 16384;      // one text line in kludge operations
constexpr int32_t kTextBufferSize = 65536;  // size hint for NewMemStream
constexpr int32_t kDefaultZone = 2;         // *.MSG: zone of an address still 0

// The library's attribute bits. GetAttribute/SetAttribute take exactly one.
constexpr uint32_t attrPrivate = 0x0001;
constexpr uint32_t attrCrash = 0x0002;
constexpr uint32_t attrReceived = 0x0004;
constexpr uint32_t attrSent = 0x0008;
constexpr uint32_t attrFileAttached = 0x0010;
constexpr uint32_t attrInTransit = 0x0020;
constexpr uint32_t attrOrphan = 0x0040;
constexpr uint32_t attrKillSent = 0x0080;
constexpr uint32_t attrLocal = 0x0100;
constexpr uint32_t attrHold = 0x0200;
constexpr uint32_t attrFileRequest = 0x0400;
constexpr uint32_t attrReturnReceiptRequest = 0x0800;
constexpr uint32_t attrIsReturnReceipt = 0x1000;
constexpr uint32_t attrAuditRequest = 0x2000;
constexpr uint32_t attrFileUpdateRequest = 0x4000;
constexpr uint32_t attrScanned = 0x8000;
constexpr uint32_t attrTypeLocal = 0x800000;
constexpr uint32_t attrTypeEcho = 0x1000000;
constexpr uint32_t attrTypeNet = 0x2000000;

// Base kind flags (KindFlags).
constexpr uint32_t kindNetmail = 1;
constexpr uint32_t kindEchomail = 2;
constexpr uint32_t kindLocal = 4;

// Error codes. The high byte names the setter: 0x01 the opener, 0x10 *.MSG,
// 0x20 JAM, 0x30 Squish.
enum : int32_t {
  errOpenNoBase = 0x0100,
  errMsgCannotScan = 0x1000,
  errMsgNoMessage = 0x1001,
  errMsgCannotOpen = 0x1002,
  errMsgNotOpen = 0x1003,
  errJamNoHeaderFile = 0x2000,
  errJamNoIndexFile = 0x2001,
  errJamNoTextFile = 0x2002,
  errJamOpenHeaderFile = 0x2003,
  errJamOpenIndexFile = 0x2004,
  errJamOpenTextFile = 0x2005,
  errJamRead = 0x2006,
  errJamBadHeaderOffset = 0x2007,
  errJamBadTextOffset = 0x2008,
  errJamWrite = 0x2009,
  errJamCreateHeaderFile = 0x200A,
  errJamCreateIndexFile = 0x200B,
  errJamCreateTextFile = 0x200C,
  errJamNoLastReadFile = 0x200D,
  errJamLastReadFile = 0x200F,
  // An open or a write could not have the base: another writer held its
  // lock for longer than the library waits (nothing was changed; try again
  // later). A count gets it when writers changed the base under every try.
  errJamBusy = 0x2010,
  // A write was refused because the base is inconsistent in a way a write
  // would make worse (nothing was changed; the base needs repacking).
  errJamNeedsRepair = 0x2011,
  errSqNoDataFile = 0x3000,
  errSqNoIndexFile = 0x3001,
  errSqOpenDataFile = 0x3002,
  errSqOpenIndexFile = 0x3003,
  errSqBadFrame = 0x3007,
  errSqFrameIo = 0x3008,
  errSqCreateDataFile = 0x3009,
  errSqCreateIndexFile = 0x300A,
  // As errJamBusy and errJamNeedsRepair, for a Squish base: its header
  // counts fewer messages than its index holds, so a new entry would go
  // over a live one.
  errSqBusy = 0x300B,
  errSqNeedsRepair = 0x300C,
};

// Whose last-read mark a reader keeps, and where (GetUserLastRead).
struct TLastReadUser {
  TStr255 Name;         // JAM: the record whose UserCRC is NameCRC of this name; empty: none
  int32_t Number = 0;   // the user's slot; JAM: the record by UserID when no name matches
  bool JamSql = false;  // JAM: the mark is the 4-byte slot Number of <base>.sql, not in .jlr
  // Further names the user's mail arrives under (personal mail only; the
  // last-read mark follows Name).
  std::vector<TStr255> Aliases;
};

// The names one user's mail may be addressed to (personal mail). Each is
// kept without its surrounding blanks, together with the name keys an
// index may file a receiver under (twCommon), computed once here so that
// a format's walk compares numbers and reads a header only where the key
// its index keeps matches.
struct TUserNames {
  struct TName {
    TStr255 Name;
    uint32_t Hash31 = 0;  // NameHash31 of the name
    uint32_t Crc32 = 0;   // NameCrc32 of the name
  };
  std::vector<TName> Names;

  // Adds name without its surrounding blanks; an empty name adds nothing.
  void Add(const TStr255& name);
  bool Empty() const { return Names.empty(); }
  // True when receiver, without its surrounding blanks, is one of the
  // names, ASCII letters compared without regard to case.
  bool Matches(const TStr255& receiver) const;
};

// A message found for the user: its number, sender and subject.
struct TMailSummary {
  int32_t Number = 0;
  TStr255 From;
  TStr255 Subject;
  // The values of the message's CHRS (or CHARSET) and CODEPAGE kludges, as
  // written ("CP866 2", "866"); empty where it has none. They tell the
  // charset From and Subject are written in.
  TStr255 Chrs;
  TStr255 Codepage;
};

// Line reading over any byte stream, as the text operations read Text
// (TStreamMessageBase reads a borrowed stream with them). A null stream is
// an empty text.
// The next line into buffer (at most size - 1 bytes and a NUL): a line ends
// at CR or NUL, plus an LF right after it; an overlong tail is skipped.
void ReadStreamLineZ(TByteStream* text, char* buffer, uint16_t size);
// The next line, at most 255 bytes, cut to maxLength.
TStr255 ReadStreamLine(TByteStream* text, int32_t maxLength = TStr255::kMaxLength);
// True at the end of text, past it, or where its position cannot be told.
bool StreamAtEnd(TByteStream* text);

// The most bytes of a message's kludges the formats look through for the
// charset kludges of a message to the user: those kludges stand among the
// first lines, and the bound keeps a hostile control area to one read.
inline constexpr int32_t kCharsetKludgeScan = 4096;

// Takes the charset kludges out of one kludge line without its 0x01
// ("CHRS: CP866 2"); the first line of each kind wins.
void TakeCharsetKludge(std::string_view line, TMailSummary& mail);
// The same for every kludge line of text: a line begins with 0x01 and ends
// at CR, LF, NUL or the next 0x01 (a Squish control area has no line ends).
void TakeCharsetKludges(std::string_view text, TMailSummary& mail);

// Appends mail to *latest (when given), dropping the oldest entry beyond
// keep; the formats' CountAddressedTo share it.
void KeepLatest(std::vector<TMailSummary>* latest, int32_t keep, const TMailSummary& mail);

// The abstract message base. Its pure operations are the ones each format
// supplies itself, so a format that lacks one does not compile.
// Failures return false (or leave outputs empty) and set ErrorCode, which is
// sticky: only meaningful right after a failed call.
// Text operations with no open message work on an empty text.
class TMessageBase {
 public:
  TMessageBase() = default;
  TMessageBase(const TMessageBase&) = delete;
  TMessageBase& operator=(const TMessageBase&) = delete;

  // --- opening -------------------------------------------------------------
  // Done: formats close what is open; the base then destroys Text.
  virtual ~TMessageBase();
  // Opens an existing base; on success Opened is true and Path is set.
  virtual bool Open(const TStr255& path) = 0;
  // Creates a new empty base (and missing directories) and leaves it open.
  virtual bool Create(const TStr255& path) = 0;
  // True when a base of this format exists at path; uses no state.
  virtual bool Exists(const TStr255& path) = 0;
  // Writes back what the format keeps in memory and closes its files.
  virtual void Close() = 0;

  // --- navigation ----------------------------------------------------------
  virtual bool MessageExists(int32_t number) = 0;
  virtual int32_t GetCurrent() { return Current; }
  // Selects number, else the first existing message above it, else none.
  virtual void Seek(int32_t number);
  // The next existing message, or none (Current 0) past GetHighest.
  virtual void SeekNext();
  // The previous existing message, or none below 1.
  virtual void SeekPrev();
  virtual bool SeekFound() { return Current != 0; }
  // An opaque position of the current message for the same object.
  virtual int32_t GetLocation() = 0;
  virtual void SetLocation(int32_t location) = 0;

  // --- reading -------------------------------------------------------------
  // Reads the current message: header into the object, kludges and body
  // into a new Text at position 0. An open message is closed first.
  virtual bool OpenMessage() = 0;
  // As OpenMessage, but Text receives the kludge lines only.
  virtual bool OpenMessageHeader() = 0;
  // Releases Text (and any file held for it); false when none was open.
  virtual bool CloseMessage() = 0;
  virtual int32_t GetHighest() = 0;
  virtual int32_t GetCount() = 0;

  // --- header fields -------------------------------------------------------
  virtual TStr255 GetFrom() = 0;
  virtual TStr255 GetTo() = 0;
  virtual TStr255 GetSubject() = 0;
  // Read the first line and every 0x01 line of Text, in order, through
  // ParseFromKludge/ParseToKludge. Leave the text position at the end.
  virtual TAddress GetFromAddress();
  virtual TAddress GetToAddress();
  virtual void GetFromAndToAddress(TAddress& from, TAddress& to);
  virtual void SetFrom(const TStr255& name) = 0;
  virtual void SetTo(const TStr255& name) = 0;
  virtual void SetSubject(const TStr255& subject) = 0;
  // Writes MSGID (keeping the old serial unless newMsgId), and for a
  // netmail base INTL and FMPT.
  virtual void SetFromAddress(const TAddress& addr, bool newMsgId);
  // For a netmail base, writes INTL and TOPT; otherwise nothing.
  virtual void SetToAddress(const TAddress& addr);
  virtual void SetFromAndToAddress(const TAddress& from, const TAddress& to, bool newMsgId);

  // --- text ----------------------------------------------------------------
  // Next line into buffer (at most size - 1 bytes and a NUL). A line ends
  // at CR or NUL, plus an LF right after it. Overlong tails are skipped.
  virtual void ReadLineZ(char* buffer, uint16_t size);
  // Next line, at most 255 bytes, cut to maxLength.
  virtual TStr255 ReadLine(int32_t maxLength = TStr255::kMaxLength);
  // Writes line and one CR at the text position (overwriting).
  virtual void WriteLineZ(const char* line);
  virtual void WriteLine(const TStr255& line);
  virtual bool EndOfText();
  virtual void SetTextPos(int32_t position);
  virtual int32_t GetTextPos();
  virtual int32_t GetTextSize();
  virtual void TruncateText();
  virtual void ReadText(void* buffer, uint16_t count);
  virtual void WriteText(const void* buffer, uint16_t count);

  // --- attributes and dates ------------------------------------------------
  // One library attr bit, mapped to the format's own bit; a bit the
  // format cannot store (or more than one bit) reads false, sets nothing.
  virtual bool GetAttribute(uint32_t attr) = 0;
  virtual void SetAttribute(uint32_t attr, bool on) = 0;
  virtual TMsgDateTime GetWrittenDate() = 0;
  virtual TMsgDateTime GetArrivedDate() = 0;
  virtual void SetWrittenDate(const TMsgDateTime& when) = 0;
  virtual void SetArrivedDate(const TMsgDateTime& when) = 0;

  // --- writing -------------------------------------------------------------
  virtual bool WriteMessage() = 0;  // header, kludges and text into the files
  virtual bool WriteHeader() = 0;   // the stored header only

  // --- kludges -------------------------------------------------------------
  // First line of Text beginning with prefix (body lines too); records
  // FoundLineStart/FoundLineEnd and leaves the position after the line.
  virtual bool FindKludgeZ(const char* prefix, char* buffer, uint16_t size);
  // The whole found line (at most 254 bytes), cut to maxLength.
  virtual bool FindKludge(const TStr255& prefix, TStr255& line, int32_t maxLength = TStr255::kMaxLength);
  // Replaces the first line beginning with prefix, or adds line.
  virtual void SetKludgeZ(const char* prefix, const char* line);
  virtual void SetKludge(const TStr255& prefix, const TStr255& line);
  // Removes the first line beginning with prefix.
  virtual void DeleteKludgeZ(const char* prefix);
  virtual void DeleteKludge(const TStr255& prefix);
  // Inserts line at GetBodyStart.
  virtual void AddKludgeZ(const char* line);
  virtual void AddKludge(const TStr255& line);
  virtual TByteStream* GetTextStream();

  // --- state ---------------------------------------------------------------
  virtual void SetFlags(uint32_t mask, bool on);
  virtual bool TestFlags(uint32_t mask);  // (KindFlags & mask) == mask
  // Updates addr from one MSGID, INTL or FMPT line.
  virtual void ParseFromKludge(const TStr255& line, TAddress& addr);
  // Updates addr from one INTL or TOPT line.
  virtual void ParseToKludge(const TStr255& line, TAddress& addr);

  // --- writing -------------------------------------------------------------
  // Starts a new empty message after the last one, dated now.
  virtual bool CreateMessage() = 0;
  virtual bool KillMessage() = 0;

  // --- last-read -----------------------------------------------------------
  // The stored last-read number of user; 0 when none. Never fails.
  virtual int32_t GetLastRead(int32_t user) = 0;
  virtual void SetLastRead(int32_t user, int32_t number) = 0;

  // --- state ---------------------------------------------------------------
  // 0 netmail, 1 echomail, 2 local; any other kind clears all three.
  virtual void SetBaseType(uint8_t kind);
  // " * Origin: " text " (" address ")", at most 79 bytes, text cut.
  virtual void WriteOrigin(const TAddress& addr, const TStr255& text);
  // Position of the first line without 0x01 after the top kludge block.
  virtual int32_t GetBodyStart();
  // Destroys the stream Text held and stores stream.
  virtual void SetTextStream(TStreamPtr stream);
  virtual void SetError(int32_t code);
  virtual int32_t GetError();
  virtual void SetOpened(bool open);
  virtual bool IsOpened();
  virtual void SetCurrent(int32_t number);
  virtual void SetPath(const TStr255& path);
  virtual TStr255 GetPath();
  virtual bool IsRead();          // base: false
  virtual void SetRead(bool on);  // base: nothing

  // --- last-read -----------------------------------------------------------
  // The mark of user as a reader program keeps it; 0 when none. Never
  // fails. Base: GetLastRead(user.Number).
  virtual int32_t GetUserLastRead(const TLastReadUser& user);

  // --- counting ------------------------------------------------------------
  // Opens an existing base for counting alone: navigation, MessageExists,
  // the last-read marks, CountAbove and Close work; a format may leave out
  // the files only reading or writing messages needs, so those fail. The
  // errors are Open's. Base: Open.
  virtual bool OpenToCount(const TStr255& path);
  // The number of messages a walk from Seek(mark) counts above mark: Seek,
  // passing over mark itself, then SeekNext while the numbers go up. The
  // selection afterwards is unspecified. Base: that walk.
  virtual int32_t CountAbove(int32_t mark);
  // True when a writer has changed the base since it was opened, as far as
  // the format can tell without a lock: what was counted meanwhile may mix
  // the base before and after the change, and the count is taken again.
  // JAM compares the base header's ModCounter and the sizes of its header,
  // index and last-read files; a read that fails counts as a change. Reads
  // only. Base: false.
  virtual bool ChangedSinceOpen();
  // --- personal mail -------------------------------------------------------
  // True when the selected message is addressed to one of names (see
  // TUserNames::Matches); then *mail, when given, gets its number, sender
  // and subject. Squish and JAM read the message's header only where the
  // receiver key of its index entry matches a name's, and a key that
  // matches while the header names someone else is no match; *.MSG reads
  // the header of each message asked about. The selection, the open
  // message and its text stay as they were; nothing is written. Base:
  // false.
  virtual bool IsAddressedTo(const TUserNames& names, TMailSummary* mail);
  // How many messages numbered above `after` are addressed to one of
  // names, as IsAddressedTo decides; the latest `keep` of them go to
  // *latest in number order, when given. Leaves nothing selected. Base:
  // the count's walk from Seek(after), asking IsAddressedTo of each
  // message. Squish and JAM compare the receiver keys of their index in
  // place, the part the count has just read, and read a header only where
  // a key matches; over a broken index (numbers out of order or twice)
  // their result may exceed the walk's count, which the caller bounds it
  // by.
  virtual int32_t CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                                   std::vector<TMailSummary>* latest);

  // Sets both dates to the present local time. Formats call it from
  // CreateMessage.
  void StampDates();

  // Reads the first line and every 0x01 line of Text, in order, through
  // ParseFromKludge into *from and ParseToKludge into *to (either may be
  // null); a later line overrides an earlier one. Leaves the text position
  // at the end. The formats' GetFromAndToAddress start from their header
  // fields and call it.
  void ParseAddressLines(TAddress* from, TAddress* to);

  // The bounds of the line the last successful FindKludgeZ found: where it
  // begins and just after its line end.
  int32_t GetFoundLineStart() const { return FoundLineStart; }
  int32_t GetFoundLineEnd() const { return FoundLineEnd; }
  // The kind flags as one word (TestFlags asks whether all of a mask are
  // set; a format also needs to know whether none is).
  uint32_t GetFlags() const { return KindFlags; }

 protected:
  // The selection for the formats' count walks, which run once per message
  // of a scan: the state GetCurrent and SetCurrent handle, without a
  // virtual call.
  int32_t CurrentNumber() const { return Current; }
  void SetCurrentNumber(int32_t number) { Current = number; }
  // The path as stored, for the formats' const helpers that build file
  // names from it.
  const TStr255& BasePath() const { return Path; }

 private:
  int32_t FoundLineStart = 0;  // start of the line the last FindKludgeZ found
  int32_t FoundLineEnd = 0;    // just after that line's line end
  int32_t ErrorCode = 0;
  bool Opened = false;
  uint32_t KindFlags = 0;
  int32_t Current = 0;  // 0: no message selected
  TStreamPtr Text;      // the current message's kludges and body
  TStr255 Path;         // as the format stored it
};
