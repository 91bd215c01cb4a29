// zebstamp: what stat says of a file, and the print of the files an area's
// count read (kept in each area). Plain values; any thread. No Qt here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
// Every area holds one, so it keeps no names it can make again and not
// the stamps themselves, only a print of them: the files are those of
// AreaFiles, in its order, then the area's folder when one of them was
// missing.
struct TAreaStamp {
  bool Valid = false;
  // How many files the print is of.
  uint8_t FileCount = 0;
  // A hash of the base identifier and the last-read user the count was
  // made for; a change of either makes the stamp stale.
  size_t For = 0;
  // A 64-bit hash of the files' stamps, in order.
  uint64_t Print = 0;
  // The files found under another name than AreaFiles gives (their
  // extension in another case), by their place in Files.
  std::vector<std::pair<size_t, std::string>> FoundAs;
};
