// The stamps of an area's files and the watch of their folders, on real
// files in a temporary folder: which changes make a stamp stale, which
// writes make an area due and when, and what happens when a folder cannot
// be watched.
#include "core/zebwatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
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
  EXPECT_EQ(stamp.FileCount, 3u);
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
    watch.Arm(Areas, config, Core().Settings.Get().User);
  }
  // The areas due at nowMs after reading what changed at readMs.
  static std::set<std::string> DueAfter(TAreaWatch& watch, int64_t readMs, int64_t nowMs) {
    watch.ReadChanges(readMs);
    if (!watch.AnyDue(nowMs)) return {};
    return watch.TakeDue(nowMs, nullptr);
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

  // Two writes 20 ms apart: due a moment after the second, not before.
  WriteFileBytes("bases/general.sqi", "x");
  watch.ReadChanges(1000);
  EXPECT_EQ(watch.NextDueMs(), 1000 + kFirstSettleMs);
  WriteFileBytes("bases/general.sqd", "x");
  watch.ReadChanges(1020);
  EXPECT_EQ(watch.NextDueMs(), 1020 + kFirstSettleMs);
  EXPECT_FALSE(watch.AnyDue(1020 + kFirstSettleMs - 1));
  EXPECT_TRUE(watch.TakeDue(1020 + kFirstSettleMs - 1, nullptr).empty());
  EXPECT_EQ(watch.TakeDue(1020 + kFirstSettleMs, nullptr), std::set<std::string>{sq});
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
  int64_t t = 2000;
  for (const TWrite& w : writes) {
    WriteFileBytes(w.File, "x");
    EXPECT_EQ(DueAfter(watch, t, t + kFirstSettleMs), w.Due) << w.File;
    t += kRecountGapMs;
  }
  // Removing and renaming count too.
  ASSERT_EQ(std::rename("net/5.msg", "net/6.msg"), 0);
  EXPECT_EQ(DueAfter(watch, t, t + kFirstSettleMs), std::set<std::string>{net});
  t += kRecountGapMs;
  ASSERT_EQ(unlink("net/6.msg"), 0);
  EXPECT_EQ(DueAfter(watch, t, t + kFirstSettleMs), std::set<std::string>{net});
  t += kRecountGapMs;

  // The configuration file, replaced the way a save replaces it, is given
  // the longer quiet time an editor needs.
  WriteFileBytes("zeb.ctl.new", "CheckingInterval 60\n");
  ASSERT_EQ(std::rename("zeb.ctl.new", "zeb.ctl"), 0);
  watch.ReadChanges(t);
  bool config = true;
  EXPECT_TRUE(watch.TakeDue(t + kSettleMs - 1, &config).empty());
  EXPECT_FALSE(config);
  EXPECT_TRUE(watch.AnyDue(t + kSettleMs));
  EXPECT_TRUE(watch.TakeDue(t + kSettleMs, &config).empty());
  EXPECT_TRUE(config);
}

// When the areas of changes are due: a moment after the last change of a
// burst, a second after its first change at the latest, and then at most
// once a second while changes go on. A change of another area waits for
// its own time. (Times are given to the watch; the writes are real.)
TEST_F(WatchTest, ABurstIsCountedAtOnceThenAtMostOnceASecond) {
  const std::string a = TAreaWatch::KeyOf(Add("A", btSquish, dir_.File("a")));
  const std::string b = TAreaWatch::KeyOf(Add("B", btSquish, dir_.File("b")));
  TAreaWatch watch("zebtest");
  Arm(watch);
  // Writes of A every 20 ms (never quiet for long enough) and one of B at
  // 500: the times each area is taken, as a scanner would take them.
  std::map<std::string, std::vector<int64_t>> taken;
  for (int64_t now = 0; now <= 4000; now += 10) {
    if (now <= 2500 && now % 20 == 0) WriteFileBytes(dir_.File("a.sqd"), "x");
    if (now == 500) WriteFileBytes(dir_.File("b.sqi"), "x");
    watch.ReadChanges(now);
    for (const std::string& key : watch.TakeDue(now, nullptr)) taken[key].push_back(now);
  }
  // A: the cap a second after its first write, then a second after the
  // first write that followed each count (the last one covers the writes
  // up to the end at 2500).
  EXPECT_EQ(taken[a], (std::vector<int64_t>{1000, 2020, 3020}));
  EXPECT_EQ(taken[b], (std::vector<int64_t>{500 + kFirstSettleMs}));

  // A stream of messages 200 ms apart after a quiet spell: the first at
  // once, then one a second, the last soon after the stream ends.
  taken.clear();
  for (int64_t now = 10000; now <= 17000; now += 10) {
    if (now <= 15800 && (now - 10000) % 200 == 0) WriteFileBytes(dir_.File("a.sqd"), "x");
    watch.ReadChanges(now);
    for (const std::string& key : watch.TakeDue(now, nullptr)) taken[key].push_back(now);
  }
  ASSERT_FALSE(taken[a].empty());
  EXPECT_EQ(taken[a].front(), 10000 + kFirstSettleMs);
  EXPECT_LE(taken[a].size(), 8u);
  EXPECT_LE(taken[a].back(), 15800 + 1100);
  for (size_t i = 1; i < taken[a].size(); ++i) EXPECT_GE(taken[a][i] - taken[a][i - 1], kRecountGapMs);
  EXPECT_TRUE(taken[b].empty());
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
    EXPECT_EQ(watch.TakeDue(now, nullptr), std::set<std::string>{key});
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{250, 500, 1000, 2000, 4000, 8000}));
  // A count that succeeds starts the next series from the beginning.
  watch.RetryLater(key, 0);
  watch.RetryLater(key, 0);
  watch.CountedFine(key);
  watch.TakeDue(INT64_MAX / 2, nullptr);
  watch.RetryLater(key, 0);
  EXPECT_EQ(watch.NextDueMs(), 250);
}

// zeb.ctl as a symbolic link: an edit of the file it leads to is an edit of
// zeb.ctl, and so is a change of the link; after the link is set to
// another file, that one is watched.
TEST_F(WatchTest, TheFileASymlinkedConfigurationLeadsToIsWatched) {
  ASSERT_EQ(mkdir("cfg", 0777), 0);
  ASSERT_EQ(mkdir("other", 0777), 0);
  WriteFileBytes("cfg/real.ctl", "CheckingInterval 60\n");
  WriteFileBytes("other/next.ctl", "CheckingInterval 90\n");
  ASSERT_EQ(symlink("cfg/real.ctl", "zeb.ctl"), 0);
  TAreaWatch watch("zebtest");
  Arm(watch, "zeb.ctl");
  auto configDue = [&](int64_t now) {
    watch.ReadChanges(now);
    bool config = false;
    watch.TakeDue(now + kSettleMs, &config);
    return config;
  };
  WriteFileBytes("cfg/real.ctl", "CheckingInterval 70\n");
  EXPECT_TRUE(configDue(1000));
  WriteFileBytes("cfg/notes.txt", "x");
  EXPECT_FALSE(configDue(2000));
  // The link now leads to another folder's file.
  ASSERT_EQ(unlink("zeb.ctl"), 0);
  ASSERT_EQ(symlink(dir_.File("other/next.ctl").c_str(), "zeb.ctl"), 0);
  EXPECT_TRUE(configDue(3000));
  EXPECT_TRUE(watch.NeedsArm());
  Arm(watch, "zeb.ctl");
  WriteFileBytes("other/next.ctl", "CheckingInterval 80\n");
  EXPECT_TRUE(configDue(4000));
}

// A file system mounted over a watched folder: the watch is set again on
// what is there now, and the area counted under the old one is due.
// (In a mount namespace of the test's own, as root only.)
TEST_F(WatchTest, AMountOverAWatchedFolderIsNoticed) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own";
  ASSERT_EQ(mkdir("spool", 0777), 0);
  ASSERT_EQ(mkdir("elsewhere", 0777), 0);
  const std::string key = TAreaWatch::KeyOf(Add("SQ", btSquish, dir_.File("spool/area")));
  TAreaWatch watch("zebtest");
  Arm(watch);
  watch.CountedFine(key);
  ASSERT_TRUE(watch.Clean(key));
  // A mount beside the watched folders concerns none of them.
  ASSERT_EQ(mount("zebtest", dir_.File("elsewhere").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  watch.ReadChanges(500);
  EXPECT_FALSE(watch.NeedsArm());
  EXPECT_EQ(umount(dir_.File("elsewhere").c_str()), 0);
  ASSERT_EQ(mount("zebtest", dir_.File("spool").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  watch.ReadChanges(1000);
  EXPECT_TRUE(watch.NeedsArm());
  Arm(watch);
  EXPECT_FALSE(watch.Clean(key));
  EXPECT_EQ(watch.TakeDue(2000, nullptr), std::set<std::string>{key});
  // Writes on the mounted file system are seen.
  WriteFileBytes("spool/area.sqd", "x");
  EXPECT_EQ(DueAfter(watch, 3000, 3000 + kFirstSettleMs), std::set<std::string>{key});
  EXPECT_EQ(umount(dir_.File("spool").c_str()), 0);
}

// Events of files no area reads, however many, make nothing due.
TEST_F(WatchTest, EventsOfOtherFilesMakeNothingDue) {
  ASSERT_EQ(mkdir("net", 0777), 0);
  Add("SQ", btSquish, dir_.File("area"));
  Add("NET", btMSG, dir_.File("net"));
  TAreaWatch watch("zebtest");
  Arm(watch);
  int events = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = (i % 2 ? "net/tmp" : "area.tmp") + std::to_string(i);
    WriteFileBytes(name, "x");
    ASSERT_EQ(unlink(name.c_str()), 0);
    if (i % 100 == 99) events += watch.ReadChanges(i);
  }
  EXPECT_GE(events, 4000);
  EXPECT_EQ(watch.NextDueMs(), INT64_MAX);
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
