// zebflags: the shared flags, the counter and the scanner's wake-up.
#include "core/zebflags.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Guarded by FlagsMutex.
bool exitRequested = false;
bool scannerFinished = false;
bool optionsOpen = false;
bool scanning = false;
bool scanNow = true;  // the first scan runs as soon as the scanner starts
bool areasChanged = false;
int32_t totalNew = 0;

}  // namespace

std::mutex FlagsMutex;

namespace {

template <typename T>
void SetGuarded(T& var, T value) {
  std::lock_guard<std::mutex> lock(FlagsMutex);
  var = value;
}

template <typename T>
T GetGuarded(const T& var) {
  std::lock_guard<std::mutex> lock(FlagsMutex);
  return var;
}

}  // namespace

int ScannerWakeFd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void WakeScanner() {
  const int fd = ScannerWakeFd();
  if (fd < 0) return;
  const uint64_t one = 1;
  // A counter already set stays set; the scanner wakes either way.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void DrainScannerWake() {
  const int fd = ScannerWakeFd();
  if (fd < 0) return;
  uint64_t count;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void RequestExit() {
  SetGuarded(exitRequested, true);
  WakeScanner();
}
bool IsExitRequested() { return GetGuarded(exitRequested); }
void SetScannerFinished() { SetGuarded(scannerFinished, true); }
bool IsScannerFinished() { return GetGuarded(scannerFinished); }
void SetOptionsOpen() {
  SetGuarded(optionsOpen, true);
  WakeScanner();
}
void ClearOptionsOpen() {
  SetGuarded(optionsOpen, false);
  WakeScanner();
}
bool IsOptionsOpen() { return GetGuarded(optionsOpen); }
void SetScanning(bool on) { SetGuarded(scanning, on); }
bool IsScanning() { return GetGuarded(scanning); }
void RequestScan() {
  SetGuarded(scanNow, true);
  WakeScanner();
}
bool IsScanRequested() { return GetGuarded(scanNow); }
void ClearScanRequest() { SetGuarded(scanNow, false); }
void MarkChanged() { SetGuarded(areasChanged, true); }
bool IsChanged() { return GetGuarded(areasChanged); }
void ClearChanged() { SetGuarded(areasChanged, false); }
void ResetTotal() { SetGuarded(totalNew, int32_t{0}); }
int32_t GetTotal() { return GetGuarded(totalNew); }

void AddToTotal(int32_t n) {
  std::lock_guard<std::mutex> lock(FlagsMutex);
  // A sum beyond 32 bits is no count anyone can act on; it stays at the top
  // instead of wrapping into a negative total.
  int64_t sum = int64_t{totalNew} + n;
  totalNew = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
}

void ResetFlags() {
  std::lock_guard<std::mutex> lock(FlagsMutex);
  exitRequested = false;
  scannerFinished = false;
  optionsOpen = false;
  scanning = false;
  scanNow = true;
  areasChanged = false;
  totalNew = 0;
}
