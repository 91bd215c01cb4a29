// twGexmsg: TFidoBase, the message base over a directory of stored messages,
// one file N.MSG per message (a 190-byte header, the text, one NUL) and a
// `lastread` file of 16-bit numbers, one per user. The directory is scanned
// once per Open into a bit table of the numbers present. The object owns the
// current message's file stream and text; one thread at a time may use it.
// TFidoHeaderCache, which a caller may lend it, is shared between threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "twGex.h"

// ---------------------------------------------------------------------------
// The stored message header at offset 0 of every message file. In memory it
// holds decoded values in the file's field order; Encode/Decode move it to
// and from the little-endian file bytes. Packed so that the struct has the
// file's size; it is never cast to or from bytes.
#pragma pack(push, 1)
struct TFidoMsgHeader {
  char From[36];  // NUL-terminated, at most 35 characters
  char To[36];
  char Subject[72];    // at most 71 characters
  char DateText[20];   // "05 Jan 99  13:04:09" when written here
  uint16_t TimesRead;  // non-zero marks the message as read
  uint16_t DestNode;
  uint16_t OrigNode;
  uint16_t Cost;
  uint16_t OrigNet;
  uint16_t DestNet;
  uint32_t DateWritten;  // DOS date in the low half, DOS time in the high half
  uint32_t DateArrived;
  uint16_t ReplyTo;
  uint16_t Attribute;
  uint16_t NextReply;
};
#pragma pack(pop)
static_assert(sizeof(TFidoMsgHeader) == 190);
constexpr int32_t kFidoHeaderSize = 190;

void EncodeFidoMsgHeader(const TFidoMsgHeader& h, uint8_t* out);
void DecodeFidoMsgHeader(const uint8_t* in, TFidoMsgHeader& h);

// Message numbers that fit the number table: 1 to kFidoMaxNumber.
constexpr int32_t kFidoTableNumbers = 61440;
constexpr int32_t kFidoMaxNumber = kFidoTableNumbers - 1;

// Parses a stored date text ("05 Jan 99  13:04:09", "Tue  5 Jan 99 13:04",
// "05-01-99 13:04:09"); an unrecognised text gives day 0, month 0, year 2000.
// text need not be NUL-terminated within size bytes.
TMsgDateTime ParseFidoDateText(const char* text, size_t size);

// A bit per message number, as long as the highest number set needs: a
// base of a few messages neither holds nor clears the whole number range.
// Bits past the end read as 0.
class TFidoBitTable {
 public:
  bool Get(int32_t number) const {
    return number >= 0 && static_cast<size_t>(number / 8) < bytes_.size() &&
           ((bytes_[static_cast<size_t>(number / 8)] >> (number % 8)) & 1) != 0;
  }
  // Eight numbers from 8 * index on, as one byte.
  uint8_t Byte(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < bytes_.size() ? bytes_[static_cast<size_t>(index)] : 0;
  }
  // Numbers outside 0 to kFidoMaxNumber are ignored.
  void Set(int32_t number, bool on);
  // Set(number, true) for a number known to lie in 0 to kFidoMaxNumber,
  // without the checks: the listing's loop calls it once per message.
  void SetInRange(int32_t number) {
    const auto index = static_cast<size_t>(number) / 8;
    if (index >= bytes_.size()) bytes_.resize(index + 1);
    bytes_[index] = static_cast<uint8_t>(bytes_[index] | 1u << (static_cast<unsigned>(number) % 8));
  }
  bool Empty() const { return bytes_.empty(); }
  // Every bit 0 again; the storage is kept for the next scan.
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

// What the count of the mail to the user needs of one message file's
// header, remembered by TFidoHeaderCache.
struct TFidoAddressee {
  std::string To;
  std::string From;
  std::string Subject;
  // The charset kludges of the text (TMailSummary::Chrs, Codepage), read
  // only once the message was found addressed to the user.
  std::string Chrs;
  std::string Codepage;
  bool KludgesRead = false;
};

// The headers of message files, remembered between checks in a program
// that checks the same folders again and again (the tray, zebscan
// --follow): a file is read again only when its version (size, times,
// inode) changed. Only the files of the last walk of each folder are kept,
// so the cache holds at most one entry per message a walk looked at.
// Safe to use from several threads.
class TFidoHeaderCache {
 public:
  // True and *out filled when folder's message number was remembered at
  // this version; the entry is kept by the walk under way either way.
  bool Find(const std::string& folder, int32_t number, const TFileVersion& version, TFidoAddressee* out);
  void Store(const std::string& folder, int32_t number, const TFileVersion& version, TFidoAddressee fields);
  // A walk over folder's messages: the entries it neither finds nor stores
  // are dropped at its end.
  void BeginWalk(const std::string& folder);
  void EndWalk(const std::string& folder);
  // Entries held, over all folders.
  size_t Size() const;
  void Clear();

 private:
  struct TEntry {
    TFileVersion Version;
    TFidoAddressee Fields;
    uint32_t Walk = 0;
  };
  struct TFolder {
    uint32_t Walk = 0;
    std::unordered_map<int32_t, TEntry> Entries;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TFolder> folders_;
};

class TFidoBase final : public TMessageBase {
 public:
  // The object keeps its state private; these show it. PrimeHeaderRecord
  // replaces the current message's header record as it is held in memory,
  // for tests that set single fields to see what the header operations make
  // of them; nothing else calls it.
  const TFidoMsgHeader& HeaderRecord() const { return Header; }
  void PrimeHeaderRecord(const TFidoMsgHeader& record) { Header = record; }
  TByteStream* GetMessageFile() const { return MessageFile.get(); }

  TFidoBase() = default;

  // --- opening -------------------------------------------------------------
  // Done: CloseMessage, then Close.
  ~TFidoBase() override;
  // path is a directory; a "/" is appended when missing. errMsgCannotScan
  // when it cannot be listed. Scans the directory into the number table.
  bool Open(const TStr255& path) override;
  // Creates the directory and its missing parents, then scans it.
  bool Create(const TStr255& path) override;
  // The directory has at least one entry (any directory that can be listed
  // has "." and "..").
  bool Exists(const TStr255& path) override;
  // Forgets the path; an open message file stays open.
  void Close() override;

  // --- navigation ----------------------------------------------------------
  // The table's bit; false outside 1 to 61,439.
  bool MessageExists(int32_t number) override;
  // Same results as the base's walk, but numbers that cannot be in the
  // table are never visited one by one.
  void Seek(int32_t number) override;
  void SeekNext() override;
  void SeekPrev() override;
  int32_t GetLocation() override;               // the current number
  void SetLocation(int32_t location) override;  // SetCurrent, no checks

  // --- reading -------------------------------------------------------------
  // Header and text of the current message; the text is everything after
  // the header less the file's last byte. The file stays open.
  // errMsgNoMessage: no such number; errMsgCannotOpen: the file or its text
  // cannot be opened.
  bool OpenMessage() override;
  // Header, then only the kludge lines right after the first text line
  // (or starting it); the text position is left after the copied lines.
  bool OpenMessageHeader() override;
  // errMsgNotOpen when no message file is open.
  bool CloseMessage() override;
  int32_t GetHighest() override;
  int32_t GetCount() override;
  // The table's numbers above mark, counted a byte at a time.
  int32_t CountAbove(int32_t mark) override;

  // --- header fields -------------------------------------------------------
  TStr255 GetFrom() override;
  TStr255 GetTo() override;
  TStr255 GetSubject() override;
  // Net and node from the header (and zone and point where bytes
  // 176-183 hold the FTS-0001 fields instead of two dates), then the kludge
  // lines; a zone still 0 becomes kDefaultZone.
  TAddress GetFromAddress() override;
  TAddress GetToAddress() override;
  void GetFromAndToAddress(TAddress& from, TAddress& to) override;
  // The first 35 (subject: 71) characters and a NUL; the field's
  // bytes after that NUL keep their values.
  void SetFrom(const TStr255& name) override;
  void SetTo(const TStr255& name) override;
  void SetSubject(const TStr255& subject) override;
  // The base's kludges, then the header's net and node fields.
  void SetFromAddress(const TAddress& addr, bool newMsgId) override;
  void SetToAddress(const TAddress& addr) override;
  void SetFromAndToAddress(const TAddress& from, const TAddress& to, bool newMsgId) override;

  // --- attributes and dates ------------------------------------------------
  bool GetAttribute(uint32_t attr) override;
  void SetAttribute(uint32_t attr, bool on) override;
  // From the date text; the packed written date is not read.
  TMsgDateTime GetWrittenDate() override;
  // The packed arrival date; none (all zero) when bytes 176-183 are not
  // two packed dates (or zeros) but the zones and points of FTS-0001.
  TMsgDateTime GetArrivedDate() override;
  // Writes the date text and the packed written date.
  void SetWrittenDate(const TMsgDateTime& when) override;
  void SetArrivedDate(const TMsgDateTime& when) override;

  // --- writing -------------------------------------------------------------
  // Need an open message file (false without one). Header, text and
  // one NUL; the file ends there. A write that fails gives false with errMsgCannotOpen.
  bool WriteMessage() override;
  bool WriteHeader() override;
  // Number GetHighest() + 1 becomes current, with an empty header dated
  // now and a new empty file N.msg. No error code on failure. A new message
  // dropped unwritten (CloseMessage, another CreateMessage, destruction)
  // deletes its still empty file and frees its number.
  bool CreateMessage() override;
  // Deletes the current message's file. Fails (no error code) when the
  // number does not exist, the file cannot be deleted or this object holds
  // it open.
  bool KillMessage() override;

  // --- last-read -----------------------------------------------------------
  // Entry user of `lastread` (found in any case); 0 when missing or short.
  int32_t GetLastRead(int32_t user) override;
  // Stores the low 16 bits; creates `lastread` only when none exists.
  void SetLastRead(int32_t user, int32_t number) override;

  // --- state ---------------------------------------------------------------
  bool IsRead() override;          // times read is not 0
  void SetRead(bool on) override;  // on: times read + 1; off: 0

  // --- personal mail -------------------------------------------------------
  // Reads the header of the selected message's file (on a stream of its
  // own, without a lock) and compares its To field. With a header cache
  // lent (UseHeaderCache), a file whose version the cache knows is only
  // examined, not opened.
  bool IsAddressedTo(const TUserNames& names, TMailSummary* mail) override;
  // The base's walk, with the cache told which files it looked at.
  int32_t CountAddressedTo(int32_t after, const TUserNames& names, int32_t keep,
                           std::vector<TMailSummary>* latest) override;
  // Lends the object a cache of headers for IsAddressedTo (null: none); the
  // cache must outlive the object's use of it.
  void UseHeaderCache(TFidoHeaderCache* cache) { headerCache_ = cache; }

  // The file name under which message number was found (or created), empty
  // when the object knows none.
  std::string FoundName(int32_t number) const;

 private:
  TFidoBitTable NumberTable;  // bit n: number n exists
  int32_t MessageCount = 0;
  int32_t HighestNumber = 0;   // largest number seen; never lowered by a kill
  TStreamPtr MessageFile;      // the current message's file, or none
  TFidoMsgHeader Header = {};  // the current message's header

  // Fills the number table from one listing of the folder; false when the
  // folder cannot be listed.
  bool ScanDirectory();
  void MarkPresent(int32_t number);
  void MarkAbsent(int32_t number);
  // Path + the name the scan found for number, or the formed name N.MSG
  // looked up as ResolveFileName finds it.
  TStr255 MessageFileName(int32_t number) const;
  TStr255 LastReadFileName() const;
  // What OpenMessage and OpenMessageHeader share: the checks, the message
  // file opened and its header read, a new empty text.
  bool OpenMessageFile();
  void HeaderAddresses(TAddress& from, TAddress& to) const;
  void DropNewMessage();

  // The names the scan found (or CreateMessage made), by number. The usual
  // forms "N.msg" and "N.MSG" take one bit each, so that a large area costs
  // no memory per message; any other name is kept whole.
  void SetFoundName(int32_t number, std::string_view name);
  bool HasFoundName(int32_t number) const;
  void ForgetFoundName(int32_t number);
  bool TakeUsualName(const TStr255& name);
  TFidoBitTable lowerNames_;
  TFidoBitTable upperNames_;
  std::unordered_map<int32_t, std::string> otherNames_;
  bool newMessage_ = false;  // MessageFile is a new message's file, not yet written
  int32_t newNumber_ = 0;
  int32_t highestBeforeNew_ = 0;
  TFidoHeaderCache* headerCache_ = nullptr;
};
