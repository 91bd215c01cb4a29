// zebcommon: the watcher core shared by the user-interface thread and the
// scanner thread: settings, the area list, the two mutexes, the flag and
// counter operations and the check of one area (zeb.ctl itself lives in
// zebconfig, which this header brings in).
// No Qt here: the core reaches the screen only through TScreen.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/zebconfig.h"
#include "core/zebsettings.h"
#include "core/zebwatch.h"
#include "twCommon.h"
#include "twOpen.h"

// ---------------------------------------------------------------------------
// Areas

enum TBaseType : uint8_t { btSquish = 0, btJam = 1, btMSG = 2 };

// A new message to the user, as an area's check found it.
struct TPersonalMail {
  int32_t Number = 0;
  // In UTF-8, decoded by the message's charset, with no control characters.
  std::string From;
  std::string Subject;
  friend bool operator==(const TPersonalMail&, const TPersonalMail&) = default;
};

// How many of an area's new messages to the user keep their sender and
// subject: the latest ones, enough for the notification's lines.
inline constexpr int kMaxPersonalKept = 8;

// What TArea::NewCount holds besides a count (0 or more).
inline constexpr int32_t kCountError = -1;      // the base cannot be opened
inline constexpr int32_t kCountException = -2;  // the check failed with an exception
// A writer was at work on the base at every try of the area's first
// count: the area has no count yet and is tried again shortly.
inline constexpr int32_t kCountBusy = -3;
// No file of the base exists yet (a *.MSG area: no folder): the tosser
// makes it with the first message, and the watch sees that.
inline constexpr int32_t kCountNoBase = -4;

// Whether a count is an area that could not be read (error or exception);
// a busy base and one not made yet are no failures.
inline bool IsFailedCount(int32_t count) { return count == kCountError || count == kCountException; }

// One watched area.
class TArea {
 public:
  // Each held in the bytes its text needs, at most 255 as zeb.ctl allows.
  TFitStr255 Echotag;
  TFitStr255 Path;  // as the user gave it: a file of the base, or a *.MSG directory
  TBaseType BaseType = btSquish;
  // Set by CheckArea: new messages (0 or more) or one of the kCount states
  // above.
  int32_t NewCount = 0;
  // Set by CheckArea: the last check found a writer at work, and NewCount
  // (with the personal counts) is the last good count, kept; the area is
  // tried again as one that could not be opened is.
  bool Stale = false;
  // A count of the area succeeded since it was made (or read again from
  // zeb.ctl): NewCount started at 0 without one.
  bool Counted = false;
  // Set by CheckArea beside NewCount when UserName is set: how many of the
  // new messages are addressed to the user, and the latest of them (at
  // most kMaxPersonalKept, in number order). 0 and none otherwise.
  int32_t PersonalCount = 0;
  std::vector<TPersonalMail> PersonalMail{};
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
  const TFitStr255& KeyAt(int index) const { return entries_[static_cast<size_t>(index)].first; }
  void Append(const TFitStr255& key, std::unique_ptr<TArea> area) { entries_.emplace_back(key, std::move(area)); }
  // Index of this very area, or -1.
  int IndexOf(const TArea* area) const {
    for (int i = 0; i < Count(); ++i)
      if (entries_[static_cast<size_t>(i)].second.get() == area) return i;
    return -1;
  }
  void Delete(int index) { entries_.erase(entries_.begin() + index); }
  void SetKey(int index, const TFitStr255& key) { entries_[static_cast<size_t>(index)].first = key; }
  void Clear() { entries_.clear(); }
  void ShrinkToFit() { entries_.shrink_to_fit(); }

 private:
  std::vector<std::pair<TFitStr255, std::unique_ptr<TArea>>> entries_;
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
  // The counts of a scan that just ended, called by the scanner thread as
  // soon as they are in (before a full scan's total replaces its scanning
  // icon), at most once a second; hand it to the user-interface thread
  // before acting on it.
  virtual void ScanFinished(const TScanReport&) {}
};

// The screen in use; null until the program or a test sets one (then error
// boxes go to standard error and tray changes are dropped).
void SetScreen(TScreen* screen);
TScreen* GetScreen();

// ---------------------------------------------------------------------------
// Process-wide state

// Set by ReadConfig when zeb.ctl cannot be read (the first start).
extern bool FirstRun;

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

// The check of one area: sets area.NewCount (a count or a kCount state)
// and area.Stale, adds to the total, marks a change. Never lets an
// exception escape. An area counted before whose files are all unchanged
// since (its Stamp still holds) keeps its count and is not opened. A count
// that a writer changed the base under (ChangedSinceOpen) is taken again,
// at most kCountTries times with pauses of 1, 2 and 4 ms, and so is an open of a base
// caught half made (a file missing beside the others, a JAM header file
// shorter than its base header); a base that never held still, or whose
// writer holds it locked, keeps its last good count, stale, or reads
// kCountBusy when it has none.
inline constexpr int kCountTries = 4;
struct TCoreState;
void CheckArea(TArea& area, TCoreState& core, const TSettings& settings);
// The same with the process's state and its settings as they are now.
void CheckArea(TArea& area);

// Whether the watch should look at the area again shortly: it could not be
// opened, or a writer was at work (kCountBusy or Stale).
bool NeedsRetry(const TArea& area);

// True when none of the base's own files exists (Squish .sqd and .sqi, JAM
// .jhr, .jdx and .jdt; for *.MSG the folder): the tosser has not made it.
// A file that cannot be looked at (no permission) counts as there.
bool BaseNotMadeYet(const TArea& area);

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

// Text from a file as it may be shown in a terminal, a box or a
// notification: control bytes (NUL, ESC, BEL...) and DEL as \xHH, line
// breaks too unless keepLineBreaks (then only a LF stays, for the lines of
// a message), everything else as it stands.
std::string PrintableText(std::string_view text, bool keepLineBreaks = false);

// The base identifier CheckArea opens for an area: "S", "J" or "F" and the
// path (Squish and JAM without the file's extension; *.MSG the directory:
// a path ending in ".msg" names its directory unless it is a folder itself).
TStr255 AreaBaseId(const TArea& area);

// The number of messages above the last-read mark of the settings' user (by
// default user 0) of an open base; the second form takes the process's.
int32_t CountNewMessages(TMessageBase& base, const TLastReadUser& user);
int32_t CountNewMessages(TMessageBase& base);

// What the walk of CountNewMessages found for the user: the count of the
// new messages addressed to one of the names and the latest of them.
struct TPersonalFound {
  int32_t Count = 0;
  std::vector<TPersonalMail> Latest;  // at most kMaxPersonalKept, in number order
};
// The same count; with names (not empty) also how many of the same new
// messages (after the same mark) are addressed to the user, into
// *personal (TMessageBase::CountAddressedTo), at most kept of them with
// their sender and subject, decoded by the settings' DefaultCharset where
// a message names no charset.
int32_t CountNewMessages(TMessageBase& base, const TSettings& settings, const TUserNames* names,
                         TPersonalFound* personal, int32_t kept = kMaxPersonalKept);

// The names CheckArea counts personal mail for: UserName and its aliases;
// none without UserName.
TUserNames PersonalNames(const TLastReadUser& user);

// The hint ShowTotal shows for a total, the number of areas of the last
// finished scan (-1 before the first one) and how many of them could not be
// read (IsFailedCount).
// With personal above 0 the count reads "Total N new message(s), P to
// you."; with seen (every area's news were marked as seen) " (seen)"
// follows the count.
std::string TrayHint(int32_t total, int32_t areas, int32_t failed, int32_t personal = 0, bool seen = false);

// One area's echotag and count at the end of a scan.
struct TAreaCount {
  std::string Echotag;
  int32_t NewCount = 0;  // as TArea::NewCount: a count or a kCount state
  int32_t Personal = 0;  // as TArea::PersonalCount
  std::vector<TPersonalMail> PersonalMail{};
  // Its news lie within the marks "Mark all as seen" left (ApplySeenMarks).
  bool Seen = false;
  friend bool operator==(const TAreaCount&, const TAreaCount&) = default;
};

// The copy of the last finished scan, kept under a small lock of its own so
// that the popup box can show it at once while the next scan holds
// AreaListMutex. The scanner hands it over at the end of each scan, before
// ShowTotal; LastScan returns it (empty before the first scan, scanned
// false). ResetCommonState empties it.
void SaveLastScan(std::vector<TAreaCount> counts);
std::vector<TAreaCount> LastScan(bool* scanned = nullptr);
// Calls f with each area of the last finished scan in turn, under its
// lock and without a copy; f must not call the last scan's operations.
void VisitLastScan(const std::function<void(const TAreaCount&)>& f);

// "Mark all as seen": each area's counts when the user marked them, kept
// while Zeb runs (nothing is written anywhere). An area whose counts are
// not above its marks is seen: it neither blinks nor notifies.
// MarkAllSeen takes the counts of the last finished scan as the marks (an
// area that failed keeps the mark it had). ApplySeenMarks, run on the
// scanner's report at the end of each scan, lowers a mark to a count that
// dropped below it and sets each area's Seen. Both take only the lock of
// the last scan. ResetCommonState forgets the marks.
void MarkAllSeen();
void ApplySeenMarks(std::vector<TAreaCount>& counts);
bool SeenMarksSet();

// The tray hint of the last finished scan as ShowTotal would show it, and
// whether its news are all seen; for the user-interface thread, which must
// not read the total of a scan still running.
std::string LastScanHint(bool* allSeen = nullptr);

// The opener CheckArea uses.
using TAreaOpenFunc = bool (*)(TMessageBasePtr& base, const TStr255& id);

// The core's state besides the areas, handed to the scanner thread and the
// area check. A program has one (Core()); a test may set its opener and
// settings, or make a state of its own for a check.
struct TCoreState {
  // The settings of zeb.ctl: the only copy the program has.
  TSettingsStore Settings;
  // The screen in use; null until the program or a test sets one.
  std::atomic<TScreen*> Screen{nullptr};
  // OpenBaseToCount unless a test puts a fake here before the check runs.
  TAreaOpenFunc Opener = OpenBaseToCount;
  // Whether CheckArea stamps the files it counted, so that a later check
  // of the same area can keep its count (true); a program that checks each
  // area once (zebscan without --follow) sets it false and spends nothing
  // on it.
  std::atomic<bool> KeepStamps{true};
  // How many of an area's new messages to the user keep their sender and
  // subject: kMaxPersonalKept unless a program lists more (zebscan's
  // JSON). ResetCommonState leaves it alone.
  std::atomic<int32_t> PersonalKept{kMaxPersonalKept};
};

// The process's state.
TCoreState& Core();
