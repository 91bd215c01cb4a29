// The command-line scanner and the demo generator, run as programs: what
// scripts see on standard output and standard error, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "testsupport.h"
#include "twOpen.h"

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
  // The demo set with an hour between the periodic scans, so that only the
  // watch can see changes; its folder, or "" when it could not be made.
  std::string QuietDemo() {
    if (RunIn(dir_, "'" + kZebdemo + "' demo").Status != 0) return "";
    const std::string demo = dir_.File("demo");
    std::string config = ReadFileBytes(demo + "/zeb.ctl");
    config.replace(config.find("CheckingInterval 60"), 19, "CheckingInterval 3600");
    WriteFileBytes(demo + "/zeb.ctl", config);
    return demo;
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
  EXPECT_EQ(plain.Err,
            "watch.ctl(20): unknown keyword \"Silly\": the area GONE is not watched until this line is mended\n");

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
                          demoDir + "/gone.jhr\",\"count\":-4}],\"total\":9}\n");
  TRun lines = RunIn(dir_, "'" + kZebscan + "'");
  EXPECT_TRUE(lines.Out.ends_with("NETMAIL: 3 new\nGONE: no base yet\nTotal 9 new message(s).\n")) << lines.Out;

  // A second run of the generator rebuilds the same set when told to.
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' --force demo").Status, 0);
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --config demo/zeb.ctl").Out,
            "FIDO.GENERAL: 4 new\nLOCAL.CHAT: 2 new\nNETMAIL: 3 new\nTotal 9 new message(s).\n");
}

// With UserName (and aliases) the lines and the total also say how many of
// the new messages are addressed to the user where there are any, and the
// JSON gives them as "personal", 0 included.
TEST_F(ZebscanTest, MailToTheUserIsCountedWithUserName) {
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo").Status, 0);
  std::string config = ReadFileBytes(dir_.File("demo/zeb.ctl"));
  config = "UserName Alice Jones\r\nUserAlias Heidi King\r\nUserAlias  demo user \r\n" + config;
  config += "Area EMPTY\r\nPath empty\r\nType MSG\r\n";
  ASSERT_EQ(::mkdir(dir_.File("demo/empty").c_str(), 0700), 0);
  WriteFileBytes(dir_.File("demo/zeb.ctl"), config);
  TRun plain = RunIn(dir_, "'" + kZebscan + "' --config demo/zeb.ctl");
  EXPECT_EQ(plain.Status, 0);
  EXPECT_EQ(plain.Out,
            "FIDO.GENERAL: 4 new, 1 to you\n"
            "LOCAL.CHAT: 2 new, 1 to you\n"
            "NETMAIL: 3 new, 3 to you\n"
            "EMPTY: 0 new\n"
            "Total 9 new message(s), 5 to you.\n");
  TRun json = RunIn(dir_, "'" + kZebscan + "' --json --config demo/zeb.ctl");
  EXPECT_NE(json.Out.find("\"count\":4,\"personal\":1,\"messages_to_you\":[{\"number\":6,\"from\":\"Erin Black\","
                          "\"subject\":\"Re: Weekend meeting\"}]}"),
            std::string::npos)
      << json.Out;
  EXPECT_NE(json.Out.find("\"count\":0,\"personal\":0}"), std::string::npos) << json.Out;
  EXPECT_TRUE(json.Out.ends_with("],\"total\":9,\"personal\":5}\n")) << json.Out;
}

// The JSON lists an area's latest 50 new messages to the user, newest
// last, their sender and subject in UTF-8 by each message's charset; the
// lines stay as they were.
TEST_F(ZebscanTest, JsonListsTheLatestMessagesToTheUserInUtf8) {
  const std::string folder = dir_.File("net");
  {
    TMessageBasePtr base;
    ASSERT_TRUE(CreateBase(base, TStr255("F" + folder)));
    ASSERT_TRUE(base->Create(TStr255(folder)));
    for (int i = 1; i <= 53; ++i) {
      ASSERT_TRUE(base->CreateMessage());
      base->SetTo("Joe Point");
      if (i == 52) {
        // CP866, with an escape sequence in the subject.
        base->SetFrom("\x88\xa2\xa0\xad");
        base->SetSubject("\x8f\xe0\xa8\xa2\xa5\xe2\x1b[5m\"!");
        base->WriteLine(
            "\x01"
            "CHRS: CP866 2");
      } else {
        base->SetFrom("Ann");
        base->SetSubject(TStr255("S") + IntToText(i));
      }
      base->WriteLine("Body");
      ASSERT_TRUE(base->WriteMessage()) << base->GetError();
      base->CloseMessage();
    }
    base->Close();
    FreeBase(base);
  }
  WriteFileBytes(dir_.File("zeb.ctl"), "UserName Joe Point\r\nArea NET\r\nPath net\r\nType MSG\r\n");
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "'").Out, "NET: 53 new, 53 to you\nTotal 53 new message(s), 53 to you.\n");
  const std::string out = RunIn(dir_, "'" + kZebscan + "' --json").Out;
  std::string list = "[";
  for (int i = 4; i <= 53; ++i) {
    if (i > 4) list += ',';
    list +=
        "{\"number\":" + std::to_string(i) + ",\"from\":" +
        (i == 52 ? "\"Иван\",\"subject\":\"Привет[5m\\\"!\"}" : "\"Ann\",\"subject\":\"S" + std::to_string(i) + "\"}");
  }
  list += "]";
  EXPECT_EQ(out,
            "{\"areas\":[{\"echotag\":\"NET\",\"type\":\"msg\",\"path\":\"net\",\"count\":53,\"personal\":53,"
            "\"messages_to_you\":" +
                list + "}],\"total\":53,\"personal\":53}\n");
}

TEST_F(ZebscanTest, JsonStringsAreAlwaysValid) {
  // A quote, a backslash, a tab, valid UTF-8 and a lone Latin-1 byte.
  WriteFileBytes(dir_.File("zeb.ctl"), "Area Q\"B\\T\tU\xc3\xa9L\xe9\r\nPath /nonexistent/x\r\nType MSG\r\n");
  TRun r = RunIn(dir_, "'" + kZebscan + "' --json");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "{\"areas\":[{\"echotag\":\"Q\\\"B\\\\T\\u0009U\xc3\xa9L\\u00e9\",\"type\":\"msg\","
            "\"path\":\"/nonexistent/x\",\"count\":-4}],\"total\":0}\n");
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

// zebdemo never replaces a zeb.ctl or bases of its names unless told to,
// and a zeb.ctl that is not a demo set's not even then: it points to
// another folder instead.
TEST_F(ZebscanTest, DemoRefusesToReplaceWithoutForce) {
  const std::string demoDir = dir_.File("demo");
  ASSERT_EQ(mkdir(demoDir.c_str(), 0755), 0);
  const struct {
    std::string Config;
    std::string Why;
  } foreign[] = {
      {"Area MINE\r\nPath /mine\r\n", "it watches other areas"},
      {"Area FIDO.GENERAL\r\nPath /elsewhere/general.sqd\r\nType Squish\r\n", "it watches other areas"},
      {"CheckingInterval 60\r\nMy own note\r\n", "it has lines zebdemo does not write"},
  };
  for (const auto& c : foreign) {
    WriteFileBytes(demoDir + "/zeb.ctl", c.Config);
    for (const char* force : {"", "--force "}) {
      TRun refused = RunIn(dir_, "'" + kZebdemo + "' " + force + "demo");
      EXPECT_EQ(refused.Status, 2) << force << c.Config;
      EXPECT_EQ(refused.Out, "");
      EXPECT_EQ(refused.Err, "zebdemo: " + demoDir + "/zeb.ctl already exists and is not a demo set's (" + c.Why +
                                 "); nothing was written.\n"
                                 "Give zebdemo a folder of its own, for example: zebdemo demo/zeb-demo\n")
          << force << c.Config;
      EXPECT_EQ(ReadFileBytes(demoDir + "/zeb.ctl"), c.Config);
      EXPECT_FALSE(FileExists(demoDir + "/squish/general.sqd"));
    }
  }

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

// The demo set's own zeb.ctl, changed in Zeb's Options (settings, an area
// removed), is rebuilt by --force with its settings kept; with an area of
// the user's own it is the user's file and stays.
TEST_F(ZebscanTest, DemoForceKeepsTheSettingsOfItsOwnConfig) {
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo").Status, 0);
  const std::string demoDir = dir_.File("demo");
  const std::string config = ReadFileBytes(demoDir + "/zeb.ctl");
  const size_t netmail = config.find("Area NETMAIL");
  ASSERT_NE(netmail, std::string::npos) << config;
  const std::string changed = "CheckingInterval 300\r\nNotify No\r\nReaderCommand golded\r\nUserName Joe Point\r\n" +
                              config.substr(config.find("Area "), netmail - config.find("Area "));
  WriteFileBytes(demoDir + "/zeb.ctl", changed);

  TRun again = RunIn(dir_, "'" + kZebdemo + "' demo");
  EXPECT_EQ(again.Status, 2);
  EXPECT_NE(again.Err.find("Run \"zebdemo --force demo\""), std::string::npos) << again.Err;
  EXPECT_EQ(ReadFileBytes(demoDir + "/zeb.ctl"), changed);

  TRun forced = RunIn(dir_, "'" + kZebdemo + "' --force demo");
  ASSERT_EQ(forced.Status, 0) << forced.Err;
  const std::string rebuilt = ReadFileBytes(demoDir + "/zeb.ctl");
  for (const char* line : {"CheckingInterval 300\r\n", "Notify No\r\n", "ReaderCommand golded\r\n",
                           "UserName Joe Point\r\n", "Area NETMAIL\r\n"})
    EXPECT_NE(rebuilt.find(line), std::string::npos) << line << rebuilt;
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --config demo/zeb.ctl").Out,
            "FIDO.GENERAL: 4 new\nLOCAL.CHAT: 2 new\nNETMAIL: 3 new\nTotal 9 new message(s).\n");

  const std::string mine = rebuilt + "Area MY.OWN\r\nPath /var/spool/fido/own.sqd\r\nType Squish\r\n";
  WriteFileBytes(demoDir + "/zeb.ctl", mine);
  TRun refused = RunIn(dir_, "'" + kZebdemo + "' --force demo");
  EXPECT_EQ(refused.Status, 2);
  EXPECT_NE(refused.Err.find("(it watches other areas)"), std::string::npos) << refused.Err;
  EXPECT_EQ(refused.Err.find("--force"), std::string::npos) << refused.Err;
  EXPECT_EQ(ReadFileBytes(demoDir + "/zeb.ctl"), mine);
}

// The next step it prints starts Zeb only where none runs in the folder
// yet (a running Zeb holds a lock on the folder and reads the new set).
TEST_F(ZebscanTest, DemoOffersNoSecondZeb) {
  TRun first = RunIn(dir_, "'" + kZebdemo + "' demo");
  ASSERT_EQ(first.Status, 0) << first.Err;
  const std::string demoDir = dir_.File("demo");
  EXPECT_NE(first.Out.find("Try it: cd " + demoDir + " && "), std::string::npos) << first.Out;

  const int lock = open(demoDir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  TRun running = RunIn(dir_, "'" + kZebdemo + "' --force demo");
  close(lock);
  ASSERT_EQ(running.Status, 0) << running.Err;
  EXPECT_TRUE(running.Out.starts_with("Demo areas written to " + demoDir + " (9 new messages).\n")) << running.Out;
  EXPECT_NE(running.Out.find("Zeb is already running there"), std::string::npos) << running.Out;
  EXPECT_EQ(running.Out.find("cd "), std::string::npos) << running.Out;
  EXPECT_NE(running.Out.find("zebscan --config " + demoDir + "/zeb.ctl"), std::string::npos) << running.Out;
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
  EXPECT_EQ(r.Out, "FIDO.GENERAL: 4 new\nNETMAIL: 3 new\nGONE: no base yet\nTotal 7 new message(s).\n");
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
  // With ignorePipe the follower starts with SIGPIPE ignored, as waybar
  // starts its modules.
  TFollower(const std::string& folder, const std::vector<std::string>& args, bool ignorePipe = false) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = ignorePipe ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &ignore, &old);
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
    sigaction(SIGPIPE, &old, nullptr);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~TFollower() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  pid_t Pid() const { return pid_; }
  int Fd() const { return fd_; }
  // The reader goes away: the read end of the pipe is closed.
  void CloseReader() {
    close(fd_);
    fd_ = -1;
  }
  // Waits up to ms for the follower to end; its wait status, or -1 while it
  // still runs (it is then left to the destructor).
  int WaitForExit(int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      usleep(10000);
    }
    return -1;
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
  const std::string demo = QuietDemo();
  ASSERT_FALSE(demo.empty());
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

// A status bar that goes away closes the follower's output: the follower
// ends at once, without waiting for a base to change, whether or not it was
// started with SIGPIPE ignored.
TEST_F(ZebscanTest, FollowEndsAsSoonAsItsReaderHasGone) {
  const std::string demo = QuietDemo();
  ASSERT_FALSE(demo.empty());
  for (const bool ignorePipe : {true, false}) {
    for (const char* format : {"json", "waybar", "text"}) {
      TFollower follow(demo, {"--follow", "--format", format}, ignorePipe);
      ASSERT_NE(follow.NextLine(), "") << format;
      follow.CloseReader();
      const int status = follow.WaitForExit(5000);
      ASSERT_NE(status, -1) << format << (ignorePipe ? " with SIGPIPE ignored" : "") << ": still running";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << format << ": status " << status;
    }
  }
}

// Whether another process holds a lock on any byte of path.
bool SomeoneLocks(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return locked;
}

// A reader that stops reading fills the pipe: the follower then waits in
// its write with no base open and no lock held, and goes on once read.
TEST_F(ZebscanTest, FollowerBlockedOnAFullPipeHoldsNoBase) {
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo").Status, 0);
  const std::string demo = dir_.File("demo");
  // Enough areas that one report is larger than the smallest pipe.
  std::string config = "CheckingInterval 3600\r\n";
  for (int i = 0; i < 120; ++i) {
    config += "Area JAM." + std::to_string(i) + "\r\nPath jam/chat.jhr\r\nType Jam\r\n";
    config += "Area SQ." + std::to_string(i) + "\r\nPath squish/general.sqd\r\nType Squish\r\n";
  }
  WriteFileBytes(demo + "/zeb.ctl", config);
  TFollower follow(demo, {"--follow", "--json"});
  ASSERT_GT(fcntl(follow.Fd(), F_SETPIPE_SZ, 4096), 0);
  // The follower is inside write(2) once /proc says so.
  const std::string syscallFile = "/proc/" + std::to_string(follow.Pid()) + "/syscall";
  bool writing = false;
  for (int i = 0; i < 1000 && !writing; ++i) {
    writing = ReadFileBytes(syscallFile).starts_with("1 ");
    if (!writing) usleep(10000);
  }
  ASSERT_TRUE(writing) << ReadFileBytes(syscallFile);
  for (const char* file : {"/jam/chat.jhr", "/jam/chat.jdx", "/jam/chat.jlr", "/squish/general.sqd",
                           "/squish/general.sqi", "/squish/general.sql"})
    EXPECT_FALSE(SomeoneLocks(demo + file)) << file;
  const std::string line = follow.NextLine();
  EXPECT_TRUE(line.ends_with("\"total\":720}")) << line.substr(line.size() > 80 ? line.size() - 80 : 0);
}

// The value of one jq filter over one JSON line ("" for invalid JSON).
std::string Jq(const std::string& filter, const std::string& line) {
  std::string out;
  if (RunCommand("printf '%s' " + testsupport::ShellQuote(line) + " | jq -r " + testsupport::ShellQuote(filter),
                 &out) != 0)
    return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// waybar's own form: text (empty at nothing new, so the module hides),
// tooltip, class and alt, and never a percentage; echotags that look like
// markup stand for themselves. A zeb.ctl that cannot be read is an error
// report, and followed until it appears.
TEST_F(ZebscanTest, WaybarLinesForEveryState) {
  if (!testsupport::HasProgram("jq")) GTEST_SKIP() << "jq is not installed";
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo").Status, 0);
  const std::string demo = dir_.File("demo");
  const std::string base = ReadFileBytes(demo + "/zeb.ctl");
  struct TCase {
    std::string Name;
    std::string Config;
    std::string Text, Class, TooltipStart;
  };
  const std::string noNews = "Area QUIET\r\nPath " + demo + "/nothing\r\nType MSG\r\n";
  ASSERT_EQ(::mkdir((demo + "/nothing").c_str(), 0700), 0);
  const TCase cases[] = {
      {"nothing new", "CheckingInterval 60\r\n" + noNews, "", "none", "No new messages."},
      {"new", base, "9", "new", "Total 9 new message(s). Click for details.\nFIDO.GENERAL: 4 new\n"},
      {"to the user", "UserName Alice Jones\r\n" + base, "9, 1 to you", "personal",
       "Total 9 new message(s), 1 to you. Click for details.\nFIDO.GENERAL: 4 new, 1 to you\n"},
      {"an error area", noNews + "Area GONE\r\nPath " + demo + "/gone.jhr\r\nType Jam\r\n", "", "error",
       "No new messages. 1 area could not be read. Click for details."},
      {"markup in a tag", "Area <b>A&amp;\r\nPath " + demo + "/netmail\r\nType MSG\r\n", "3", "new",
       "Total 3 new message(s). Click for details.\n&lt;b&gt;A&amp;amp;: 3 new"},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(dir_.File("bar.ctl"), c.Config);
    TRun r = RunIn(dir_, "'" + kZebscan + "' --format waybar --config bar.ctl");
    EXPECT_EQ(r.Status, 0) << c.Name;
    ASSERT_TRUE(r.Out.ends_with("\n") && r.Out.find('\n') == r.Out.size() - 1) << c.Name << ": " << r.Out;
    EXPECT_EQ(Jq(".text", r.Out), c.Text) << c.Name;
    EXPECT_EQ(Jq(".class", r.Out), c.Class) << c.Name;
    EXPECT_EQ(Jq(".alt", r.Out), c.Class) << c.Name;
    EXPECT_EQ(Jq("has(\"percentage\")", r.Out), "false") << c.Name;
    EXPECT_TRUE(Jq(".tooltip", r.Out).starts_with(c.TooltipStart)) << c.Name << ": " << Jq(".tooltip", r.Out);
  }

  // No zeb.ctl yet: an error line, and when the file appears, its report.
  std::remove(dir_.File("bar.ctl").c_str());
  TFollower follow(dir_.Path(), {"--follow", "--format", "waybar", "--config", "bar.ctl"});
  const std::string missing = follow.NextLine();
  EXPECT_EQ(Jq(".class", missing), "error") << missing;
  EXPECT_EQ(Jq(".text", missing), "error") << missing;
  EXPECT_NE(Jq(".tooltip", missing).find("bar.ctl"), std::string::npos) << missing;
  WriteFileBytes(dir_.File("bar.ctl"), base);
  const std::string found = follow.NextLine();
  EXPECT_EQ(Jq(".text", found), "9") << found;
  EXPECT_EQ(Jq(".class", found), "new") << found;
}

TEST_F(ZebscanTest, PolybarLineIsTheTotalAndTheMailToTheUser) {
  ASSERT_EQ(RunIn(dir_, "'" + kZebdemo + "' demo").Status, 0);
  const std::string config = ReadFileBytes(dir_.File("demo/zeb.ctl"));
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --format polybar --config demo/zeb.ctl").Out, "9\n");
  WriteFileBytes(dir_.File("demo/zeb.ctl"), "UserName Alice Jones\r\n" + config);
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --format=polybar --config demo/zeb.ctl").Out, "9, 1 to you\n");
  WriteFileBytes(dir_.File("empty.ctl"), "CheckingInterval 60\r\n");
  EXPECT_EQ(RunIn(dir_, "'" + kZebscan + "' --format polybar --config empty.ctl").Out, "\n");
  TRun missing = RunIn(dir_, "'" + kZebscan + "' --format polybar --config none.ctl");
  EXPECT_EQ(missing.Status, 2);
  EXPECT_TRUE(missing.Out.starts_with("error: cannot read the configuration file none.ctl")) << missing.Out;
  TRun unknown = RunIn(dir_, "'" + kZebscan + "' --format xml");
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_TRUE(unknown.Err.starts_with("zebscan: unknown format \"xml\"")) << unknown.Err;
}

// A tosser that writes without a pause: the follower still reports the
// area about once a second while the writes go on, not only after them.
TEST_F(ZebscanTest, FollowReportsAnAreaWrittenWithoutPause) {
  const std::string demo = QuietDemo();
  ASSERT_FALSE(demo.empty());
  TFollower follow(demo, {"--follow", "--json"});
  ASSERT_NE(follow.NextLine(), "");
  // A message every 100 ms for 10 s.
  const std::string message = ReadFileBytes(demo + "/netmail/1.msg");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 100; ++i) {
    WriteFileBytes(demo + "/netmail/" + std::to_string(100 + i) + ".msg", message);
    follow.Pending(0);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * i));
  }
  const std::string during = follow.Pending(0);
  const auto reports = std::count(during.begin(), during.end(), '\n');
  EXPECT_GE(reports, 8) << during;
  EXPECT_LE(reports, 12) << during;
}

}  // namespace
