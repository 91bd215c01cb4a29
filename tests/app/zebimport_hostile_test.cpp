// The importer on hostile configurations: each one is read in a child
// process under a 4 GB address-space limit and must end with a result (an
// error or the areas it could read), never a crash; pipes and devices
// named as files give an error at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/zebimport.h"
#include "testsupport.h"

namespace {

using testsupport::TTempDir;
using testsupport::WriteFileBytes;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The result in short: the error, or the count of areas to watch and of
// warnings with the first and the last of them.
std::string Summary(const TImportResult& r) {
  if (!r.Ok) return "error: " + r.Error;
  std::string out = std::to_string(r.CountNew()) + " areas, " + std::to_string(r.Warnings.size()) + " warnings";
  if (!r.Warnings.empty()) out += "\n" + r.Warnings.front();
  if (r.Warnings.size() > 1) out += "\n" + r.Warnings.back();
  return out;
}

// ReadAreaConfig in a child under the address-space limit (not under the
// address sanitizer, whose shadow memory alone is larger); its summary, or
// how the child died.
std::string ImportInChild(const std::string& fileName) {
  int fds[2];
  if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{4ull << 30, 4ull << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
#endif
    const std::string summary = Summary(ReadAreaConfig(fileName));
    for (size_t at = 0; at < summary.size();) {
      const ssize_t n = write(fds[1], summary.data() + at, summary.size() - at);
      if (n <= 0) _exit(4);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status));
  return out;
}

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct THostileCase {
  const char* Name;
  // Makes the files in the folder ("@" in texts) and returns the
  // configuration to read; empty to skip the case.
  std::string (*Make)(const TTempDir& dir);
  std::string Expected;  // "@" stands for the folder
};

void PrintTo(const THostileCase& c, std::ostream* os) { *os << c.Name; }

class ImportHostileTest : public ::testing::TestWithParam<THostileCase> {
 protected:
  TTempDir dir_;
};

TEST_P(ImportHostileTest, EndsWithAResult) {
  const THostileCase& c = GetParam();
  const std::string config = c.Make(dir_);
  if (config.empty()) GTEST_SKIP() << "the folder cannot hold the file";
  EXPECT_EQ(ImportInChild(config), Replace(c.Expected, "@", dir_.Path()));
}

const THostileCase kHostileCases[] = {
    {"AnIncludeChainTenThousandDeep",
     [](const TTempDir& dir) {
       for (int i = 0; i < 10000; ++i) {
         const std::string n = std::to_string(i);
         WriteFileBytes(dir.File("c" + n), "EchoArea T" + n + " " + dir.File("t" + n) + "\ninclude " +
                                               dir.File("c" + std::to_string(i + 1)) + "\n");
       }
       WriteFileBytes(dir.File("c10000"), "");
       return dir.File("c0");
     },
     "64 areas, 1 warnings\n@/c63 line 2: includes nested deeper than 64; @/c64 not read"},
    {"AnIncludeOfA200GBSparseFile",
     [](const TTempDir& dir) {
       WriteFileBytes(dir.File("huge"), "");
       if (truncate(dir.File("huge").c_str(), 200ll << 30) != 0) return std::string();
       WriteFileBytes(dir.File("config"), "EchoArea A " + dir.File("a") + "\ninclude " + dir.File("huge") + "\n");
       return dir.File("config");
     },
     "error: cannot read @/huge: larger than 16 MiB"},
    // Each file includes the next twice: 2^25 reads if every include were
    // read, but a file is read once, as the tosser reads it, and each
    // second include is a line the tosser refuses.
    {"DiamondIncludesTwentyFiveLevels",
     [](const TTempDir& dir) {
       for (int i = 0; i < 25; ++i) {
         const std::string next = "include " + dir.File("d" + std::to_string(i + 1)) + "\n";
         WriteFileBytes(dir.File("d" + std::to_string(i)), next + next);
       }
       WriteFileBytes(dir.File("d25"), "EchoArea D " + dir.File("d") + "\n");
       return dir.File("d0");
     },
     "1 areas, 25 warnings\n"
     "@/d24 line 2: hpt refuses this line: @/d25 is included a second time; not read again\n"
     "@/d0 line 2: hpt refuses this line: @/d1 is included a second time; not read again"},
    // Area groups no tag matches, thousands of them, tried by thousands of
    // echo areas: the comparisons are counted for the whole import.
    {"ManyGroupsTimesManyAreas",
     [](const TTempDir& dir) {
       std::string config;
       for (int i = 0; i < 3000; ++i) config += "AreaGroup G" + std::to_string(i) + " " + std::string(120, 'x') + "*\n";
       for (int i = 0; i < 3000; ++i) config += "EchoArea A" + std::to_string(i) + " " + dir.File("a") + "\n";
       WriteFileBytes(dir.File("config"), config);
       return dir.File("config");
     },
     "error: @/config line 3712: area groups take more than 256 MiB of pattern matching in all"},
    // 3.3 MB of lines doubling a variable: the text the variables give is
    // counted for the whole import, not cut line by line only.
    {"AVariableDoublingOnEveryLine",
     [](const TTempDir& dir) {
       WriteFileBytes(dir.File("config"),
                      "set A=xx\n" + Repeat("set A=[A][A]\n", 250000) + "EchoArea A " + dir.File("a") + "\n");
       return dir.File("config");
     },
     "error: @/config line 272: variables give more than 32 MiB of text in all"},
    // Patterns on 60,000-byte texts that a backtracking match takes
    // quadratic time over, and patterns too long to be matched at all.
    {"LongPatterns",
     [](const TTempDir& dir) {
       const std::string text(60000, 'a');
       const std::string pattern = Repeat("*a", 127) + "b";
       std::string config;
       for (int i = 0; i < 200; ++i)
         config += "if " + text + " =~ " + pattern + "\nEchoArea L" + std::to_string(i) + " " + dir.File("l") +
                   std::to_string(i) + "\nendif\n";
       config += "if aaaa =~ " + Repeat("a*", 5000) + "\nEchoArea LONG " + dir.File("long") + "\nendif\n";
       WriteFileBytes(dir.File("config"), config);
       return dir.File("config");
     },
     "200 areas, 1 warnings\n@/config line 601: a pattern longer than 255 bytes; the condition is taken as false"},
    {"AFifoAsAnInclude",
     [](const TTempDir& dir) {
       if (mkfifo(dir.File("fifo").c_str(), 0600) != 0) return std::string();
       WriteFileBytes(dir.File("config"), "include " + dir.File("fifo") + "\n");
       return dir.File("config");
     },
     "error: cannot read @/fifo: not a regular file"},
    {"AFifoAsTheConfiguration",
     [](const TTempDir& dir) {
       if (mkfifo(dir.File("fifo").c_str(), 0600) != 0) return std::string();
       return dir.File("fifo");
     },
     "error: cannot read @/fifo: not a regular file"},
    {"ADeviceAsAnInclude",
     [](const TTempDir& dir) {
       WriteFileBytes(dir.File("config"), "include /dev/zero\n");
       return dir.File("config");
     },
     "error: cannot read /dev/zero: not a regular file"},
    // Warnings are kept to a number; the rest are counted.
    {"ManyWarnings",
     [](const TTempDir& dir) {
       WriteFileBytes(dir.File("config"), Repeat("set\n", 150));
       return dir.File("config");
     },
     "0 areas, 101 warnings\n@/config line 1: set without a value\n50 more warnings not shown"},
};

INSTANTIATE_TEST_SUITE_P(Configs, ImportHostileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A name that turns from a regular file into a pipe and back while it is
// imported again and again: every import ends, with the file's area or
// with the pipe refused, never waiting on the pipe.
TEST(ImportHostile, AFileFlippingBetweenRegularAndFifoNeverHangs) {
  TTempDir dir;
  const std::string flip = dir.File("flip");
  WriteFileBytes(flip, "EchoArea F " + dir.File("f") + "\n");
  WriteFileBytes(dir.File("config"), "include " + flip + "\n");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; !stop; ++i) {
      const std::string next = dir.File(i % 2 ? "next.reg" : "next.fifo");
      if (i % 2)
        WriteFileBytes(next, "EchoArea F " + dir.File("f") + "\n");
      else if (mkfifo(next.c_str(), 0600) != 0)
        continue;
      rename(next.c_str(), flip.c_str());
    }
  });
  int read = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    const TImportResult r = ReadAreaConfig(dir.File("config"));
    if (r.Ok && r.CountNew() == 1)
      ++read;
    else if (r.Error == "cannot read " + flip + ": not a regular file")
      ++refused;
    else
      ADD_FAILURE() << Summary(r);
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(read + refused, 300);
}

}  // namespace
