// The scanner cycle and the two hand-shakes, on a clock that only moves
// when the code under test sleeps, so nothing here depends on how fast the
// machine is. Events are scripted by the sleeps' end times.
#include "core/zebdispatcher.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/zebcommon.h"
#include "core/zebnewmail.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

// Counts the stats of the files below statRoot while countStats is set:
// the program's own stat, so every caller in it is seen.
namespace {
std::atomic<bool> countStats{false};
std::atomic<int> statsSeen{0};
std::string statRoot;
void NoteStat(const char* path) {
  if (countStats && path && !statRoot.empty() && std::string_view(path).starts_with(statRoot)) ++statsSeen;
}
template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  NoteStat(path);
  static const auto real = Real<int (*)(const char*, struct stat*)>("stat");
  return real(path, st);
}
extern "C" int lstat(const char* __restrict path, struct stat* __restrict st) noexcept {
  NoteStat(path);
  static const auto real = Real<int (*)(const char*, struct stat*)>("lstat");
  return real(path, st);
}
extern "C" int fstatat(int dir, const char* __restrict path, struct stat* __restrict st, int flags) noexcept {
  NoteStat(path);
  static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir, path, st, flags);
}

namespace {

class TFakeClock final : public TScannerClock {
 public:
  int64_t Now = 0;
  std::vector<int32_t> Sleeps;
  // The time asked for by each wait of the scanner.
  std::vector<int32_t> Waits;
  // Runs after each sleep with the new time.
  std::function<void(int64_t)> AfterSleep;

  // A scripted event: runs once when the clock reaches its time. A wait
  // ends there, as a real one ends on the flag change or file write the
  // event makes; a sleep goes on to its end.
  void At(int64_t at, std::function<void()> event) { script_.emplace(at, std::move(event)); }

  int64_t NowMs() override { return Now; }
  void SleepMs(int32_t ms) override {
    Sleeps.push_back(ms);
    Advance(Now + ms, false);
    if (AfterSleep) AfterSleep(Now);
  }
  void WaitMs(int32_t ms, int) override {
    Waits.push_back(ms);
    Advance(Now + ms, true);
  }

 private:
  void Advance(int64_t target, bool wake) {
    while (!script_.empty() && script_.begin()->first <= target) {
      const int64_t at = script_.begin()->first;
      Now = std::max(Now, at);
      while (!script_.empty() && script_.begin()->first == at) {
        auto event = std::move(script_.begin()->second);
        script_.erase(script_.begin());
        event();
      }
      if (wake) return;
    }
    Now = target;
    // A loop that never ends would otherwise hang the test.
    if (Now > 10'000'000) {
      ADD_FAILURE() << "the scanner never finished";
      RequestExit();
      ClearOptionsOpen();
    }
  }
  std::multimap<int64_t, std::function<void()>> script_;
};

struct TTrayEvent {
  int64_t At;
  std::string What;  // "normal|hint", "scanning|hint", "busy|hint", "anim|hint"
  friend bool operator==(const TTrayEvent&, const TTrayEvent&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TTrayEvent& e) { return os << e.At << " " << e.What; }
};

class TFakeTray final : public TScreen {
 public:
  explicit TFakeTray(TFakeClock& clock) : clock_(clock) {}
  std::vector<TTrayEvent> Events;

  void ErrorBox(const std::string& text) override { ADD_FAILURE() << "error box from the scanner: " << text; }
  void ShowTrayIcon(TTrayImage image, const std::string& hint) override {
    static const char* kNames[] = {"normal", "scanning", "busy"};
    Events.push_back({clock_.Now, std::string(kNames[static_cast<int>(image)]) + "|" + hint});
  }
  void StartNewMessageAnimation(const std::string& hint) override { Events.push_back({clock_.Now, "anim|" + hint}); }
  // The scan reports, each with the number of tray events before it, and
  // when each came.
  std::vector<std::pair<size_t, TScanReport>> Reports;
  std::vector<int64_t> ReportTimes;
  void ScanFinished(const TScanReport& report) override {
    Reports.emplace_back(Events.size(), report);
    ReportTimes.push_back(clock_.Now);
  }

  // Start times of the scans seen so far.
  std::vector<int64_t> ScanStarts() const {
    std::vector<int64_t> out;
    for (const auto& e : Events)
      if (e.What == "scanning|Scanning areas...") out.push_back(e.At);
    return out;
  }

 private:
  TFakeClock& clock_;
};

const std::string kNormal = "normal|No new messages.";
const std::string kScanning = "scanning|Scanning areas...";
const std::string kBusy = "busy|Zeb is busy right now.";
const std::string kNoAreas = "normal|No areas are watched. Right-click for Options.";

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommonState();
    SetScreen(&tray_);
    SetScannerClock(&clock_);
  }
  void TearDown() override {
    SetScannerCheck(nullptr);
    SetScannerClock(nullptr);
    SetScreen(nullptr);
    ResetCommonState();
  }

  void AddAreas(int n) {
    for (int i = 0; i < n; ++i) {
      std::string tag = "AREA" + std::to_string(i);
      Areas.Append(tag, std::make_unique<TArea>(tag, btSquish, "/x/" + tag));
    }
  }

  // Runs the scanner body on this thread until it finishes.
  void Run() {
    ScannerThread(Core());
    EXPECT_TRUE(IsScannerFinished());
    EXPECT_FALSE(IsScanning());
  }

  TFakeClock clock_;
  TFakeTray tray_{clock_};
};

TEST_F(ScannerTest, FirstScanAtOnceAndTheScanningIconStaysAQuarterSecond) {
  clock_.At(1000, RequestExit);
  Run();
  // Before the first scan the plain words; after it, that nothing is
  // watched.
  EXPECT_EQ(tray_.Events, (std::vector<TTrayEvent>{{0, kNormal}, {0, kScanning}, {250, kNoAreas}}));
  // One sleep stretches the empty scan; one wait, for the whole interval,
  // ends on the exit request.
  EXPECT_EQ(clock_.Sleeps, std::vector<int32_t>{250});
  EXPECT_EQ(clock_.Waits, std::vector<int32_t>{60000});
  EXPECT_EQ(clock_.Now, 1000);
  EXPECT_FALSE(IsScanRequested());
}

// At rest the scanner wakes once per interval: to scan, never in between.
TEST_F(ScannerTest, AtRestTheScannerWakesOncePerInterval) {
  AddAreas(3);
  clock_.At(10 * 60'000 + 5000, RequestExit);
  Run();
  EXPECT_EQ(tray_.ScanStarts().size(), 11u);
  // A wait per cycle (each for the whole interval after the scan's
  // quarter second) and the last one ended by Exit.
  EXPECT_EQ(clock_.Waits.size(), 11u);
  for (int32_t ms : clock_.Waits) EXPECT_EQ(ms, 60000);
  EXPECT_EQ(clock_.Sleeps, std::vector<int32_t>(11, 250));
}

TEST_F(ScannerTest, ASlowScanIsNotStretchedAndItsTotalAnimates) {
  AddAreas(2);
  std::vector<std::string> checked;
  SetScannerCheck([&](TArea& area) {
    EXPECT_TRUE(IsScanning());
    checked.push_back(area.Echotag.ToString());
    clock_.Now += 200;
    area.NewCount = 3;
    AddToTotal(3);
  });
  clock_.At(500, RequestExit);
  Run();
  EXPECT_EQ(checked, (std::vector<std::string>{"AREA0", "AREA1"}));
  EXPECT_EQ(tray_.Events, (std::vector<TTrayEvent>{
                              {0, kNormal}, {0, kScanning}, {400, "anim|Total 6 new message(s). Click for details."}}));
  EXPECT_TRUE(clock_.Sleeps.empty());
}

// Through the real area check: areas whose bases are broken are no
// success; one whose base the tosser has not made yet is none of them. The
// hint says how many could not be read, after the scan and again when the
// busy state ends; the popup's copy holds the scan's counts.
TEST_F(ScannerTest, HintsTellOfAreasThatCouldNotBeRead) {
  testsupport::TTempDir dir;
  for (int i = 0; i < 2; ++i) {
    // A data file without its index.
    const std::string tag = "AREA" + std::to_string(i);
    testsupport::WriteFileBytes(dir.File(tag + ".sqd"), "");
    Areas.Append(tag, std::make_unique<TArea>(tag, btSquish, TStr255(dir.File(tag + ".sqd"))));
  }
  Areas.Append("LATER", std::make_unique<TArea>("LATER", btSquish, TStr255(dir.File("later.sqd"))));
  clock_.At(1050, SetOptionsOpen);
  clock_.At(1250, ClearOptionsOpen);
  clock_.At(2000, RequestExit);
  Run();
  const std::string failed = "normal|No new messages. 2 areas could not be read. Click for details.";
  EXPECT_EQ(tray_.Events,
            (std::vector<TTrayEvent>{{0, kNormal}, {0, kScanning}, {250, failed}, {1050, kBusy}, {1250, failed}}));
  const std::vector<TAreaCount> copy = LastScan();
  ASSERT_EQ(copy.size(), 3u);
  // The same counts the user interface was handed.
  ASSERT_FALSE(tray_.Reports.empty());
  EXPECT_EQ(copy, tray_.Reports.back().second.Areas);
  EXPECT_EQ(copy[0].Echotag, "AREA0");
  EXPECT_EQ(copy[0].NewCount, kCountError);
  EXPECT_EQ(copy[1].NewCount, kCountError);
  EXPECT_EQ(copy[2].NewCount, kCountNoBase);
}

// Each scan hands its counts over once, as soon as they are in (before the
// scanning icon's quarter second ends), but the user interface gets at
// most one scan's counts a second: one that comes sooner waits for the
// second to end, and a later one in the same second takes its place.
TEST_F(ScannerTest, ScansHandTheirCountsOverAtOnceButAtMostOnceASecond) {
  AddAreas(2);
  int scans = 0;
  SetScannerCheck([&](TArea& area) {
    area.NewCount = area.Echotag == "AREA0" ? scans : -1;
    if (area.NewCount > 0) AddToTotal(area.NewCount);
    if (area.Echotag == "AREA1") ++scans;
  });
  // Scans at 0, 300, 600 and 3000.
  clock_.At(300, RequestScan);
  clock_.At(600, RequestScan);
  clock_.At(3000, RequestScan);
  clock_.At(4000, RequestExit);
  Run();
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0, 300, 600, 3000}));
  EXPECT_EQ(tray_.ReportTimes, (std::vector<int64_t>{0, 1000, 3000}));
  ASSERT_EQ(tray_.Reports.size(), 3u);
  EXPECT_EQ(tray_.Reports[0].second.Areas, (std::vector<TAreaCount>{{"AREA0", 0}, {"AREA1", -1}}));
  EXPECT_EQ(tray_.Reports[1].second.Areas, (std::vector<TAreaCount>{{"AREA0", 2}, {"AREA1", -1}}));
  EXPECT_EQ(tray_.Reports[2].second.Total, 3);
  // The first and the last come while the scanning icon is still shown;
  // the hint of each scan says that AREA1 failed.
  EXPECT_EQ(tray_.Events[tray_.Reports[0].first - 1].What, kScanning);
  EXPECT_EQ(tray_.Events[tray_.Reports[2].first - 1].What, kScanning);
  EXPECT_EQ(tray_.Events.back().What, "anim|Total 3 new message(s). 1 area could not be read. Click for details.");
}

TEST_F(ScannerTest, TheIntervalIsReadOncePerCycleAndCountsFromTheScanEnd) {
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 10; });
  clock_.At(5050,
            [] { Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 20; }); });  // during the first wait
  clock_.At(30600, RequestExit);
  Run();
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0, 10250, 30500}));
}

TEST_F(ScannerTest, AScanRequestEndsTheWaitAtOnce) {
  clock_.At(3050, RequestScan);
  clock_.At(5000, RequestExit);
  Run();
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0, 3050}));
}

TEST_F(ScannerTest, OpenOptionsShowBusyAndHoldOffScansUntilClosed) {
  AddAreas(1);
  SetScannerCheck([](TArea&) { AddToTotal(2); });
  clock_.At(1050, SetOptionsOpen);
  clock_.At(1550, RequestScan);  // a request while the dialog is open waits
  clock_.At(3050, [] {
    ClearOptionsOpen();
    RequestScan();
  });
  clock_.At(3500, RequestExit);
  Run();
  // The state of the last scan comes back when the dialog closes.
  const std::string news = "anim|Total 2 new message(s). Click for details.";
  EXPECT_EQ(
      tray_.Events,
      (std::vector<TTrayEvent>{
          {0, kNormal}, {0, kScanning}, {250, news}, {1050, kBusy}, {3050, news}, {3050, kScanning}, {3300, news}}));
}

TEST_F(ScannerTest, ExitWhileOptionsAreOpenLeavesTheBusyWaitAtOnce) {
  clock_.At(1050, SetOptionsOpen);
  clock_.At(2050, RequestExit);
  Run();
  EXPECT_EQ(tray_.Events,
            (std::vector<TTrayEvent>{{0, kNormal}, {0, kScanning}, {250, kNoAreas}, {1050, kBusy}, {2050, kNoAreas}}));
  EXPECT_EQ(clock_.Now, 2050);
  EXPECT_TRUE(IsOptionsOpen());
}

TEST_F(ScannerTest, ExitDuringAScanFinishesTheScanFirst) {
  AddAreas(3);
  int checks = 0;
  SetScannerCheck([&](TArea&) {
    if (++checks == 1) RequestExit();
  });
  Run();
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(tray_.Events, (std::vector<TTrayEvent>{{0, kNormal}, {0, kScanning}, {250, kNormal}}));
  EXPECT_EQ(clock_.Now, 250);  // noticed as soon as the scan is over
}

TEST_F(ScannerTest, AScanRequestedBeforeTheExitRunsOneMoreScan) {
  AddAreas(1);
  int checks = 0;
  SetScannerCheck([&](TArea&) {
    if (++checks == 1) {
      RequestExit();
      RequestScan();
    }
  });
  Run();
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0, 250}));
}

TEST_F(ScannerTest, TheDefaultCheckIsCheckAreaUnderTheListMutex) {
  // An area whose base does not exist: CheckArea marks it as not made yet.
  Areas.Append("NONE", std::make_unique<TArea>("NONE", btJam, "/nonexistent/zeb/area"));
  clock_.At(1000, RequestExit);
  Run();
  EXPECT_EQ(Areas.At(0).NewCount, kCountNoBase);
  EXPECT_TRUE(IsChanged());
}

// Real bases under the scanner with the fake clock: a Squish, a JAM and a
// *.MSG area of 1, 2 and 3 messages, written an hour ago, and an opener
// that notes each base a scan opens. Writes are scripted events, so the
// watch sees them as it would see a tosser's.
class WatchedScanTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    opened_.clear();
    clock = &clock_;
    Core().Opener = CountingOpen;
    {
      TSquishBase squish;
      testsupport::WriteMessages(squish, dir_.File("sq"), 1);
      TJamBase jam;
      testsupport::WriteMessages(jam, dir_.File("jam"), 2);
      TFidoBase msg;
      testsupport::WriteMessages(msg, dir_.File("net"), 3);
    }
    // Empty last-read files: every message is new.
    for (const char* name : {"sq.sql", "jam.jlr", "net/lastread"})
      if (!testsupport::FileExists(dir_.File(name))) testsupport::WriteFileBytes(dir_.File(name), "");
    for (const std::string& name : testsupport::ListDir(dir_.Path())) Backdate({name});
    for (const std::string& name : testsupport::ListDir(dir_.File("net"))) Backdate({"net/" + name});
    Backdate({"net", "."});
    const std::pair<const char*, TArea*> areas[] = {
        {"SQ", new TArea("SQ", btSquish, dir_.File("sq.sqd"))},
        {"JAM", new TArea("JAM", btJam, dir_.File("jam.jhr"))},
        {"MSG", new TArea("MSG", btMSG, dir_.File("net"))},
    };
    for (const auto& [tag, area] : areas) {
      tags[AreaBaseId(*area).ToString()] = tag;
      Areas.Append(tag, std::unique_ptr<TArea>(area));
    }
  }
  void TearDown() override {
    Core().Opener = OpenBase;
    WatchSystem = savedSystem_;
    clock = nullptr;
    tags.clear();
    ScannerTest::TearDown();
  }

  // The named files of the folder an hour old: written long before the
  // stamps that follow, as a tosser's files usually are. (Only the files a
  // write touched: setting times changes a file's change time too.)
  void Backdate(std::initializer_list<std::string> names) {
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 3600;
    t[1] = t[0];
    for (const std::string& name : names) ASSERT_EQ(utimensat(AT_FDCWD, dir_.File(name).c_str(), t, 0), 0) << name;
  }

  // A message tossed into the Squish area.
  void TossSquish() {
    TSquishBase base;
    ASSERT_TRUE(base.Open(TStr255(dir_.File("sq"))));
    ASSERT_TRUE(base.CreateMessage());
    base.SetSubject("Tossed");
    base.WriteLine("Body");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
    base.Close();
    Backdate({"sq.sqd", "sq.sqi"});
  }
  // The reader stores the last-read mark of user 0 in file.
  void MarkRead(TMessageBase& base, const std::string& path, int32_t mark, const std::string& file) {
    ASSERT_TRUE(base.Open(TStr255(dir_.File(path))));
    base.SetLastRead(0, mark);
    base.Close();
    Backdate({file});
  }

  // The total of each scan.
  std::vector<int32_t> Totals() const {
    std::vector<int32_t> totals;
    for (const auto& [before, report] : tray_.Reports) totals.push_back(report.Total);
    return totals;
  }

  // The stats of the areas' files from the end of the first scan over
  // three intervals.
  int StatsOfThreeIntervals() {
    statRoot = dir_.Path();
    statsSeen = 0;
    clock_.At(1000, [] { countStats = true; });
    clock_.At(1000 + 3 * int64_t{Core().Settings.Get().CheckingInterval} * 1000, RequestExit);
    Run();
    countStats = false;
    return statsSeen;
  }

  // (time, echotag) of every base opened.
  static inline std::vector<std::pair<int64_t, std::string>> opened_;
  static inline std::map<std::string, std::string> tags;
  static inline TFakeClock* clock = nullptr;
  static bool CountingOpen(TMessageBasePtr& base, const TStr255& id) {
    opened_.emplace_back(clock->Now, tags[id.ToString()]);
    return OpenBase(base, id);
  }

  testsupport::TTempDir dir_;
  TWatchSystem savedSystem_ = WatchSystem;
};

using TOpened = std::vector<std::pair<int64_t, std::string>>;

// A toss is counted a moment after its last write, without the scanning
// icon and without opening the other areas; more messages close behind it
// are counted once more a second later.
TEST_F(WatchedScanTest, AWriteIsCountedAtOnceAndTheWritesAfterItASecondLater) {
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 3600; });
  // Three messages, 100 ms apart, as a tosser writes them.
  clock_.At(10000, [this] { TossSquish(); });
  clock_.At(10100, [this] { TossSquish(); });
  clock_.At(10200, [this] { TossSquish(); });
  clock_.At(20000, RequestExit);
  Run();
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0}));
  const int64_t first = 10000 + kFirstSettleMs;
  EXPECT_EQ(opened_, (TOpened{{0, "SQ"}, {0, "JAM"}, {0, "MSG"}, {first, "SQ"}, {first + kRecountGapMs, "SQ"}}));
  EXPECT_EQ(Totals(), (std::vector<int32_t>{6, 7, 9}));
  EXPECT_EQ(tray_.ReportTimes, (std::vector<int64_t>{0, first, first + kRecountGapMs}));
  EXPECT_EQ(tray_.Events.back(),
            (TTrayEvent{first + kRecountGapMs, "anim|Total 9 new message(s). Click for details."}));
}

// A tosser writing 30 messages 200 ms apart: one count at the first, one a
// second while they go on and one after the last; so at most 8 counts and
// at most 8 times NewMailCommand would run, the last soon after the last
// write, and the last count has every message.
TEST_F(WatchedScanTest, AStreamOfMessagesCostsACountASecond) {
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 3600; });
  const int64_t start = 10000;
  for (int i = 0; i < 30; ++i) clock_.At(start + 200 * i, [this] { TossSquish(); });
  const int64_t last = start + 200 * 29;
  clock_.At(30000, RequestExit);
  Run();
  std::vector<int64_t> counts;
  for (const auto& [at, tag] : opened_)
    if (at >= start) counts.push_back(at);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), start + kFirstSettleMs);
  EXPECT_LE(counts.size(), 8u);
  EXPECT_LE(counts.back(), last + 1100);
  TNewMailTracker tracker;
  int commands = 0;
  for (const auto& [before, report] : tray_.Reports) commands += tracker.Feed(report) ? 1 : 0;
  EXPECT_LE(commands, 8);
  EXPECT_GE(commands, 2);  // the first toss and the rest
  EXPECT_LE(tray_.ReportTimes.back(), last + 1100);
  EXPECT_EQ(Totals().back(), 6 + 30);
}

TEST_F(WatchedScanTest, UnchangedAreasStayClosedAndALastReadFileAloneChangesTheCount) {
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 60; });
  clock_.At(70000, [this] {
    TSquishBase base;
    MarkRead(base, "sq", 1, "sq.sql");
  });
  clock_.At(80000, [this] {
    TJamBase base;
    MarkRead(base, "jam", 1, "jam.jlr");
  });
  clock_.At(90000, [this] {
    TFidoBase base;
    MarkRead(base, "net", 2, "net/lastread");
  });
  clock_.At(100000, RequestExit);
  Run();
  // The periodic scan at 60250 opens nothing and keeps every count: the
  // tray is left alone, without the scanning icon; each change opens only
  // its own area.
  const int64_t s = kFirstSettleMs;
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0}));
  for (const TTrayEvent& e : tray_.Events) EXPECT_FALSE(e.At > 250 && e.At < 70000) << e;
  EXPECT_EQ(opened_,
            (TOpened{{0, "SQ"}, {0, "JAM"}, {0, "MSG"}, {70000 + s, "SQ"}, {80000 + s, "JAM"}, {90000 + s, "MSG"}}));
  EXPECT_EQ(Totals(), (std::vector<int32_t>{6, 5, 4, 2}));
  EXPECT_EQ(LastScan(), (std::vector<TAreaCount>{{"SQ", 0}, {"JAM", 1}, {"MSG", 1}}));
}

// A base held locked by its writer keeps its last good count (never
// "error") and is looked at again shortly until it is counted.
TEST_F(WatchedScanTest, ABaseTheTosserStillHoldsIsCheckedAgainShortly) {
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 3600; });
  // A full open, which waits for the writer's lock; here only briefly.
  Core().Opener = [](TMessageBasePtr& base, const TStr255& id) {
    opened_.emplace_back(clock->Now, tags[id.ToString()]);
    if (!CreateBase(base, id)) return false;
    if (auto* squish = dynamic_cast<TSquishBase*>(base.get())) squish->SetLockWait(20);
    if (base->Open(id.Sub(1))) return true;
    OpenError = base->GetError();
    base.reset();
    return false;
  };
  int held = -1;
  // The tosser writes, then keeps its lock on byte 0 of the data file for
  // 900 ms more (an open-file lock: the library's opens and closes of the
  // same file in this process do not drop it).
  clock_.At(10000, [&] {
    TossSquish();
    held = open(dir_.File("sq.sqd").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  });
  clock_.At(10900, [&] { close(held); });
  clock_.At(20000, RequestExit);
  Run();
  // Counted at once, then again after 250, 500 and 1000 ms; a report that
  // says the same as the one before is not handed over again.
  const int64_t first = 10000 + kFirstSettleMs;
  EXPECT_EQ(opened_, (TOpened{{0, "SQ"},
                              {0, "JAM"},
                              {0, "MSG"},
                              {first, "SQ"},
                              {first + 250, "SQ"},
                              {first + 750, "SQ"},
                              {first + 1750, "SQ"}}));
  std::vector<int32_t> sq;
  for (const auto& [before, report] : tray_.Reports) sq.push_back(report.Areas[0].NewCount);
  EXPECT_EQ(sq, (std::vector<int32_t>{1, 2}));
}

TEST_F(WatchedScanTest, WithoutAWatchTheChangeWaitsForThePeriodicScan) {
  WatchSystem.AddWatch = [](int, const char*, uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 60; });
  clock_.At(10000, [this] { TossSquish(); });
  clock_.At(70000, RequestExit);
  testing::internal::CaptureStderr();
  Run();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tray_.ScanStarts(), (std::vector<int64_t>{0, 60250}));
  EXPECT_EQ(opened_, (TOpened{{0, "SQ"}, {0, "JAM"}, {0, "MSG"}, {60250, "SQ"}}));
  EXPECT_EQ(Totals(), (std::vector<int32_t>{6, 7}));
  EXPECT_EQ(said,
            "zeb: the limit of inotify watches is reached (fs.inotify.max_user_watches); some areas are checked only "
            "every CheckingInterval seconds.\n");
}

// While every folder is watched a periodic scan looks at no file of any
// area: no stat, no open. Without the watch the same scans stat the files
// (which also shows that the stats are seen).
TEST_F(WatchedScanTest, APeriodicScanOfWatchedAreasStatsNothing) {
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 60; });
  EXPECT_EQ(StatsOfThreeIntervals(), 0);
  EXPECT_EQ(opened_.size(), 3u);
  EXPECT_EQ(Totals(), std::vector<int32_t>{6});
  EXPECT_EQ(tray_.ScanStarts(), std::vector<int64_t>{0});
}

TEST_F(WatchedScanTest, APeriodicScanOfUnwatchedAreasStatsTheirFiles) {
  WatchSystem.AddWatch = [](int, const char*, uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 60; });
  testing::internal::CaptureStderr();
  EXPECT_GE(StatsOfThreeIntervals(), 3 * 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tray_.ScanStarts().size(), 4u);
}

// The options command, with a scan running when it begins.
class TRecordingHost final : public TOptionsDialogHost {
 public:
  std::vector<std::string> Calls;
  void CreateDialog() override { Calls.push_back(State("create")); }
  void ShowDialogModal() override { Calls.push_back(State("show")); }
  void DestroyDialog() override { Calls.push_back(State("destroy")); }

 private:
  static std::string State(const char* what) {
    return std::string(what) + (IsOptionsOpen() ? " open" : "") + (IsScanning() ? " scanning" : "");
  }
};

TEST_F(ScannerTest, TheOptionsCommandWaitsForARunningScan) {
  ClearScanRequest();
  SetScanning(true);
  clock_.AfterSleep = [](int64_t now) {
    if (now == 300) SetScanning(false);
  };
  TRecordingHost host;
  RunOptionsCommand(host);
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"create scanning", "show open", "destroy open"}));
  EXPECT_EQ(clock_.Sleeps, (std::vector<int32_t>{100, 100, 100}));
  EXPECT_FALSE(IsOptionsOpen());
  EXPECT_TRUE(IsScanRequested());
}

TEST_F(ScannerTest, TheExitHandshakeWaitsForTheScanner) {
  // A scanner that ran once in this process: the hand-shake waits only for
  // a scanner that was started.
  clock_.At(0, RequestExit);
  ScannerThread(Core());
  ResetCommonState();
  clock_.Sleeps.clear();

  const int64_t start = clock_.Now;
  clock_.AfterSleep = [start](int64_t now) {
    EXPECT_TRUE(IsExitRequested());
    if (now >= start + 200) SetScannerFinished();
  };
  RunExitHandshake();
  EXPECT_TRUE(IsScannerFinished());
  EXPECT_EQ(clock_.Sleeps, (std::vector<int32_t>{100, 100}));
}

// The real thread with the real clock and real bases of the three formats:
// it starts, scans at once within its small stack, wakes for a scan request
// and for a write to a base although the interval is an hour, and ends on
// the exit hand-shake. Waits only for events, never for a time.
class TSignallingTray final : public TScreen {
 public:
  std::mutex M;
  std::condition_variable Cv;
  std::vector<std::string> Hints;

  // How many scans have begun and ended.
  int ScansEnded() const {
    int n = 0;
    for (size_t i = 0; i + 1 < Hints.size(); ++i)
      if (Hints[i] == "Scanning areas...") ++n;
    return n;
  }
  // Waits (a minute at most, so that a scanner that never wakes fails the
  // test rather than hanging it) until n scans have ended.
  bool AwaitScans(int n) {
    std::unique_lock<std::mutex> lock(M);
    return Cv.wait_for(lock, std::chrono::seconds(60), [&] { return ScansEnded() >= n; });
  }

  bool AwaitHint(const std::string& hint) {
    std::unique_lock<std::mutex> lock(M);
    return Cv.wait_for(lock, std::chrono::seconds(60), [&] { return !Hints.empty() && Hints.back() == hint; });
  }

  void ErrorBox(const std::string&) override {}
  void ShowTrayIcon(TTrayImage, const std::string& hint) override { Set(hint); }
  void StartNewMessageAnimation(const std::string& hint) override { Set(hint); }

 private:
  void Set(const std::string& hint) {
    std::lock_guard<std::mutex> lock(M);
    Hints.push_back(hint);
    Cv.notify_all();
  }
};

void MakeBase(TMessageBase& base, const std::string& path, int messages) {
  ASSERT_TRUE(base.Create(path));
  for (int i = 0; i < messages; ++i) {
    ASSERT_TRUE(base.CreateMessage());
    base.SetSubject("Test");
    base.WriteLine("Body");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
  }
  base.Close();
}

TEST(ScannerThreadTest, RealThreadScansRealBasesAndEndsOnExit) {
  ResetCommonState();
  SetScannerClock(nullptr);
  SetScannerCheck(nullptr);
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 3600; });
  testsupport::TTempDir dir;
  {
    TSquishBase squish;
    MakeBase(squish, dir.File("sq"), 1);
    TJamBase jam;
    MakeBase(jam, dir.File("jam"), 2);
    TFidoBase msg;
    MakeBase(msg, dir.File("msg"), 3);
  }
  Areas.Append("SQ", std::make_unique<TArea>("SQ", btSquish, dir.File("sq.sqd")));
  Areas.Append("JAM", std::make_unique<TArea>("JAM", btJam, dir.File("jam.jhr")));
  Areas.Append("MSG", std::make_unique<TArea>("MSG", btMSG, dir.File("msg")));
  TSignallingTray tray;
  SetScreen(&tray);
  StartScannerThread(Core());
  const std::string six = "Total 6 new message(s). Click for details.";
  ASSERT_TRUE(tray.AwaitScans(1));
  RequestScan();
  ASSERT_TRUE(tray.AwaitScans(2));
  {
    // A message tossed into the Squish base while the scanner waits.
    TSquishBase squish;
    ASSERT_TRUE(squish.Open(TStr255(dir.File("sq"))));
    ASSERT_TRUE(squish.CreateMessage());
    squish.WriteLine("Body");
    ASSERT_TRUE(squish.WriteMessage());
    squish.CloseMessage();
    squish.Close();
  }
  // Counted without a scanning icon.
  const std::string seven = "Total 7 new message(s). Click for details.";
  ASSERT_TRUE(tray.AwaitHint(seven));
  {
    std::lock_guard<std::mutex> lock(tray.M);
    EXPECT_EQ(tray.Hints, (std::vector<std::string>{"No new messages.", "Scanning areas...", six, "Scanning areas...",
                                                    six, seven}));
  }
  RunExitHandshake();
  EXPECT_TRUE(IsScannerFinished());
  SetScreen(nullptr);
  ResetCommonState();
}

}  // namespace
