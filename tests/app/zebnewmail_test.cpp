// What Zeb does on new mail, without Qt: when a scan counts as new mail and
// which areas it names, the notification texts and the three zeb.ctl
// keywords.
#include "core/zebnewmail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

TScanReport Report(std::vector<TAreaCount> areas) {
  TScanReport r;
  for (const TAreaCount& a : areas)
    if (a.NewCount > 0) r.Total += a.NewCount;
  r.Areas = std::move(areas);
  return r;
}

std::vector<std::string> Tags(const TNewMail& news) {
  std::vector<std::string> out;
  for (const TAreaCount& a : news.Rose) out.push_back(a.Echotag);
  return out;
}

TEST(NewMailTracker, FirstScanComparesWithZero) {
  TNewMailTracker t;
  EXPECT_FALSE(t.Feed(Report({{"A", 0}, {"B", -1}})));
  TNewMailTracker u;
  auto news = u.Feed(Report({{"A", 2}, {"B", 0}, {"C", 1}}));
  ASSERT_TRUE(news);
  EXPECT_EQ(news->Total, 3);
  EXPECT_EQ(news->Rise, 3);
  EXPECT_EQ(Tags(*news), (std::vector<std::string>{"A", "C"}));
}

// One tracker, scan after scan: only a higher total is news, and then only
// the areas whose count went up are named.
TEST(NewMailTracker, OnlyARiseOfTheTotalIsNews) {
  struct Step {
    std::vector<TAreaCount> areas;
    bool news;
    int32_t rise;
    std::vector<std::string> rose;
  };
  const std::vector<Step> steps = {
      {{{"A", 2}, {"B", 1}}, true, 3, {"A", "B"}},
      {{{"A", 2}, {"B", 1}}, false, 0, {}},    // no change
      {{{"A", 1}, {"B", 1}}, false, 0, {}},    // read one
      {{{"A", 1}, {"B", 3}}, true, 2, {"B"}},  // back above the last scan
      {{{"A", 0}, {"B", 5}}, true, 1, {"B"}},  // one read, two came
      {{{"A", -1}, {"B", 5}}, false, 0, {}},   // A cannot be read
      {{{"A", 2}, {"B", 5}}, true, 2, {"A"}},  // A again, from an error
      // Only good counts are compared: an area without one now keeps the
      // one it had, so coming back with it is no news.
      {{{"A", -1}, {"B", 5}}, false, 0, {}},
      {{{"A", kCountBusy}, {"B", kCountNoBase}}, false, 0, {}},
      {{{"A", 2}, {"B", 5}}, false, 0, {}},
      {{{"A", kCountBusy}, {"B", 6}}, true, 1, {"B"}},
      {{{"A", 2}, {"B", 5}}, false, 0, {}},
      {{{"B", 5}, {"C", 3}}, true, 1, {"C"}},            // A removed, C added
      {{{"B", 5}, {"C", 3}, {"C", 4}}, true, 4, {"C"}},  // a second C: its own 0 before
      {{{"C", 4}, {"B", 5}, {"C", 4}}, true, 1, {"C"}},  // reordered: each by its tag, not its place
  };
  TNewMailTracker t;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    auto news = t.Feed(Report(steps[i].areas));
    ASSERT_EQ(bool(news), steps[i].news);
    if (!news) continue;
    EXPECT_EQ(news->Rise, steps[i].rise);
    EXPECT_EQ(Tags(*news), steps[i].rose);
  }
}

TEST(NewMailTexts, SummaryAndAtMostEightAreas) {
  TNewMail one{1, 1, {{"FIDO.GENERAL", 1}}};
  EXPECT_EQ(NewMailSummary(one), "1 new message(s)");
  EXPECT_EQ(NewMailBodyLines(one), (std::vector<std::string>{"FIDO.GENERAL: 1 new"}));

  TNewMail many;
  for (int i = 1; i <= 11; ++i) many.Rose.push_back({"AREA" + std::to_string(i), i});
  many.Total = 66;
  EXPECT_EQ(NewMailSummary(many), "66 new message(s)");
  std::vector<std::string> lines = NewMailBodyLines(many);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "AREA1: 1 new");
  EXPECT_EQ(lines[7], "AREA8: 8 new");
  EXPECT_EQ(lines[8], "and 3 more areas");

  many.Rose.resize(8);
  EXPECT_EQ(NewMailBodyLines(many).size(), 8u);
}

// Tags, names and subjects come from files: their control bytes are
// escaped, so a NUL cannot cut the notification short nor ESC reach a
// terminal. The popup and tooltip line escapes alike.
TEST(NewMailTexts, ControlBytesAreShownEscaped) {
  const std::string tag("A\0B\x1b[2J", 7);
  TNewMail areas{3, 3, {{tag, 3}}};
  EXPECT_EQ(NewMailBodyLines(areas), std::vector<std::string>{"A\\x00B\\x1b[2J: 3 new"});
  TNewMail personal;
  personal.Total = personal.PersonalRise = 1;
  personal.PersonalMail.push_back({7, std::string("Jo\0e", 4), "Hi\athere"});
  EXPECT_EQ(NewMailBodyLines(personal), std::vector<std::string>{"From Jo\\x00e: Hi\\x07there"});
  EXPECT_EQ(AreaCountLine({tag, -1, 0, {}}), "A\\x00B\\x1b[2J: error");
}

// The three keywords: read in any case, written only when not default.
class NewMailConfigTest : public testsupport::TCoreFolderTest {};

TEST_F(NewMailConfigTest, DefaultsAreNotWritten) {
  EXPECT_TRUE(Core().Settings.Get().Notify);
  EXPECT_TRUE(Core().Settings.Get().ReaderCommand.empty());
  EXPECT_TRUE(Core().Settings.Get().NewMailCommand.empty());
  WriteConfig();
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n");
}

TEST_F(NewMailConfigTest, ReadAndWrittenBack) {
  WriteFileBytes(dir_.File("zeb.ctl"),
                 "notify   no\nREADERCOMMAND   x-terminal-emulator -e 'golded  -c my.cfg'  \n"
                 "NewMailCommand paplay /usr/share/sounds/new.oga\nArea A\nPath /x/a\nType Jam\n");
  ReadConfig();
  EXPECT_FALSE(Core().Settings.Get().Notify);
  EXPECT_EQ(Core().Settings.Get().ReaderCommand, "x-terminal-emulator -e 'golded  -c my.cfg'");
  EXPECT_EQ(Core().Settings.Get().NewMailCommand, "paplay /usr/share/sounds/new.oga");
  EXPECT_EQ(Areas.Count(), 1);
  WriteConfig();  // the file had LF line ends: it keeps them
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\nNotify No\n"
            "ReaderCommand x-terminal-emulator -e 'golded  -c my.cfg'\n"
            "NewMailCommand paplay /usr/share/sounds/new.oga\n\n"
            "Area A\nPath /x/a\nType Jam\n\n");
  ResetCommonState();
  ReadConfig();
  EXPECT_FALSE(Core().Settings.Get().Notify);
  EXPECT_EQ(Core().Settings.Get().ReaderCommand, "x-terminal-emulator -e 'golded  -c my.cfg'");
  EXPECT_EQ(Core().Settings.Get().NewMailCommand, "paplay /usr/share/sounds/new.oga");
}

TEST_F(NewMailConfigTest, NotifyYesAndBadValues) {
  testsupport::TRecordingScreen boxes;
  SetScreen(&boxes);
  WriteFileBytes(dir_.File("zeb.ctl"), "Notify No\nNotify Yes\nNotify maybe\nReaderCommand\n");
  ReadConfig();
  EXPECT_TRUE(Core().Settings.Get().Notify);
  EXPECT_TRUE(Core().Settings.Get().ReaderCommand.empty());
  EXPECT_EQ(boxes.Boxes, (std::vector<std::string>{"zeb.ctl(3): unknown NOTIFY value \"maybe\""}));
}

// "Read mail" and the new-mail handling read the settings on the
// user-interface thread; a scan stalled on a slow share holds the area list
// meanwhile and must not make them wait.
TEST_F(NewMailConfigTest, SettingsAreReadWhileAScanHoldsTheAreaList) {
  WriteFileBytes(dir_.File("zeb.ctl"), "ReaderCommand golded\n");
  ReadConfig();
  std::promise<void> held;
  std::promise<void> release;
  std::thread scan([&] {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  const TSettings settings = Core().Settings.Get();  // would wait for the scan before
  release.set_value();
  scan.join();
  EXPECT_EQ(settings.ReaderCommand, "golded");
  EXPECT_TRUE(settings.Notify);
}

}  // namespace
