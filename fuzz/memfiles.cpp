// memfiles: streams and searches over a TMemFileSet, mirroring what the disk
// stream and the directory search report (Status values, short reads that
// leave the rest of the buffer alone, attribute bits).

#include "memfiles.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The set that the cell functions below work on. They use it without a null test, so they may run
// only between Install, which sets it, and Uninstall, which clears it.
TMemFileSet* installed = nullptr;

// What the cells held before Install, kept for Uninstall to put back. There is one slot for each
// cell, so installs do not nest.
TNewDiskStreamFunc savedDiskStream = nullptr;
TNewDirSearchFunc savedDirSearch = nullptr;
TNameTestFunc savedExistsFile = nullptr;
TNameTestFunc savedEraseFile = nullptr;
TResolveFileNameFunc savedResolveFileName = nullptr;

// The slash stays on the result, so directory plus base gives the name again: "/m/area.sqd" gives
// "/m/", and a name without a slash gives an empty string.
std::string DirOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// A stream works straight on the string held in the set, so streams open on the same name see each
// other's bytes at once, while each keeps its own position.
class TMemFileStream final : public TByteStream {
 public:
  TMemFileStream(TMemFileSet& set, const TStr255& name, int32_t mode) : TByteStream(name, mode), set_(set) {
    const int kind = mode & 0xFF;
    if (kind == smCreate) {
      // Indexing the map adds a missing entry and clear empties an existing one. The name is taken
      // exactly as given, without the search for another case that the other modes make.
      file_ = &set_.Files[name.ToString()];
      file_->clear();
      ++set_.Changes;
      canRead_ = canWrite_ = true;
    } else if (kind == smRead || kind == smWrite || kind == smReadWrite) {
      std::string found = set_.Resolve(name.ToString());
      if (!found.empty()) {
        // Resolve returned a key of the map, so this lookup cannot add a file. When nothing
        // resolves, file_ stays null and later reads, writes and seeks report EBADF.
        file_ = &set_.Files[found];
        canRead_ = kind != smWrite;
        canWrite_ = kind != smRead;
      }
    }
    Status = file_ ? 0 : -1;
  }

  void Read(void* buffer, uint16_t count) override {
    // Reset first, so that a refused read or one at the end reports no bytes instead of the
    // previous count.
    lastReadCount_ = 0;
    if (!file_ || !canRead_) {
      Status = EBADF;
      return;
    }
    // Seek may leave the position past the end; then nothing is copied and Status is still 0. With
    // 10 bytes, position 8 and count 4, two bytes are copied.
    if (position_ < static_cast<int64_t>(file_->size())) {
      size_t n = std::min<size_t>(count, file_->size() - static_cast<size_t>(position_));
      std::memcpy(buffer, file_->data() + position_, n);
      position_ += static_cast<int64_t>(n);
      lastReadCount_ = static_cast<int32_t>(n);
    }
    Status = 0;
  }

  void Write(const void* buffer, uint16_t count) override {
    if (!file_ || !canWrite_) {
      Status = EBADF;
      return;
    }
    // Counted before the size test, so a write refused for lack of room shows in Changes too.
    ++set_.Changes;
    if (position_ + count > TMemFileSet::kMaxFileSize) {
      Status = ENOSPC;
      return;
    }
    // Growing also fills a gap left by a seek with zeros: 4 bytes, position 10 and count 2 give 12
    // bytes, of which 4 to 9 are zero. It must come before data() is taken, as resizing can move
    // the bytes.
    if (position_ + count > static_cast<int64_t>(file_->size())) file_->resize(static_cast<size_t>(position_ + count));
    std::memcpy(file_->data() + position_, buffer, count);
    position_ += count;
    Status = 0;
  }

  void Seek(int32_t position) override {
    if (!file_ || position < 0) {
      Status = file_ ? EINVAL : EBADF;
      return;
    }
    position_ = position;
    Status = 0;
  }

  int32_t GetPos() override { return file_ ? static_cast<int32_t>(position_) : -1; }

  int32_t GetSize() override { return file_ ? static_cast<int32_t>(file_->size()) : -1; }

  void Flush() override {}

  void Truncate() override {
    if (!file_ || !canWrite_) return;
    ++set_.Changes;
    if (position_ < static_cast<int64_t>(file_->size())) file_->resize(static_cast<size_t>(position_));
  }

  void ClearError() override { Status = 0; }

 private:
  TMemFileSet& set_;
  std::string* file_ = nullptr;  // map nodes stay put while the set lives
  bool canRead_ = false;
  bool canWrite_ = false;
  int64_t position_ = 0;
};

// FindFirst copies the matching names and sizes into a list and FindNext walks that list, so files
// created or erased during a search do not disturb it.
class TMemDirSearch final : public TDirSearch {
 public:
  explicit TMemDirSearch(TMemFileSet& set) : set_(set) {}

  bool FindFirst(const TStr255& pattern, int32_t mask) override {
    entries_.clear();
    next_ = 0;
    std::string p = pattern.ToString();
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string wild = slash == std::string::npos ? p : p.substr(slash + 1);
    // The attributes the caller did not ask for. An entry that carries one of them is skipped, so
    // a name starting with a dot needs faHidden in the mask.
    const int32_t exclude = ~mask & (faHidden | faSysFile | faVolumeID | faDirectory);
    // A folder of the set exists while it holds a file.
    Listed = false;
    for (const auto& [name, bytes] : set_.Files) {
      // The size test demands at least one character after the directory, which makes reading
      // rest[0] below valid.
      if (name.size() <= dir.size() || name.compare(0, dir.size(), dir) != 0) continue;
      std::string rest = name.substr(dir.size());
      if (rest.find('/') != std::string::npos) continue;
      // Set before the wildcard is tried, so a folder without a match can be told from one that
      // does not exist.
      Listed = true;
      // "*.*" is handled apart because fnmatch would insist on a dot in the name.
      if (!(wild == "*.*" || wild == "*" || fnmatch(wild.c_str(), rest.c_str(), FNM_CASEFOLD) == 0)) continue;
      int32_t attr = faArchive | (rest[0] == '.' ? faHidden : 0);
      if (attr & exclude) continue;
      entries_.push_back({rest, static_cast<int32_t>(bytes.size())});
    }
    return FindNext();
  }

  bool FindNext() override {
    if (next_ >= entries_.size()) return false;
    Name = TStr255(entries_[next_].first);
    Attr = faArchive | (entries_[next_].first[0] == '.' ? faHidden : 0);
    Time = (1 << 5 | 1) << 16;
    Size = entries_[next_].second;
    ++next_;
    return true;
  }

  // next_ can stay as it is: with the list empty, FindNext returns false for any value of it.
  void FindClose() override { entries_.clear(); }

 private:
  TMemFileSet& set_;
  std::vector<std::pair<std::string, int32_t>> entries_;
  size_t next_ = 0;
};

TStreamPtr MemDiskStream(const TStr255& name, int32_t mode) {
  return std::make_unique<TMemFileStream>(*installed, name, mode);
}

TDirSearchPtr MemDirSearch() { return std::make_unique<TMemDirSearch>(*installed); }

bool MemExistsFile(const TStr255& name) { return !installed->Resolve(name.ToString()).empty(); }

bool MemEraseFile(const TStr255& name) {
  std::string found = installed->Resolve(name.ToString());
  if (found.empty()) return false;
  installed->Files.erase(found);
  ++installed->Changes;
  return true;
}

TStr255 MemResolveFileName(const TStr255& name) {
  std::string found = installed->Resolve(name.ToString());
  return found.empty() ? name : TStr255(found);
}

}  // namespace

std::string TMemFileSet::Resolve(const std::string& name) const {
  if (name.empty()) return {};
  if (Files.count(name)) return name;
  const std::string dir = DirOf(name);
  const std::string base = name.substr(dir.size());
  if (base.empty()) return {};
  const size_t dot = base.rfind('.');
  // The stem keeps its dot: "area.SQD" splits into "area." and "SQD". Without a dot the stem is
  // empty and the whole base is compared ignoring case.
  const std::string stem = dot == std::string::npos ? "" : base.substr(0, dot + 1);
  const std::string ext = dot == std::string::npos ? base : base.substr(dot + 1);
  for (const auto& [full, bytes] : Files) {  // sorted: the first match is the smallest
    // Changing ASCII case keeps the length, so names of another length cannot match.
    if (full.size() != name.size() || full.compare(0, dir.size(), dir) != 0) continue;
    std::string_view entry = std::string_view(full).substr(dir.size());
    if (entry.find('/') != std::string_view::npos || !entry.starts_with(stem)) continue;
    if (EqualsIgnoringCase(entry.substr(stem.size()), ext)) return full;
  }
  return {};
}

void TMemFileSet::Install() {
  installed = this;
  savedDiskStream = NewDiskStream;
  savedDirSearch = NewDirSearch;
  savedExistsFile = ExistsFileCell;
  savedEraseFile = EraseFileCell;
  savedResolveFileName = ResolveFileNameCell;
  NewDiskStream = MemDiskStream;
  NewDirSearch = MemDirSearch;
  ExistsFileCell = MemExistsFile;
  EraseFileCell = MemEraseFile;
  ResolveFileNameCell = MemResolveFileName;
}

void TMemFileSet::Uninstall() {
  NewDiskStream = savedDiskStream;
  NewDirSearch = savedDirSearch;
  ExistsFileCell = savedExistsFile;
  EraseFileCell = savedEraseFile;
  ResolveFileNameCell = savedResolveFileName;
  installed = nullptr;
}
