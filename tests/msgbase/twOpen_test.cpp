// The opener, and the area check on real bases of all three formats.
#include "twOpen.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

namespace {

using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::SetByte;
using testsupport::TTempDir;

// Checks how a base id, a format letter followed by a path, becomes a base object, and what
// CheckArea counts on bases written to disk. The opener tests judge the result by the base pointer
// and OpenError. The parameterized tests run once per format: SetUp picks a path and derives the
// id from it, MakeBase writes the messages and closes the base, SetMark reopens it by id to store
// a mark, and CheckArea then works on a TArea with the same path.
struct SplitCase {
  const char* id;
  int kind;
  const char* path;
};

TEST(OpenerTest, SplitBaseIdByTheFirstLetter) {
  const SplitCase cases[] = {
      {"S/fido/area", kBaseKindSquish, "/fido/area"},
      {"s/fido/area", kBaseKindSquish, "/fido/area"},
      {"J/jam/area", kBaseKindJam, "/jam/area"},
      {"j/jam/area", kBaseKindJam, "/jam/area"},
      {"F/msg/", kBaseKindMsg, "/msg/"},
      {"f/msg", kBaseKindMsg, "/msg"},
      {"M/msg", kBaseKindMsg, "/msg"},
      {"m/msg", kBaseKindMsg, "/msg"},
      {"*/msg", kBaseKindMsg, "/msg"},
      {"S", kBaseKindSquish, ""},
      {"X/other", kBaseKindNone, "X/other"},
      {"", kBaseKindNone, ""},
  };
  for (const auto& c : cases) {
    int kind = -1;
    // No case expects this text, so a call that leaves the path untouched fails, even for the
    // empty id.
    TStr255 path = "stale";
    SplitBaseId(c.id, kind, path);
    EXPECT_EQ(kind, c.kind) << c.id;
    EXPECT_EQ(path, c.path) << c.id;
  }
  int kind = -1;
  TStr255 path;
  // The limit applies to the path after the letter is taken off: "/abcdef" cut to 3 characters is
  // "/ab".
  SplitBaseId("J/abcdef", kind, path, 3);
  EXPECT_EQ(path, "/ab");
}

TEST(OpenerTest, CreateBaseMakesTheFormatsObjectUnopened) {
  TMessageBasePtr base;
  ASSERT_TRUE(CreateBase(base, "s/x"));
  EXPECT_NE(dynamic_cast<TSquishBase*>(base.get()), nullptr);
  EXPECT_FALSE(base->IsOpened());
  // The pointer still holds the Squish object, so this also shows that CreateBase replaces what is
  // there.
  ASSERT_TRUE(CreateBase(base, "j/x"));
  EXPECT_NE(dynamic_cast<TJamBase*>(base.get()), nullptr);
  for (const char* id : {"F/x", "f/x", "M/x", "m/x", "*/x"}) {
    ASSERT_TRUE(CreateBase(base, id)) << id;
    EXPECT_NE(dynamic_cast<TFidoBase*>(base.get()), nullptr) << id;
  }
  // True from CreateBase does not mean an open base: OpenError still says there is none.
  EXPECT_EQ(OpenError, errOpenNoBase);
  EXPECT_TRUE(FreeBase(base));
  // The first FreeBase emptied the pointer, so this call and CloseBase have nothing to act on and
  // return false.
  EXPECT_FALSE(FreeBase(base));
  EXPECT_FALSE(CloseBase(base));
}

TEST(OpenerTest, NoFormatNoObject) {
  for (const char* id : {"", "X/fido/area", "Q"}) {
    TMessageBasePtr base;
    // Cleared on each pass so that the code found below was set by these calls.
    OpenError = 0;
    EXPECT_FALSE(CreateBase(base, id)) << id;
    EXPECT_FALSE(OpenBase(base, id)) << id;
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(OpenError, errOpenNoBase) << id;
  }
}

TEST(OpenerTest, AFailedOpenKeepsTheBasesErrorAndFreesIt) {
  TTempDir dir;
  const struct {
    const char* letter;
    // Expected value of OpenError above its low 8 bits: 0x3005 >> 8 gives 0x30, for example.
    int32_t setter;
  } cases[] = {{"S", 0x30}, {"J", 0x20}};
  for (const auto& c : cases) {
    TMessageBasePtr base;
    EXPECT_FALSE(OpenBase(base, TStr255(c.letter) + dir.File("missing")));
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(OpenError >> 8, c.setter) << c.letter << " error " << OpenError;
  }
  EXPECT_TRUE(ListDir(dir.Path()).empty()) << "a failed open made files";
}

// ---------------------------------------------------------------------------
// Real bases

TMessageBasePtr NewBaseOf(TBaseType type) {
  switch (type) {
    case btJam:
      return std::make_unique<TJamBase>();
    case btMSG:
      return std::make_unique<TFidoBase>();
    default:
      return std::make_unique<TSquishBase>();
  }
}

class RealBaseTest : public ::testing::TestWithParam<TBaseType> {
 protected:
  void SetUp() override {
    ResetCommonState();
    switch (GetParam()) {
      case btSquish:
        path_ = dir_.File("area.sqd");
        break;
      case btJam:
        path_ = dir_.File("area.JDT");  // any file of the base will do
        break;
      case btMSG:
        path_ = dir_.File("area");
        break;
    }
    id_ = AreaBaseId(TArea("A", GetParam(), path_));
  }

  // count messages 1..count; then the numbers in kill are deleted.
  void MakeBase(int count, std::initializer_list<int32_t> kill = {}) {
    TMessageBasePtr base = NewBaseOf(GetParam());
    // A failed ASSERT in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(base->Create(id_.Sub(1)));
    base->SetBaseType(GetParam() == btMSG ? 0 : 1);
    for (int i = 1; i <= count; ++i) {
      ASSERT_TRUE(base->CreateMessage());
      base->SetFrom("Tester");
      base->SetTo("All");
      base->SetSubject(TStr255("Message ") + IntToText(i));
      base->WriteLine("Body");
      ASSERT_TRUE(base->WriteMessage());
      base->CloseMessage();
    }
    if (GetParam() != btJam) {
      for (int32_t n : kill) {
        base->Seek(n);
        // Checked before the kill, because deleting another message would put the gap in the wrong
        // place.
        ASSERT_EQ(base->GetCurrent(), n);
        ASSERT_TRUE(base->KillMessage());
      }
    }
    base->Close();
    // The JAM writer packs its index when it deletes; a tosser that deletes
    // leaves the record in place with no header, which keeps the numbers.
    if (GetParam() == btJam) {
      // Patched on disk after Close. A record takes 8 bytes, so message 3 fills bytes 16 to 23.
      for (int32_t n : kill)
        for (int b = 0; b < 8; ++b) SetByte(dir_.File("area.jdx"), (n - 1) * 8 + b, 0xFF);
    }
  }

  void SetMark(int32_t mark) {
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBase(base, id_));
    base->SetLastRead(0, mark);
    CloseBase(base);
  }

  TTempDir dir_;
  std::string path_;
  TStr255 id_;
};

TEST_P(RealBaseTest, CountsAfterTheMark) {
  MakeBase(5);
  TArea area("A", GetParam(), path_);
  // With five messages, mark 3 leaves 4 and 5. Mark 6 lies past the end and must give 0, not a
  // negative count.
  const struct { int32_t mark, count; } cases[] = {{0, 5}, {3, 2}, {5, 0}, {6, 0}};
  for (const auto& c : cases) {
    SetMark(c.mark);
    // The total is compared with this one area's count, so it has to start afresh for each mark.
    ResetTotal();
    CheckArea(area);
    EXPECT_EQ(area.NewCount, c.count) << "mark " << c.mark;
    EXPECT_EQ(GetTotal(), c.count);
  }
}

TEST_P(RealBaseTest, AMarkOnADeletedMessage) {
  MakeBase(5, {3});
  SetMark(3);
  TArea area("A", GetParam(), path_);
  CheckArea(area);
  // Messages 1, 2, 4 and 5 remain. The mark must still count as number 3, which leaves 4 and 5 as
  // new.
  EXPECT_EQ(area.NewCount, 2);
}

TEST_P(RealBaseTest, TheCheckChangesNoFile) {
  MakeBase(3);
  SetMark(1);
  // The path of a btMSG area is itself the folder with the files; the other formats keep theirs
  // directly in the temporary folder.
  const std::string folder = GetParam() == btMSG ? path_ : dir_.Path();
  auto snapshot = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : ListDir(folder)) files.emplace_back(name, ReadFileBytes(folder + "/" + name));
    return files;
  };
  const auto before = snapshot();
  TArea area("A", GetParam(), path_);
  CheckArea(area);
  EXPECT_EQ(area.NewCount, 2);
  EXPECT_EQ(snapshot(), before);
}

// A base none of whose files exist yet is "no base yet" (not an error)
// until the tosser makes it.
TEST_P(RealBaseTest, MissingFilesAreNoBaseYetUntilTheyAppear) {
  TArea area("A", GetParam(), path_);
  ClearChanged();
  CheckArea(area);
  EXPECT_EQ(area.NewCount, kCountNoBase);
  EXPECT_TRUE(IsChanged());
  ClearChanged();
  CheckArea(area);
  EXPECT_FALSE(IsChanged());
  EXPECT_TRUE(ListDir(dir_.Path()).empty()) << "the check made files";
  MakeBase(2);
  CheckArea(area);
  EXPECT_EQ(area.NewCount, 2);
  EXPECT_TRUE(IsChanged());
}

// GoogleTest needs unique suffixes of plain letters and digits here.
std::string TypeName(const ::testing::TestParamInfo<TBaseType>& info) {
  return info.param == btSquish ? "Squish" : info.param == btJam ? "Jam" : "Msg";
}

INSTANTIATE_TEST_SUITE_P(Formats, RealBaseTest, ::testing::Values(btSquish, btJam, btMSG), TypeName);

}  // namespace
