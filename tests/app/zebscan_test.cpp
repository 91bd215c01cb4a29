// The command-line scanner and the demo generator, run as programs: what
// scripts see on standard output and standard error, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testsupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

const std::string kZebscan = std::string(ZEB_BINARY_DIR) + "/tools/zebscan";
const std::string kZebdemo = std::string(ZEB_BINARY_DIR) + "/tools/zebdemo";

struct TRun {
  int Status;
  std::string Out;
  std::string Err;
};

// Runs a shell command line in folder, with standard output and error kept
// apart.
TRun RunIn(const TTempDir& dir, const std::string& command) {
  TRun r;
  const std::string err = dir.File("stderr.txt");
  r.Status = RunCommand("{ cd '" + dir.Path() + "' && " + command + " 2>'" + err + "'; }", &r.Out);
  r.Err = ReadFileBytes(err);
  std::remove(err.c_str());
  return r;
}

class ZebscanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(kZebscan)) << kZebscan;
    ASSERT_TRUE(FileExists(kZebdemo)) << kZebdemo;
  }
  TTempDir dir_;
};

TEST_F(ZebscanTest, DemoSetScansWithLinesJsonAndConfigErrors) {
  TRun demo = RunIn(dir_, "'" + kZebdemo + "' demo");
  ASSERT_EQ(demo.Status, 0) << demo.Out << demo.Err;
  const std::string demoDir = dir_.File("demo");
  std::string config = ReadFileBytes(demoDir + "/zeb.ctl");
  ASSERT_FALSE(config.empty());
  // One area whose files are missing and one bad line.
  config += "Area GONE\r\nPath " + demoDir + "/gone.jhr\r\nType Jam\r\nSilly line\r\n";
  WriteFileBytes(dir_.File("watch.ctl"), config);

  TRun plain = RunIn(dir_, "'" + kZebscan + "' --config watch.ctl");
  EXPECT_EQ(plain.Status, 0);
  EXPECT_EQ(plain.Out,
            "FIDO.GENERAL: 4 new\n"
            "LOCAL.CHAT: 2 new\n"
            "NETMAIL: 3 new\n"
            "Total 9 new message(s).\n");
  // The bad line after GONE's block drops GONE; the message names the file.
  EXPECT_EQ(plain.Err, "watch.ctl(20): unknown keyword \"SILLY\"\n");

  config.resize(config.size() - std::string("Silly line\r\n").size());
  WriteFileBytes(dir_.File("zeb.ctl"), config);
  TRun json = RunIn(dir_, "'" + kZebscan + "' --json");
  EXPECT_EQ(json.Status, 0);
  EXPECT_EQ(json.Err, "");
  EXPECT_EQ(json.Out, "{\"areas\":[{\"echotag\":\"FIDO.GENERAL\",\"type\":\"squish\",\"path\":\"" + demoDir +
                          "/squish/general.sqd\",\"count\":4},"
                          "{\"echotag\":\"LOCAL.CHAT\",\"type\":\"jam\",\"path\":\"" +
                          demoDir +
                          "/jam/chat.jhr\",\"count\":2},"
                          "{\"echotag\":\"NETMAIL\",\"type\":\"msg\",\"path\":\"" +
                          demoDir +
                          "/netmail\",\"count\":3},"
                          "{\"echotag\":\"GONE\",\"type\":\"jam\",\"path\":\"" +
                          demoDir + "/gone.jhr\",\"count\":-1}],\"total\":9}\n");
  TRun lines = RunIn(dir_, "'" + kZebscan + "'");
  EXPECT_TRUE(lines.Out.ends_with("NETMAIL: 3 new\nGONE: error\nTotal 9 new message(s).\n")) << lines.Out;

  // A second run of the generator rebuilds the same set when told to.
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' --force demo").Status, 0);
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --config demo/zeb.ctl").Out,
            "FIDO.GENERAL: 4 new\nLOCAL.CHAT: 2 new\nNETMAIL: 3 new\nTotal 9 new message(s).\n");
}

TEST_F(ZebscanTest, JsonStringsAreAlwaysValid) {
  // A quote, a backslash, a tab, valid UTF-8 and a lone Latin-1 byte.
  WriteFileBytes(dir_.File("zeb.ctl"), "Area Q\"B\\T\tU\xc3\xa9L\xe9\r\nPath /nonexistent/x\r\nType MSG\r\n");
  TRun r = RunIn(dir_, "'" + kZebscan + "' --json");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "{\"areas\":[{\"echotag\":\"Q\\\"B\\\\T\\u0009U\xc3\xa9L\\u00e9\",\"type\":\"msg\","
            "\"path\":\"/nonexistent/x\",\"count\":-1}],\"total\":0}\n");
}

TEST_F(ZebscanTest, EmptyListAndExitStatuses) {
  WriteFileBytes(dir_.File("zeb.ctl"), "CheckingInterval 60\r\n");
  TRun empty = RunIn(dir_, "'" + kZebscan + "'");
  EXPECT_EQ(empty.Status, 0);
  EXPECT_EQ(empty.Out, "Total 0 new message(s).\n");
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --json").Out, "{\"areas\":[],\"total\":0}\n");

  TRun missing = RunIn(dir_, "'" + kZebscan + "' --config nowhere.ctl");
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Out, "");
  EXPECT_NE(missing.Err.find("nowhere.ctl"), std::string::npos) << missing.Err;

  TRun bad = RunIn(dir_, "'" + kZebscan + "' --frobnicate");
  EXPECT_EQ(bad.Status, 2);
  EXPECT_EQ(bad.Out, "");

  TRun help = RunIn(dir_, "'" + kZebscan + "' --help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("--config FILE"), std::string::npos);
  EXPECT_NE(help.Out.find("--json"), std::string::npos);
  EXPECT_NE(help.Out.find("--follow"), std::string::npos);
  // It counts after the mark of the user zeb.ctl names, not always user 0.
  EXPECT_NE(help.Out.find("UserName, UserNumber and JamLastRead"), std::string::npos) << help.Out;
  EXPECT_EQ(help.Out.find("first user"), std::string::npos) << help.Out;
}

// zebdemo never replaces a zeb.ctl or bases of its names unless told to.
TEST_F(ZebscanTest, DemoRefusesToReplaceWithoutForce) {
  const std::string demoDir = dir_.File("demo");
  ASSERT_EQ(mkdir(demoDir.c_str(), 0755), 0);
  WriteFileBytes(demoDir + "/zeb.ctl", "Area MINE\r\nPath /mine\r\n");
  TRun refused = RunIn(dir_, "'" + kZebdemo + "' demo");
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "zebdemo: " + demoDir +
                             "/zeb.ctl already exists; nothing was written.\n"
                             "Run \"zebdemo --force demo\" to replace it and the rest of the demo set.\n");
  EXPECT_EQ(ReadFileBytes(demoDir + "/zeb.ctl"), "Area MINE\r\nPath /mine\r\n");
  EXPECT_FALSE(FileExists(demoDir + "/squish/general.sqd"));

  // A base of the same name without a zeb.ctl is refused, too.
  ASSERT_EQ(unlink((demoDir + "/zeb.ctl").c_str()), 0);
  ASSERT_EQ(mkdir((demoDir + "/netmail").c_str(), 0755), 0);
  WriteFileBytes(demoDir + "/netmail/12.msg", "mine");
  TRun base = RunIn(dir_, "'" + kZebdemo + "' demo");
  EXPECT_EQ(base.Status, 2);
  EXPECT_TRUE(base.Err.starts_with("zebdemo: " + demoDir + "/netmail/12.msg already exists")) << base.Err;
  EXPECT_FALSE(FileExists(demoDir + "/zeb.ctl"));

  TRun forced = RunIn(dir_, "'" + kZebdemo + "' --force demo");
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_TRUE(FileExists(demoDir + "/zeb.ctl"));
  // The printed command works before installing: it names the program
  // in the build tree.
  EXPECT_NE(forced.Out.find(std::string(ZEB_BINARY_DIR)), std::string::npos) << forced.Out;
  EXPECT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo extra").Status, 2);
  EXPECT_EQ(RunIn(dir_, "'" + kZebdemo + "' --frobnicate demo").Status, 2);
}

// Relative Paths count from the folder of the file named by --config, as
// they do for Zeb started in that folder.
TEST_F(ZebscanTest, RelativePathsCountFromTheConfigFilesFolder) {
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' fido").Status, 0);
  WriteFileBytes(dir_.File("fido/rel.ctl"),
                 "Area FIDO.GENERAL\r\nPath squish/general.sqd\r\nType Squish\r\n"
                 "Area NETMAIL\r\nPath ./netmail\r\nType MSG\r\n"
                 "Area GONE\r\nPath jam/gone.jhr\r\nType Jam\r\n");
  ASSERT_EQ(mkdir(dir_.File("elsewhere").c_str(), 0755), 0);
  TRun r = RunIn(dir_, "cd elsewhere && '" + kZebscan + "' --config ../fido/rel.ctl");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "FIDO.GENERAL: 4 new\nNETMAIL: 3 new\nGONE: error\nTotal 7 new message(s).\n");
  TRun json = RunIn(dir_, "'" + kZebscan + "' --json --config=fido/rel.ctl");
  EXPECT_NE(json.Out.find("\"path\":\"fido/squish/general.sqd\",\"count\":4"), std::string::npos) << json.Out;
  // From the file's own folder nothing changes.
  TRun there = RunIn(dir_, "cd fido && '" + kZebscan + "' --config rel.ctl");
  EXPECT_EQ(there.Out, r.Out);
}

// Each failure names the file and the system's reason; --json still prints
// one object; the exit status is 2.
TEST_F(ZebscanTest, ErrorTextsNameTheFileAndTheReason) {
  ASSERT_EQ(mkdir(dir_.File("adir").c_str(), 0755), 0);
  WriteFileBytes(dir_.File("locked.ctl"), "Area A\r\nPath /a\r\n");
  ASSERT_EQ(chmod(dir_.File("locked.ctl").c_str(), 0), 0);
  const bool canLock = access(dir_.File("locked.ctl").c_str(), R_OK) != 0;  // not as the superuser
  const struct {
    std::string Args;
    std::string Message;
  } cases[] = {
      {"--config nowhere.ctl", "cannot read the configuration file nowhere.ctl: " + std::string(std::strerror(ENOENT))},
      {"--config adir", "cannot read the configuration file adir: " + std::string(std::strerror(EISDIR))},
      {"--config locked.ctl", "cannot read the configuration file locked.ctl: " + std::string(std::strerror(EACCES))},
      {"--config", "--config needs a file name"},
      {"--config=", "--config needs a file name"},
      {"--frobnicate", "unknown argument \"--frobnicate\""},
  };
  for (const auto& c : cases) {
    if (c.Args == "--config locked.ctl" && !canLock) continue;
    TRun plain = RunIn(dir_, "'" + kZebscan + "' " + c.Args);
    EXPECT_EQ(plain.Status, 2) << c.Args;
    EXPECT_EQ(plain.Out, "") << c.Args;
    EXPECT_TRUE(plain.Err.starts_with("zebscan: " + c.Message + "\n")) << c.Args << ": " << plain.Err;
    TRun json = RunIn(dir_, "'" + kZebscan + "' " + c.Args + " --json");
    EXPECT_EQ(json.Status, 2) << c.Args;
    std::string quoted;
    for (char ch : c.Message) {
      if (ch == '"') quoted += '\\';
      quoted += ch;
    }
    EXPECT_EQ(json.Out, "{\"error\":\"" + quoted + "\"}\n") << c.Args;
  }
  TRun missingByDefault = RunIn(dir_, "'" + kZebscan + "' --json");
  EXPECT_EQ(missingByDefault.Status, 2);
  EXPECT_EQ(missingByDefault.Out,
            "{\"error\":\"cannot read the configuration file zeb.ctl: " + std::string(std::strerror(ENOENT)) + "\"}\n");
}

// zebscan --follow as a status bar runs it: a program that keeps running
// and prints a line whenever a count changes. Lines are awaited, never a
// time (a minute at most, so that a follower that never prints fails).
class TFollower {
 public:
  TFollower(const std::string& folder, const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kZebscan.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, kZebscan.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~TFollower() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    close(fd_);
  }
  // The next line it prints, or "" when none comes.
  std::string NextLine() {
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return "";
      char chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  // Whatever it printed in the next moment (for what must not come).
  std::string Pending(int ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
      char chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got > 0) buffer_.append(chunk, static_cast<size_t>(got));
    }
    return buffer_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

TEST_F(ZebscanTest, FollowPrintsALineEachTimeACountChanges) {
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo").Status, 0);
  const std::string demo = dir_.File("demo");
  // An hour between the periodic scans: only the watch can see the changes.
  std::string config = ReadFileBytes(demo + "/zeb.ctl");
  config.replace(config.find("CheckingInterval 60"), 19, "CheckingInterval 3600");
  WriteFileBytes(demo + "/zeb.ctl", config);
  TFollower follow(demo, {"--follow", "--json"});
  const std::string first = follow.NextLine();
  EXPECT_NE(first.find("\"count\":4},{\"echotag\":\"LOCAL.CHAT\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"total\":9}"), std::string::npos) << first;

  // A netmail arrives: one more line, with the new total.
  WriteFileBytes(demo + "/netmail/9.msg", ReadFileBytes(demo + "/netmail/1.msg"));
  const std::string second = follow.NextLine();
  EXPECT_NE(second.find("\"total\":10}"), std::string::npos) << second;
  // The reader marks every Squish message read: the last-read file alone.
  WriteFileBytes(demo + "/squish/general.sql", std::string("\x7f\0\0\0", 4));
  const std::string third = follow.NextLine();
  EXPECT_NE(third.find("\"path\":\"" + demo + "/squish/general.sqd\",\"count\":0}"), std::string::npos) << third;
  EXPECT_NE(third.find("\"total\":6}"), std::string::npos) << third;
  // A write that changes no count prints nothing.
  WriteFileBytes(demo + "/netmail/notes.txt", "x");
  WriteFileBytes(demo + "/squish/general.sql", std::string("\x7f\0\0\0", 4));
  EXPECT_EQ(follow.Pending(1500), "");
}

}  // namespace
