// zebdispatcher: the scanner thread and the hand-shakes of the hidden main
// form, without any user-interface code.
#include "core/zebdispatcher.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/zebcommon.h"
#include "core/zebnewmail.h"
#include "core/zebwatch.h"

namespace {

// The user-interface side of the hand-shakes polls in these steps.
constexpr int32_t kWaitStepMs = 100;
constexpr int64_t kMinScanMs = 250;
// While changes come in, the watch is read at most this often: often
// enough to tell when the writes end, seldom enough that a tosser at work
// does not keep the scanner busy.
constexpr int64_t kChangeReadStepMs = 50;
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

void ShowTray(TTrayImage image, const char* hint) {
  if (TScreen* s = GetScreen()) s->ShowTrayIcon(image, hint);
}

// The counts the user interface was last handed (scanner thread only).
TScanReport lastReport;
bool lastReportMade = false;

bool SameReport(const TScanReport& a, const TScanReport& b) { return a.Total == b.Total && a.Areas == b.Areas; }

// True when a periodic scan can only find what the last one found: every
// folder is watched and no change came in, and each area's last count
// succeeded and is stamped. Such a scan reads no base; it keeps the tray
// as it is unless a count turns out to differ after all.
bool NothingCanHaveChanged(const TAreaWatch& watch) {
  if (!watch.Complete() || watch.Fd() < 0 || Areas.Count() == 0 || !lastReportMade) return false;
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
    if (area.NewCount < 0 || !area.Stamp.Valid) return false;
  }
  return true;
}

// A scan of every area; those in changed (keys of TAreaWatch) are counted
// again whatever their stamps say. periodic: the interval ended, nobody
// asked for this scan.
void ScanAllAreas(TAreaWatch& watch, const std::set<std::string>& changed, bool periodic) {
  TScannerClock& clock = Clock();
  WaitUntilConfigQuiet();
  std::lock_guard<std::mutex> lock(AreaListMutex);
  // A zeb.ctl edited by hand or by zebimport is taken in before a save could
  // overwrite it.
  ReloadConfigBeforeScan();
  // Watched before the areas are stamped, so that no write after a stamp
  // goes unseen.
  watch.Arm(kConfigFileName);
  const bool quiet = periodic && changed.empty() && NothingCanHaveChanged(watch);
  SetScanning(true);
  ClearScanRequest();
  const int64_t scanEnd = clock.NowMs() + kMinScanMs;
  if (!quiet) ShowTray(TTrayImage::Scanning, "Scanning areas...");
  ResetTotal();
  const int count = Areas.Count();
  for (int i = 0; i < count; ++i) {
    TArea& area = Areas.At(i);
    if (!changed.empty() && changed.count(TAreaWatch::KeyOf(area))) area.Stamp = TAreaStamp();
    if (checkHook) {
      checkHook(area);
    } else {
      CheckArea(area);
    }
  }
  if (!changed.empty()) {
    const int64_t now = clock.NowMs();
    for (int i = 0; i < count; ++i) {
      const TArea& area = Areas.At(i);
      const std::string key = TAreaWatch::KeyOf(area);
      if (!changed.count(key)) continue;
      if (area.NewCount == -1)
        watch.RetryLater(key, now);
      else
        watch.CountedFine(key);
    }
  }
  TScanReport report = TakeScanReport();
  if (quiet && SameReport(report, lastReport)) {
    SetScanning(false);
    return;
  }
  // However fast the scan, the scanning icon stays long enough to be seen.
  if (const int64_t now = clock.NowMs(); !quiet && now < scanEnd) clock.SleepMs(static_cast<int32_t>(scanEnd - now));
  // The popup box shows this copy while the next scan holds the list.
  SaveLastScan(report.Areas);
  ShowTotal();
  if (TScreen* s = GetScreen()) s->ScanFinished(report);
  lastReport = std::move(report);
  lastReportMade = true;
  SetScanning(false);
}

// True when zeb.ctl differs from what was last read or written; a change
// of the file that Zeb made itself needs no scan.
bool ConfigNeedsReading() {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  return ConfigChangedOnDisk();
}

void* ScannerThreadEntry(void*) {
  ScannerThread();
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

void ScannerThread() {
  scannerStarted = true;
  lastReportMade = false;
  TScannerClock& clock = Clock();
  // On the heap: the thread's stack is small.
  const auto watch = std::make_unique<TAreaWatch>("zeb");
  ShowTotal();
  SetScanning(false);
  int64_t deadline = -1;
  for (;;) {
    // The interval is read once per cycle; a change applies to the next.
    if (deadline < 0) deadline = clock.NowMs() + int64_t{CheckingInterval.load()} * 1000;
    // Waits, without waking in between, for the deadline, a flag change or
    // a settled change of an area's files.
    for (;;) {
      if (IsScanRequested()) break;
      if (IsOptionsOpen()) {
        ShowTray(TTrayImage::Busy, "Zeb is busy right now.");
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
      watch->ReadChanges(now);
      if (now >= deadline || watch->AnyDue(now)) break;
      const int64_t due = watch->NextDueMs();
      // While changes settle the watch is looked at in steps; otherwise
      // only a change, a flag or the deadline ends the wait.
      const bool settling = due != INT64_MAX;
      const int64_t until = settling ? std::min({deadline, due, now + kChangeReadStepMs}) : deadline;
      clock.WaitMs(static_cast<int32_t>(std::min<int64_t>(until - now, INT32_MAX)), settling ? -1 : watch->Fd());
    }
    const int64_t now = clock.NowMs();
    watch->ReadChanges(now);
    bool configChanged = false;
    const std::set<std::string> changed = watch->TakeChanged(&configChanged);
    // Only zeb.ctl changed, and into what Zeb itself wrote: nothing to do
    // before the deadline.
    const bool requested = IsScanRequested();
    if (changed.empty() && now < deadline && !requested && !(configChanged && ConfigNeedsReading())) continue;
    ScanAllAreas(*watch, changed, !requested && changed.empty() && !configChanged);
    deadline = -1;
  }
}

void StartScannerThread() {
  if (scannerThreadRunning) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kScannerStackSize);
  scannerStarted = true;
  int rc = pthread_create(&scannerThread, &attr, ScannerThreadEntry, nullptr);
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
