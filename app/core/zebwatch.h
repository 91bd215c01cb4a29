// zebwatch: the watch, which asks the kernel (inotify) for the changes in
// the folders of the watched bases and turns them into the areas to check
// once the writes have settled. A TAreaWatch belongs to the one thread
// that runs it. No Qt here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TArea;
class TAreaList;
struct TLastReadUser;

// ---------------------------------------------------------------------------
// The watch

// How long zeb.ctl must be quiet before it is read again: an editor may
// write it in several steps.
inline constexpr int64_t kSettleMs = 300;
// An area is counted this long after the last change of a burst, time
// enough for one write of a message to end...
inline constexpr int64_t kFirstSettleMs = 40;
// ...but no later than this after the burst's first change, and then at
// most once in this time while changes go on: a tosser that writes without
// pause is still shown within about a second, and a stream of messages
// costs one count a second, not one per message.
inline constexpr int64_t kRecountGapMs = 1000;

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

  // The descriptor to wait on for changes (of the watched folders, and of
  // the system's mounts); -1 when the system gives none.
  int Fd() const { return fd_; }

  // Watches the folders of the areas in the list (and of configFile,
  // unless empty, and of the files a symbolic link configFile leads to)
  // and forgets the others. Cheap when nothing changed since the last
  // call: no system call then. An area that was counted under a watch
  // which is now another one (its folder went away and came back, a file
  // system was mounted over it) is made due; so is every area when user
  // (whose marks and mail the counts follow) changed. Caller holds
  // AreaListMutex.
  void Arm(const TAreaList& areas, const std::string& configFile, const TLastReadUser& user);
  // True when Arm has work to do: a folder went away or appeared, or the
  // mounts changed.
  bool NeedsArm() const { return rearm_; }
  // The key of the i-th area of the list as of the last Arm.
  const std::string& KeyAt(int i) const { return *keys_[static_cast<size_t>(i)]->Key; }

  // False when some watched area's folder has no watch (no inotify, a
  // watch limit reached, a network or FUSE file system): those areas are
  // seen only by the periodic scan.
  bool Complete() const { return complete_; }
  // Makes the next Arm try again the folders that could not be watched.
  void RetryFailedFolders();

  // Reads the changes the kernel has queued, without waiting, and returns
  // how many events there were. An area whose file changed is due
  // kFirstSettleMs after its last change, kRecountGapMs after the first
  // change at the latest, and never sooner than kRecountGapMs after it was
  // last taken (TakeDue). An event of a file no area reads costs a lookup.
  int ReadChanges(int64_t nowMs);

  // When the next area or the configuration file is due, or INT64_MAX.
  int64_t NextDueMs() const;
  // True when an area or the configuration file is due at nowMs.
  bool AnyDue(int64_t nowMs) const { return NextDueMs() <= nowMs; }
  // Hands over the areas due at nowMs and whether the configuration file
  // is due; areas whose changes have not settled stay for later.
  std::set<std::string> TakeDue(int64_t nowMs, bool* configChanged);

  // An area that a change made checked came out "error" (a writer may
  // still hold its base): it is checked again shortly, a few times, each
  // wait twice the one before. A count that succeeds ends the retries.
  void RetryLater(const std::string& key, int64_t nowMs);
  // The area's count succeeded; while its folder stays watched and no
  // change comes in, the count stands without a look at its files.
  void CountedFine(const std::string& key);
  // True when the area was counted under the watch of its folder and
  // nothing changed since.
  bool Clean(const std::string& key) const;

  // The key of an area in the sets above: its base identifier.
  static std::string KeyOf(const TArea& area);

 private:
  struct TFolder;
  // What the watch knows of one area (by key).
  struct TKey {
    const std::string* Key = nullptr;  // the map's own copy
    int Wd = -1;                       // the watch of its folder; -1: none
    bool Present = false;              // in the list at the last Arm
    bool Clean = false;                // counted under that watch, unchanged since
    bool Changed = false;              // a change not taken yet, first and last at:
    int64_t FirstMs = 0;
    int64_t LastMs = 0;
    int64_t TakenMs = INT64_MIN / 2;  // last handed over by TakeDue
    int64_t RetryMs = INT64_MAX;
    int Retries = 0;
    int64_t DueMs() const;
  };
  int WatchFolder(const std::string& folder, bool* failed);
  void Say(int reason, const std::string& folder);
  void Touch(TKey& key, int64_t nowMs);
  void TouchFolder(const TFolder& folder, int64_t nowMs);
  void TouchConfig(int64_t nowMs);
  bool MountsChanged();
  std::map<std::string, int> ReadMountPoints() const;

  const char* program_;
  int fd_ = -1;                                          // what the caller waits on: an epoll set of the two below
  int notify_ = -1;                                      // the inotify descriptor
  int mounts_ = -1;                                      // the mount table, in the epoll set
  int mountsTold_ = -1;                                  // the mount table again, read by ReadChanges itself
  std::map<std::string, int> mountPoints_;               // and how often each is mounted on
  std::vector<std::string> realFolders_;                 // the folders asked for, symbolic links resolved
  std::unordered_map<std::string, std::string> realOf_;  // folder as asked for -> resolved
  bool complete_ = true;
  bool rearm_ = false;  // set the watches again
  bool armed_ = false;
  std::string armedConfig_;
  std::vector<TKey*> keys_;  // the areas' states, in list order (Arm)
  std::map<int, std::unique_ptr<TFolder>> folders_;
  // Per area key: its watch and timing.
  std::unordered_map<std::string, TKey> state_;
  // The keys with a change or retry not taken yet.
  std::unordered_set<TKey*> active_;
  // The configuration file and each link leading to it: (watch, name).
  std::vector<std::pair<int, std::string>> configNames_;
  bool configChanged_ = false;
  int64_t configDueMs_ = 0;
  int64_t nowMs_ = 0;  // the latest time a caller gave
  std::string match_;  // scratch for the name of an event
  std::unique_ptr<char[]> buffer_;
  uint32_t said_ = 0;  // the reasons already said on standard error
};
