// zebcommon: the watcher core shared by the user-interface thread and the
// scanner thread: settings, the area list, the two mutexes, the flag and
// counter operations and the check of one area (zeb.ctl itself lives in
// zebconfig, which this header brings in).
// No Qt here: the core reaches the screen only through TScreen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/zebconfig.h"
#include "core/zebwatch.h"
#include "twCommon.h"
#include "twOpen.h"

// ---------------------------------------------------------------------------
// Areas

enum TBaseType : uint8_t { btSquish = 0, btJam = 1, btMSG = 2 };

// One watched area.
class TArea {
 public:
  TStr255 Echotag;
  TStr255 Path;  // as the user gave it: a file of the base, or a *.MSG directory
  TBaseType BaseType = btSquish;
  // Set by CheckArea: new messages (0 or more), -1 when the base cannot be
  // opened, -2 when the check failed with an exception.
  int32_t NewCount = 0;
  // The stamps of the files the last successful count read; a scan that
  // finds them unchanged keeps the count without opening the base.
  TAreaStamp Stamp;

  TArea(const TStr255& echotag, TBaseType type, const TStr255& path) : Echotag(echotag), Path(path), BaseType(type) {}
};

// The ordered, owning list of (key, area) entries; the key is the echotag at
// the time the entry was made. Insertion order, duplicates allowed.
// Guarded by AreaListMutex.
class TAreaList {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  TArea& At(int index) const { return *entries_[static_cast<size_t>(index)].second; }
  const TStr255& KeyAt(int index) const { return entries_[static_cast<size_t>(index)].first; }
  void Append(const TStr255& key, std::unique_ptr<TArea> area) { entries_.emplace_back(key, std::move(area)); }
  // Index of this very area, or -1.
  int IndexOf(const TArea* area) const {
    for (int i = 0; i < Count(); ++i)
      if (entries_[static_cast<size_t>(i)].second.get() == area) return i;
    return -1;
  }
  void Delete(int index) { entries_.erase(entries_.begin() + index); }
  void SetKey(int index, const TStr255& key) { entries_[static_cast<size_t>(index)].first = key; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::pair<TStr255, std::unique_ptr<TArea>>> entries_;
};

// ---------------------------------------------------------------------------
// The screen, as the core sees it. The user interface implements it; tests
// replace it. ErrorBox is called on the user-interface thread only; the two
// tray operations are called from the scanner thread and must hand their
// change to the user-interface thread.

enum class TTrayImage { Normal, Scanning, Busy };
struct TScanReport;

class TScreen {
 public:
  virtual ~TScreen() = default;
  // A modal message box with one OK button, captioned "Error".
  virtual void ErrorBox(const std::string& text) = 0;
  // Stops the new-message animation, sets the still icon and the hint.
  virtual void ShowTrayIcon(TTrayImage image, const std::string& hint) = 0;
  // Starts the new-message animation (the still icon is not touched) and
  // sets the hint.
  virtual void StartNewMessageAnimation(const std::string& hint) = 0;
  // ErrorBox from another thread: the box is shown later on the
  // user-interface thread and the caller does not wait for it.
  virtual void ErrorBoxLater(const std::string& text) { ErrorBox(text); }
  // The counts of a scan that just ended, called by the scanner thread
  // after the tray operations of that scan; hand it to the user-interface
  // thread before acting on it.
  virtual void ScanFinished(const TScanReport&) {}
};

// The screen in use; null until the program or a test sets one (then error
// boxes go to standard error and tray changes are dropped).
void SetScreen(TScreen* screen);
TScreen* GetScreen();

// ---------------------------------------------------------------------------
// Process-wide state

// The settings' defaults and the least values zeb.ctl may set.
inline constexpr int32_t kDefaultCheckingInterval = 60;
inline constexpr int32_t kDefaultPopupBoxWidth = 220;
inline constexpr int32_t kDefaultPopupBoxHeight = 150;
inline constexpr int32_t kMinCheckingInterval = 10;
inline constexpr int32_t kMinPopupBoxSide = 25;

// Settings. Written on the user-interface thread; CheckingInterval is read
// by the scanner once per cycle.
extern std::atomic<int32_t> CheckingInterval;  // seconds, default 60
extern std::atomic<int32_t> PopupBoxWidth;     // pixels, default 220
extern std::atomic<int32_t> PopupBoxHeight;    // pixels, default 150
extern bool FirstRun;                          // set by ReadConfig when zeb.ctl cannot be read
// Whose last-read mark the count follows (UserName, UserNumber and
// JamLastRead in zeb.ctl; by default user 0). Guarded by AreaListMutex.
extern TLastReadUser LastReadUser;
// What Zeb does on new mail. Changed only under AreaListMutex (the
// scanner's reload of a changed zeb.ctl may replace them) and a lock of
// their own; the user-interface thread reads them through NewMailSettings,
// which takes only that lock, so a long scan never keeps it waiting.
extern bool Notify;                 // a desktop notification; default true
extern std::string ReaderCommand;   // the mail reader of "Read mail"; empty: none
extern std::string NewMailCommand;  // started on new mail; empty: none

// The watched areas. Guarded by AreaListMutex (taken before FlagsMutex,
// never twice by one holder).
extern TAreaList Areas;
extern std::mutex FlagsMutex;
extern std::mutex AreaListMutex;

// Flag and counter operations; each holds FlagsMutex for one read or write.
// Those the waiting scanner must answer (RequestExit, SetOptionsOpen,
// ClearOptionsOpen, RequestScan) also wake it, after the lock is released.
void RequestExit();
bool IsExitRequested();
void SetScannerFinished();
bool IsScannerFinished();
void SetOptionsOpen();
void ClearOptionsOpen();
bool IsOptionsOpen();
void SetScanning(bool on);
bool IsScanning();
void RequestScan();
bool IsScanRequested();
void ClearScanRequest();
void MarkChanged();
bool IsChanged();
void ClearChanged();
void AddToTotal(int32_t n);
void ResetTotal();
int32_t GetTotal();

// Wakes the scanner thread from its wait, so that it looks at the flags
// again. The descriptor becomes readable on a wake-up (an eventfd, made at
// first use; -1 when the system gives none); the scanner waits on it and
// empties it with DrainScannerWake.
void WakeScanner();
int ScannerWakeFd();
void DrainScannerWake();

// Start and stop of the shared state: InitCommon installs the stream
// factories, empties the area list and runs ReadConfig (which may call
// GetScreen()->ErrorBox); DoneCommon frees the areas.
void InitCommon();
void DoneCommon();

// The check of one area: sets area.NewCount (count, -1, -2), adds to the
// total, marks a change. Never lets an exception escape. An area counted
// before whose files are all unchanged since (its Stamp still holds) keeps
// its count and is not opened.
void CheckArea(TArea& area);

// The tray output of a scan: the new-message animation and total hint when
// GetTotal() is not 0, else the normal icon and "No new messages.". After a
// scan the hint also tells how many areas could not be read, or that no
// area is watched (TrayHint).
void ShowTotal();

// ---------------------------------------------------------------------------
// Additions for the companion programs and the tests.

// Back to the state of a fresh process: default settings, FirstRun false,
// no areas, every flag at its start value (ScanNow set), total 0. The
// screen is kept. InitCommon begins with it.
void ResetCommonState();

// The error box of the core: GetScreen()->ErrorBox, or a line on standard
// error when no screen is set.
void ShowErrorBox(const std::string& text);

// The base identifier CheckArea opens for an area: "S", "J" or "F" and the
// path (Squish and JAM without the file's extension; *.MSG the directory).
TStr255 AreaBaseId(const TArea& area);

// The number of messages above the last-read mark of LastReadUser (by
// default user 0) of an open base.
int32_t CountNewMessages(TMessageBase& base);

// The hint ShowTotal shows for a total, the number of areas of the last
// finished scan (-1 before the first one) and how many of them could not be
// read (count -1 or -2).
std::string TrayHint(int32_t total, int32_t areas, int32_t failed);

// One area's echotag and count at the end of a scan.
struct TAreaCount {
  std::string Echotag;
  int32_t NewCount = 0;  // as TArea::NewCount: a count, or -1/-2 for a failed check
  friend bool operator==(const TAreaCount&, const TAreaCount&) = default;
};

// The copy of the last finished scan, kept under a small lock of its own so
// that the popup box can show it at once while the next scan holds
// AreaListMutex. The scanner hands it over at the end of each scan, before
// ShowTotal; LastScan returns it (empty before the first scan, scanned
// false). ResetCommonState empties it.
void SaveLastScan(std::vector<TAreaCount> counts);
std::vector<TAreaCount> LastScan(bool* scanned = nullptr);

// The opener CheckArea uses; OpenBase unless a test puts a fake here.
using TAreaOpenFunc = bool (*)(TMessageBasePtr& base, const TStr255& id);
extern TAreaOpenFunc AreaOpener;

// A copy of Notify, ReaderCommand and NewMailCommand, taken under their own
// lock: it never waits for a scan.
struct TNewMailSettings {
  bool Notify;
  std::string ReaderCommand;
  std::string NewMailCommand;
};
TNewMailSettings NewMailSettings();
// Replaces the three under the same lock; the caller also holds
// AreaListMutex.
void PutNewMailSettings(const TNewMailSettings& settings);
