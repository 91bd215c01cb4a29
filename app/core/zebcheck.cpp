// zebcheck: the stamps of an area and the check of one area.
#include "core/zebcheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <span>
#include <thread>

#include "core/zebcharset.h"
#include "core/zebflags.h"
#include "core/zebstate.h"
#include "twComnD3.h"
#include "twGexmsg.h"

namespace {

// The *.MSG headers the counts of mail to the user read, kept while areas
// are checked again and again (TCoreState::KeepStamps), so that an unchanged
// message file is not read at every check.
TFidoHeaderCache fidoHeaders;

// A file changed this close to its stamp may change again within the same
// tick of the file system's clock without its times showing it. Two
// seconds also cover a file server whose clock runs a little ahead.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t RealtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

size_t StampFor(const TArea& area, const TLastReadUser& user) {
  return std::hash<std::string>()(AreaBaseId(area).ToString() + '\n' + user.Name.ToString() + '\n' +
                                  std::to_string(user.Number) + (user.JamSql ? "\nsql" : ""));
}

// The print of the stamps so far with one more file's.
uint64_t AddToPrint(uint64_t print, const TFileStamp& file) {
  auto mix = [&print](uint64_t v) {
    print = (print ^ v) * 0x9E3779B97F4A7C15ULL;
    print ^= print >> 31;
  };
  mix(file.Exists ? 1 : 2);
  mix(static_cast<uint64_t>(file.Size));
  mix(static_cast<uint64_t>(file.MtimeNs));
  mix(static_cast<uint64_t>(file.CtimeNs));
  mix(file.Inode);
  mix(file.Device);
  return print;
}

}  // namespace

void ForgetCheckCache() { fidoHeaders.Clear(); }

std::vector<std::string> AreaFiles(const TArea& area, const TLastReadUser& user) {
  const TStr255 path = TStr255(AreaIdPath(area));
  const TBaseFormat& format = FormatOf(area.BaseType);
  std::vector<std::string> files;
  if (format.Folder) {
    files.push_back(AreaFolder(area));
    const TStr255 dir = path.Empty() || path[path.Length() - 1] != '/' ? path + "/" : path;
    for (std::string_view name : format.WatchFiles) files.push_back((dir + name).ToString());
    return files;
  }
  const TStr255 stem = BasePathWithDot(path);
  for (std::string_view ext : format.WatchFiles) files.push_back((stem + ext).ToString());
  if (user.JamSql && !format.SlotLastRead.empty()) files.push_back((stem + format.SlotLastRead).ToString());
  return files;
}

TAreaStamp TakeAreaStamp(const TArea& area, const TLastReadUser& user) {
  TAreaStamp stamp;
  stamp.For = StampFor(area, user);
  const int64_t recent = RealtimeNs() - kRacyNs;
  bool missing = false;
  bool racy = false;
  bool any = false;
  for (const std::string& name : AreaFiles(area, user)) {
    TFileStamp file = StatFile(name);
    if (!file.Exists) {
      missing = true;
      const TStr255 found = ResolveFileName(TStr255(name));
      if (!(found == TStr255(name))) {
        stamp.FoundAs.emplace_back(stamp.FileCount, found.ToString());
        file = StatFile(stamp.FoundAs.back().second);
      }
    }
    racy = racy || (file.Exists && file.MtimeNs > recent);
    any = any || file.Exists;
    stamp.Print = AddToPrint(stamp.Print, file);
    ++stamp.FileCount;
  }
  if (missing && !FormatOf(area.BaseType).Folder) {
    const TFileStamp file = StatFile(AreaFolder(area));
    racy = racy || (file.Exists && file.MtimeNs > recent);
    stamp.Print = AddToPrint(stamp.Print, file);
    ++stamp.FileCount;
  }
  // Nothing on disk: the count came from elsewhere (an opener of a test, a
  // file set in memory), and no stamp can tell when it changes.
  stamp.Valid = any && !racy;
  return stamp;
}

bool StampStillHolds(const TAreaStamp& stamp, const TArea& area, const TLastReadUser& user) {
  if (!stamp.Valid || stamp.FileCount == 0 || stamp.For != StampFor(area, user)) return false;
  const std::vector<std::string> names = AreaFiles(area, user);
  if (stamp.FileCount < names.size() || stamp.FileCount > names.size() + 1) return false;
  auto found = stamp.FoundAs.begin();
  uint64_t print = 0;
  for (size_t k = 0; k < stamp.FileCount; ++k) {
    std::string name = k < names.size() ? names[k] : AreaFolder(area);
    if (found != stamp.FoundAs.end() && found->first == k) name = (found++)->second;
    print = AddToPrint(print, StatFile(name));
  }
  return print == stamp.Print;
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
  const TBaseFormat& format = FormatOf(area.BaseType);
  if (format.Folder) {
    const std::string dir = base.empty() ? std::string(".") : base;
    return Absent(dir) && !DirectoryHasEntries(TStr255(dir));
  }
  // A folder that is there but cannot be searched hides the files: that is
  // an error, not a base still to come.
  const size_t slash = base.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
  if (!Absent(folder) && ::access(folder.c_str(), X_OK) != 0) return false;
  for (std::string_view ext : format.BaseFiles)
    if (ExistsFile(TStr255(base + '.' + std::string(ext)))) return false;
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
