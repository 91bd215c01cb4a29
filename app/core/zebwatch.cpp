// zebwatch: file stamps of the areas and the inotify watch of their folders.
#include "core/zebwatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <unordered_map>

#include "core/zebcommon.h"

namespace {

// ---------------------------------------------------------------------------
// Stamps

// A file changed this close to its stamp may change again within the same
// tick of the file system's clock without its times showing it. Two
// seconds also cover a file server whose clock runs a little ahead.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t RealtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The base identifier without its format letter: the stem of a Squish or
// JAM base, the folder of a *.MSG area.
std::string IdPath(const TArea& area) { return AreaBaseId(area).ToString().substr(1); }

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder an area's files are in: the *.MSG folder itself, or the folder
// of a Squish or JAM base ("." for a bare name).
std::string FolderOf(const TArea& area) {
  std::string path = IdPath(area);
  if (area.BaseType == btMSG) {
    // The library lists "path/", which is the root for an empty path.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
  }
  return ParentOf(path);
}

size_t StampFor(const TArea& area, const TLastReadUser& user) {
  return std::hash<std::string>()(AreaBaseId(area).ToString() + '\n' + user.Name.ToString() + '\n' +
                                  std::to_string(user.Number) + (user.JamSql ? "\nsql" : ""));
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return s;
}

// A file name as the library matches it: the name up to its extension
// exactly, the extension (a name without one: the whole name) in any case.
std::string MatchKey(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return Lower(name);
  return name.substr(0, dot + 1) + Lower(name.substr(dot + 1));
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// The watch

// Writes, creations, removals and renames of the files in a folder, and the
// folder itself going away. Not IN_CLOSE_WRITE: the library opens bases
// for reading and writing, so a count of its own would report itself.
constexpr uint32_t kFolderMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kEventBufferSize = size_t{64} * 1024;
constexpr int kMaxReadsPerCall = 16;
constexpr int kMaxRetries = 6;
constexpr int64_t kFirstRetryMs = 250;

enum : uint32_t { kSaidNoInotify = 1, kSaidLimit = 2, kSaidNetwork = 4 };

int SystemAddWatch(int fd, const char* path, uint32_t mask) { return inotify_add_watch(fd, path, mask); }

int64_t SystemFileSystemType(const char* path) {
  struct statfs sf;
  if (::statfs(path, &sf) != 0) return 0;
  return static_cast<int64_t>(sf.f_type);
}

// File systems whose changes made elsewhere raise no inotify events.
bool ReportsNoChanges(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
      return true;
    default:
      return false;
  }
}

}  // namespace

TFileStamp FileStampOf(const struct stat& st) {
  TFileStamp s;
  s.Exists = true;
  s.Size = st.st_size;
  s.MtimeNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.CtimeNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.Inode = st.st_ino;
  s.Device = st.st_dev;
  return s;
}

TFileStamp StatFile(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? FileStampOf(st) : TFileStamp();
}

std::vector<std::string> AreaFiles(const TArea& area, const TLastReadUser& user) {
  const TStr255 path = TStr255(IdPath(area));
  std::vector<std::string> files;
  if (area.BaseType == btMSG) {
    files.push_back(FolderOf(area));
    const TStr255 dir = path.Empty() || path[path.Length() - 1] != '/' ? path + "/" : path;
    files.push_back((dir + "lastread").ToString());
    return files;
  }
  const TStr255 stem = BasePathWithDot(path);
  static const char* const kSquish[] = {"sqd", "sqi", "sql"};
  static const char* const kJam[] = {"jhr", "jdt", "jdx", "jlr"};
  if (area.BaseType == btSquish) {
    for (const char* ext : kSquish) files.push_back((stem + ext).ToString());
  } else {
    for (const char* ext : kJam) files.push_back((stem + ext).ToString());
    if (user.JamSql) files.push_back((stem + "sql").ToString());
  }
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
        stamp.FoundAs.emplace_back(stamp.Files.size(), found.ToString());
        file = StatFile(stamp.FoundAs.back().second);
      }
    }
    racy = racy || (file.Exists && file.MtimeNs > recent);
    any = any || file.Exists;
    stamp.Files.push_back(file);
  }
  if (missing && area.BaseType != btMSG) {
    const TFileStamp file = StatFile(FolderOf(area));
    racy = racy || (file.Exists && file.MtimeNs > recent);
    stamp.Files.push_back(file);
  }
  // Nothing on disk: the count came from elsewhere (an opener of a test, a
  // file set in memory), and no stamp can tell when it changes.
  stamp.Valid = any && !racy;
  return stamp;
}

bool StampStillHolds(const TAreaStamp& stamp, const TArea& area, const TLastReadUser& user) {
  if (!stamp.Valid || stamp.Files.empty() || stamp.For != StampFor(area, user)) return false;
  const std::vector<std::string> names = AreaFiles(area, user);
  if (stamp.Files.size() < names.size() || stamp.Files.size() > names.size() + 1) return false;
  auto found = stamp.FoundAs.begin();
  for (size_t k = 0; k < stamp.Files.size(); ++k) {
    std::string name = k < names.size() ? names[k] : FolderOf(area);
    if (found != stamp.FoundAs.end() && found->first == k) name = (found++)->second;
    if (!(StatFile(name) == stamp.Files[k])) return false;
  }
  return true;
}

TWatchSystem WatchSystem = {SystemAddWatch, SystemFileSystemType};

// One watched folder: the areas whose files are in it.
struct TAreaWatch::TFolder {
  std::string Path;
  // File name (MatchKey) -> the areas that read a file of that name.
  std::unordered_map<std::string, std::vector<std::string>> Files;
  // The *.MSG areas of this folder: every *.msg file and lastread count.
  std::vector<std::string> MsgKeys;
  // Areas whose folder does not exist yet, somewhere below this one.
  std::vector<std::string> Waiting;
};

TAreaWatch::TAreaWatch(const char* program) : program_(program), buffer_(new char[kEventBufferSize]) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    complete_ = false;
    std::fprintf(
        stderr,
        "%s: changes to the bases cannot be watched (inotify: %s); areas are checked every CheckingInterval seconds.\n",
        program_, std::strerror(errno));
    said_ |= kSaidNoInotify;
  }
}

TAreaWatch::~TAreaWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TAreaWatch::KeyOf(const TArea& area) { return AreaBaseId(area).ToString(); }

void TAreaWatch::Say(int reason, const std::string& folder) {
  if (said_ & static_cast<uint32_t>(reason)) return;
  said_ |= static_cast<uint32_t>(reason);
  if (reason == kSaidLimit) {
    std::fprintf(stderr,
                 "%s: the limit of inotify watches is reached (fs.inotify.max_user_watches); some areas are "
                 "checked only every CheckingInterval seconds.\n",
                 program_);
  } else {
    std::fprintf(stderr,
                 "%s: %s is on a network or FUSE file system, which reports no changes; its areas are checked "
                 "every CheckingInterval seconds.\n",
                 program_, folder.c_str());
  }
}

// The watch descriptor of folder, or -1 (failed set when it exists but
// cannot be watched).
int TAreaWatch::WatchFolder(const std::string& folder, bool* failed) {
  *failed = false;
  if (ReportsNoChanges(WatchSystem.FileSystemType(folder.c_str()))) {
    Say(kSaidNetwork, folder);
    *failed = true;
    return -1;
  }
  const int wd = WatchSystem.AddWatch(fd_, folder.c_str(), kFolderMask);
  if (wd >= 0) return wd;
  if (errno == ENOSPC) Say(kSaidLimit, folder);
  // A folder that is not there is waited for through its parent.
  *failed = errno != ENOENT && errno != ENOTDIR;
  return -1;
}

void TAreaWatch::Arm(const std::string& configFile) {
  std::string wanted = configFile + '\n' + (LastReadUser.JamSql ? "sql" : "") + '\n';
  for (int i = 0; i < Areas.Count(); ++i) wanted += KeyOf(Areas.At(i)) + '\n';
  if (wanted == armedFor_ && !rearm_) return;
  armedFor_ = wanted;
  rearm_ = false;
  if (fd_ < 0) return;

  std::map<int, std::unique_ptr<TFolder>> folders;
  std::unordered_map<std::string, int> byPath;  // each folder is asked for once
  bool complete = true;
  auto folderOf = [&](const std::string& path, bool* failed) -> TFolder* {
    *failed = false;
    auto known = byPath.find(path);
    int wd = known != byPath.end() ? known->second : WatchFolder(path, failed);
    byPath.emplace(path, wd);
    if (wd < 0) return nullptr;
    std::unique_ptr<TFolder>& slot = folders[wd];
    if (!slot) {
      slot = std::make_unique<TFolder>();
      slot->Path = path;
    }
    return slot.get();
  };
  // A folder that does not exist yet: the nearest one above it that does
  // is watched for it to appear.
  auto waitFor = [&](const std::string& path, const std::string& key) {
    std::string up = ParentOf(path);
    while (up != "/" && up != "." && !IsFolder(up)) up = ParentOf(up);
    bool failed = false;
    if (TFolder* f = folderOf(up, &failed)) {
      f->Waiting.push_back(key);
    } else {
      complete = false;
    }
  };

  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
    const std::string key = KeyOf(area);
    const std::string folder = FolderOf(area);
    bool failed = false;
    TFolder* f = folderOf(folder, &failed);
    if (!f) {
      if (failed)
        complete = false;
      else
        waitFor(folder, key);
      continue;
    }
    if (area.BaseType == btMSG) {
      f->MsgKeys.push_back(key);
    } else {
      for (const std::string& file : AreaFiles(area, LastReadUser)) f->Files[MatchKey(BaseName(file))].push_back(key);
    }
  }
  configWd_ = -1;
  configName_.clear();
  if (!configFile.empty()) {
    bool failed = false;
    if (TFolder* f = folderOf(ParentOf(configFile), &failed)) {
      for (const auto& [wd, folder] : folders)
        if (folder.get() == f) configWd_ = wd;
      configName_ = BaseName(configFile);
    }
  }
  for (const auto& [wd, folder] : folders_)
    if (!folders.count(wd)) inotify_rm_watch(fd_, wd);
  folders_ = std::move(folders);
  complete_ = complete;
}

void TAreaWatch::Touch(const std::string& key, int64_t nowMs) { due_[key] = nowMs + kSettleMs; }

void TAreaWatch::TouchFolder(const TFolder& folder, int64_t nowMs) {
  for (const auto& [name, keys] : folder.Files)
    for (const std::string& key : keys) Touch(key, nowMs);
  for (const std::string& key : folder.MsgKeys) Touch(key, nowMs);
  for (const std::string& key : folder.Waiting) Touch(key, nowMs);
}

void TAreaWatch::ReadChanges(int64_t nowMs) {
  if (fd_ < 0) return;
  // A writer that never stops cannot keep the scanner here: what is left
  // is read on the next call (and a queue that overflows marks everything).
  for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
    const ssize_t got = ::read(fd_, buffer_.get(), kEventBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer_.get() + at, sizeof event);
      const size_t size = sizeof(inotify_event) + event.len;
      if (at + size > static_cast<size_t>(got)) break;
      std::string name;
      if (event.len > 0)
        name.assign(buffer_.get() + at + sizeof(inotify_event),
                    strnlen(buffer_.get() + at + sizeof(inotify_event), event.len));
      at += size;

      if (event.mask & IN_Q_OVERFLOW) {
        // Changes were lost: everything is looked at again.
        for (const auto& [wd, folder] : folders_) TouchFolder(*folder, nowMs);
        configChanged_ = true;
        configDueMs_ = nowMs + kSettleMs;
        continue;
      }
      if (event.wd == configWd_ && !name.empty() && name == configName_) {
        configChanged_ = true;
        configDueMs_ = nowMs + kSettleMs;
      }
      auto it = folders_.find(event.wd);
      if (it == folders_.end()) continue;
      TFolder& folder = *it->second;
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // The folder went away or moved: its areas are checked and the
        // watches set again.
        TouchFolder(folder, nowMs);
        rearm_ = true;
        continue;
      }
      if (name.empty()) continue;
      if (auto files = folder.Files.find(MatchKey(name)); files != folder.Files.end())
        for (const std::string& key : files->second) Touch(key, nowMs);
      const std::string lower = Lower(name);
      if (!folder.MsgKeys.empty() && (lower == "lastread" || (lower.size() > 4 && lower.ends_with(".msg"))))
        for (const std::string& key : folder.MsgKeys) Touch(key, nowMs);
      if (!folder.Waiting.empty() && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
        for (const std::string& key : folder.Waiting) Touch(key, nowMs);
        rearm_ = true;
      }
    }
  }
}

int64_t TAreaWatch::NextDueMs() const {
  int64_t next = configChanged_ ? configDueMs_ : INT64_MAX;
  for (const auto& [key, at] : due_) next = at < next ? at : next;
  return next;
}

bool TAreaWatch::AnyDue(int64_t nowMs) const { return NextDueMs() <= nowMs; }

std::set<std::string> TAreaWatch::TakeChanged(bool* configChanged) {
  std::set<std::string> keys;
  for (const auto& [key, at] : due_) keys.insert(key);
  due_.clear();
  if (configChanged) *configChanged = configChanged_;
  configChanged_ = false;
  return keys;
}

void TAreaWatch::RetryLater(const std::string& key, int64_t nowMs) {
  int& done = retries_[key];
  if (done >= kMaxRetries) {
    retries_.erase(key);
    return;
  }
  const int64_t at = nowMs + (kFirstRetryMs << done);
  ++done;
  auto it = due_.find(key);
  if (it == due_.end() || it->second > at) due_[key] = at;
}

void TAreaWatch::CountedFine(const std::string& key) { retries_.erase(key); }
