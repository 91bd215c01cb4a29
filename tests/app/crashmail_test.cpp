// End to end with a real tosser: crashmail tosses packets made by crashwrite
// into two JAM and two *.MSG areas of a fresh folder; the watcher's area
// check and zebscan count them after last-read marks written here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"

namespace {

using testsupport::CrashmailPrefs;
using testsupport::HasProgram;
using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

// Drives real packets through crashwrite and crashmail into message bases on disk, then checks the
// new-message counts from two sides: the zebscan program run as a separate process, and CheckArea
// called inside the test. The fixture writes the tosser's settings, Toss delivers mail, SetMark
// moves a last-read mark, and Scan with Counts reads the outcome. The areas live in global state,
// so it is reset before and after the test, and the steps of the test build on each other's mail
// and marks.
const std::string kZebscan = std::string(ZEB_BINARY_DIR) + "/tools/zebscan";

class CrashmailTest : public ::testing::Test {
 protected:
  // Skipping here also skips the test body, so a machine without the two programs reports a skip
  // and not a failure. The folders must exist before any tool runs, as the settings and the later
  // commands name them.
  void SetUp() override {
    if (!HasProgram("crashmail") || !HasProgram("crashwrite"))
      GTEST_SKIP() << "crashmail and crashwrite are not installed (Debian package crashmail)";
    ResetCommonState();
    for (const char* d : {"in", "out", "tmp", "pkt", "new", "msg"})
      ASSERT_EQ(RunCommand("mkdir -p '" + dir_.File(d) + "'"), 0);
    const std::string m = dir_.File("msg");
    // The addresses must agree with those Toss gives crashwrite: packets go from 2:200/2, the NODE
    // entry, to 2:200/1, the AKA. The area tags and folders here are the ones the test later names
    // in zeb.ctl.
    WriteFileBytes(dir_.File("cm.prefs"), CrashmailPrefs(dir_.Path(), "Test Sysop") +
                                              "DEFAULTZONE 2\n"
                                              "AKA 2:200/1.0\n"
                                              "NODE 2:200/2.0 \"\" \"\"\n"
                                              "NETMAIL \"NETMAIL\" 2:200/1.0 MSG \"" +
                                              m +
                                              "/netmail\"\n"
                                              "AREA \"BAD\" 2:200/1.0 MSG \"" +
                                              m +
                                              "/bad\"\n"
                                              "AREA \"JAM.ONE\" 2:200/1.0 JAM \"" +
                                              m +
                                              "/jamone\"\n"
                                              "EXPORT 2:200/2.0\n"
                                              "AREA \"JAM.TWO\" 2:200/1.0 JAM \"" +
                                              m +
                                              "/jamtwo\"\n"
                                              "EXPORT 2:200/2.0\n"
                                              "AREA \"MSG.ONE\" 2:200/1.0 MSG \"" +
                                              m +
                                              "/msgone\"\n"
                                              "EXPORT 2:200/2.0\n"
                                              "AREA \"MSG.TWO\" 2:200/1.0 MSG \"" +
                                              m +
                                              "/msgtwo\"\n"
                                              "EXPORT 2:200/2.0\n");
    WriteFileBytes(dir_.File("text.txt"), "Hello from the tosser test.\n");
  }
  void TearDown() override { ResetCommonState(); }

  // Posts count messages to each named area and tosses them.
  void Toss(const std::vector<std::pair<std::string, int>>& posts) {
    // Numbers the subjects across all areas of one call, so no two posts of a call share a
    // subject: three for JAM.ONE and one for JAM.TWO give Post 1 to Post 4. The next call starts
    // at 1 again.
    int serial = 0;
    for (const auto& [area, count] : posts) {
      for (int i = 0; i < count; ++i) {
        std::string out;
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_EQ(RunCommand("crashwrite DIR '" + dir_.File("new") +
                                 "' FROMNAME Tester FROMADDR 2:200/2 TONAME All "
                                 "SUBJECT 'Post " +
                                 std::to_string(++serial) + "' AREA " + area + " TEXT '" + dir_.File("text.txt") +
                                 "' PKTTOADDR 2:200/1",
                             &out),
                  0)
            << out;
      }
    }
    std::string out;
    // One run tosses the packets of all the posts above, from the same folder crashwrite wrote
    // them to.
    ASSERT_EQ(
        RunCommand("crashmail SETTINGS '" + dir_.File("cm.prefs") + "' TOSSDIR '" + dir_.File("new") + "' NOSECURITY",
                   &out),
        0)
        << out;
    ASSERT_TRUE(ListDir(dir_.File("new")).empty()) << "crashmail left packets:\n" << out;
  }

  // The number of the first message crashmail stored in a *.MSG folder.
  int32_t FirstMsgNumber(const std::string& folder) {
    // 0 means no number found yet, and is also the result for a folder without numbered files.
    // Names are compared as numbers, since by text "10.msg" would come before "2.msg"; a name that
    // does not start with a positive number is passed over.
    int32_t first = 0;
    for (const auto& name : ListDir(folder)) {
      int32_t n = std::atoi(name.c_str());
      if (n > 0 && (first == 0 || n < first)) first = n;
    }
    return first;
  }

  void SetMark(const std::string& id, int32_t mark) {
    TMessageBasePtr base;
    // The ASSERT returns before the lines below could use an empty pointer. The id carries the
    // format letter in front of the path, as in "J" plus the path of jamone.
    ASSERT_TRUE(OpenBase(base, id)) << id << " error " << OpenError;
    base->SetLastRead(0, mark);
    // Closes the base before a later scan, perhaps in another process, opens the same one.
    CloseBase(base);
  }

  std::vector<int32_t> Counts() {
    std::vector<int32_t> out;
    for (int i = 0; i < Areas.Count(); ++i) out.push_back(Areas.At(i).NewCount);
    return out;
  }

  // One scan as the scanner runs it; returns the areas that raised the
  // changed flag.
  std::vector<std::string> Scan() {
    std::vector<std::string> changed;
    std::lock_guard<std::mutex> lock(AreaListMutex);
    // Starts the total afresh, so that GetTotal gives the sum of this scan alone: 11 after the
    // second toss, not 8 + 11.
    ResetTotal();
    for (int i = 0; i < Areas.Count(); ++i) {
      // Cleared before each area, so a raised flag can be laid to the area just checked and not to
      // an earlier one.
      ClearChanged();
      CheckArea(Areas.At(i));
      if (IsChanged()) changed.push_back(Areas.At(i).Echotag.ToString());
    }
    return changed;
  }

  TTempDir dir_;
};

TEST_F(CrashmailTest, TossedMailIsCountedByCheckAreaAndZebscan) {
  Toss({{"JAM.ONE", 3}, {"JAM.TWO", 1}, {"MSG.ONE", 2}, {"MSG.TWO", 4}});
  const std::string m = dir_.File("msg");
  ASSERT_EQ(ListDir(m + "/msgone").size(), 2u);
  ASSERT_EQ(ListDir(m + "/msgtwo").size(), 4u);

  // JAM.ONE: one read. JAM.TWO: no mark. MSG.ONE: the first file read.
  // MSG.TWO: mark 0.
  SetMark("J" + m + "/jamone", 1);
  SetMark("F" + m + "/msgone", FirstMsgNumber(m + "/msgone"));
  const std::string config =
      "CheckingInterval 60\r\n\r\n"
      "Area JAM.ONE\r\nPath " +
      m +
      "/jamone.jhr\r\nType Jam\r\n\r\n"
      "Area JAM.TWO\r\nPath " +
      m +
      "/jamtwo\r\n\r\n"  // Type Jam inherited
      "Area MSG.ONE\r\nPath " +
      m +
      "/msgone\r\nType MSG\r\n\r\n"
      "Area MSG.TWO\r\nPath " +
      m + "/msgtwo/" + std::to_string(FirstMsgNumber(m + "/msgtwo")) +
      ".msg\r\n\r\n"
      "Area MISSING\r\nPath " +
      m + "/nothere.jhr\r\nType Jam\r\n";
  WriteFileBytes(dir_.File("zeb.ctl"), config);

  std::string out;
  ASSERT_EQ(RunCommand("cd '" + dir_.Path() + "' && '" + kZebscan + "'", &out), 0) << out;
  EXPECT_EQ(out,
            "JAM.ONE: 2 new\nJAM.TWO: 1 new\nMSG.ONE: 1 new\nMSG.TWO: 4 new\nMISSING: no base yet\n"
            "Total 8 new message(s).\n");
  out.clear();
  ASSERT_EQ(RunCommand("cd '" + dir_.Path() + "' && '" + kZebscan + "' --json", &out), 0) << out;
  const std::string msgTwoPath = m + "/msgtwo/" + std::to_string(FirstMsgNumber(m + "/msgtwo")) + ".msg";
  EXPECT_EQ(out,
            "{\"areas\":["
            "{\"echotag\":\"JAM.ONE\",\"type\":\"jam\",\"path\":\"" +
                m +
                "/jamone.jhr\",\"count\":2},"
                "{\"echotag\":\"JAM.TWO\",\"type\":\"jam\",\"path\":\"" +
                m +
                "/jamtwo\",\"count\":1},"
                "{\"echotag\":\"MSG.ONE\",\"type\":\"msg\",\"path\":\"" +
                m +
                "/msgone\",\"count\":1},"
                "{\"echotag\":\"MSG.TWO\",\"type\":\"msg\",\"path\":\"" +
                msgTwoPath +
                "\",\"count\":4},"
                "{\"echotag\":\"MISSING\",\"type\":\"jam\",\"path\":\"" +
                m +
                "/nothere.jhr\",\"count\":-4}"
                "],\"total\":8}\n");

  // The same counts through the watcher's own check, and the changed flag
  // across scans: raised by every area on the first scan (0 -> count, or
  // 0 -> -1), by none when nothing changed, by the one that got mail.
  ReadConfig(dir_.File("zeb.ctl"));
  ASSERT_EQ(Areas.Count(), 5);
  EXPECT_EQ(Scan(), (std::vector<std::string>{"JAM.ONE", "JAM.TWO", "MSG.ONE", "MSG.TWO", "MISSING"}));
  EXPECT_EQ(Counts(), (std::vector<int32_t>{2, 1, 1, 4, kCountNoBase}));
  EXPECT_EQ(GetTotal(), 8);
  EXPECT_EQ(Scan(), std::vector<std::string>{});

  Toss({{"JAM.TWO", 2}, {"MSG.ONE", 1}});
  EXPECT_EQ(Scan(), (std::vector<std::string>{"JAM.TWO", "MSG.ONE"}));
  EXPECT_EQ(Counts(), (std::vector<int32_t>{2, 3, 2, 4, kCountNoBase}));
  EXPECT_EQ(GetTotal(), 11);
  EXPECT_EQ(Scan(), std::vector<std::string>{});

  // Reading the mark back up to the top clears an area.
  SetMark("J" + m + "/jamtwo", 3);
  EXPECT_EQ(Scan(), std::vector<std::string>{"JAM.TWO"});
  EXPECT_EQ(Counts()[1], 0);
}

}  // namespace
