// zebidle: what the real tray program costs at rest and how soon it tells
// of new mail. Builds a set of areas in a temporary folder, starts the
// given zeb there (on the display in $DISPLAY; bench/idle.sh makes one),
// and prints, for every thread of it, the wake-ups and the CPU time per
// minute while nothing changes; then the time from the end of a toss (a
// message written into a Squish or a JAM base, as a tosser does) to the
// start of NewMailCommand. With --mintray it measures a minimal Qt tray
// program the same way, for comparison. A program that prints figures, not
// a test.
//
// With --news one area has news, so that Zeb's icon blinks the whole time
// it is measured (what the blink costs at rest), and the minimal tray is
// measured blinking too. Then a stream of --stream messages --gap ms apart
// (how many counts and NewMailCommands it costs, and how soon the last
// comes), and --storm seconds of files of no area made and removed in a
// watched folder (Zeb's CPU for them). Each goal is printed beside its
// figure.
//
//   zebidle ZEB [--mintray PROGRAM] [--seconds N] [--areas N] [--interval S]
//               [--tosses N] [--news] [--stream N] [--gap MS] [--storm S]
//               [--dir FOLDER] [--keep]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchbases.h"
#include "core/zebcommon.h"
#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexsq.h"

extern char** environ;

namespace {

struct TOptions {
  std::string Zeb;
  std::string MinTray;
  int Seconds = 120;
  int Areas = 600;
  int Interval = 60;
  int Tosses = 10;
  bool News = false;
  int Stream = 30;
  int StreamGapMs = 200;
  int StormSeconds = 5;
  std::string Dir;
  bool Keep = false;
};

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// One thread as /proc tells of it.
struct TThread {
  std::string Name;
  uint64_t CpuNs = 0;     // schedstat: time on a CPU
  uint64_t Switches = 0;  // voluntary and involuntary context switches
};

std::map<int, TThread> Threads(pid_t pid) {
  std::map<int, TThread> out;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(task.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = task + "/" + e->d_name;
    TThread t;
    t.Name = ReadFile(dir + "/comm");
    if (!t.Name.empty() && t.Name.back() == '\n') t.Name.pop_back();
    t.CpuNs = std::strtoull(ReadFile(dir + "/schedstat").c_str(), nullptr, 10);
    const std::string status = ReadFile(dir + "/status");
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      const size_t at = status.find(key);
      if (at != std::string::npos) t.Switches += std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 10);
    }
    out[std::atoi(e->d_name)] = t;
  }
  closedir(d);
  return out;
}

// Wake-ups and CPU of every thread of pid over seconds, per minute; returns
// the CPU ms per minute of all of them.
double MeasureAtRest(const char* what, pid_t pid, int seconds) {
  const std::map<int, TThread> before = Threads(pid);
  const double start = NowMs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::map<int, TThread> after = Threads(pid);
  const double minutes = (NowMs() - start) / 60000.0;
  std::printf("\n## %s at rest: %.0f s measured\n\n", what, minutes * 60);
  std::printf("| thread | wake-ups per minute | CPU ms per minute |\n|---|---:|---:|\n");
  double wakes = 0;
  double cpu = 0;
  for (const auto& [tid, t] : after) {
    const auto b = before.find(tid);
    const TThread zero;
    const TThread& was = b != before.end() ? b->second : zero;
    const double w = static_cast<double>(t.Switches - was.Switches) / minutes;
    const double c = static_cast<double>(t.CpuNs - was.CpuNs) / 1e6 / minutes;
    wakes += w;
    cpu += c;
    std::printf("| %s (%d) | %.1f | %.3f |\n", t.Name.c_str(), tid, w, c);
  }
  std::printf("| all | %.1f | %.3f |\n", wakes, cpu);
  std::fflush(stdout);
  return cpu;
}

pid_t Start(const std::vector<std::string>& argv, const std::string& folder, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// Waits up to ms for NewMailCommand to touch its mark file; the time it
// did, or a negative number. Other changes in the folder are passed over.
double AwaitMark(int fd, double ms) {
  const double end = NowMs() + ms;
  alignas(inotify_event) char buf[4096];
  do {
    const ssize_t got = read(fd, buf, sizeof buf);
    for (ssize_t at = 0; got > 0 && at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, buf + at, sizeof event);
      const char* name = buf + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.len > 0 && std::strcmp(name, "newmail.mark") == 0) return NowMs();
    }
    if (got <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (NowMs() < end);
  return -1;
}

// Drops the events already queued: one touch of a new mark file gives two
// (its creation and its times), and a leftover must not pass for the next
// toss's command.
void DrainMarks(int fd) {
  alignas(inotify_event) char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

void Toss(TMessageBase& base, const std::string& stem) {
  if (!base.Open(TStr255(stem))) {
    std::fprintf(stderr, "zebidle: cannot open %s\n", stem.c_str());
    return;
  }
  base.CreateMessage();
  base.SetFrom("Uplink");
  base.SetTo("All");
  base.SetSubject("Tossed");
  base.WriteLine("Body");
  base.WriteMessage();
  base.CloseMessage();
  base.Close();
}

// The times of the events of one name on an inotify descriptor, read as
// they come (the kernel folds an event into an identical one not read yet,
// so they must not queue up).
struct TEventTimes {
  int Fd;
  const char* Name;
  uint32_t Mask;
  std::vector<double> Times;
};

// Reads the events of both until the time end (NowMs).
void Pump(TEventTimes& a, TEventTimes& b, double end) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const double now = NowMs();
    if (now >= end) break;
    pollfd fds[2] = {{a.Fd, POLLIN, 0}, {b.Fd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(end - now) + 1) <= 0) continue;
    for (TEventTimes* e : {&a, &b}) {
      ssize_t got;
      while ((got = read(e->Fd, buf, sizeof buf)) > 0) {
        const double at = NowMs();
        for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
          inotify_event event;
          std::memcpy(&event, buf + i, sizeof event);
          const char* name = buf + i + sizeof(inotify_event);
          i += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
          if (event.len > 0 && std::strcmp(name, e->Name) == 0 && (event.mask & e->Mask)) e->Times.push_back(at);
        }
      }
    }
  }
}

// A stream of messages into the Squish toss base, o.Stream of them at
// o.StreamGapMs: how many times Zeb counted the base (opens of its index
// other than the tosser's own) and ran NewMailCommand, and how soon after
// the last write the last of each came.
void Stream(const TOptions& o, const std::string& root, int mark) {
  const std::string stem = root + "/squish/toss";
  TEventTimes opens{inotify_init1(IN_NONBLOCK | IN_CLOEXEC), "toss.sqi", IN_OPEN, {}};
  TEventTimes marks{mark, "newmail.mark", IN_ATTRIB, {}};
  inotify_add_watch(opens.Fd, (root + "/squish").c_str(), IN_OPEN);
  // What one toss opens of the index, while Zeb's count of it is still to
  // come.
  Pump(opens, marks, NowMs() + 3000);
  opens.Times.clear();
  {
    TSquishBase base;
    Toss(base, stem);
  }
  Pump(opens, marks, NowMs() + 5);
  const size_t perToss = opens.Times.size();
  Pump(opens, marks, NowMs() + 3000);
  opens.Times.clear();
  marks.Times.clear();
  double lastWrite = 0;
  for (int i = 0; i < o.Stream; ++i) {
    const double next = NowMs() + o.StreamGapMs;
    TSquishBase base;
    Toss(base, stem);
    lastWrite = NowMs();
    Pump(opens, marks, next);
  }
  Pump(opens, marks, NowMs() + 3000);
  close(opens.Fd);
  const int counts = static_cast<int>(opens.Times.size()) - static_cast<int>(perToss) * o.Stream;
  const double lastOpen = opens.Times.empty() ? 0 : opens.Times.back() - lastWrite;
  const double lastCommand = marks.Times.empty() ? 0 : marks.Times.back() - lastWrite;
  const int commands = static_cast<int>(marks.Times.size());
  std::printf("\n## A stream of %d messages %d ms apart\n\n", o.Stream, o.StreamGapMs);
  std::printf("| what | figure | goal |\n|---|---:|---|\n");
  std::printf("| counts of the base | %d | at most 8 |\n", counts);
  std::printf("| NewMailCommand runs | %d | at most 8 |\n", commands);
  std::printf("| last count after the last write | %.0f ms | within 1,100 ms |\n", lastOpen);
  std::printf("| last NewMailCommand after the last write | %.0f ms | within 1,100 ms |\n", lastCommand);
  const bool met =
      counts >= 1 && counts <= 8 && commands >= 1 && commands <= 8 && lastOpen <= 1100 && lastCommand <= 1100;
  std::printf("\nGoal (at most 8 counts and commands, the last within 1.1 s of the last write): %s.\n",
              met ? "met" : "NOT met");
  std::fflush(stdout);
}

// Files of no area made and removed in a watched folder as fast as this
// program can for o.StormSeconds: Zeb's CPU for them, per second.
void Storm(const TOptions& o, const std::string& root, pid_t zeb) {
  const std::map<int, TThread> before = Threads(zeb);
  const double start = NowMs();
  long events = 0;
  while (NowMs() - start < o.StormSeconds * 1000.0) {
    for (int i = 0; i < 100; ++i) {
      const std::string name = root + "/squish/storm" + std::to_string(i) + ".tmp";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      ::unlink(name.c_str());
      events += 2;
    }
  }
  const double seconds = (NowMs() - start) / 1000.0;
  const std::map<int, TThread> after = Threads(zeb);
  double cpu = 0;
  double wakes = 0;
  for (const auto& [tid, t] : after) {
    const auto b = before.find(tid);
    if (b == before.end()) continue;
    cpu += static_cast<double>(t.CpuNs - b->second.CpuNs) / 1e6;
    wakes += static_cast<double>(t.Switches - b->second.Switches);
  }
  std::printf("\n## Files of no area made and removed in a watched folder\n\n");
  std::printf(
      "%.0f events a second for %.0f s: Zeb used %.1f ms CPU a second (%.1f%% of a core), %.0f wake-ups a "
      "second.\n",
      static_cast<double>(events) / seconds, seconds, cpu / seconds, cpu / seconds / 10, wakes / seconds);
  std::fflush(stdout);
}

void Usage() {
  std::fprintf(stderr,
               "usage: zebidle ZEB [--mintray PROGRAM] [--seconds N] [--areas N] [--interval S] [--tosses N] "
               "[--news] [--stream N] [--gap MS] [--storm S] [--dir FOLDER] [--keep]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--mintray") {
      o.MinTray = value();
    } else if (a == "--seconds") {
      o.Seconds = std::max(5, std::atoi(value().c_str()));
    } else if (a == "--areas") {
      o.Areas = std::max(3, std::atoi(value().c_str()));
    } else if (a == "--interval") {
      o.Interval = std::max(10, std::atoi(value().c_str()));
    } else if (a == "--tosses") {
      o.Tosses = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--stream") {
      o.Stream = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--gap") {
      o.StreamGapMs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--storm") {
      o.StormSeconds = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--dir") {
      o.Dir = value();
    } else if (a == "--news") {
      o.News = true;
    } else if (a == "--keep") {
      o.Keep = true;
    } else if (o.Zeb.empty() && a[0] != '-') {
      o.Zeb = a;
    } else {
      Usage();
    }
  }
  if (o.Zeb.empty()) Usage();
  // The programs start in the areas' folder.
  for (std::string* program : {&o.Zeb, &o.MinTray}) {
    if (program->empty()) continue;
    if (char* full = realpath(program->c_str(), nullptr)) {
      *program = full;
      std::free(full);
    }
  }
  InstallStreams();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (o.Dir.empty() ? std::string(tmp ? tmp : "/tmp") : o.Dir) + "/zebidle-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("zebidle: mkdtemp");
    return 2;
  }
  const std::string root = pattern;

  // The areas: a third of each format, and one Squish and one JAM base
  // that the tosses write.
  std::string config = "CheckingInterval " + std::to_string(o.Interval) +
                       "\nPopupBoxWidth 220\nPopupBoxHeight 150\nNewMailCommand touch newmail.mark\n";
  const int perFormat = (o.Areas - 2) / 3;
  for (TBaseType type : {btSquish, btJam, btMSG}) {
    const std::string folder = root + "/" + (type == btSquish ? "squish" : type == btJam ? "jam" : "msg");
    ::mkdir(folder.c_str(), 0777);
    for (int i = 0; i < perFormat; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/area%03d", i);
      const std::string stem = folder + name;
      TBenchBase b = type == btSquish ? MakeSquishBase(stem, 200)
                     : type == btJam  ? MakeJamBase(stem, 200)
                                      : MakeMsgBase(stem, 20);
      // Everything read: the icon stays still; with --news the first
      // Squish area keeps ten new messages and the icon blinks.
      const bool news = o.News && type == btSquish && i == 0;
      SetLastReadMark(b, type == btMSG ? 20 : news ? 190 : 200);
      config += "Area AREA" + std::to_string(config.size()) + "\nPath " + b.AreaPath() + "\nType " +
                BaseTypeKeyword(type) + "\n";
    }
  }
  {
    TSquishBase squish;
    squish.Create(TStr255(root + "/squish/toss"));
    squish.Close();
    TJamBase jam;
    jam.Create(TStr255(root + "/jam/toss"));
    jam.Close();
    config += "Area TOSS.SQUISH\nPath " + root + "/squish/toss.sqd\nType Squish\n";
    config += "Area TOSS.JAM\nPath " + root + "/jam/toss.jhr\nType Jam\n";
  }
  if (FILE* f = std::fopen((root + "/zeb.ctl").c_str(), "w")) {
    std::fputs(config.c_str(), f);
    std::fclose(f);
  }
  ::sync();
  // Bases last written more than a moment before the first scan, as a
  // tosser's usually are.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  const int mark = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(mark, root.c_str(), IN_CREATE | IN_ATTRIB);
  std::printf("# zebidle\n\n%d areas in %s, CheckingInterval %d; display %s.\n", 3 * perFormat + 2, root.c_str(),
              o.Interval, std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(none: offscreen)");
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t zeb = Start({o.Zeb}, root, root + "/zeb.err");
  if (zeb < 0) {
    std::fprintf(stderr, "zebidle: cannot start %s\n", o.Zeb.c_str());
    return 2;
  }
  // Time enough for the first scan; nothing is new, so the icon is still.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  double zebCpu = 0;
  if (o.News) {
    zebCpu = MeasureAtRest("Zeb (10 new messages: the icon blinks, nothing changing)", zeb, o.Seconds);
  } else {
    if (AwaitMark(mark, 1) >= 0) std::printf("\nNewMailCommand ran at start: the icon is not still.\n");
    MeasureAtRest("Zeb (still icon, nothing new, nothing changing)", zeb, o.Seconds);
  }

  if (o.Tosses > 0) {
    std::printf("\n## From the end of a toss to NewMailCommand\n\n| toss | into | ms |\n|---|---|---:|\n");
    std::vector<double> times;
    for (int i = 0; i < o.Tosses; ++i) {
      const bool squish = i % 2 == 0;
      DrainMarks(mark);
      double t0;
      if (squish) {
        TSquishBase base;
        Toss(base, root + "/squish/toss");
      } else {
        TJamBase base;
        Toss(base, root + "/jam/toss");
      }
      t0 = NowMs();
      const double t1 = AwaitMark(mark, 10000);
      if (t1 < 0) {
        std::printf("| %d | %s | none within 10 s |\n", i + 1, squish ? "Squish" : "JAM");
      } else {
        times.push_back(t1 - t0);
        std::printf("| %d | %s | %.0f |\n", i + 1, squish ? "Squish" : "JAM", t1 - t0);
      }
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    if (!times.empty()) {
      std::sort(times.begin(), times.end());
      std::printf("\nMedian %.0f ms, least %.0f ms, most %.0f ms (%zu of %d tosses told).\n", times[times.size() / 2],
                  times.front(), times.back(), times.size(), o.Tosses);
      std::printf("Goal: the first notice within 100 ms of the toss's last write: %s (most %.0f ms).\n",
                  times.size() == static_cast<size_t>(o.Tosses) && times.back() <= 100 ? "met" : "NOT met",
                  times.back());
    }
  }
  if (o.Stream > 0) Stream(o, root, mark);
  if (o.StormSeconds > 0) Storm(o, root, zeb);
  Stop(zeb);
  const std::string said = ReadFile(root + "/zeb.err");
  if (said.find("inotify") != std::string::npos || said.find("network or FUSE") != std::string::npos)
    std::printf("\nZeb said: %s", said.c_str());

  if (!o.MinTray.empty()) {
    const pid_t tray = Start({o.MinTray}, root, root + "/mintray.err");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double still = MeasureAtRest("The minimal Qt tray", tray, o.Seconds);
    Stop(tray);
    if (o.News) {
      const pid_t blinking = Start({o.MinTray, "--blink"}, root, root + "/mintray.err");
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const double blink = MeasureAtRest("The minimal Qt tray swapping two icons every 666 ms", blinking, o.Seconds);
      Stop(blinking);
      std::printf(
          "\n## The blink\n\n| | CPU ms per minute |\n|---|---:|\n| Zeb blinking | %.3f |\n"
          "| goal: 3x the minimal tray, still | %.3f |\n| the minimal tray swapping two icons | %.3f |\n"
          "\nZeb blinking is %.2fx the minimal tray that blinks the same way.\n",
          zebCpu, 3 * still, blink, blink > 0 ? zebCpu / blink : 0.0);
    }
  }
  close(mark);
  if (!o.Keep) RemoveTree(root);
  return 0;
}
