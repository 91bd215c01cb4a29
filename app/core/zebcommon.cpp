// zebcommon: start and stop of the shared state.
#include "core/zebcommon.h"

#include <mutex>

#include "twComnD3.h"

// ---------------------------------------------------------------------------
// Start and stop

void ResetCommonState() {
  FirstRun = false;
  Core().Settings.Put(TSettings());
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Clear();
    ForgetConfigStamp();
  }
  ForgetLastScan();
  ForgetCheckCache();
  ResetFlags();
}

void InitCommon() {
  ResetCommonState();
  InstallStreams();
  ReadConfig();
}

void DoneCommon() {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  Areas.Clear();
}
