// benchsys: what the benchmark counts while it measures. The file system
// calls of the whole process (the library's and the baseline's alike) go
// through counting wrappers defined in benchsys.cpp, so both sides are
// counted the same way, at the system-call level; heap use is tracked by
// replacing the global operator new and delete. Counters are process-wide.
#pragma once

#include <cstdint>

struct TSysCounts {
  uint64_t Opens = 0;   // open, openat, opendir
  uint64_t Reads = 0;   // read, pread, getdents64
  uint64_t Seeks = 0;   // lseek
  uint64_t Stats = 0;   // stat, fstat
  uint64_t Others = 0;  // close, fcntl
  uint64_t BytesRead = 0;
  uint64_t Writes = 0;  // write, pwrite (a count makes none)

  TSysCounts operator-(const TSysCounts& o) const {
    return {Opens - o.Opens,   Reads - o.Reads,         Seeks - o.Seeks,  Stats - o.Stats,
            Others - o.Others, BytesRead - o.BytesRead, Writes - o.Writes};
  }
  uint64_t Total() const { return Opens + Reads + Seeks + Stats + Others + Writes; }
};

TSysCounts SysCountsNow();

// Bytes held through operator new right now, and the most held since the
// last ResetHeapPeak.
int64_t HeapLiveBytes();
int64_t HeapPeakBytes();
void ResetHeapPeak();
