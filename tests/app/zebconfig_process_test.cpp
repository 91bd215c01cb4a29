// zeb.ctl between processes: a save killed at any moment leaves the old or
// the new area list, two saves at once both keep their areas, a reload
// racing a writer never takes half a file, and a FIFO in the file's place
// stops no program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "configlists.h"
#include "core/zebcommon.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

const std::string kDriver = ZEB_CONFIG_DRIVER;
const std::string kTools = std::string(ZEB_BINARY_DIR) + "/tools/";

// The driver as a child process; with a pipe, its standard output (one
// byte per finished save) comes to Output.
class TDriver {
 public:
  // ownGroup: the driver leads a process group of its own, as a program
  // started from a shell does, so that the group can be signalled.
  TDriver(const std::vector<std::string>& args, bool piped, bool ownGroup = false) {
    int fds[2] = {-1, -1};
    if (piped && pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ > 0 && ownGroup) setpgid(pid_, pid_);
    if (pid_ == 0) {
      if (ownGroup) setpgid(0, 0);
      if (piped) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
      }
      std::vector<char*> argv{const_cast<char*>(kDriver.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kDriver.c_str(), argv.data());
      _exit(127);
    }
    if (piped) {
      close(fds[1]);
      output_ = fds[0];
    }
  }
  ~TDriver() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (output_ >= 0) close(output_);
  }
  // Blocks until the driver has finished one more save.
  bool WaitForSave() {
    char c;
    return read(output_, &c, 1) == 1;
  }
  void Kill() { kill(pid_, SIGKILL); }
  // The signal to the driver's whole process group.
  void KillGroup(int signal) { kill(-pid_, signal); }
  // The exit status, or -1 when it did not exit.
  int Wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

class ConfigProcessTest : public TCoreFolderTest {
 protected:
  ConfigProcessTest() : TCoreFolderTest(&screen_) {}

  void SetUp() override {
    TCoreFolderTest::SetUp();
    if (!FileExists(kDriver)) GTEST_SKIP() << "no " << kDriver;
    // The journals of rewrites in place go to the test's own folder, for
    // this process and the drivers alike.
    setenv("XDG_STATE_HOME", dir_.File(".state").c_str(), 1);
  }

  // A folder with zeb.ctl holding the long list; on the in-place path a
  // hard link beside it makes every save rewrite the file in place.
  std::string MakeFile(const std::string& folder, bool inPlace) {
    mkdir(dir_.File(folder).c_str(), 0755);
    const std::string ctl = dir_.File(folder + "/zeb.ctl");
    ResetCommonState();
    configlists::SetAreas(configlists::LongList());
    EXPECT_TRUE(WriteConfig(ctl).Saved);
    if (inPlace) {
      EXPECT_EQ(link(ctl.c_str(), dir_.File(folder + "/backup.ctl").c_str()), 0);
    }
    return ctl;
  }

  // The file read as a fresh process would: the long or the short list and
  // no error box, or a failure naming what it held.
  ::testing::AssertionResult HoldsOneList(const std::string& ctl) {
    ResetCommonState();
    screen_.Boxes.clear();
    ReadConfig(ctl);
    return WholeList();
  }

  ::testing::AssertionResult WholeList() {
    const std::vector<std::string> tags = configlists::Tags();
    if (!screen_.Boxes.empty()) return ::testing::AssertionFailure() << "a box: " << screen_.Boxes[0];
    if (tags == configlists::LongList() || tags == configlists::ShortList()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tags.size() << " areas";
  }

  testsupport::TRecordingScreen screen_;
};

TEST_F(ConfigProcessTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewList) {
  std::mt19937 rng(20261222);
  for (const bool inPlace : {false, true}) {
    const std::string folder = inPlace ? "inplace" : "atomic";
    const std::string ctl = MakeFile(folder, inPlace);
    for (int round = 0; round < 200; ++round) {
      TDriver driver({"loop", ctl}, true);
      ASSERT_TRUE(driver.WaitForSave());
      usleep(static_cast<useconds_t>(rng() % 4000));
      driver.Kill();
      driver.Wait();
      ASSERT_TRUE(HoldsOneList(ctl)) << folder << " after kill " << round;
      if (inPlace) {
        ASSERT_EQ(ReadFileBytes(ctl), ReadFileBytes(dir_.File("inplace/backup.ctl")));
      }
    }
    // A kill may leave a new file that never got its name; nothing else.
    for (const std::string& name : ListDir(dir_.File(folder)))
      EXPECT_TRUE(name == "zeb.ctl" || name == "backup.ctl" || name.starts_with("zeb.ctl.tmp.")) << name;
  }
}

// Ctrl-C in a terminal, a logout or a service manager signals the whole
// process group, any child a save started included. Whatever the moment,
// the file holds the old or the new list once it is read again (a rewrite
// cut short is completed by that read), and stays one file with its link.
TEST_F(ConfigProcessTest, GroupSignalsAtAnyMomentOfAnInPlaceSaveLeaveTheOldOrTheNewList) {
  const int kSignals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};
  // 300 rounds each when ZEB_GROUP_KILL_ROUNDS says so; the big file's
  // rounds take about a second each, so by default it gets fewer.
  const char* roundsSet = std::getenv("ZEB_GROUP_KILL_ROUNDS");
  std::mt19937 rng(20270103);
  for (const size_t n : {size_t{3000}, size_t{100000}}) {
    const int rounds = roundsSet ? std::atoi(roundsSet) : n > 10000 ? 40 : 300;
    const std::string folder = "group" + std::to_string(n);
    mkdir(dir_.File(folder).c_str(), 0755);
    const std::string ctl = dir_.File(folder + "/zeb.ctl");
    const std::string backup = dir_.File(folder + "/backup.ctl");
    const std::vector<std::string> longList = configlists::Numbered(n), shortList = configlists::Numbered(n / 2);
    ResetCommonState();
    configlists::SetAreas(longList);
    ASSERT_TRUE(WriteConfig(ctl).Saved);
    ASSERT_EQ(link(ctl.c_str(), backup.c_str()), 0);
    // How long one save takes, so that the signals fall all over it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteConfig(ctl).Saved);
    const auto saveUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const uint32_t spread = static_cast<uint32_t>(2 * saveUs.count() + 1000);
    int cut = 0;
    // A slow build (the sanitizers) runs fewer rounds by default, within
    // the test's time limit.
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::seconds(80);
    int round = 0;
    for (; round < rounds && (roundsSet || round < 10 || std::chrono::steady_clock::now() < stopAt); ++round) {
      const int signal = kSignals[round % 4];
      {
        TDriver driver({"loop", ctl, "0", std::to_string(n)}, true, true);
        ASSERT_TRUE(driver.WaitForSave());
        usleep(rng() % spread);
        driver.KillGroup(signal);
        driver.Wait();
      }
      // A journal left behind is a rewrite the signal cut short.
      for (const std::string& name : ListDir(dir_.File(".state/zeb")))
        if (name.ends_with(".journal")) ++cut;
      ResetCommonState();
      screen_.Boxes.clear();
      ReadConfig(ctl);
      const std::vector<std::string> tags = configlists::Tags();
      ASSERT_TRUE(screen_.Boxes.empty()) << n << " areas, round " << round << ": " << screen_.Boxes[0];
      ASSERT_TRUE(tags == longList || tags == shortList)
          << n << " areas, round " << round << ", signal " << signal << ": " << tags.size() << " areas";
      ASSERT_EQ(ReadFileBytes(ctl), ReadFileBytes(backup)) << "the link was broken";
    }
    RecordProperty("journals_left_" + std::to_string(n), cut);
    RecordProperty("rounds_" + std::to_string(n), round);
  }
}

TEST_F(ConfigProcessTest, TwoSavesAtOnceLoseNothingEitherReportedSaved) {
  for (const bool inPlace : {false, true}) {
    const std::string folder = inPlace ? "inplace" : "atomic";
    const std::string ctl = MakeFile(folder, inPlace);
    std::vector<std::string> saved;
    for (int round = 0; round < 40; ++round) {
      const std::string a = "RACE." + std::to_string(round) + ".A", b = "RACE." + std::to_string(round) + ".B";
      TDriver first({"add", ctl, a}, false);
      TDriver second({"add", ctl, b}, false);
      if (first.Wait() == 0) saved.push_back(a);
      if (second.Wait() == 0) saved.push_back(b);
    }
    EXPECT_EQ(saved.size(), 80u) << folder;
    ResetCommonState();
    screen_.Boxes.clear();
    ReadConfig(ctl);
    EXPECT_TRUE(screen_.Boxes.empty());
    const std::vector<std::string> tags = configlists::Tags();
    EXPECT_EQ(tags.size(), configlists::LongList().size() + saved.size()) << folder;
    for (const std::string& tag : saved)
      EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << folder << ": " << tag << " was lost";
  }
}

TEST_F(ConfigProcessTest, AReloadRacingAWriterNeverTakesHalfAFile) {
  for (const bool inPlace : {false, true}) {
    const std::string folder = inPlace ? "inplace" : "atomic";
    const std::string ctl = MakeFile(folder, inPlace);
    ResetCommonState();
    ReadConfig(ctl);
    // The writer pauses between saves a little longer than a file must be
    // quiet to be taken, so that reloads fall before, during and after
    // them.
    TDriver driver({"loop", ctl, std::to_string((kSettleMs + 50) * 1000)}, true);
    ASSERT_TRUE(driver.WaitForSave());
    int taken = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      usleep(100);
      screen_.Boxes.clear();
      if (ReloadConfigIfChanged(ctl)) {
        ++taken;
        ASSERT_TRUE(WholeList()) << folder << " reload " << i;
      }
    }
    driver.Kill();
    driver.Wait();
    RecordProperty(folder + "_reloads_taken", taken);
  }
}

// An editor that writes in place in several steps (nano: truncate, then
// the text in pieces) races the reload: a reload takes only whole files,
// so no area ever vanishes and comes back as new mail.
TEST_F(ConfigProcessTest, AReloadNeverTakesTheHalfOfAFileAnEditorWritesInSteps) {
  const std::string ctl = MakeFile("nano", false);
  const std::string text = ReadFileBytes(ctl);
  ResetCommonState();
  ReadConfig(ctl);
  const char* secondsSet = std::getenv("ZEB_NANO_SECONDS");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secondsSet ? std::atoi(secondsSet) : 60);
  std::atomic<bool> stop{false};
  // Rounds in which the editor itself was held up (a loaded machine) for
  // longer than the quiet time between two of its writes: a reload may
  // then take what it wrote so far, as it would from an editor that hung.
  std::atomic<int> stalledRounds{0};
  std::atomic<int> roundsDone{0};
  std::thread editor([&] {
    std::mt19937 rng(20270104);
    while (!stop) {
      // Timed from before the truncation, which itself can take long on a
      // loaded disk.
      auto last = std::chrono::steady_clock::now();
      const int fd = open(ctl.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) return;
      bool stalled = false;
      const size_t third = text.size() / 3;
      for (size_t at = 0; at < text.size(); at += third) {
        if (at > 0) usleep(20000 + rng() % 130000);
        if (write(fd, text.data() + at, std::min(third, text.size() - at)) < 0) break;
        const auto now = std::chrono::steady_clock::now();
        stalled = stalled || now - last >= std::chrono::milliseconds(kSettleMs - 20);
        last = now;
      }
      close(fd);
      if (stalled) ++stalledRounds;
      ++roundsDone;
      usleep(rng() % 600000);
    }
  });
  int taken = 0;
  std::mt19937 rng(7);
  while (std::chrono::steady_clock::now() < end) {
    usleep(10000 + rng() % 40000);
    screen_.Boxes.clear();
    const int stalledBefore = stalledRounds;
    if (ReloadConfigIfChanged(ctl)) {
      ++taken;
      if (!WholeList()) {
        // The round in progress ends and says whether it stalled.
        const int round = roundsDone;
        for (int waited = 0; waited < 1000 && roundsDone == round; ++waited) usleep(10000);
        if (stalledRounds > stalledBefore) continue;
        stop = true;
        editor.join();
        FAIL() << "reload " << taken << ": " << WholeList().message();
      }
    }
  }
  stop = true;
  editor.join();
  RecordProperty("editor_stalled_rounds", stalledRounds.load());
  EXPECT_GT(taken, 0);
  RecordProperty("reloads_taken", taken);
}

// zeb.ctl is a FIFO nobody writes: every reader says so at once.
TEST_F(ConfigProcessTest, AFifoInTheFilesPlaceStopsNoProgram) {
  ASSERT_EQ(mkfifo("zeb.ctl", 0644), 0);
  ReadConfig();
  EXPECT_TRUE(FirstRun);
  WriteFileBytes("fido.cfg", "EchoArea TEST /var/spool/fido/test Squish\n");
  const struct {
    std::string Command;
    std::string Says;
  } cases[] = {
      {"zebscan --config zeb.ctl", "zebscan: cannot read the configuration file zeb.ctl: not a regular file\n"},
      {"zebscan", "zebscan: cannot read the configuration file zeb.ctl: not a regular file\n"},
      {"zebimport --config zeb.ctl fido.cfg", "zebimport: cannot read zeb.ctl: not a regular file\n"},
  };
  for (const auto& c : cases) {
    if (!FileExists(kTools + c.Command.substr(0, c.Command.find(' ')))) GTEST_SKIP() << "tools not built";
    std::string out;
    // timeout turns a hang into a failure instead of a stuck test.
    const int status = RunCommand("timeout 30 " + kTools + c.Command + " 2>&1", &out);
    EXPECT_EQ(status, 2) << c.Command << ": " << out;
    EXPECT_EQ(out, c.Says) << c.Command;
  }
  struct stat st;
  ASSERT_EQ(lstat("zeb.ctl", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
