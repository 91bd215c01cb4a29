// twOpen: the table of formats, and making, opening, closing and freeing the
// message base object named by a base identifier.
#include "twOpen.h"

#include <array>

#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

// Builds the message base object that an identifier's first character selects and puts it in the
// caller's pointer. Both open calls run through OpenWith, which creates the object, splits the
// identifier again for the path and then opens it. Each creation first sets OpenError to
// errOpenNoBase and success does not clear it, so callers go by the returned bool and read the
// code only after a failure.
int32_t OpenError = 0;

namespace {

template <class T>
TMessageBasePtr Make() {
  return std::make_unique<T>();
}

constexpr std::string_view kSquishBaseFiles[] = {"sqd", "sqi"};
constexpr std::string_view kSquishWatchFiles[] = {"sqd", "sqi", "sql"};
constexpr std::string_view kJamBaseFiles[] = {"jhr", "jdx", "jdt"};
constexpr std::string_view kJamWatchFiles[] = {"jhr", "jdt", "jdx", "jlr"};
constexpr std::string_view kMsgWatchFiles[] = {"lastread"};

constexpr TBaseFormat kFormats[] = {
    {kBaseKindSquish, "Ss", "Squish", "squish", false, kSquishBaseFiles, kSquishWatchFiles, {}, {}, Make<TSquishBase>},
    {kBaseKindJam, "Jj", "Jam", "jam", false, kJamBaseFiles, kJamWatchFiles, "sql", {}, Make<TJamBase>},
    {kBaseKindMsg, "FfMm*", "MSG", "msg", true, {}, kMsgWatchFiles, {}, ".msg", Make<TFidoBase>},
};

// The row of each identifier letter plus one (0: no format), found once per
// check: an index by byte instead of a search of the rows.
constexpr std::array<uint8_t, 256> MakeLetterIndex() {
  std::array<uint8_t, 256> index{};
  for (size_t row = 0; row < std::size(kFormats); ++row)
    for (char c : kFormats[row].Letters) index[static_cast<uint8_t>(c)] = static_cast<uint8_t>(row + 1);
  return index;
}

constexpr std::array<uint8_t, 256> kLetterIndex = MakeLetterIndex();

}  // namespace

std::span<const TBaseFormat> BaseFormats() { return kFormats; }

const TBaseFormat* FormatByLetter(char letter) {
  const size_t row = kLetterIndex[static_cast<uint8_t>(letter)];
  return row == 0 ? nullptr : &kFormats[row - 1];
}

const TBaseFormat* FormatByKind(int kind) {
  for (const TBaseFormat& f : kFormats)
    if (f.Kind == kind) return &f;
  return nullptr;
}

const TBaseFormat* FormatByConfigWord(std::string_view word) {
  for (const TBaseFormat& f : kFormats)
    if (EqualsIgnoringCase(f.ConfigWord, word)) return &f;
  return nullptr;
}

const TBaseFormat* FormatByJsonName(std::string_view name) {
  for (const TBaseFormat& f : kFormats)
    if (f.JsonName == name) return &f;
  return nullptr;
}

void SplitBaseId(const TStr255& id, int& kind, TStr255& path, int maxLength) {
  path = TStr255();
  const TBaseFormat* format = id.Empty() ? nullptr : FormatByLetter(id[0]);
  if (!format) {
    kind = kBaseKindNone;
    path = id;  // empty for an empty identifier
    return;
  }
  kind = format->Kind;
  path = id.Sub(1);
  path.SetLength(maxLength);
}

bool CreateBase(TMessageBasePtr& base, const TStr255& id) {
  base.reset();
  OpenError = errOpenNoBase;
  const TBaseFormat* format = id.Empty() ? nullptr : FormatByLetter(id[0]);
  if (!format) return false;
  base = format->Make();
  return base != nullptr;
}

namespace {

bool OpenWith(TMessageBasePtr& base, const TStr255& id, bool toCount) {
  if (!CreateBase(base, id)) return false;
  const TStr255 path = id.Sub(1);
  if (toCount ? base->OpenToCount(path) : base->Open(path)) return true;
  OpenError = base->GetError();
  FreeBase(base);
  return false;
}

}  // namespace

bool OpenBase(TMessageBasePtr& base, const TStr255& id) { return OpenWith(base, id, false); }

bool OpenBaseToCount(TMessageBasePtr& base, const TStr255& id) { return OpenWith(base, id, true); }

bool CloseBase(TMessageBasePtr& base) {
  if (!base) return false;
  base->Close();
  FreeBase(base);
  return true;
}

bool FreeBase(TMessageBasePtr& base) {
  if (!base) return false;
  base.reset();
  return true;
}
