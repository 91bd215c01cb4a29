// zebcharset: message text into UTF-8 through iconv.
#include "core/zebcharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "twCommon.h"

namespace {

// iconv_open's failure is the handle (iconv_t)-1.
bool Opened(iconv_t cd) { return reinterpret_cast<intptr_t>(cd) != -1; }

// Whether the system's converter takes name into UTF-8.
bool Convertible(const std::string& name) {
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (!Opened(cd)) return false;
  ::iconv_close(cd);
  return true;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The identifiers messages use whose converter name differs, or that the
// patterns below do not cover.
struct TAlias {
  const char* Identifier;
  const char* Converter;
};
constexpr TAlias kAliases[] = {
    {"IBMPC", "CP437"},         {"PC-8", "CP437"},         {"ASCII", "ASCII"},        {"US-ASCII", "ASCII"},
    {"UTF-8", "UTF-8"},         {"UTF8", "UTF-8"},         {"LATIN-1", "ISO-8859-1"}, {"LATIN1", "ISO-8859-1"},
    {"LATIN-2", "ISO-8859-2"},  {"LATIN2", "ISO-8859-2"},  {"LATIN-5", "ISO-8859-9"}, {"LATIN5", "ISO-8859-9"},
    {"LATIN-9", "ISO-8859-15"}, {"LATIN9", "ISO-8859-15"}, {"KOI8-R", "KOI8-R"},      {"KOI8-U", "KOI8-U"},
    {"MAC", "MACINTOSH"},       {"GERMAN", "ISO646-DE"},   {"FRENCH", "ISO646-FR"},   {"SWEDISH", "ISO646-SE"},
    {"NORWEG", "ISO646-NO"},    {"DANISH", "ISO646-DK"},   {"FINNISH", "ISO646-FI"},  {"ITALIAN", "ISO646-IT"},
    {"SPANISH", "ISO646-ES"},   {"PORTU", "ISO646-PT"},    {"UK", "ISO646-GB"},
};

// Only names of these forms ever reach iconv_open: a message's bytes never
// choose a converter module by a name of their own making.
std::string FromIdentifier(std::string_view identifier) {
  const std::string id = Upper(identifier);
  std::string name;
  for (const TAlias& a : kAliases)
    if (id == a.Identifier) name = a.Converter;
  if (id.size() > 2 && id.size() <= 6 && id.starts_with("CP") && AllDigits(std::string_view(id).substr(2))) name = id;
  if (id.size() > 9 && id.size() <= 11 && id.starts_with("ISO-8859-") && AllDigits(std::string_view(id).substr(9)))
    name = id;
  if (name.empty() || !Convertible(name)) return {};
  return name;
}

// The first word of a kludge's value: the level after it says only how
// many bits the charset uses.
std::string_view FirstWord(std::string_view value) {
  value = TrimBlanks(value);
  const size_t end = value.find_first_of(" \t");
  return end == std::string_view::npos ? value : value.substr(0, end);
}

void AppendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Drops the control characters of valid UTF-8: U+0000-U+001F, U+007F and
// U+0080-U+009F (C2 80 to C2 9F).
std::string WithoutControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string CharsetConverterName(std::string_view name) { return FromIdentifier(FirstWord(name)); }

std::string CodepageConverterName(std::string_view value) {
  const std::string_view word = FirstWord(value);
  if (AllDigits(word)) return FromIdentifier("CP" + std::string(word));
  return FromIdentifier(word);
}

std::string MessageCharset(std::string_view chrs, std::string_view codepage, std::string_view defaultCharset) {
  std::string name = CharsetConverterName(chrs);
  if (name.empty()) name = CodepageConverterName(codepage);
  if (name.empty()) name = CharsetConverterName(defaultCharset);
  if (name.empty()) name = kDefaultCharset;
  return name;
}

std::string DecodeToUtf8(std::string_view bytes, const std::string& converterName) {
  iconv_t cd = ::iconv_open("UTF-8", converterName.c_str());
  if (!Opened(cd)) cd = ::iconv_open("UTF-8", kDefaultCharset);
  std::string out;
  if (!Opened(cd)) {
    // No converter at all: ASCII stays, every other byte is unknown.
    for (char c : bytes) {
      if (static_cast<uint8_t>(c) < 0x80) {
        out += c;
      } else {
        AppendReplacement(out);
      }
    }
    return WithoutControls(out);
  }
  // One byte of these charsets gives at most 4 bytes of UTF-8 (a few
  // give a base letter and a combining mark: 8); the chunk grows on E2BIG.
  std::string input(bytes);
  char* in = input.data();
  size_t inLeft = input.size();
  std::string chunk(inLeft * 8 + 16, '\0');
  while (inLeft > 0) {
    char* to = chunk.data();
    size_t toLeft = chunk.size();
    const size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(chunk.data(), chunk.size() - toLeft);
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence the text ends inside: the byte is
    // replaced and the rest converted from a fresh state.
    AppendReplacement(out);
    ++in;
    --inLeft;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A charset with shift states ends in its initial one.
  {
    char* to = chunk.data();
    size_t toLeft = chunk.size();
    ::iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(chunk.data(), chunk.size() - toLeft);
  }
  ::iconv_close(cd);
  return WithoutControls(out);
}
