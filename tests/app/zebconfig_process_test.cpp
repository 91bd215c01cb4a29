// zeb.ctl between processes: a save killed at any moment leaves the old or
// the new area list, two saves at once both keep their areas, a reload
// racing a writer never takes half a file, and a FIFO in the file's place
// stops no program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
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
  TDriver(const std::vector<std::string>& args, bool piped) {
    int fds[2] = {-1, -1};
    if (piped && pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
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
    // The writer pauses between saves, so that reloads fall before, during
    // and after them.
    TDriver driver({"loop", ctl, "300"}, true);
    ASSERT_TRUE(driver.WaitForSave());
    int taken = 0;
    for (int i = 0; i < 3000; ++i) {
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
