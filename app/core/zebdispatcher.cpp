// zebdispatcher: the scanner thread and the hand-shakes of the hidden main
// form, without any user-interface code.
#include "core/zebdispatcher.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/zebcommon.h"
#include "core/zebnewmail.h"

namespace {

constexpr int32_t kWaitStepMs = 100;
constexpr int32_t kScanStretchStepMs = 50;
constexpr int64_t kMinScanMs = 250;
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

void ScanAllAreas() {
  TScannerClock& clock = Clock();
  std::lock_guard<std::mutex> lock(AreaListMutex);
  // A zeb.ctl edited by hand or by zebimport is taken in before a save could
  // overwrite it.
  ReloadConfigBeforeScan();
  SetScanning(true);
  ClearScanRequest();
  const int64_t scanEnd = clock.NowMs() + kMinScanMs;
  ShowTray(TTrayImage::Scanning, "Scanning areas...");
  ResetTotal();
  const int count = Areas.Count();
  for (int i = 0; i < count; ++i) {
    if (checkHook) {
      checkHook(Areas.At(i));
    } else {
      CheckArea(Areas.At(i));
    }
  }
  // However fast the scan, the scanning icon stays long enough to be seen.
  while (clock.NowMs() < scanEnd) clock.SleepMs(kScanStretchStepMs);
  TScanReport report = TakeScanReport();
  // The popup box shows this copy while the next scan holds the list.
  SaveLastScan(report.Areas);
  ShowTotal();
  if (TScreen* s = GetScreen()) s->ScanFinished(report);
  SetScanning(false);
}

void* ScannerThreadEntry(void*) {
  ScannerThread();
  return nullptr;
}

}  // namespace

void SetScannerClock(TScannerClock* clock) { clockInUse.store(clock ? clock : &steadyClock); }

void SetScannerCheck(std::function<void(TArea&)> check) { checkHook = std::move(check); }

void ScannerThread() {
  scannerStarted = true;
  TScannerClock& clock = Clock();
  ShowTotal();
  SetScanning(false);
  for (;;) {
    // The interval is read once per cycle; a change applies to the next.
    const int64_t deadline = clock.NowMs() + int64_t{CheckingInterval.load()} * 1000;
    while (clock.NowMs() < deadline) {
      if (IsScanRequested()) break;
      clock.SleepMs(kWaitStepMs);
      if (IsOptionsOpen()) {
        ShowTray(TTrayImage::Busy, "Zeb is busy right now.");
        do {
          clock.SleepMs(kWaitStepMs);
        } while (IsOptionsOpen() && !IsExitRequested());
        ShowTotal();
      }
      if (IsExitRequested()) {
        SetScannerFinished();
        return;
      }
    }
    ScanAllAreas();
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
