// Squish and JAM bases against the husky message base library (smapi), run
// through a small driver: bases written by TSquishBase and TJamBase are read
// field by field by smapi, and bases changed by smapi (kills, additions) are
// changed again by the library and read back by both; library writers in
// processes of their own (zebpost) beside each other, killed mid-write and
// beside a tosser's write taken step by step. Skips when the husky
// libraries were not there at build time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twGexjam.h"
#include "twGexsq.h"

using namespace testsupport;

namespace {

// One message as the driver prints it.
struct TPeerMessage {
  unsigned long number = 0, uid = 0, attr = 0;
  std::map<std::string, std::string> fields;  // from, to, subj, orig, dest, written, arrived, ctrl, text
  const std::string& operator[](const std::string& key) const { return fields.at(key); }
};

struct TPeerDump {
  bool ok = false;
  std::string raw;
  unsigned long num = 0, high = 0;
  std::vector<TPeerMessage> messages;
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

class SmapiPeerTest : public ::testing::Test {
 protected:
  TTempDir dir;
  std::string base = dir.File("area");

  void SetUp() override {
    if (std::string(ZEB_SMAPI_DRIVER).empty())
      GTEST_SKIP() << "the husky libraries were not found at build time; smapi peer tests skipped";
  }

  static int Driver(const std::string& args, std::string* output = nullptr) {
    return RunCommand(ShellQuote(ZEB_SMAPI_DRIVER) + " " + args, output);
  }

  TPeerDump Dump(const std::string& type) const {
    TPeerDump d;
    d.ok = Driver("dump " + type + " " + ShellQuote(base), &d.raw) == 0;
    std::istringstream in(d.raw);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("num=", 0) == 0) {
        std::sscanf(line.c_str(), "num=%lu high=%lu", &d.num, &d.high);
      } else if (line.rfind("msg ", 0) == 0) {
        TPeerMessage m;
        if (std::sscanf(line.c_str(), "msg %lu uid=%lu attr=%lx", &m.number, &m.uid, &m.attr) != 3) d.ok = false;
        d.messages.push_back(m);
      } else if (!d.messages.empty()) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) d.messages.back().fields[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
      }
    }
    return d;
  }
};

// Writes one message through the library's usual calling order.
void Post(TMessageBase& b, const std::string& from, const std::string& to, const std::string& subject,
          const std::vector<std::string>& lines, const std::vector<uint32_t>& attrs = {}) {
  ASSERT_TRUE(b.CreateMessage());
  b.SetFrom(TStr255(from));
  b.SetTo(TStr255(to));
  b.SetSubject(TStr255(subject));
  b.SetWrittenDate(TMsgDateTime{13, 4, 10, 0, 5, 1, 2024});
  for (uint32_t a : attrs) b.SetAttribute(a, true);
  for (const std::string& l : lines) b.WriteLineZ(l.c_str());
  ASSERT_TRUE(b.WriteMessage()) << b.GetError();
}

std::string BigBody() {
  std::string body;
  for (int i = 0; body.size() < 100 * 1024; ++i) body += "Line " + std::to_string(i) + " of a long message body.\r";
  return body;
}

}  // namespace

namespace {

// The first lines of a dump, for failure messages.
std::string Head(const TPeerDump& d) { return d.raw.substr(0, 4000); }

// Subjects in the order a library walk visits the messages.
std::vector<std::string> LibrarySubjects(TMessageBase& b) {
  std::vector<std::string> out;
  for (b.Seek(0); b.SeekFound(); b.SeekNext()) {
    if (!b.OpenMessageHeader()) {
      out.push_back("<unreadable>");
      continue;
    }
    out.push_back(b.GetSubject().ToString());
  }
  return out;
}

std::vector<std::string> PeerSubjects(const TPeerDump& d) {
  std::vector<std::string> out;
  for (const TPeerMessage& m : d.messages) out.push_back(m.fields.count("subj") ? m["subj"] : "<unreadable>");
  return out;
}

const std::vector<uint32_t> kAllAttributes = {
    attrPrivate,         attrCrash,        attrReceived,         attrSent,
    attrFileAttached,    attrInTransit,    attrOrphan,           attrKillSent,
    attrLocal,           attrHold,         attrFileRequest,      attrReturnReceiptRequest,
    attrIsReturnReceipt, attrAuditRequest, attrFileUpdateRequest};

// What both formats are given: an echomail message with every kludge and
// attribute, a netmail message, a 100 KB body, a message rewritten longer
// and one that is killed.
void WriteSample(TMessageBase& b) {
  b.SetBaseType(1);
  Post(b, "Ann Author", "All", "Echo",
       {"\x01MSGID: 2:5020/999.3@fidonet 0badf00d", "\x01PID: Zeb 1.0",
        "\x01"
        "CHRS: CP866 2",
        "Hello, echo.", "--- Zeb", " * Origin: Somewhere (2:5020/999.3)", "SEEN-BY: 5020/1 999", "\x01PATH: 5020/999"},
       kAllAttributes);
  b.SetBaseType(0);
  Post(b, "Ann Author", "Bob Reader", "Net",
       {"\x01INTL 1:2/3 2:5020/999",
        "\x01"
        "FMPT 3",
        "\x01TOPT 4", "\x01MSGID: 2:5020/999.3 00000002", "Hello, Bob."},
       {attrPrivate, attrLocal});
  b.SetBaseType(1);
  Post(b, "Ann Author", "All", "Big", {"\x01MSGID: 2:5020/999.3 00000003", BigBody()});
  Post(b, "Ann Author", "All", "Killed", {"\x01MSGID: 2:5020/999.3 00000004", "Gone"});
  Post(b, "Ann Author", "All", "Short", {"\x01MSGID: 2:5020/999.3 00000005", "Short."});
  // Message 5 rewritten with a longer text, message 4 killed.
  b.Seek(5);
  ASSERT_TRUE(b.OpenMessage());
  b.SetTextPos(b.GetTextSize());
  b.WriteLine(TStr255(std::string(200, 'x')));
  ASSERT_TRUE(b.WriteMessage()) << b.GetError();
  b.Seek(4);
  ASSERT_EQ(b.GetCurrent(), 4);
  ASSERT_TRUE(b.KillMessage()) << b.GetError();
}

}  // namespace

TEST_F(SmapiPeerTest, SquishWrittenByTheLibraryReadsFieldByField) {
  {
    TSquishBase sq;
    ASSERT_TRUE(sq.Create(TStr255(base)));
    WriteSample(sq);
  }
  const TPeerDump d = Dump("squish");
  ASSERT_TRUE(d.ok) << Head(d);
  ASSERT_EQ(d.num, 4u) << Head(d);
  ASSERT_EQ(d.messages.size(), 4u) << Head(d);
  EXPECT_EQ(PeerSubjects(d), (std::vector<std::string>{"Echo", "Net", "Big", "Short"}));
  EXPECT_EQ(d.messages[3].uid, 5u);

  const TPeerMessage& echo = d.messages[0];
  EXPECT_EQ(echo.uid, 1u);
  // Every attribute the format stores, and the id-valid bit.
  EXPECT_EQ(echo.attr, 0x0002FBFFu);
  EXPECT_EQ(echo["from"], "Ann Author");
  EXPECT_EQ(echo["to"], "All");
  EXPECT_EQ(echo["orig"], "2:5020/999.3");
  EXPECT_EQ(echo["written"], "2024-01-05 13:04:10");
  EXPECT_EQ(echo["ctrl"],
            "\x01MSGID: 2:5020/999.3@fidonet 0badf00d\x01PID: Zeb 1.0\x01"
            "CHRS: CP866 2");
  EXPECT_EQ(echo["text"],
            "Hello, echo.\r--- Zeb\r * Origin: Somewhere (2:5020/999.3)\rSEEN-BY: 5020/1 999\r"
            "\x01PATH: 5020/999\r");

  const TPeerMessage& net = d.messages[1];
  EXPECT_EQ(net.attr, 0x00020101u);
  EXPECT_EQ(net["to"], "Bob Reader");
  EXPECT_EQ(net["orig"], "2:5020/999.3");
  EXPECT_EQ(net["dest"], "1:2/3.4");
  EXPECT_EQ(net["ctrl"],
            "\x01INTL 1:2/3 2:5020/999\x01"
            "FMPT 3\x01TOPT 4\x01MSGID: 2:5020/999.3 00000002");
  EXPECT_EQ(net["text"], "Hello, Bob.\r");

  EXPECT_EQ(d.messages[2]["text"], BigBody() + "\r");
  EXPECT_EQ(d.messages[3]["text"], "Short.\r" + std::string(200, 'x') + "\r");
}

// smapi kills (leaving the index as long as it was) and adds; the library
// adds after it, then smapi adds again: both see every message, in order.
TEST_F(SmapiPeerTest, SquishChangedByBothReadsBackInBoth) {
  {
    TSquishBase sq;
    ASSERT_TRUE(sq.Create(TStr255(base)));
    sq.SetBaseType(1);
    for (int i = 1; i <= 5; ++i) Post(sq, "Lib", "All", "L" + std::to_string(i), {"Body " + std::to_string(i)});
  }
  const int64_t indexSize = FileSize(base + ".sqi");
  ASSERT_EQ(Driver("kill squish " + ShellQuote(base) + " 5"), 0);
  ASSERT_EQ(Driver("kill squish " + ShellQuote(base) + " 2"), 0);
  EXPECT_EQ(FileSize(base + ".sqi"), indexSize) << "smapi no longer leaves fillers; the case is not shown";
  {
    TSquishBase sq;
    ASSERT_TRUE(sq.Open(TStr255(base)));
    sq.SetBaseType(1);
    Post(sq, "Lib", "All", "L6", {"Body 6"});
    EXPECT_EQ(LibrarySubjects(sq), (std::vector<std::string>{"L1", "L3", "L4", "L6"}));
  }
  EXPECT_EQ(FileSize(base + ".sqi"), indexSize);
  ASSERT_EQ(Driver("add squish " + ShellQuote(base) + " Peer All P7 " + ShellQuote(Escape("\x01MSGID: 2:5020/999 7")) +
                   " " + ShellQuote(Escape("Peer body\r"))),
            0);
  {
    TSquishBase sq;
    ASSERT_TRUE(sq.Open(TStr255(base)));
    Post(sq, "Lib", "All", "L8", {"Body 8"});
  }
  const TPeerDump d = Dump("squish");
  ASSERT_TRUE(d.ok) << Head(d);
  EXPECT_EQ(PeerSubjects(d), (std::vector<std::string>{"L1", "L3", "L4", "L6", "P7", "L8"})) << Head(d);
  std::vector<unsigned long> uids;
  for (const TPeerMessage& m : d.messages) uids.push_back(m.uid);
  EXPECT_EQ(uids, (std::vector<unsigned long>{1, 3, 4, 6, 7, 8}));
  EXPECT_EQ(d.messages[3]["text"], "Body 6\r");
  EXPECT_EQ(d.messages[5]["text"], "Body 8\r");
  TSquishBase sq;
  ASSERT_TRUE(sq.Open(TStr255(base)));
  EXPECT_EQ(LibrarySubjects(sq), (std::vector<std::string>{"L1", "L3", "L4", "L6", "P7", "L8"}));
  EXPECT_EQ(sq.GetCount(), 6);
  sq.Seek(7);
  ASSERT_TRUE(sq.OpenMessage());
  EXPECT_EQ(sq.GetFrom(), "Peer");
}

TEST_F(SmapiPeerTest, JamWrittenByTheLibraryReadsFieldByField) {
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Create(TStr255(base)));
    WriteSample(jam);
  }
  const TPeerDump d = Dump("jam");
  ASSERT_TRUE(d.ok) << Head(d);
  // The killed message is passed over; the numbers stay.
  ASSERT_EQ(d.num, 4u) << Head(d);
  ASSERT_EQ(d.messages.size(), 4u) << Head(d);
  EXPECT_EQ(PeerSubjects(d), (std::vector<std::string>{"Echo", "Net", "Big", "Short"}));
  EXPECT_EQ(d.messages[3].uid, 5u);

  const TPeerMessage& echo = d.messages[0];
  // The FTS-0001 attributes JAM stores (not audit and update requests).
  EXPECT_EQ(echo.attr & 0xFFFF, 0x3BFFu);
  EXPECT_EQ(echo["from"], "Ann Author");
  EXPECT_EQ(echo["to"], "All");
  EXPECT_EQ(echo["orig"], "2:5020/999.3");
  EXPECT_EQ(echo["dest"], "0:0/0.0");  // echomail: none stored
  EXPECT_EQ(echo["written"], "2024-01-05 13:04:10");
  EXPECT_EQ(echo["ctrl"],
            "\x01MSGID: 2:5020/999.3@fidonet 0badf00d\x01PID: Zeb 1.0\x01"
            "CHRS: CP866 2");
  EXPECT_EQ(echo["text"],
            "Hello, echo.\r--- Zeb\r * Origin: Somewhere (2:5020/999.3)\rSEEN-BY: 5020/1 999\r"
            "\x01PATH: 5020/999\r");

  const TPeerMessage& net = d.messages[1];
  EXPECT_EQ(net.attr, 0x00000101u);
  EXPECT_EQ(net["to"], "Bob Reader");
  EXPECT_EQ(net["orig"], "2:5020/999.3");
  EXPECT_EQ(net["dest"], "1:2/3.4");
  EXPECT_EQ(net["ctrl"], "\x01MSGID: 2:5020/999.3 00000002");
  EXPECT_EQ(net["text"], "Hello, Bob.\r");

  EXPECT_EQ(d.messages[2]["text"], BigBody() + "\r");
  EXPECT_EQ(d.messages[3]["text"], "Short.\r" + std::string(200, 'x') + "\r");
}

// smapi kills and adds, the library kills and adds after it, smapi adds
// again: both see every message under the same numbers.
TEST_F(SmapiPeerTest, JamChangedByBothReadsBackInBoth) {
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Create(TStr255(base)));
    jam.SetBaseType(1);
    for (int i = 1; i <= 5; ++i)
      Post(jam, "Lib", "All", "L" + std::to_string(i),
           {"\x01MSGID: 2:5020/999 0000000" + std::to_string(i), "Body " + std::to_string(i)});
    jam.SetLastRead(0, 3);
  }
  ASSERT_EQ(Driver("kill jam " + ShellQuote(base) + " 2"), 0);
  ASSERT_EQ(
      Driver("add jam " + ShellQuote(base) + " Peer All P6 " +
             ShellQuote(Escape("\x01MSGID: 2:5020/999@fidonet 00000006")) + " " + ShellQuote(Escape("Peer body\r"))),
      0);
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Open(TStr255(base)));
    EXPECT_EQ(LibrarySubjects(jam), (std::vector<std::string>{"L1", "L3", "L4", "L5", "P6"}));
    EXPECT_EQ(jam.GetLastRead(0), 3);
    jam.SetBaseType(1);
    jam.Seek(4);
    ASSERT_TRUE(jam.KillMessage()) << jam.GetError();
    Post(jam, "Lib", "All", "L7", {"\x01MSGID: 2:5020/999 00000007", "Body 7"});
    jam.Seek(6);
    ASSERT_TRUE(jam.OpenMessage());
    EXPECT_EQ(jam.GetFrom(), "Peer");
    std::string text(static_cast<size_t>(jam.GetTextSize()), '\0');
    jam.SetTextPos(0);
    jam.ReadText(text.data(), static_cast<uint16_t>(text.size()));
    EXPECT_EQ(text, "\x01MSGID: 2:5020/999@fidonet 00000006\rPeer body\r");
  }
  ASSERT_EQ(Driver("add jam " + ShellQuote(base) + " Peer All P8 " +
                   ShellQuote(Escape("\x01MSGID: 2:5020/999 00000008")) + " " + ShellQuote(Escape("Body 8\r"))),
            0);
  const TPeerDump d = Dump("jam");
  ASSERT_TRUE(d.ok) << Head(d);
  EXPECT_EQ(PeerSubjects(d), (std::vector<std::string>{"L1", "L3", "L5", "P6", "L7", "P8"})) << Head(d);
  std::vector<unsigned long> uids;
  for (const TPeerMessage& m : d.messages) uids.push_back(m.uid);
  EXPECT_EQ(uids, (std::vector<unsigned long>{1, 3, 5, 6, 7, 8}));
  EXPECT_EQ(d.messages[4]["text"], "Body 7\r");
  EXPECT_EQ(d.messages[4]["ctrl"], "\x01MSGID: 2:5020/999 00000007");
  TJamBase jam;
  ASSERT_TRUE(jam.Open(TStr255(base)));
  EXPECT_EQ(LibrarySubjects(jam), (std::vector<std::string>{"L1", "L3", "L5", "P6", "L7", "P8"}));
  EXPECT_EQ(jam.GetCount(), 6);
  EXPECT_EQ(jam.GetLastRead(0), 3);
}

// A pack of a base smapi killed messages in keeps every reader's mark on
// the message it named, as smapi numbers them after the pack.
TEST_F(SmapiPeerTest, JamPackKeepsEachMarkOnItsMessageAsSmapiNumbersThem) {
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Create(TStr255(base)));
    jam.SetBaseType(1);
    for (int i = 1; i <= 10; ++i) Post(jam, "Lib", "All", "L" + std::to_string(i), {"Body " + std::to_string(i)});
  }
  // A GoldED-style record (the CRC of the lower-cased name) and one by number.
  const uint32_t joe = RefNameCrc("joe point");
  std::string jlr(32, '\0');
  for (const auto& [at, crc, user, last, high] :
       std::vector<std::array<uint32_t, 5>>{{0, joe, 0, 5, 5}, {16, 0x12345678, 1, 3, 6}}) {
    PutU32(jlr, at, crc);
    PutU32(jlr, at + 4, user);
    PutU32(jlr, at + 8, last);
    PutU32(jlr, at + 12, high);
  }
  WriteFileBytes(base + ".jlr", jlr);
  ASSERT_EQ(Driver("kill jam " + ShellQuote(base) + " 6"), 0);
  ASSERT_EQ(Driver("kill jam " + ShellQuote(base) + " 1"), 0);
  TLastReadUser user;
  user.Name = "Joe Point";
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Open(TStr255(base)));
    EXPECT_EQ(jam.CountAbove(jam.GetUserLastRead(user)), 4);  // L7 to L10
    jam.PackIndex();
    EXPECT_EQ(jam.GetError(), 0);
    EXPECT_EQ(jam.CountAbove(jam.GetUserLastRead(user)), 4);
  }
  const TPeerDump d = Dump("jam");
  ASSERT_TRUE(d.ok) << Head(d);
  EXPECT_EQ(PeerSubjects(d), (std::vector<std::string>{"L2", "L3", "L4", "L5", "L7", "L8", "L9", "L10"})) << Head(d);
  std::map<unsigned long, std::string> byNumber;
  for (const TPeerMessage& m : d.messages) byNumber[m.uid] = m["subj"];
  const std::string marks = ReadFileBytes(base + ".jlr");
  ASSERT_EQ(marks.size(), 32u);
  EXPECT_EQ(byNumber[GetU32(marks, 8)], "L5");  // Joe's mark
  EXPECT_EQ(byNumber[GetU32(marks, 12)], "L5");
  EXPECT_EQ(byNumber[GetU32(marks, 24)], "L3");  // the second reader's
  // Its high mark named L6, which is gone: it lands on the message below.
  EXPECT_EQ(byNumber[GetU32(marks, 28)], "L5");
}

// --- writers beside each other and beside a tosser ------------------------------

namespace {

// A zebpost run in a process of its own; what it reports written goes to
// a file. With killAtWrite, strace kills it as it enters its killAtWrite-th
// write to a file of the base, whatever step of a write that is.
pid_t StartPoster(const std::string& type, const std::string& base, const std::string& tag, long count,
                  const std::string& report, int killAtWrite = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    const std::string n = std::to_string(count);
    if (killAtWrite > 0) {
      const std::string inject = "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(killAtWrite);
      execlp("strace", "strace", "-o", "/dev/null", "-e", "trace=pwrite64", "-e", inject.c_str(), ZEB_ZEBPOST,
             type.c_str(), base.c_str(), tag.c_str(), n.c_str(), static_cast<char*>(nullptr));
    } else {
      execl(ZEB_ZEBPOST, "zebpost", type.c_str(), base.c_str(), tag.c_str(), n.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::unique_ptr<TMessageBase> NewBase(const std::string& type) {
  if (type == "jam") return std::make_unique<TJamBase>();
  return std::make_unique<TSquishBase>();
}

// A tosser's write in its steps: smapi_driver stepwise, driven through its
// standard input and output.
class TStepwisePeer {
 public:
  explicit TStepwisePeer(const std::string& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl("/bin/sh", "sh", "-c", (ShellQuote(ZEB_SMAPI_DRIVER) + " " + args).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~TStepwisePeer() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) WaitFor(pid_);
  }
  // The line the peer printed when it stopped at its next step.
  std::string Reached() {
    char line[64] = {};
    if (!from_ || !fgets(line, sizeof line, from_)) return "";
    return std::string(line, strcspn(line, "\n"));
  }
  void Go() {
    fputs("\n", to_);
    fflush(to_);
  }
  int Finish() {
    fclose(to_);
    to_ = nullptr;
    const int rc = WaitFor(pid_);
    pid_ = -1;
    return rc;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// Both readers agree and the index is sound: every message readable by
// smapi, unique ids in ascending order, and the library walking the same
// messages (returned by subject, in order).
std::vector<std::string> SoundAlike(const TPeerDump& d, TMessageBase& library) {
  EXPECT_TRUE(d.ok) << Head(d);
  EXPECT_EQ(d.num, d.messages.size()) << Head(d);
  for (size_t i = 1; i < d.messages.size(); ++i)
    EXPECT_LT(d.messages[i - 1].uid, d.messages[i].uid) << "message " << i + 1 << "\n" << Head(d);
  const std::vector<std::string> peer = PeerSubjects(d);
  EXPECT_EQ(LibrarySubjects(library), peer);
  EXPECT_EQ(std::count(peer.begin(), peer.end(), "<unreadable>"), 0);
  return peer;
}

class WritersTest : public SmapiPeerTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    SmapiPeerTest::SetUp();
    if (IsSkipped()) return;
    auto b = NewBase(GetParam());
    ASSERT_TRUE(b->Create(TStr255(base)));
  }
  void CheckAllThere(const std::vector<std::string>& reported, const std::vector<std::string>& peer) {
    std::map<std::string, int> seen;
    for (const std::string& s : peer) ++seen[s];
    for (const std::string& s : reported) EXPECT_EQ(seen[s], 1) << s;
  }
};

}  // namespace

// Two library writers in two processes at once serialise on the writers'
// lock: everything either reported written is there once, in order.
TEST_P(WritersTest, TwoWritersAtOnceLoseNothing) {
  const pid_t a = StartPoster(GetParam(), base, "A", 150, dir.File("a.out"));
  const pid_t b = StartPoster(GetParam(), base, "B", 150, dir.File("b.out"));
  EXPECT_EQ(WaitFor(a), 0);
  EXPECT_EQ(WaitFor(b), 0);
  std::vector<std::string> reported = Lines(dir.File("a.out"));
  const std::vector<std::string> fromB = Lines(dir.File("b.out"));
  reported.insert(reported.end(), fromB.begin(), fromB.end());
  ASSERT_EQ(reported.size(), 300u);

  auto library = NewBase(GetParam());
  ASSERT_TRUE(library->Open(TStr255(base)));
  const std::vector<std::string> peer = SoundAlike(Dump(GetParam()), *library);
  EXPECT_EQ(peer.size(), 300u);
  EXPECT_EQ(library->GetCount(), 300);
  CheckAllThere(reported, peer);
}

// Writers killed at every step of a write (the first at its first write
// to the base, the next at its second, and so on for 30 writers, which
// covers each step of several messages), then one that finishes: the base
// stays sound for both readers, ids stay unique, and no message a writer
// reported written is lost.
TEST_P(WritersTest, KilledWritersLeaveABaseTheNextWriterExtends) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace is not installed";
  std::vector<std::string> reported;
  for (int i = 1; i <= 30; ++i) {
    const std::string report = dir.File("k" + std::to_string(i) + ".out");
    WaitFor(StartPoster(GetParam(), base, "K" + std::to_string(i), 100, report, i));
    const std::vector<std::string> lines = Lines(report);
    reported.insert(reported.end(), lines.begin(), lines.end());
  }
  ASSERT_EQ(WaitFor(StartPoster(GetParam(), base, "Final", 6, dir.File("final.out"))), 0);
  const std::vector<std::string> last = Lines(dir.File("final.out"));
  EXPECT_EQ(last.size(), 6u);
  reported.insert(reported.end(), last.begin(), last.end());

  auto library = NewBase(GetParam());
  ASSERT_TRUE(library->Open(TStr255(base)));
  const TPeerDump d = Dump(GetParam());
  const std::vector<std::string> peer = SoundAlike(d, *library);
  EXPECT_EQ(static_cast<unsigned long>(library->GetCount()), d.num);
  CheckAllThere(reported, peer);
}

INSTANTIATE_TEST_SUITE_P(Formats, WritersTest, ::testing::Values("squish", "jam"),
                         [](const auto& info) { return info.param; });

// A tosser reserves a new message's index entry under its lock (offset 0,
// its id, the count raised), lets the lock go, chains and fills the frame
// under it again, and only then writes the entry's offset. A library
// message posted meanwhile waits for the reservation and goes after it, in
// the index and in the frame chain alike (smapi follows the chain from one
// message to the next); one posted later still goes after the tosser's.
TEST_F(SmapiPeerTest, SquishPostsBetweenATossersStepsGoAfterItsReservation) {
  {
    TSquishBase sq;
    WriteMessages(sq, base, 3);
  }
  TStepwisePeer peer("stepwise squish " + ShellQuote(base) + " Tossed " + ShellQuote(Escape("Tossed text\r")));
  ASSERT_EQ(peer.Reached(), "step 1");
  // The reservation: counted, an entry with offset 0.
  ASSERT_EQ(GetU32(ReadFileBytes(base + ".sqd"), 4), 4u);
  ASSERT_EQ(GetU32(ReadFileBytes(base + ".sqi"), 36), 0u);
  const pid_t poster = StartPoster("squish", base, "Lib", 1, dir.File("lib.out"));
  peer.Go();
  ASSERT_EQ(peer.Reached(), "step 2");
  EXPECT_EQ(WaitFor(poster), 0);
  {
    TSquishBase sq;
    ASSERT_TRUE(sq.Open(TStr255(base)));
    Post(sq, "Lib", "All", "After frame", {"Posted between the steps."});
  }
  peer.Go();
  ASSERT_EQ(peer.Reached(), "step 3");
  peer.Go();
  ASSERT_EQ(peer.Finish(), 0);

  TSquishBase sq;
  ASSERT_TRUE(sq.Open(TStr255(base)));
  const TPeerDump d = Dump("squish");
  EXPECT_EQ(SoundAlike(d, sq),
            (std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Tossed", "Lib 1", "After frame"}));
  ASSERT_EQ(d.messages.size(), 6u);
  EXPECT_EQ(d.messages[3]["text"], "Tossed text\r");
  EXPECT_EQ(d.messages[4]["text"], "Posted as Lib 1.\r");
  // Every entry names a frame: nothing was written over.
  const std::string index = ReadFileBytes(base + ".sqi");
  ASSERT_EQ(index.size(), 6u * 12);
  for (size_t i = 0; i < 6; ++i) EXPECT_NE(GetU32(index, i * 12), 0u) << i;
}
