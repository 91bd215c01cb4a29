// zebconfig: zeb.ctl read, written, stamped and read again when it changed
// on disk; the lines Zeb cannot use kept and written back; one lock for
// every writer.
#include "core/zebconfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "core/zebarea.h"
#include "core/zebcharset.h"
#include "core/zebflags.h"
#include "core/zebscreen.h"
#include "core/zebsettings.h"
#include "core/zebstamp.h"
#include "core/zebstate.h"
#include "core/zebtext.h"
#include "core/zebwatch.h"

namespace {

// The identity of zeb.ctl as this process last read or wrote it: device,
// inode, size, modification and change time. The change time catches an
// edit that kept the size and set the modification time back.
using TConfigStamp = TFileStamp;

// Lines of the file that Zeb could not use, as the user wrote them: a bad
// line and the area block it cut short, or an area block that never got
// an echotag and a path. They are written back after the area they
// followed.
struct TKeptBlock {
  size_t AfterArea = 0;  // the number of areas of the file before it
  std::vector<std::string> Lines;
};

// An area as the merge of saves tells areas apart: its type, path and
// echotag, held as two independent 64-bit hashes of them, so that the file
// state of a large list keeps 16 bytes an area, not a copy of its text.
struct TAreaKey {
  uint64_t A = 0;
  uint64_t B = 0;
  friend bool operator==(const TAreaKey&, const TAreaKey&) = default;
};
struct TAreaKeyHash {
  size_t operator()(const TAreaKey& k) const { return static_cast<size_t>(k.A); }
};

TAreaKey AreaKey(const TArea& a) {
  // The type's digit, the path, a LF and the echotag, put together on the
  // stack: both strings are at most 255 bytes.
  char buffer[2 + 2 * TStr255::kMaxLength];
  const std::string_view path = a.Path.View();
  const std::string_view echotag = a.Echotag.View();
  const size_t pathBytes = std::min<size_t>(path.size(), TStr255::kMaxLength);
  const size_t echotagBytes = std::min<size_t>(echotag.size(), TStr255::kMaxLength);
  buffer[0] = static_cast<char>('0' + a.BaseType);
  std::memcpy(buffer + 1, path.data(), pathBytes);
  buffer[1 + pathBytes] = '\n';
  std::memcpy(buffer + 2 + pathBytes, echotag.data(), echotagBytes);
  const std::string_view text(buffer, 2 + pathBytes + echotagBytes);
  TAreaKey key;
  key.A = std::hash<std::string_view>()(text);
  // A second hash of another make than the library's: eight bytes a step,
  // each step a bijection of the state (an odd multiplier, then the high
  // half folded down), so that no difference between two texts cancels
  // out; the length and a final mix last.
  uint64_t b = 14695981039346656037ULL;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    b = (b ^ word) * 0x9e3779b97f4a7c15ULL;
    b ^= b >> 32;
  }
  uint64_t rest = 0;
  std::memcpy(&rest, text.data() + at, text.size() - at);
  b = (b ^ rest) * 0x9e3779b97f4a7c15ULL;
  b ^= b >> 32;
  b ^= text.size();
  b = (b ^ (b >> 33)) * 0xff51afd7ed558ccdULL;
  b = (b ^ (b >> 33)) * 0xc4ceb9fe1a85ec53ULL;
  key.B = b ^ (b >> 33);
  return key;
}

// A file as read, apart from the process state.
struct TConfigImage {
  TSettings Settings;
  TAreaList Areas;
  std::vector<TKeptBlock> Kept;
  std::string Tail;  // Ctrl-Z and the bytes after it, when there are any
  bool Lf = false;   // lines end in LF alone, not CR LF
  std::vector<std::string> Errors;
  std::vector<int> UnwatchedLines;  // the first bad line of each area not watched
};

// The file as this process last read or wrote it; the base of the merge
// with a file another program saved meanwhile. Guarded by AreaListMutex,
// as are the stamp and the pinning.
struct TFileState {
  std::vector<TKeptBlock> Kept;
  std::vector<TAreaKey> AreaKeys;  // the file's areas, in order
  TSettings Settings;
  std::string Tail;
  bool Lf = false;

  // Whether line (blanks trimmed) is one of the kept lines.
  bool KeptLine(std::string_view line) const {
    for (const TKeptBlock& block : Kept)
      for (const std::string& kept : block.Lines)
        if (TrimBlanks(kept) == line) return true;
    return false;
  }
};

std::string stampedFile;
TConfigStamp stamp;
TFileState fileState;
int areasPinned = 0;

void Stamp(const std::string& fileName, const TConfigStamp& s) {
  stampedFile = fileName;
  stamp = s;
}

bool SameStamp(const std::string& fileName, const TConfigStamp& s) { return stampedFile == fileName && s == stamp; }

std::vector<TAreaKey> AreaKeys(const TAreaList& list) {
  std::vector<TAreaKey> keys;
  keys.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) keys.push_back(AreaKey(list.At(i)));
  return keys;
}

void AppendCopies(TAreaList& to, const TAreaList& from) {
  for (int i = 0; i < from.Count(); ++i) to.Append(from.KeyAt(i), std::make_unique<TArea>(from.At(i)));
}

}  // namespace

void ForgetConfigStamp() {
  Stamp("", TConfigStamp());
  fileState = TFileState();
  areasPinned = 0;
  NoteUnwatched({}, {});
}

namespace {

// The areas the file holds but Zeb does not watch, for the tray hint; a
// lock of its own, so that the hint never waits for a scan.
std::mutex unwatchedMutex;
std::vector<int> unwatchedLines;
std::string unwatchedFile;

}  // namespace

void NoteUnwatched(std::vector<int> lines, const std::string& fileName) {
  std::lock_guard<std::mutex> lock(unwatchedMutex);
  unwatchedLines = std::move(lines);
  const size_t slash = fileName.rfind('/');
  unwatchedFile = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string BadLinesBox(const std::vector<std::string>& errors) {
  std::string text;
  for (size_t i = 0; i < errors.size() && i < kMaxBoxLines; ++i) text += (i > 0 ? "\n" : "") + errors[i];
  if (errors.size() > kMaxBoxLines) {
    const size_t more = errors.size() - kMaxBoxLines;
    text += "\nand " + std::to_string(more) + (more == 1 ? " more line" : " more lines") + " Zeb cannot use";
  }
  return text;
}

std::string UnwatchedHint() {
  std::lock_guard<std::mutex> lock(unwatchedMutex);
  if (unwatchedLines.empty()) return {};
  const size_t n = unwatchedLines.size();
  // A few line numbers say where to look; the rest only how many.
  constexpr size_t kNamed = 5;
  std::string lines;
  for (size_t i = 0; i < n && i < kNamed; ++i) lines += (i > 0 ? ", " : "") + std::to_string(unwatchedLines[i]);
  if (n > kNamed) lines += TranslateText("Hint", " and more");
  if (n == 1) return FillIn(TranslateText("Hint", "1 area not watched: %1 line %2."), {unwatchedFile, lines});
  const int count = static_cast<int>(std::min<size_t>(n, INT32_MAX));
  return FillIn(TranslateText("Hint", "%n areas not watched: %1 lines %2.", nullptr, count), {unwatchedFile, lines});
}

// ---------------------------------------------------------------------------
// Opening and reading the file

namespace {

// Opens name without waiting (a FIFO or a device in its place never
// blocks) and checks what was opened: a regular file of a sane size. -1
// with problem (and errno in error) otherwise.
int OpenRegular(const std::string& name, int flags, struct stat& st, std::string& problem, int& error) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    problem = std::strerror(error);
    return -1;
  }
  error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    problem = std::strerror(error);
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
    problem = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
    problem = "not a regular file";
  } else if (st.st_size > kMaxConfigFileSize) {
    error = EFBIG;
    problem = "larger than 16 MiB";
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole file from its start, at most limit bytes.
bool ReadWhole(int fd, std::string& bytes, std::string& problem, int64_t limit = kMaxConfigFileSize,
               off_t expected = 0) {
  bytes.clear();
  // The size the file had a moment ago, so that the text is not copied as
  // it grows; never more than the limit.
  if (expected > 0) bytes.reserve(static_cast<size_t>(std::min<int64_t>(expected, limit)));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(limit)) {
      problem = "larger than 16 MiB";
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Waits for an flock at most timeout; true when it is held, or when the
// file system has no such locks (nothing to serialise with, then).
bool WaitForLock(int fd, int operation, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool FirstRun = false;

// ---------------------------------------------------------------------------
// Parsing: lines, the keyword table and the area blocks

namespace {

std::string Quoted(std::string_view v) { return "\"" + std::string(v) + "\""; }

constexpr char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether word is name, ASCII letters in any case.
bool IsWord(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (FoldAscii(word[i]) != FoldAscii(name[i])) return false;
  return true;
}

// The blanks around a line or a value: spaces and tabs.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
std::string_view Trimmed(std::string_view v) {
  size_t from = 0;
  size_t to = v.size();
  while (from < to && IsBlank(v[from])) ++from;
  while (to > from && IsBlank(v[to - 1])) --to;
  return {v.data() + from, to - from};
}

// A whole decimal number with an optional sign that fits 32 bits.
bool ParseWholeNumber(std::string_view v, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size()) return false;
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
    if (n > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  value = static_cast<int32_t>(n);
  return true;
}

int32_t SettingValue(std::string_view text, int32_t fallback, int32_t minimum) {
  int32_t n = 0;
  if (!ParseWholeNumber(text, n)) n = fallback;
  return n < minimum ? minimum : n;
}

// The reader's state: the image being filled and the area block being
// read. A block begins at an Area line and ends at the next one; Path and
// Type are kept from block to block (a block without its own lines inherits
// them).
struct TReadState {
  explicit TReadState(TConfigImage& image) : Image(image) {}

  // Echotag, Path and Lines point into the text being read, which outlives
  // the state: a block's lines are copied only when the block is kept.
  // Every line is at most kMaxConfigLine bytes, so a value always fits
  // the area's 255-byte strings.
  TConfigImage& Image;
  std::string_view Echotag;
  std::string_view Path;
  TBaseType Type = btSquish;
  bool InArea = false;                  // an Area line began the block
  bool Cut = false;                     // a bad line cut the block short
  bool HeadBad = false;                 // a bad line before the first Area line
  std::vector<std::string_view> Lines;  // the block's lines as written
};

// One keyword of zeb.ctl. A setting's row names its field and how its
// value is written; reading, writing, the default (the field's own in
// TSettings), the merge of saves, the tests and the fuzz dictionary all go
// by the rows. Read takes the value (blanks around it removed) and returns
// an error text, quoting the value as written, when it cannot use it.
// Write appends the keyword's lines for the settings: nothing while the
// field holds its default, unless the keyword is always written. The area
// keywords have no Write (the areas are written on their own).
struct TKeyword {
  const char* Name;  // as written; read in any case
  TKeywordKind Kind;
  std::string (*Read)(const TKeyword&, TReadState&, std::string_view value);
  void (*Write)(const TKeyword&, const TSettings&, std::string& text);
  int32_t Minimum = 0;  // Number: the least value taken
  bool Always = false;  // Number: written at its default too
  // Choice: the word of each value of the field ("" for none); Text
  // with Accepts: some values it accepts (for the tests and the fuzzer).
  std::span<const char* const> Words{};
  bool (*Accepts)(std::string_view) = nullptr;        // Text: whether a value can be used
  std::string (*Default)(const TKeyword&) = nullptr;  // the value of the field's default, as written
};

void AddLine(std::string& text, const char* keyword, std::string_view value) {
  text += keyword;
  text += ' ';
  text += value;
  text += "\r\n";
}

const TSettings& Defaults() {
  static const TSettings defaults;
  return defaults;
}

// The field a row is about: a member of TSettings, or a member of one.
template <auto... Path>
auto& FieldOf(TSettings& s) {
  return (s.*....*Path);
}
template <auto... Path>
const auto& FieldOf(const TSettings& s) {
  return (s.*....*Path);
}

std::string UnknownValue(const TKeyword& k, std::string_view v) {
  return "unknown " + UpperAscii(TStr255(k.Name)).ToString() + " value " + Quoted(v);
}

// A whole number; one that cannot be read is the default, one below the
// minimum the minimum.
template <auto... Path>
std::string ReadNumber(const TKeyword& k, TReadState& s, std::string_view v) {
  FieldOf<Path...>(s.Image.Settings) = SettingValue(v, FieldOf<Path...>(Defaults()), k.Minimum);
  return {};
}
template <auto... Path>
void WriteNumber(const TKeyword& k, const TSettings& s, std::string& text) {
  const int32_t n = FieldOf<Path...>(s);
  if (k.Always || n != FieldOf<Path...>(Defaults())) AddLine(text, k.Name, std::to_string(n));
}

// One of the row's words, in any case; the field holds its place.
template <auto... Path>
std::string ReadChoice(const TKeyword& k, TReadState& s, std::string_view v) {
  auto& field = FieldOf<Path...>(s.Image.Settings);
  for (size_t i = 0; i < k.Words.size(); ++i) {
    if (*k.Words[i] != '\0' && EqualsIgnoringCase(v, k.Words[i])) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(i);
      return {};
    }
  }
  return UnknownValue(k, v);
}
template <auto... Path>
void WriteChoice(const TKeyword& k, const TSettings& s, std::string& text) {
  const auto value = FieldOf<Path...>(s);
  const auto index = static_cast<size_t>(value);
  if (value != FieldOf<Path...>(Defaults()) && index < k.Words.size()) AddLine(text, k.Name, k.Words[index]);
}

// Text as written, empty by default.
std::string_view TextOf(const std::string& t) { return t; }
std::string_view TextOf(const TStr255& t) { return t.View(); }

template <auto... Path>
std::string ReadText(const TKeyword& k, TReadState& s, std::string_view v) {
  if (k.Accepts && !k.Accepts(v)) return UnknownValue(k, v);
  FieldOf<Path...>(s.Image.Settings) = v;
  return {};
}
template <auto... Path>
void WriteText(const TKeyword& k, const TSettings& s, std::string& text) {
  const std::string_view value = TextOf(FieldOf<Path...>(s));
  if (!value.empty()) AddLine(text, k.Name, value);
}

// One line per entry of a list; an empty value adds none.
template <auto... Path>
std::string ReadList(const TKeyword&, TReadState& s, std::string_view v) {
  if (!v.empty()) FieldOf<Path...>(s.Image.Settings).push_back(TStr255(v));
  return {};
}
template <auto... Path>
void WriteList(const TKeyword& k, const TSettings& s, std::string& text) {
  for (const TStr255& entry : FieldOf<Path...>(s)) AddLine(text, k.Name, entry.View());
}

template <auto... Path>
std::string NumberDefault(const TKeyword&) {
  return std::to_string(FieldOf<Path...>(Defaults()));
}
template <auto... Path>
std::string ChoiceDefault(const TKeyword& k) {
  const auto index = static_cast<size_t>(FieldOf<Path...>(Defaults()));
  return index < k.Words.size() ? k.Words[index] : "";
}
template <auto... Path>
std::string TextDefault(const TKeyword&) {
  return std::string(TextOf(FieldOf<Path...>(Defaults())));
}
std::string NoDefault(const TKeyword&) { return {}; }

// The rows of the table, one for each kind of setting.
template <auto... Path>
constexpr TKeyword Number(const char* name, int32_t minimum, bool always) {
  return {name,    TKeywordKind::Number,  ReadNumber<Path...>, WriteNumber<Path...>, minimum, always, {},
          nullptr, NumberDefault<Path...>};
}
template <auto... Path>
constexpr TKeyword Choice(const char* name, std::span<const char* const> words) {
  return {name,    TKeywordKind::Choice,  ReadChoice<Path...>, WriteChoice<Path...>, 0, false, words,
          nullptr, ChoiceDefault<Path...>};
}
template <auto... Path>
constexpr TKeyword Text(const char* name, bool (*accepts)(std::string_view) = nullptr,
                        std::span<const char* const> accepted = {}) {
  return {name,  TKeywordKind::Text, ReadText<Path...>, WriteText<Path...>,  0,
          false, accepted,           accepts,           TextDefault<Path...>};
}
template <auto... Path>
constexpr TKeyword List(const char* name) {
  return {name, TKeywordKind::List, ReadList<Path...>, WriteList<Path...>, 0, false, {}, nullptr, NoDefault};
}

constexpr const char* kNoYes[] = {"No", "Yes"};
constexpr const char* kJamMarks[] = {"Jlr", "Sql"};
// The values of PopupCorner, as written; TPopupCorner::Unset has none.
constexpr const char* kCornerNames[] = {"", "TopRight", "TopLeft", "BottomRight", "BottomLeft"};

// A name the converter does not know would decode every message wrongly:
// the line is one Zeb cannot use, and CP437 stays.
bool KnownCharset(std::string_view v) { return !CharsetConverterName(v).empty(); }
constexpr const char* kSomeCharsets[] = {"CP866", "LATIN-1"};

void FinishBlock(TReadState& s);

std::string ReadArea(const TKeyword&, TReadState& s, std::string_view v) {
  FinishBlock(s);
  s.InArea = true;
  s.Echotag = v;
  if (v.empty()) return "the Area line has no echotag";
  return {};
}

std::string ReadPath(const TKeyword&, TReadState& s, std::string_view v) {
  s.Path = v;
  return {};
}

std::string ReadType(const TKeyword& k, TReadState& s, std::string_view v) {
  const TBaseFormat* format = FormatByConfigWord(v);
  if (!format) return UnknownValue(k, v);
  s.Type = BaseTypeOf(*format);
  return {};
}

constexpr bool kAlways = true;
// The words of the Type line, for the tests and the fuzzer: the format
// table's, in its order (a test holds them to it).
constexpr const char* kTypeWords[] = {"Squish", "Jam", "MSG"};

// The settings in the order they are written, then the area keywords.
const TKeyword kKeywords[] = {
    Number<&TSettings::CheckingInterval>("CheckingInterval", kMinCheckingInterval, kAlways),
    Number<&TSettings::PopupBoxWidth>("PopupBoxWidth", kMinPopupBoxSide, kAlways),
    Number<&TSettings::PopupBoxHeight>("PopupBoxHeight", kMinPopupBoxSide, kAlways),
    Choice<&TSettings::Notify>("Notify", kNoYes),
    Text<&TSettings::ReaderCommand>("ReaderCommand"),
    Text<&TSettings::NewMailCommand>("NewMailCommand"),
    Text<&TSettings::User, &TLastReadUser::Name>("UserName"),
    Number<&TSettings::User, &TLastReadUser::Number>("UserNumber", 0, !kAlways),
    Choice<&TSettings::User, &TLastReadUser::JamSql>("JamLastRead", kJamMarks),
    List<&TSettings::User, &TLastReadUser::Aliases>("UserAlias"),
    Choice<&TSettings::IconCount>("IconCount", kNoYes),
    Text<&TSettings::DefaultCharset>("DefaultCharset", KnownCharset, kSomeCharsets),
    Choice<&TSettings::Corner>("PopupCorner", kCornerNames),
    {"Area", TKeywordKind::Area, ReadArea, nullptr, 0, false, {}, nullptr, NoDefault},
    {"Path", TKeywordKind::Area, ReadPath, nullptr, 0, false, {}, nullptr, NoDefault},
    {"Type", TKeywordKind::Area, ReadType, nullptr, 0, false, kTypeWords, nullptr, NoDefault},
};

// Each keyword's length and folded first letter: a line's word is compared
// in full only with the keywords it could be.
struct TKeywordHead {
  size_t Length = 0;
  char First = 0;
};
const std::array<TKeywordHead, std::size(kKeywords)> kKeywordHeads = [] {
  std::array<TKeywordHead, std::size(kKeywords)> heads{};
  for (size_t i = 0; i < heads.size(); ++i)
    heads[i] = {std::strlen(kKeywords[i].Name), FoldAscii(kKeywords[i].Name[0])};
  return heads;
}();

const TKeyword* FindKeyword(std::string_view word) {
  if (word.empty()) return nullptr;
  const char first = FoldAscii(word[0]);
  for (size_t i = 0; i < kKeywordHeads.size(); ++i)
    if (kKeywordHeads[i].Length == word.size() && kKeywordHeads[i].First == first &&
        IsWord(word, {kKeywords[i].Name, kKeywordHeads[i].Length}))
      return &kKeywords[i];
  return nullptr;
}

void KeepBlock(TReadState& s) {
  while (!s.Lines.empty() && TrimBlanks(s.Lines.back()).empty()) s.Lines.pop_back();
  if (!s.Lines.empty())
    s.Image.Kept.push_back(
        {static_cast<size_t>(s.Image.Areas.Count()), std::vector<std::string>(s.Lines.begin(), s.Lines.end())});
  s.Lines.clear();
}

// At an Area line and at the end of the text: a whole block becomes an
// area; one that a bad line cut short, or that has no echotag or no path,
// is kept as it was written. Before the first Area line the valid Path and
// Type lines belong to the first block, unless a bad line is among them.
void FinishBlock(TReadState& s) {
  if (!s.InArea) {
    if (s.HeadBad) KeepBlock(s);
  } else if (!s.Cut && !s.Echotag.empty() && !s.Path.empty()) {
    auto area = std::make_unique<TArea>(s.Echotag, s.Type, s.Path);
    const TArea* made = area.get();
    s.Image.Areas.Append(made->Echotag, std::move(area));
    s.Lines.clear();
  } else {
    KeepBlock(s);
  }
  s.Echotag = {};
  s.Cut = false;
  s.HeadBad = false;
}

std::string LongLineText(std::string_view line) {
  return "the line is longer than " + std::to_string(TStr255::kMaxLength) +
         " bytes: " + Quoted(std::string(line.substr(0, 40)) + "...");
}

void ReadLine(TReadState& s, std::string_view raw, int lineNumber, const std::string& fileName) {
  const std::string_view line = Trimmed(raw);
  if (line.empty()) {
    if (s.InArea) s.Lines.emplace_back(raw);
    return;
  }
  const TKeyword* keyword = nullptr;
  std::string error;
  if (line.size() > static_cast<size_t>(TStr255::kMaxLength)) {
    error = LongLineText(line);
  } else if (lineNumber == 1 && line.starts_with("\xef\xbb\xbf")) {
    // A UTF-8 byte-order mark glued to the first keyword: said as such
    // rather than as an unknown keyword of three odd bytes.
    error = "the file begins with a byte-order mark, which Zeb does not read: save it without one";
  } else {
    // The keyword is short: look for its end from the front rather than
    // searching the whole line for each kind of blank.
    size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    const std::string_view word(line.data(), blank);
    keyword = FindKeyword(word);
    if (!keyword)
      error = "unknown keyword " + Quoted(word);
    else
      error = keyword->Read(*keyword, s, Trimmed(std::string_view(line.data() + blank, line.size() - blank)));
  }
  if (error.empty()) {
    // A setting is written from memory; an area line stays with its block.
    if (keyword && !keyword->Write) s.Lines.emplace_back(raw);
    return;
  }
  s.Lines.emplace_back(raw);
  if (s.InArea && !s.Cut && !s.Echotag.empty()) s.Image.UnwatchedLines.push_back(lineNumber);
  (s.InArea ? s.Cut : s.HeadBad) = true;
  std::string text = fileName + "(" + std::to_string(lineNumber) + "): " + error;
  if (s.InArea && !s.Echotag.empty())
    text += ": the area " + std::string(s.Echotag) + " is not watched until this line is mended";
  s.Image.Errors.push_back(PrintableText(text));
}

// The text: a line ends at CR (a LF right after it belongs to the same
// line end) or at a lone LF, as hand-edited files have them; Ctrl-Z ends
// the text. Every line, blank or not, counts for the line numbers.
void ParseConfig(std::string_view bytes, const std::string& fileName, TConfigImage& image) {
  const size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos && bytes.size() - end > 1) image.Tail = bytes.substr(end);
  const std::string_view text = bytes.substr(0, end);
  // The file keeps the line ends it has: those of its first line.
  // The next CR and the next LF at or after the line being read, each
  // looked for again only once the reading has passed it: one pass over
  // the text for each, whatever the line ends.
  size_t nextCr = text.find('\r');
  size_t nextLf = text.find('\n');
  image.Lf = nextLf < nextCr;
  TReadState s(image);
  int lineNumber = 0;
  for (size_t i = 0; i < text.size();) {
    if (nextCr < i) nextCr = text.find('\r', i);
    if (nextLf < i) nextLf = text.find('\n', i);
    const size_t lineEnd = std::min(nextCr, nextLf);
    ReadLine(s, std::string_view(text.data() + i, std::min(lineEnd, text.size()) - i), ++lineNumber, fileName);
    if (lineEnd == std::string_view::npos) break;
    i = lineEnd + 1;
    if (text[lineEnd] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  FinishBlock(s);
  KeepBlock(s);  // Path and Type lines of a file without any area
  // The list is kept as long as the file is watched: no room to grow.
  image.Areas.ShrinkToFit();
}

enum class TLoad { Read, Missing, Unreadable, Busy };

void ReplayUnfinishedRewrite(const std::string& fileName);
bool JournalledText(const struct stat& st, const std::string& fileName, std::string& text);

int64_t QuietForMs(const TConfigStamp& st);

// Reads an open file into image; Busy when the file changed while it was
// read (its stamp before and after differ) or, with quietOnly, when what
// was read had been written less than the settle time before.
TLoad LoadOpen(int fd, const std::string& fileName, TConfigImage& image, TConfigStamp& st, std::string& problem,
               bool quietOnly = false) {
  struct stat before, after;
  std::string bytes;
  if (::fstat(fd, &before) != 0 || !ReadWhole(fd, bytes, problem, kMaxConfigFileSize, before.st_size)) {
    if (problem.empty()) problem = std::strerror(errno);
    return TLoad::Unreadable;
  }
  if (::fstat(fd, &after) != 0 || !(FileStampOf(before) == FileStampOf(after))) return TLoad::Busy;
  if (quietOnly && QuietForMs(FileStampOf(after)) < kSettleMs) return TLoad::Busy;
  st = FileStampOf(after);
  ParseConfig(bytes, fileName, image);
  return TLoad::Read;
}

// Opens and reads fileName. Busy also while a Zeb program writes it
// (unless settledOnly is false: then whatever is there is read).
TLoad Load(const std::string& fileName, TConfigImage& image, TConfigStamp& st, std::string& problem,
           bool settledOnly = true, bool quietOnly = false) {
  ReplayUnfinishedRewrite(fileName);
  struct stat opened;
  int error = 0;
  const int fd = OpenRegular(fileName, O_RDONLY, opened, problem, error);
  if (fd < 0) return error == ENOENT ? TLoad::Missing : TLoad::Unreadable;
  TLoad result = TLoad::Busy;
  if (!settledOnly || ::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    const TSettings start = image.Settings;
    result = LoadOpen(fd, fileName, image, st, problem, quietOnly);
    if (result == TLoad::Busy && !settledOnly) {
      image = TConfigImage();
      image.Settings = start;
      struct stat now;
      std::string bytes;
      if (::fstat(fd, &now) == 0 && ReadWhole(fd, bytes, problem)) {
        // A rewrite in place still at work: its journal has the new text.
        JournalledText(now, fileName, bytes);
        ParseConfig(bytes, fileName, image);
        st = TConfigStamp();  // never the file's: the next check reads it again
        result = TLoad::Read;
      } else {
        result = TLoad::Unreadable;
      }
    }
  }
  ::close(fd);
  return result;
}

// The image replaces (or, for ReadConfig, joins) the process state. The
// caller holds AreaListMutex.
void TakeImage(TConfigImage& image, const std::string& fileName, const TConfigStamp& st, bool replaceAreas) {
  Core().Settings.Put(image.Settings);
  fileState.Settings = image.Settings;
  fileState.AreaKeys = AreaKeys(image.Areas);
  fileState.Kept = std::move(image.Kept);
  fileState.Tail = std::move(image.Tail);
  NoteUnwatched(std::move(image.UnwatchedLines), fileName);
  fileState.Lf = image.Lf;
  // Joining an empty list takes the image's areas as they are: a copy
  // of a large list would leave its size in freed memory.
  if (replaceAreas || Areas.Count() == 0)
    Areas = std::move(image.Areas);
  else
    AppendCopies(Areas, image.Areas);
  Stamp(fileName, st);
}

}  // namespace

void ReadConfig(const std::string& fileName) {
  TConfigImage image;
  TConfigStamp st;
  std::string problem;
  TLoad result = TLoad::Busy;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    image.Settings = Core().Settings.Get();
  }
  const TSettings start = image.Settings;
  // A save by another Zeb program ends within moments; a file that keeps
  // changing is taken as it is, and read again at the next check.
  for (int attempt = 0; attempt < 100 && result == TLoad::Busy; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    image = TConfigImage();
    image.Settings = start;
    result = Load(fileName, image, st, problem);
  }
  if (result == TLoad::Busy) {
    image = TConfigImage();
    image.Settings = start;
    result = Load(fileName, image, st, problem, false);
  }
  if (result != TLoad::Read) {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Stamp(fileName, TConfigStamp());
    FirstRun = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    TakeImage(image, fileName, st, false);
  }
  if (!image.Errors.empty()) ShowErrorBox(BadLinesBox(image.Errors));
}

std::string ConfigProblem(const std::string& fileName, bool* missing) {
  struct stat st;
  std::string problem;
  int error = 0;
  const int fd = OpenRegular(fileName, O_RDONLY, st, problem, error);
  if (missing) *missing = fd < 0 && error == ENOENT;
  if (fd < 0) return problem;
  char byte;
  ssize_t n;
  do {
    n = ::pread(fd, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) problem = std::strerror(errno);
  ::close(fd);
  return problem;
}

// ---------------------------------------------------------------------------
// Writing zeb.ctl

const char* BaseTypeKeyword(TBaseType type) {
  // The format table's words are string literals: each view ends in a NUL.
  return FormatOf(type).ConfigWord.data();
}

std::string SettingsText(const TSettings& s) {
  std::string text;
  for (const TKeyword& k : kKeywords)
    if (k.Write) k.Write(k, s, text);
  return text;
}

std::vector<TKeywordInfo> ConfigKeywords() {
  std::vector<TKeywordInfo> keywords;
  for (const TKeyword& k : kKeywords) {
    TKeywordInfo info{k.Name, k.Kind, k.Minimum, k.Always, k.Accepts != nullptr, k.Default(k), {}};
    for (const char* word : k.Words)
      if (*word != '\0') info.Words.emplace_back(word);
    keywords.push_back(std::move(info));
  }
  return keywords;
}

namespace {

// Where each kept block goes in the list as it is now: after the area it
// followed in the file, or, when that one is gone, after the nearest area
// before it that is still there (0: before all areas).
std::vector<size_t> KeptPositions() {
  std::unordered_map<TAreaKey, std::vector<size_t>, TAreaKeyHash> now;
  for (int i = 0; i < Areas.Count(); ++i) now[AreaKey(Areas.At(i))].push_back(static_cast<size_t>(i) + 1);
  std::unordered_map<TAreaKey, size_t, TAreaKeyHash> seen;
  std::vector<size_t> after(fileState.AreaKeys.size() + 1, 0);
  for (size_t j = 0; j < fileState.AreaKeys.size(); ++j) {
    const TAreaKey& key = fileState.AreaKeys[j];
    const size_t occurrence = seen[key]++;
    auto it = now.find(key);
    after[j + 1] = it != now.end() && occurrence < it->second.size() ? it->second[occurrence] : after[j];
  }
  std::vector<size_t> positions;
  for (const TKeptBlock& block : fileState.Kept)
    positions.push_back(after[std::min(block.AfterArea, fileState.AreaKeys.size())]);
  return positions;
}

// The caller holds AreaListMutex. positions: KeptPositions().
std::string ConfigText(const std::vector<size_t>& positions) {
  std::vector<size_t> order(positions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return positions[a] < positions[b]; });
  size_t next = 0;
  std::string text = SettingsText(Core().Settings.Get()) + "\r\n";
  auto keptUpTo = [&](size_t position) {
    for (; next < order.size() && positions[order[next]] <= position; ++next) {
      for (const std::string& line : fileState.Kept[order[next]].Lines) text += line + "\r\n";
      text += "\r\n";
    }
  };
  keptUpTo(0);
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
    text += "Area " + area.Echotag.ToString() + "\r\n";
    text += "Path " + area.Path.ToString() + "\r\n";
    text += std::string("Type ") + BaseTypeKeyword(area.BaseType) + "\r\n";
    text += "\r\n";
    keptUpTo(static_cast<size_t>(i) + 1);
  }
  keptUpTo(SIZE_MAX);
  if (fileState.Lf) {
    size_t to = 0;
    for (size_t from = 0; from < text.size(); ++from)
      if (!(text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n')) text[to++] = text[from];
    text.resize(to);
  }
  return text + fileState.Tail;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  const size_t slash = path.rfind('/');
  if (char* dir = ::realpath(DirectoryOf(path).c_str(), nullptr)) {
    std::string result(dir);
    std::free(dir);
    return result + (result.ends_with('/') ? "" : "/") + path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return path;
}

// The file that is really written: the target of a symbolic link, a
// dangling one included, so that a linked zeb.ctl stays a link.
std::string ReplacedFile(const std::string& fileName) {
  std::string path = fileName;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) break;
    const std::string link(buffer, static_cast<size_t>(n));
    path = link[0] == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  return path == fileName ? path : RealPath(path);
}

// The file's name as the user should see it in a message: absolute.
std::string FullName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    std::string full(cwd);
    std::free(cwd);
    return full + (full.ends_with('/') ? "" : "/") + path;
  }
  return path;
}

void SyncFolderOf(const std::string& path) {
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The writers' lock: an exclusive flock on zeb.ctl itself, held from
// before the file is read until the new one is in place. A writer that
// renamed its new file over the old one leaves the old one's lock behind,
// so the lock counts only once the name still names the locked file; the
// new file is locked before it is renamed into place.
class TConfigWriteLock {
 public:
  TConfigWriteLock() = default;
  TConfigWriteLock(const TConfigWriteLock&) = delete;
  TConfigWriteLock& operator=(const TConfigWriteLock&) = delete;
  ~TConfigWriteLock() { Close(); }

  // True when held, or when there is no file yet (Fd() -1); false with
  // problem set for something that is no regular file, or while another
  // program keeps it locked.
  bool Take(const std::string& target, std::string& problem) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      Close();
      int error = 0;
      fd_ = OpenRegular(target, O_RDWR, st_, problem, error);
      writable_ = fd_ >= 0;
      if (fd_ < 0 && (error == EACCES || error == EROFS || error == ETXTBSY))
        fd_ = OpenRegular(target, O_RDONLY, st_, problem, error);
      if (fd_ < 0) return error == ENOENT;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!WaitForLock(fd_, LOCK_EX, std::max(left, std::chrono::milliseconds(0)))) {
        problem = "another program keeps it locked";
        return false;
      }
      struct stat named;
      if (::fstat(fd_, &st_) == 0 && ::stat(target.c_str(), &named) == 0 && named.st_dev == st_.st_dev &&
          named.st_ino == st_.st_ino)
        return true;
      if (std::chrono::steady_clock::now() >= deadline) {
        problem = "it keeps being replaced";
        return false;
      }
    }
  }

  int Fd() const { return fd_; }
  bool Writable() const { return writable_; }
  // St() again, after the holder changed the file.
  void Refresh() {
    if (fd_ >= 0 && ::fstat(fd_, &st_) != 0) st_ = {};
  }
  const struct stat& St() const { return st_; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool writable_ = false;
  struct stat st_ = {};
};

enum class TSaved { Done, Failed, NotHere, Raced };

// One save's new text and outcome.
struct TSave {
  std::string Target;
  std::string Text;
  int Error = 0;
  const char* FirstLine = nullptr;  // the box's first line; the error text when null
  struct stat Written = {};
  int NewFd = -1;  // the new file, locked until the save ends

  TSaved Fail(int error, const char* firstLine = nullptr) {
    Error = error;
    FirstLine = firstLine;
    return TSaved::Failed;
  }
};

// A new file beside target with a name nobody else uses (O_EXCL).
int CreateTemp(const std::string& target, std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp.%08llx", static_cast<unsigned long long>(rng() & 0xffffffffu));
    name = target + suffix;
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Puts the complete new file in place: over the old one, or where there is
// none yet only if still none is there (another writer's new file wins,
// and this save starts again).
int PutInPlace(const std::string& temp, const std::string& target, bool replace) {
  if (replace) return ::rename(temp.c_str(), target.c_str());
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno == EEXIST) return -1;
  return ::rename(temp.c_str(), target.c_str());
}

// The new text goes to a new file beside the old one, which is replaced
// only once the new one is complete on disk: a failure at any point (a
// full disk) leaves the old file as it was. NotHere when that cannot be
// done without changing what the file is: no new file can be made in its
// folder, or the new one cannot take the old one's owner and group.
// Copies every extended attribute of from to to: the access and default
// ACLs among them. False when one cannot be read or set (the new file would
// lose it); true also where the file system has none.
bool CopyAttributes(int from, int to) {
  std::vector<char> names;
  ssize_t listed = -1;
  for (int attempt = 0; attempt < 4 && listed < 0; ++attempt) {
    const ssize_t need = ::flistxattr(from, nullptr, 0);
    if (need < 0) return errno == ENOTSUP;
    if (need == 0) return true;
    names.resize(static_cast<size_t>(need));
    listed = ::flistxattr(from, names.data(), names.size());
    if (listed < 0 && errno != ERANGE) return false;
  }
  if (listed < 0) return false;
  std::vector<char> value;
  for (size_t at = 0; at < static_cast<size_t>(listed);) {
    const char* name = names.data() + at;
    const size_t length = strnlen(name, static_cast<size_t>(listed) - at);
    at += length + 1;
    if (length == 0) continue;
    ssize_t got = -1;
    for (int attempt = 0; attempt < 4 && got < 0; ++attempt) {
      const ssize_t need = ::fgetxattr(from, name, nullptr, 0);
      if (need < 0) return false;
      value.resize(static_cast<size_t>(need));
      got = ::fgetxattr(from, name, value.data(), value.size());
      if (got < 0 && errno != ERANGE) return false;
    }
    if (got < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0) return false;
  }
  return true;
}

TSaved ReplaceWhole(TSave& save, const struct stat* old, int oldFd) {
  std::string temp;
  const int fd = CreateTemp(save.Target, temp);
  if (fd < 0) return TSaved::NotHere;
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return save.Fail(error);
  };
  if (old) {
    struct stat made;
    if (::fstat(fd, &made) != 0 ||
        ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0)) {
      ::close(fd);
      ::unlink(temp.c_str());
      return TSaved::NotHere;
    }
    // The ACLs and attributes first: the mode set after them keeps the
    // old mask, so the group gains nothing.
    if (!CopyAttributes(oldFd, fd) || ::fchmod(fd, old->st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return TSaved::NotHere;
    }
  }
  if (!WriteAllAt(fd, save.Text, 0) || ::fsync(fd) != 0) return fail(errno);
  ::flock(fd, LOCK_EX | LOCK_NB);  // a brand-new file: nobody else holds it
  if (PutInPlace(temp, save.Target, old != nullptr) != 0) {
    if (errno == EEXIST) {
      ::close(fd);
      ::unlink(temp.c_str());
      return TSaved::Raced;
    }
    return fail(errno);
  }
  // The rename itself touches the file's change time: the stamp is taken
  // after it.
  if (::fstat(fd, &save.Written) != 0) save.Written = {};
  SyncFolderOf(save.Target);
  save.NewFd = fd;
  return TSaved::Done;
}

// No file yet, and no new file can be made beside where it goes: it is
// created under its own name, and removed again when writing it fails.
TSaved CreateDirectly(TSave& save) {
  int fd;
  do {
    fd = ::open(save.Target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? TSaved::Raced : save.Fail(errno, "Unable to create configuration file");
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (!WriteAllAt(fd, save.Text, 0) || ::fsync(fd) != 0 || ::fstat(fd, &save.Written) != 0) {
    const int error = errno;
    ::unlink(save.Target.c_str());
    ::close(fd);
    return save.Fail(error);
  }
  SyncFolderOf(save.Target);
  save.NewFd = fd;
  return TSaved::Done;
}

// Space for size bytes, taken before the first byte of the file changes.
// Where the file system cannot reserve, blank lines are added after the
// old text instead (it reads the same with them); they are cut again when
// even that fails.
bool ReserveSpace(int fd, off_t oldSize, off_t size) {
  if (size <= oldSize) return true;
  int rc;
  do {
    rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  std::string blank;
  while (static_cast<off_t>(blank.size()) < size - oldSize) blank += "\r\n";
  blank.resize(static_cast<size_t>(size - oldSize));
  if (WriteAllAt(fd, blank, oldSize) && ::fsync(fd) == 0) return true;
  const int error = errno;
  if (::ftruncate(fd, oldSize) != 0) {
    // The old text is whole either way; the blank lines only read as such.
  }
  errno = error;
  return false;
}

// Writes padded over the file, syncs it and cuts it to size; after a
// failure the old bytes are put back. 0 or the errno of the failure. Only
// system calls, so that a child process may run it.
int WritePadded(int fd, std::string_view padded, std::string_view old, off_t size) {
  if (!WriteAllAt(fd, padded, 0) || ::fsync(fd) != 0) {
    const int error = errno;
    if (WriteAllAt(fd, old, 0) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0) ::fsync(fd);
    return error;
  }
  if (::ftruncate(fd, size) == 0) ::fsync(fd);
  return 0;
}

// The new text padded with blank lines to at least the old length, so
// that no moment of the rewrite leaves new text before a rest of the old
// one; the padding is cut once the text is on disk.
std::string Padded(const std::string& text, size_t oldSize) {
  std::string padded = text;
  if (padded.size() < oldSize) padded.append(oldSize - padded.size(), '\n');
  return padded;
}

// The rewrite runs in a child process of its own: a write of more than a
// page can be cut between two pages when the writing process is killed,
// and the child finishes it whatever happens to the program meanwhile (it
// shares the lock, so no reader sees the file before it is done). The
// child is born with every signal blocked and leaves the process group at
// once, so that Ctrl-C, a logout or a service manager's kill of the group
// does not reach it; the journal covers a SIGKILL aimed at the child
// itself. Once the text is whole on disk the child removes the journal.
// 0, or the errno of a failure (the old text is back then), or -1 when the
// child was killed before it could say.
int RewriteInChild(int fd, std::string_view padded, std::string_view old, off_t size, const std::string& journal) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int error = WritePadded(fd, padded, old, size);
    if (error == 0 && !journal.empty()) ::unlink(journal.c_str());
    ::_exit(error);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    // No child: written here, with the signals held off meanwhile.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int error = WritePadded(fd, padded, old, size);
    if (error == 0 && !journal.empty()) ::unlink(journal.c_str());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
  }
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// ---------------------------------------------------------------------------
// The journal of a rewrite in place: the old and the new text, stored
// durably with a commit mark before the first byte of the file changes.
// Whoever reads or saves the file next, this process or another, finds an
// unfinished rewrite by the file's device and inode and completes it
// before reading. It lives in Zeb's state folder ($XDG_STATE_HOME/zeb, or
// ~/.local/state/zeb), or beside the file when there is none.

constexpr char kJournalMagic[] = "ZebJournal 1\n";
constexpr char kCommitMark[] = "\nZebCommit ";

std::string StateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return std::string(state) + "/zeb";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.local/state/zeb";
  return {};
}

std::string JournalKey(const struct stat& st) {
  char key[64];
  std::snprintf(key, sizeof key, "zebctl-%llx-%llx.journal", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

// Where the journal of the file st names may be: in the state folder, or
// beside target.
std::vector<std::string> JournalPlaces(const struct stat& st, const std::string& target) {
  std::vector<std::string> places;
  if (const std::string state = StateFolder(); !state.empty()) places.push_back(state + "/" + JournalKey(st));
  places.push_back(DirectoryOf(target) + "/." + JournalKey(st));
  return places;
}

bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

uint32_t Crc32Of(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (char c : bytes) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  return ~crc;
}

std::string JournalText(const std::string& old, const std::string& text) {
  std::string journal = kJournalMagic;
  journal += std::to_string(old.size()) + " " + std::to_string(text.size()) + "\n";
  journal += old;
  journal += text;
  char mark[16];
  std::snprintf(mark, sizeof mark, "%08x\n", static_cast<unsigned>(Crc32Of(journal)));
  return journal + kCommitMark + mark;
}

// Reads a committed journal; false for one that is missing, unfinished or
// broken (every size in it is checked against the journal's own length).
bool ReadJournal(const std::string& path, std::string& old, std::string& text) {
  struct stat st;
  std::string problem;
  int error = 0;
  const int fd = OpenRegular(path, O_RDONLY | O_NOFOLLOW, st, problem, error);
  if (fd < 0) return false;
  std::string bytes;
  const bool read =
      st.st_size <= 2 * kMaxConfigFileSize + 256 && ReadWhole(fd, bytes, problem, 2 * kMaxConfigFileSize + 256);
  ::close(fd);
  if (!read || !bytes.starts_with(kJournalMagic)) return false;
  const size_t markAt = bytes.rfind(kCommitMark);
  if (markAt == std::string::npos || bytes.size() - markAt != std::strlen(kCommitMark) + 9) return false;
  char mark[16];
  std::snprintf(mark, sizeof mark, "%08x\n", static_cast<unsigned>(Crc32Of(std::string_view(bytes).substr(0, markAt))));
  if (bytes.compare(markAt + std::strlen(kCommitMark), 9, mark) != 0) return false;
  const size_t head = std::strlen(kJournalMagic);
  const size_t lineEnd = bytes.find('\n', head);
  if (lineEnd == std::string::npos || lineEnd > markAt) return false;
  unsigned long long oldSize = 0, textSize = 0;
  char tail = 0;
  if (std::sscanf(bytes.substr(head, lineEnd - head).c_str(), "%llu %llu%c", &oldSize, &textSize, &tail) != 2)
    return false;
  const size_t body = lineEnd + 1;
  if (oldSize > static_cast<unsigned long long>(kMaxConfigFileSize) ||
      textSize > static_cast<unsigned long long>(kMaxConfigFileSize) || body + oldSize + textSize != markAt)
    return false;
  old = bytes.substr(body, static_cast<size_t>(oldSize));
  text = bytes.substr(body + static_cast<size_t>(oldSize), static_cast<size_t>(textSize));
  return true;
}

// Stores the journal durably under its name; path is where it went, empty
// when there is nowhere to put it (the rewrite then goes on without one).
void WriteJournal(const struct stat& st, const std::string& target, const std::string& old, const std::string& text,
                  std::string& path) {
  path.clear();
  const std::string journal = JournalText(old, text);
  for (const std::string& place : JournalPlaces(st, target)) {
    const std::string folder = DirectoryOf(place);
    if (!MakeFolders(folder)) continue;
    std::string temp;
    const int fd = CreateTemp(place, temp);
    if (fd < 0) continue;
    const bool written = WriteAllAt(fd, journal, 0) && ::fsync(fd) == 0;
    ::close(fd);
    if (written && ::rename(temp.c_str(), place.c_str()) == 0) {
      SyncFolderOf(place);
      path = place;
      return;
    }
    ::unlink(temp.c_str());
  }
}

// Whether the file can hold what a rewrite from old to padded left when it
// was cut short at any moment: each byte the old one or the new one, the
// length between the two.
bool CutShortRewrite(std::string_view file, std::string_view old, std::string_view padded) {
  if (file.size() < std::min(old.size(), padded.size()) || file.size() > std::max(old.size(), padded.size()))
    return false;
  for (size_t j = 0; j < file.size(); ++j) {
    const bool asNew = j < padded.size() && file[j] == padded[j];
    const bool asOld = j < old.size() && file[j] == old[j];
    if (!asNew && !asOld) return false;
  }
  return true;
}

// Completes the rewrite a journal for the open file fd holds (the caller
// holds the writers' lock on it). A journal whose rewrite is done, or
// whose file has been changed by somebody else since (that file is kept
// as it is), is removed. True when the file was rewritten.
bool ReplayLocked(int fd, const struct stat& st, const std::string& target) {
  bool rewritten = false;
  for (const std::string& place : JournalPlaces(st, target)) {
    if (::access(place.c_str(), F_OK) != 0) continue;
    std::string old, text, now, problem;
    if (!ReadJournal(place, old, text) || !ReadWhole(fd, now, problem)) {
      ::unlink(place.c_str());
      continue;
    }
    const std::string padded = Padded(text, old.size());
    if (now != text && CutShortRewrite(now, old, padded) &&
        ReserveSpace(fd, static_cast<off_t>(now.size()), static_cast<off_t>(padded.size())) &&
        RewriteInChild(fd, padded, now, static_cast<off_t>(text.size()), place) == 0) {
      rewritten = true;
      continue;
    }
    if (now == text || !CutShortRewrite(now, old, padded)) ::unlink(place.c_str());
  }
  return rewritten;
}

// The new text of a committed journal for the file st names; false (text
// unchanged) when there is none.
bool JournalledText(const struct stat& st, const std::string& fileName, std::string& text) {
  std::string old, journalled;
  for (const std::string& place : JournalPlaces(st, ReplacedFile(fileName)))
    if (::access(place.c_str(), F_OK) == 0 && ReadJournal(place, old, journalled)) {
      text = std::move(journalled);
      return true;
    }
  return false;
}

// A reader's look for an unfinished rewrite of fileName: nothing to do
// unless a journal for it is there; then, unless a writer is at work (it
// completes the rewrite itself), the rewrite is completed here.
void ReplayUnfinishedRewrite(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string target = ReplacedFile(fileName);
  bool any = false;
  for (const std::string& place : JournalPlaces(st, target)) any = any || ::access(place.c_str(), F_OK) == 0;
  if (!any) return;
  struct stat opened;
  std::string problem;
  int error = 0;
  const int fd = OpenRegular(target, O_RDWR, opened, problem, error);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino)
    ReplayLocked(fd, opened, target);
  ::close(fd);
}

// Rewritten in place, as a folder that only lets the file itself be
// written needs, keeping its links, owner and everything else about it.
// The journal is stored first; the new text, padded to the old length,
// then goes over the file in a child process. A failure puts the old bytes
// back.
TSaved RewriteInPlace(TSave& save, const TConfigWriteLock& lock) {
  if (!lock.Writable()) return save.Fail(EACCES, "Unable to create configuration file");
  const int fd = lock.Fd();
  std::string old, problem;
  if (!ReadWhole(fd, old, problem)) return save.Fail(errno ? errno : EIO);
  const std::string padded = Padded(save.Text, old.size());
  std::string journal;
  WriteJournal(lock.St(), save.Target, old, save.Text, journal);
  auto fail = [&](int error) {
    std::string now;
    if (!journal.empty() && ReadWhole(fd, now, problem) && now == old) ::unlink(journal.c_str());
    return save.Fail(error);
  };
  if (!ReserveSpace(fd, static_cast<off_t>(old.size()), static_cast<off_t>(padded.size()))) return fail(errno);
  const off_t size = static_cast<off_t>(save.Text.size());
  int error = RewriteInChild(fd, padded, old, size, journal);
  if (error < 0) {
    // The child was killed midway (or reaped by somebody else): the rewrite
    // is completed from what it left.
    std::string now;
    if (!ReadWhole(fd, now, problem)) {
      error = errno ? errno : EIO;
    } else if (now == save.Text) {
      error = 0;
      if (!journal.empty()) ::unlink(journal.c_str());
    } else if (CutShortRewrite(now, old, padded)) {
      error = RewriteInChild(fd, padded, now, size, journal);
    }
  }
  if (error != 0) return fail(error < 0 ? EIO : error);
  if (::fstat(fd, &save.Written) != 0) save.Written = {};
  return TSaved::Done;
}

// The name of path without its folder.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the new files of saves that were killed before they got their
// name: a stem, ".tmp." and eight hex digits (what CreateTemp makes),
// regular files of this user untouched for a minute.
template <typename TStemTest>
void RemoveStaleTemps(const std::string& folder, TStemTest stemOk) {
  if (folder.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t old = ::time(nullptr) - 60;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    constexpr size_t kSuffix = 13;  // ".tmp." and eight hex digits
    if (name.size() <= kSuffix || name.substr(name.size() - kSuffix, 5) != ".tmp.") continue;
    const std::string_view digits = name.substr(name.size() - 8);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    if (!stemOk(name.substr(0, name.size() - kSuffix))) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && st.st_mtime < old)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Why text, as a zeb.ctl, would not be read back whole: too large, or a
// line longer than the reader takes; empty when it would.
std::string UnreadableText(std::string_view text) {
  if (text.size() > static_cast<size_t>(kMaxConfigFileSize))
    return "it would be " + std::to_string(text.size()) + " bytes long, larger than the 16 MiB Zeb reads";
  const std::string_view body = text.substr(0, text.find('\x1a'));
  for (size_t i = 0; i < body.size();) {
    size_t end = body.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = TrimBlanks(body.substr(i, end - i));
    if (line.size() > static_cast<size_t>(TStr255::kMaxLength) && !fileState.KeptLine(line)) return LongLineText(line);
    i = end + 1;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Merging a file another program saved meanwhile

// The lines of one keyword for some settings.
std::string KeywordLines(const TKeyword& k, const TSettings& s) {
  std::string text;
  k.Write(k, s, text);
  return text;
}

// Keyword by keyword: what changed on disk since this process read the
// file wins; otherwise memory's value stays.
TSettings MergedSettings(const TSettings& base, const TSettings& disk, const TSettings& mine) {
  TConfigImage merged;
  TReadState s(merged);
  for (const TKeyword& k : kKeywords) {
    if (!k.Write) continue;
    const std::string onDisk = KeywordLines(k, disk);
    const std::string text = onDisk != KeywordLines(k, base) ? onDisk : KeywordLines(k, mine);
    const size_t skip = std::strlen(k.Name) + 1;
    for (size_t i = 0; i < text.size();) {
      const size_t end = text.find("\r\n", i);
      k.Read(k, s, TrimBlanks(std::string_view(text).substr(i + skip, end - i - skip)));
      i = end + 2;
    }
  }
  return merged.Settings;
}

// Areas removed on disk since this process read the file are removed,
// areas added there are added (once, also when memory added the same);
// everything else is memory's. The caller holds AreaListMutex.
void MergeFromDisk(TConfigImage& disk) {
  std::unordered_map<TAreaKey, int, TAreaKeyHash> base, onDisk, mine;
  for (const TAreaKey& key : fileState.AreaKeys) ++base[key];
  const std::vector<TAreaKey> diskKeys = AreaKeys(disk.Areas);
  for (const TAreaKey& key : diskKeys) ++onDisk[key];
  const std::vector<TAreaKey> myKeys = AreaKeys(Areas);
  for (const TAreaKey& key : myKeys) ++mine[key];

  TAreaList merged;
  std::unordered_map<TAreaKey, int, TAreaKeyHash> removed;
  for (const auto& [key, n] : base) removed[key] = std::max(0, n - onDisk[key]);
  for (int i = 0; i < Areas.Count(); ++i) {
    int& left = removed[myKeys[static_cast<size_t>(i)]];
    if (left > 0)
      --left;
    else
      merged.Append(Areas.KeyAt(i), std::make_unique<TArea>(Areas.At(i)));
  }
  std::unordered_map<TAreaKey, int, TAreaKeyHash> added;
  for (const auto& [key, n] : onDisk) added[key] = std::max(0, n - base[key]) - std::max(0, mine[key] - base[key]);
  for (int i = 0; i < disk.Areas.Count(); ++i) {
    int& left = added[diskKeys[static_cast<size_t>(i)]];
    if (left > 0) {
      --left;
      merged.Append(disk.Areas.KeyAt(i), std::make_unique<TArea>(disk.Areas.At(i)));
    }
  }
  // In one step: a setting changed meanwhile on another thread is merged,
  // not overwritten.
  Core().Settings.Change([&disk](TSettings& now) { now = MergedSettings(fileState.Settings, disk.Settings, now); });
  Areas = std::move(merged);
  fileState.Settings = disk.Settings;
  fileState.AreaKeys = diskKeys;
  fileState.Kept = std::move(disk.Kept);
  fileState.Tail = std::move(disk.Tail);
  fileState.Lf = disk.Lf;
}

// After a save: the file is now what memory holds.
void NoteWritten(const std::vector<size_t>& positions) {
  for (size_t i = 0; i < positions.size(); ++i) fileState.Kept[i].AfterArea = positions[i];
  fileState.AreaKeys = AreaKeys(Areas);
  fileState.Settings = Core().Settings.Get();
}

// One attempt at a save, under the writers' lock. Boxes to show go to
// boxes; Raced when another writer created the file meanwhile.
TSaved SaveOnce(const std::string& fileName, const std::string& target, TConfigSave& result,
                std::vector<std::string>& boxes) {
  TConfigWriteLock lock;
  std::string problem;
  if (!lock.Take(target, problem)) {
    boxes.push_back("Unable to create configuration file\n" + FullName(target) + ": " + problem);
    return TSaved::Failed;
  }
  // A rewrite in place that a kill cut short is completed first; the file
  // then reads as changed and is merged below like any other.
  if (lock.Fd() >= 0 && lock.Writable() && ReplayLocked(lock.Fd(), lock.St(), target)) lock.Refresh();
  RemoveStaleTemps(DirectoryOf(target), [&](std::string_view stem) { return stem == BaseName(target); });
  RemoveStaleTemps(StateFolder(),
                   [](std::string_view stem) { return stem.starts_with("zebctl-") && stem.ends_with(".journal"); });
  // Held until the file is written and its identity noted, so that the
  // scanner's check for a changed zeb.ctl never takes Zeb's own save for
  // somebody else's edit.
  std::lock_guard<std::mutex> mutex(AreaListMutex);
  if (lock.Fd() >= 0 && !SameStamp(fileName, FileStampOf(lock.St()))) {
    TConfigImage disk;
    TConfigStamp st;
    if (LoadOpen(lock.Fd(), fileName, disk, st, problem) != TLoad::Read) {
      if (problem.empty()) problem = "it is being changed";
      boxes.push_back("The configuration file changed on disk and cannot be read again, so it was not saved\n" +
                      FullName(target) + ": " + problem);
      return TSaved::Failed;
    }
    MergeFromDisk(disk);
    Stamp(fileName, st);
    boxes.insert(boxes.end(), disk.Errors.begin(), disk.Errors.end());
    result.AreasReplaced = true;
    MarkChanged();
  }
  const std::vector<size_t> positions = KeptPositions();
  TSave save{target, ConfigText(positions)};
  // Nothing is written that Zeb would refuse to read back.
  if (const std::string unreadable = UnreadableText(save.Text); !unreadable.empty()) {
    boxes.push_back("The configuration file was not saved: Zeb could not read it back\n" + FullName(target) + ": " +
                    unreadable);
    return TSaved::Failed;
  }
  TSaved saved = TSaved::NotHere;
  const struct stat* old = lock.Fd() >= 0 ? &lock.St() : nullptr;
  if (!old || old->st_nlink == 1) saved = ReplaceWhole(save, old, lock.Fd());
  if (saved == TSaved::NotHere) saved = old ? RewriteInPlace(save, lock) : CreateDirectly(save);
  if (saved == TSaved::Done) {
    if (save.Written.st_ino != 0) Stamp(fileName, FileStampOf(save.Written));
    NoteWritten(positions);
    // The kept lines may stand on other lines of the new text.
    TConfigImage written;
    ParseConfig(save.Text, fileName, written);
    NoteUnwatched(std::move(written.UnwatchedLines), fileName);
    result.Saved = true;
  } else if (saved == TSaved::Failed) {
    const std::string reason = std::strerror(save.Error);
    boxes.push_back((save.FirstLine ? save.FirstLine : reason.c_str()) + std::string("\n") + FullName(target) + ": " +
                    reason);
  }
  if (save.NewFd >= 0) ::close(save.NewFd);
  return saved;
}

}  // namespace

TConfigSave WriteConfig(const std::string& fileName) {
  TConfigSave result;
  const std::string target = ReplacedFile(fileName);
  std::vector<std::string> boxes;
  for (int attempt = 0; attempt < 5; ++attempt)
    if (SaveOnce(fileName, target, result, boxes) != TSaved::Raced) break;
  for (const std::string& text : boxes) ShowErrorBox(text);
  return result;
}

std::string DanglingConfigLink(const std::string& fileName) {
  struct stat st;
  if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  if (::stat(fileName.c_str(), &st) == 0 || errno != ENOENT) return {};
  return FullName(ReplacedFile(fileName));
}

// ---------------------------------------------------------------------------
// zeb.ctl changed on disk

bool ConfigChangedOnDisk(const std::string& fileName) {
  const TConfigStamp now = StatFile(fileName);
  if (!now.Exists) return false;
  return !SameStamp(fileName, now);
}

namespace {

// The stamp a reload saw last and since when (steady clock) it has seen it.
std::mutex quietMutex;
TConfigStamp quietStamp;
int64_t quietSinceMs = 0;

// How long the file has been seen unchanged, in milliseconds: 0 the first
// time a stamp is seen. The file's own times cannot tell: a virtual
// machine's coarse clock can stamp a write just made with a time long
// past, so a file truncated a moment ago may look quiet for a while.
int64_t QuietForMs(const TConfigStamp& st) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::lock_guard<std::mutex> lock(quietMutex);
  if (!(quietStamp == st)) {
    quietStamp = st;
    quietSinceMs = now;
  }
  return now - quietSinceMs;
}

}  // namespace

bool WaitUntilConfigQuiet(const std::string& fileName) {
  for (int step = 0; step < 4; ++step) {
    const TConfigStamp now = StatFile(fileName);
    if (!now.Exists) return true;
    const int64_t quiet = QuietForMs(now);
    if (quiet >= kSettleMs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs - quiet));
  }
  return QuietForMs(StatFile(fileName)) >= kSettleMs;
}

bool ReloadConfigIfChangedLocked(std::vector<std::string>& errors, const std::string& fileName) {
  if (!ConfigChangedOnDisk(fileName)) return false;
  // An editor that writes the file in several steps (nano truncates it,
  // then writes) is done only once it has been quiet for a while; until
  // then the file may be a part of what it is to hold.
  if (!WaitUntilConfigQuiet(fileName)) return false;
  TConfigImage image;
  TConfigStamp st;
  std::string problem;
  // Half a file is worse than the old state; the next check tries again.
  if (Load(fileName, image, st, problem, true, true) != TLoad::Read) return false;
  // An area that is still there keeps its counts (its stamp goes: the
  // user whose marks it follows may have changed).
  const TAreaList old = std::move(Areas);
  TakeImage(image, fileName, st, true);
  std::unordered_map<TAreaKey, const TArea*, TAreaKeyHash> known;
  for (int j = 0; j < old.Count(); ++j) known.emplace(AreaKey(old.At(j)), &old.At(j));
  for (int i = 0; i < Areas.Count(); ++i) {
    auto it = known.find(AreaKey(Areas.At(i)));
    if (it == known.end()) continue;
    TArea& area = Areas.At(i);
    area.NewCount = it->second->NewCount;
    area.Counted = it->second->Counted;
    area.PersonalCount = it->second->PersonalCount;
    area.PersonalMail = it->second->PersonalMail;
  }
  MarkChanged();
  errors.insert(errors.end(), image.Errors.begin(), image.Errors.end());
  return true;
}

bool ReloadConfigIfChanged(const std::string& fileName) {
  std::vector<std::string> errors;
  bool read;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    read = ReloadConfigIfChangedLocked(errors, fileName);
  }
  if (!errors.empty()) ShowErrorBox(BadLinesBox(errors));
  return read;
}

void ReloadConfigBeforeScan() {
  if (areasPinned > 0) return;
  std::vector<std::string> errors;
  ReloadConfigIfChangedLocked(errors);
  if (errors.empty()) return;
  const std::string text = BadLinesBox(errors);
  if (TScreen* s = GetScreen()) {
    s->ErrorBoxLater(text);
  } else {
    std::fprintf(stderr, "%s\n", PrintableText(text, true).c_str());
  }
}

void PinAreas(bool on) { areasPinned += on ? 1 : -1; }

std::vector<std::vector<std::string>> KeptConfigBlocks() {
  std::vector<std::vector<std::string>> blocks;
  for (const TKeptBlock& block : fileState.Kept) blocks.push_back(block.Lines);
  return blocks;
}
