// zebmemory: what each watched area costs in memory. Writes area sets in a
// temporary folder and runs, for each, the tray program (offscreen),
// zebscan --follow and a one-shot zebscan over it; after the first scan
// it reads each one's resident size and prints the bytes per area above a
// run with no areas, beside the bytes of zeb.ctl text per area and the
// goals (the tray within 1 KB an area, and within twice the text). A
// program that prints figures, not a test.
//
// Sets of up to 100,000 areas are realistic: distinct echotags, each area
// its own small Squish base (hard links of one), 100 areas to a folder.
// A larger set is the largest zeb.ctl Zeb reads: one Path and Type line,
// then nothing but short Area lines sharing them.
//
//   zebmemory ZEB ZEBSCAN [--areas N[,N...]] [--dir FOLDER] [--keep]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchbases.h"

extern char** environ;

namespace {

struct TOptions {
  std::string Zeb;
  std::string Scan;
  std::vector<int64_t> Areas{600, 50000, 1491306};
  std::string Dir;
  bool Keep = false;
};

constexpr int64_t kRealisticLimit = 100000;
constexpr int64_t kTrayGoalBytes = 1024;

void Usage() {
  std::fprintf(stderr, "usage: zebmemory ZEB ZEBSCAN [--areas N[,N...]] [--dir FOLDER] [--keep]\n");
  std::exit(2);
}

void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) Fail(path);
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) Fail(path);
}

// Resident and peak resident size of a running process, in bytes.
bool ResidentOf(pid_t pid, int64_t& rss, int64_t& peak) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return false;
  char line[256];
  rss = peak = -1;
  while (std::fgets(line, sizeof line, f)) {
    long long kb = 0;
    if (std::sscanf(line, "VmRSS: %lld kB", &kb) == 1) rss = kb * 1024;
    if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) peak = kb * 1024;
  }
  std::fclose(f);
  return rss >= 0 && peak >= 0;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, int out,
            const std::vector<std::string>& env) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const std::string& e : env) envText.push_back(e);
  std::vector<char*> envp;
  envp.reserve(envText.size() + 1);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct TMemory {
  int64_t Rss = -1;
  int64_t Peak = -1;
};

// The tray: started in the set's folder, measured once the first scan's
// NewMailCommand has touched the mark file (the model base has new mail),
// and one second later.
TMemory Tray(const TOptions& o, const std::string& dir) {
  const std::string mark = dir + "/scanned";
  ::unlink(mark.c_str());
  MakeFolder(dir + "/runtime");
  ::chmod((dir + "/runtime").c_str(), 0700);
  const pid_t pid = Spawn({o.Zeb}, dir, -1, {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir + "/runtime"});
  TMemory m;
  if (pid < 0) return m;
  struct stat st;
  const auto start = std::chrono::steady_clock::now();
  while (::stat(mark.c_str(), &st) != 0 && std::chrono::steady_clock::now() - start < std::chrono::minutes(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ResidentOf(pid, m.Rss, m.Peak);
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
  return m;
}

// zebscan --follow: measured once its first report line has come.
TMemory Follow(const TOptions& o, const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) Fail("pipe");
  const pid_t pid = Spawn({o.Scan, "--config", dir + "/zeb.ctl", "--follow", "--format", "polybar"}, dir, fds[1], {});
  ::close(fds[1]);
  TMemory m;
  char c;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  if (pid > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ResidentOf(pid, m.Rss, m.Peak);
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  return m;
}

// One zebscan: its peak, as the system counts it for a finished child.
TMemory Once(const TOptions& o, const std::string& dir) {
  TMemory m;
  const pid_t pid = Spawn({o.Scan, "--config", dir + "/zeb.ctl"}, dir, -1, {});
  if (pid < 0) return m;
  int status;
  rusage use;
  if (::wait4(pid, &status, 0, &use) == pid) m.Rss = m.Peak = int64_t{use.ru_maxrss} * 1024;
  return m;
}

// The head every set shares: the scan marks its end through NewMailCommand.
std::string Head(const std::string& dir) {
  return "CheckingInterval 600\nNotify No\nNewMailCommand touch " + dir + "/scanned\n";
}

// A short distinct tag for area i: four characters of 62.
std::string ShortTag(int64_t i) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string tag(4, '0');
  for (int k = 3; k >= 0; --k, i /= 62) tag[static_cast<size_t>(k)] = digits[i % 62];
  return tag;
}

// Writes the set of areas into dir (fresh) and returns the size of its
// zeb.ctl.
int64_t MakeSet(const std::string& dir, int64_t areas, const TBenchBase& model) {
  MakeFolder(dir);
  std::string text = Head(dir);
  if (areas > kRealisticLimit) {
    text += "Path " + model.AreaPath() + "\nType Squish\n";
    for (int64_t i = 0; i < areas; ++i) text += "Area " + ShortTag(i) + "\n";
  } else {
    for (int64_t i = 0; i < areas; ++i) {
      char folder[64], name[64], tag[64];
      std::snprintf(folder, sizeof folder, "/echo%04lld", static_cast<long long>(i / 100));
      std::snprintf(name, sizeof name, "/area%06lld", static_cast<long long>(i));
      std::snprintf(tag, sizeof tag, "FIDO.ECHO.AREA%06lld", static_cast<long long>(i));
      if (i % 100 == 0) MakeFolder(dir + folder);
      const std::string stem = dir + folder + name;
      for (const char* ext : {".sqd", ".sqi", ".sql"})
        if (::link((model.Stem + ext).c_str(), (stem + ext).c_str()) != 0) Fail(stem + ext);
      text += std::string("Area ") + tag + "\nPath " + stem + ".sqd\nType Squish\n";
    }
  }
  WriteText(dir + "/zeb.ctl", text);
  return static_cast<int64_t>(text.size());
}

double PerArea(int64_t bytes, int64_t empty, int64_t areas) {
  return bytes < 0 || empty < 0 || areas <= 0 ? 0 : static_cast<double>(bytes - empty) / static_cast<double>(areas);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  TOptions o;
  o.Zeb = argv[1];
  o.Scan = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--areas" && i + 1 < argc) {
      o.Areas.clear();
      for (char* p = argv[++i]; *p;) {
        o.Areas.push_back(std::strtoll(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else if (a == "--dir" && i + 1 < argc) {
      o.Dir = argv[++i];
    } else if (a == "--keep") {
      o.Keep = true;
    } else {
      Usage();
    }
  }
  std::string root = o.Dir;
  if (root.empty()) {
    char pattern[] = "/tmp/zebmemory-XXXXXX";
    if (!::mkdtemp(pattern)) Fail("mkdtemp");
    root = pattern;
  } else {
    MakeFolder(root);
  }
  const TBenchBase model = MakeSquishBase(root + "/model", 10);
  SetLastReadMark(model, 5);

  const std::string emptyDir = root + "/empty";
  MakeFolder(emptyDir);
  WriteText(emptyDir + "/zeb.ctl", Head(emptyDir) + "Path " + model.AreaPath() + "\nType Squish\nArea ONE\n");
  const TMemory trayEmpty = Tray(o, emptyDir);
  const TMemory followEmpty = Follow(o, emptyDir);
  const TMemory onceEmpty = Once(o, emptyDir);
  std::printf(
      "Memory per area after the first scan, above a run with one area (tray %.1f MB, --follow %.1f MB,"
      " zebscan peak %.1f MB)\n",
      static_cast<double>(trayEmpty.Rss) / 1e6, static_cast<double>(followEmpty.Rss) / 1e6,
      static_cast<double>(onceEmpty.Peak) / 1e6);
  std::printf(
      "| areas | zeb.ctl bytes/area | tray bytes/area (goal <= %lld) | tray / text (goal <= 2) | tray MB |"
      " tray peak bytes/area | --follow bytes/area | zebscan peak bytes/area |\n",
      static_cast<long long>(kTrayGoalBytes));
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int64_t areas : o.Areas) {
    if (areas <= 0) continue;
    const std::string dir = root + "/set" + std::to_string(areas);
    const int64_t text = MakeSet(dir, areas, model);
    const TMemory tray = Tray(o, dir);
    const TMemory follow = Follow(o, dir);
    const TMemory once = Once(o, dir);
    const double textPerArea = static_cast<double>(text) / static_cast<double>(areas);
    const double trayPerArea = PerArea(tray.Rss, trayEmpty.Rss, areas);
    std::printf("| %lld | %.1f | %.0f %s | %.2f %s | %.1f | %.0f | %.0f | %.0f |\n", static_cast<long long>(areas),
                textPerArea, trayPerArea, trayPerArea <= static_cast<double>(kTrayGoalBytes) ? "(met)" : "(missed)",
                trayPerArea / textPerArea, trayPerArea <= 2 * textPerArea ? "(met)" : "(missed)",
                static_cast<double>(tray.Rss) / 1e6, PerArea(tray.Peak, trayEmpty.Peak, areas),
                PerArea(follow.Rss, followEmpty.Rss, areas), PerArea(once.Peak, onceEmpty.Peak, areas));
    std::fflush(stdout);
    if (!o.Keep) RemoveTree(dir);
  }
  if (!o.Keep) RemoveTree(root);
  return 0;
}
