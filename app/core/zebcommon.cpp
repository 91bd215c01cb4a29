// zebcommon: shared state, flag operations and the check of one area.
#include "core/zebcommon.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <unordered_map>

#include "core/zebcharset.h"
#include "core/zebconfig.h"
#include "core/zebtext.h"
#include "twComnD3.h"
#include "twGexmsg.h"

// ---------------------------------------------------------------------------
// State

namespace {

// Guarded by FlagsMutex.
bool exitRequested = false;
bool scannerFinished = false;
bool optionsOpen = false;
bool scanning = false;
bool scanNow = true;  // the first scan runs as soon as the scanner starts
bool areasChanged = false;
int32_t totalNew = 0;

// The copy of the last finished scan (SaveLastScan).
std::mutex lastScanMutex;
// Guarded by lastScanMutex.
std::vector<TAreaCount> lastScan;
bool lastScanDone = false;

// The "Mark all as seen" marks, guarded by lastScanMutex: per area (by
// echotag, the n-th area of an echotag by its place among them) the new and
// personal counts it was seen at.
struct TSeenMark {
  int32_t NewCount = 0;
  int32_t Personal = 0;
};
bool seenMarksSet = false;
std::unordered_map<std::string, std::vector<TSeenMark>> seenMarks;

// The *.MSG headers the counts of mail to the user read, kept while areas
// are checked again and again (TCoreState::KeepStamps), so that an unchanged
// message file is not read at every check.
TFidoHeaderCache fidoHeaders;

void ForgetLastScan() {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  lastScan.clear();
  lastScanDone = false;
  seenMarksSet = false;
  seenMarks.clear();
}

// The mark of counts[i] (made when missing: an area not known when the
// user marked had seen nothing). The caller holds lastScanMutex.
template <typename F>
void ForEachSeenMark(std::vector<TAreaCount>& counts, F&& f) {
  std::unordered_map<std::string, size_t> seen;
  for (TAreaCount& area : counts) {
    std::vector<TSeenMark>& marks = seenMarks[area.Echotag];
    const size_t n = seen[area.Echotag]++;
    if (marks.size() <= n) marks.resize(n + 1);
    f(area, marks[n]);
  }
}

}  // namespace

bool FirstRun = false;

TAreaList Areas;
std::mutex FlagsMutex;
std::mutex AreaListMutex;

TCoreState& Core() {
  static TCoreState core;
  return core;
}

void SetScreen(TScreen* s) { Core().Screen.store(s); }
TScreen* GetScreen() { return Core().Screen.load(); }

void ShowErrorBox(const std::string& text) {
  if (TScreen* s = GetScreen()) {
    s->ErrorBox(text);
  } else {
    std::fprintf(stderr, "%s\n", PrintableText(text, true).c_str());
  }
}

std::string PrintableText(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b == 0x7f) && !(keepLineBreaks && c == '\n')) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Flags and counter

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
  fidoHeaders.Clear();
  std::lock_guard<std::mutex> lock(FlagsMutex);
  exitRequested = false;
  scannerFinished = false;
  optionsOpen = false;
  scanning = false;
  scanNow = true;
  areasChanged = false;
  totalNew = 0;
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

// ---------------------------------------------------------------------------
// The last finished scan

void SaveLastScan(std::vector<TAreaCount> counts) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  lastScan.swap(counts);
  lastScanDone = true;
}

std::vector<TAreaCount> LastScan(bool* scanned) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  if (scanned) *scanned = lastScanDone;
  return lastScan;
}

void VisitLastScan(const std::function<void(const TAreaCount&)>& f) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  for (const TAreaCount& area : lastScan) f(area);
}

void MarkAllSeen() {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  seenMarksSet = true;
  ForEachSeenMark(lastScan, [](TAreaCount& area, TSeenMark& mark) {
    if (area.NewCount >= 0) mark = {area.NewCount, area.Personal};
    area.Seen = true;
  });
}

void ApplySeenMarks(std::vector<TAreaCount>& counts) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  if (!seenMarksSet) return;
  ForEachSeenMark(counts, [](TAreaCount& area, TSeenMark& mark) {
    if (area.NewCount < 0) {
      // A failed check says nothing about what the user has seen.
      area.Seen = true;
      return;
    }
    // Reading mail lowers the mark with the count.
    mark.NewCount = std::min(mark.NewCount, area.NewCount);
    mark.Personal = std::min(mark.Personal, area.Personal);
    area.Seen = area.NewCount <= mark.NewCount && area.Personal <= mark.Personal;
  });
}

bool SeenMarksSet() {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  return seenMarksSet;
}

// The hint is put together from sentences, each translated as a whole; the
// English text of each count keeps its "(s)", which scripts read.
std::string TrayHint(int32_t total, int32_t areas, int32_t failed, int32_t personal, bool seen) {
  // Areas left out for a bad line stay in sight until the line is mended.
  const std::string unwatched = UnwatchedHint();
  if (areas == 0)
    return TranslateText("Hint", "No areas are watched. Right-click for Options.") +
           (unwatched.empty() ? "" : " " + unwatched);
  std::string hint = TranslateText("Hint", "No new messages.");
  if (total != 0) {
    if (personal > 0 && seen)
      hint = FillIn(TranslateText("Hint", "Total %n new message(s), %1 to you (seen).", nullptr, total),
                    {std::to_string(personal)});
    else if (personal > 0)
      hint = FillIn(TranslateText("Hint", "Total %n new message(s), %1 to you.", nullptr, total),
                    {std::to_string(personal)});
    else if (seen)
      hint = TranslateText("Hint", "Total %n new message(s) (seen).", nullptr, total);
    else
      hint = TranslateText("Hint", "Total %n new message(s).", nullptr, total);
  }
  if (failed > 0) {
    hint += " ";
    hint += failed == 1 ? TranslateText("Hint", "1 area could not be read.")
                        : TranslateText("Hint", "%n areas could not be read.", nullptr, failed);
  }
  if (!unwatched.empty()) hint += " " + unwatched;
  if (total != 0 || failed > 0) hint += " " + TranslateText("Hint", "Click for details.");
  return hint;
}

namespace {

// The hint for total over the last finished scan, and whether all its news
// are seen. The caller holds lastScanMutex.
std::string HintOfLastScan(int32_t total, bool& allSeen) {
  int32_t areas = -1;
  int32_t failed = 0;
  int32_t personal = 0;
  bool unseen = false;
  if (lastScanDone) {
    areas = static_cast<int32_t>(lastScan.size());
    for (const TAreaCount& a : lastScan) {
      failed += IsFailedCount(a.NewCount) ? 1 : 0;
      if (a.NewCount > 0) personal += a.Personal;
      unseen = unseen || (a.NewCount > 0 && !a.Seen);
    }
  }
  allSeen = seenMarksSet && total != 0 && !unseen;
  return TrayHint(total, areas, failed, personal, allSeen);
}

}  // namespace

std::string LastScanHint(bool* allSeen) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  int32_t total = 0;
  for (const TAreaCount& a : lastScan)
    if (a.NewCount > 0) total = static_cast<int32_t>(std::min<int64_t>(int64_t{total} + a.NewCount, INT32_MAX));
  bool seen = false;
  std::string hint = HintOfLastScan(total, seen);
  if (allSeen) *allSeen = seen;
  return hint;
}

void ShowTotal() {
  TScreen* s = GetScreen();
  if (!s) return;
  int32_t total = GetTotal();
  bool seen = false;
  std::string hint;
  {
    std::lock_guard<std::mutex> lock(lastScanMutex);
    hint = HintOfLastScan(total, seen);
  }
  // News the user marked as seen show the still icon.
  if (total != 0 && !seen) {
    s->StartNewMessageAnimation(hint);
  } else {
    s->ShowTrayIcon(TTrayImage::Normal, hint);
  }
}

// ---------------------------------------------------------------------------
// The check of one area

TStr255 AreaBaseId(const TArea& area) {
  std::string_view path = area.Path.View();
  std::string_view p = path;
  const size_t slash = path.rfind('/');
  switch (area.BaseType) {
    case btSquish:
    case btJam: {
      // The formats add their own extensions to the bare base name.
      size_t dot = path.rfind('.');
      if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) p = path.substr(0, dot);
      break;
    }
    case btMSG: {
      // A path to one message file stands for its directory; a folder whose
      // own name ends in ".msg" (rel.msg, NETMAIL.MSG) is that folder.
      if (path.size() >= 4) {
        TStr255 tail = UpperAscii(TStr255(path.substr(path.size() - 4)));
        struct stat st;
        if (tail == ".MSG" && !(::stat(area.Path.ToString().c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
          p = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
      }
      break;
    }
  }
  const char letter = area.BaseType == btJam ? 'J' : area.BaseType == btMSG ? 'F' : 'S';
  TStr255 id;
  id += letter;
  id += p;
  return id;
}

// The count from the last-read mark, through the message base interface.
int32_t CountNewMessages(TMessageBase& base, const TLastReadUser& user) {
  return base.CountAbove(base.GetUserLastRead(user));
}

int32_t CountNewMessages(TMessageBase& base) { return CountNewMessages(base, Core().Settings.Field(&TSettings::User)); }

int32_t CountNewMessages(TMessageBase& base, const TSettings& settings, const TUserNames* names,
                         TPersonalFound* personal, int32_t kept) {
  const int32_t mark = base.GetUserLastRead(settings.User);
  const int32_t n = base.CountAbove(mark);
  if (!names || names->Empty() || !personal || n == 0) return n;
  // The same base, after the same mark: the formats go through the index
  // they hold already and read a header only where its key names the user.
  std::vector<TMailSummary> latest;
  // A broken index may list a message twice; the walk's count bounds it.
  personal->Count = std::min(n, base.CountAddressedTo(mark, *names, kept, &latest));
  personal->Latest.clear();
  // Only the messages kept are decoded, each by its own charset kludge.
  for (const TMailSummary& m : latest) {
    const std::string charset = MessageCharset(m.Chrs.View(), m.Codepage.View(), settings.DefaultCharset);
    personal->Latest.push_back(
        {m.Number, DecodeToUtf8(m.From.View(), charset), DecodeToUtf8(m.Subject.View(), charset)});
  }
  return n;
}

namespace {

// An area whose check gave no count: state is the reason. A writer at work
// on an area counted before leaves its count as it was, marked stale.
void SetUncounted(TArea& area, int32_t state) {
  if (state == kCountBusy && area.Counted && area.NewCount >= 0) {
    area.Stale = true;
    AddToTotal(area.NewCount);
    return;
  }
  if (area.NewCount != state) MarkChanged();
  area.NewCount = state;
  area.Stale = false;
  area.PersonalCount = 0;
  area.PersonalMail.clear();
}

// Absent, as opposed to there but out of reach.
bool Absent(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

bool BaseNotMadeYet(const TArea& area) {
  const std::string base = AreaBaseId(area).Sub(1).ToString();
  if (area.BaseType == btMSG) {
    const std::string dir = base.empty() ? std::string(".") : base;
    return Absent(dir) && !DirectoryHasEntries(TStr255(dir));
  }
  // A folder that is there but cannot be searched hides the files: that is
  // an error, not a base still to come.
  const size_t slash = base.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
  if (!Absent(folder) && ::access(folder.c_str(), X_OK) != 0) return false;
  const char* const squish[] = {".sqd", ".sqi"};
  const char* const jam[] = {".jhr", ".jdx", ".jdt"};
  for (const char* ext :
       area.BaseType == btJam ? std::span<const char* const>(jam) : std::span<const char* const>(squish))
    if (ExistsFile(TStr255(base + ext))) return false;
  return true;
}

bool NeedsRetry(const TArea& area) { return area.NewCount == kCountError || area.NewCount == kCountBusy || area.Stale; }

void CheckArea(TArea& area) {
  TCoreState& core = Core();
  const TSettings settings = core.Settings.Get();
  CheckArea(area, core, settings);
}

void CheckArea(TArea& area, TCoreState& core, const TSettings& settings) {
  TMessageBasePtr base;
  const bool keepStamps = core.KeepStamps;
  try {
    if (area.NewCount >= 0 && keepStamps && StampStillHolds(area.Stamp, area, settings.User)) {
      AddToTotal(area.NewCount);
      return;
    }
    // Stamped before the base is opened: a write during the count changes
    // the files after the stamp, so the next scan looks again.
    TAreaStamp stamp = keepStamps ? TakeAreaStamp(area, settings.User) : TAreaStamp();
    area.Stamp = TAreaStamp();
    const TStr255 id = AreaBaseId(area);
    const TUserNames names = PersonalNames(settings.User);
    const int32_t kept = core.PersonalKept;
    TPersonalFound personal;
    int32_t count = 0;
    for (int attempt = 1;; ++attempt) {
      OpenError = 0;
      if (!core.Opener(base, id)) {
        const bool busy = OpenError == errJamBusy || OpenError == errSqBusy;
        const bool notYet = !busy && BaseNotMadeYet(area);
        // A tosser makes a base's files one after the other and writes the
        // JAM base header last: a base caught half made is looked at again.
        const bool halfMade = OpenError == errJamNoHeaderFile || OpenError == errJamNoIndexFile ||
                              OpenError == errJamNoTextFile || OpenError == errJamOpenHeaderFile ||
                              OpenError == errSqNoIndexFile || OpenError == errSqNoDataFile;
        if (!busy && !notYet && halfMade && attempt < kCountTries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 1)));
          continue;
        }
        SetUncounted(area, busy ? kCountBusy : notYet ? kCountNoBase : kCountError);
        return;
      }
      personal = TPersonalFound();
      count = CountNewMessages(*base, settings, &names, &personal, kept);
      // No lock kept the writers out while the count read the files; one
      // that came between may have left it half old, half new.
      const bool changed = base->ChangedSinceOpen();
      CloseBase(base);
      if (!changed) break;
      if (attempt == kCountTries) {
        SetUncounted(area, kCountBusy);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 1)));
    }
    if (keepStamps)
      if (auto* fido = dynamic_cast<TFidoBase*>(base.get())) fido->UseHeaderCache(&fidoHeaders);
    const int32_t old = area.NewCount;
    const int32_t oldPersonal = area.PersonalCount;
    area.NewCount = count;
    area.Stale = false;
    area.Counted = true;
    area.PersonalCount = personal.Count;
    area.PersonalMail = std::move(personal.Latest);
    AddToTotal(area.NewCount);
    if (old != area.NewCount || oldPersonal != area.PersonalCount) MarkChanged();
    area.Stamp = std::move(stamp);
  } catch (...) {
    try {
      FreeBase(base);
    } catch (...) {
    }
    area.Stale = false;
    if (area.NewCount != kCountException) {
      MarkChanged();
      area.NewCount = kCountException;
    }
  }
  // A failed check knows nothing of the user's mail.
  if (area.NewCount < 0) {
    area.PersonalCount = 0;
    area.PersonalMail.clear();
  }
}

TUserNames PersonalNames(const TLastReadUser& user) {
  TUserNames names;
  if (user.Name.Empty()) return names;
  names.Add(user.Name);
  for (const TStr255& alias : user.Aliases) names.Add(alias);
  return names;
}
