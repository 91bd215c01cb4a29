// The configuration file (reading, writing, messages), the tray output of
// a scan total and the copy of the last finished scan.
#include "core/zebcommon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

// Every test starts from a fresh process state inside its own folder, which
// is also the current directory, so the plain ReadConfig/WriteConfig see
// the test's zeb.ctl.
class ConfigTest : public testsupport::TCoreFolderTest {
 protected:
  ConfigTest() : TCoreFolderTest(&screen_) {}

  void Read(const std::string& text) {
    WriteFileBytes(dir_.File("zeb.ctl"), text);
    ReadConfig();
  }

  struct AreaView {
    std::string Echotag;
    std::string Path;
    TBaseType Type;
    friend bool operator==(const AreaView&, const AreaView&) = default;
    friend std::ostream& operator<<(std::ostream& os, const AreaView& a) {
      return os << "{" << a.Echotag << ", " << a.Path << ", " << int(a.Type) << "}";
    }
  };

  std::vector<AreaView> AreasNow() {
    std::vector<AreaView> out;
    for (int i = 0; i < Areas.Count(); ++i) {
      const TArea& a = Areas.At(i);
      EXPECT_EQ(Areas.KeyAt(i), a.Echotag);
      EXPECT_EQ(a.NewCount, 0);
      out.push_back({a.Echotag.ToString(), a.Path.ToString(), a.BaseType});
    }
    return out;
  }

  testsupport::TRecordingScreen screen_;
};

TEST_F(ConfigTest, ReadsSettingsAndAreasInAnyCaseWithSpacesKept) {
  Read(
      "  checkinginterval   120  \r\n"
      "POPUPBOXWIDTH 300\r\n"
      "PopupBoxHeight\t\r\n"  // a tab separates like a blank: no value, the default
      "PopUpBoxHeight 40\r\n"
      "\r\n"
      "AREA   FIDO.GENERAL  \r\n"
      "path  /fido/my areas/general.sqd  \r\n"
      "type squish\r\n"
      "\r\n"
      "Area LOCAL.CHAT\r\n"
      "Path /fido/local\r\n"
      "Type jAm\r\n"
      "Area NETMAIL\r\n"
      "Path /fido/netmail\r\n"
      "TYPE Msg\r\n");
  EXPECT_FALSE(FirstRun);
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 120);
  EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, 300);
  EXPECT_EQ(Core().Settings.Get().PopupBoxHeight, 40);
  EXPECT_EQ(AreasNow(), (std::vector<AreaView>{{"FIDO.GENERAL", "/fido/my areas/general.sqd", btSquish},
                                               {"LOCAL.CHAT", "/fido/local", btJam},
                                               {"NETMAIL", "/fido/netmail", btMSG}}));
  EXPECT_TRUE(screen_.Boxes.empty());
}

struct SettingCase {
  const char* line;
  int32_t interval, width, height;
};

TEST_F(ConfigTest, SettingValuesTakeDefaultsAndMinimums) {
  const SettingCase cases[] = {
      {"CheckingInterval 5", 10, 220, 150},
      {"CheckingInterval 10", 10, 220, 150},
      {"CheckingInterval 5000", 5000, 220, 150},
      {"CheckingInterval soon", 60, 220, 150},
      {"CheckingInterval", 60, 220, 150},
      {"CheckingInterval 12 34", 60, 220, 150},
      {"CheckingInterval -30", 10, 220, 150},
      {"CheckingInterval +90", 90, 220, 150},
      {"CheckingInterval 2147483647", 2147483647, 220, 150},
      {"CheckingInterval 2147483648", 60, 220, 150},
      {"PopupBoxWidth 3", 60, 25, 150},
      {"PopupBoxWidth wide", 60, 220, 150},
      {"PopupBoxHeight 24", 60, 220, 25},
      {"PopupBoxHeight 9x", 60, 220, 150},
  };
  for (const auto& c : cases) {
    ResetCommonState();
    // A value set earlier in the file is replaced, not kept, by a bad one.
    Read(std::string("CheckingInterval 77\r\nPopupBoxWidth 77\r\nPopupBoxHeight 77\r\n") + c.line + "\r\n");
    std::string what = c.line;
    if (what.starts_with("Check")) {
      EXPECT_EQ(Core().Settings.Get().CheckingInterval, c.interval) << what;
    } else if (what.starts_with("PopupBoxWidth")) {
      EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, c.width) << what;
    } else {
      EXPECT_EQ(Core().Settings.Get().PopupBoxHeight, c.height) << what;
    }
  }
  EXPECT_TRUE(screen_.Boxes.empty());
}

TEST_F(ConfigTest, BadLinesGiveOneBoxInFileOrderWithTheLineNumberAndDropTheArea) {
  Read(
      "CheckingInterval 30\r\n"   // 1
      "\r\n"                      // 2
      "   \r\n"                   // 3
      "Area KEPT\r\n"             // 4
      "Path /kept\r\n"            // 5
      "Area DROPPED.BY.TYPE\r\n"  // 6
      "Type foo\r\n"              // 7
      "Path /dropped\r\n"         // 8
      "Area DROPPED.LATE\r\n"     // 9
      "Path /late\r\n"            // 10
      "Type Jam\r\n"              // 11
      "; not a comment\r\n"       // 12
      "Area\tTABBED\r\n"          // 13: a tab separates like a blank
      "Area LAST\r\n"             // 14
      "Type sQuIsH\r\n");         // 15
  EXPECT_EQ(screen_.Boxes,
            (std::vector<std::string>{
                "zeb.ctl(7): unknown TYPE value \"foo\": the area DROPPED.BY.TYPE is not watched until this line "
                "is mended\n"
                "zeb.ctl(12): unknown keyword \";\": the area DROPPED.LATE is not watched until this line is mended",
            }));
  EXPECT_EQ(UnwatchedHint(), "2 areas not watched: zeb.ctl lines 7, 12.");
  // TABBED and LAST inherit the path and the type (Jam) of the block
  // before them; the Type line of LAST then sets Squish.
  EXPECT_EQ(AreasNow(), (std::vector<AreaView>{
                            {"KEPT", "/kept", btSquish}, {"TABBED", "/late", btJam}, {"LAST", "/late", btSquish}}));
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 30);
}

// An area left out for a bad line stays in the hint, by its line in the
// file as it stands (a save can move it), until the line is mended.
TEST_F(ConfigTest, UnwatchedAreasStayInTheHintUntilMended) {
  Read(
      "Area GOOD\r\n"
      "Path /good\r\n"
      "\r\n"
      "Area TWO\r\n"
      "Tpye Jam\r\n"  // 5
      "Path /two\r\n");
  EXPECT_EQ(TrayHint(0, 1, 0), "No new messages. 1 area not watched: zeb.ctl line 5.");
  EXPECT_EQ(TrayHint(3, 1, 1),
            "Total 3 new message(s). 1 area could not be read. 1 area not watched: zeb.ctl line 5. "
            "Click for details.");
  // The save writes the settings first: the kept line moves down.
  WriteConfig();
  const std::string saved = ReadFileBytes(dir_.File("zeb.ctl"));
  const size_t at = saved.find("Tpye Jam");
  ASSERT_NE(at, std::string::npos);
  const auto line = 1 + std::count(saved.begin(), saved.begin() + static_cast<ptrdiff_t>(at), '\n');
  EXPECT_GT(line, 5);
  EXPECT_EQ(UnwatchedHint(), "1 area not watched: zeb.ctl line " + std::to_string(line) + ".");
  // Mended on disk: the hint forgets it once the file is read again.
  WriteFileBytes(dir_.File("zeb.ctl"), "Area GOOD\r\nPath /good\r\nArea TWO\r\nType Jam\r\nPath /two\r\n");
  EXPECT_TRUE(ReloadConfigIfChanged());
  EXPECT_EQ(UnwatchedHint(), "");
  EXPECT_EQ(TrayHint(0, 2, 0), "No new messages.");
  EXPECT_EQ(Areas.Count(), 2);
}

// However many lines are bad, one box lists them in file order; past 25
// it says how many more there are.
TEST_F(ConfigTest, ManyBadLinesGiveOneBox) {
  std::string text;
  for (int i = 1; i <= 30; ++i)
    text += "Area A" + std::to_string(i) + "\r\nPath /a\r\nBogus " + std::to_string(i) + "\r\n";
  Read(text);
  ASSERT_EQ(screen_.Boxes.size(), 1u);
  const std::vector<std::string> lines = screen_.BoxLines();
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_TRUE(lines[0].starts_with("zeb.ctl(3): unknown keyword \"Bogus\": the area A1 ")) << lines[0];
  EXPECT_TRUE(lines[24].starts_with("zeb.ctl(75): ")) << lines[24];
  EXPECT_EQ(lines[25], "and 5 more lines Zeb cannot use");
  EXPECT_EQ(UnwatchedHint(), "30 areas not watched: zeb.ctl lines 3, 6, 9, 12, 15 and more.");
  EXPECT_EQ(Areas.Count(), 0);
}

TEST_F(ConfigTest, BlocksInheritPathAndTypeAndDuplicatesStay) {
  Read(
      "Path /first/path\r\n"
      "Area ONE\r\n"
      "Type MSG\r\n"
      "Area TWO\r\n"
      "Area ONE\r\n"
      "Path /other.jdt\r\n"
      "Type Jam\r\n"
      "Area NO.PATH.EVER\r\n"
      "Path\r\n");
  EXPECT_EQ(AreasNow(),
            (std::vector<AreaView>{
                {"ONE", "/first/path", btMSG}, {"TWO", "/first/path", btMSG}, {"ONE", "/other.jdt", btJam}}));
  EXPECT_TRUE(screen_.Boxes.empty());
}

TEST_F(ConfigTest, LineEndsLongLinesAndCtrlZ) {
  const std::string longPath = "/" + std::string(300, 'p');
  // CR alone, LF alone and CR LF all end a line; a line longer than 255
  // bytes is never cut: it is reported, and its area is not watched; Ctrl-Z
  // ends the text.
  Read("Area CR\rPath /cr\rArea LF\nPath /lf\nArea LONG\r\nPath " + longPath.substr(0, 290) +
       "\r\n\x1a\r\nArea AFTER.CTRLZ.NOT.READ\r\nPath /x\r\n");
  auto areas = AreasNow();
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0], (AreaView{"CR", "/cr", btSquish}));
  EXPECT_EQ(areas[1], (AreaView{"LF", "/lf", btSquish}));
  EXPECT_EQ(screen_.Boxes,
            std::vector<std::string>{"zeb.ctl(6): the line is longer than 255 bytes: \"Path /" + std::string(34, 'p') +
                                     "...\": the area LONG is not watched until this line is mended"});
  // An area started just before Ctrl-Z is still finished at the end.
  Read("Area A\r\nPath /a\r\nArea B\x1a");
  EXPECT_EQ(AreasNow().back().Echotag, "B");
  // Line numbers count CR LF as one line end and blank lines too.
  screen_.Boxes.clear();
  Read("\r\n\n\rX\r\n");
  EXPECT_EQ(screen_.Boxes, std::vector<std::string>{"zeb.ctl(4): unknown keyword \"X\""});
}

TEST_F(ConfigTest, MissingOrUnreadableFileIsTheFirstRun) {
  ReadConfig();
  EXPECT_TRUE(FirstRun);
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 60);
  EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, 220);
  EXPECT_EQ(Core().Settings.Get().PopupBoxHeight, 150);
  EXPECT_EQ(Areas.Count(), 0);

  ResetCommonState();
  ASSERT_EQ(mkdir(dir_.File("zeb.ctl").c_str(), 0755), 0);  // opens, cannot be read
  ReadConfig();
  EXPECT_TRUE(FirstRun);
  EXPECT_TRUE(screen_.Boxes.empty());
}

TEST_F(ConfigTest, AnotherFileNameTakesThePlaceOfZebCtlInMessages) {
  WriteFileBytes(dir_.File("other.ctl"), "Bogus\r\n");
  ReadConfig(dir_.File("other.ctl"));
  EXPECT_EQ(screen_.Boxes, std::vector<std::string>{dir_.File("other.ctl") + "(1): unknown keyword \"Bogus\""});
}

TEST_F(ConfigTest, ErrorBoxesGoToStandardErrorWithoutAScreen) {
  SetScreen(nullptr);
  testing::internal::CaptureStderr();
  Read("Type none\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zeb.ctl(1): unknown TYPE value \"none\"\n");
}

TEST_F(ConfigTest, WritesTheEightLinesOfOneSquishAreaWithDefaults) {
  Areas.Append("FIDO.GENERAL", std::make_unique<TArea>("FIDO.GENERAL", btSquish, "/fido/my areas/general.sqd"));
  WriteConfig();
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\r\n"
            "PopupBoxWidth 220\r\n"
            "PopupBoxHeight 150\r\n"
            "\r\n"
            "Area FIDO.GENERAL\r\n"
            "Path /fido/my areas/general.sqd\r\n"
            "Type Squish\r\n"
            "\r\n");
  EXPECT_TRUE(screen_.Boxes.empty());
  EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{"zeb.ctl"});
}

TEST_F(ConfigTest, WrittenFileReadsBackTheSame) {
  Core().Settings.Change([](TSettings& s) {
    s.CheckingInterval = 600;
    s.PopupBoxWidth = 400;
    s.PopupBoxHeight = 90;
  });
  Areas.Append("A", std::make_unique<TArea>("A", btJam, "/jam/a.jhr"));
  Areas.Append("B", std::make_unique<TArea>("B", btMSG, "/msg/b"));
  Areas.Append("A", std::make_unique<TArea>("A", btSquish, "/sq/a"));
  WriteConfig();
  ResetCommonState();
  ReadConfig();
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 600);
  EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, 400);
  EXPECT_EQ(Core().Settings.Get().PopupBoxHeight, 90);
  EXPECT_EQ(AreasNow(),
            (std::vector<AreaView>{{"A", "/jam/a.jhr", btJam}, {"B", "/msg/b", btMSG}, {"A", "/sq/a", btSquish}}));
}

std::string CurrentDir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const char kOneJamArea[] =
    "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\nArea A\r\nPath /a\r\nType Jam\r\n\r\n";

TEST_F(ConfigTest, AFileThatCannotBeCreatedNamesItselfAndTheReason) {
  ASSERT_EQ(mkdir(dir_.File("zeb.ctl").c_str(), 0755), 0);  // the file's place is taken
  Areas.Append("A", std::make_unique<TArea>("A", btJam, "/a"));
  WriteConfig();
  EXPECT_EQ(screen_.Boxes, std::vector<std::string>{"Unable to create configuration file\n" + CurrentDir() +
                                                    "/zeb.ctl: " + std::strerror(EISDIR)});
}

// Runs body in a child process without the rights of root, which may
// create files in any folder; the child's exit status.
int RunWithoutRootRights(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where no new file can be made beside the old one, the old one is
// rewritten in place, as a folder that lets only zeb.ctl be written needs.
TEST_F(ConfigTest, WithoutRoomForANewFileTheOldOneIsRewrittenInPlace) {
  WriteFileBytes(dir_.File("zeb.ctl"),
                 "CheckingInterval 60\r\nArea OLD\r\nPath /old/" + std::string(200, 'x') + "\r\n");
  ReadConfig();
  const ino_t before = InodeOf(dir_.File("zeb.ctl"));
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Clear();
    Areas.Append("A", std::make_unique<TArea>("A", btJam, "/a"));
  }
  ASSERT_EQ(chmod(dir_.File("zeb.ctl").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0555), 0);
  const int status = RunWithoutRootRights([&] { return WriteConfig().Saved && screen_.Boxes.empty() ? 0 : 1; });
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")), kOneJamArea);
  EXPECT_EQ(InodeOf(dir_.File("zeb.ctl")), before);
  EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{"zeb.ctl"});
}

// A rename would cut a hard link and give the file the writer's owner; such
// a file is rewritten in place, a plain one is replaced whole.
TEST_F(ConfigTest, AHardLinkStaysALink) {
  WriteFileBytes(dir_.File("zeb.ctl"), "CheckingInterval 60\r\n");
  ReadConfig();
  ASSERT_EQ(link(dir_.File("zeb.ctl").c_str(), dir_.File("backup.ctl").c_str()), 0);
  Areas.Append("A", std::make_unique<TArea>("A", btJam, "/a"));
  WriteConfig();
  EXPECT_TRUE(screen_.Boxes.empty());
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")), kOneJamArea);
  EXPECT_EQ(ReadFileBytes(dir_.File("backup.ctl")), kOneJamArea);
  EXPECT_EQ(InodeOf(dir_.File("zeb.ctl")), InodeOf(dir_.File("backup.ctl")));
}

TEST_F(ConfigTest, TheOwnerAndGroupStay) {
  WriteFileBytes(dir_.File("zeb.ctl"), "old\r\n");
  // Only a superuser can give the file to someone else; then the new file
  // must take that owner over, or the old one be written in place.
  if (chown(dir_.File("zeb.ctl").c_str(), 4321, 4322) != 0) GTEST_SKIP() << "cannot give a file away here";
  WriteConfig();
  struct stat st;
  ASSERT_EQ(stat(dir_.File("zeb.ctl").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_TRUE(ReadFileBytes(dir_.File("zeb.ctl")).starts_with("CheckingInterval 60\r\n"));
}

TEST_F(ConfigTest, AFailedWriteKeepsTheOldFileWhole) {
  const std::string old = "CheckingInterval 90\r\n\r\nArea OLD\r\nPath /old\r\nType Jam\r\n\r\n";
  WriteFileBytes(dir_.File("zeb.ctl"), old);
  for (int i = 0; i < 20; ++i) {
    std::string tag = "AREA.NUMBER." + std::to_string(i);
    Areas.Append(tag, std::make_unique<TArea>(tag, btSquish, "/some/long/path/for/the/area/" + tag));
  }
  // A file size limit stands in for a full disk: the write fails part way.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteConfig();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_DFL);

  ASSERT_EQ(screen_.Boxes.size(), 1u);
  EXPECT_EQ(screen_.Boxes[0],
            std::string(std::strerror(EFBIG)) + "\n" + CurrentDir() + "/zeb.ctl: " + std::strerror(EFBIG));
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")), old);
  EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{"zeb.ctl"});
  // The area list mutex was released.
  EXPECT_TRUE(AreaListMutex.try_lock());
  AreaListMutex.unlock();
}

TEST_F(ConfigTest, ALinkedFileStaysALinkAndKeepsItsMode) {
  ASSERT_EQ(mkdir(dir_.File("real").c_str(), 0755), 0);
  WriteFileBytes(dir_.File("real/zeb.ctl"), "old\r\n");
  ASSERT_EQ(chmod(dir_.File("real/zeb.ctl").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/zeb.ctl", dir_.File("zeb.ctl").c_str()), 0);
  WriteConfig();
  struct stat st;
  ASSERT_EQ(lstat(dir_.File("zeb.ctl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir_.File("real/zeb.ctl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(ReadFileBytes(dir_.File("real/zeb.ctl")).starts_with("CheckingInterval 60\r\n"));
}

TEST_F(ConfigTest, ShowTotalChoosesAnimationOrTheNormalIcon) {
  ShowTotal();
  AddToTotal(7);
  AddToTotal(5);
  ShowTotal();
  ResetTotal();
  ShowTotal();
  EXPECT_EQ(screen_.Tray,
            (std::vector<std::string>{"0|No new messages.", "anim|Total 12 new message(s). Click for details.",
                                      "0|No new messages."}));
}

// Bases that claim more messages together than 32 bits hold (hostile or
// broken counts) leave the total at the top, never wrapped into a negative
// number that would read as no news.
TEST_F(ConfigTest, TheTotalStopsAtTheTopInsteadOfWrapping) {
  AddToTotal(INT32_MAX - 1);
  AddToTotal(5);
  EXPECT_EQ(GetTotal(), INT32_MAX);
  AddToTotal(INT32_MAX);
  EXPECT_EQ(GetTotal(), INT32_MAX);
  ShowTotal();
  EXPECT_EQ(screen_.Tray, (std::vector<std::string>{"anim|Total 2147483647 new message(s). Click for details."}));
}

// The hint says what the icon cannot: areas that could not be read, and
// that nothing is watched at all.
TEST(TrayHintTest, Texts) {
  const struct {
    int32_t Total, Areas, Failed;
    const char* Hint;
  } cases[] = {
      {0, -1, 0, "No new messages."},
      {0, 3, 0, "No new messages."},
      {12, 3, 0, "Total 12 new message(s). Click for details."},
      {0, 2, 2, "No new messages. 2 areas could not be read. Click for details."},
      {9, 4, 1, "Total 9 new message(s). 1 area could not be read. Click for details."},
      {0, 0, 0, "No areas are watched. Right-click for Options."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrayHint(c.Total, c.Areas, c.Failed), c.Hint) << c.Total << " " << c.Areas << " " << c.Failed;
}

TEST_F(ConfigTest, ShowTotalCountsTheAreasTheLastScanCouldNotRead) {
  bool scanned = true;
  EXPECT_TRUE(LastScan(&scanned).empty());
  EXPECT_FALSE(scanned);
  SaveLastScan({{"A", -1}, {"B", -2}, {"C", 4}});
  // Every area failing is no success: the hint says so (the icon stays
  // the still one).
  ShowTotal();
  AddToTotal(4);
  ShowTotal();
  EXPECT_EQ(screen_.Tray,
            (std::vector<std::string>{"0|No new messages. 2 areas could not be read. Click for details.",
                                      "anim|Total 4 new message(s). 2 areas could not be read. Click for details."}));
  EXPECT_EQ(LastScan(&scanned), (std::vector<TAreaCount>{{"A", -1}, {"B", -2}, {"C", 4}}));
  EXPECT_TRUE(scanned);
  ResetCommonState();
  EXPECT_TRUE(LastScan(&scanned).empty());
  EXPECT_FALSE(scanned);
}

TEST_F(ConfigTest, InitCommonReadsZebCtlAndDoneCommonFreesTheAreas) {
  WriteFileBytes(dir_.File("zeb.ctl"), "Area A\r\nPath /a\r\n");
  RequestExit();
  InitCommon();
  EXPECT_FALSE(IsExitRequested());
  EXPECT_TRUE(IsScanRequested());  // the first scan runs at once
  EXPECT_EQ(Areas.Count(), 1);
  DoneCommon();
  EXPECT_EQ(Areas.Count(), 0);
}

}  // namespace
