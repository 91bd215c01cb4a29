// TJamBase against a real tosser: packets made with crashwrite and tossed by
// crashmail into fresh JAM areas are read back, and a message written by
// TJamBase is exported by crashmail into a packet that is then parsed.
// crashmail re-creates any base it cannot open, so every test works in a
// fresh temporary folder of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twGexjam.h"

using namespace testsupport;

namespace {

class JamCrashmailTest : public ::testing::Test {
 protected:
  TTempDir dir;
  std::string prefs = dir.File("crashmail.prefs");
  std::string area = dir.File("test");  // the JAM base of echo TEST

  void SetUp() override {
    for (const char* tool : {"crashmail", "crashwrite"})
      if (!HasProgram(tool)) GTEST_SKIP() << tool << " is not installed; JAM peer tests skipped";
    for (const char* sub : {"in", "out", "tmp", "pkt", "new"})
      ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.File(sub))), 0);
    // This system is 2:200/108.7; echo TEST is exported to 2:200/100.
    const std::string d = dir.Path();
    WriteFileBytes(prefs, CrashmailPrefs(d, "Sysop") +
                              "IMPORTSEENBY\n"
                              "AKA 2:200/108.7\n"
                              "NODE 2:200/100.0 \"\" \"\"\n"
                              "AREA \"BAD\" 2:200/108.7 JAM \"" +
                              d +
                              "/bad\"\n"
                              "AREA \"TEST\" 2:200/108.7 JAM \"" +
                              area +
                              "\"\n"
                              "EXPORT 2:200/100.0\n");
  }

  // A packet from crashwrite with one echomail message of 2:200/100, with
  // SEEN-BY and PATH lines added after the origin line as a tosser
  // upstream would have left them.
  std::string MakePacket(const std::string& subject, const std::string& body) {
    const std::string textFile = dir.File("body.txt");
    WriteFileBytes(textFile, body);
    std::string output;
    const int rc = RunCommand("crashwrite DIR " + ShellQuote(dir.File("new")) +
                                  " FROMNAME 'John Doe' FROMADDR 2:200/100 TONAME All SUBJECT " + ShellQuote(subject) +
                                  " AREA TEST ORIGIN 'Test origin' TEXT " + ShellQuote(textFile),
                              &output);
    EXPECT_EQ(rc, 0) << output;
    const auto names = ListDir(dir.File("new"));
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return {};
    const std::string path = dir.File("new/" + names[0]);
    std::string pkt = ReadFileBytes(path);
    std::remove(path.c_str());
    EXPECT_EQ(pkt.substr(pkt.size() - 4), std::string("\r\0\0\0", 4));
    pkt.insert(pkt.size() - 3, "SEEN-BY: 200/50 100\r\x01PATH: 200/50\r");
    return pkt;
  }

  // The message part of a one-message packet, with its serial replaced.
  static std::string MessageWithSerial(const std::string& pkt, int serial) {
    std::string m = pkt.substr(58, pkt.size() - 58 - 2);
    const size_t at = m.find("\x01MSGID: 2:200/100.0 ");
    if (at != std::string::npos) {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08x", serial);
      m.replace(at + 20, 8, hex);
    }
    return m;
  }

  void Toss(const std::string& pkt) {
    WriteFileBytes(dir.File("in/0000abcd.pkt"), pkt);
    std::string output;
    ASSERT_EQ(
        RunCommand("crashmail SETTINGS " + ShellQuote(prefs) + " TOSSDIR " + ShellQuote(dir.File("in")) + " NOSECURITY",
                   &output),
        0)
        << output;
  }

  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> s;
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
      const std::string path = area + ext;
      s[ext] = ReadFileBytes(path) + "@" + std::to_string(FileMTimeNs(path));
    }
    return s;
  }
};

TEST_F(JamCrashmailTest, TossedMessageReadsBack) {
  const std::string pkt = MakePacket("Test subject", "Hello there.\nSecond line.\n");
  ASSERT_FALSE(pkt.empty());
  const size_t serialAt = pkt.find("\x01MSGID: 2:200/100.0 ");
  ASSERT_NE(serialAt, std::string::npos);
  const std::string serial = pkt.substr(serialAt + 20, 8);
  Toss(pkt);
  const auto before = Snapshot();

  TJamBase jam;
  ASSERT_TRUE(jam.Open(area)) << jam.GetError();
  EXPECT_EQ(jam.GetLastRead(0), 0);
  jam.Seek(0);
  ASSERT_TRUE(jam.SeekFound());
  EXPECT_EQ(jam.GetCurrent(), 1);
  ASSERT_TRUE(jam.OpenMessage()) << jam.GetError();
  EXPECT_EQ(jam.GetFrom(), "John Doe");
  EXPECT_EQ(jam.GetTo(), "All");
  EXPECT_EQ(jam.GetSubject(), "Test subject");
  EXPECT_EQ(jam.GetFromAddress(), (TAddress{2, 200, 100, 0}));
  const std::string text = TextOf(jam);
  // The MSGID comes back as the tosser stored it.
  EXPECT_EQ(text.find("\x01MSGID: 2:200/100.0 " + serial + "\r"), 0u) << text;
  EXPECT_NE(text.find("\rHello there.\rSecond line.\r"), std::string::npos) << text;
  EXPECT_NE(text.find(" * Origin: Test origin (2:200/100.0)\r"), std::string::npos) << text;
  const std::string tail = "SEEN-BY: 200/50 100\r\x01PATH: 200/50\r";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  jam.SeekNext();
  EXPECT_FALSE(jam.SeekFound());
  jam.Close();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(JamCrashmailTest, ManyTossedMessagesAreNumberedByTheIndex) {
  // Past 127 messages this tosser's count in the base header stops being
  // reliable; numbering and counting must not depend on it.
  const std::string first = MakePacket("Many", "Body\n");
  ASSERT_FALSE(first.empty());
  std::string pkt = first.substr(0, 58);
  for (int i = 0; i < 130; ++i) pkt += MessageWithSerial(first, 0x1000 + i);
  pkt += std::string(2, '\0');
  Toss(pkt);
  ASSERT_EQ(FileSize(area + ".jdx"), 130 * 8);

  const auto before = Snapshot();
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Open(area)) << jam.GetError();
    int32_t n = 0;
    for (jam.Seek(0); jam.SeekFound(); jam.SeekNext()) ++n;
    EXPECT_EQ(n, 130);
    EXPECT_EQ(jam.GetHighest(), 131);
    jam.Seek(130);
    ASSERT_TRUE(jam.OpenMessage());
    EXPECT_EQ(jam.GetSubject(), "Many");
    jam.Close();
  }
  EXPECT_EQ(Snapshot(), before);

  TJamBase jam;
  ASSERT_TRUE(jam.Open(area));
  jam.SetLastRead(0, 100);
  EXPECT_EQ(jam.GetLastRead(0), 100);
}

TEST_F(JamCrashmailTest, MessageWrittenByTheLibraryIsExported) {
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Create(area));
    jam.SetBaseType(1);
    ASSERT_TRUE(jam.CreateMessage());
    jam.SetFrom("Zeb User");
    jam.SetTo("All");
    jam.SetSubject("From the library");
    jam.SetAttribute(attrLocal, true);
    jam.SetFromAddress(TAddress{2, 200, 108, 7}, true);
    jam.WriteLineZ("Hello from the library.");
    jam.WriteLineZ("--- Zeb");
    jam.WriteLineZ(" * Origin: Test (2:200/108.7)");
    ASSERT_TRUE(jam.WriteMessage());
    jam.Close();
  }
  std::string output;
  ASSERT_EQ(RunCommand("crashmail SETTINGS " + ShellQuote(prefs) + " SCAN", &output), 0) << output;
  const auto packets = ListDir(dir.File("pkt"));
  ASSERT_EQ(packets.size(), 1u) << output;
  std::vector<TPacketMessage> messages;
  ParsePacket(ReadFileBytes(dir.File("pkt/" + packets[0])), messages);
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  EXPECT_EQ(m.from, "Zeb User");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, "From the library");
  EXPECT_EQ(m.text.find("AREA:TEST\r\x01MSGID: 2:200/108.7 "), 0u) << m.text;
  EXPECT_NE(m.text.find("\rHello from the library.\r--- Zeb\r * Origin: Test (2:200/108.7)\r"), std::string::npos)
      << m.text;
  EXPECT_NE(m.text.find("SEEN-BY: 200/100"), std::string::npos) << m.text;
}

}  // namespace
