// zebdispatcher: the scanner thread and the hand-shakes of the hidden main
// form, without any user-interface code.
#include "core/zebdispatcher.h"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/zebcheck.h"
#include "core/zebconfig.h"
#include "core/zebflags.h"
#include "core/zebnewmail.h"
#include "core/zebscreen.h"
#include "core/zebstate.h"
#include "core/zebtext.h"
#include "core/zebwatch.h"

namespace {

// The user-interface side of the hand-shakes polls in these steps.
constexpr int32_t kWaitStepMs = 100;
// A full scan shows the scanning icon at least this long.
constexpr int64_t kMinScanMs = 250;
// After the watch had events it is read again only after this pause, so
// that a storm of changes costs a bounded number of wake-ups; the time an
// event is noted at is off by no more than this.
constexpr int64_t kChangeReadStepMs = 10;
// The user interface is handed at most one scan's counts in this time, so
// that notifications and NewMailCommand come at most once a second; a scan
// in between is handed over at the end of the second (the news it holds
// are compared with the counts handed over before).
constexpr int64_t kNewsGapMs = 1000;
constexpr size_t kScannerStackSize = 131072;

class TSteadyClock final : public TScannerClock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TSteadyClock steadyClock;
std::atomic<TScannerClock*> clockInUse{&steadyClock};
std::function<void(TArea&)> checkHook;

// The thread made by StartScannerThread (user-interface thread only).
pthread_t scannerThread;
bool scannerThreadRunning = false;
// Set once a scanner body has begun or a thread for one was made, so that
// the exit hand-shake never waits for a scanner that does not exist.
std::atomic<bool> scannerStarted{false};

TScannerClock& Clock() { return *clockInUse.load(); }

void ShowTray(TTrayImage image, const std::string& hint) {
  if (TScreen* s = GetScreen()) s->ShowTrayIcon(image, hint);
}

// A fingerprint of a scan's counts: the total and every area's tag,
// counts, mail to the user and seen mark. Two scans of the same print are
// taken as the same; the last one is kept as its print, not as a copy.
uint64_t ReportPrint(const TScanReport& report) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ULL;
    h ^= h >> 29;
  };
  auto text = [&mix](const std::string& s) {
    mix(s.size());
    mix(std::hash<std::string>()(s));
  };
  mix(static_cast<uint32_t>(report.Total));
  mix(report.Areas.size());
  for (const TAreaCount& a : report.Areas) {
    text(a.Echotag);
    mix(static_cast<uint64_t>(static_cast<uint32_t>(a.NewCount)) << 32 | static_cast<uint32_t>(a.Personal));
    mix(a.Seen ? 1 : 0);
    mix(a.PersonalMail.size());
    for (const TPersonalMail& m : a.PersonalMail) {
      mix(static_cast<uint32_t>(m.Number));
      text(m.From);
      text(m.Subject);
    }
  }
  return h;
}

// The print of the last scan's counts, and what the user interface was
// last handed (scanner thread only).
uint64_t lastReportPrint = 0;
bool lastReportMade = false;
bool handedAny = false;
int64_t handedMs = 0;
std::optional<TScanReport> heldReport;

void HandOver(TScanReport report, int64_t nowMs) {
  if (handedAny && nowMs < handedMs + kNewsGapMs) {
    heldReport = std::move(report);
    return;
  }
  heldReport.reset();
  handedAny = true;
  handedMs = nowMs;
  if (TScreen* s = GetScreen()) s->ScanFinished(report);
}

// When a held report is due, or INT64_MAX.
int64_t HeldReportDueMs() { return heldReport ? handedMs + kNewsGapMs : INT64_MAX; }

// A scan. The areas in changed (keys of TAreaWatch) are counted again
// whatever their stamps say. A full scan (at start, asked for, or at the
// end of the interval) also checks every other area the watch cannot vouch
// for: one whose folder is not watched, or whose last count failed; an
// area counted under the watch of its folder keeps its count without a
// look at its files. Any other scan checks only the changed areas, shows
// no scanning icon and leaves the tray alone when no count moved.
// periodic: the interval ended, nobody asked for this scan.
void Scan(TCoreState& core, TAreaWatch& watch, const std::set<std::string>& changed, bool full, bool periodic) {
  TScannerClock& clock = Clock();
  WaitUntilConfigQuiet();
  std::lock_guard<std::mutex> lock(core.AreaListMutex);
  // A zeb.ctl edited by hand or by zebimport is taken in before a save could
  // overwrite it.
  ReloadConfigBeforeScan();
  // The settings as the reload left them hold for the whole scan.
  const TSettings settings = core.Settings.Get();
  if (periodic) watch.RetryFailedFolders();
  // Watched before the areas are counted, so that no write after a count
  // goes unseen.
  TAreaList& areas = core.Areas;
  watch.Arm(areas, kConfigFileName, settings.User);
  const int count = areas.Count();
  // Per area: 0 keeps its count, 1 checks it, 2 counts it again.
  std::vector<uint8_t> look(static_cast<size_t>(count), 0);
  bool anyChecked = false;
  for (int i = 0; i < count; ++i) {
    const std::string& key = watch.KeyAt(i);
    uint8_t& l = look[static_cast<size_t>(i)];
    if (changed.count(key))
      l = 2;
    else if (full && !watch.Clean(key))
      l = 1;
    anyChecked = anyChecked || l == 1;
  }
  // A periodic scan of areas that all have nothing to check but what
  // changed shows nothing of itself.
  const bool showScanning = full && !(periodic && count > 0 && !anyChecked && lastReportMade);
  SetScanning(true);
  if (full) ClearScanRequest();
  const int64_t scanEnd = clock.NowMs() + kMinScanMs;
  if (showScanning) ShowTray(TTrayImage::Scanning, TranslateText("Hint", "Scanning areas..."));
  ResetTotal();
  for (int i = 0; i < count; ++i) {
    TArea& area = areas.At(i);
    const uint8_t l = look[static_cast<size_t>(i)];
    if (l == 0) {
      if (area.NewCount > 0) AddToTotal(area.NewCount);
      continue;
    }
    if (l == 2) area.Stamp = TAreaStamp();
    if (checkHook) {
      checkHook(area);
    } else {
      CheckArea(area, core, settings);
    }
  }
  const int64_t now = clock.NowMs();
  for (int i = 0; i < count; ++i) {
    const uint8_t l = look[static_cast<size_t>(i)];
    if (l == 0) continue;
    const TArea& area = areas.At(i);
    const std::string& key = watch.KeyAt(i);
    // A base held by its writer (an error, busy, or a count kept from
    // before) is looked at again shortly; only a good count is clean.
    if (NeedsRetry(area)) {
      if (l == 2) watch.RetryLater(key, now);
    } else if (area.NewCount >= 0) {
      watch.CountedFine(key);
    }
  }
  TScanReport report = TakeScanReport(areas, settings);
  const uint64_t print = ReportPrint(report);
  if (!showScanning && lastReportMade && print == lastReportPrint) {
    SetScanning(false);
    return;
  }
  // The popup box shows this copy while the next scan holds the list; the
  // news go out at once, whatever the scanning icon does.
  SaveLastScan(report.Areas);
  HandOver(std::move(report), now);
  lastReportPrint = print;
  lastReportMade = true;
  // However fast the scan, the scanning icon stays long enough to be seen.
  if (const int64_t end = clock.NowMs(); showScanning && end < scanEnd)
    clock.SleepMs(static_cast<int32_t>(scanEnd - end));
  ShowTotal();
  SetScanning(false);
  // A full scan that changed what is shown follows a start, a reload or a
  // request, which free large temporary lists: their pages go back to the
  // system rather than stay with the process. A recount of changed areas
  // frees little and skips it.
  if (full) malloc_trim(0);
}

// True when zeb.ctl differs from what was last read or written; a change
// of the file that Zeb made itself needs no scan.
bool ConfigNeedsReading() {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  return ConfigChangedOnDisk();
}

void* ScannerThreadEntry(void* core) {
  ScannerThread(*static_cast<TCoreState*>(core));
  return nullptr;
}

}  // namespace

void SetScannerClock(TScannerClock* clock) { clockInUse.store(clock ? clock : &steadyClock); }

void SetScannerCheck(std::function<void(TArea&)> check) { checkHook = std::move(check); }

void TScannerClock::WaitMs(int32_t ms, int fd) {
  pollfd fds[2];
  nfds_t n = 0;
  if (ScannerWakeFd() >= 0) fds[n++] = {ScannerWakeFd(), POLLIN, 0};
  if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (n == 0) {
    SleepMs(ms);
    return;
  }
  // An interrupted wait just ends early; the caller looks again.
  ::poll(fds, n, ms < 0 ? 0 : ms);
  DrainScannerWake();
}

void ScannerThread(TCoreState& core) {
  scannerStarted = true;
  lastReportMade = false;
  handedAny = false;
  heldReport.reset();
  TScannerClock& clock = Clock();
  // On the heap: the thread's stack is small.
  const auto watch = std::make_unique<TAreaWatch>("zeb");
  ShowTotal();
  SetScanning(false);
  int64_t deadline = -1;
  for (;;) {
    // The interval is read once per cycle; a change applies to the next.
    if (deadline < 0) deadline = clock.NowMs() + int64_t{core.Settings.Field(&TSettings::CheckingInterval)} * 1000;
    // Waits, without waking in between, for the deadline, a flag change, a
    // settled change of an area's files or the end of a held report's gap.
    for (;;) {
      if (IsScanRequested()) break;
      if (IsOptionsOpen()) {
        ShowTray(TTrayImage::Busy, TranslateText("Hint", "Zeb is busy right now."));
        do {
          clock.WaitMs(INT32_MAX, -1);
        } while (IsOptionsOpen() && !IsExitRequested());
        ShowTotal();
      }
      if (IsExitRequested()) {
        SetScannerFinished();
        return;
      }
      // A request made while the dialog was open is answered first.
      if (IsScanRequested()) break;
      const int64_t now = clock.NowMs();
      const bool events = watch->ReadChanges(now) > 0;
      if (watch->NeedsArm()) {
        std::lock_guard<std::mutex> lock(core.AreaListMutex);
        watch->Arm(core.Areas, kConfigFileName, core.Settings.Field(&TSettings::User));
      }
      if (now >= HeldReportDueMs()) {
        TScanReport report = std::move(*heldReport);
        HandOver(std::move(report), now);
      }
      if (now >= deadline || watch->AnyDue(now)) break;
      int64_t until = std::min({deadline, watch->NextDueMs(), HeldReportDueMs()});
      if (events) until = std::min(until, now + kChangeReadStepMs);
      clock.WaitMs(static_cast<int32_t>(std::min<int64_t>(until - now, INT32_MAX)), events ? -1 : watch->Fd());
    }
    const int64_t now = clock.NowMs();
    watch->ReadChanges(now);
    bool configChanged = false;
    const std::set<std::string> changed = watch->TakeDue(now, &configChanged);
    const bool requested = IsScanRequested();
    const bool periodic = now >= deadline;
    // zeb.ctl changed into something else than Zeb itself wrote: its areas
    // may be new.
    const bool reread = configChanged && ConfigNeedsReading();
    const bool full = requested || periodic || reread;
    if (!full && changed.empty()) continue;
    Scan(core, *watch, changed, full, periodic && !requested && !reread);
    // The next interval counts from the end of a full scan.
    if (full) deadline = -1;
  }
}

void StartScannerThread(TCoreState& core) {
  if (scannerThreadRunning) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kScannerStackSize);
  scannerStarted = true;
  int rc = pthread_create(&scannerThread, &attr, ScannerThreadEntry, &core);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    scannerStarted = false;
    std::fprintf(stderr, "zeb: cannot start the scanner thread: %s\n", std::strerror(rc));
    return;
  }
  scannerThreadRunning = true;
}

void JoinScannerThread() {
  if (!scannerThreadRunning) return;
  pthread_join(scannerThread, nullptr);
  scannerThreadRunning = false;
}

void RunOptionsCommand(TOptionsDialogHost& host) {
  TScannerClock& clock = Clock();
  host.CreateDialog();
  SetOptionsOpen();
  while (IsScanning()) clock.SleepMs(kWaitStepMs);
  host.ShowDialogModal();
  host.DestroyDialog();
  ClearOptionsOpen();
  RequestScan();
}

void RunExitHandshake() {
  TScannerClock& clock = Clock();
  RequestExit();
  if (scannerStarted) {
    while (!IsScannerFinished()) clock.SleepMs(kWaitStepMs);
  }
  JoinScannerThread();
}
