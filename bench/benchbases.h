// benchbases: synthetic message bases for the benchmark, written straight
// in their file layouts, and the baseline counts: the least I/O a count of
// new messages needs, done with plain POSIX calls.
#pragma once

#include <cstdint>
#include <string>

#include "core/zebcommon.h"

struct TBenchBase {
  TBaseType Type = btSquish;
  std::string Stem;  // Squish and JAM: folder + "/" + name; *.MSG: the folder
  int32_t Messages = 0;

  // What an area's Path holds for this base.
  std::string AreaPath() const;
  // The largest file a count must read through (index file; *.MSG: 0).
  int64_t IndexBytes() const;
};

// Messages are to "All", but one in BenchToUserEvery (37, 1037, ... by
// default) is to kBenchUserName, for the count of mail to the user. Set it
// before making a base.
inline constexpr const char* kBenchUserName = "Joe Point";
extern int32_t BenchToUserEvery;

// Numbers run from 1 to messages. JAM bases mark every 100th message (50,
// 150, ...) deleted in its header, as other programs delete in place.
TBenchBase MakeSquishBase(const std::string& stem, int32_t messages);
TBenchBase MakeJamBase(const std::string& stem, int32_t messages);
TBenchBase MakeMsgBase(const std::string& folder, int32_t messages);

// Stores user 0's last-read mark.
void SetLastReadMark(const TBenchBase& base, int32_t mark);
// The count CheckArea must give for mark.
int32_t ExpectedNewCount(const TBenchBase& base, int32_t mark);

// Opens the base's files, reads the last-read file and reads once, in
// 64 KiB blocks, what the count must look at. Returns the count, or -1 when
// a file is missing.
int32_t BaselineCount(const TBenchBase& base);

// Removes a folder and everything below it.
void RemoveTree(const std::string& path);
