// Sender and subject of mail to the user as text: which charset a message's
// kludges and zeb.ctl's DefaultCharset choose, and one table of messages in
// many charsets (with bytes invalid in theirs, escape and C1 bytes) written
// into Squish, JAM and *.MSG bases by the library and by smapi, checked
// through the area check as the notification and zebscan get them.
#include "core/zebcharset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexsq.h"
#include "twOpen.h"

using namespace testsupport;

namespace {

TEST(CharsetTest, KludgesAndTheDefaultChooseTheConverter) {
  struct TCase {
    const char* chrs;
    const char* codepage;
    const char* defaultCharset;
    const char* want;
  };
  const TCase cases[] = {
      {"CP866 2", "", "", "CP866"},
      {"cp866", "", "", "CP866"},
      {"IBMPC 2", "", "", "CP437"},
      {"LATIN-1 2", "", "", "ISO-8859-1"},
      {"LATIN-2 2", "", "", "ISO-8859-2"},
      {"ISO-8859-5 2", "", "", "ISO-8859-5"},
      {"KOI8-U 2", "", "", "KOI8-U"},
      {"UTF-8 4", "", "", "UTF-8"},
      {"ASCII 1", "", "", "ASCII"},
      {"GERMAN 1", "", "", "ISO646-DE"},
      // CHRS wins over CODEPAGE; an unknown CHRS leaves CODEPAGE, then the
      // default, then CP437.
      {"CP1251 2", "866", "", "CP1251"},
      {"XYZZY 2", "850", "", "CP850"},
      {"", "866", "", "CP866"},
      {"", "CP852", "", "CP852"},
      {"XYZZY 2", "", "KOI8-R", "KOI8-R"},
      {"", "", "latin-1", "ISO-8859-1"},
      {"", "", "", "CP437"},
      {"XYZZY 2", "bogus", "also bogus", "CP437"},
      // Names that only look like charsets, or would make the converter
      // look for modules elsewhere, are unknown.
      {"CP99999", "", "", "CP437"},
      {"ISO-8859-99", "", "", "CP437"},
      {"../../tmp/x 2", "../x", "", "CP437"},
      {"UTF-8//TRANSLIT 4", "", "", "CP437"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MessageCharset(c.chrs, c.codepage, c.defaultCharset), c.want)
        << "CHRS \"" << c.chrs << "\" CODEPAGE \"" << c.codepage << "\" default \"" << c.defaultCharset << "\"";
}

// A message of the table: its charset kludge line (without 0x01; empty for
// none), sender and subject as bytes, and the text expected with the
// default CP437 and with DefaultCharset CP866 (null: the same).
struct TCharsetCase {
  const char* kludge;
  const char* from;
  const char* subject;
  const char* wantFrom;
  const char* wantSubject;
  const char* wantFromCp866 = nullptr;
  const char* wantSubjectCp866 = nullptr;
};

const TCharsetCase kCases[] = {
    {"CHRS: CP866 2", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2",
     "\x8f\xe0\xa8\xa2\xa5\xe2, \x8c\xae\xe1\xaa\xa2\xa0!", "Иван Петров", "Привет, Москва!"},
    {"CHRS: CP437 2", "J\x94rg M\x81ller",
     "Gr\x81\xe1"
     "e aus K\x94ln",
     "Jörg Müller", "Grüße aus Köln"},
    {"CHRS: IBMPC 2", "J\x94rg M\x81ller",
     "Gr\x81\xe1"
     "e aus K\x94ln",
     "Jörg Müller", "Grüße aus Köln"},
    {"CHRS: CP850 2",
     "Se\xa4or N\xa3\xa4"
     "ez",
     "A\xa4o \x81"
     "ber",
     "Señor Núñez", "Año über"},
    {"CHRS: CP1251 2", "\xc8\xe2\xe0\xed \xcf\xe5\xf2\xf0\xee\xe2", "\xcf\xf0\xe8\xe2\xe5\xf2, \xca\xe8\xe5\xe2",
     "Иван Петров", "Привет, Киев"},
    {"CHRS: KOI8-R 2", "\xe9\xd7\xc1\xce \xf0\xc5\xd4\xd2\xcf\xd7", "\xf0\xd2\xc9\xd7\xc5\xd4, \xf0\xc9\xd4\xc5\xd2",
     "Иван Петров", "Привет, Питер"},
    {"CHRS: LATIN-1 2", "J\xf6rg M\xfcller",
     "Gr\xfc\xdf"
     "e aus K\xf6ln",
     "Jörg Müller", "Grüße aus Köln"},
    {"CHRS: UTF-8 4", "Jörg Müller", "Привет, €", "Jörg Müller", "Привет, €"},
    {"CODEPAGE: 866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", "\x91\xe2\xa0\xe0\xeb\xa9 \xaa\xae\xa4",
     "Иван Петров", "Старый код"},
    // An unknown name and no kludge at all: the default charset.
    {"CHRS: XYZZY 2", "J\x94rg M\x81ller",
     "Gr\x81\xe1"
     "e",
     "Jörg Müller", "Grüße", "JФrg MБller", "GrБсe"},
    {"", "J\x94rg M\x81ller",
     "Gr\x81\xe1"
     "e",
     "Jörg Müller", "Grüße", "JФrg MБller", "GrБсe"},
    // Bytes the charset does not define, and a sequence cut off at the end.
    {"CHRS: UTF-8 4", "Bad \xff byte", "Cut \xc3", "Bad \xEF\xBF\xBD byte", "Cut \xEF\xBF\xBD"},
    {"CHRS: ASCII 1", "Caf\xe9", "Na\xefve", "Caf\xEF\xBF\xBD", "Na\xEF\xBF\xBDve"},
    // Escape sequences, DEL and C1 controls (a Latin-1 CSI, a UTF-8 one)
    // lose their control bytes; the printable rest stays.
    {"CHRS: LATIN-1 2", "Eve\x1b[31m Red",
     "a\x9b"
     "2Jb\x7f\x07",
     "Eve[31m Red", "a2Jb"},
    {"CHRS: UTF-8 4", "x\xc2\x9by", "\x1b]0;title\x07Mal", "xy", "]0;titleMal"},
};

enum TWriter { wLibrary, wSmapi };

struct TFormatWriter {
  const char* name;
  char letter;
  TBaseType type;
  const char* smapiType;
  TWriter writer;
};

void PrintTo(const TFormatWriter& f, std::ostream* os) {
  *os << f.name << (f.writer == wSmapi ? " by smapi" : " by the library");
}

class CharsetThroughBasesTest : public ::testing::TestWithParam<TFormatWriter> {
 protected:
  TTempDir dir;
  std::string path = dir.File("area");

  void SetUp() override {
    ResetCommonState();
    if (GetParam().writer == wSmapi && std::string(ZEB_SMAPI_DRIVER).empty())
      GTEST_SKIP() << "the husky libraries were not found at build time";
    Core().PersonalKept = 50;
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Core().Settings.Change([](TSettings& s) { s.User.Name = "Joe Point"; });
  }

  void TearDown() override {
    Core().PersonalKept = kMaxPersonalKept;
    ResetCommonState();
  }

  TStr255 Id() const { return TStr255(std::string(1, GetParam().letter) + path); }

  void WriteBase() {
    TMessageBasePtr base;
    ASSERT_TRUE(CreateBase(base, Id()));
    ASSERT_TRUE(base->Create(TStr255(path)));
    base->SetBaseType(1);
    for (const TCharsetCase& c : kCases) {
      if (GetParam().writer == wSmapi) continue;
      ASSERT_TRUE(base->CreateMessage());
      base->SetFrom(c.from);
      base->SetTo("Joe Point");
      base->SetSubject(c.subject);
      base->SetFromAddress(TAddress{2, 5020, 100, 0}, true);
      base->WriteLine("\x01MSGID: 2:5020/100 12345678");
      if (*c.kludge) base->WriteLine(TStr255("\x01") + c.kludge);
      base->WriteLine("Body line");
      ASSERT_TRUE(base->WriteMessage()) << base->GetError();
      base->CloseMessage();
    }
    base->Close();
    FreeBase(base);
    if (GetParam().writer != wSmapi) return;
    for (const TCharsetCase& c : kCases) {
      std::string control = "\x01MSGID: 2:5020/100 12345678";
      if (*c.kludge) control += std::string("\x01") + c.kludge;
      const std::string command = ShellQuote(ZEB_SMAPI_DRIVER) + " add " + GetParam().smapiType + " " +
                                  ShellQuote(path) + " " + ShellQuote(Escape(c.from)) + " 'Joe Point' " +
                                  ShellQuote(Escape(c.subject)) + " " + ShellQuote(Escape(control)) +
                                  " 'Body line\\x0d'";
      ASSERT_EQ(RunCommand(command), 0) << command;
    }
  }

  TArea Check() {
    TArea area("AREA", GetParam().type,
               TStr255(GetParam().type == btMSG ? path : path + (GetParam().type == btJam ? ".jhr" : ".sqd")));
    std::lock_guard<std::mutex> lock(AreaListMutex);
    CheckArea(area);
    return area;
  }
};

TEST_P(CharsetThroughBasesTest, SenderAndSubjectAreDecodedByTheMessagesCharset) {
  WriteBase();
  constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
  for (const char* defaultCharset : {"", "CP866"}) {
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      Core().Settings.Change([&](TSettings& s) { s.DefaultCharset = defaultCharset; });
    }
    const TArea area = Check();
    ASSERT_EQ(area.NewCount, static_cast<int32_t>(kCount));
    ASSERT_EQ(area.PersonalMail.size(), kCount);
    const bool cp866 = *defaultCharset != 0;
    for (size_t i = 0; i < kCount; ++i) {
      const TCharsetCase& c = kCases[i];
      const TPersonalMail& m = area.PersonalMail[i];
      const char* wantFrom = cp866 && c.wantFromCp866 ? c.wantFromCp866 : c.wantFrom;
      const char* wantSubject = cp866 && c.wantSubjectCp866 ? c.wantSubjectCp866 : c.wantSubject;
      EXPECT_EQ(m.Number, static_cast<int32_t>(i + 1));
      EXPECT_EQ(m.From, wantFrom) << "\"" << c.kludge << "\", DefaultCharset \"" << defaultCharset << "\"";
      EXPECT_EQ(m.Subject, wantSubject) << "\"" << c.kludge << "\", DefaultCharset \"" << defaultCharset << "\"";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CharsetThroughBasesTest,
                         ::testing::Values(TFormatWriter{"Squish", 'S', btSquish, "squish", wLibrary},
                                           TFormatWriter{"JAM", 'J', btJam, "jam", wLibrary},
                                           TFormatWriter{"MSG", 'F', btMSG, "sdm", wLibrary},
                                           TFormatWriter{"Squish", 'S', btSquish, "squish", wSmapi},
                                           TFormatWriter{"JAM", 'J', btJam, "jam", wSmapi},
                                           TFormatWriter{"MSG", 'F', btMSG, "sdm", wSmapi}));

// A Squish frame whose control area claims more than the frame and the file
// hold: the read of its kludges stops where the file ends, and the message
// is still mail to the user in its own charset.
TEST(CharsetTest, ASquishControlLengthBeyondTheFileIsBounded) {
  ResetCommonState();
  TTempDir dir;
  const std::string path = dir.File("area");
  {
    TSquishBase sq;
    ASSERT_TRUE(sq.Create(TStr255(path)));
    sq.SetBaseType(1);
    ASSERT_TRUE(sq.CreateMessage());
    sq.SetFrom("J\xf6rg");
    sq.SetTo("Joe Point");
    sq.SetSubject("Gr\xfc\xdf");
    sq.WriteLine(
        "\x01"
        "CHRS: LATIN-1 2");
    sq.WriteLine("Body");
    ASSERT_TRUE(sq.WriteMessage());
  }
  // The first frame follows the 256-byte base header; its control length
  // is the sixth word of the frame header.
  std::string sqd = ReadFileBytes(path + ".sqd");
  PutU32(sqd, 256 + 20, 0xFFFFFFF0u);
  WriteFileBytes(path + ".sqd", sqd);
  std::lock_guard<std::mutex> lock(AreaListMutex);
  Core().Settings.Change([](TSettings& s) { s.User.Name = "Joe Point"; });
  TArea area("AREA", btSquish, TStr255(path + ".sqd"));
  CheckArea(area);
  ASSERT_EQ(area.PersonalMail.size(), 1u);
  // The kludge is still found within the part the file holds.
  EXPECT_EQ(area.PersonalMail[0].From, "Jörg");
  EXPECT_EQ(area.PersonalMail[0].Subject, "Grüß");
}

// DefaultCharset in zeb.ctl: read in any case, written back as written and
// only when set; a name Zeb cannot decode is a line it cannot use, kept for
// the user to mend, and CP437 stays.
class DefaultCharsetConfigTest : public TCoreFolderTest {
 protected:
  std::vector<std::string> Reload(const std::string& text) {
    WriteFileBytes(dir_.File("zeb.ctl"), text);
    std::vector<std::string> errors;
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ForgetConfigStamp();
    EXPECT_TRUE(ReloadConfigIfChangedLocked(errors));
    return errors;
  }
  static std::string Current() {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    return Core().Settings.Get().DefaultCharset;
  }
};

TEST_F(DefaultCharsetConfigTest, IsReadWrittenOnlyWhenSetAndAnUnknownNameIsReported) {
  const std::string defaults = "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n";
  WriteConfig();
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")), defaults);

  EXPECT_TRUE(Reload("defaultcharset   cp866 \n").empty());
  EXPECT_EQ(Current(), "cp866");
  WriteConfig();
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\nDefaultCharset cp866\n\n");

  const std::vector<std::string> errors = Reload("DefaultCharset KLINGON\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("unknown DEFAULTCHARSET value \"KLINGON\""), std::string::npos) << errors[0];
  EXPECT_EQ(Current(), "");
  WriteConfig();
  EXPECT_NE(ReadFileBytes(dir_.File("zeb.ctl")).find("DefaultCharset KLINGON"), std::string::npos);
}

}  // namespace
