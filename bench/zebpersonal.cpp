// zebpersonal: what counting the mail to the user adds to the check of one
// area. For a Squish base of 20,000 messages (5,000 new, then all new), a
// JAM base of 20,000 with 5,000 new and a *.MSG folder of 250 files (50
// new, then all new), with one message in 1,000, one in 100 and then every
// message to the user, it runs the area check alternately without UserName
// (the plain count) and with it, and prints per check the system calls and
// the median time of both, and what the personal count adds.
//
//   zebpersonal [--runs N] [--dir FOLDER] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchbases.h"
#include "benchsys.h"
#include "core/zebcommon.h"
#include "twComnD3.h"

namespace {

struct TOptions {
  int Runs = 41;
  std::string Dir;
  bool Keep = false;
};

struct TSide {
  TSysCounts Calls;  // of the last check
  std::vector<double> Micros;
  int32_t Count = 0;
  int32_t Personal = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void CheckOnce(const TBenchBase& base, bool personal, TSide& side) {
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Core().Settings.Change([&](TSettings& s) { s.User.Name = personal ? kBenchUserName : ""; });
  }
  TArea area("BENCH", base.Type, TStr255(base.AreaPath()));
  const TSysCounts before = SysCountsNow();
  const auto start = std::chrono::steady_clock::now();
  CheckArea(area);
  const auto end = std::chrono::steady_clock::now();
  side.Calls = SysCountsNow() - before;
  side.Micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  side.Count = area.NewCount;
  side.Personal = area.PersonalCount;
}

void Measure(const char* name, const TBenchBase& base, const TOptions& o) {
  TSide plain, mine;
  // One of each first, so that both find the files in the page cache.
  CheckOnce(base, false, plain);
  CheckOnce(base, true, mine);
  plain.Micros.clear();
  mine.Micros.clear();
  for (int i = 0; i < o.Runs; ++i) {
    CheckOnce(base, i % 2 == 0, i % 2 == 0 ? mine : plain);
    CheckOnce(base, i % 2 != 0, i % 2 != 0 ? mine : plain);
  }
  const double tp = Median(plain.Micros);
  const double tm = Median(mine.Micros);
  const long long cp = static_cast<long long>(plain.Calls.Total());
  const long long cm = static_cast<long long>(mine.Calls.Total());
  std::printf("%-22s %6d %5d %9lld %9lld %+6lld %10.1f %10.1f %+7.1f%%\n", name, mine.Count, mine.Personal, cp, cm,
              cm - cp, tp, tm, tp > 0 ? (tm - tp) * 100.0 / tp : 0.0);
  std::printf(
      "%-22s %12s calls plain: %llu opens, %llu reads (%llu bytes), %llu stats, %llu other; "
      "personal: %llu opens, %llu reads (%llu bytes), %llu stats, %llu other\n",
      "", "", static_cast<unsigned long long>(plain.Calls.Opens), static_cast<unsigned long long>(plain.Calls.Reads),
      static_cast<unsigned long long>(plain.Calls.BytesRead),
      static_cast<unsigned long long>(plain.Calls.Stats) + plain.Calls.Seeks,
      static_cast<unsigned long long>(plain.Calls.Others), static_cast<unsigned long long>(mine.Calls.Opens),
      static_cast<unsigned long long>(mine.Calls.Reads), static_cast<unsigned long long>(mine.Calls.BytesRead),
      static_cast<unsigned long long>(mine.Calls.Stats) + mine.Calls.Seeks,
      static_cast<unsigned long long>(mine.Calls.Others));
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: zebpersonal [--runs N] [--dir FOLDER] [--keep]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      o.Runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      o.Dir = argv[++i];
    } else if (a == "--keep") {
      o.Keep = true;
    } else {
      Usage();
    }
  }
  InstallStreams();
  ResetCommonState();
  std::string parent = o.Dir;
  if (parent.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = parent + "/zebpersonal-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("zebpersonal: mkdtemp");
    return 2;
  }
  const std::string root = pattern;

  for (int32_t every : {1000, 100, 1}) {
    BenchToUserEvery = every;
    std::printf("\nMail to the user: 1 message in %d to \"%s\"; one area check, median of %d runs each\n", every,
                kBenchUserName, o.Runs);
    std::printf("%-22s %6s %5s %9s %9s %6s %10s %10s %8s\n", "base", "new", "to me", "calls", "calls+me", "extra",
                "us plain", "us +me", "extra");
    const std::string folder = root + "/" + std::to_string(every);
    const TBenchBase squish = MakeSquishBase(folder + "-area", 20000);
    SetLastReadMark(squish, 15000);
    Measure("Squish 20000, 5000 new", squish, o);
    SetLastReadMark(squish, 0);
    Measure("Squish 20000, all new", squish, o);
    const TBenchBase jam = MakeJamBase(folder + "-jam", 20000);
    SetLastReadMark(jam, 15000);
    Measure("JAM 20000, 5000 new", jam, o);
    const TBenchBase msg = MakeMsgBase(folder + "-msg", 250);
    SetLastReadMark(msg, 200);
    Measure("*.MSG 250, 50 new", msg, o);
    SetLastReadMark(msg, 0);
    Measure("*.MSG 250, all new", msg, o);
  }
  if (!o.Keep) RemoveTree(root);
  ResetCommonState();
  return 0;
}
