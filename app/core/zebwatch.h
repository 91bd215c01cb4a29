// zebwatch: knowing, without opening a base, whether an area's files
// changed. Two parts: the stamps of the files an area's count reads (size,
// times, inode, device), which let a scan keep the count of an area whose
// files are as they were; and the watch, which asks the kernel (inotify)
// for the changes in the folders of the watched bases and turns them into
// the areas to check once the writes have settled.
// Stamps are taken and compared by whoever checks the area (the scanner
// thread, under AreaListMutex). A TAreaWatch belongs to the one thread that
// runs it. No Qt here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TArea;
struct TLastReadUser;

// ---------------------------------------------------------------------------
// Stamps

// What stat says of one file (or folder); all zero when it does not exist.
struct TFileStamp {
  bool Exists = false;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  int64_t CtimeNs = 0;
  uint64_t Inode = 0;
  uint64_t Device = 0;
  friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};

// The stamp of what stat (or fstat) said; of the file name as it is now.
TFileStamp FileStampOf(const struct stat& st);
TFileStamp StatFile(const std::string& name);

// The stamps of every file an area's count read, taken just before it was
// counted. Valid only after a count that succeeded: an area whose base
// could not be opened is always checked again.
// Every area holds one, so it keeps no names it can make again: the files
// are those of AreaFiles, in its order, then the area's folder when one of
// them was missing.
struct TAreaStamp {
  bool Valid = false;
  // A hash of the base identifier and the last-read user the count was
  // made for; a change of either makes the stamp stale.
  size_t For = 0;
  std::vector<TFileStamp> Files;
  // The files found under another name than AreaFiles gives (their
  // extension in another case), by their place in Files.
  std::vector<std::pair<size_t, std::string>> FoundAs;
};

// The files the count of an area reads, under the names the library looks
// for first: Squish .sqd, .sqi, .sql; JAM .jhr, .jdt, .jdx, .jlr (and
// <base>.sql when the marks are kept there); *.MSG the folder and its
// lastread.
std::vector<std::string> AreaFiles(const TArea& area, const TLastReadUser& user);

// Stamps the area's files as they are now. A file missing under its own
// name is looked for with its extension in another case, as the library
// does, and the folder is stamped as well, so that a file appearing there
// is noticed. A file changed in the last two seconds gives a stamp that is
// not valid: a write in the same clock tick as the stamp would not show;
// so is one in which no file exists at all.
TAreaStamp TakeAreaStamp(const TArea& area, const TLastReadUser& user);

// True when stamp is valid, was taken for this area and user, and every
// file in it still stats the same (one stat per file).
bool StampStillHolds(const TAreaStamp& stamp, const TArea& area, const TLastReadUser& user);

// ---------------------------------------------------------------------------
// The watch

// How long after the last change in an area's files it is checked.
inline constexpr int64_t kSettleMs = 300;

// What TAreaWatch asks of the system; tests replace it to make a watch
// fail or a folder look like a network share.
struct TWatchSystem {
  int (*AddWatch)(int fd, const char* path, uint32_t mask);
  // The statfs f_type of a folder, or 0 when it cannot be told.
  int64_t (*FileSystemType)(const char* path);
};
extern TWatchSystem WatchSystem;

class TAreaWatch {
 public:
  // program names the lines said on standard error ("zeb", "zebscan").
  explicit TAreaWatch(const char* program);
  ~TAreaWatch();
  TAreaWatch(const TAreaWatch&) = delete;
  TAreaWatch& operator=(const TAreaWatch&) = delete;

  // The descriptor to wait on for changes; -1 when the system gives none.
  int Fd() const { return fd_; }

  // Watches the folders of the areas in the list (and of configFile,
  // unless empty) and forgets the others. Cheap when nothing changed since
  // the last call. Caller holds AreaListMutex.
  void Arm(const std::string& configFile);

  // False when some watched area's folder has no watch (no inotify, a
  // watch limit reached, a network or FUSE file system): those areas are
  // seen only by the periodic scan.
  bool Complete() const { return complete_; }

  // Reads the changes the kernel has queued, without waiting; an area whose
  // file changed is due kSettleMs after its last change.
  void ReadChanges(int64_t nowMs);

  // When the next area is due (a change settled, a retry), or INT64_MAX.
  int64_t NextDueMs() const;
  // True when an area or the configuration file is due at nowMs.
  bool AnyDue(int64_t nowMs) const;
  // Hands over every area with a change, due or not, and whether the
  // configuration file changed; the scan that follows covers them all.
  std::set<std::string> TakeChanged(bool* configChanged);

  // An area that a change made checked came out "error" (a writer may
  // still hold its base): it is checked again shortly, a few times, each
  // wait twice the one before. A count that succeeds ends the retries.
  void RetryLater(const std::string& key, int64_t nowMs);
  void CountedFine(const std::string& key);

  // The key of an area in the sets above: its base identifier.
  static std::string KeyOf(const TArea& area);

 private:
  struct TFolder;
  int WatchFolder(const std::string& folder, bool* failed);
  void Say(int reason, const std::string& folder);
  void Touch(const std::string& key, int64_t nowMs);
  void TouchFolder(const TFolder& folder, int64_t nowMs);

  const char* program_;
  int fd_ = -1;
  bool complete_ = true;
  bool rearm_ = false;    // a folder went away or appeared: set the watches again
  std::string armedFor_;  // what the watches were set for (Arm)
  std::map<int, std::unique_ptr<TFolder>> folders_;
  std::string configName_;  // the configuration file's name in its folder
  int configWd_ = -1;
  bool configChanged_ = false;
  int64_t configDueMs_ = 0;
  // Areas with a change and when it settles.
  std::map<std::string, int64_t> due_;
  // Areas to check again and how often that was done already.
  std::map<std::string, int> retries_;
  std::unique_ptr<char[]> buffer_;
  uint32_t said_ = 0;  // the reasons already said on standard error
};
