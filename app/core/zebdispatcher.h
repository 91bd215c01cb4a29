// zebdispatcher: the scanner thread and the two hand-shakes of the hidden
// main form (the options command and the exit request). Qt-free, so the
// scanner runs and is tested without a display; the Qt main form (zebtray)
// calls these from the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>

class TArea;
struct TCoreState;

// The scanner thread's body, on the state it is handed (its settings, its
// opener, its screen): waits, without waking, until CheckingInterval
// has passed, a flag it answers changed (WakeScanner) or the files of a
// watched area changed (zebwatch). A change is counted at once, once its
// writes have settled for a moment (kFirstSettleMs), then at most once a
// second per area while changes go on, and once more when they stop; such
// a recount reads only the changed areas and shows no scanning icon. At
// start, on request and at the end of each interval it scans in full,
// which checks only the areas the watch cannot vouch for (not watched, or
// whose last count failed; an area whose files are unchanged keeps its
// count unopened) and, when there are none, reads nothing and leaves the
// tray alone. Drives the tray through ShowTrayIcon/ShowTotal, hands each
// scan's counts to ScanFinished at once but at most once a second, and
// returns after SetScannerFinished once an exit was requested. An area
// that a change made checked and that came out "error" (a writer may still
// hold it) is checked again shortly.
void ScannerThread(TCoreState& core);

// Starts ScannerThread on a new thread with a 131,072-byte stack.
void StartScannerThread(TCoreState& core);

// Joins the scanner thread after it finished (no-op when none runs).
void JoinScannerThread();

// What the options command needs from the user interface.
class TOptionsDialogHost {
 public:
  virtual ~TOptionsDialogHost() = default;
  virtual void CreateDialog() = 0;     // fills its controls from the settings
  virtual void ShowDialogModal() = 0;  // returns when the dialog is closed
  virtual void DestroyDialog() = 0;
};

// The options command: create the dialog, SetOptionsOpen (which wakes the
// scanner into its busy state), wait while a scan runs (100 ms steps), show it modally, destroy it, ClearOptionsOpen,
// RequestScan. Runs on the user-interface thread.
void RunOptionsCommand(TOptionsDialogHost& host);

// The exit hand-shake: RequestExit, then wait (100 ms steps) until the
// scanner has finished, then JoinScannerThread. Runs on the user-interface
// thread. When no scanner was ever started in this process (its thread
// could not be made) there is nothing to wait for.
void RunExitHandshake();

// ---------------------------------------------------------------------------
// Seams for tests: the clock and sleep of the scanner and the two
// hand-shakes, and the check the scanner runs per area. Set them before the
// scanner starts.

class TScannerClock {
 public:
  virtual ~TScannerClock() = default;
  virtual int64_t NowMs() = 0;  // a monotonic millisecond count
  virtual void SleepMs(int32_t ms) = 0;
  // Waits at most ms, returning early on a wake-up: WakeScanner, or the
  // descriptor fd (-1: none) becoming readable. The default polls both and
  // empties the wake-up.
  virtual void WaitMs(int32_t ms, int fd);
};

// null: std::chrono::steady_clock and std::this_thread::sleep_for.
void SetScannerClock(TScannerClock* clock);
// empty: CheckArea.
void SetScannerCheck(std::function<void(TArea&)> check);
