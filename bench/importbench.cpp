// importbench: what one import costs, on a large real-looking fidoconfig
// and on the hostile ones (an include chain 10,000 deep, a 200 GB sparse
// include, diamond includes 25 levels deep, a variable doubling on every
// line, long patterns). Each import runs in a child process of its own
// under a 4 GB address-space limit; the program prints its wall time, CPU
// time, peak resident memory and result. A program, not a test.
//
//   importbench [--runs N] [--keep]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/zebimport.h"
#include "twComnD3.h"

namespace {

// The monotonic clock cannot be set back, so a difference of two readings is never negative; a
// single reading means nothing by itself.
double WallMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// An empty text still leaves an empty file behind, which MakeCases relies on for c10000 and for
// huge.
void Write(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// Space for the whole result is reserved once, so the 250,000 appends for the grow case never copy
// what is already built.
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct TCase {
  std::string Name;
  std::string Config;
};

// A node's configuration: 4,999 areas of all three types in 8 files, with
// variables, conditions, defaults and continued lines.
TCase NodeConfig(const std::string& dir) {
  std::string main = "set base=" + dir + "/msgb\nAddress 2:5020/999\nSysop Joe Point\n";
  main += "NetmailArea NETMAIL [base]/netmail -b Squish\nBadArea BAD [base]/bad\nDupeArea DUPE [base]/dupe\n";
  for (int f = 0; f < 7; ++f) {
    // Even-numbered files default to Squish and odd ones to Jam. Within a file every fiftieth area
    // sits inside a condition, and every seventh carries its own -b Msg on a continued line;
    // numbers 0, 350 and 700 have both.
    std::string part = f % 2 ? "EchoAreaDefaults -b Jam\n" : "EchoAreaDefaults -b Squish\n";
    for (int i = 0; i < 714; ++i) {
      const std::string tag = "AREA" + std::to_string(f) + "." + std::to_string(i);
      if (i % 50 == 0) part += "if [module] !~ hpt*\n";
      part += "EchoArea " + tag + " [base]/" + tag + (i % 7 == 0 ? " \\\n  -b Msg" : "") + " 2:5020/1 2:5020/2\n";
      if (i % 50 == 0) part += "endif\n";
    }
    const std::string name = dir + "/areas" + std::to_string(f);
    Write(name, part);
    main += "include " + name + "\n";
  }
  Write(dir + "/node", main);
  return {"node, 4,999 areas in 8 files", dir + "/node"};
}

std::vector<TCase> MakeCases(const std::string& dir) {
  std::vector<TCase> cases;
  cases.push_back(NodeConfig(dir));

  // Each link declares an area and then includes the next one. The last, c9999, names c10000,
  // which is written empty below so that the chain ends at a file that exists.
  for (int i = 0; i < 10000; ++i)
    Write(dir + "/c" + std::to_string(i),
          "EchoArea T" + std::to_string(i) + " " + dir + "/t\ninclude " + dir + "/c" + std::to_string(i + 1) + "\n");
  Write(dir + "/c10000", "");
  cases.push_back({"include chain 10,000 deep", dir + "/c0"});

  Write(dir + "/huge", "");
  // Extending the file writes no data, so it takes almost no disk space. The ll suffix keeps the
  // shift out of 32-bit int, which 200 << 30 would overflow. Where the file system refuses such a
  // size, the case is left out.
  if (truncate((dir + "/huge").c_str(), 200ll << 30) == 0) {
    Write(dir + "/sparse", "include " + dir + "/huge\n");
    cases.push_back({"include of a 200 GB sparse file", dir + "/sparse"});
  }

  // Every level includes the next one twice, so 26 small files make 2^25 = 33,554,432 paths from
  // d0 to d25 for a reader that follows each include.
  for (int i = 0; i < 25; ++i) {
    const std::string next = "include " + dir + "/d" + std::to_string(i + 1) + "\n";
    Write(dir + "/d" + std::to_string(i), next + next);
  }
  Write(dir + "/d25", "EchoArea D " + dir + "/d\n");
  cases.push_back({"diamond includes, 25 levels", dir + "/d0"});

  // The value starts at 2 bytes and doubles on each line: 2,048 bytes after 10 lines, 2 GiB after
  // 30 if nothing stops it, so few of the 250,000 lines are needed to pass the child's memory
  // limit.
  Write(dir + "/grow", "set A=xx\n" + Repeat("set A=[A][A]\n", 250000));
  cases.push_back({"set A=[A][A], 3.3 MB of lines", dir + "/grow"});

  std::string patterns;
  const std::string text(60000, 'a');
  // The text holds no b, so a pattern ending in b cannot match, however the 127 stars are spread
  // over it. Length of a pattern: 2 * 127 + 1 = 255.
  for (int i = 0; i < 200; ++i)
    patterns +=
        "if " + text + " =~ " + Repeat("*a", 127) + "b\nEchoArea L" + std::to_string(i) + " " + dir + "/l\nendif\n";
  Write(dir + "/patterns", patterns);
  cases.push_back({"200 patterns of 255 bytes on 60,000-byte texts", dir + "/patterns"});
  return cases;
}

struct TFigures {
  double WallMs = 0;
  double CpuMs = 0;
  long PeakKiB = 0;
  std::string Result;
};

// The child does the import and sends its result line through a pipe; the parent reads it and
// collects the child's resource use. The wall time therefore includes the fork and the exit.
TFigures RunInChild(const std::string& config) {
  int fds[2];
  TFigures f;
  if (pipe(fds) != 0) return f;
  const double start = WallMs();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Set after the fork, so the limit binds the child alone and the parent can go on to the next
    // case.
    const rlimit limit{4ull << 30, 4ull << 30};
    setrlimit(RLIMIT_AS, &limit);
    const TImportResult r = ReadAreaConfig(config);
    std::string out = r.Ok ? std::to_string(r.CountNew()) + " areas, " + std::to_string(r.Warnings.size()) + " warnings"
                           : "error: " + r.Error.substr(r.Error.rfind(": ") + 2);
    // _exit leaves without flushing stdio, so output the parent had buffered before the fork is
    // not printed a second time by the child.
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  // The parent has to give up its own write end, or the read loop below would never see the end of
  // the pipe.
  close(fds[1]);
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) f.Result.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child; RUSAGE_CHILDREN would mix in the earlier ones.
  wait4(pid, &status, 0, &usage);
  f.WallMs = WallMs() - start;
  f.CpuMs =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  f.PeakKiB = usage.ru_maxrss;
  // A killed child may have sent nothing, so the signal number takes the place of the result.
  if (WIFSIGNALED(status)) f.Result = "killed by signal " + std::to_string(WTERMSIG(status));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else {
      std::fprintf(stderr, "usage: importbench [--runs N] [--keep]\n");
      return 2;
    }
  }
  InstallStreams();
  char tmpl[] = "/tmp/importbench-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = made;
  const std::vector<TCase> cases = MakeCases(dir);
  std::printf("%-48s %10s %10s %10s  %s\n", "configuration (median of runs)", "wall ms", "cpu ms", "peak KiB",
              "result");
  for (const TCase& c : cases) {
    std::vector<TFigures> all;
    all.reserve(static_cast<size_t>(std::max(runs, 0)));
    for (int r = 0; r < runs; ++r) all.push_back(RunInChild(c.Config));
    std::sort(all.begin(), all.end(), [](const TFigures& a, const TFigures& b) { return a.WallMs < b.WallMs; });
    const TFigures& m = all[all.size() / 2];
    long peak = 0;
    for (const TFigures& f : all) peak = std::max(peak, f.PeakKiB);
    std::printf("%-48s %10.1f %10.1f %10ld  %s\n", c.Name.c_str(), m.WallMs, m.CpuMs, peak, m.Result.c_str());
  }
  if (keep)
    std::printf("files kept in %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return 0;
}
