// Mail to the user, as one table over Squish, JAM and *.MSG: which new
// messages the area check counts as addressed to the user's name or an
// alias, after the same last-read mark as the plain count; that a receiver
// key forged to match a name (a hash or CRC collision) never counts; and
// that without UserName the check reads nothing more than before.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexsq.h"
#include "twOpen.h"

using namespace testsupport;

namespace {

struct TFormat {
  const char* name;
  char letter;  // of the base identifier
  TBaseType type;
};

void PrintTo(const TFormat& f, std::ostream* os) { *os << f.name; }

// The messages of every base, in number order. Message 4's receiver key is
// forged to the user's in the formats that keep one.
struct TMessageSpec {
  const char* to;
  const char* from;
};
const TMessageSpec kMessages[] = {
    {"Joe Point", "Ann"},    // 1: the user's name
    {"All", "Bob"},          // 2
    {"Jo Alias", "Cid"},     // 3: an alias
    {"Mallory", "Dan"},      // 4: someone else, key forged
    {"JOE POINT", "Eve"},    // 5: the name in another case
    {"All", "Fay"},          // 6
    {"joe pointer", "Gus"},  // 7: a longer name is another name
};
constexpr int kMessageCount = 7;

// Counts the disk streams the library opens.
int diskOpens = 0;
TNewDiskStreamFunc realDiskStream = nullptr;
TStreamPtr CountingDiskStream(const TStr255& name, int32_t mode) {
  ++diskOpens;
  return realDiskStream(name, mode);
}

class PersonalTest : public ::testing::TestWithParam<TFormat> {
 protected:
  TTempDir dir;
  // Squish and JAM: the stem of the base's files; *.MSG: its folder.
  std::string path = dir.File("area");

  void SetUp() override {
    ResetCommonState();
    TMessageBasePtr base;
    ASSERT_TRUE(CreateBase(base, Id()));
    ASSERT_TRUE(base->Create(TStr255(path)));
    base->SetBaseType(1);
    for (int i = 0; i < kMessageCount; ++i) {
      ASSERT_TRUE(base->CreateMessage());
      base->SetFrom(kMessages[i].from);
      base->SetTo(kMessages[i].to);
      base->SetSubject(TStr255("Subject ") + IntToText(i + 1));
      base->SetFromAddress(TAddress{2, 5020, 100, 0}, true);
      base->WriteLine("Body line");
      ASSERT_TRUE(base->WriteMessage());
      base->CloseMessage();
    }
    base->Close();
    FreeBase(base);
    ForgeKeyOfMessage4();
  }

  void TearDown() override { ResetCommonState(); }

  TStr255 Id() const { return TStr255(std::string(1, GetParam().letter) + path); }

  // The index entry of message 4 gets the key of "joe point"; Squish's
  // entry of message 1 also gets its received bit, which is no part of
  // the name's hash.
  void ForgeKeyOfMessage4() {
    if (GetParam().type == btSquish) {
      const std::string sqi = path + ".sqi";
      std::string bytes = ReadFileBytes(sqi);
      ASSERT_EQ(bytes.size(), size_t{kMessageCount} * 12);
      PutU32(bytes, 3 * 12 + 8, SquishHash("joe point"));
      PutU32(bytes, 0 * 12 + 8, GetU32(bytes, 8) | 0x80000000u);
      WriteFileBytes(sqi, bytes);
    } else if (GetParam().type == btJam) {
      const std::string jdx = path + ".jdx";
      std::string bytes = ReadFileBytes(jdx);
      ASSERT_EQ(bytes.size(), size_t{kMessageCount} * 8);
      ASSERT_EQ(GetU32(bytes, 0), RefNameCrc("joe point"));
      PutU32(bytes, 3 * 8, RefNameCrc("joe point"));
      WriteFileBytes(jdx, bytes);
    }
  }

  void SetMark(int32_t mark) {
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBase(base, Id())) << OpenError;
    base->SetLastRead(0, mark);
    CloseBase(base);
  }

  TArea Check() {
    TArea area("AREA", GetParam().type,
               TStr255(GetParam().type == btMSG ? path : path + (GetParam().type == btJam ? ".jhr" : ".sqd")));
    CheckArea(area);
    return area;
  }

  static std::vector<int32_t> Numbers(const TArea& area) {
    std::vector<int32_t> numbers;
    for (const TPersonalMail& m : area.PersonalMail) numbers.push_back(m.Number);
    return numbers;
  }

  static void SetUser(const char* name, std::vector<TStr255> aliases) {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Core().Settings.Change([&](TSettings& s) {
      s.User.Name = name;
      s.User.Aliases = std::move(aliases);
    });
  }
};

TEST_P(PersonalTest, CountsTheNewMessagesToTheUserAndAnAliasAfterTheMark) {
  SetUser(" joe point ", {"Jo Alias"});
  struct TCase {
    int32_t mark;
    int32_t newCount;
    std::vector<int32_t> personal;
  };
  const TCase cases[] = {
      {0, 7, {1, 3, 5}}, {1, 6, {3, 5}}, {3, 4, {5}}, {5, 2, {}}, {7, 0, {}},
  };
  for (const TCase& c : cases) {
    SetMark(c.mark);
    const TArea area = Check();
    EXPECT_EQ(area.NewCount, c.newCount) << "mark " << c.mark;
    EXPECT_EQ(area.PersonalCount, static_cast<int32_t>(c.personal.size())) << "mark " << c.mark;
    EXPECT_EQ(Numbers(area), c.personal) << "mark " << c.mark;
  }
  SetMark(0);
  const TArea area = Check();
  ASSERT_EQ(area.PersonalMail.size(), 3u);
  EXPECT_EQ(area.PersonalMail[1], (TPersonalMail{3, "Cid", "Subject 3"}));
  EXPECT_EQ(area.PersonalMail[2], (TPersonalMail{5, "Eve", "Subject 5"}));
}

TEST_P(PersonalTest, WithoutUserNameTheCountIsThePlainOneAndNothingMoreIsOpened) {
  struct TRun {
    int32_t count;
    int32_t personal;
    int opens;
  };
  auto run = [&] {
    realDiskStream = NewDiskStream;
    NewDiskStream = CountingDiskStream;
    diskOpens = 0;
    const TArea area = Check();
    NewDiskStream = realDiskStream;
    return TRun{area.NewCount, area.PersonalCount, diskOpens};
  };
  SetMark(2);
  // An alias alone does not turn the count on.
  SetUser("", {"Joe Point"});
  const TRun plain = run();
  EXPECT_EQ(plain.count, 5);
  EXPECT_EQ(plain.personal, 0);
  TMessageBasePtr base;
  ASSERT_TRUE(OpenBase(base, Id()));
  EXPECT_EQ(CountNewMessages(*base), 5);
  CloseBase(base);

  SetUser("Nobody Here", {});
  const TRun nobody = run();
  EXPECT_EQ(nobody.count, 5);
  EXPECT_EQ(nobody.personal, 0);
  // Squish and JAM find no key of that name in their index and read no
  // header; *.MSG opens each new message once.
  EXPECT_EQ(nobody.opens, plain.opens + (GetParam().type == btMSG ? 5 : 0));
}

TEST_P(PersonalTest, AskingLeavesTheOpenMessageAsItWas) {
  TUserNames names;
  names.Add("Joe Point");
  TMessageBasePtr base;
  ASSERT_TRUE(OpenBase(base, Id()));
  base->Seek(5);
  ASSERT_TRUE(base->OpenMessage());
  const TStr255 firstLine = base->ReadLine();
  const int32_t position = base->GetTextPos();
  TMailSummary mail;
  ASSERT_TRUE(base->IsAddressedTo(names, &mail));
  EXPECT_EQ(mail.Number, 5);
  EXPECT_EQ(mail.From, "Eve");
  EXPECT_EQ(base->GetCurrent(), 5);
  EXPECT_EQ(base->GetSubject(), "Subject 5");
  EXPECT_EQ(base->GetTextPos(), position);
  base->Seek(4);
  EXPECT_FALSE(base->IsAddressedTo(names, &mail)) << "a forged key is no match";
  base->Seek(2);
  EXPECT_FALSE(base->IsAddressedTo(names, nullptr));
  CloseBase(base);
  EXPECT_FALSE(firstLine.Empty());
}

// The user reads message 1 (to them) while the tosser adds one to All: the
// count of new messages stays, the mail to the user drops by one, and the
// open popup box is told that its lines are stale.
TEST_P(PersonalTest, AChangeOfTheMailToTheUserAloneMarksTheAreaChanged) {
  SetUser("Joe Point", {"Jo Alias"});
  SetMark(0);
  TArea area("AREA", GetParam().type,
             TStr255(GetParam().type == btMSG ? path : path + (GetParam().type == btJam ? ".jhr" : ".sqd")));
  CheckArea(area);
  ASSERT_EQ(area.NewCount, 7);
  ASSERT_EQ(area.PersonalCount, 3);
  ClearChanged();
  CheckArea(area);
  EXPECT_FALSE(IsChanged()) << "nothing changed";

  SetMark(1);
  {
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBase(base, Id())) << OpenError;
    ASSERT_TRUE(base->CreateMessage());
    base->SetFrom("Hal");
    base->SetTo("All");
    base->SetSubject("Subject 8");
    base->SetFromAddress(TAddress{2, 5020, 100, 0}, true);
    base->WriteLine("Body line");
    ASSERT_TRUE(base->WriteMessage());
    base->CloseMessage();
    CloseBase(base);
  }
  CheckArea(area);
  EXPECT_EQ(area.NewCount, 7);
  EXPECT_EQ(area.PersonalCount, 2);
  EXPECT_TRUE(IsChanged());
}

// A message whose key matches but whose header cannot be had counts 0,
// and the walk goes on: Squish with the frame offset past the data file,
// *.MSG with a named pipe for a message file, JAM with the header cut off.
TEST_P(PersonalTest, AHeaderThatCannotBeReadIsNoMatch) {
  SetUser("Joe Point", {});
  switch (GetParam().type) {
    case btSquish: {
      std::string bytes = ReadFileBytes(path + ".sqi");
      PutU32(bytes, 4 * 12, 0x7FFFFF00u);
      PutU32(bytes, 4 * 12 + 8, SquishHash("joe point"));
      WriteFileBytes(path + ".sqi", bytes);
      break;
    }
    case btJam: {
      // Message 5's header begins where the file is cut: its fixed part is
      // there, its subfields are not.
      TJamBase jam;
      ASSERT_TRUE(jam.Open(TStr255(path)));
      jam.Seek(5);
      ASSERT_EQ(jam.GetCurrent(), 5);
      jam.Close();
      std::string jdx = ReadFileBytes(path + ".jdx");
      const uint32_t at = GetU32(jdx, 4 * 8 + 4);
      // Message 6 and 7 move out of the way: only 5's header is left last.
      PutU32(jdx, 5 * 8 + 4, 0xFFFFFFFFu);
      PutU32(jdx, 6 * 8 + 4, 0xFFFFFFFFu);
      WriteFileBytes(path + ".jdx", jdx);
      TruncateFile(path + ".jhr", at + 76);
      break;
    }
    case btMSG:
      ASSERT_EQ(::unlink((path + "/5.msg").c_str()), 0);
      ASSERT_EQ(::mkfifo((path + "/5.msg").c_str(), 0600), 0);
      break;
  }
  const TArea area = Check();
  EXPECT_GE(area.NewCount, 5);
  EXPECT_EQ(Numbers(area), (std::vector<int32_t>{1})) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Formats, PersonalTest,
                         ::testing::Values(TFormat{"Squish", 'S', btSquish}, TFormat{"Jam", 'J', btJam},
                                           TFormat{"Msg", 'F', btMSG}),
                         [](const ::testing::TestParamInfo<TFormat>& info) { return std::string(info.param.name); });

// The names themselves: blanks around them and the case of ASCII letters
// do not matter, other bytes do, and an empty name is none.
TEST(UserNames, MatchIgnoresCaseAndSurroundingBlanksOnly) {
  TUserNames names;
  names.Add("  Joe Point\t");
  names.Add("   ");
  ASSERT_EQ(names.Names.size(), 1u);
  EXPECT_EQ(names.Names[0].Name, "Joe Point");
  EXPECT_EQ(names.Names[0].Hash31, SquishHash("joe point"));
  EXPECT_EQ(names.Names[0].Crc32, RefNameCrc("joe point"));
  for (const char* yes : {"Joe Point", "joe point", " JOE POINT ", "\tjoe POINT"})
    EXPECT_TRUE(names.Matches(yes)) << yes;
  for (const char* no : {"Joe  Point", "JoePoint", "Joe Points", "", "Jöe Point"})
    EXPECT_FALSE(names.Matches(no)) << no;
}

}  // namespace
