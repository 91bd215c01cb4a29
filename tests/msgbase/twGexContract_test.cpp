// The promises every format makes through TMessageBase, run as one table
// over Squish, JAM and *.MSG: navigation by number over a base with holes,
// last-read marks per user that survive a reopen, and a reader that writes
// nothing.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twOpen.h"

using namespace testsupport;

namespace {

struct TFormat {
  const char* name;
  char letter;  // of the base identifier
};

void PrintTo(const TFormat& f, std::ostream* os) { *os << f.name; }

class ContractTest : public ::testing::TestWithParam<TFormat> {
 protected:
  TTempDir dir;
  // Squish and JAM: the stem of the base's files; *.MSG: its folder.
  std::string path = dir.File("area");

  TStr255 Id() const { return TStr255(std::string(1, GetParam().letter) + path); }

  // Messages 1 to 5, then 2 and 4 killed.
  void MakeWithHoles() {
    TMessageBasePtr base;
    ASSERT_TRUE(CreateBase(base, Id()));
    WriteMessages(*base, path, 5);
    ASSERT_TRUE(OpenBase(base, Id()));
    for (int32_t n : {2, 4}) {
      base->Seek(n);
      ASSERT_EQ(base->GetCurrent(), n);
      ASSERT_TRUE(base->KillMessage()) << n;
    }
    CloseBase(base);
  }

  static std::vector<int32_t> WalkUp(TMessageBase& b, int32_t from) {
    std::vector<int32_t> seen;
    for (b.Seek(from); b.SeekFound(); b.SeekNext()) seen.push_back(b.GetCurrent());
    return seen;
  }

  static std::vector<int32_t> WalkDown(TMessageBase& b, int32_t from) {
    std::vector<int32_t> seen;
    for (b.Seek(from); b.SeekFound(); b.SeekPrev()) seen.push_back(b.GetCurrent());
    return seen;
  }
};

TEST_P(ContractTest, NavigationPassesOverKilledMessages) {
  MakeWithHoles();
  TMessageBasePtr base;
  ASSERT_TRUE(OpenBase(base, Id())) << OpenError;
  EXPECT_EQ(WalkUp(*base, 0), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(WalkUp(*base, 2), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(WalkUp(*base, 6), std::vector<int32_t>{});
  EXPECT_EQ(WalkDown(*base, 5), (std::vector<int32_t>{5, 3, 1}));
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(base->MessageExists(n), n % 2 == 1) << n;
  EXPECT_FALSE(base->MessageExists(0));
  EXPECT_FALSE(base->MessageExists(6));
  base->Seek(3);
  ASSERT_TRUE(base->OpenMessage());
  EXPECT_EQ(base->GetSubject(), "Message 3");
  CloseBase(base);
}

TEST_P(ContractTest, LastReadMarksArePerUserAndSurviveAReopen) {
  MakeWithHoles();
  {
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBase(base, Id()));
    EXPECT_EQ(base->GetLastRead(0), 0);
    EXPECT_EQ(CountNewMessages(*base), 3);
    base->SetLastRead(0, 3);
    base->SetLastRead(1, 1);
    EXPECT_EQ(base->GetLastRead(0), 3);
    CloseBase(base);
  }
  TMessageBasePtr base;
  ASSERT_TRUE(OpenBase(base, Id()));
  EXPECT_EQ(base->GetLastRead(0), 3);
  EXPECT_EQ(base->GetLastRead(1), 1);
  EXPECT_EQ(base->GetLastRead(7), 0);
  EXPECT_EQ(CountNewMessages(*base), 1);
  // A mark on a killed number counts from the next message on.
  base->SetLastRead(0, 2);
  EXPECT_EQ(CountNewMessages(*base), 2);
  CloseBase(base);
}

TEST_P(ContractTest, AReaderWritesNothing) {
  MakeWithHoles();
  {
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBase(base, Id()));
    base->SetLastRead(0, 1);
    CloseBase(base);
  }
  const std::string folder = GetParam().letter == 'F' ? path : dir.Path();
  const auto before = FolderSnapshot(folder);
  TMessageBasePtr base;
  ASSERT_TRUE(OpenBase(base, Id()));
  EXPECT_EQ(CountNewMessages(*base), 2);
  for (base->Seek(0); base->SeekFound(); base->SeekNext()) {
    ASSERT_TRUE(base->OpenMessage());
    (void)base->GetFromAddress();
    ASSERT_TRUE(base->OpenMessageHeader());
    base->CloseMessage();
  }
  CloseBase(base);
  EXPECT_EQ(FolderSnapshot(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, ContractTest,
                         ::testing::Values(TFormat{"Squish", 'S'}, TFormat{"JAM", 'J'}, TFormat{"MSG", 'F'}),
                         [](const ::testing::TestParamInfo<TFormat>& info) { return std::string(info.param.name); });

}  // namespace
