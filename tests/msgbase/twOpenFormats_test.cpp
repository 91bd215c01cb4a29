// The table of formats: each row is found by each of its names and gives
// what the rest of the system uses for that format today; names of no
// format find none.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"
#include "twOpen.h"

namespace {

using TNames = std::vector<std::string_view>;

struct TFormatCase {
  int kind;
  std::string_view letters;
  std::string_view word;
  std::string_view json;
  bool folder;
  TNames baseFiles;
  TNames watchFiles;
  std::string_view slotLastRead;
  std::string_view messageEnding;
  bool (*isMade)(const TMessageBase*);
};

template <class T>
bool Is(const TMessageBase* base) {
  return dynamic_cast<const T*>(base) != nullptr;
}

const TFormatCase kCases[] = {
    {kBaseKindSquish, "Ss", "Squish", "squish", false, {"sqd", "sqi"}, {"sqd", "sqi", "sql"}, "", "", Is<TSquishBase>},
    {kBaseKindJam,
     "Jj",
     "Jam",
     "jam",
     false,
     {"jhr", "jdx", "jdt"},
     {"jhr", "jdt", "jdx", "jlr"},
     "sql",
     "",
     Is<TJamBase>},
    {kBaseKindMsg, "FfMm*", "MSG", "msg", true, {}, {"lastread"}, "", ".msg", Is<TFidoBase>},
};

std::string Flip(std::string_view word) {
  std::string flipped(word);
  for (char& c : flipped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return flipped;
}

TEST(FormatTable, EachRowIsFoundByEachOfItsNamesAndSaysWhatTheSystemUses) {
  const std::span<const TBaseFormat> formats = BaseFormats();
  ASSERT_EQ(formats.size(), std::size(kCases));
  for (size_t row = 0; row < formats.size(); ++row) {
    const TBaseFormat& f = formats[row];
    const TFormatCase& c = kCases[row];
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(f.Kind, c.kind);
    EXPECT_EQ(f.Letters, c.letters);
    EXPECT_EQ(f.ConfigWord, c.word);
    EXPECT_EQ(f.JsonName, c.json);
    EXPECT_EQ(f.Folder, c.folder);
    EXPECT_EQ(TNames(f.BaseFiles.begin(), f.BaseFiles.end()), c.baseFiles);
    EXPECT_EQ(TNames(f.WatchFiles.begin(), f.WatchFiles.end()), c.watchFiles);
    EXPECT_EQ(f.SlotLastRead, c.slotLastRead);
    EXPECT_EQ(f.MessageFileEnding, c.messageEnding);

    // letter -> row -> word -> row, and the JSON name and kind -> row.
    for (char letter : c.letters) {
      EXPECT_EQ(FormatByLetter(letter), &f) << letter;
      EXPECT_EQ(FormatByConfigWord(FormatByLetter(letter)->ConfigWord), &f) << letter;
      int kind = -1;
      TStr255 path;
      SplitBaseId(TStr255(std::string(1, letter) + "/fido/area"), kind, path);
      EXPECT_EQ(kind, c.kind) << letter;
      EXPECT_EQ(path, "/fido/area") << letter;
      TMessageBasePtr base;
      ASSERT_TRUE(CreateBase(base, TStr255(std::string(1, letter) + "/x"))) << letter;
      EXPECT_TRUE(c.isMade(base.get())) << letter;
    }
    EXPECT_EQ(FormatByConfigWord(Flip(c.word)), &f);
    EXPECT_EQ(FormatByJsonName(c.json), &f);
    EXPECT_EQ(FormatByKind(c.kind), &f);
    const TMessageBasePtr made = f.Make();
    EXPECT_TRUE(c.isMade(made.get()));
    EXPECT_FALSE(made->IsOpened());
  }
}

TEST(FormatTable, NamesOfNoFormatFindNone) {
  std::set<char> letters;
  for (const TFormatCase& c : kCases) letters.insert(c.letters.begin(), c.letters.end());
  for (int b = 0; b < 256; ++b) {
    const char letter = static_cast<char>(b);
    if (letters.count(letter) != 0) continue;
    EXPECT_EQ(FormatByLetter(letter), nullptr) << b;
    int kind = -1;
    TStr255 path;
    SplitBaseId(TStr255(std::string(1, letter) + "/x"), kind, path);
    EXPECT_EQ(kind, kBaseKindNone) << b;
  }
  for (std::string_view word : {"", "Squis", "Squish ", " Jam", "JAMX", "Fido", "*.MSG", "squish\n"})
    EXPECT_EQ(FormatByConfigWord(word), nullptr) << word;
  // The JSON names are matched as zebscan writes them, in small letters.
  for (std::string_view name : {"", "Squish", "JAM", "Msg", "fido", "squish "})
    EXPECT_EQ(FormatByJsonName(name), nullptr) << name;
  for (int kind : {-1, int{kBaseKindNone}, 4}) EXPECT_EQ(FormatByKind(kind), nullptr) << kind;
}

}  // namespace
