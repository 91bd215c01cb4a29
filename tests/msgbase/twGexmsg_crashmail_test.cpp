// Round trips with a real tosser: packets made with crashwrite are tossed by
// crashmail into fresh *.MSG areas and read back with TFidoBase; messages
// written with TFidoBase are exported by crashmail into packets, which are
// then read here. Every test uses its own folder and configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"
#include "twGexmsg.h"

using namespace testsupport;

namespace {

// A plain substring test, so an empty needle is found in anything. The packet tests put line ends
// and blanks into the needle to pin down where a match starts and stops.
bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Fixture for the round trips. SetUp builds the folders and the configuration, the Write helpers
// fill the inbound folder, Crashmail runs the tosser over it, and OutboundMessages reads back what
// the tosser sent out.
class CrashmailTest : public ::testing::Test {
 protected:
  // The folder that holds the areas, the packets and the configuration of one test, so number 2 or
  // 3 can be expected in an area without regard to other tests.
  TTempDir root;
  std::string prefs;

  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests need no check of
    // their own for these two programs.
    if (!HasProgram("crashmail") || !HasProgram("crashwrite"))
      GTEST_SKIP() << "crashmail and crashwrite (Debian package crashmail) are not installed; "
                      "the round trips with a real tosser are skipped";
    for (const char* sub : {"in", "out", "tmp", "pkt", "net", "bad", "echo"})
      ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(root.File(sub))), 0);
    prefs = root.File("crashmail.prefs");
    const std::string r = root.Path();
    // CrashmailPrefs supplies the general part and the lines here add the network: this side is
    // 2:5020/100 and its one link is 2:5020/200. EXPORT belongs to the AREA line before it, so it
    // has to follow TEST.ECHO; that link is what makes SCANAREA produce a packet.
    WriteFileBytes(prefs, CrashmailPrefs(r, "Test Sysop", 6, "out") +
                              "MSG_HIGHWATER\n"
                              "AKA 2:5020/100\n"
                              "NODE 2:5020/200 \"\" \"\"\n"
                              "ROUTE \"2:5020/200\" \"2:5020/200\" 2:5020/100\n"
                              "NETMAIL \"NETMAIL\" 2:5020/100 MSG \"" +
                              r +
                              "/net\"\n"
                              "AREA \"BAD\" 2:5020/100 MSG \"" +
                              r +
                              "/bad\"\n"
                              "AREA \"TEST.ECHO\" 2:5020/100 MSG \"" +
                              r +
                              "/echo\"\n"
                              "EXPORT 2:5020/200\n");
    // The tests look for these two lines by their exact text, so a change here has to be made in
    // TossedMessagesReadBack as well.
    WriteFileBytes(root.File("body.txt"), "Hello there.\nSecond line.\n");
  }

  // crashwrite of one message into the inbound folder; returns the date
  // text it reports.
  std::string Write(const std::string& args) {
    std::string output;
    const int rc = RunCommand(
        "crashwrite DIR " + ShellQuote(root.File("in")) + " TEXT " + ShellQuote(root.File("body.txt")) + " " + args,
        &output);
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value; the search
    // below then reports the absent date as well.
    EXPECT_EQ(rc, 0) << output;
    const size_t at = output.find("Date: ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no date in: " << output;
      return "";
    }
    // Skips the 6 characters of "Date: " and stops before the line end. With the label at 0 and
    // the line end at 25, 19 characters are taken, the length of "05 Jan 26  10:20:30".
    return output.substr(at + 6, output.find('\n', at) - at - 6);
  }

  void Crashmail(const std::string& args) {
    std::string output;
    // Input comes from /dev/null, so a program that asks for something gets end of file and does
    // not wait on the terminal.
    const int rc = RunCommand("crashmail SETTINGS " + ShellQuote(prefs) + " " + args + " </dev/null", &output);
    ASSERT_EQ(rc, 0) << output;
    // The output is searched too, so a run that complains but exits with 0 still counts as failed.
    // The ASSERTs leave just this helper: the calling test goes on after them.
    ASSERT_FALSE(Contains(output, "Unable to")) << output;
  }

  void WriteEchomail() {
    // The reported date is kept because the message is stamped when it is made, so the test cannot
    // know the text beforehand. The packet must be written before TOSS is run.
    echoDate = Write(
        "FROMNAME 'Alice Sender' FROMADDR 2:5020/200 TONAME All TOADDR 2:5020/100 "
        "SUBJECT 'Echo subject' AREA TEST.ECHO ORIGIN 'Test origin'");
  }

  void WriteNetmail() {
    // The sender is a point, 200.3, which gives the test an FMPT kludge and a stored origin point
    // to look for.
    netDate = Write(
        "FROMNAME 'Bob Net' FROMADDR 2:5020/200.3 TONAME 'Test Sysop' TOADDR 2:5020/100 "
        "SUBJECT 'Net subject'");
  }

  // Gathers the messages of the outbound packets into one list, whichever of the two endings a
  // file has. A packet that does not parse is reported by name and the loop goes on with the next.
  std::vector<TPacketMessage> OutboundMessages() {
    std::vector<TPacketMessage> all;
    for (const std::string& name : ListDir(root.File("out"))) {
      if (!name.ends_with(".pkt") && !name.ends_with(".out")) continue;
      EXPECT_TRUE(ParsePacket(ReadFileBytes(root.File("out/" + name)), all)) << name;
    }
    return all;
  }

  // Rewinds first, so the result is the whole text wherever the position was, and leaves the
  // position at the end. It can therefore be called twice in a row on the same message.
  static std::vector<std::string> Lines(TMessageBase& base) {
    std::vector<std::string> lines;
    base.SetTextPos(0);
    while (!base.EndOfText()) lines.push_back(base.ReadLine().ToString());
    return lines;
  }

  // Turns the reported text into the form GetWrittenDate returns, so both can be compared as
  // values. Milliseconds are 0, since the text has none.
  static TMsgDateTime DateOf(const std::string& text) {
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // Three letters and the closing NUL that %3s writes.
    char month[4] = {};
    EXPECT_EQ(std::sscanf(text.c_str(), "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second), 6) << text;
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The offset in the list divided by 3 gives the month: "Jan" is at 0 and gives 1, "Dec" is at
    // 33 and gives 12. The match depends on case.
    const uint16_t m = static_cast<uint16_t>(months.find(month) / 3 + 1);
    return TMsgDateTime{static_cast<uint16_t>(hour),
                        static_cast<uint16_t>(minute),
                        static_cast<uint16_t>(second),
                        0,
                        static_cast<uint16_t>(day),
                        m,
                        static_cast<uint16_t>(year > 70 ? 1900 + year : 2000 + year)};
  }

  // Set by WriteEchomail and WriteNetmail; empty until the matching one has run.
  std::string echoDate, netDate;
};

TEST_F(CrashmailTest, TossedMessagesReadBack) {
  WriteEchomail();
  WriteNetmail();
  Crashmail("TOSS NOSECURITY");

  TFidoBase echo;
  ASSERT_TRUE(echo.Open(TStr255(root.File("echo"))));
  // The tosser numbers from 2 and names its files in lower case.
  echo.Seek(2);
  // An ASSERT, because the checks after it would otherwise speak about some other message or none.
  ASSERT_EQ(echo.GetCurrent(), 2);
  EXPECT_EQ(echo.FoundName(2), "2.msg");
  EXPECT_EQ(echo.GetHighest(), 2);
  // Nobody has stored a lastread number in this fresh area, so user 0 reads 0.
  EXPECT_EQ(echo.GetLastRead(0), 0);
  ASSERT_TRUE(echo.OpenMessage());
  EXPECT_EQ(echo.GetFrom(), "Alice Sender");
  EXPECT_EQ(echo.GetTo(), "All");
  EXPECT_EQ(echo.GetSubject(), "Echo subject");
  EXPECT_EQ(echo.GetWrittenDate(), DateOf(echoDate));
  EXPECT_EQ(echo.GetFromAddress(), (TAddress{2, 5020, 200, 0}));
  TStr255 msgid;
  ASSERT_TRUE(echo.FindKludge("\x01MSGID:", msgid));
  EXPECT_TRUE(msgid.StartsWith("\x01MSGID: 2:5020/200")) << msgid.ToString();
  const std::vector<std::string> lines = Lines(echo);
  // The kludge, two body lines and at least one more for the origin. It also guards the indexing
  // of lines[0] to lines[2].
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], msgid.ToString());
  EXPECT_EQ(lines[1], "Hello there.");
  EXPECT_EQ(lines[2], "Second line.");
  bool origin = false;
  // The prefix ends before the closing bracket and the line may stand anywhere, so lines the
  // tosser adds around it do not matter.
  for (const std::string& line : lines) origin = origin || line.starts_with(" * Origin: Test origin (2:5020/200");
  EXPECT_TRUE(origin);

  // Only the kludge block comes back from the header read.
  ASSERT_TRUE(echo.OpenMessageHeader());
  EXPECT_EQ(TStr255(Lines(echo).at(0)), msgid);
  EXPECT_EQ(Lines(echo).size(), 1u);

  TFidoBase net;
  ASSERT_TRUE(net.Open(TStr255(root.File("net"))));
  // Seek(0) goes to the first message there is, which is number 2 here as well.
  net.Seek(0);
  ASSERT_EQ(net.GetCurrent(), 2);
  ASSERT_TRUE(net.OpenMessage());
  EXPECT_EQ(net.GetFrom(), "Bob Net");
  EXPECT_EQ(net.GetTo(), "Test Sysop");
  EXPECT_EQ(net.GetSubject(), "Net subject");
  EXPECT_EQ(net.GetWrittenDate(), DateOf(netDate));
  TAddress from, to;
  net.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{2, 5020, 200, 3}));
  EXPECT_EQ(to, (TAddress{2, 5020, 100, 0}));
  // The tosser writes the FTS-0001 zone and point words where the packed
  // dates would be: no arrival date is made of them.
  const std::string stored = ReadFileBytes(root.File("net/" + net.FoundName(2)));
  // Guards the reads below, which go as far as byte 183.
  ASSERT_GE(stored.size(), 190u);
  EXPECT_EQ(GetU16(stored, 176), 2);  // destination zone
  EXPECT_EQ(GetU16(stored, 178), 2);  // origin zone
  EXPECT_EQ(GetU16(stored, 182), 3);  // origin point
  EXPECT_EQ(net.GetArrivedDate(), (TMsgDateTime{0, 0, 0, 0, 0, 0, 1980}));
  TStr255 kludge;
  EXPECT_TRUE(net.FindKludge("\x01INTL", kludge));
  EXPECT_EQ(kludge, "\x01INTL 2:5020/100 2:5020/200");
  // The literal is cut after \x01 because a hex escape takes in the hex digits that follow it:
  // written in one piece, the F of FMPT would become part of the escape. INTL and MSGID begin with
  // no hex digit and need no cut.
  EXPECT_TRUE(
      net.FindKludge("\x01"
                     "FMPT",
                     kludge));
  EXPECT_EQ(kludge,
            "\x01"
            "FMPT 3");
  const std::vector<std::string> netLines = Lines(net);
  // The body is searched for and not indexed, since the number of kludge lines before it is left
  // open.
  EXPECT_NE(std::find(netLines.begin(), netLines.end(), "Hello there."), netLines.end());
  EXPECT_NE(std::find(netLines.begin(), netLines.end(), "Second line."), netLines.end());
}

// The tosser's maintenance packs an area this library wrote, killed in and
// dropped a new message in: it finds exactly the messages left.
TEST_F(CrashmailTest, MaintenancePacksWhatTheLibraryLeft) {
  // SetUp does not look for crashmaint, so this test checks for it.
  if (!HasProgram("crashmaint")) GTEST_SKIP() << "crashmaint is not installed";
  {
    // The inner block ends this base before crashmaint starts, so the maintenance does not meet a
    // file still held here.
    TFidoBase echo;
    ASSERT_TRUE(echo.Create(TStr255(root.File("echo"))));
    echo.SetBaseType(1);
    for (int i = 1; i <= 4; ++i) {
      ASSERT_TRUE(echo.CreateMessage());
      echo.SetFrom("Writer");
      echo.SetTo("All");
      echo.SetSubject(TStr255("S" + std::to_string(i)));
      echo.SetFromAddress(TAddress{2, 5020, 100, 0}, true);
      echo.WriteLine(TStr255("Body " + std::to_string(i)));
      ASSERT_TRUE(echo.WriteMessage());
      ASSERT_TRUE(echo.CloseMessage());
    }
    echo.Seek(2);
    // Number 2 goes after it was closed in the loop; a message this base still holds open would
    // not be killed.
    ASSERT_TRUE(echo.KillMessage());
    // This takes number 5. Closing it before WriteMessage removes its empty file, so the listing
    // below has no 5.msg.
    ASSERT_TRUE(echo.CreateMessage());  // dropped unwritten
    ASSERT_TRUE(echo.CloseMessage());
  }
  EXPECT_EQ(ListDir(root.File("echo")), (std::vector<std::string>{"1.msg", "3.msg", "4.msg"}));
  std::string out;
  ASSERT_EQ(RunCommand("crashmaint SETTINGS " + ShellQuote(prefs) + " MAINT PACK VERBOSE </dev/null", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "Processing TEST.ECHO")) << out;
  // "rror" matches both "Error" and "error".
  EXPECT_FALSE(Contains(out, "rror")) << out;
  TFidoBase echo;
  ASSERT_TRUE(echo.Open(TStr255(root.File("echo"))));
  std::vector<std::string> subjects;
  // Subjects are collected and numbers are not, so the test holds whether or not packing renumbers
  // the files. S1, S3, S4 also shows that their order is kept.
  for (echo.Seek(0); echo.SeekFound(); echo.SeekNext()) {
    ASSERT_TRUE(echo.OpenMessage());
    subjects.push_back(echo.GetSubject().ToString());
    ASSERT_TRUE(echo.CloseMessage());
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"S1", "S3", "S4"})) << out;
  EXPECT_EQ(echo.GetCount(), 3);
}

TEST_F(CrashmailTest, EchomailWrittenHereIsExported) {
  // The tossed message takes number 2, which is why the one created below must become 3.
  WriteEchomail();
  Crashmail("TOSS NOSECURITY");

  const TAddress self{2, 5020, 100, 0};
  {
    // This base goes out of scope before the scan, which releases 3.msg. No CloseMessage is
    // needed: a message that was written stays when the object goes.
    TFidoBase base;
    ASSERT_TRUE(base.Open(TStr255(root.File("echo"))));
    base.SetBaseType(1);
    ASSERT_TRUE(base.CreateMessage());
    ASSERT_EQ(base.GetCurrent(), 3);
    base.SetFrom("Zeb Writer");
    base.SetTo("All");
    base.SetSubject("Written here");
    base.SetAttribute(attrLocal, true);
    // A fixed date, so the packet's date text can be compared in full below.
    base.SetWrittenDate(TMsgDateTime{10, 20, 30, 0, 5, 1, 2026});
    base.SetFromAddress(self, true);
    base.WriteLine("First body line");
    base.WriteLine("Second body line");
    base.WriteOrigin(self, "Zeb test origin");
    ASSERT_TRUE(base.WriteMessage());
  }
  EXPECT_TRUE(FileExists(root.File("echo/3.msg")));

  Crashmail("SCANAREA TEST.ECHO");
  std::vector<TPacketMessage> messages = OutboundMessages();
  // One message and not two: number 2 came from 2:5020/200, the area's one link, and is not sent
  // back there.
  ASSERT_EQ(messages.size(), 1u);
  const TPacketMessage& m = messages[0];
  EXPECT_EQ(m.from, "Zeb Writer");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, "Written here");
  EXPECT_EQ(m.date, "05 Jan 26  10:20:30");
  EXPECT_EQ(m.origNet, 5020);
  EXPECT_EQ(m.origNode, 100);
  EXPECT_EQ(m.destNode, 200);
  EXPECT_TRUE(m.text.starts_with("AREA:TEST.ECHO\r")) << m.text;
  // The blank after the address closes it, so 2:5020/1001 or a point address would not match.
  EXPECT_TRUE(Contains(m.text, "\r\x01MSGID: 2:5020/100 ")) << m.text;
  EXPECT_TRUE(Contains(m.text, "\rFirst body line\rSecond body line\r * Origin: Zeb test origin (2:5020/100)\r"))
      << m.text;
  // Both nodes are in net 5020, so the net is written once: "5020/100 200" stands for 5020/100 and
  // 5020/200.
  EXPECT_TRUE(Contains(m.text, "SEEN-BY: 5020/100 200")) << m.text;

  // The tosser marks what it exported in our file and keeps its high-water
  // record in 1.msg, which reads as a message like any other.
  TFidoBase after;
  ASSERT_TRUE(after.Open(TStr255(root.File("echo"))));
  after.Seek(3);
  ASSERT_TRUE(after.OpenMessage());
  EXPECT_TRUE(after.GetAttribute(attrSent));
  EXPECT_EQ(after.GetFrom(), "Zeb Writer");
  after.Seek(0);
  EXPECT_EQ(after.GetCurrent(), 1);
  EXPECT_TRUE(after.OpenMessage());
}

TEST_F(CrashmailTest, NetmailWrittenHereIsRouted) {
  WriteNetmail();
  Crashmail("TOSS NOSECURITY");

  {
    TFidoBase base;
    ASSERT_TRUE(base.Open(TStr255(root.File("net"))));
    // 0 marks netmail, where the echomail test sets 1.
    base.SetBaseType(0);
    ASSERT_TRUE(base.CreateMessage());
    ASSERT_EQ(base.GetCurrent(), 3);
    base.SetFrom("Zeb Writer");
    base.SetTo("Remote Sysop");
    base.SetSubject("Netmail here");
    base.SetAttribute(attrPrivate, true);
    base.SetAttribute(attrLocal, true);
    // One call fills the net and node words of the header and the INTL and MSGID kludges that are
    // looked for in the packet below.
    base.SetFromAndToAddress(TAddress{2, 5020, 100, 0}, TAddress{2, 5020, 200, 0}, true);
    base.WriteLine("Netmail body");
    ASSERT_TRUE(base.WriteMessage());
  }

  Crashmail("SCAN");
  std::vector<TPacketMessage> messages = OutboundMessages();
  // The tossed netmail was addressed to 2:5020/100, this side itself, so it stays and just the new
  // one leaves.
  ASSERT_EQ(messages.size(), 1u);
  const TPacketMessage& m = messages[0];
  EXPECT_EQ(m.from, "Zeb Writer");
  EXPECT_EQ(m.to, "Remote Sysop");
  EXPECT_EQ(m.subject, "Netmail here");
  EXPECT_EQ(m.origNet, 5020);
  EXPECT_EQ(m.origNode, 100);
  EXPECT_EQ(m.destNet, 5020);
  EXPECT_EQ(m.destNode, 200);
  EXPECT_TRUE(m.attribute & 0x0001);
  // INTL names the destination first and the origin second.
  EXPECT_TRUE(Contains(m.text, "\x01INTL 2:5020/200 2:5020/100\r")) << m.text;
  EXPECT_TRUE(Contains(m.text, "\x01MSGID: 2:5020/100 ")) << m.text;
  EXPECT_TRUE(Contains(m.text, "\rNetmail body\r")) << m.text;
}

}  // namespace
