// The stamps of an area's files and the watch of their folders, on real
// files in a temporary folder: which changes make a stamp stale, which
// writes make an area due and when, and what happens when a folder cannot
// be watched.
#include "core/zebwatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

// Sets a file's or folder's times an hour back, so that a stamp of it is
// not taken within the same tick as its last write.
void Backdate(const std::string& path, int seconds = 3600) {
  timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= seconds;
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

void BackdateFolder(const std::string& folder) {
  for (const std::string& name : testsupport::ListDir(folder)) Backdate(folder + "/" + name);
  Backdate(folder);
}

TEST(AreaFilesTest, TheFilesEachFormatsCountReads) {
  TLastReadUser user;
  TLastReadUser sql;
  sql.JamSql = true;
  struct TCase {
    TBaseType Type;
    const char* Path;
    const TLastReadUser* User;
    std::vector<std::string> Files;
  };
  const TCase cases[] = {
      {btSquish, "/f/area.sqd", &user, {"/f/area.sqd", "/f/area.sqi", "/f/area.sql"}},
      {btSquish, "/f/area", &user, {"/f/area.sqd", "/f/area.sqi", "/f/area.sql"}},
      {btJam, "/f/chat.JHR", &user, {"/f/chat.jhr", "/f/chat.jdt", "/f/chat.jdx", "/f/chat.jlr"}},
      {btJam, "/f/chat", &sql, {"/f/chat.jhr", "/f/chat.jdt", "/f/chat.jdx", "/f/chat.jlr", "/f/chat.sql"}},
      {btMSG, "/f/net", &user, {"/f/net", "/f/net/lastread"}},
      {btMSG, "/f/net/12.MSG", &user, {"/f/net", "/f/net/lastread"}},
  };
  for (const TCase& c : cases) {
    const TArea area("A", c.Type, c.Path);
    EXPECT_EQ(AreaFiles(area, *c.User), c.Files) << c.Path;
  }
}

class StampTest : public ::testing::Test {
 protected:
  // A Squish base of three messages with a last-read file, all written an
  // hour ago.
  TArea MakeSquish(const std::string& name, bool lastRead = true) {
    const std::string path = dir_.File(name);
    {
      TSquishBase base;
      testsupport::WriteMessages(base, path, 3);
    }
    if (lastRead) WriteFileBytes(path + ".sql", std::string(4, '\0'));
    WriteFileBytes(dir_.File("other.sqd"), "old");
    BackdateFolder(dir_.Path());
    return TArea("SQ", btSquish, path + ".sqd");
  }

  TLastReadUser user_;
  TTempDir dir_;
};

TEST_F(StampTest, AStampHoldsUntilAFileTheCountReadsChanges) {
  struct TChange {
    const char* What;
    bool LastRead;  // the base has a .sql
    std::function<void(const std::string& stem)> Make;
  };
  const TChange changes[] = {
      {"a message appended to .sqd", true,
       [](const std::string& s) { WriteFileBytes(s + ".sqd", ReadFileBytes(s + ".sqd") + "x"); }},
      {"the last-read file rewritten in place, same size, later time", true,
       [](const std::string& s) {
         WriteFileBytes(s + ".sql", std::string("\1\0\0\0", 4));
         Backdate(s + ".sql", 1800);
       }},
      {"the index replaced by a copy renamed over it", true,
       [](const std::string& s) {
         WriteFileBytes(s + ".new", ReadFileBytes(s + ".sqi"));
         ASSERT_EQ(std::rename((s + ".new").c_str(), (s + ".sqi").c_str()), 0);
       }},
      {"the index's times set back", true, [](const std::string& s) { Backdate(s + ".sqi", 7200); }},
      {"a last-read file that was missing appears", false,
       [](const std::string& s) { WriteFileBytes(s + ".sql", std::string(4, '\0')); }},
      {"a last-read file appears with its extension in capitals", false,
       [](const std::string& s) { WriteFileBytes(s + ".SQL", std::string(4, '\0')); }},
      {"the data file removed", true, [](const std::string& s) { std::remove((s + ".sqd").c_str()); }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.What);
    const std::string name = "area" + std::to_string(&change - changes);
    const TArea area = MakeSquish(name, change.LastRead);
    const TAreaStamp stamp = TakeAreaStamp(area, user_);
    ASSERT_TRUE(stamp.Valid);
    EXPECT_TRUE(StampStillHolds(stamp, area, user_));
    // Another area's files in the same folder are none of this one's.
    WriteFileBytes(dir_.File("other.sqd"), "news");
    EXPECT_TRUE(StampStillHolds(stamp, area, user_));
    change.Make(dir_.File(name));
    EXPECT_FALSE(StampStillHolds(stamp, area, user_));
  }
}

// A file the library finds under another case of its extension is
// stamped, and watched, under the name it was found as.
TEST_F(StampTest, AFileFoundInAnotherCaseIsStampedUnderThatName) {
  const TArea area = MakeSquish("area");
  const std::string stem = dir_.File("area");
  ASSERT_EQ(std::rename((stem + ".sqi").c_str(), (stem + ".SQI").c_str()), 0);
  BackdateFolder(dir_.Path());
  const TAreaStamp stamp = TakeAreaStamp(area, user_);
  ASSERT_TRUE(stamp.Valid);
  EXPECT_TRUE(StampStillHolds(stamp, area, user_));
  WriteFileBytes(stem + ".SQI", ReadFileBytes(stem + ".SQI") + std::string(12, '\0'));
  EXPECT_FALSE(StampStillHolds(stamp, area, user_));
}

TEST_F(StampTest, AStampIsForOneAreaAndUserAndNeverForFreshOrAbsentFiles) {
  const TArea area = MakeSquish("area");
  const TAreaStamp stamp = TakeAreaStamp(area, user_);
  ASSERT_TRUE(stamp.Valid);
  // Stat once per file: three files, all there.
  EXPECT_EQ(stamp.Files.size(), 3u);
  TLastReadUser other;
  other.Number = 1;
  EXPECT_FALSE(StampStillHolds(stamp, area, other));
  const TArea moved("SQ", btSquish, dir_.File("elsewhere.sqd"));
  EXPECT_FALSE(StampStillHolds(stamp, moved, user_));

  // Written a moment ago: a second write in the same tick would not show.
  WriteFileBytes(dir_.File("area.sql"), std::string(4, '\0'));
  EXPECT_FALSE(TakeAreaStamp(area, user_).Valid);
  // Nothing on disk to tell a change by.
  const TArea none("NONE", btJam, dir_.File("none/none"));
  EXPECT_FALSE(TakeAreaStamp(none, user_).Valid);
}

// The watch, over the global area list.
class WatchTest : public testsupport::TCoreFolderTest {
 protected:
  void TearDown() override {
    WatchSystem = saved_;
    testsupport::TCoreFolderTest::TearDown();
  }

  TArea& Add(const std::string& tag, TBaseType type, const std::string& path) {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Append(tag, std::make_unique<TArea>(tag, type, path));
    return Areas.At(Areas.Count() - 1);
  }
  void Arm(TAreaWatch& watch, const std::string& config = "") {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    watch.Arm(config);
  }
  // The areas due at nowMs after reading what changed at readMs.
  static std::set<std::string> DueAfter(TAreaWatch& watch, int64_t readMs, int64_t nowMs) {
    watch.ReadChanges(readMs);
    if (!watch.AnyDue(nowMs)) return {};
    return watch.TakeChanged(nullptr);
  }

  TWatchSystem saved_ = WatchSystem;
};

TEST_F(WatchTest, WritesMakeTheirAreaDueOnceTheyHaveSettled) {
  ASSERT_EQ(mkdir("bases", 0777), 0);
  ASSERT_EQ(mkdir("net", 0777), 0);
  const std::string sq = TAreaWatch::KeyOf(Add("SQ", btSquish, "bases/general.sqd"));
  const std::string jam = TAreaWatch::KeyOf(Add("JAM", btJam, dir_.File("bases/chat")));
  const std::string net = TAreaWatch::KeyOf(Add("NET", btMSG, "net"));
  TAreaWatch watch("zebtest");
  Arm(watch, "zeb.ctl");
  ASSERT_GE(watch.Fd(), 0);
  EXPECT_TRUE(watch.Complete());
  EXPECT_EQ(watch.NextDueMs(), INT64_MAX);

  // Two writes 200 ms apart: due 300 ms after the second.
  WriteFileBytes("bases/general.sqi", "x");
  watch.ReadChanges(1000);
  EXPECT_EQ(watch.NextDueMs(), 1300);
  WriteFileBytes("bases/general.sqd", "x");
  watch.ReadChanges(1200);
  EXPECT_EQ(watch.NextDueMs(), 1500);
  EXPECT_FALSE(watch.AnyDue(1499));
  EXPECT_EQ(watch.TakeChanged(nullptr), std::set<std::string>{sq});
  EXPECT_EQ(watch.NextDueMs(), INT64_MAX);

  struct TWrite {
    const char* File;
    std::set<std::string> Due;
  };
  const TWrite writes[] = {
      {"bases/CHAT.JLR", {}},                             // the stem's case must match
      {"bases/chat.JLR", {jam}}, {"bases/chat.sql", {}},  // JAM marks are in .jlr unless told otherwise
      {"bases/general.txt", {}}, {"net/5.msg", {net}},   {"net/LASTREAD", {net}}, {"net/notes.txt", {}},
  };
  for (const TWrite& w : writes) {
    WriteFileBytes(w.File, "x");
    EXPECT_EQ(DueAfter(watch, 2000, 2300), w.Due) << w.File;
  }
  // Removing and renaming count too.
  ASSERT_EQ(std::rename("net/5.msg", "net/6.msg"), 0);
  EXPECT_EQ(DueAfter(watch, 3000, 3300), std::set<std::string>{net});
  ASSERT_EQ(unlink("net/6.msg"), 0);
  EXPECT_EQ(DueAfter(watch, 3000, 3300), std::set<std::string>{net});

  // The configuration file, replaced the way a save replaces it.
  WriteFileBytes("zeb.ctl.new", "CheckingInterval 60\n");
  ASSERT_EQ(std::rename("zeb.ctl.new", "zeb.ctl"), 0);
  watch.ReadChanges(4000);
  EXPECT_TRUE(watch.AnyDue(4300));
  bool config = false;
  EXPECT_TRUE(watch.TakeChanged(&config).empty());
  EXPECT_TRUE(config);
}

TEST_F(WatchTest, AFolderThatAppearsLaterIsWatchedFromThen) {
  const std::string net = TAreaWatch::KeyOf(Add("NET", btMSG, dir_.File("spool/net")));
  TAreaWatch watch("zebtest");
  Arm(watch);
  EXPECT_TRUE(watch.Complete());
  ASSERT_EQ(mkdir("spool", 0777), 0);
  EXPECT_EQ(DueAfter(watch, 1000, 1300), std::set<std::string>{net});
  Arm(watch);
  ASSERT_EQ(mkdir("spool/net", 0777), 0);
  EXPECT_EQ(DueAfter(watch, 2000, 2300), std::set<std::string>{net});
  Arm(watch);
  WriteFileBytes("spool/net/1.msg", "x");
  EXPECT_EQ(DueAfter(watch, 3000, 3300), std::set<std::string>{net});
  // The folder goes: its area is due, and waited for again.
  ASSERT_EQ(unlink("spool/net/1.msg"), 0);
  ASSERT_EQ(rmdir("spool/net"), 0);
  EXPECT_EQ(DueAfter(watch, 4000, 4300), std::set<std::string>{net});
  Arm(watch);
  ASSERT_EQ(mkdir("spool/net", 0777), 0);
  EXPECT_EQ(DueAfter(watch, 5000, 5300), std::set<std::string>{net});
}

TEST_F(WatchTest, ABaseHeldByItsWriterIsRetriedWithLongerWaitsThenLeft) {
  const std::string key = TAreaWatch::KeyOf(Add("SQ", btSquish, dir_.File("sq")));
  TAreaWatch watch("zebtest");
  Arm(watch);
  std::vector<int64_t> waits;
  int64_t now = 0;
  for (int i = 0; i < 10; ++i) {
    watch.RetryLater(key, now);
    if (watch.NextDueMs() == INT64_MAX) break;
    waits.push_back(watch.NextDueMs() - now);
    now = watch.NextDueMs();
    EXPECT_EQ(watch.TakeChanged(nullptr), std::set<std::string>{key});
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{250, 500, 1000, 2000, 4000, 8000}));
  // A count that succeeds starts the next series from the beginning.
  watch.RetryLater(key, 0);
  watch.RetryLater(key, 0);
  watch.CountedFine(key);
  watch.TakeChanged(nullptr);
  watch.RetryLater(key, 0);
  EXPECT_EQ(watch.NextDueMs(), 250);
}

// Folders that cannot be watched leave their areas to the periodic scan,
// said once however many there are.
TEST_F(WatchTest, FoldersThatCannotBeWatchedAreSaidOnce) {
  struct TCase {
    const char* What;
    TWatchSystem System;
    const char* Said;
  };
  const TCase cases[] = {
      {"the watch limit",
       {[](int, const char*, uint32_t) {
          errno = ENOSPC;
          return -1;
        },
        WatchSystem.FileSystemType},
       "zebtest: the limit of inotify watches is reached (fs.inotify.max_user_watches); some areas are checked "
       "only every CheckingInterval seconds.\n"},
      {"a network file system",
       {WatchSystem.AddWatch, [](const char*) -> int64_t { return 0x6969; }},
       "is on a network or FUSE file system, which reports no changes; its areas are checked every "
       "CheckingInterval seconds.\n"},
  };
  ASSERT_EQ(mkdir("a", 0777), 0);
  ASSERT_EQ(mkdir("b", 0777), 0);
  Add("A", btSquish, "a/one");
  Add("B", btMSG, "b");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    WatchSystem = c.System;
    TAreaWatch watch("zebtest");
    testing::internal::CaptureStderr();
    Arm(watch);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(watch.Complete());
    EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    WatchSystem = saved_;
  }
}

}  // namespace
