// zebbench: how much the area check costs at scale. Builds synthetic bases
// of each format in a temporary folder and prints, for CheckArea of each
// area and for whole scans, the wall time, CPU time, file system calls and
// heap peak next to a baseline that does the least I/O the count needs,
// with the ratio to it. Figures are medians of repeated runs. It also
// measures what the scanner thread costs while it waits between scans.
//
// The goals section sets whole-process runs side by side: zebscan against
// zebfloor (the least work a count needs, written apart from the library)
// over the 600 areas zebleast --make writes (goal 1.15x) and over sets of 60, 600, 6,000 and 30,000 distinct
// small areas (goal 1.25x), and one JAM area of 1,000,000 messages, all
// new, against the baseline count, each with wall and CPU time and their
// ratios.
//
//   zebbench [--quick] [--runs N] [--dir FOLDER] [--idle SECONDS] [--keep]
//            [--no-single] [--no-budgets] [--no-mixed] [--no-unchanged]
//            [--no-idle] [--no-goals] [--goals-only]
//   zebbench --profile squish|jam|msg MESSAGES PERCENT REPEATS
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchbases.h"
#include "benchsys.h"
#include "core/zebcommon.h"
#include "core/zebdispatcher.h"
#include "twComnD3.h"

namespace {

// The defaults describe a full run. main changes them from the arguments, and the sections derive
// their own sizes and run counts from Quick and Runs.
struct TOptions {
  bool Quick = false;
  int Runs = 15;
  std::string Dir;
  double IdleSeconds = 10;
  bool Keep = false;
  bool Single = true;
  bool Mixed = true;
  bool Unchanged = true;
  bool Idle = true;
  bool Budgets = true;
  bool Goals = true;
};

// Counts the calling thread only, which is enough for Measure because it runs the work on its own
// thread.
double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double WallMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// User and system time of all threads together. IdleCost needs this one, as the thread it watches
// is not the one that takes the readings.
double ProcessCpuMs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One measured run.
struct TSample {
  double Wall = 0;
  double Cpu = 0;
  TSysCounts Sys;
  int64_t Heap = 0;  // peak heap above what was held before the run
  int32_t Count = 0;
};

// The clocks are read last before the run and first after it, so the bookkeeping of the other
// counters stays outside the wall time. The heap peak is reset first and then set against what was
// live: 1,000 KiB held before and a peak of 1,300 KiB give 300 KiB for the run.
TSample Measure(const std::function<int32_t()>& run) {
  ResetHeapPeak();
  const int64_t heapBefore = HeapLiveBytes();
  const TSysCounts sysBefore = SysCountsNow();
  const double cpuBefore = ThreadCpuMs();
  const double wallBefore = WallMs();
  TSample s;
  s.Count = run();
  s.Wall = WallMs() - wallBefore;
  s.Cpu = ThreadCpuMs() - cpuBefore;
  s.Sys = SysCountsNow() - sysBefore;
  s.Heap = HeapPeakBytes() - heapBefore;
  return s;
}

// Takes its list by value, so sorting leaves the caller's order alone. The list must not be empty.
// An even number of values gives the upper of the middle two, not their mean: of 4 values, the
// third smallest.
template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of every figure over a set of runs.
struct TFigures {
  double Wall = 0;
  double Cpu = 0;
  TSysCounts Sys;
  int64_t Heap = 0;
  int32_t Count = 0;
  bool Stable = true;  // every run gave the same count
};

// Each figure gets a median of its own, so the figures of one summary can come from different
// runs, and Sys.Total() of the result is a sum of medians. At least one run is needed, since the
// count is taken from the first.
TFigures Summarise(const std::vector<TSample>& runs) {
  TFigures f;
  // Works for fields of different types: the list takes the type the given lambda returns, so
  // counters stay whole numbers and times stay doubles.
  auto pick = [&](auto field) {
    std::vector<decltype(field(runs[0]))> v;
    v.reserve(runs.size());
    for (const TSample& s : runs) v.push_back(field(s));
    return Median(v);
  };
  f.Wall = pick([](const TSample& s) { return s.Wall; });
  f.Cpu = pick([](const TSample& s) { return s.Cpu; });
  f.Sys.Opens = pick([](const TSample& s) { return s.Sys.Opens; });
  f.Sys.Reads = pick([](const TSample& s) { return s.Sys.Reads; });
  f.Sys.Seeks = pick([](const TSample& s) { return s.Sys.Seeks; });
  f.Sys.Stats = pick([](const TSample& s) { return s.Sys.Stats; });
  f.Sys.Others = pick([](const TSample& s) { return s.Sys.Others; });
  f.Sys.Writes = pick([](const TSample& s) { return s.Sys.Writes; });
  f.Sys.BytesRead = pick([](const TSample& s) { return s.Sys.BytesRead; });
  f.Heap = pick([](const TSample& s) { return s.Heap; });
  f.Count = runs[0].Count;
  // Counts are not averaged away: one run that differs from the first clears Stable for good.
  for (const TSample& s : runs) f.Stable = f.Stable && s.Count == f.Count;
  return f;
}

const char* FormatName(TBaseType t) { return t == btSquish ? "Squish" : t == btJam ? "JAM" : "*.MSG"; }

// A baseline too short for the clock to see gives 0 rather than a division by zero.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// The two ways a count is made: the library and the baseline.
struct TComparison {
  TFigures Zeb;
  TFigures Base;
};

// A new TArea for each call has no stamp from an earlier check, so the base really is counted
// every time. UnchangedScan does the opposite and keeps its TArea objects between scans.
int32_t CheckOnce(const TBenchBase& b) {
  TArea area("BENCH", b.Type, b.AreaPath());
  CheckArea(area);
  return area.NewCount;
}

// Both functions must do the same job on the same data, as their figures are divided by each other
// later. The warm-up results are thrown away, so even one run is measured with the files already
// read once.
TComparison Compare(int runs, const std::function<int32_t()>& zeb, const std::function<int32_t()>& base) {
  std::vector<TSample> z, bl;
  // One warm-up of each, then the two alternate so that drift in the
  // machine's load spreads evenly.
  zeb();
  base();
  for (int i = 0; i < runs; ++i) {
    z.push_back(Measure(zeb));
    bl.push_back(Measure(base));
  }
  // The checks add to a process-wide total, which is cleared here so that nothing is left over for
  // the next section.
  ResetTotal();
  return {Summarise(z), Summarise(bl)};
}

// The 17 columns here and the values in PrintRow have to stay in the same order, or the figures
// end up under the wrong headings.
void PrintHeader() {
  std::printf(
      "| format | msgs | mark | new | Zeb wall ms | Zeb CPU ms | Zeb calls | Zeb read/seek/open/stat | base wall ms |"
      " base CPU ms | base calls | base read/seek/open | wall ratio | CPU ratio | heap KiB | index KiB | ok |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---|---:|---:|---:|---:|---|\n");
}

// Prints one table row from two summaries. The caller decides ok, because what counts as right
// differs between one area and a whole scan. The casts match %llu whatever type uint64_t is on the
// platform.
void PrintRow(const char* format, const std::string& msgs, const std::string& mark, const TComparison& c,
              int64_t indexBytes, bool ok) {
  const TFigures& z = c.Zeb;
  const TFigures& b = c.Base;
  std::printf(
      "| %s | %s | %s | %d | %.3f | %.3f | %llu | %llu/%llu/%llu/%llu | %.3f | %.3f | %llu | %llu/%llu/%llu | %.2f |"
      " %.2f | %.1f | %.1f | %s |\n",
      format, msgs.c_str(), mark.c_str(), z.Count, z.Wall, z.Cpu, (unsigned long long)z.Sys.Total(),
      (unsigned long long)z.Sys.Reads, (unsigned long long)z.Sys.Seeks, (unsigned long long)z.Sys.Opens,
      (unsigned long long)z.Sys.Stats, b.Wall, b.Cpu, (unsigned long long)b.Sys.Total(),
      (unsigned long long)b.Sys.Reads, (unsigned long long)b.Sys.Seeks, (unsigned long long)b.Sys.Opens,
      Ratio(z.Wall, b.Wall), Ratio(z.Cpu, b.Cpu), z.Heap / 1024.0, indexBytes / 1024.0, ok ? "yes" : "NO");
  // Sections can take long, so each finished row is pushed out at once, even when the output goes
  // to a file.
  std::fflush(stdout);
}

// The parent folder is --dir if given, then a TMPDIR that is set and not empty, then /tmp. The
// parent has to exist already, since mkdtemp makes only the last folder.
std::string MakeRoot(const TOptions& o) {
  std::string parent = o.Dir;
  if (parent.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = parent + "/zebbench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with a
  // closing zero byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    std::perror("zebbench: mkdtemp");
    std::exit(2);
  }
  return buf.data();
}

// A folder that already exists is left as it is; the mode is further cut by the process umask.
void MakeFolder(const std::string& path) { ::mkdir(path.c_str(), 0777); }

// For Squish and JAM the path names an area inside a folder the caller has made; for *.MSG it is
// the folder of the area itself. The *.MSG case leaves the switch so that the last return covers
// every remaining path.
TBenchBase MakeBase(TBaseType type, const std::string& where, int32_t messages) {
  switch (type) {
    case btSquish:
      return MakeSquishBase(where, messages);
    case btJam:
      return MakeJamBase(where, messages);
    case btMSG:
      break;
  }
  return MakeMsgBase(where, messages);
}

// Builds one base at a time, measures it at two marks and removes it before the next, so the disk
// never holds more than one base of this section.
void SingleAreas(const TOptions& o, const std::string& root) {
  std::printf("\n## CheckArea of one area (medians of %d runs)\n\n", o.Runs);
  PrintHeader();
  const std::vector<int32_t> sizes =
      o.Quick ? std::vector<int32_t>{1000, 10000} : std::vector<int32_t>{1000, 10000, 100000};
  for (TBaseType type : {btSquish, btJam, btMSG}) {
    for (int32_t size : sizes) {
      // *.MSG numbers and its last-read marks are 16-bit, and the number
      // table ends at 61,439: the largest *.MSG area is 60,000 messages.
      const int32_t messages = type == btMSG ? std::min(size, 60000) : size;
      // The first character of the format name keeps the folders apart: S1000, J1000 and *1000 for
      // a thousand messages.
      const std::string folder = root + "/" + FormatName(type)[0] + std::to_string(messages);
      std::string where = folder;
      if (type != btMSG) {
        MakeFolder(folder);
        where += "/area";
      }
      std::fprintf(stderr, "zebbench: %s base of %d messages\n", FormatName(type), messages);
      const TBenchBase base = MakeBase(type, type == btMSG ? folder : where, messages);
      // Written back before measuring, so no check waits for the disk.
      ::sync();
      // Only the last-read mark changes between the two rows; the base is built once. 90 leaves
      // the last tenth unread, and 0 makes the whole area new.
      for (int percent : {90, 0}) {
        // The product is taken in 64 bits before dividing: 60,000 * 90 / 100 = 54,000.
        const int32_t mark = static_cast<int32_t>(int64_t{messages} * percent / 100);
        SetLastReadMark(base, mark);
        const TComparison c = Compare(
            o.Runs, [&] { return CheckOnce(base); }, [&] { return BaselineCount(base); });
        const int32_t expected = ExpectedNewCount(base, mark);
        // Stable is needed as well as the right count, because Count comes from the first run only
        // and a later wrong one would not show in it.
        const bool ok = c.Zeb.Stable && c.Base.Stable && c.Zeb.Count == expected && c.Base.Count == expected;
        PrintRow(FormatName(type), std::to_string(messages), std::to_string(percent) + "%", c, base.IndexBytes(), ok);
      }
      RemoveTree(folder);
    }
  }
}

// bases, marks and the global Areas list run in parallel: entry i of each belongs to the same
// area, and the check after the scans depends on that.
void MixedScan(const TOptions& o, const std::string& root) {
  const int perFormat = o.Quick ? 10 : 100;
  const int32_t messages = 5000;
  // A scan covers many areas, so a third of the runs is enough: 15 gives 5, and never fewer than
  // 3.
  const int runs = std::max(3, o.Quick ? 3 : o.Runs / 3);
  std::fprintf(stderr, "zebbench: mixed set of %d areas of %d messages\n", 3 * perFormat, messages);
  // Bases of one format share a folder, as a sysop usually keeps them.
  std::vector<TBenchBase> bases;
  std::vector<int32_t> marks;
  const std::string mixed = root + "/mixed";
  MakeFolder(mixed);
  for (TBaseType type : {btSquish, btJam, btMSG}) {
    const std::string folder = mixed + "/" + (type == btSquish ? "squish" : type == btJam ? "jam" : "msg");
    MakeFolder(folder);
    for (int i = 0; i < perFormat; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/area%03d", i);
      bases.push_back(MakeBase(type, folder + name, messages));
      // Even areas are marked at 5,000 * 9 / 10 = 4,500 and odd ones at 0, so half of each format
      // has few new messages and half is all new.
      marks.push_back(i % 2 == 0 ? messages * 9 / 10 : 0);
      SetLastReadMark(bases.back(), marks.back());
    }
  }
  ::sync();
  int64_t largestIndex = 0;
  int32_t expectedTotal = 0;
  {
    // The block ends before the scans start: scan takes the same mutex itself, and a std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Clear();
    for (size_t i = 0; i < bases.size(); ++i) {
      Areas.Append("AREA" + std::to_string(i),
                   std::make_unique<TArea>("AREA" + std::to_string(i), bases[i].Type, bases[i].AreaPath()));
      largestIndex = std::max(largestIndex, bases[i].IndexBytes());
      expectedTotal += ExpectedNewCount(bases[i], marks[i]);
    }
  }
  bool countsOk = true;
  // A scan as the scanner thread runs it, without the 250 ms it keeps the
  // scanning icon up.
  auto scan = [&]() -> int32_t {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    // The total is compared with expectedTotal after one pass over the areas, so each scan has to
    // start from zero.
    ResetTotal();
    for (int i = 0; i < Areas.Count(); ++i) CheckArea(Areas.At(i));
    return GetTotal();
  };
  // Goes straight to the bases without the area list, so it needs no lock and pays nothing for the
  // library's bookkeeping.
  auto baseline = [&]() -> int32_t {
    int32_t total = 0;
    for (const TBenchBase& b : bases) total += BaselineCount(b);
    return total;
  };
  const TComparison c = Compare(runs, scan, baseline);
  {
    // The areas still hold the counts of the last scan. They are compared one by one, since two
    // wrong counts that cancel out would leave the total right.
    std::lock_guard<std::mutex> lock(AreaListMutex);
    for (int i = 0; i < Areas.Count(); ++i)
      countsOk = countsOk &&
                 Areas.At(i).NewCount == ExpectedNewCount(bases[static_cast<size_t>(i)], marks[static_cast<size_t>(i)]);
    // The list is emptied before the files its areas point to are removed.
    Areas.Clear();
  }
  std::printf(
      "\n## Whole scan of %d areas of %d messages (%d per format, marks at 90%% and 0 in turn; medians of %d runs)\n\n",
      3 * perFormat, messages, perFormat, runs);
  PrintHeader();
  // The index column shows the largest single index, not the sum, to be set against the heap peak
  // of the scan.
  PrintRow("mixed", std::to_string(3 * perFormat) + "x" + std::to_string(messages), "90%/0", c, largestIndex,
           countsOk && c.Zeb.Count == expectedTotal && c.Base.Count == expectedTotal);
  std::printf("\nWhole scan: %.1f ms wall, %.1f ms CPU; baseline %.1f ms wall, %.1f ms CPU (%.2fx wall).\n", c.Zeb.Wall,
              c.Zeb.Cpu, c.Base.Wall, c.Base.Cpu, Ratio(c.Zeb.Wall, c.Base.Wall));
  // A double, so that the calls per check keep their fraction: 3,150 calls over 300 areas would be
  // 10.5.
  const double areas = 3.0 * perFormat;
  std::printf(
      "System calls per scan: Zeb %llu (%llu reads, %llu seeks, %llu opens, %llu stats, %llu other), %.1f per"
      " check; baseline %llu, %.1f per area.\n",
      (unsigned long long)c.Zeb.Sys.Total(), (unsigned long long)c.Zeb.Sys.Reads, (unsigned long long)c.Zeb.Sys.Seeks,
      (unsigned long long)c.Zeb.Sys.Opens, (unsigned long long)c.Zeb.Sys.Stats, (unsigned long long)c.Zeb.Sys.Others,
      c.Zeb.Sys.Total() / areas, (unsigned long long)c.Base.Sys.Total(), c.Base.Sys.Total() / areas);
  std::printf("Peak heap of a scan: %.1f KiB above what was held before it; largest index file %.1f KiB.\n",
              c.Zeb.Heap / 1024.0, largestIndex / 1024.0);
  std::fflush(stdout);
  RemoveTree(mixed);
}

// The system calls one check of an area may cost, for the area shapes the
// budgets are set on, against what the check costs and the baseline.
void Budgets(const TOptions& o, const std::string& root) {
  // Calls is the highest permitted total of one check, with every counted kind of call included,
  // not only reads.
  struct TBudget {
    TBaseType Type;
    int32_t Messages;
    int32_t Mark;
    uint64_t Calls;
  };
  const TBudget budgets[] = {
      {btSquish, 20000, 12345, 15},
      {btJam, 20000, 15000, 30},
      {btMSG, 250, 200, 10},
  };
  std::printf("\n## System-call budgets of one check (medians of %d runs)\n\n", o.Runs);
  std::printf(
      "| format | msgs | new | Zeb calls | budget | listings | base calls | Zeb wall ms | base wall ms | ok |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const TBudget& b : budgets) {
    const std::string folder = root + "/budget" + FormatName(b.Type)[0];
    MakeFolder(folder);
    // For *.MSG the name area is a folder inside the budget folder; for the other two it is the
    // path of the area's files.
    const TBenchBase base = MakeBase(b.Type, folder + "/area", b.Messages);
    SetLastReadMark(base, b.Mark);
    ::sync();
    const TComparison c = Compare(
        o.Runs, [&] { return CheckOnce(base); }, [&] { return BaselineCount(base); });
    const int32_t expected = ExpectedNewCount(base, b.Mark);
    // A *.MSG check opens its folder for each listing and the last-read
    // file once.
    const uint64_t listings = b.Type == btMSG ? c.Zeb.Sys.Opens - 1 : 0;
    // Both counts must be right before the call total matters. A *.MSG check has a second
    // condition: 2 opens mean 1 listing, and 3 opens would fail the row even within the budget.
    const bool ok = c.Zeb.Count == expected && c.Base.Count == expected && c.Zeb.Sys.Total() <= b.Calls &&
                    (b.Type != btMSG || listings == 1);
    std::printf("| %s | %d | %d | %llu | %llu | %llu | %llu | %.3f | %.3f | %s |\n", FormatName(b.Type), b.Messages,
                expected, (unsigned long long)c.Zeb.Sys.Total(), (unsigned long long)b.Calls,
                (unsigned long long)listings, (unsigned long long)c.Base.Sys.Total(), c.Zeb.Wall, c.Base.Wall,
                ok ? "yes" : "NO");
    std::fflush(stdout);
    RemoveTree(folder);
  }
  std::printf(
      "\nCalls are counted at the C library; the same budgets hold under strace in the budget_syscalls"
      " test.\n");
}

// --- goals: whole processes side by side ------------------------------------

// The folder of this program, where zebleast lives; zebscan is in ../tools.
std::string ProgramFolder() {
  // readlink adds no closing zero, so the string is built from the length it returns. If the link
  // cannot be read, the current folder is used. The result is the path up to its last slash, so it
  // does not depend on where the program was started from.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// Ok stays false if the process could not be started or waited for, was killed by a signal, or
// ended with a code other than 0. In the first two cases the times stay 0 too.
struct TProcessRun {
  double Wall = 0;
  double User = 0;
  double System = 0;
  bool Ok = false;
};

// Runs argv with its output discarded; wall time and the child's CPU.
TProcessRun RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  TProcessRun r;
  std::fflush(stdout);
  std::fflush(stderr);
  const double before = WallMs();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  rusage u{};
  if (::wait4(pid, &status, 0, &u) != pid) return r;
  r.Wall = WallMs() - before;
  r.User = u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3;
  r.System = u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void PrintGoal(const char* what, double zeb, double least, double goal) {
  const double ratio = Ratio(zeb, least);
  std::printf("| %s | %.1f | %.1f | %.2f | %.2f | %s |\n", what, zeb, least, ratio, goal, ratio <= goal ? "yes" : "NO");
}

// zebscan and the floor counter over one configuration, in turn: the
// wall-time goal, then the CPU times beside it.
void CompareScans(const std::string& scan, const std::string& least, const std::string& config, int runs,
                  const std::string& what, double goal) {
  std::vector<double> zw, zu, zs, lw, lu, ls;
  RunProcess({scan, "--config", config});
  RunProcess({least, "--config", config});
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    const TProcessRun z = RunProcess({scan, "--config", config});
    const TProcessRun l = RunProcess({least, "--config", config});
    ok = ok && z.Ok && l.Ok;
    zw.push_back(z.Wall);
    zu.push_back(z.User);
    zs.push_back(z.System);
    lw.push_back(l.Wall);
    lu.push_back(l.User);
    ls.push_back(l.System);
  }
  PrintGoal((what + ", zebscan vs zebfloor, wall ms").c_str(), Median(zw), Median(lw), goal);
  std::printf("| %s, user CPU ms | %.1f | %.1f | %.2f | | |\n", what.c_str(), Median(zu), Median(lu),
              Ratio(Median(zu), Median(lu)));
  std::printf("| %s, system CPU ms | %.1f | %.1f | %.2f | | |\n", what.c_str(), Median(zs), Median(ls),
              Ratio(Median(zs), Median(ls)));
  if (!ok) std::printf("| (a run of zebscan or zebfloor failed) | | | | | NO |\n");
  std::fflush(stdout);
}

void Goals(const TOptions& o, const std::string& root) {
  const std::string bin = ProgramFolder();
  const std::string scan = bin + "/../tools/zebscan";
  const std::string least = bin + "/zebleast";
  const std::string floor = bin + "/zebfloor";
  const int runs = std::max(3, o.Runs);
  std::printf("\n## Goals (medians of %d alternating runs)\n\n", runs);
  std::printf("| what | Zeb | least work | ratio | goal | ok |\n|---|---:|---:|---:|---:|---|\n");
  if (::access(scan.c_str(), X_OK) == 0 && ::access(least.c_str(), X_OK) == 0 && ::access(floor.c_str(), X_OK) == 0) {
    const std::string set = root + "/goals-mixed";
    std::fprintf(stderr, "zebbench: 600 areas for zebscan and zebleast\n");
    const TProcessRun made = RunProcess({least, "--make", set, "mixed", "200"});
    const std::string config = set + "/zeb.ctl";
    if (made.Ok) {
      ::sync();
      CompareScans(scan, floor, config, runs, "600-area scan", 1.15);
    }
    RemoveTree(set);
    // Realistic sets: distinct small areas, as most users watch.
    const std::vector<int> sizes = o.Quick ? std::vector<int>{60, 600} : std::vector<int>{60, 600, 6000, 30000};
    for (const int areas : sizes) {
      const std::string small = root + "/goals-small";
      std::fprintf(stderr, "zebbench: %d small areas for zebscan and zebleast\n", areas);
      if (RunProcess({least, "--make", small, "small", std::to_string(areas)}).Ok) {
        ::sync();
        CompareScans(scan, floor, small + "/zeb.ctl", runs, std::to_string(areas) + " small areas", 1.25);
      }
      RemoveTree(small);
    }
  } else {
    std::printf("| scans: zebscan, zebleast or zebfloor not built in %s | | | | | NO |\n", bin.c_str());
  }
  std::fflush(stdout);
  const int32_t messages = o.Quick ? 100000 : 1000000;
  const std::string folder = root + "/goals-jam";
  MakeFolder(folder);
  std::fprintf(stderr, "zebbench: JAM base of %d messages\n", messages);
  const TBenchBase base = MakeJamBase(folder + "/area", messages);
  SetLastReadMark(base, 0);
  ::sync();
  const TComparison c = Compare(
      runs, [&] { return CheckOnce(base); }, [&] { return BaselineCount(base); });
  const int32_t expected = ExpectedNewCount(base, 0);
  const std::string what = "JAM " + std::to_string(messages) + " messages all new, CheckArea vs baseline";
  PrintGoal((what + ", wall ms").c_str(), c.Zeb.Wall, c.Base.Wall, 2.0);
  PrintGoal((what + ", CPU ms").c_str(), c.Zeb.Cpu, c.Base.Cpu, 2.0);
  if (c.Zeb.Count != expected || c.Base.Count != expected)
    std::printf("| (JAM count %d, baseline %d, expected %d) | | | | | NO |\n", c.Zeb.Count, c.Base.Count, expected);
  std::fflush(stdout);
  RemoveTree(folder);
}

// The bases a check opened, counted at the opener.
int64_t basesOpened = 0;
// Counts before opening, so a failed attempt is included too. OpenBase does the work, which leaves
// the check behaving as it does without the counter.
bool CountingOpener(TMessageBasePtr& base, const TStr255& id) {
  ++basesOpened;
  return OpenBase(base, id);
}

// A scan of 600 areas in which nothing changed since the scan before: every
// area keeps its count from the stamps of its files, without its base
// being opened.
void UnchangedScan(const TOptions& o, const std::string& root) {
  const int perFormat = o.Quick ? 20 : 200;
  const int32_t messages = 500;
  const int runs = std::max(3, o.Runs);
  std::fprintf(stderr, "zebbench: %d unchanged areas\n", 3 * perFormat);
  const std::string folder = root + "/unchanged";
  MakeFolder(folder);
  std::vector<TBenchBase> bases;
  for (TBaseType type : {btSquish, btJam, btMSG}) {
    const std::string sub = folder + "/" + (type == btSquish ? "squish" : type == btJam ? "jam" : "msg");
    MakeFolder(sub);
    for (int i = 0; i < perFormat; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/area%03d", i);
      bases.push_back(MakeBase(type, sub + name, messages));
      SetLastReadMark(bases.back(), messages / 2);
    }
  }
  ::sync();
  // Bases as a tosser leaves them: last written more than a moment ago (a
  // file written in the last two seconds is always counted again).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Clear();
    for (size_t i = 0; i < bases.size(); ++i)
      Areas.Append("AREA" + std::to_string(i),
                   std::make_unique<TArea>("AREA" + std::to_string(i), bases[i].Type, bases[i].AreaPath()));
  }
  Core().Opener = CountingOpener;
  auto scan = [&]() -> int32_t {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ResetTotal();
    for (int i = 0; i < Areas.Count(); ++i) CheckArea(Areas.At(i));
    return GetTotal();
  };
  basesOpened = 0;
  const TSample first = Measure(scan);
  const int64_t firstOpened = basesOpened;
  std::vector<TSample> samples;
  samples.reserve(static_cast<size_t>(std::max(runs, 0)));
  basesOpened = 0;
  for (int r = 0; r < runs; ++r) samples.push_back(Measure(scan));
  const int64_t opened = basesOpened;
  Core().Opener = OpenBase;
  const TFigures again = Summarise(samples);
  size_t files = 0;
  bool countsOk = true;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    for (int i = 0; i < Areas.Count(); ++i) {
      files += Areas.At(i).Stamp.FileCount;
      countsOk = countsOk && Areas.At(i).NewCount == ExpectedNewCount(bases[static_cast<size_t>(i)], messages / 2);
    }
    Areas.Clear();
  }
  std::printf("\n## Scan of %d areas with nothing changed (%d per format, %d messages each; medians of %d runs)\n\n",
              3 * perFormat, perFormat, messages, runs);
  std::printf("| scan | wall ms | CPU ms | bases opened | opens | stats | reads | other calls | counts right |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
  std::printf("| first (counts every area) | %.1f | %.1f | %lld | %llu | %llu | %llu | %llu | %s |\n", first.Wall,
              first.Cpu, static_cast<long long>(firstOpened), (unsigned long long)first.Sys.Opens,
              (unsigned long long)first.Sys.Stats, (unsigned long long)first.Sys.Reads,
              (unsigned long long)first.Sys.Others + first.Sys.Seeks, first.Count > 0 ? "yes" : "NO");
  std::printf("| again, nothing changed | %.1f | %.1f | %.1f | %llu | %llu | %llu | %llu | %s |\n", again.Wall,
              again.Cpu, static_cast<double>(opened) / runs, (unsigned long long)again.Sys.Opens,
              (unsigned long long)again.Sys.Stats, (unsigned long long)again.Sys.Reads,
              (unsigned long long)again.Sys.Others + again.Sys.Seeks,
              countsOk && again.Count == first.Count ? "yes" : "NO");
  std::printf(
      "\nFiles the counts read: %zu; stat calls per file in a scan with nothing changed: %.2f (goal: at most 1);"
      " bases opened: %.1f (goal: 0).\n",
      files, files ? static_cast<double>(again.Sys.Stats) / static_cast<double>(files) : 0.0,
      static_cast<double>(opened) / runs);
  std::fflush(stdout);
  RemoveTree(folder);
}

void IdleCost(const TOptions& o) {
  ResetCommonState();
  Core().Settings.Change([](TSettings& s) { s.CheckingInterval = 60; });
  StartScannerThread(Core());
  // Let the first scan (of no areas, held up for 250 ms) pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  rusage before;
  getrusage(RUSAGE_SELF, &before);
  const double cpuBefore = ProcessCpuMs();
  const double wallBefore = WallMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(o.IdleSeconds * 1000)));
  const double cpu = ProcessCpuMs() - cpuBefore;
  const double wall = WallMs() - wallBefore;
  rusage after;
  getrusage(RUSAGE_SELF, &after);
  RunExitHandshake();
  const double perMinute = 60000.0 / wall;
  std::printf("\n## Idle cost (scanner thread waiting, empty area list, %.0f s measured)\n\n", wall / 1000);
  std::printf("CPU while idle: %.3f ms per minute (%.5f%% of one core); %.0f voluntary context switches per minute.\n",
              cpu * perMinute, cpu / wall * 100, (after.ru_nvcsw - before.ru_nvcsw) * perMinute);
  std::fflush(stdout);
}

// Builds one base and checks it over and over, for a profiler to watch.
void ProfileOne(const std::string& root, const std::string& format, int32_t messages, int percent, int repeats) {
  // Any name other than jam or msg selects Squish, and the line printed at the end shows which
  // format was used.
  const TBaseType type = format == "jam" ? btJam : format == "msg" ? btMSG : btSquish;
  const std::string folder = root + "/profile";
  if (type != btMSG) MakeFolder(folder);
  const TBenchBase base = MakeBase(type, type == btMSG ? folder : folder + "/area", messages);
  SetLastReadMark(base, static_cast<int32_t>(int64_t{messages} * percent / 100));
  ::sync();
  const double before = WallMs();
  int64_t total = 0;
  // CheckOnce makes a new TArea for each round, so every round does a full count, and a correct
  // total is repeats times the count of one check.
  for (int i = 0; i < repeats; ++i) total += CheckOnce(base);
  std::printf("%d checks of a %s base of %d messages, mark at %d%%: %.4f ms each, %lld new in all\n", repeats,
              FormatName(type), messages, percent, (WallMs() - before) / repeats, static_cast<long long>(total));
}

void Usage() {
  // Does not return. The value lambda in main depends on that: it goes on to read the next
  // argument right after its call to Usage.
  std::fprintf(stderr,
               "usage: zebbench [--quick] [--runs N] [--dir FOLDER] [--idle SECONDS] [--keep] [--no-single] "
               "[--no-budgets] [--no-mixed] [--no-unchanged] [--no-idle] [--no-goals] [--goals-only]\n"
               "       zebbench --profile squish|jam|msg MESSAGES PERCENT REPEATS\n");
  std::exit(2);
}

}  // namespace

// Options take effect from left to right, so a later one wins: --quick --runs 20 measures 20 runs,
// while --runs 20 --quick goes back to 5.
int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own index forward, so the value is not taken for an option on the next
    // round. A missing value ends the program with the usage text.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--quick") {
      o.Quick = true;
      o.Runs = 5;
      o.IdleSeconds = 2;
    } else if (a == "--runs") {
      // Text that is not a number reads as 0 and becomes 1, because Median and Summarise need at
      // least one run.
      o.Runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--dir") {
      o.Dir = value();
    } else if (a == "--idle") {
      // At least one second, so the wall time IdleCost divides by is never close to zero.
      o.IdleSeconds = std::max(1.0, std::atof(value().c_str()));
    } else if (a == "--keep") {
      o.Keep = true;
    } else if (a == "--no-single") {
      o.Single = false;
    } else if (a == "--no-mixed") {
      o.Mixed = false;
    } else if (a == "--no-budgets") {
      o.Budgets = false;
    } else if (a == "--no-unchanged") {
      o.Unchanged = false;
    } else if (a == "--no-idle") {
      o.Idle = false;
    } else if (a == "--no-goals") {
      o.Goals = false;
    } else if (a == "--goals-only") {
      // Turns the other sections off and leaves Goals as it stands, so an added --no-goals would
      // leave nothing to run.
      o.Single = o.Budgets = o.Mixed = o.Unchanged = o.Idle = false;
    } else if (a == "--profile") {
      // The profile runs as soon as it is met and then ends the program. --dir and --keep
      // therefore have to come before it, and anything after its four values is never looked at.
      const std::string format = value();
      const int32_t messages = std::atoi(value().c_str());
      const int percent = std::atoi(value().c_str());
      const int repeats = std::max(1, std::atoi(value().c_str()));
      InstallStreams();
      const std::string root = MakeRoot(o);
      ProfileOne(root, format, messages, percent, repeats);
      if (!o.Keep) RemoveTree(root);
      return 0;
    } else {
      Usage();
    }
  }
  InstallStreams();
  const std::string root = MakeRoot(o);
  std::printf(
      "# zebbench\n\nBases in %s. Times in ms; system calls counted per check as reads (read, pread, getdents64),"
      " seeks (lseek), opens (open, opendir) and stats; calls: every counted file system call of the check"
      " (those and close, fcntl, writes);"
      " heap: peak above what was held before the check.\n",
      root.c_str());
  // IdleCost comes last because it is the only section that starts the scanner thread; the
  // sections before it measure with no such thread at work on the shared area list and total.
  if (o.Single) SingleAreas(o, root);
  if (o.Budgets) Budgets(o, root);
  if (o.Mixed) MixedScan(o, root);
  if (o.Unchanged) UnchangedScan(o, root);
  if (o.Goals) Goals(o, root);
  if (o.Idle) IdleCost(o);
  if (!o.Keep) RemoveTree(root);
  return 0;
}
