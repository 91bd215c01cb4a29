// What the program entry settles before the desktop comes up: the command
// line, whether a display is set, one Zeb per folder, the first-run words;
// and the real program's answers where no desktop is needed.
#include "core/zebstart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TTempDir;

TEST(CommandLineTest, HelpVersionAndAnythingElse) {
  const struct {
    std::vector<const char*> Args;
    bool Run;
    int Status;
    const char* OutStart;
    const char* Err;
  } cases[] = {
      {{"zeb"}, true, 0, "", ""},
      {{"zeb", "--help"}, false, 0, "Usage: zeb [--help | --version]\n", ""},
      {{"zeb", "-h"}, false, 0, "Usage: zeb [--help | --version]\n", ""},
      {{"zeb", "--version"}, false, 0, "zeb 1.", ""},
      {{"zeb", "zeb.ctl"}, false, 2, "", "zeb: unexpected argument \"zeb.ctl\"\nUsage: zeb [--help | --version]\n"},
      {{"zeb", "-platform"}, false, 2, "", "zeb: unexpected argument \"-platform\"\nUsage: zeb [--help | --version]\n"},
      {{"zeb", "--help", "x"}, false, 2, "", "zeb: unexpected argument \"x\"\nUsage: zeb [--help | --version]\n"},
  };
  for (const auto& c : cases) {
    const TCommandLine cl = ParseCommandLine(static_cast<int>(c.Args.size()), c.Args.data());
    const std::string what = c.Args.size() > 1 ? c.Args[1] : "(none)";
    EXPECT_EQ(cl.Run, c.Run) << what;
    EXPECT_EQ(cl.Status, c.Status) << what;
    EXPECT_TRUE(cl.Out.starts_with(c.OutStart)) << what << ": " << cl.Out;
    EXPECT_EQ(cl.Err, c.Err) << what;
  }
}

// Sets environment variables for the life of the object and puts the old
// values back.
class TEnv {
 public:
  TEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = getenv(name);
      saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~TEnv() {
    for (const auto& s : saved_) {
      if (s.Had)
        setenv(s.Name, s.Value.c_str(), 1);
      else
        unsetenv(s.Name);
    }
  }

 private:
  struct TSaved {
    const char* Name;
    std::string Value;
    bool Had;
  };
  std::vector<TSaved> saved_;
};

TEST(DisplayTest, SetByEitherVariableOrNotNeededByThePlatform) {
  const struct {
    const char* Display;
    const char* Wayland;
    const char* Platform;
    bool Configured;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},    {"", "", nullptr, false},
      {":0", nullptr, nullptr, true},        {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, "xcb", false},      {nullptr, nullptr, "wayland", false},
      {nullptr, nullptr, "offscreen", true}, {nullptr, nullptr, "vnc:size=800x600", true},
  };
  for (const auto& c : cases) {
    TEnv env{{"DISPLAY", c.Display}, {"WAYLAND_DISPLAY", c.Wayland}, {"QT_QPA_PLATFORM", c.Platform}};
    EXPECT_EQ(DisplayConfigured(), c.Configured)
        << (c.Display ? c.Display : "-") << " " << (c.Wayland ? c.Wayland : "-") << " "
        << (c.Platform ? c.Platform : "-");
  }
}

TEST(FolderLockTest, OneHolderPerFolderUntilItEnds) {
  TTempDir one, two;
  {
    TFolderLock first;
    ASSERT_EQ(first.Acquire(one.Path()), TFolderLock::Taken);
    TFolderLock second;
    EXPECT_EQ(second.Acquire(one.Path()), TFolderLock::HeldElsewhere);
    // The same folder by another name is the same folder.
    EXPECT_EQ(second.Acquire(one.Path() + "/."), TFolderLock::HeldElsewhere);
    TFolderLock other;
    EXPECT_EQ(other.Acquire(two.Path()), TFolderLock::Taken);
    // Another process sees it held, too.
    EXPECT_EQ(RunCommand("flock -n '" + one.Path() + "' true"), 1);
  }
  TFolderLock again;
  EXPECT_EQ(again.Acquire(one.Path()), TFolderLock::Taken);
  TFolderLock missing;
  // Running without the lock is said, in one line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(missing.Acquire(one.File("no-such-folder")), TFolderLock::NotLocked);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zeb: cannot lock the folder " + one.File("no-such-folder") +
                                                        " (No such file or directory); a second Zeb could run there "
                                                        "unnoticed\n");
}

TEST(StartTextsTest, FirstRunAndAlreadyRunning) {
  TTempDir dir;
  EXPECT_EQ(AlreadyRunningText("/home/point/fido"), "Zeb is already running in /home/point/fido.");
  EXPECT_EQ(FirstRunText(dir.Path()),
            "There is no zeb.ctl in " + dir.Path() +
                ". Add the areas to watch, or import them from your tosser's configuration; Zeb saves them in " +
                dir.Path() + "/zeb.ctl.");
  ASSERT_EQ(mkdir(dir.File("zeb.ctl").c_str(), 0755), 0);
  EXPECT_EQ(FirstRunText(dir.Path()), "Zeb cannot read " + dir.File("zeb.ctl") +
                                          ": Is a directory. Zeb does not write over it: until it is mended or "
                                          "moved away, the areas listed in the Options dialog are not saved.");
  ASSERT_EQ(rmdir(dir.File("zeb.ctl").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("zeb.ctl").c_str(), 0644), 0);
  EXPECT_EQ(FirstRunText(dir.Path()), "Zeb cannot read " + dir.File("zeb.ctl") +
                                          ": not a regular file. Zeb does not write over it: until it is mended or "
                                          "moved away, the areas listed in the Options dialog are not saved.");
  ASSERT_EQ(unlink(dir.File("zeb.ctl").c_str()), 0);
  ASSERT_EQ(symlink("fido/zeb.ctl", dir.File("zeb.ctl").c_str()), 0);
  EXPECT_EQ(FirstRunText(dir.Path()), "The zeb.ctl in " + dir.Path() + " is a symbolic link to " +
                                          dir.File("fido/zeb.ctl") +
                                          ", which does not exist. Add the areas to watch, or import them from your "
                                          "tosser's configuration; Zeb saves them in " +
                                          dir.File("fido/zeb.ctl") + " and keeps the link.");
}

// The real program, where it needs no desktop.
class ZebProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kZeb)) GTEST_SKIP() << "no user interface in this build";
  }

  struct TRun {
    int Status;
    std::string Out;
    std::string Err;
  };

  TRun Run(const std::string& envAndArgs) {
    TRun r;
    const std::string err = dir_.File("stderr.txt");
    r.Status = RunCommand("{ cd '" + dir_.Path() + "' && env " + envAndArgs + " 2>'" + err + "'; }", &r.Out);
    r.Err = ReadFileBytes(err);
    return r;
  }

  const std::string kZeb = std::string(ZEB_BINARY_DIR) + "/app/zeb";
  TTempDir dir_;
};

TEST_F(ZebProgramTest, HelpVersionUsageAndNoDisplay) {
  const std::string zeb = "'" + kZeb + "'";
  TRun help = Run(zeb + " --help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(help.Out.starts_with("Usage: zeb [--help | --version]\n")) << help.Out;
  TRun version = Run(zeb + " --version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_TRUE(version.Out.starts_with("zeb 1.")) << version.Out;
  TRun usage = Run(zeb + " --frobnicate");
  EXPECT_EQ(usage.Status, 2);
  EXPECT_EQ(usage.Out, "");
  EXPECT_EQ(usage.Err, "zeb: unexpected argument \"--frobnicate\"\nUsage: zeb [--help | --version]\n");

  const std::string message = std::string(kNoDisplayMessage) + "\n";
  TRun unset = Run("-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + zeb);
  EXPECT_EQ(unset.Status, 1);
  EXPECT_EQ(unset.Err, message);
  // Set but not there: Qt gives up, and Zeb says so in its own words.
  TRun unreachable = Run("-u WAYLAND_DISPLAY DISPLAY=:999999 QT_QPA_PLATFORM=xcb " + zeb);
  EXPECT_EQ(unreachable.Status, 1);
  EXPECT_EQ(unreachable.Err, message);
  // Neither wrote a configuration.
  EXPECT_FALSE(FileExists(dir_.File("zeb.ctl")));
}

}  // namespace
