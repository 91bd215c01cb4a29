// Mail that matters, in the core: when mail to the user is news and what the
// notification, the hint and the popup line say about it; "Mark all as
// seen" (the still icon until an area rises above its mark, marks lowered
// by reading); and the UserAlias and IconCount keywords of zeb.ctl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "core/zebnewmail.h"
#include "testsupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

TPersonalMail Mail(int32_t n) { return {n, "From" + std::to_string(n), "Subject " + std::to_string(n)}; }

// An area with count new messages of which the numbers in `personal` are
// to the user.
TAreaCount Area(const char* tag, int32_t count, std::vector<int32_t> personal = {}) {
  TAreaCount a{tag, count, static_cast<int32_t>(personal.size()), {}};
  for (int32_t n : personal) a.PersonalMail.push_back(Mail(n));
  return a;
}

TScanReport Report(std::vector<TAreaCount> areas) {
  TScanReport r;
  r.PersonalCounted = true;
  for (const TAreaCount& a : areas) {
    if (a.NewCount > 0) r.Total += a.NewCount;
    if (a.NewCount > 0) r.Personal += a.Personal;
  }
  r.Areas = std::move(areas);
  return r;
}

TEST(PersonalNews, ARiseOfMailToTheUserGetsItsOwnSummaryAndLines) {
  TNewMailTracker t;
  // Mail to the user with echomail beside it: one notification tells both.
  auto first = t.Feed(Report({Area("A", 3, {2}), Area("B", 1)}));
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsCombinedNews(*first));
  EXPECT_EQ(NewMailSummary(*first), "1 new message to you, 4 new in all");
  EXPECT_EQ(NewMailBodyLines(*first), (std::vector<std::string>{"From From2: Subject 2", "A: 3 new", "B: 1 new"}));

  // Echomail alone stays as it was.
  auto echo = t.Feed(Report({Area("A", 4, {2}), Area("B", 1)}));
  ASSERT_TRUE(echo);
  EXPECT_FALSE(IsPersonalNews(*echo));
  EXPECT_EQ(NewMailSummary(*echo), "5 new message(s)");
  EXPECT_EQ(NewMailBodyLines(*echo), std::vector<std::string>{"A: 4 new"});

  // Two more to the user in two areas, while the user read some echomail:
  // the total fell, the mail to the user is still news; only the messages
  // that arrived are listed.
  auto mine = t.Feed(Report({Area("A", 2, {2, 9}), Area("B", 1, {7})}));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->PersonalRise, 2);
  EXPECT_EQ(mine->Personal, 3);
  EXPECT_EQ(mine->Rise, 0);
  EXPECT_FALSE(IsCombinedNews(*mine));
  EXPECT_EQ(NewMailSummary(*mine), "2 new messages to you");
  EXPECT_EQ(NewMailBodyLines(*mine), (std::vector<std::string>{"From From9: Subject 9", "From From7: Subject 7"}));

  // Reading mail to the user is no news; neither is a failed area coming
  // back with the counts it had; only what rose over them is.
  EXPECT_FALSE(t.Feed(Report({Area("A", 2, {9}), Area("B", -1)})));
  EXPECT_FALSE(t.Feed(Report({Area("A", 2, {9}), Area("B", 1, {7})})));
  auto back = t.Feed(Report({Area("A", 2, {9}), Area("B", 2, {7, 8})}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PersonalRise, 1);
}

TEST(PersonalNews, AtMostEightFromLinesThenHowManyMore) {
  TNewMail news;
  news.PersonalRise = 11;
  for (int32_t n = 1; n <= 8; ++n) news.PersonalMail.push_back(Mail(n));
  const std::vector<std::string> lines = NewMailBodyLines(news);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7], "From From8: Subject 8");
  EXPECT_EQ(lines[8], "and 3 more");
}

// Both kinds in one notification share its eight lines: the messages to
// the user first, the areas keeping half when they need them.
TEST(PersonalNews, CombinedNewsShareTheEightLines) {
  struct TCase {
    int Mail;   // messages to the user listed (and risen)
    int Areas;  // areas that rose
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      {2, 3, {"From From1: Subject 1", "From From2: Subject 2", "R1: 1 new", "R2: 2 new", "R3: 3 new"}},
      {10,
       2,
       {"From From1: Subject 1", "From From2: Subject 2", "From From3: Subject 3", "From From4: Subject 4",
        "From From5: Subject 5", "From From6: Subject 6", "and 4 more", "R1: 1 new", "R2: 2 new"}},
      {6,
       9,
       {"From From1: Subject 1", "From From2: Subject 2", "From From3: Subject 3", "From From4: Subject 4",
        "and 2 more", "R1: 1 new", "R2: 2 new", "R3: 3 new", "R4: 4 new", "and 5 more areas"}},
      {1,
       12,
       {"From From1: Subject 1", "R1: 1 new", "R2: 2 new", "R3: 3 new", "R4: 4 new", "R5: 5 new", "R6: 6 new",
        "R7: 7 new", "and 5 more areas"}},
  };
  for (const TCase& c : cases) {
    TNewMail news;
    news.PersonalRise = c.Mail;
    for (int32_t n = 1; n <= c.Mail; ++n) news.PersonalMail.push_back(Mail(n));
    for (int32_t n = 1; n <= c.Areas; ++n) news.Rose.push_back({"R" + std::to_string(n), n});
    news.Total = 14;
    news.Rise = c.Mail + 5;
    SCOPED_TRACE(std::to_string(c.Mail) + " messages, " + std::to_string(c.Areas) + " areas");
    EXPECT_EQ(NewMailBodyLines(news), c.Expected);
    EXPECT_EQ(NewMailSummary(news),
              std::to_string(c.Mail) + (c.Mail == 1 ? " new message" : " new messages") + " to you, 14 new in all");
  }
}

TEST(PersonalNews, LinesAndHint) {
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", 12, {4})), "LINUX.GER: 12 new, 1 to you");
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", 12)), "LINUX.GER: 12 new");
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", 0)), "");
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", -1)), "LINUX.GER: error");
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", -2)), "LINUX.GER: exception");
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", kCountBusy)), "LINUX.GER: busy");
  EXPECT_EQ(AreaCountLine(Area("LINUX.GER", kCountNoBase)), "LINUX.GER: no base yet");
  EXPECT_EQ(TrayHint(34, 3, 0, 2), "Total 34 new message(s), 2 to you. Click for details.");
  EXPECT_EQ(TrayHint(34, 3, 0, 0), "Total 34 new message(s). Click for details.");
  EXPECT_EQ(TrayHint(34, 3, 1, 2, true),
            "Total 34 new message(s), 2 to you (seen). 1 area could not be read. Click for details.");
  EXPECT_EQ(TrayHint(0, 3, 0, 0, false), "No new messages.");
}

// The screen as the seen marks drive it.
class TTray final : public TScreen {
 public:
  bool Blinking = false;
  std::string Hint;
  void ErrorBox(const std::string&) override {}
  void ShowTrayIcon(TTrayImage, const std::string& hint) override {
    Blinking = false;
    Hint = hint;
  }
  void StartNewMessageAnimation(const std::string& hint) override {
    Blinking = true;
    Hint = hint;
  }
};

class SeenTest : public testsupport::TCoreFolderTest {
 protected:
  SeenTest() : TCoreFolderTest(&tray) {}
  TTray tray;
  TNewMailTracker tracker;

  // What the scanner does at the end of a scan, and what the user
  // interface then decides.
  std::optional<TNewMail> Scan(std::vector<TAreaCount> areas) {
    TScanReport report = Report(std::move(areas));
    ApplySeenMarks(report.Areas);
    ResetTotal();
    AddToTotal(report.Total);
    SaveLastScan(report.Areas);
    ShowTotal();
    return tracker.Feed(report);
  }
};

TEST_F(SeenTest, MarkedNewsStayStillUntilAnAreaRisesAboveItsMark) {
  ASSERT_TRUE(Scan({Area("A", 5, {1}), Area("B", 3)}));
  EXPECT_TRUE(tray.Blinking);
  EXPECT_FALSE(SeenMarksSet());

  MarkAllSeen();
  bool seen = false;
  EXPECT_EQ(LastScanHint(&seen), "Total 8 new message(s), 1 to you (seen). Click for details.");
  EXPECT_TRUE(seen);
  EXPECT_FALSE(Scan({Area("A", 5, {1}), Area("B", 3)}));
  EXPECT_FALSE(tray.Blinking);
  EXPECT_EQ(tray.Hint, "Total 8 new message(s), 1 to you (seen). Click for details.");

  // A failed check and its return at the marked count are no news.
  EXPECT_FALSE(Scan({Area("A", -1), Area("B", 3)}));
  EXPECT_FALSE(Scan({Area("A", 5, {1}), Area("B", 3)}));
  EXPECT_FALSE(tray.Blinking);

  // Reading B lowers its mark: one new message there is news again.
  EXPECT_FALSE(Scan({Area("A", 5, {1}), Area("B", 1)}));
  EXPECT_FALSE(tray.Blinking);
  auto news = Scan({Area("A", 5, {1}), Area("B", 2)});
  ASSERT_TRUE(news);
  EXPECT_EQ(news->Rose.size(), 1u);
  EXPECT_EQ(news->Rose[0].Echotag, "B");
  EXPECT_TRUE(tray.Blinking);
  EXPECT_EQ(tray.Hint, "Total 7 new message(s), 1 to you. Click for details.");

  // Marked again; mail to the user in a marked area is news of its own.
  MarkAllSeen();
  EXPECT_FALSE(Scan({Area("A", 5, {1}), Area("B", 2)}));
  EXPECT_FALSE(tray.Blinking);
  auto mine = Scan({Area("A", 6, {1, 6}), Area("B", 2)});
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->PersonalRise, 1);
  EXPECT_TRUE(tray.Blinking);
}

TEST_F(SeenTest, WithoutMarksNewMailBlinksTheIcon) {
  Scan({Area("A", 0), Area("B", 0)});
  EXPECT_FALSE(tray.Blinking);
  EXPECT_EQ(tray.Hint, "No new messages.");
  ASSERT_TRUE(Scan({Area("A", 2), Area("B", 0)}));
  EXPECT_TRUE(tray.Blinking);
  EXPECT_EQ(tray.Hint, "Total 2 new message(s). Click for details.");
  // A mark with nothing new is harmless; news after it blink.
  Scan({Area("A", 0), Area("B", 0)});
  MarkAllSeen();
  Scan({Area("A", 1), Area("B", 0)});
  EXPECT_TRUE(tray.Blinking);
}

class PersonalConfigTest : public testsupport::TCoreFolderTest {};

TEST_F(PersonalConfigTest, AliasesAndIconCountAreReadAndWrittenOnlyWhenSet) {
  WriteConfig();
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n");
  WriteFileBytes(dir_.File("zeb.ctl"), "UserName Joe Point\nuseralias   Joe P  \nUSERALIAS Sysop\nIconCount yes\n");
  ReadConfig();
  EXPECT_TRUE(Core().Settings.Get().IconCount);
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    const TUserNames names = PersonalNames(Core().Settings.Get().User);
    ASSERT_EQ(names.Names.size(), 3u);
    EXPECT_EQ(names.Names[1].Name, "Joe P");
  }
  WriteConfig();  // the file had LF line ends: it keeps them
  EXPECT_EQ(ReadFileBytes(dir_.File("zeb.ctl")),
            "CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\nUserName Joe Point\n"
            "UserAlias Joe P\nUserAlias Sysop\nIconCount Yes\n\n");

  // A hand edit read again replaces the aliases and the badge setting
  // rather than adding to them.
  WriteFileBytes(dir_.File("zeb.ctl"), "UserName Joe Point\nUserAlias Sysop\nCheckingInterval 61\n");
  std::vector<std::string> errors;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ASSERT_TRUE(ReloadConfigIfChangedLocked(errors));
    EXPECT_EQ(Core().Settings.Get().User.Aliases, std::vector<TStr255>{"Sysop"});
  }
  EXPECT_FALSE(Core().Settings.Get().IconCount);
}

TEST_F(PersonalConfigTest, ABadIconCountValueIsReported) {
  WriteFileBytes(dir_.File("zeb.ctl"), "IconCount maybe\n");
  std::vector<std::string> errors;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ForgetConfigStamp();
    ASSERT_TRUE(ReloadConfigIfChangedLocked(errors));
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("unknown ICONCOUNT value \"maybe\""), std::string::npos) << errors[0];
  EXPECT_FALSE(Core().Settings.Get().IconCount);
}

}  // namespace
