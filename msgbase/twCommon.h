// twCommon: the byte-stream and directory-search interfaces of the message
// base library, the factory cells that create them, and the small stateless
// routines every format shares (addresses, dates, CRC-32, strings, paths).
// Nothing here holds a lock; each object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// ---------------------------------------------------------------------------
// Strings

// A byte string of at most 255 bytes. Every way of filling it cuts longer
// input to 255 bytes, so the length rule cannot be broken. The bytes are
// always followed by a NUL, so CStr() is a valid zstring (one that ends at
// the first embedded NUL, if any).
class TStr255 {
 public:
  static constexpr int kMaxLength = 255;

  TStr255() { data_[0] = 0; }
  TStr255(const char* z);                                          // NOLINT: implicit on purpose, like a literal
  TStr255(std::string_view s);                                     // NOLINT
  TStr255(const std::string& s) : TStr255(std::string_view(s)) {}  // NOLINT
  TStr255(const void* bytes, size_t count);

  int Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  const char* Data() const { return data_; }
  const char* CStr() const { return data_; }
  std::string_view View() const { return {data_, length_}; }
  std::string ToString() const { return std::string(data_, length_); }

  // Byte i (0-based); i must be below Length().
  char operator[](int i) const { return data_[i]; }
  uint8_t Byte(int i) const { return static_cast<uint8_t>(data_[i]); }

  // Cuts to at most n bytes (n below 0 gives the empty string).
  void SetLength(int n);
  // Appends as much as fits; the rest is dropped.
  TStr255& Append(std::string_view s);
  TStr255& Append(char c);
  TStr255& operator+=(std::string_view s) { return Append(s); }
  TStr255& operator+=(const TStr255& s) { return Append(s.View()); }
  TStr255& operator+=(const char* s) { return Append(std::string_view(s)); }
  TStr255& operator+=(const std::string& s) { return Append(std::string_view(s)); }
  TStr255& operator+=(char c) { return Append(c); }

  // count bytes from pos (0-based), clipped to the string.
  TStr255 Sub(int pos, int count = kMaxLength) const;
  bool StartsWith(std::string_view prefix) const { return View().starts_with(prefix); }

  friend TStr255 operator+(TStr255 a, std::string_view b) { return a.Append(b); }
  friend TStr255 operator+(TStr255 a, const TStr255& b) { return a.Append(b.View()); }
  friend TStr255 operator+(TStr255 a, const char* b) { return a.Append(b); }
  friend TStr255 operator+(TStr255 a, char b) { return a.Append(b); }
  friend TStr255 operator+(TStr255 a, const std::string& b) { return a.Append(std::string_view(b)); }
  friend bool operator==(const TStr255& a, const TStr255& b) { return a.View() == b.View(); }
  friend bool operator==(const TStr255& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const TStr255& a, const char* b) { return a.View() == std::string_view(b); }
  friend bool operator==(const TStr255& a, const std::string& b) { return a.View() == std::string_view(b); }

 private:
  uint8_t length_ = 0;
  char data_[kMaxLength + 1];
};

// A string of at most 255 bytes, as TStr255 (longer text is cut the same
// way), held in as many bytes as its text needs: for text that is kept in
// great numbers, such as the echotag and path of every area. It reads like
// a TStr255 and turns into one where one is needed.
class TFitStr255 {
 public:
  TFitStr255() = default;
  TFitStr255(const TStr255& s) : text_(s.View()) {}               // NOLINT: implicit on purpose
  TFitStr255(std::string_view s) : TFitStr255(TStr255(s)) {}      // NOLINT
  TFitStr255(const char* z) : TFitStr255(std::string_view(z)) {}  // NOLINT
  TFitStr255(const std::string& s) : TFitStr255(TStr255(s)) {}    // NOLINT
  operator TStr255() const { return TStr255(View()); }            // NOLINT

  int Length() const { return static_cast<int>(text_.size()); }
  bool Empty() const { return text_.empty(); }
  const char* Data() const { return text_.data(); }
  const char* CStr() const { return text_.c_str(); }
  std::string_view View() const { return text_; }
  std::string ToString() const { return text_; }
  char operator[](int i) const { return text_[static_cast<size_t>(i)]; }
  uint8_t Byte(int i) const { return static_cast<uint8_t>(text_[static_cast<size_t>(i)]); }
  TStr255 Sub(int pos, int count = TStr255::kMaxLength) const { return TStr255(*this).Sub(pos, count); }
  bool StartsWith(std::string_view prefix) const { return View().starts_with(prefix); }

  friend TStr255 operator+(const TFitStr255& a, std::string_view b) { return TStr255(a).Append(b); }
  friend TStr255 operator+(const TFitStr255& a, const char* b) { return TStr255(a).Append(b); }
  friend TStr255 operator+(const TFitStr255& a, char b) { return TStr255(a).Append(b); }
  friend bool operator==(const TFitStr255& a, const TFitStr255& b) { return a.text_ == b.text_; }
  friend bool operator==(const TFitStr255& a, const TStr255& b) { return a.View() == b.View(); }
  friend bool operator==(const TFitStr255& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const TFitStr255& a, const char* b) { return a.View() == std::string_view(b); }
  friend bool operator==(const TFitStr255& a, const std::string& b) { return a.View() == std::string_view(b); }

 private:
  std::string text_;
};

// zstring helpers. A zstring is a NUL-terminated byte string in a caller's
// buffer; the sized forms never write more than size bytes, NUL included.
size_t ZLength(const char* s);
// Appends src to the zstring in dst (a buffer of size bytes), cutting src so
// that the result and its NUL fit.
void ZAppend(char* dst, size_t size, const char* src);
void ZAppend(char* dst, size_t size, const char* src, size_t count);
// Case-sensitive comparison of at most n bytes, stopping early at a NUL in
// either string. Returns <0, 0 or >0.
int ZComparePrefix(const char* a, const char* b, size_t n);
// Copies text and a NUL into buffer, which has room for Length() + 1 bytes.
void ToZString(const TStr255& text, char* buffer);
// The whole zstring when shorter than 256 bytes, else its first 255 bytes.
TStr255 FromZString(const char* text);

// Fixed-width text fields of stored records. A field holds its text up to a
// NUL; a field of a broken file may lack the NUL and then ends at its width.
TStr255 FixedFieldText(const char* field, size_t width);
// The first maxLength bytes of text and a NUL (the field has room for
// maxLength + 1); the field's bytes after the NUL are left alone.
void SetFixedFieldText(char* field, const TStr255& text, int maxLength);

// ---------------------------------------------------------------------------
// Little-endian fields of stored records. The byte-wise forms compile to
// single loads and stores and never assume the host's byte order.

inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void StoreU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The one way stored records are encoded and decoded: a cursor walks the
// record's bytes in file order, each call moving it past the field it wrote
// or read.
inline void PutU16LE(uint8_t*& p, uint16_t v) {
  StoreU16LE(p, v);
  p += 2;
}
inline void PutU32LE(uint8_t*& p, uint32_t v) {
  StoreU32LE(p, v);
  p += 4;
}
inline void PutBytes(uint8_t*& p, const void* src, size_t n) {
  std::memcpy(p, src, n);
  p += n;
}
inline uint16_t GetU16LE(const uint8_t*& p) {
  const uint16_t v = LoadU16LE(p);
  p += 2;
  return v;
}
inline uint32_t GetU32LE(const uint8_t*& p) {
  const uint32_t v = LoadU32LE(p);
  p += 4;
  return v;
}
inline void GetBytes(const uint8_t*& p, void* dst, size_t n) {
  std::memcpy(dst, p, n);
  p += n;
}

// An allocator whose containers leave new elements of a plain type
// uninitialised: for buffers that a read fills right after they grow.
template <class T>
struct TNoInitAllocator : std::allocator<T> {
  TNoInitAllocator() = default;
  template <class U>
  TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

// ---------------------------------------------------------------------------
// Fatal end for operations that are still abstract

// Prints "fatal: abstract operation <what> called" to standard error and ends
// the process. Calling an abstract operation is a programming error.
[[noreturn]] void AbstractCall(const char* what);

// ---------------------------------------------------------------------------
// Byte streams

// Stream mode words: the low byte is the open kind, bits 8-15 the sharing.
constexpr int32_t smCreate = 0x0001;
constexpr int32_t smReadWrite = 0x0002;
constexpr int32_t smRead = 0x0004;
constexpr int32_t smWrite = 0x0008;
constexpr int32_t smDenyAll = 0x1000;
constexpr int32_t smDenyWrite = 0x2000;
constexpr int32_t smDenyRead = 0x3000;
constexpr int32_t smDenyNone = 0x4000;
// Added to any open kind: only a regular file is opened; a device, pipe or
// socket under the name fails the open (Status -1). The files of a message
// base are regular files; anything else there is a broken base.
constexpr int32_t smFileOnly = 0x10000;

// The abstract byte stream. Read, Write and Seek report through Status: 0
// after success, -1 when the file could not be opened or created, otherwise
// the system error code of the last failed call. A read at end of file is not
// a failure; it leaves the rest of the buffer untouched.
// Slot order: Done (the destructor), CopyFrom, Read, Write, Seek, GetPos,
// GetSize, Flush, Truncate, ClearError.
class TByteStream {
 public:
  int32_t Status = 0;
  int32_t Mode = 0;
  TStr255 Name;

  TByteStream(const TStr255& name, int32_t mode);
  TByteStream(const TByteStream&) = delete;
  TByteStream& operator=(const TByteStream&) = delete;

  // Done: calls StreamDestroyedHook.
  virtual ~TByteStream();
  // Copies count bytes from source's position to this stream's position, in
  // 1,024-byte chunks. Stops at what source delivered: bytes that were never
  // read are never written. Neither Status is checked; count <= 0 copies
  // nothing.
  virtual void CopyFrom(TByteStream& source, int32_t count);
  virtual void Read(void* buffer, uint16_t count);
  virtual void Write(const void* buffer, uint16_t count);
  // Moves to position, counted from the start.
  virtual void Seek(int32_t position);
  // The position, or -1 on failure; leaves Status alone.
  virtual int32_t GetPos();
  // The size, or -1 on failure; keeps the position (its Seek sets Status).
  virtual int32_t GetSize();
  virtual void Flush();
  // Cuts the stream at the current position; leaves Status alone.
  virtual void Truncate();
  virtual void ClearError();

  // How many bytes the last Read (or ReadBlock) delivered (count, or fewer
  // at the end). Not a slot of the stream: the copy loop uses it so that it
  // never writes bytes that were not read.
  int32_t LastReadCount() const { return lastReadCount_; }
  // Reads count bytes (more than one Read can ask for) from the position,
  // as successive Reads would: it stops at the end or at a failure, and
  // LastReadCount tells how many bytes arrived. Not a slot either; a disk
  // stream reads the whole block with one call.
  virtual void ReadBlock(void* buffer, int32_t count);
  // Replaces the lock the stream holds by the one the sharing bits of
  // sharing ask for (as when opening with them), never waiting. False when
  // that lock cannot be had; the stream then holds none and stays open.
  // Streams without locks (memory) take any sharing: true.
  virtual bool SetSharing(int32_t sharing);

  // Sharing beyond the lock an open takes; not slots of the stream either.
  // LockWrite takes the lock writers of this platform's bases hold while
  // they change a base (exclusive, byte 0), trying again until waitMs have
  // passed; on success the stream's idea of the file's size is read afresh,
  // since other programs may have changed the file meanwhile. UnlockWrite
  // gives that lock up again. ReleaseShare drops the lock the open took, so
  // a reader holds nobody up once it has what it needs. RefreshSize reads
  // the size afresh without a lock. A stream that is no file (memory) has
  // nothing to lock: LockWrite succeeds and the others do nothing.
  virtual bool LockWrite(int32_t waitMs);
  virtual void UnlockWrite();
  virtual void ReleaseShare();
  virtual void RefreshSize();
  // Pushes what was written so far to the disk itself, so that a crash of
  // the machine cannot lose it; false when that failed. Memory: true.
  virtual bool Sync();

 protected:
  int32_t lastReadCount_ = 0;
};

using TStreamPtr = std::unique_ptr<TByteStream>;

// SetSharing(sharing) tried again, as LockWrite is, until waitMs have
// passed: for an open that must wait while a writer holds the base. False
// when the lock could not be had by then; the stream then holds none.
bool WaitForSharing(TByteStream& stream, int32_t sharing, int32_t waitMs);

// Directory search. Name is the found entry without its directory (cut to
// 255 bytes), Attr its attribute bits, Time its local last-write time as a
// packed DOS date (high word) and time (low word), Size its size (low 32
// bits). The fields mean nothing until the first FindFirst.
// Slot order: FindFirst, FindNext, FindClose, Done (the destructor).
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeID = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;

class TDirSearch {
 public:
  TStr255 Name;
  int32_t Attr = 0;
  int32_t Time = 0;
  int32_t Size = 0;
  // Set before FindFirst by a caller that needs the names alone: an entry
  // the listing itself shows to be a regular file is then reported without
  // being examined (Attr faArchive, with faHidden for a dot name; Time and
  // Size 0), saving a system call per entry. The set of names found is the
  // same; other entries are examined as usual.
  bool NamesOnly = false;
  // Set by FindFirst: the directory exists and could be listed, whether or
  // not an entry matched.
  bool Listed = false;

  TDirSearch() = default;
  TDirSearch(const TDirSearch&) = delete;
  TDirSearch& operator=(const TDirSearch&) = delete;

  // pattern is a directory, "/", and a wildcard mask ("*" and "?", matched
  // without regard to case; "*.*" matches every name). Entries with hidden,
  // system, volume or directory bits that mask does not ask for are passed
  // over. True when an entry was found.
  virtual bool FindFirst(const TStr255& pattern, int32_t mask);
  virtual bool FindNext();
  // Releases the search; harmless after a failed FindFirst.
  virtual void FindClose();
  virtual ~TDirSearch();

 private:
  // Fills the public fields from the next entry that passes the name mask
  // and the exclusion mask; false when the listing is exhausted.
  bool NextMatch();
  // Whether a name of the listing passes the name mask.
  bool NameMatches(std::string_view name) const;
  // Closes the listing, if one is open.
  void CloseListing();

  // The next record of the listing, read in blocks; null at its end.
  const struct dirent64* NextEntry();

  static constexpr int kEntriesSize = 32768;
  int dir_ = -1;                     // the open directory, -1 when none
  std::unique_ptr<char[]> entries_;  // the block of records last read
  int entriesLength_ = 0;            // bytes of records in it
  int entriesAt_ = 0;                // the next record
  std::string dirPath_;              // the directory part of the pattern, "/" kept
  std::string mask_;                 // the wildcard part of the pattern
  // How the mask is matched: not at all (empty), every name ("*", "*.*"),
  // by the name's end ("*" and a plain ASCII tail, tail_ in lower case), or
  // as a wildcard pattern.
  enum class TMaskKind : uint8_t { None, All, Tail, Pattern };
  TMaskKind match_ = TMaskKind::None;
  std::string tail_;
  int32_t exclude_ = 0;  // attribute bits that make an entry pass over
};

using TDirSearchPtr = std::unique_ptr<TDirSearch>;

// Factory cells. They end the process until InstallStreams fills them. A
// factory always returns an object; the caller tests Status.
using TNewDiskStreamFunc = TStreamPtr (*)(const TStr255& name, int32_t mode);
using TNewMemStreamFunc = TStreamPtr (*)(int32_t sizeHint);
using TNewDirSearchFunc = TDirSearchPtr (*)();
using TStreamCreatedFunc = void (*)(const TStr255& name, int32_t mode, TByteStream* stream);
using TStreamDestroyedFunc = void (*)(TByteStream* stream);

extern TNewDiskStreamFunc NewDiskStream;
extern TNewMemStreamFunc NewMemStream;
extern TNewDirSearchFunc NewDirSearch;
extern TStreamCreatedFunc StreamCreatedHook;
extern TStreamDestroyedFunc StreamDestroyedHook;

// ---------------------------------------------------------------------------
// Addresses

struct TAddress {
  int32_t zone = 0;
  int32_t net = 0;
  int32_t node = 0;
  int32_t point = 0;
  friend bool operator==(const TAddress&, const TAddress&) = default;
};

TStr255 AddressToText(const TAddress& addr);    // 4D when point != 0, else 3D
TStr255 AddressToText4D(const TAddress& addr);  // zone:net/node.point
TStr255 AddressToText3D(const TAddress& addr);  // zone:net/node
// Parses an address text into addr, changing only the fields the text names.
// False at the first number that cannot be converted (earlier fields keep
// their new values) and for an empty text.
bool TextToAddress(const TStr255& text, TAddress& addr);
void ClearAddress(TAddress& addr);
// -1, 0 or 1, ordering by zone, net, node, point as signed numbers.
int CompareAddress(const TAddress& a, const TAddress& b);

// ---------------------------------------------------------------------------
// Dates

struct TMsgDateTime {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
  uint16_t day = 0;
  uint16_t month = 0;
  uint16_t year = 0;
  friend bool operator==(const TMsgDateTime&, const TMsgDateTime&) = default;
};

// The present local date and time, milliseconds included.
void NowToMsgDateTime(TMsgDateTime& when);
// DOS words. Seconds are stored halved. The conversions leave milliseconds
// as they were.
void MsgDateTimeToDos(const TMsgDateTime& when, uint16_t& time, uint16_t& date);
void DosToMsgDateTime(uint16_t time, uint16_t date, TMsgDateTime& when);
// Date word in bits 0-15, time word in bits 16-31.
void MsgDateTimeToPacked(const TMsgDateTime& when, uint32_t& packed);
void PackedToMsgDateTime(uint32_t packed, TMsgDateTime& when);
int32_t DateToJulianDay(const TMsgDateTime& when);
void JulianDayToDate(int32_t julianDay, uint16_t& year, uint16_t& month, uint16_t& day);
// Local seconds since 1970-01-01 00:00, no zone offset.
void MsgDateTimeToUnix(const TMsgDateTime& when, int32_t& seconds);
void UnixToMsgDateTime(int32_t seconds, TMsgDateTime& when);
// 1-12 for "JAN".."DEC" in any case (whole name only), else 0.
uint16_t MonthFromName(const TStr255& name);
// "Jan".."Dec", or "???".
TStr255 MonthName(uint16_t month);
int32_t YearToTwoDigits(int32_t year);
int32_t TwoDigitsToYear(int32_t year);
// The date text of a stored message, "DD Mon YY  HH:MM:SS" (19 bytes): each
// number as two decimal digits of its value taken as unsigned 16-bit (a
// leading "0" for one digit, more cut to the first two), the month by
// MonthName and the year by YearToTwoDigits.
TStr255 MsgDateTimeToText(const TMsgDateTime& when);

// ---------------------------------------------------------------------------
// Numbers, CRC and serials

TStr255 HexString8(uint32_t value);
// Eight hex digits, unique within the process, changing with the clock.
// Not for concurrent use from several threads.
TStr255 NewMsgIdSerial();
// One step of the reflected CRC-32 (0xEDB88320); no start value, no final
// inversion.
uint32_t Crc32Update(uint8_t byte, uint32_t crc);
// The two case-blind keys an index may file a receiver's name under, so
// that a search for a name compares numbers and reads a header only where
// a key matches. Both see the name's bytes with A-Z lowered.
// The 31-bit shift-and-fold hash: four bits in per byte, the top nibble
// folded back in; the empty name gives 0.
uint32_t NameHash31(const TStr255& name);
// The reflected CRC-32 from 0xFFFFFFFF, without final inversion; the empty
// name gives 0xFFFFFFFF.
uint32_t NameCrc32(const TStr255& name);
uint8_t LowerAscii(uint8_t c);
// a and b equal but for the case of their ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// v without the blanks and tabs around it.
std::string_view TrimBlanks(std::string_view v);
// text with its 26 ASCII small letters made capitals; other bytes unchanged.
TStr255 UpperAscii(const TStr255& text);
TStr255 IntToText(int32_t value);
// Empty text gives 0 and true. Otherwise leading blanks, an optional sign,
// then decimal digits or "$" and hex digits; anything else or a 32-bit
// overflow fails. value is stored even on failure: the signed value of the
// digits before the first bad character (before the digit that overflowed),
// 0 when there were none. Hex may use all 32 bits ("$FFFFFFFF" is -1).
bool TextToInt(const TStr255& text, int32_t& value);
// TextToInt cut to 16 bits; failures are not reported.
void TextToWord(const TStr255& text, uint16_t& value);

// A set of delimiter bytes for ExtractWord.
class TCharSet {
 public:
  TCharSet() = default;
  TCharSet(std::initializer_list<char> chars) {
    for (char c : chars) Add(c);
  }
  void Add(char c) { bits_[static_cast<uint8_t>(c) >> 6] |= uint64_t{1} << (c & 63); }
  bool Has(char c) const { return (bits_[static_cast<uint8_t>(c) >> 6] >> (c & 63)) & 1; }

 private:
  uint64_t bits_[4] = {};
};

// The n-th (1-based) maximal run of bytes not in delimiters; empty when text
// has fewer words.
TStr255 ExtractWord(int n, const TStr255& text, const TCharSet& delimiters);

// ---------------------------------------------------------------------------
// Paths. The separator is "/".

// Makes path absolute against the current directory (links not resolved).
TStr255 ExpandPath(const TStr255& path);
// Everything of the expanded path before its last "/"; empty when none.
TStr255 ExtractDir(const TStr255& path);
// Creates one directory (a trailing "/" dropped unless dir is "/"). Always
// true; whether it exists shows when files are opened there.
bool MakeDir(const TStr255& dir);
// Creates every missing directory of dir. Always true.
bool MakePath(const TStr255& dir);
// True when name, or the same name with its extension (a name without one:
// the whole name) in another case, exists in its directory.
bool ExistsFile(const TStr255& name);
// Deletes the file found as ExistsFile finds it; true on success.
bool EraseFile(const TStr255& name);
// True when a search for dir + "/*.*" with all attributes finds an entry.
bool DirectoryHasEntries(const TStr255& dir);
// The name under which an existing file is found: name itself when it
// exists, else the smallest (byte order) file of its directory whose name
// differs only in the case of its extension (of the whole name when it has
// no extension). Returns name unchanged when neither exists.
TStr255 ResolveFileName(const TStr255& name);
// What tells one version of a regular file from another without reading
// it: a write changes the size or the times, a replacement the inode.
struct TFileVersion {
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  int64_t CtimeNs = 0;
  uint64_t Inode = 0;
  friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};
// The version of the regular file name (exactly that name, links
// followed); false when there is none or it is no regular file.
bool FileVersionOf(const TStr255& name, TFileVersion& version);

// The stem of a base of several files (Squish, JAM): path with a final "."
// added when it has none, so that the extension is appended to it.
TStr255 BasePathWithDot(const TStr255& path);

// The cells behind ExistsFile, EraseFile, ResolveFileName and FileVersionOf, the path
// routines that look at the file system directly rather than through a
// stream or a search. They hold the POSIX forms; an in-memory file set (the
// fuzz targets) puts its own in, beside its stream and search factories.
using TNameTestFunc = bool (*)(const TStr255& name);
using TResolveFileNameFunc = TStr255 (*)(const TStr255& name);
using TFileVersionFunc = bool (*)(const TStr255& name, TFileVersion& version);
extern TNameTestFunc ExistsFileCell;
extern TFileVersionFunc FileVersionCell;
extern TNameTestFunc EraseFileCell;
extern TResolveFileNameFunc ResolveFileNameCell;
