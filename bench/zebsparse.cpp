// zebsparse: what one area check costs over a Squish index that is mostly
// holes (a sparse file just under 2 GiB with three messages at its start),
// and what it gives for an index of 2 GiB and more. Prints the count, the
// time and the peak memory the check added. A program, not a test.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchbases.h"
#include "core/zebcommon.h"
#include "twComnD3.h"

namespace {

long PeakKb() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

void Check(const char* what, const std::string& stem, int64_t indexSize) {
  if (::truncate((stem + ".sqi").c_str(), static_cast<off_t>(indexSize)) != 0) {
    std::perror("truncate");
    std::exit(1);
  }
  const long before = PeakKb();
  const auto start = std::chrono::steady_clock::now();
  TArea area("AREA", btSquish, TStr255(stem + ".sqd"));
  CheckArea(area);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s count %3d  %8.1f ms  peak memory +%ld KiB\n", what, area.NewCount, ms, PeakKb() - before);
}

}  // namespace

int main() {
  InstallStreams();
  Core().KeepStamps = false;
  char folder[] = "/tmp/zebsparse-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string stem = std::string(folder) + "/area";
  MakeSquishBase(stem, 3);
  Check("index of 3 messages", stem, 36);
  Check("sparse index of 2 GiB - 12 bytes", stem, (int64_t{2} << 30) - 12);
  Check("sparse index of 3 GiB", stem, int64_t{3} << 30);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
