// zebwatch: file stamps of the areas and the inotify watch of their folders.
#include "core/zebwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/zebarea.h"
#include "core/zebcheck.h"

namespace {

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

// MatchKey into a buffer kept across events, so that an event of a file no
// area reads costs no allocation.
void MatchKeyInto(std::string_view name, std::string& out) {
  const size_t dot = name.rfind('.');
  const size_t keep = dot == std::string_view::npos ? 0 : dot + 1;
  out.assign(name);
  for (size_t i = keep; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] | 0x20);
}

// A message folder's files whose change matters: its messages and the
// files its count reads (lastread), in any case.
bool IsMsgFileName(std::string_view name) {
  static const TBaseFormat& folder = FormatOf(btMSG);
  auto lowerIs = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] | 0x20 : a[i]) != b[i]) return false;
    return true;
  };
  for (std::string_view file : folder.WatchFiles)
    if (lowerIs(name, file)) return true;
  const std::string_view ending = folder.MessageFileEnding;
  return name.size() > ending.size() && lowerIs(name.substr(name.size() - ending.size()), ending);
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

TWatchSystem WatchSystem = {SystemAddWatch, SystemFileSystemType};

namespace {

// The hash of a file name as MatchKey makes it; a folder keeps these, not
// the names. Two names of one hash only make an area counted once more.
uint64_t NameHash(std::string_view matchKey) { return std::hash<std::string_view>()(matchKey); }

}  // namespace

// One watched folder: the areas whose files are in it.
struct TAreaWatch::TFolder {
  std::string Path;
  // (NameHash of a file name, an area that reads a file of that name),
  // sorted by the hash once Arm has filled it.
  std::vector<std::pair<uint64_t, TKey*>> Files;
  // The *.MSG areas of this folder: every *.msg file and lastread count.
  std::vector<TKey*> MsgKeys;
  // Areas whose folder does not exist yet, somewhere below this one.
  std::vector<TKey*> Waiting;
};

int64_t TAreaWatch::TKey::DueMs() const {
  int64_t due = INT64_MAX;
  if (Changed) {
    // Quiet for a moment, or the burst has gone on long enough; and never
    // sooner than a gap after the count before.
    const int64_t settled = std::min(LastMs + kFirstSettleMs, FirstMs + kRecountGapMs);
    due = std::max(settled, TakenMs + kRecountGapMs);
  }
  return std::min(due, RetryMs);
}

TAreaWatch::TAreaWatch(const char* program) : program_(program), buffer_(new char[kEventBufferSize]) {
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0) {
    complete_ = false;
    std::fprintf(
        stderr,
        "%s: changes to the bases cannot be watched (inotify: %s); areas are checked every CheckingInterval seconds.\n",
        program_, std::strerror(errno));
    said_ |= kSaidNoInotify;
    return;
  }
  fd_ = notify_;
  // The mount table tells of a change by a priority event on poll, once per
  // open file; one copy wakes the caller's wait, the other is asked by
  // ReadChanges, so that neither poll hides a change from the other.
  mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  mountsTold_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  const int set = epoll_create1(EPOLL_CLOEXEC);
  epoll_event in = {};
  in.events = EPOLLIN;
  in.data.fd = notify_;
  epoll_event pri = {};
  pri.events = EPOLLPRI;
  pri.data.fd = mounts_;
  if (mounts_ >= 0 && mountsTold_ >= 0 && set >= 0 && epoll_ctl(set, EPOLL_CTL_ADD, notify_, &in) == 0 &&
      epoll_ctl(set, EPOLL_CTL_ADD, mounts_, &pri) == 0) {
    fd_ = set;
    mountPoints_ = ReadMountPoints();
    return;
  }
  // Without them a mount over a watched folder is seen at the next Arm
  // that has other reasons to run; the folders are watched all the same.
  if (set >= 0) ::close(set);
  for (int* fd : {&mounts_, &mountsTold_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

TAreaWatch::~TAreaWatch() {
  for (int fd : {fd_ != notify_ ? fd_ : -1, notify_, mounts_, mountsTold_})
    if (fd >= 0) ::close(fd);
}

std::string TAreaWatch::KeyOf(const TArea& area) { return AreaBaseId(area).ToString(); }

std::map<std::string, int> TAreaWatch::ReadMountPoints() const {
  std::map<std::string, int> points;
  std::string text;
  char chunk[16384];
  ssize_t got;
  if (::lseek(mountsTold_, 0, SEEK_SET) == 0) {
    // A table of a million mounts is not read to its end.
    while (text.size() < (size_t{64} << 20) && (got = ::read(mountsTold_, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(got));
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The fifth field is the mount point, with blanks and the like as \ooo.
    size_t field = at;
    for (int i = 0; i < 4 && field < end; ++i) {
      field = text.find(' ', field);
      field = field == std::string::npos || field >= end ? end : field + 1;
    }
    const size_t stop = std::min(text.find(' ', field), end);
    std::string point;
    for (size_t i = field; i < stop; ++i) {
      if (text[i] == '\\' && i + 3 < stop) {
        const int code = ((text[i + 1] - '0') & 7) << 6 | ((text[i + 2] - '0') & 7) << 3 | ((text[i + 3] - '0') & 7);
        point += static_cast<char>(code);
        i += 3;
      } else {
        point += text[i];
      }
    }
    if (!point.empty()) ++points[point];
    at = end + 1;
  }
  return points;
}

bool TAreaWatch::MountsChanged() {
  if (mountsTold_ < 0) return false;
  pollfd fds[2] = {{mountsTold_, POLLPRI, 0}, {mounts_, POLLPRI, 0}};
  // The second only clears its mark, so that the caller's wait does not
  // wake again for a change already seen.
  if (::poll(fds, 2, 0) <= 0 || !(fds[0].revents & (POLLPRI | POLLERR))) return false;
  // Which mount points came or went; only one at or above a watched folder
  // concerns the watch (the system mounts and unmounts elsewhere often).
  std::map<std::string, int> now = ReadMountPoints();
  bool concerns = false;
  auto check = [&](const std::string& point) {
    for (const std::string& folder : realFolders_)
      if (folder == point || point == "/" || (folder.starts_with(point) && folder[point.size()] == '/'))
        concerns = true;
  };
  for (const auto& [point, n] : now) {
    auto was = mountPoints_.find(point);
    if (was == mountPoints_.end() || was->second != n) check(point);
  }
  for (const auto& [point, n] : mountPoints_)
    if (!now.count(point)) check(point);
  mountPoints_ = std::move(now);
  return concerns;
}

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
  const int wd = WatchSystem.AddWatch(notify_, folder.c_str(), kFolderMask);
  if (wd >= 0) return wd;
  if (errno == ENOSPC) Say(kSaidLimit, folder);
  // A folder that is not there is waited for through its parent.
  *failed = errno != ENOENT && errno != ENOTDIR;
  return -1;
}

void TAreaWatch::RetryFailedFolders() {
  if (!complete_ && notify_ >= 0) rearm_ = true;
}

void TAreaWatch::Arm(const TAreaList& areas, const std::string& configFile, const TLastReadUser& user) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(areas.Count()));
  for (int i = 0; i < areas.Count(); ++i) keys.push_back(KeyOf(areas.At(i)));
  // Whose marks and mail the counts are for: another user makes every
  // count one to take again.
  std::string config =
      configFile + '\n' + (user.JamSql ? "sql\n" : "\n") + user.Name.ToString() + '\n' + std::to_string(user.Number);
  for (const TStr255& alias : user.Aliases) config += '\n' + alias.ToString();
  const bool sameKeys =
      keys.size() == keys_.size() && std::equal(keys.begin(), keys.end(), keys_.begin(),
                                                [](const std::string& a, const TKey* b) { return a == *b->Key; });
  if (armed_ && sameKeys && config == armedConfig_ && !rearm_) return;
  if (config != armedConfig_)
    for (auto& [key, state] : state_) state.Clean = false;
  armedConfig_ = config;
  armed_ = true;
  rearm_ = false;

  // Each area's state, found by its key; the list refers to it, so that
  // the key is held once. An area whose base is listed before shares it.
  std::vector<uint8_t> repeated(keys.size(), 0);
  keys_.clear();
  keys_.reserve(keys.size());
  for (auto& [key, state] : state_) state.Present = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [it, made] = state_.try_emplace(std::move(keys[i]));
    TKey& k = it->second;
    k.Key = &it->first;
    repeated[i] = k.Present ? 1 : 0;
    k.Present = true;
    keys_.push_back(&k);
  }
  std::vector<std::string>().swap(keys);
  for (auto it = state_.begin(); it != state_.end();) {
    if (it->second.Present) {
      ++it;
    } else {
      active_.erase(&it->second);
      it = state_.erase(it);
    }
  }
  if (notify_ < 0) return;

  std::map<int, std::unique_ptr<TFolder>> folders;
  std::unordered_map<std::string, int> byPath;  // each folder is asked for once
  bool complete = true;
  auto folderOf = [&](const std::string& path, bool* failed, int* wdOut) -> TFolder* {
    *failed = false;
    auto known = byPath.find(path);
    const int wd = known != byPath.end() ? known->second : WatchFolder(path, failed);
    byPath.emplace(path, wd);
    if (wdOut) *wdOut = wd;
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
  auto waitFor = [&](const std::string& path, TKey* key) {
    std::string up = ParentFolder(path);
    while (up != "/" && up != "." && !IsFolder(up)) up = ParentFolder(up);
    bool failed = false;
    if (TFolder* f = folderOf(up, &failed, nullptr)) {
      f->Waiting.push_back(key);
    } else {
      complete = false;
    }
  };

  for (int i = 0; i < areas.Count(); ++i) {
    if (repeated[static_cast<size_t>(i)]) continue;  // the same base listed twice
    const TArea& area = areas.At(i);
    TKey& k = *keys_[static_cast<size_t>(i)];
    const std::string folder = AreaFolder(area);
    bool failed = false;
    int wd = -1;
    TFolder* f = folderOf(folder, &failed, &wd);
    // Counted under another watch, or none: what happened in between is
    // not known, so the area is counted again.
    if (k.Wd != wd && k.Clean) Touch(k, nowMs_);
    k.Wd = wd;
    if (wd < 0) k.Clean = false;
    if (!f) {
      if (failed)
        complete = false;
      else
        waitFor(folder, &k);
      continue;
    }
    if (FormatOf(area.BaseType).Folder) {
      f->MsgKeys.push_back(&k);
    } else {
      for (const std::string& file : AreaFiles(area, user))
        f->Files.emplace_back(NameHash(MatchKey(BaseName(file))), &k);
    }
  }
  for (auto& [wd, folder] : folders) {
    std::sort(folder->Files.begin(), folder->Files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    folder->Files.shrink_to_fit();
    folder->MsgKeys.shrink_to_fit();
  }

  // zeb.ctl, and when it is a symbolic link each link on the way to the
  // file and the file itself: an edit of the target is an edit of zeb.ctl.
  configNames_.clear();
  std::string name = configFile;
  for (int hop = 0; !name.empty() && hop < 8; ++hop) {
    bool failed = false;
    int wd = -1;
    if (folderOf(ParentFolder(name), &failed, &wd)) configNames_.emplace_back(wd, BaseName(name));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const std::string to(target, static_cast<size_t>(n));
    name = to[0] == '/' || name.find('/') == std::string::npos ? to : ParentFolder(name) + "/" + to;
  }

  for (const auto& [wd, folder] : folders_)
    if (!folders.count(wd)) inotify_rm_watch(notify_, wd);
  folders_ = std::move(folders);
  complete_ = complete;
  // Where the watched folders really are, for the mount points above them.
  std::unordered_map<std::string, std::string> realOf;
  realFolders_.clear();
  for (const auto& [path, wd] : byPath) {
    auto known = realOf_.find(path);
    std::string real = path;
    if (known != realOf_.end()) {
      real = known->second;
    } else if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      real = resolved;
      std::free(resolved);
    }
    realFolders_.push_back(real);
    realOf.emplace(path, std::move(real));
  }
  realOf_ = std::move(realOf);
}

void TAreaWatch::Touch(TKey& key, int64_t nowMs) {
  if (!key.Changed) {
    key.Changed = true;
    key.FirstMs = nowMs;
  }
  key.LastMs = nowMs;
  key.Clean = false;
  active_.insert(&key);
}

void TAreaWatch::TouchFolder(const TFolder& folder, int64_t nowMs) {
  for (const auto& [hash, key] : folder.Files) Touch(*key, nowMs);
  for (TKey* key : folder.MsgKeys) Touch(*key, nowMs);
  for (TKey* key : folder.Waiting) Touch(*key, nowMs);
}

void TAreaWatch::TouchConfig(int64_t nowMs) {
  configChanged_ = true;
  configDueMs_ = nowMs + kSettleMs;
}

int TAreaWatch::ReadChanges(int64_t nowMs) {
  nowMs_ = nowMs;
  if (notify_ < 0) return 0;
  if (MountsChanged()) rearm_ = true;
  int events = 0;
  // A writer that never stops cannot keep the scanner here: what is left
  // is read on the next call (and a queue that overflows marks everything).
  for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
    const ssize_t got = ::read(notify_, buffer_.get(), kEventBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer_.get() + at, sizeof event);
      const size_t size = sizeof(inotify_event) + event.len;
      if (at + size > static_cast<size_t>(got)) break;
      const char* text = buffer_.get() + at + sizeof(inotify_event);
      const std::string_view name(text, event.len > 0 ? strnlen(text, event.len) : 0);
      at += size;
      ++events;

      if (event.mask & IN_Q_OVERFLOW) {
        // Changes were lost: everything is looked at again.
        for (const auto& [wd, folder] : folders_) TouchFolder(*folder, nowMs);
        TouchConfig(nowMs);
        continue;
      }
      for (const auto& [wd, configName] : configNames_) {
        if (event.wd != wd || name != configName) continue;
        TouchConfig(nowMs);
        // A link may now lead elsewhere.
        if (configNames_.size() > 1) rearm_ = true;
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
      MatchKeyInto(name, match_);
      const uint64_t hash = NameHash(match_);
      for (auto file = std::lower_bound(folder.Files.begin(), folder.Files.end(), hash,
                                        [](const auto&entry, uint64_t h) { return entry.first < h; });
           file != folder.Files.end() && file->first == hash; ++file)
        Touch(*file->second, nowMs);
      if (!folder.MsgKeys.empty() && IsMsgFileName(name))
        for (TKey* key : folder.MsgKeys) Touch(*key, nowMs);
      if (!folder.Waiting.empty() && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
        for (TKey* key : folder.Waiting) Touch(*key, nowMs);
        rearm_ = true;
      }
    }
  }
  return events;
}

int64_t TAreaWatch::NextDueMs() const {
  int64_t next = configChanged_ ? configDueMs_ : INT64_MAX;
  for (const TKey* key : active_) next = std::min(next, key->DueMs());
  return next;
}

std::set<std::string> TAreaWatch::TakeDue(int64_t nowMs, bool* configChanged) {
  nowMs_ = nowMs;
  std::set<std::string> keys;
  for (auto it = active_.begin(); it != active_.end();) {
    TKey& key = **it;
    if (key.DueMs() > nowMs) {
      ++it;
      continue;
    }
    keys.insert(*key.Key);
    key.Changed = false;
    key.RetryMs = INT64_MAX;
    key.TakenMs = nowMs;
    it = active_.erase(it);
  }
  const bool config = configChanged_ && configDueMs_ <= nowMs;
  if (config) configChanged_ = false;
  if (configChanged) *configChanged = config;
  return keys;
}

void TAreaWatch::RetryLater(const std::string& key, int64_t nowMs) {
  auto [it, made] = state_.try_emplace(key);
  TKey& k = it->second;
  k.Key = &it->first;
  k.Clean = false;
  if (k.Retries >= kMaxRetries) {
    k.Retries = 0;
    return;
  }
  k.RetryMs = std::min(k.RetryMs, nowMs + (kFirstRetryMs << k.Retries));
  ++k.Retries;
  active_.insert(&k);
}

void TAreaWatch::CountedFine(const std::string& key) {
  auto it = state_.find(key);
  if (it == state_.end()) return;
  it->second.Retries = 0;
  it->second.Clean = it->second.Wd >= 0;
}

bool TAreaWatch::Clean(const std::string& key) const {
  auto it = state_.find(key);
  return it != state_.end() && it->second.Clean;
}
