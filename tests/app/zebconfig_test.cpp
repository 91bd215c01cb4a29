// zeb.ctl: lines Zeb cannot use survive every save in their place, blanks
// and tabs separate alike, a file another program saved meanwhile is merged
// and not overwritten, and a file that is no regular one, too big, or a
// full disk never costs a byte of the old file.
#include "core/zebconfig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "configlists.h"
#include "core/zebcommon.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

class ZebConfigTest : public TCoreFolderTest {
 protected:
  ZebConfigTest() : TCoreFolderTest(&screen_) {}

  void Read(const std::string& bytes) {
    WriteFileBytes(kConfigFileName, bytes);
    ReadConfig();
  }
  // Reads the file again as a fresh process would.
  void ReadAgain() {
    ResetCommonState();
    screen_.Boxes.clear();
    ReadConfig();
  }

  testsupport::TRecordingScreen screen_;
};

const char kSettings[] = "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n";

std::string AreaText(const std::string& tag, const std::string& path, const char* type = "Squish") {
  return "Area " + tag + "\r\nPath " + path + "\r\nType " + type + "\r\n\r\n";
}

// The typo of a new user: the bad line after TWO cuts TWO short. The box
// says so in the user's own spelling; a save writes TWO and the line back
// where they were, and the file reads the same afterwards.
TEST_F(ZebConfigTest, ATypoKeepsItsAreaThroughASave) {
  const std::string file =
      "CheckingInterval 60\r\n"
      "\r\n"
      "Area ONE\r\nPath /fido/one.sqd\r\nType Squish\r\n\r\n"
      "Area TWO\r\nPath /fido/two\r\nType Jam\r\n"
      "CheckingIntervall 30\r\n"
      "\r\n";
  Read(file);
  const std::vector<std::string> box = {
      "zeb.ctl(10): unknown keyword \"CheckingIntervall\": the area TWO is not watched until this line is mended"};
  EXPECT_EQ(screen_.Boxes, box);
  EXPECT_EQ(configlists::Tags(), std::vector<std::string>{"ONE"});

  ASSERT_TRUE(WriteConfig().Saved);
  EXPECT_EQ(ReadFileBytes(kConfigFileName),
            kSettings + AreaText("ONE", "/fido/one.sqd") +
                "Area TWO\r\nPath /fido/two\r\nType Jam\r\nCheckingIntervall 30\r\n\r\n");
  ReadAgain();
  EXPECT_EQ(configlists::Tags(), std::vector<std::string>{"ONE"});
  ASSERT_EQ(screen_.Boxes.size(), 1u);
  EXPECT_TRUE(screen_.Boxes[0].ends_with("the area TWO is not watched until this line is mended"));

  // Mended by hand, TWO is watched.
  std::string mended = ReadFileBytes(kConfigFileName);
  mended.replace(mended.find("CheckingIntervall 30"), 20, "CheckingInterval 30");
  ResetCommonState();
  Read(mended);
  EXPECT_EQ(configlists::Tags(), (std::vector<std::string>{"ONE", "TWO"}));
}

// What a save keeps, and where: each row is a file, what Zeb watches from
// it, and the file a save writes (the settings lines first).
struct TKeptCase {
  const char* Name;
  std::string File;
  std::vector<std::string> Watched;
  std::string Saved;  // after kSettings
  size_t Boxes;
};

class KeptLinesTest : public ZebConfigTest, public ::testing::WithParamInterface<TKeptCase> {};

TEST_P(KeptLinesTest, ASaveKeepsWhatItCannotUseAndTheFileReadsTheSame) {
  const TKeptCase& c = GetParam();
  Read(c.File);
  EXPECT_EQ(configlists::Tags(), c.Watched);
  EXPECT_EQ(screen_.Boxes.size(), c.Boxes);
  ASSERT_TRUE(WriteConfig().Saved);
  EXPECT_EQ(ReadFileBytes(kConfigFileName), kSettings + c.Saved);
  ReadAgain();
  EXPECT_EQ(configlists::Tags(), c.Watched);
  EXPECT_EQ(screen_.Boxes.size(), c.Boxes);
  // A second save changes nothing more.
  ASSERT_TRUE(WriteConfig().Saved);
  EXPECT_EQ(ReadFileBytes(kConfigFileName), kSettings + c.Saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptLinesTest,
    ::testing::Values(TKeptCase{"BadLineBeforeAnyArea",
                                "Bogus line\r\nArea A\r\nPath /a\r\n",
                                {"A"},
                                "Bogus line\r\n\r\n" + AreaText("A", "/a"),
                                1},
                      TKeptCase{"BadTypeInTheMiddle",
                                "Area A\r\nPath /a\r\nArea B\r\nPath /b\r\nType Hudson\r\nArea C\r\nPath /c\r\n",
                                {"A", "C"},
                                AreaText("A", "/a") + "Area B\r\nPath /b\r\nType Hudson\r\n\r\n" + AreaText("C", "/c"),
                                1},
                      // Path and Type lines before the first Area belong to its block.
                      TKeptCase{"LeadingPathOfACutArea",
                                "Path /p\r\nArea A\r\nNotify perhaps\r\nArea B\r\n",
                                {"B"},
                                "Path /p\r\nArea A\r\nNotify perhaps\r\n\r\n" + AreaText("B", "/p"),
                                1},
                      // No message for these, as before, but not lost either.
                      TKeptCase{"AreaWithoutAPath",
                                "Area NOPATH\r\nType Jam\r\nArea A\r\nPath /a\r\n",
                                {"A"},
                                "Area NOPATH\r\nType Jam\r\n\r\n" + AreaText("A", "/a", "Jam"),
                                0},
                      TKeptCase{"AreaWithoutAnEchotag",
                                "Area A\r\nPath /a\r\nArea\r\nPath /b\r\n",
                                {"A"},
                                AreaText("A", "/a") + "Area\r\nPath /b\r\n\r\n",
                                1},
                      TKeptCase{"AreaWithABlankEchotag",
                                "Area   \r\nPath /b\r\nArea A\r\nPath /a\r\n",
                                {"A"},
                                "Area   \r\nPath /b\r\n\r\n" + AreaText("A", "/a"),
                                1},
                      TKeptCase{"ByteOrderMark",
                                "\xef\xbb\xbf"
                                "CheckingInterval 90\r\nArea A\r\nPath /a\r\n",
                                {"A"},
                                "\xef\xbb\xbf"
                                "CheckingInterval 90\r\n\r\n" +
                                    AreaText("A", "/a"),
                                1},
                      TKeptCase{"WhatFollowsCtrlZ",
                                "Area A\r\nPath /a\r\n\x1a"
                                "old tail\r\n",
                                {"A"},
                                AreaText("A", "/a") + "\x1a"
                                                      "old tail\r\n",
                                0},
                      // Blanks and tabs inside a kept line stay as written.
                      TKeptCase{"LinesStayAsWritten",
                                "Area  A \r\n\tPath /a\r\n  ; comment\t\r\n",
                                {},
                                "Area  A \r\n\tPath /a\r\n  ; comment\t\r\n\r\n",
                                1}),
    [](const ::testing::TestParamInfo<TKeptCase>& info) { return std::string(info.param.Name); });

// A kept block follows the area it followed; when that area is removed, it
// moves up to the nearest one still there.
TEST_F(ZebConfigTest, AKeptBlockFollowsItsAreaOrTheOneBefore) {
  Read("Area A\r\nPath /a\r\nArea B\r\nPath /b\r\nArea BAD\r\nPath /x\r\nOops\r\nArea C\r\nPath /c\r\n");
  const std::string bad = "Area BAD\r\nPath /x\r\nOops\r\n\r\n";
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Delete(1);  // B
    Areas.Append("D", std::make_unique<TArea>("D", btMSG, "/d"));
  }
  ASSERT_TRUE(WriteConfig().Saved);
  EXPECT_EQ(ReadFileBytes(kConfigFileName),
            kSettings + AreaText("A", "/a") + bad + AreaText("C", "/c") + AreaText("D", "/d", "MSG"));
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Delete(0);  // A
  }
  ASSERT_TRUE(WriteConfig().Saved);
  EXPECT_EQ(ReadFileBytes(kConfigFileName), kSettings + bad + AreaText("C", "/c") + AreaText("D", "/d", "MSG"));
}

// Blanks and tabs around a value, and between keyword and value, are
// alike; inside a value a tab stays.
TEST_F(ZebConfigTest, TabsSeparateLikeBlanks) {
  Read(
      "UserName\tJoe Point\t\r\n"
      "UserNumber \t 7\t\r\n"
      "JamLastRead\tSql \r\n"
      "CheckingInterval\t\t120\r\n"
      "\tArea\tTAB.AREA\t\r\n"
      "Path\t/fido/with\ttab\r\n"
      "Type\tJam\r\n");
  EXPECT_TRUE(screen_.Boxes.empty());
  EXPECT_EQ(Core().Settings.Get().User.Name, TStr255("Joe Point"));
  EXPECT_EQ(Core().Settings.Get().User.Number, 7);
  EXPECT_TRUE(Core().Settings.Get().User.JamSql);
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 120);
  ASSERT_EQ(Areas.Count(), 1);
  EXPECT_EQ(Areas.At(0).Echotag, TStr255("TAB.AREA"));
  EXPECT_EQ(Areas.At(0).Path, TStr255("/fido/with\ttab"));
  EXPECT_EQ(Areas.At(0).BaseType, btJam);
  Read("UserName Joe Point\t\r\n");
  EXPECT_EQ(Core().Settings.Get().User.Name, TStr255("Joe Point"));
}

// The reader's user slot survives a save at every value a reader can use:
// slot 1 is the second user of a shared point, not a default to leave out.
// Only 0, the default, is not written; a value below it reads as 0.
TEST_F(ZebConfigTest, UserNumberSurvivesASaveAtEveryUsableValue) {
  const struct {
    const char* line;
    int32_t number;
    const char* written;  // null: no UserNumber line is written
  } cases[] = {
      {"", 0, nullptr},
      {"UserNumber 0\r\n", 0, nullptr},
      {"UserNumber 1\r\n", 1, "UserNumber 1\r\n"},
      {"UserNumber 2\r\n", 2, "UserNumber 2\r\n"},
      {"UserNumber 2147483647\r\n", 2147483647, "UserNumber 2147483647\r\n"},
      {"UserNumber -4\r\n", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResetCommonState();
    Read(std::string(c.line) + AreaText("A", "/a"));
    EXPECT_EQ(Core().Settings.Get().User.Number, c.number);
    ASSERT_TRUE(WriteConfig().Saved);
    const std::string text = ReadFileBytes(kConfigFileName);
    EXPECT_EQ(text.find("UserNumber") != std::string::npos, c.written != nullptr) << text;
    if (c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    }
    ReadAgain();
    EXPECT_EQ(Core().Settings.Get().User.Number, c.number);
  }
}

// PopupCorner takes its four corners in any case and is written back, in
// its own spelling, only where the file sets it; an unknown value is
// reported and leaves the default.
TEST_F(ZebConfigTest, PopupCornerIsReadInAnyCaseAndWrittenOnlyWhenSet) {
  const struct {
    const char* line;
    TPopupCorner corner;
    const char* written;  // null: the line is not written back
  } cases[] = {
      {"", TPopupCorner::Unset, nullptr},
      {"PopupCorner TopRight\r\n", TPopupCorner::TopRight, "PopupCorner TopRight\r\n"},
      {"popupcorner\ttopleft \r\n", TPopupCorner::TopLeft, "PopupCorner TopLeft\r\n"},
      {"POPUPCORNER BOTTOMRIGHT\r\n", TPopupCorner::BottomRight, "PopupCorner BottomRight\r\n"},
      {"PopupCorner BottomLeft\r\n", TPopupCorner::BottomLeft, "PopupCorner BottomLeft\r\n"},
      {"PopupCorner Middle\r\n", TPopupCorner::Unset, "PopupCorner Middle\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResetCommonState();
    screen_.Boxes.clear();
    Read(std::string(c.line) + AreaText("A", "/a"));
    EXPECT_EQ(Core().Settings.Get().Corner, c.corner);
    const bool bad = c.corner == TPopupCorner::Unset && *c.line != '\0';
    ASSERT_EQ(screen_.Boxes.size(), bad ? 1u : 0u);
    if (bad) {
      EXPECT_NE(screen_.Boxes[0].find("unknown POPUPCORNER value \"Middle\""), std::string::npos);
    }
    ASSERT_TRUE(WriteConfig().Saved);
    const std::string text = ReadFileBytes(kConfigFileName);
    EXPECT_EQ(text.find("PopupCorner") != std::string::npos, c.written != nullptr) << text;
    if (c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    }
    ReadAgain();
    EXPECT_EQ(Core().Settings.Get().Corner, c.corner);
  }
}

// Another program saved the file since this process read it: its changes
// and this process's both survive the save.
TEST_F(ZebConfigTest, ASaveMergesWhatAnotherProgramSavedMeanwhile) {
  Read("CheckingInterval 60\r\nArea A\r\nPath /a\r\nArea B\r\nPath /b\r\nArea W\r\nPath /w\r\n");
  // This process: removes W, adds C and E, widens the popup box.
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Delete(2);
    Areas.Append("C", std::make_unique<TArea>("C", btSquish, "/c"));
    Areas.Append("E", std::make_unique<TArea>("E", btSquish, "/e"));
    Core().Settings.Change([](TSettings& s) { s.PopupBoxWidth = 300; });
  }
  // The other one: removes B, adds D and E, sets the interval and a bad line.
  WriteFileBytes(kConfigFileName,
                 "CheckingInterval 90\r\nArea A\r\nPath /a\r\nArea W\r\nPath /w\r\nArea D\r\nPath /d\r\n"
                 "Area E\r\nPath /e\r\nArea X\r\nPath /x\r\nBroken\r\n");
  const TConfigSave save = WriteConfig();
  EXPECT_TRUE(save.Saved);
  EXPECT_TRUE(save.AreasReplaced);
  EXPECT_EQ(configlists::Tags(), (std::vector<std::string>{"A", "C", "E", "D"}));
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 90);
  EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, 300);
  ASSERT_EQ(screen_.Boxes.size(), 1u);  // the other program's bad line
  ReadAgain();
  EXPECT_EQ(configlists::Tags(), (std::vector<std::string>{"A", "C", "E", "D"}));
  EXPECT_EQ(ReadFileBytes(kConfigFileName).find("Area X\r\nPath /x\r\nBroken\r\n") != std::string::npos, true);
  // A save of an unchanged file replaces nothing.
  EXPECT_FALSE(WriteConfig().AreasReplaced);
}

// A file that cannot be read is never written over: the save says so and
// leaves it as it is. A FIFO never makes anything wait.
TEST_F(ZebConfigTest, WhatIsNoReadableFileIsRefusedAtOnceAndKept) {
  struct TCase {
    const char* Name;
    std::string Problem;
  };
  for (const TCase& c : {TCase{"fifo", "not a regular file"}, TCase{"big", "larger than 16 MiB"},
                         TCase{"folder", std::strerror(EISDIR)}}) {
    ResetCommonState();
    screen_.Boxes.clear();
    const std::string name = c.Name;
    if (name == "fifo") {
      ASSERT_EQ(mkfifo(kConfigFileName, 0644), 0);
    }
    if (name == "big") {
      WriteFileBytes(kConfigFileName, "");
      TruncateFile(kConfigFileName, kMaxConfigFileSize + 1);
    }
    if (name == "folder") {
      ASSERT_EQ(mkdir(kConfigFileName, 0755), 0);
    }
    ReadConfig();
    EXPECT_TRUE(FirstRun) << name;
    bool missing = true;
    EXPECT_EQ(ConfigProblem(kConfigFileName, &missing), c.Problem);
    EXPECT_FALSE(missing);
    configlists::SetAreas({"NEW"});
    EXPECT_FALSE(WriteConfig().Saved) << name;
    ASSERT_EQ(screen_.Boxes.size(), 1u) << name;
    EXPECT_TRUE(screen_.Boxes[0].ends_with(": " + c.Problem)) << screen_.Boxes[0];
    struct stat st;
    ASSERT_EQ(lstat(kConfigFileName, &st), 0);
    EXPECT_EQ(name == "fifo", S_ISFIFO(st.st_mode));
    if (name == "big") {
      EXPECT_EQ(st.st_size, kMaxConfigFileSize + 1);
    }
    EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{kConfigFileName});
    if (name == "folder")
      rmdir(kConfigFileName);
    else
      unlink(kConfigFileName);
  }
}

// A dangling symbolic link stays a link: the save creates its target.
TEST_F(ZebConfigTest, ADanglingLinkIsWrittenThrough) {
  ASSERT_EQ(mkdir("fido", 0755), 0);
  ASSERT_EQ(symlink("fido/zeb.ctl", kConfigFileName), 0);
  ReadConfig();
  EXPECT_TRUE(FirstRun);
  EXPECT_EQ(DanglingConfigLink(kConfigFileName), dir_.File("fido/zeb.ctl"));
  configlists::SetAreas({"A"});
  ASSERT_TRUE(WriteConfig().Saved);
  struct stat st;
  ASSERT_EQ(lstat(kConfigFileName, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes("fido/zeb.ctl"), kSettings + AreaText("A", configlists::PathOf("A")));
  EXPECT_EQ(DanglingConfigLink(kConfigFileName), "");
  EXPECT_EQ(ListDir(dir_.File("fido")), std::vector<std::string>{"zeb.ctl"});
}

// A small file system of its own, filled up; unmounted at the end.
class TFullDisk {
 public:
  explicit TFullDisk(const std::string& path) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("zebtest", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TFullDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  bool Mounted() const { return mounted_; }
  // Takes every free byte.
  void Fill() {
    const int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A full disk on either way of saving: the save fails, says so, and the
// file is byte for byte the old one, with nothing left beside it.
TEST_F(ZebConfigTest, AFullDiskLeavesTheFileAsItWas) {
  for (const bool inPlace : {false, true}) {
    TFullDisk disk(dir_.File("small"));
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string ctl = dir_.File("small/zeb.ctl");
    ResetCommonState();
    screen_.Boxes.clear();
    configlists::SetAreas(configlists::ShortList());
    ASSERT_TRUE(WriteConfig(ctl).Saved);
    if (inPlace) {
      ASSERT_EQ(link(ctl.c_str(), dir_.File("small/link.ctl").c_str()), 0);
    }
    const std::string old = ReadFileBytes(ctl);
    disk.Fill();
    std::vector<std::string> tags;
    for (int i = 0; i < 2000; ++i) tags.push_back("A.RATHER.LONG.ECHOTAG.NUMBER." + std::to_string(i));
    configlists::SetAreas(tags);
    EXPECT_FALSE(WriteConfig(ctl).Saved) << inPlace;
    ASSERT_EQ(screen_.Boxes.size(), 1u);
    EXPECT_TRUE(screen_.Boxes[0].ends_with(std::strerror(ENOSPC))) << screen_.Boxes[0];
    EXPECT_EQ(ReadFileBytes(ctl), old) << inPlace;
    const std::vector<std::string> expected = inPlace ? std::vector<std::string>{"filler", "link.ctl", "zeb.ctl"}
                                                      : std::vector<std::string>{"filler", "zeb.ctl"};
    EXPECT_EQ(ListDir(dir_.File("small")), expected);
  }
}

// A save that would write a file the reader refuses (over 16 MiB, a line
// longer than it takes) fails, says why, and leaves the file as it was.
TEST_F(ZebConfigTest, ASaveNeverWritesWhatItCannotReadBack) {
  configlists::SetAreas(configlists::ShortList());
  ASSERT_TRUE(WriteConfig().Saved);
  const std::string old = ReadFileBytes(kConfigFileName);
  struct TCase {
    const char* Name;
    std::vector<std::string> Tags;
    const char* Said;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 70000; ++i) many.push_back(std::string(230, 'T') + "." + std::to_string(i));
  const TCase cases[] = {{"over 16 MiB", many, "larger than the 16 MiB Zeb reads"},
                         {"a 251-byte echotag", {std::string(251, 'L')}, "the line is longer than 255 bytes"}};
  for (const TCase& c : cases) {
    configlists::SetAreas(c.Tags);
    screen_.Boxes.clear();
    EXPECT_FALSE(WriteConfig().Saved) << c.Name;
    ASSERT_EQ(screen_.Boxes.size(), 1u) << c.Name;
    EXPECT_NE(screen_.Boxes[0].find("not saved"), std::string::npos) << screen_.Boxes[0];
    EXPECT_NE(screen_.Boxes[0].find(c.Said), std::string::npos) << screen_.Boxes[0];
    EXPECT_EQ(ReadFileBytes(kConfigFileName), old) << c.Name;
  }
  // 250 bytes fit a line.
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Clear();
    Areas.Append("F", std::make_unique<TArea>(std::string(250, 'F'), btSquish, std::string(250, 'P')));
  }
  EXPECT_TRUE(WriteConfig().Saved);
}

// A save that replaces the file keeps its mode, ACL and extended
// attributes; the group gains nothing from the ACL's mask.
TEST_F(ZebConfigTest, AnAtomicSaveKeepsAclsAndAttributes) {
  configlists::SetAreas(configlists::ShortList());
  ASSERT_TRUE(WriteConfig().Saved);
  ASSERT_EQ(chmod(kConfigFileName, 0640), 0);
  // An access ACL: owner rw, user nobody r, group r, mask r, other none.
  std::string acl;
  auto put = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl += static_cast<char>((tag >> (8 * i)) & 0xff);
    for (int i = 0; i < 2; ++i) acl += static_cast<char>((perm >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) acl += static_cast<char>((id >> (8 * i)) & 0xff);
  };
  acl = std::string("\x02\0\0\0", 4);
  put(0x01, 6, 0xffffffffu);
  put(0x02, 4, 65534);
  put(0x04, 4, 0xffffffffu);
  put(0x10, 4, 0xffffffffu);
  put(0x20, 0, 0xffffffffu);
  if (setxattr(kConfigFileName, "user.zeb.note", "kept", 4, 0) != 0 ||
      setxattr(kConfigFileName, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);
  struct stat before, after;
  ASSERT_EQ(stat(kConfigFileName, &before), 0);
  configlists::SetAreas(configlists::LongList());
  ASSERT_TRUE(WriteConfig().Saved);
  ASSERT_EQ(stat(kConfigFileName, &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  char value[256];
  const ssize_t note = getxattr(kConfigFileName, "user.zeb.note", value, sizeof value);
  EXPECT_EQ(std::string(value, static_cast<size_t>(std::max<ssize_t>(note, 0))), "kept");
  const ssize_t got = getxattr(kConfigFileName, "system.posix_acl_access", value, sizeof value);
  EXPECT_EQ(std::string(value, static_cast<size_t>(std::max<ssize_t>(got, 0))), acl);
}

// The new files of saves killed before the rename: those of Zeb's own
// pattern untouched for a minute go at the next save, nothing else does.
TEST_F(ZebConfigTest, StaleTemporaryFilesGoAtTheNextSave) {
  const struct timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  const char* kOld[] = {"zeb.ctl.tmp.0123abcd", "zeb.ctl.tmp.notmine1", "other.ctl.tmp.01234567", "zeb.ctl.tmp.0123"};
  for (const char* name : kOld) {
    WriteFileBytes(name, "x");
    ASSERT_EQ(utimensat(AT_FDCWD, name, twoMinutesAgo, 0), 0);
  }
  WriteFileBytes("zeb.ctl.tmp.89abcdef", "a save at work now");
  configlists::SetAreas(configlists::ShortList());
  ASSERT_TRUE(WriteConfig().Saved);
  EXPECT_EQ(ListDir(dir_.Path()), (std::vector<std::string>{"other.ctl.tmp.01234567", "zeb.ctl", "zeb.ctl.tmp.0123",
                                                            "zeb.ctl.tmp.89abcdef", "zeb.ctl.tmp.notmine1"}));
}

// What a rewrite in place leaves when it is killed, and what the next
// reader makes of it: a cut-short rewrite is completed, a file somebody
// changed since is kept as it is, and a journal without its commit mark is
// ignored. The journal goes in every case.
TEST_F(ZebConfigTest, TheNextReaderCompletesARewriteCutShort) {
  setenv("XDG_STATE_HOME", dir_.File(".state").c_str(), 1);
  configlists::SetAreas(configlists::LongList());
  ASSERT_TRUE(WriteConfig().Saved);
  const std::string oldText = ReadFileBytes(kConfigFileName);
  configlists::SetAreas(configlists::ShortList());
  ASSERT_TRUE(WriteConfig("short.ctl").Saved);
  const std::string newText = ReadFileBytes("short.ctl");
  ASSERT_LT(newText.size(), oldText.size());
  const std::string padded = newText + std::string(oldText.size() - newText.size(), '\n');
  const std::string edited = "Area EDITED\r\nPath /e\r\n";
  struct TCase {
    const char* Name;
    std::string File;  // as the kill left it
    bool Committed;
    std::string After;
  };
  const TCase cases[] = {
      {"before the first byte", oldText, true, newText},
      {"midway", padded.substr(0, 700) + oldText.substr(700), true, newText},
      {"before the cut", padded, true, newText},
      {"done", newText, true, newText},
      {"edited since", edited, true, edited},
      {"uncommitted", padded.substr(0, 700) + oldText.substr(700), false, padded.substr(0, 700) + oldText.substr(700)},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(kConfigFileName, c.File);
    struct stat st;
    ASSERT_EQ(stat(kConfigFileName, &st), 0);
    std::string journal = "ZebJournal 1\n" + std::to_string(oldText.size()) + " " + std::to_string(newText.size()) +
                          "\n" + oldText + newText;
    uint32_t crc = 0xffffffffu;
    for (char ch : journal) crc = Crc32Update(static_cast<uint8_t>(ch), crc);
    char mark[32];
    std::snprintf(mark, sizeof mark, "\nZebCommit %08x\n", c.Committed ? ~crc : crc);
    char name[96];
    std::snprintf(name, sizeof name, ".state/zeb/zebctl-%llx-%llx.journal", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    mkdir(".state", 0700);
    mkdir(".state/zeb", 0700);
    WriteFileBytes(name, journal + mark);
    ReadAgain();
    EXPECT_EQ(ReadFileBytes(kConfigFileName), c.After) << c.Name;
    EXPECT_FALSE(FileExists(name)) << c.Name;
  }
}

}  // namespace
