// The reader's last-read mark (UserName, UserNumber, JamLastRead in
// zeb.ctl) on real bases of all three formats, and a zeb.ctl that changed
// on disk being read again instead of overwritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

namespace {

using testsupport::PutU16;
using testsupport::PutU32;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

// Runs in its own folder, the current directory, so zeb.ctl is the test's.
class ReaderTest : public testsupport::TCoreFolderTest {
 protected:
  ReaderTest() : TCoreFolderTest(&screen_) {}

  std::vector<int32_t> Scan() {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    std::vector<int32_t> counts;
    for (int i = 0; i < Areas.Count(); ++i) {
      CheckArea(Areas.At(i));
      counts.push_back(Areas.At(i).NewCount);
    }
    return counts;
  }

  std::vector<std::string> Tags() {
    std::vector<std::string> tags;
    for (int i = 0; i < Areas.Count(); ++i) tags.push_back(Areas.At(i).Echotag.ToString());
    return tags;
  }

  testsupport::TRecordingScreen screen_;
};

std::string JamRecord(uint32_t crc, uint32_t id, uint32_t mark) {
  std::string r(16, '\0');
  PutU32(r, 0, crc);
  PutU32(r, 4, id);
  PutU32(r, 8, mark);
  PutU32(r, 12, mark);
  return r;
}

std::string Slots32(std::vector<uint32_t> values) {
  std::string bytes(4 * values.size(), '\0');
  for (size_t i = 0; i < values.size(); ++i) PutU32(bytes, 4 * i, values[i]);
  return bytes;
}

struct TMarkCase {
  const char* Name;
  const char* Keywords;  // lines after the settings of zeb.ctl
  int32_t Jam, Squish, Msg;
};

void PrintTo(const TMarkCase& c, std::ostream* os) { *os << c.Name; }

class ReaderMarkTest : public ReaderTest, public ::testing::WithParamInterface<TMarkCase> {};

// Five messages in each base. The JAM last-read file is GoldED+'s: two
// users keyed by the CRC of their lower-cased names (in both fields), and
// one record with the user number 7. msged's marks of the JAM base are in
// its .sql; the Squish .sql and the *.MSG lastread have slots 0 to 2.
TEST_P(ReaderMarkTest, CountsAfterTheChosenMark) {
  {
    TJamBase jam;
    testsupport::WriteMessages(jam, dir_.File("jam/fido.ru.local"), 5);
    TSquishBase squish;
    testsupport::WriteMessages(squish, dir_.File("sq/linux.develop.ger"), 5);
    TFidoBase msg;
    testsupport::WriteMessages(msg, dir_.File("msg/"), 5);
  }
  const uint32_t joe = TJamBase::NameCRC("joe point");
  const uint32_t ann = TJamBase::NameCRC("ann other");
  WriteFileBytes(dir_.File("jam/fido.ru.local.jlr"),
                 JamRecord(ann, ann, 1) + JamRecord(joe, joe, 3) + JamRecord(7, 7, 4));
  WriteFileBytes(dir_.File("jam/fido.ru.local.sql"), Slots32({2, 0, 4}));
  WriteFileBytes(dir_.File("sq/linux.develop.ger.sql"), Slots32({1, 3, 2}));
  std::string lastread(6, '\0');
  PutU16(lastread, 0, 0);
  PutU16(lastread, 2, 2);
  PutU16(lastread, 4, 4);
  WriteFileBytes(dir_.File("msg/lastread"), lastread);

  const TMarkCase& c = GetParam();
  WriteFileBytes(dir_.File("zeb.ctl"), std::string("CheckingInterval 60\r\n") + c.Keywords + "Area JAM\r\nPath " +
                                           dir_.File("jam/fido.ru.local.jhr") +
                                           "\r\nType Jam\r\n"
                                           "Area SQUISH\r\nPath " +
                                           dir_.File("sq/linux.develop.ger.sqd") +
                                           "\r\nType Squish\r\n"
                                           "Area MSG\r\nPath " +
                                           dir_.File("msg") + "\r\nType MSG\r\n");
  ReadConfig();
  ASSERT_TRUE(screen_.Boxes.empty()) << screen_.Boxes.front();
  EXPECT_EQ(Scan(), (std::vector<int32_t>{c.Jam, c.Squish, c.Msg}));
  // Counting never writes a base.
  EXPECT_EQ(ReadFileBytes(dir_.File("jam/fido.ru.local.jlr")).size(), 48u);
}

const TMarkCase kMarkCases[] = {
    // No record of user 0 in the .jlr: every JAM message is new.
    {"WithoutKeywordsUserZero", "", 5, 4, 5},
    {"UserNameOfGoldedInAnyCase", "UserName Joe Point\r\n", 2, 4, 5},
    {"UserNameUpperCase", "username JOE POINT\r\n", 2, 4, 5},
    {"TheOtherUser", "UserName Ann Other\r\n", 4, 4, 5},
    {"UnknownNameFallsBackToUserNumber", "UserName Nobody\r\nUserNumber 7\r\n", 1, 5, 5},
    {"UserNumberSlots", "UserNumber 1\r\n", 5, 2, 3},
    {"UserNumberTwo", "UserNumber 2\r\n", 5, 3, 1},
    {"MsgedSqlForJam", "JamLastRead Sql\r\nUserNumber 2\r\n", 1, 3, 1},
    {"MsgedSqlSlotZero", "jamlastread SQL\r\n", 3, 4, 5},
    {"SqlSlotBeyondTheFile", "JamLastRead Sql\r\nUserNumber 9\r\n", 5, 5, 5},
    {"JlrIsTheDefault", "JamLastRead Jlr\r\nUserName joe point\r\n", 2, 4, 5},
};

INSTANTIATE_TEST_SUITE_P(Marks, ReaderMarkTest, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReaderTest, AJamAreaWithoutSqlFileCountsEverything) {
  {
    TJamBase jam;
    testsupport::WriteMessages(jam, dir_.File("area"), 3);
  }
  WriteFileBytes(dir_.File("zeb.ctl"),
                 "JamLastRead Sql\r\nArea A\r\nPath " + dir_.File("area.jhr") + "\r\nType Jam\r\n");
  ReadConfig();
  EXPECT_EQ(Scan(), std::vector<int32_t>{3});
  WriteFileBytes(dir_.File("area.sql"), "\x02\x00");  // shorter than one slot
  EXPECT_EQ(Scan(), std::vector<int32_t>{3});
}

TEST_F(ReaderTest, KeywordsAreWrittenAfterTheSettingsOnlyWhenSet) {
  WriteFileBytes(
      dir_.File("zeb.ctl"),
      "UserNumber x\r\nUserNumber -3\r\nArea A\r\nPath /a.sqd\r\nJamLastRead both\r\nArea B\r\nPath /b.sqd\r\n");
  ReadConfig();
  // The same rules as the settings: a bad number is the default, and the
  // same box as a bad Type value, which drops the area being read.
  EXPECT_EQ(screen_.Boxes, std::vector<std::string>{"zeb.ctl(5): unknown JAMLASTREAD value \"both\": the area A is "
                                                    "not watched until this line is mended"});
  EXPECT_EQ(Tags(), std::vector<std::string>{"B"});
  EXPECT_EQ(Core().Settings.Get().User.Number, 0);
  // The area the bad line cut short is written back as it was.
  WriteConfig();
  const std::string kept = "Area A\r\nPath /a.sqd\r\nJamLastRead both\r\n\r\n";
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n" + kept +
                "Area B\r\nPath /b.sqd\r\nType Squish\r\n\r\n");

  Core().Settings.Change([](TSettings& s) {
    s.User.Name = "Joe Point";
    s.User.Number = 3;
  });
  Core().Settings.Change([](TSettings& s) { s.User.JamSql = true; });
  WriteConfig();
  const std::string text = ReadFileBytes(dir_.File("zeb.ctl"));
  EXPECT_EQ(text,
            "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n"
            "UserName Joe Point\r\nUserNumber 3\r\nJamLastRead Sql\r\n\r\n" +
                kept + "Area B\r\nPath /b.sqd\r\nType Squish\r\n\r\n");
  ResetCommonState();
  ReadConfig();
  EXPECT_EQ(Core().Settings.Get().User.Name, TStr255("Joe Point"));
  EXPECT_EQ(Core().Settings.Get().User.Number, 3);
  EXPECT_TRUE(Core().Settings.Get().User.JamSql);
}

// ---------------------------------------------------------------------------
// zeb.ctl changed on disk

TEST_F(ReaderTest, AnEditOnDiskIsReadAgainAndOwnWritesAreNot) {
  WriteFileBytes(dir_.File("zeb.ctl"), "Area ONE\r\nPath /one.sqd\r\n");
  ReadConfig();
  EXPECT_FALSE(ConfigChangedOnDisk());
  Areas.At(0).NewCount = 4;

  // A hand edit of the same file (same inode) with a bad line.
  WriteFileBytes(
      dir_.File("zeb.ctl"),
      "CheckingInterval 90\r\nArea ONE\r\nPath /one.sqd\r\nArea TWO\r\nPath /two.jhr\r\n"
      "Type Jam\r\nUserName Joe\r\nReaderCommand golded\r\nOops\r\nArea THREE\r\nPath /three\r\nType MSG\r\n");
  EXPECT_TRUE(ConfigChangedOnDisk());
  ClearChanged();
  EXPECT_TRUE(ReloadConfigIfChanged());
  EXPECT_EQ(Tags(), (std::vector<std::string>{"ONE", "THREE"}));
  EXPECT_EQ(Areas.At(0).NewCount, 4);  // an area still there keeps its count
  EXPECT_EQ(Areas.At(1).NewCount, 0);
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 90);
  EXPECT_EQ(Core().Settings.Get().User.Name, TStr255("Joe"));
  EXPECT_EQ(Core().Settings.Get().ReaderCommand, "golded");
  EXPECT_TRUE(IsChanged());
  EXPECT_EQ(screen_.Boxes, std::vector<std::string>{"zeb.ctl(9): unknown keyword \"Oops\": the area TWO is not "
                                                    "watched until this line is mended"});
  EXPECT_FALSE(ReloadConfigIfChanged());

  // What Zeb writes itself is not a change; settings that vanished from the
  // file are back at their defaults after the next edit.
  WriteConfig();
  EXPECT_FALSE(ConfigChangedOnDisk());
  EXPECT_FALSE(ReloadConfigIfChanged());
  WriteFileBytes(dir_.File("zeb.ctl"), "Area ONE\r\nPath /one.sqd\r\n");
  EXPECT_TRUE(ReloadConfigIfChanged());
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 60);
  EXPECT_TRUE(Core().Settings.Get().User.Name.Empty());
  EXPECT_EQ(Core().Settings.Get().ReaderCommand, "");
  EXPECT_EQ(Tags(), std::vector<std::string>{"ONE"});
}

TEST_F(ReaderTest, EachOfSizeTimeAndInodeTellsAChange) {
  const std::string ctl = dir_.File("zeb.ctl");
  WriteFileBytes(ctl, "Area AAA\r\nPath /a.sqd\r\n");
  ReadConfig();
  struct stat first;
  ASSERT_EQ(stat(ctl.c_str(), &first), 0);
  const struct timespec times[2] = {first.st_atim, first.st_mtim};

  // Same size, same inode, the modification time set back (touch -r):
  // the change time still tells.
  WriteFileBytes(ctl, "Area BBB\r\nPath /b.sqd\r\n");
  ASSERT_EQ(utimensat(AT_FDCWD, ctl.c_str(), times, 0), 0);
  EXPECT_TRUE(ConfigChangedOnDisk());
  EXPECT_TRUE(ReloadConfigIfChanged());
  EXPECT_EQ(Tags(), std::vector<std::string>{"BBB"});
  // Another inode with the same size and time (a file renamed over it).
  struct stat second;
  ASSERT_EQ(stat(ctl.c_str(), &second), 0);
  WriteFileBytes(dir_.File("new.ctl"), "Area CCC\r\nPath /c.sqd\r\n");
  const struct timespec same[2] = {second.st_atim, second.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.File("new.ctl").c_str(), same, 0), 0);
  ASSERT_EQ(rename(dir_.File("new.ctl").c_str(), ctl.c_str()), 0);
  EXPECT_TRUE(ReloadConfigIfChanged());
  EXPECT_EQ(Tags(), std::vector<std::string>{"CCC"});
  // Another size.
  WriteFileBytes(ctl, "Area DDDD\r\nPath /d.sqd\r\n");
  ASSERT_EQ(utimensat(AT_FDCWD, ctl.c_str(), same, 0), 0);
  EXPECT_TRUE(ReloadConfigIfChanged());
  EXPECT_EQ(Tags(), std::vector<std::string>{"DDDD"});
}

TEST_F(ReaderTest, AVanishedOrUnreadableFileLeavesTheStateAsItWas) {
  WriteFileBytes(dir_.File("zeb.ctl"), "CheckingInterval 120\r\nArea ONE\r\nPath /one.sqd\r\n");
  ReadConfig();
  std::remove(dir_.File("zeb.ctl").c_str());
  EXPECT_FALSE(ConfigChangedOnDisk());
  EXPECT_FALSE(ReloadConfigIfChanged());
  EXPECT_EQ(Tags(), std::vector<std::string>{"ONE"});
  // A directory in its place cannot be read as a file.
  ASSERT_EQ(mkdir(dir_.File("zeb.ctl").c_str(), 0700), 0);
  EXPECT_TRUE(ConfigChangedOnDisk());
  EXPECT_FALSE(ReloadConfigIfChanged());
  EXPECT_EQ(Tags(), std::vector<std::string>{"ONE"});
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 120);
  EXPECT_FALSE(FirstRun);
}

TEST_F(ReaderTest, TheScannersCheckWaitsWhileAreasArePinnedAndQueuesItsBoxes) {
  WriteFileBytes(dir_.File("zeb.ctl"), "Area ONE\r\nPath /one.sqd\r\n");
  ReadConfig();
  WriteFileBytes(dir_.File("zeb.ctl"), "Area TWO\r\nPath /two.sqd\r\nBad line\r\n");
  std::lock_guard<std::mutex> lock(AreaListMutex);
  PinAreas(true);
  ReloadConfigBeforeScan();
  EXPECT_EQ(Tags(), std::vector<std::string>{"ONE"});
  PinAreas(false);
  ReloadConfigBeforeScan();
  EXPECT_EQ(Tags(), std::vector<std::string>{});
  EXPECT_TRUE(screen_.Boxes.empty());
  EXPECT_EQ(screen_.LaterBoxes, std::vector<std::string>{"zeb.ctl(3): unknown keyword \"Bad\": the area TWO is not "
                                                         "watched until this line is mended"});
}

}  // namespace
