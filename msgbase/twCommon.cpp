// twCommon: the abstract stream, the directory search, the factory cells and
// the common routines. POSIX appears here only in the directory search and
// the path routines; the disk stream lives in twComnD3.

#include "twCommon.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// TStr255

TStr255::TStr255(const char* z) : TStr255(std::string_view(z ? z : "")) {}

TStr255::TStr255(std::string_view s) : TStr255(s.data(), s.size()) {}

// Bytes beyond kMaxLength are dropped silently. Zero bytes inside the text are kept, since the
// length is stored apart; the NUL behind the text serves callers that want a C string. A null
// pointer is accepted when count is 0.
TStr255::TStr255(const void* bytes, size_t count) {
  size_t n = std::min<size_t>(count, kMaxLength);
  if (n > 0) std::memcpy(data_, bytes, n);
  length_ = static_cast<uint8_t>(n);
  data_[n] = 0;
}

// This can only shorten. A length at or above the current one changes nothing, and a negative one
// empties the string.
void TStr255::SetLength(int n) {
  if (n < 0) n = 0;
  if (n < length_) {
    length_ = static_cast<uint8_t>(n);
    data_[n] = 0;
  }
}

// Appends as much as fits and drops the rest without a sign to the caller, who must compare
// lengths if that matters.
TStr255& TStr255::Append(std::string_view s) {
  size_t room = kMaxLength - length_;
  size_t n = std::min(room, s.size());
  // s may point into this string; memmove copes with the overlap.
  if (n > 0) std::memmove(data_ + length_, s.data(), n);
  length_ = static_cast<uint8_t>(length_ + n);
  data_[length_] = 0;
  return *this;
}

TStr255& TStr255::Append(char c) {
  if (length_ < kMaxLength) {
    data_[length_++] = c;
    data_[length_] = 0;
  }
  return *this;
}

TStr255 TStr255::Sub(int pos, int count) const {
  if (pos < 0) pos = 0;
  if (pos >= length_ || count <= 0) return TStr255();
  // Comparing count with what is left, instead of adding it to pos, cannot overflow even for a
  // huge count. Sub(4, 10) of "abcdef" gives "ef".
  int n = std::min(count, length_ - pos);
  return TStr255(data_ + pos, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// zstring helpers

size_t ZLength(const char* s) { return s ? std::strlen(s) : 0; }

void ZAppend(char* dst, size_t size, const char* src) { ZAppend(dst, size, src, ZLength(src)); }

// size is the whole of dst including its NUL, not the room left. With size 8 and "abcde" in dst,
// at most two characters are added. src needs no NUL within its first count bytes, and a null src
// adds nothing.
void ZAppend(char* dst, size_t size, const char* src, size_t count) {
  if (!dst || size == 0) return;
  size_t have = strnlen(dst, size);
  if (have >= size) {
    // No NUL inside the buffer: terminate it rather than run off its end.
    dst[size - 1] = 0;
    return;
  }
  size_t srcLen = src ? strnlen(src, count) : 0;
  size_t n = std::min(srcLen, size - 1 - have);
  if (n > 0) std::memmove(dst + have, src, n);
  dst[have + n] = 0;
}

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII whether or not char is signed.
// A NUL shared by both strings ends the comparison, so nothing behind it is read.
int ZComparePrefix(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t ca = static_cast<uint8_t>(a[i]);
    uint8_t cb = static_cast<uint8_t>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// The buffer must hold Length() + 1 bytes; no size is passed, so that is up to the caller.
void ToZString(const TStr255& text, char* buffer) {
  std::memcpy(buffer, text.Data(), static_cast<size_t>(text.Length()));
  buffer[text.Length()] = 0;
}

TStr255 FromZString(const char* text) {
  if (!text) return TStr255();
  // The scan stops at the most a TStr255 can hold, so longer text is not walked to its end.
  return TStr255(text, strnlen(text, TStr255::kMaxLength));
}

// The field may be filled to its full width without a NUL; the width then ends the text.
TStr255 FixedFieldText(const char* field, size_t width) { return TStr255(field, strnlen(field, width)); }

void SetFixedFieldText(char* field, const TStr255& text, int maxLength) {
  // The field needs maxLength + 1 bytes, because the NUL goes behind the text. A negative limit
  // counts as 0, which also keeps the bounds given to clamp in order. Bytes behind the NUL keep
  // their old content.
  const int n = std::clamp(text.Length(), 0, std::max(maxLength, 0));
  std::memcpy(field, text.Data(), static_cast<size_t>(n));
  field[n] = 0;
}

// ---------------------------------------------------------------------------
// Fatal end

void AbstractCall(const char* what) {
  std::fprintf(stderr, "fatal: abstract operation %s called\n", what ? what : "?");
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------
// TByteStream

TByteStream::TByteStream(const TStr255& name, int32_t mode) : Status(0), Mode(mode), Name(name) {
  // The derived part does not exist yet while this hook runs, so it must not use the stream's
  // operations: calls to Read, GetSize and the like would reach the base versions and abort.
  StreamCreatedHook(name, mode, this);
}

// By now the derived part is gone, so the hook may use the pointer as an identity or read the base
// fields, but must not call the stream's abstract operations.
TByteStream::~TByteStream() { StreamDestroyedHook(this); }

void TByteStream::CopyFrom(TByteStream& source, int32_t count) {
  // Zeroed so that nothing uninitialised can leave even if a source
  // misreports its count.
  uint8_t buffer[1024] = {};
  // Copies from the current position of each stream in pieces of up to 1024 bytes: a count of 2500
  // goes as 1024, 1024 and 452. A count of zero or less does nothing.
  while (count > 0) {
    const int32_t chunk = std::min<int32_t>(count, sizeof buffer);
    source.Read(buffer, static_cast<uint16_t>(chunk));
    const int32_t got = std::clamp<int32_t>(source.LastReadCount(), 0, chunk);
    // Only what the source delivered goes out; a short read ends the copy.
    if (got > 0) Write(buffer, static_cast<uint16_t>(got));
    if (got < chunk) break;
    count -= chunk;
  }
}

void TByteStream::ReadBlock(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // Read takes a 16-bit count, so larger blocks are split: 100000 bytes are read as 65535 and
    // then 34465.
    const int32_t chunk = std::min<int32_t>(count - done, 65535);
    Read(p + done, static_cast<uint16_t>(chunk));
    const int32_t got = std::clamp<int32_t>(LastReadCount(), 0, chunk);
    done += got;
    // A piece that came up short or set Status ends the loop, but the bytes it did deliver are
    // already counted in done.
    if (Status != 0 || got < chunk) break;
  }
  // Replaces the count of the last piece with the total, so that LastReadCount answers for the
  // whole block. Status stays as the last Read left it.
  lastReadCount_ = done;
}

bool TByteStream::SetSharing(int32_t) { return true; }
bool TByteStream::LockWrite(int32_t) { return true; }
void TByteStream::UnlockWrite() {}
void TByteStream::ReleaseShare() {}
void TByteStream::RefreshSize() {}
bool TByteStream::Sync() { return true; }

bool WaitForSharing(TByteStream& stream, int32_t sharing, int32_t waitMs) {
  // The pace of LockWrite: short tries first, then every 20 ms.
  const auto start = std::chrono::steady_clock::now();
  int pauseMs = 1;
  for (;;) {
    if (stream.SetSharing(sharing)) return true;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= waitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(pauseMs, waitMs - waited)));
    pauseMs = std::min(pauseMs * 2, 20);
  }
}

// A derived stream must override each of these that gets called. Those with a result need no
// return statement, because AbstractCall ends the process.
void TByteStream::Read(void*, uint16_t) { AbstractCall("TByteStream.Read"); }
void TByteStream::Write(const void*, uint16_t) { AbstractCall("TByteStream.Write"); }
void TByteStream::Seek(int32_t) { AbstractCall("TByteStream.Seek"); }
int32_t TByteStream::GetPos() { AbstractCall("TByteStream.GetPos"); }
int32_t TByteStream::GetSize() { AbstractCall("TByteStream.GetSize"); }
void TByteStream::Flush() { AbstractCall("TByteStream.Flush"); }
void TByteStream::Truncate() { AbstractCall("TByteStream.Truncate"); }
void TByteStream::ClearError() { AbstractCall("TByteStream.ClearError"); }

// ---------------------------------------------------------------------------
// TDirSearch

namespace {

// DOS packed local time of a file: date word high, time word low. Years
// outside the DOS range are clamped to it.
int32_t DosTimeOf(time_t t) {
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  int year = lt.tm_year + 1900;
  if (year < 1980) return (1 << 5 | 1) << 16;  // 1980-01-01 00:00
  // Only the year is clamped; month, day and time stay. The year field has seven bits, and 2107 -
  // 1980 = 127 fills it.
  if (year > 2107) year = 2107;
  // The year since 1980 sits from bit 9, the month from bit 5 and the day below: 2024-03-15 gives
  // 44 * 512 + 3 * 32 + 15 = 22639. Seconds are stored halved, so odd ones round down.
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
  uint32_t tim = static_cast<uint32_t>(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
  // Dates from 2044 on set the top bit and make the result negative, so times must be compared as
  // unsigned values.
  return static_cast<int32_t>(date << 16 | tim);
}

// "*" and a tail without wildcards, in ASCII (the usual "*.MSG"): matched
// by a comparison of the name's end, case ignored, as the pattern match
// would match it.
bool IsPlainTailMask(std::string_view mask) {
  return mask.size() >= 2 && mask[0] == '*' && mask.find_first_of("*?[\\", 1) == std::string_view::npos &&
         std::all_of(mask.begin(), mask.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// LowerAscii for the loop over every name of a listing, inline.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether name ends in tail (lower case), case ignored.
bool EndsInLowerTail(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  const char* end = name.data() + (name.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if (AsciiLower(end[i]) != tail[i]) return false;
  return true;
}

}  // namespace

bool TDirSearch::FindFirst(const TStr255& pattern, int32_t mask) {
  FindClose();
  exclude_ = ~mask & (faHidden | faSysFile | faVolumeID | faDirectory);
  std::string p = pattern.ToString();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    // assign() rather than "=" from a literal: g++ 12 at -O3 warns falsely
    // (-Wrestrict) about the literal forms.
    dirPath_.assign(1, '.');
    mask_ = p;
  } else {
    dirPath_ = p.substr(0, slash == 0 ? 1 : slash);
    mask_ = p.substr(slash + 1);
  }
  match_ = mask_.empty()                    ? TMaskKind::None
           : mask_ == "*.*" || mask_ == "*" ? TMaskKind::All
           : IsPlainTailMask(mask_)         ? TMaskKind::Tail
                                            : TMaskKind::Pattern;
  // A tail is made lower case once, not for every name of the listing.
  tail_.clear();
  if (match_ == TMaskKind::Tail)
    for (const char c : std::string_view(mask_).substr(1)) tail_ += AsciiLower(c);
  Name = TStr255();
  Attr = 0;
  Time = 0;
  Size = 0;
  // The listing is read straight from the directory's descriptor: no more
  // calls than the names need (opening a listing through the C library
  // also examines the directory).
  do {
    dir_ = ::open(dirPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  } while (dir_ < 0 && errno == EINTR);
  Listed = dir_ >= 0;
  if (dir_ < 0) return false;
  return NextMatch();
}

bool TDirSearch::FindNext() {
  // Covers a call before FindFirst, after FindClose or after a folder that failed to open.
  if (dir_ < 0) return false;
  return NextMatch();
}

// Hands out one record at a time from a buffer that the system fills with many. The pointer leads
// into that buffer, so it holds only until the next call, which may refill it.
const dirent64* TDirSearch::NextEntry() {
  if (entriesAt_ >= entriesLength_) {
    // Allocated at the first need and kept when a search closes, so later searches with the same
    // object reuse it.
    if (!entries_) entries_ = std::make_unique_for_overwrite<char[]>(kEntriesSize);
    ssize_t n;
    do {
      n = ::getdents64(dir_, entries_.get(), kEntriesSize);
    } while (n < 0 && errno == EINTR);
    // Zero is the end of the folder and a negative value an error; both end the listing.
    if (n <= 0) return nullptr;
    entriesLength_ = static_cast<int>(n);
    entriesAt_ = 0;
  }
  const auto* e = reinterpret_cast<const dirent64*>(entries_.get() + entriesAt_);
  const int left = entriesLength_ - entriesAt_;
  // The first test makes sure the fixed fields can be read at all, before d_reclen is looked at.
  // The others keep the record inside the buffer and its length above zero, without which the
  // offset would not advance and the search could loop forever.
  if (left < static_cast<int>(offsetof(dirent64, d_name)) + 1 || e->d_reclen > left ||
      e->d_reclen <= offsetof(dirent64, d_name)) {
    entriesAt_ = entriesLength_;  // not a record the system writes: the listing ends
    return nullptr;
  }
  entriesAt_ += e->d_reclen;
  return e;
}

bool TDirSearch::NameMatches(std::string_view name) const {
  switch (match_) {
    case TMaskKind::None:
      return false;
    case TMaskKind::All:
      return true;
    case TMaskKind::Tail:
      return EndsInLowerTail(name, tail_);
    case TMaskKind::Pattern:
      break;
  }
  return fnmatch(mask_.c_str(), name.data(), FNM_CASEFOLD) == 0;
}

bool TDirSearch::NextMatch() {
  constexpr auto kNameAt = static_cast<int>(offsetof(dirent64, d_name));
  for (;;) {
    const dirent64* e = NextEntry();
    if (!e) return false;
    // The name and its NUL lie within the record (NextEntry checked the
    // record's length); one without is no record the system writes.
    const auto room = static_cast<size_t>(e->d_reclen - kNameAt);
    const std::string_view name(e->d_name, ::strnlen(e->d_name, room));
    if (name.size() == room || name.empty()) return false;
    // The message folder's "*.MSG", name by name, without a call.
    if (match_ == TMaskKind::Tail ? !EndsInLowerTail(name, tail_) : !NameMatches(name)) continue;
    const bool dots = name == "." || name == "..";
    if (NamesOnly && e->d_type == DT_REG) {
      const int32_t attr = faArchive | (name[0] == '.' && !dots ? faHidden : 0);
      if (attr & exclude_) continue;
      Name.SetLength(0);
      Name.Append(name);
      Attr = attr;
      Time = 0;
      Size = 0;
      return true;
    }
    std::string full = dirPath_;
    if (full != "/") full += '/';
    full += name;
    struct stat st;
    // An entry that vanished or cannot be examined (a dangling link) is
    // passed over rather than reported with invented fields.
    if (stat(full.c_str(), &st) != 0) continue;
    int32_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    if (S_ISREG(st.st_mode)) attr |= faArchive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
    if (name[0] == '.' && !dots) attr |= faHidden;
    if (attr & exclude_) continue;
    Name.SetLength(0);
    Name.Append(name);
    Attr = attr;
    Time = DosTimeOf(st.st_mtime);
    Size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu));
    return true;
  }
}

void TDirSearch::FindClose() { CloseListing(); }

void TDirSearch::CloseListing() {
  if (dir_ >= 0) {
    ::close(dir_);
    dir_ = -1;
  }
  // Without this the next search would first hand out records left over from the old folder.
  entriesLength_ = entriesAt_ = 0;
}

TDirSearch::~TDirSearch() {
  // The owner normally closes the search first; this only prevents a leak.
  // Not through FindClose: a destructor must not dispatch to an override.
  CloseListing();
}

// ---------------------------------------------------------------------------
// Factory cells

namespace {

// Starting values of the factory cells: calling one before a real factory is assigned ends the
// program with its name instead of jumping through a null pointer.
TStreamPtr AbstractNewDiskStream(const TStr255&, int32_t) { AbstractCall("NewDiskStream"); }
TStreamPtr AbstractNewMemStream(int32_t) { AbstractCall("NewMemStream"); }
TDirSearchPtr AbstractNewDirSearch() { AbstractCall("NewDirSearch"); }
// Empty hooks let the stream constructor and destructor call through their cells without a null
// test.
void NoStreamCreated(const TStr255&, int32_t, TByteStream*) {}
void NoStreamDestroyed(TByteStream*) {}

}  // namespace

TNewDiskStreamFunc NewDiskStream = AbstractNewDiskStream;
TNewMemStreamFunc NewMemStream = AbstractNewMemStream;
TNewDirSearchFunc NewDirSearch = AbstractNewDirSearch;
TStreamCreatedFunc StreamCreatedHook = NoStreamCreated;
TStreamDestroyedFunc StreamDestroyedHook = NoStreamDestroyed;

// ---------------------------------------------------------------------------
// Addresses

TStr255 AddressToText(const TAddress& addr) { return addr.point != 0 ? AddressToText4D(addr) : AddressToText3D(addr); }

// Writes the point even when it is 0, as in "2:280/5.0"; AddressToText picks the short form in
// that case.
TStr255 AddressToText4D(const TAddress& addr) { return AddressToText3D(addr) + "." + IntToText(addr.point); }

TStr255 AddressToText3D(const TAddress& addr) {
  return IntToText(addr.zone) + ":" + IntToText(addr.net) + "/" + IntToText(addr.node);
}

// Accepts full and partial addresses. Parts that the form cannot carry keep their value in addr,
// so callers can preset defaults: ".7" changes only the point, "280/5" leaves the zone. On
// failure, addr may already be partly changed.
bool TextToAddress(const TStr255& text, TAddress& addr) {
  if (text.Empty()) return false;
  std::string_view t = text.View();
  if (!t.empty() && t[0] == '/') t.remove_prefix(1);
  size_t at = t.find('@');
  if (at != std::string_view::npos) {
    // The domain is cut off and not stored: "2:280/5@name" reads as "2:280/5".
    t = t.substr(0, at);
    if (t.empty()) return false;
  }
  const TStr255 s(t);
  const bool colon = t.find(':') != std::string_view::npos;
  const bool slash = t.find('/') != std::string_view::npos;
  auto field = [](const TStr255& word, int32_t& out) { return TextToInt(word, out); };

  if (colon && slash) {
    const TCharSet d{'.', '/', ':'};
    // A missing word is empty and TextToInt takes that as 0, so "2:280/5" succeeds and sets the
    // point to 0.
    return field(ExtractWord(1, s, d), addr.zone) && field(ExtractWord(2, s, d), addr.net) &&
           field(ExtractWord(3, s, d), addr.node) && field(ExtractWord(4, s, d), addr.point);
  }
  if (colon) {
    const TCharSet d{'.', '/', ':'};
    return field(ExtractWord(1, s, d), addr.zone) && field(ExtractWord(2, s, d), addr.net);
  }
  if (slash) {
    const TCharSet d{'.', '/'};
    // The net is split at the slash alone, so a dot before it stays in the word and fails as a
    // number: "280.3/5" is refused instead of being read as net 280.
    return field(ExtractWord(1, s, TCharSet{'/'}), addr.net) && field(ExtractWord(2, s, d), addr.node) &&
           field(ExtractWord(3, s, d), addr.point);
  }
  if (!t.empty() && t[0] == '.') return field(TStr255(t.substr(1)), addr.point);
  const TCharSet d{'.'};
  return field(ExtractWord(1, s, d), addr.node) && field(ExtractWord(2, s, d), addr.point);
}

void ClearAddress(TAddress& addr) { addr = TAddress{}; }

// Orders by zone, then net, node and point. Values are compared, not subtracted, so extreme ones
// cannot overflow.
int CompareAddress(const TAddress& a, const TAddress& b) {
  const int32_t av[] = {a.zone, a.net, a.node, a.point};
  const int32_t bv[] = {b.zone, b.net, b.node, b.point};
  for (int i = 0; i < 4; ++i)
    if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Dates

void NowToMsgDateTime(TMsgDateTime& when) {
  struct timespec ts;
  // Seconds and milliseconds come from one clock reading, so they belong to the same moment. The
  // fields are local time.
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm lt;
  localtime_r(&ts.tv_sec, &lt);
  when.year = static_cast<uint16_t>(lt.tm_year + 1900);
  when.month = static_cast<uint16_t>(lt.tm_mon + 1);
  when.day = static_cast<uint16_t>(lt.tm_mday);
  when.hour = static_cast<uint16_t>(lt.tm_hour);
  when.minute = static_cast<uint16_t>(lt.tm_min);
  when.second = static_cast<uint16_t>(std::min(lt.tm_sec, 59));  // no leap second
  when.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

void MsgDateTimeToDos(const TMsgDateTime& when, uint16_t& time, uint16_t& date) {
  // The factors place the fields as shifts by 9 and 5 would. Nothing is checked here: the caller
  // must supply a year from 1980 to 2107 and fields in range, or they spill into their neighbours.
  date = static_cast<uint16_t>((when.year - 1980) * 512 + when.month * 32 + when.day);
  // Odd seconds round down: 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28079, which reads back as
  // 13:45:30.
  time = static_cast<uint16_t>(when.hour * 2048 + when.minute * 32 + when.second / 2);
}

void DosToMsgDateTime(uint16_t time, uint16_t date, TMsgDateTime& when) {
  when.year = static_cast<uint16_t>(date / 512 + 1980);
  // The division leaves the year bits above the month, so the mask is needed. The milliseconds of
  // when are not touched.
  when.month = static_cast<uint16_t>((date / 32) & 15);
  when.day = static_cast<uint16_t>(date & 31);
  when.hour = static_cast<uint16_t>(time / 2048);
  when.minute = static_cast<uint16_t>((time / 32) & 63);
  when.second = static_cast<uint16_t>((time & 31) * 2);
}

void MsgDateTimeToPacked(const TMsgDateTime& when, uint32_t& packed) {
  uint16_t time = 0;
  uint16_t date = 0;
  MsgDateTimeToDos(when, time, date);
  // The time is in the high word here, the opposite of the Time field of a directory search, so
  // the two must not be mixed and these values do not sort by date.
  packed = static_cast<uint32_t>(time) << 16 | date;
}

void PackedToMsgDateTime(uint32_t packed, TMsgDateTime& when) {
  DosToMsgDateTime(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF), when);
}

int32_t DateToJulianDay(const TMsgDateTime& when) {
  int64_t year = when.year;
  int64_t month = when.month;
  // The year is taken to start in March, which puts the leap day at its end. January and February
  // become months 13 and 14 of the year before.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int64_t m = month - 3;
  const int64_t c = year / 100;
  const int64_t y = year % 100;
  // 146097 days make 400 years, 1461 make four, and 153 make five months from March. For
  // 1970-01-01 the parts are 693960 + 25202 + 306 + 1 + 1721119 = 2440588, the day number the Unix
  // conversions use as zero.
  return static_cast<int32_t>((c * 146097) / 4 + (y * 1461) / 4 + (153 * m + 2) / 5 + when.day + 1721119);
}

void JulianDayToDate(int32_t julianDay, uint16_t& year, uint16_t& month, uint16_t& day) {
  // The reverse of DateToJulianDay, working in quarter days so that the leap rules come out of
  // whole-number division. Day 2440588 gives c = 19, y = 69 and m = 10.
  const int64_t t = 4 * (static_cast<int64_t>(julianDay) - 1721119) - 1;
  const int64_t c = t / 146097;
  const int64_t d = 4 * ((t % 146097) / 4) + 3;
  int64_t y = d / 1461;
  const int64_t e = 5 * (((d % 1461) + 4) / 4) - 3;
  int64_t m = e / 153;
  // Counted from March, months 10 and 11 are January and February of the next calendar year: y =
  // 69 and m = 10 become 70 and -2, which gives January 1970.
  if (m >= 10) {
    y += 1;
    m -= 12;
  }
  month = static_cast<uint16_t>(m + 3);
  day = static_cast<uint16_t>(((e % 153) + 5) / 5);
  year = static_cast<uint16_t>(100 * c + y);
}

void MsgDateTimeToUnix(const TMsgDateTime& when, int32_t& seconds) {
  // Wraps in 32 bits, as the stored fields do.
  const uint32_t days = static_cast<uint32_t>(DateToJulianDay(when) - 2440588);
  // Takes the fields as they stand, with no time zone applied, and drops the milliseconds.
  const uint32_t s = days * 86400u + when.hour * 3600u + when.minute * 60u + when.second;
  seconds = static_cast<int32_t>(s);
}

void UnixToMsgDateTime(int32_t seconds, TMsgDateTime& when) {
  // Floor division, so that times before 1970 come back as proper dates
  // instead of negative hours.
  int64_t s = seconds;
  int64_t days = s / 86400;
  int64_t rest = s % 86400;
  // Division in C++ rounds towards zero, so -1 first gives day 0 and rest -1. The correction makes
  // it day -1 and 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  JulianDayToDate(static_cast<int32_t>(days + 2440588), when.year, when.month, when.day);
  when.hour = static_cast<uint16_t>(rest / 3600);
  when.minute = static_cast<uint16_t>((rest % 3600) / 60);
  when.second = static_cast<uint16_t>(rest % 60);
}

namespace {

constexpr const char* kMonthUpper[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kMonthName[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Needs exactly the three English letters, in either case; anything else gives 0, which is no
// month.
uint16_t MonthFromName(const TStr255& name) {
  const TStr255 upper = UpperAscii(name);
  for (uint16_t i = 0; i < 12; ++i)
    if (upper == kMonthUpper[i]) return static_cast<uint16_t>(i + 1);
  return 0;
}

TStr255 MonthName(uint16_t month) {
  if (month >= 1 && month <= 12) return TStr255(kMonthName[month - 1]);
  // Three characters as well, so text built with a bad month keeps its width.
  return TStr255("???");
}

// 1999 gives 99 and 2005 gives 5. TwoDigitsToYear reverses this for 1971 to 2070.
int32_t YearToTwoDigits(int32_t year) { return year < 2000 ? year - 1900 : year - 2000; }

// 71 and above belong to the 1900s, 0 to 70 to the 2000s.
int32_t TwoDigitsToYear(int32_t year) { return year > 70 ? year + 1900 : year + 2000; }

namespace {

TStr255 TwoDigits(int32_t value) {
  // The cast keeps a minus sign out of the text. Longer numbers are cut to their first two digits,
  // so the result always has two characters: 5 gives "05", 123 gives "12".
  TStr255 s = IntToText(static_cast<uint16_t>(value));
  if (s.Length() == 1) return TStr255("0") + s;
  s.SetLength(2);
  return s;
}

}  // namespace

TStr255 MsgDateTimeToText(const TMsgDateTime& when) {
  // Each part has a fixed width, so the result is always 19 characters, with two blanks before the
  // time: "05 Mar 24  09:07:30".
  return TwoDigits(when.day) + " " + MonthName(when.month) + " " + TwoDigits(YearToTwoDigits(when.year)) + "  " +
         TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second);
}

// ---------------------------------------------------------------------------
// Numbers, CRC and serials

TStr255 HexString8(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char out[8];
  // Filled from the last digit backwards, so leading zeros remain: 255 gives "000000ff".
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 15];
    value >>= 4;
  }
  return TStr255(out, 8);
}

namespace {

uint32_t lastSerial = 0;

uint32_t SerialFromClock() {
  TMsgDateTime now;
  NowToMsgDateTime(now);
  // Each month counts as 30 days, so 31 January and 1 February of one year give the same sum.
  // Unsigned arithmetic makes the overflow a plain wrap.
  uint32_t v = (now.year + 10u) * 30672000u + now.month * 2592000u + now.day * 86400u + now.hour * 3600u +
               now.minute * 60u + now.second;
  // The low seven bits take the milliseconds modulo 128: 300 becomes 44.
  return v << 7 | (now.milliseconds & 127u);
}

}  // namespace

TStr255 NewMsgIdSerial() {
  uint32_t v = SerialFromClock();
  // The clock value alone repeats (the millisecond part wraps every 128 ms,
  // and some dates share a value), so serials are kept moving forward:
  // a value that is not after the last one handed out becomes its
  // successor. The comparison is modular, so the yearly 32-bit wrap of the
  // clock value still counts as forward.
  if (static_cast<int32_t>(v - lastSerial) <= 0 && lastSerial != 0) v = lastSerial + 1;
  // The successor of 0xFFFFFFFF also wraps to 0 and is moved on to 1 here.
  if (v == 0) v = 1;  // 0 marks "nothing handed out yet"
  lastSerial = v;
  return HexString8(v);
}

namespace {

// Entry i is the CRC of the single byte i, worked out bit by bit from the lowest bit up, as the
// reflected CRC-32 polynomial requires. The table is built at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// Does only the step for one byte. The start value and any final inversion are left to the caller,
// who passes each result into the next call.
uint32_t Crc32Update(uint8_t byte, uint32_t crc) { return kCrcTable[(crc ^ byte) & 255] ^ (crc >> 8); }

uint32_t NameHash31(const TStr255& name) {
  uint32_t h = 0;
  for (int i = 0; i < name.Length(); ++i) {
    h = (h << 4) + LowerAscii(name.Byte(i));
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h |= (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

uint32_t NameCrc32(const TStr255& name) {
  uint32_t crc = 0xFFFFFFFF;
  for (int i = 0; i < name.Length(); ++i) crc = Crc32Update(LowerAscii(name.Byte(i)), crc);
  return crc;
}

// Changes A to Z only, independent of the locale; bytes from 0x80 up pass through unchanged.
uint8_t LowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

TStr255 UpperAscii(const TStr255& text) {
  TStr255 upper;
  for (int i = 0; i < text.Length(); ++i) {
    const char c = text[i];
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return upper;
}

TStr255 IntToText(int32_t value) {
  // The longest value, "-2147483648", takes 11 characters and a NUL, so the output is not cut.
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  return TStr255(buf, static_cast<size_t>(n));
}

// On failure value holds the signed value of the digits before the first
// bad character (for an overflow: before the digit that overflowed), 0 when
// there were none. Hex digits after "$" may fill all 32 bits ("$FFFFFFFF"
// is -1); decimal must fit the signed range.
bool TextToInt(const TStr255& text, int32_t& value) {
  const int n = text.Length();
  // Empty text counts as a valid 0, which TextToAddress relies on for missing parts. Text with
  // only blanks, a sign or "$" fails further down for lack of digits.
  if (n == 0) {
    value = 0;
    return true;
  }
  int i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  }
  // The negative range reaches one further, so "-2147483648" is accepted while "2147483648"
  // overflows.
  const int64_t limit = hex ? 0xFFFFFFFFll : (negative ? 2147483648ll : 2147483647ll);
  const int base = hex ? 16 : 10;
  int64_t acc = 0;
  int digits = 0;
  bool ok = true;
  for (; i < n; ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      ok = false;
      break;
    }
    int64_t next = acc * base + d;
    // Tested before acc is replaced, so acc keeps the digits that fitted: "2147483650" fails with
    // 214748365. The limit also keeps the next product well within 64 bits.
    if (next > limit) {
      ok = false;
      break;
    }
    acc = next;
    ++digits;
  }
  if (digits == 0) ok = false;
  int64_t v = negative ? -acc : acc;
  value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
  return ok;
}

void TextToWord(const TStr255& text, uint16_t& value) {
  int32_t v = 0;
  // The result is ignored on purpose of the return type: bad text gives the digits before the
  // error, and larger numbers keep their low 16 bits. "12x" gives 12 and "70000" gives 4464.
  TextToInt(text, v);
  value = static_cast<uint16_t>(v);
}

// Words count from 1, and a run of delimiters acts as one, so empty words do not exist: word 1 of
// ":/5" is "5". Too large an n gives an empty string.
TStr255 ExtractWord(int n, const TStr255& text, const TCharSet& delimiters) {
  if (n < 1) return TStr255();
  const int len = text.Length();
  int i = 0;
  int word = 0;
  while (i < len) {
    while (i < len && delimiters.Has(text[i])) ++i;
    if (i >= len) break;
    int start = i;
    while (i < len && !delimiters.Has(text[i])) ++i;
    if (++word == n) return text.Sub(start, i - start);
  }
  return TStr255();
}

// ---------------------------------------------------------------------------
// Paths

namespace {

// A name that exists and is not a directory.
bool IsFileEntry(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a file counts and one to a directory or to nothing does not.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(static_cast<uint8_t>(a[i])) != LowerAscii(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// The result points into the caller's characters and is valid only as long as they are.
std::string_view TrimBlanks(std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

// Puts the working directory before a relative path; "." and ".." are not resolved. An empty path
// gives the working directory, and if that cannot be found the path comes back unchanged.
TStr255 ExpandPath(const TStr255& path) {
  if (path.StartsWith("/")) return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string full = cwd;
  if (path.Empty()) return TStr255(full);
  if (full.empty() || full.back() != '/') full += '/';
  full += path.ToString();
  return TStr255(full);
}

TStr255 ExtractDir(const TStr255& path) {
  TStr255 full = ExpandPath(path);
  size_t slash = full.View().rfind('/');
  if (slash == std::string_view::npos) return TStr255();
  // The slash itself is left out: "/m/area" gives "/m", and a file in the root gives an empty
  // string.
  return full.Sub(0, static_cast<int>(slash));
}

bool MakeDir(const TStr255& dir) {
  std::string d = dir.ToString();
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  // The outcome of mkdir is not looked at, so a directory that already exists is no obstacle;
  // MakePath depends on this for its parents.
  if (!d.empty()) mkdir(d.c_str(), 0777);
  return true;
}

bool MakePath(const TStr255& dir) {
  TStr255 full = ExpandPath(dir);
  if (full == "/") return true;
  std::string d = full.ToString();
  if (!d.empty() && d.back() == '/') d.pop_back();
  std::string prefix;
  for (char c : d) {
    // At each slash the part before it is a parent to create: "/a/b/c" makes "/a", then "/a/b",
    // and the call after the loop makes the last one. The leading slash is passed over because
    // prefix is still empty.
    if (c == '/' && !prefix.empty()) MakeDir(TStr255(prefix));
    prefix += c;
  }
  MakeDir(TStr255(d));
  return true;
}

namespace {

// Case forms of an extension tried one by one before a folder is listed.
constexpr size_t kMaxProbedLetters = 3;

TStr255 PosixResolveFileName(const TStr255& name) {
  const std::string path = name.ToString();
  // An exact match wins over any other case. When nothing is found the name also comes back
  // unchanged, so the result alone does not prove that a file exists.
  if (path.empty() || IsFileEntry(path)) return name;
  const size_t slash = path.rfind('/');
  const std::string dirPart = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return name;
  // The part that must match exactly and the part whose case may differ.
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? "" : base.substr(0, dot + 1);
  const std::string ext = dot == std::string::npos ? base : base.substr(dot + 1);

  // A short extension has few case forms: trying them in ascending byte
  // order (capitals sort first) finds the same smallest match as listing
  // the folder, without reading a folder that may hold thousands of files.
  std::vector<size_t> letters;
  for (size_t i = 0; i < ext.size(); ++i) {
    // Setting this bit turns a capital into its small letter, and no other byte lands between a
    // and z by it.
    const char folded = static_cast<char>(ext[i] | 0x20);
    if (folded >= 'a' && folded <= 'z') letters.push_back(i);
  }
  if (letters.size() <= kMaxProbedLetters) {
    std::string probe = dirPart + stem + ext;
    const size_t at = dirPart.size() + stem.size();
    // Each letter doubles the forms, so three give at most eight. For "sqd" they run SQD, SQd, SqD
    // and so on to sqd; without letters the single form is the name itself.
    const size_t forms = size_t{1} << letters.size();
    for (size_t form = 0; form < forms; ++form) {
      for (size_t k = 0; k < letters.size(); ++k) {
        // The first letter is the most significant: a 0 bit is a capital.
        const bool lower = (form >> (letters.size() - 1 - k)) & 1;
        const char c = ext[letters[k]];
        probe[at + letters[k]] = static_cast<char>(lower ? c | 0x20 : c & ~0x20);
      }
      if (IsFileEntry(probe)) return TStr255(probe);
    }
    // Every case form has been tried by now, so listing the folder could find nothing more.
    return name;
  }

  DIR* d = opendir(dirPart.empty() ? "." : dirPart.c_str());
  if (!d) return name;
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.size() != base.size() || !entry.starts_with(stem)) continue;
    if (!EqualsIgnoringCase(entry.substr(stem.size()), ext)) continue;
    // Asks the file system only about names that already match, and passes over directories.
    if (!IsFileEntry(dirPart + std::string(entry))) continue;
    // The smallest matching name, so the choice does not depend on the
    // order in which the directory happens to list its entries.
    if (best.empty() || entry < best) best = entry;
  }
  closedir(d);
  if (best.empty()) return name;
  return TStr255(dirPart + best);
}

bool PosixExistsFile(const TStr255& name) {
  if (name.Empty()) return false;
  // The lookup hands back another name only when it found that file.
  return IsFileEntry(name.ToString()) || !(PosixResolveFileName(name) == name);
}

bool PosixEraseFile(const TStr255& name) {
  if (name.Empty()) return false;
  TStr255 found = PosixResolveFileName(name);
  // Needed because the lookup returns the name itself when it finds nothing; it also refuses
  // directories.
  if (!IsFileEntry(found.ToString())) return false;
  return unlink(found.CStr()) == 0;
}

bool PosixFileVersion(const TStr255& name, TFileVersion& version) {
  struct stat st;
  if (name.Empty() || ::stat(name.CStr(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  version.Size = st.st_size;
  version.MtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  version.CtimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  version.Inode = st.st_ino;
  return true;
}

}  // namespace

TNameTestFunc ExistsFileCell = PosixExistsFile;
TFileVersionFunc FileVersionCell = PosixFileVersion;

bool FileVersionOf(const TStr255& name, TFileVersion& version) { return FileVersionCell(name, version); }
TNameTestFunc EraseFileCell = PosixEraseFile;
TResolveFileNameFunc ResolveFileNameCell = PosixResolveFileName;

TStr255 ResolveFileName(const TStr255& name) { return ResolveFileNameCell(name); }

bool ExistsFile(const TStr255& name) { return ExistsFileCell(name); }

bool EraseFile(const TStr255& name) { return EraseFileCell(name); }

TStr255 BasePathWithDot(const TStr255& path) {
  // A dot already there is kept as the only one, so an extension can be added directly: "/m/area"
  // and "/m/area." both give "/m/area.".
  if (!path.Empty() && path[path.Length() - 1] == '.') return path;
  return path + ".";
}

bool DirectoryHasEntries(const TStr255& dir) {
  TStr255 pattern = dir;
  pattern += dir.View().ends_with("/") ? "*.*" : "/*.*";
  // Made through the cell, so an installed in-memory set answers here as well as the disk.
  TDirSearchPtr search = NewDirSearch();
  bool found = search->FindFirst(pattern, 63);
  search->FindClose();
  return found;
}
