// TJamBase over hand-made and self-written bases: the file layout, opening
// and file names, numbering by index records, deleted messages, reading with
// its subfield passes, writing, killing, the last-read file, and what a base
// that is only read must never do (change a file).
#include "twGexjam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "forwardingstream.h"
#include "testsupport.h"
#include "twComnD3.h"

using namespace testsupport;

namespace {

// All 32 bits set. Stored in a file it marks an empty CRC, an unused link or a removed index
// record; in the test tables it means that no special value is given. Both uses share one value,
// so a case cannot ask for it through a field that treats it as unset.
constexpr uint32_t kNone = 0xFFFFFFFF;

using testsupport::RefNameCrc;

// One subfield to be written into a hand-made header. A separate datLen lets a test claim more
// bytes than the data really has, which is how damaged headers are built.
struct TSub {
  uint16_t id;
  std::string data;
  uint32_t datLen = kNone;  // kNone: data.size()
};

// Lays out each subfield as an 8-byte head followed directly by its data, without padding: the id
// in bytes 0-1, zeros in 2-3 and the length in 4-7. A subject "S1" thus takes 10 bytes.
std::string SubfieldBytes(const std::vector<TSub>& subs) {
  std::string out;
  for (const auto& s : subs) {
    std::string head(8, '\0');
    PutU16(head, 0, s.id);
    PutU32(head, 4, s.datLen == kNone ? static_cast<uint32_t>(s.data.size()) : s.datLen);
    out += head + s.data;
  }
  return out;
}

struct TRawMessage {
  std::vector<TSub> subs;
  std::string text;
  uint32_t attribute = 0;
  uint32_t timesRead = 0;
};

// A base assembled byte by byte, so that the reader is tested against the
// layout rather than against its own writer.
class TRawBase {
 public:
  std::string jhr, jdx, jdt, jlr;
  bool withLastRead = true;

  // Builds a 1024-byte base header that is zero except for the signature and three fields. The
  // message count is whatever the caller says and is not raised by AddMessage, so a test can make
  // it disagree with the index on purpose.
  explicit TRawBase(uint32_t activeMsgs = 0, uint32_t baseMsgNum = 1) : jhr(1024, '\0') {
    jhr.replace(0, 4, std::string("JAM\0", 4));
    PutU32(jhr, 12, activeMsgs);
    PutU32(jhr, 16, kNone);
    PutU32(jhr, 20, baseMsgNum);
  }

  // Appends the header and text and returns the header offset; the index
  // is left to the caller.
  uint32_t AddHeader(const TRawMessage& m) {
    // The offset must be taken before anything is appended, because it is where this header will
    // start. The text offset further down works the same way: it is the size of the text file
    // before this message's text is added.
    const uint32_t offset = static_cast<uint32_t>(jhr.size());
    const std::string subs = SubfieldBytes(m.subs);
    // The fixed part of a header is 76 bytes and the subfields follow it at once. Tests rely on
    // this when they change a field at header offset plus 8, 52 or 60, or start reading subfields
    // at plus 76.
    std::string h(76, '\0');
    h.replace(0, 4, std::string("JAM\0", 4));
    PutU16(h, 4, 1);
    PutU32(h, 8, static_cast<uint32_t>(subs.size()));
    PutU32(h, 12, m.timesRead);
    PutU32(h, 16, kNone);
    PutU32(h, 20, kNone);
    PutU32(h, 52, m.attribute);
    PutU32(h, 60, static_cast<uint32_t>(jdt.size()));
    PutU32(h, 64, static_cast<uint32_t>(m.text.size()));
    PutU32(h, 68, kNone);
    jhr += h + subs;
    jdt += m.text;
    return offset;
  }
  // Appends one 8-byte index record. A message's number is not stored here: it follows from the
  // record's place, so the first record is baseMsgNum and a hole still uses up a number.
  void AddRecord(uint32_t userCrc, uint32_t hdrOffset) {
    std::string r(8, '\0');
    PutU32(r, 0, userCrc);
    PutU32(r, 4, hdrOffset);
    jdx += r;
  }
  uint32_t AddMessage(const TRawMessage& m) {
    const uint32_t offset = AddHeader(m);
    AddRecord(0, offset);
    return offset;
  }
  // n plain messages whose subjects are "S1".."Sn".
  void AddMessages(int n) {
    for (int i = 1; i <= n; ++i) AddMessage({{{jamSubject, "S" + std::to_string(i)}}, "Body\r"});
  }
  // Puts the same user value into the first two fields, the CRC and the id, so a record is found
  // whichever of the two a reader compares. The two marks stay separate to show which one is
  // returned.
  void AddLastRead(uint32_t user, uint32_t last, uint32_t high) {
    std::string r(16, '\0');
    PutU32(r, 0, user);
    PutU32(r, 4, user);
    PutU32(r, 8, last);
    PutU32(r, 12, high);
    jlr += r;
  }
  // Writes over files of the same names, so a loop can rebuild its base in one folder. Without
  // withLastRead the fourth file is skipped, not removed, if an earlier call made it.
  void Write(const std::string& base, const char* const ext[4] = kLower) const {
    WriteFileBytes(base + "." + ext[0], jhr);
    WriteFileBytes(base + "." + ext[1], jdx);
    WriteFileBytes(base + "." + ext[2], jdt);
    if (withLastRead) WriteFileBytes(base + "." + ext[3], jlr);
  }

  static constexpr const char* kLower[4] = {"jhr", "jdx", "jdt", "jlr"};
  static constexpr const char* kUpper[4] = {"JHR", "JDX", "JDT", "JLR"};
};

// Every number SeekNext visits from the start.
std::vector<int32_t> Numbers(TMessageBase& base) {
  std::vector<int32_t> out;
  for (base.Seek(0); base.SeekFound(); base.SeekNext()) out.push_back(base.GetCurrent());
  return out;
}

// The watcher's count: the messages above user 0's mark.
int32_t CountNew(TMessageBase& base) {
  const int32_t mark = base.GetLastRead(0);
  // Seek stops on the marked message if it is live, otherwise on the next live one. Only the first
  // must be stepped over: with mark 3 and messages 1 to 5 the walk counts 4 and 5. If 3 were
  // deleted, Seek would already stand on 4, and a further step would lose it.
  base.Seek(mark);
  if (base.SeekFound() && base.GetCurrent() == mark) base.SeekNext();
  int32_t n = 0;
  for (; base.SeekFound(); base.SeekNext()) ++n;
  return n;
}

// Writes one message through the library's calling order.
void PostMessage(TJamBase& jam, const std::string& from, const std::string& to, const std::string& subject,
                 const std::vector<std::string>& lines) {
  // A failed ASSERT leaves this helper alone and not the calling test, which goes on and reports
  // its own failures too.
  ASSERT_TRUE(jam.CreateMessage());
  jam.SetFrom(from);
  jam.SetTo(to);
  jam.SetSubject(subject);
  for (const auto& l : lines) jam.WriteLineZ(l.c_str());
  ASSERT_TRUE(jam.WriteMessage());
  jam.CloseMessage();
}

struct TSubfieldSeen {
  uint16_t id;
  std::string data;
  friend bool operator==(const TSubfieldSeen&, const TSubfieldSeen&) = default;
};

// GoogleTest uses this to print both lists when a comparison of subfields fails.
std::ostream& operator<<(std::ostream& os, const TSubfieldSeen& s) {
  return os << "{" << s.id << ", \"" << s.data << "\"}";
}

// The subfields of the stored header at offset.
std::vector<TSubfieldSeen> StoredSubfields(const std::string& jhr, uint32_t offset) {
  std::vector<TSubfieldSeen> out;
  // Walks the area whose length the header gives, from the end of the 76-byte fixed part. The step
  // is 8 plus the stored length, and a rest too short for a subfield head ends the loop. It is
  // meant for headers written by the library, whose lengths agree with the data.
  const uint32_t len = GetU32(jhr, offset + 8);
  size_t at = offset + 76;
  const size_t end = at + len;
  while (at + 8 <= end) {
    const uint32_t n = GetU32(jhr, at + 4);
    out.push_back({GetU16(jhr, at), jhr.substr(at + 8, n)});
    at += 8 + n;
  }
  return out;
}

class JamTest : public ::testing::Test {
 protected:
  // Must stay declared before the path below, since members are initialised in the order of
  // declaration and the path is built from this folder.
  TTempDir dir;
  std::string base = dir.File("area1");

  std::map<std::string, std::string> Snapshot() { return FolderSnapshot(dir.Path()); }
};

// ---------------------------------------------------------------------------
// Layout of a created base

TEST_F(JamTest, CreatedBaseWithTwoMessagesHasTheExactLayout) {
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Create(base));
    jam.SetBaseType(1);
    PostMessage(jam, "Alice Smith", "All", "Hello",
                {"\x01MSGID: 2:5020/100 12345678",
                 "\x01"
                 "FLAGS NPD is not a FLAGS line",
                 "\x01INTL 2:5020/1 2:5020/100", "First body line", "SEEN-BY: 5020/1 100", "\x01PATH: 5020/100"});
    PostMessage(jam, "", "", "", {"\x01MSGID: 2:5020/100.7 abcdef01", "Only line"});
    jam.Close();
  }
  const std::string jhr = ReadFileBytes(base + ".jhr");
  const std::string jdx = ReadFileBytes(base + ".jdx");
  const std::string jdt = ReadFileBytes(base + ".jdt");
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"area1.jdt", "area1.jdx", "area1.jhr", "area1.jlr"}));
  EXPECT_EQ(FileSize(base + ".jlr"), 0);

  // Base header.
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_NE(GetU32(jhr, 4), 0u);      // DateCreated
  // ModCounter went up once for each of the two written messages; Create and Close add nothing to
  // it.
  EXPECT_EQ(GetU32(jhr, 8), 2u);      // ModCounter
  EXPECT_EQ(GetU32(jhr, 12), 2u);     // ActiveMsgs
  EXPECT_EQ(GetU32(jhr, 16), kNone);  // PasswordCRC
  EXPECT_EQ(GetU32(jhr, 20), 1u);     // BaseMsgNum
  EXPECT_EQ(jhr.substr(24, 1000), std::string(1000, '\0'));

  // Index.
  ASSERT_EQ(jdx.size(), 16u);
  // Index records are 8 bytes, a receiver CRC and then a header offset, so the two offsets are at
  // bytes 4 and 12.
  const uint32_t h1 = GetU32(jdx, 4), h2 = GetU32(jdx, 12);
  EXPECT_EQ(GetU32(jdx, 0), RefNameCrc("All"));
  EXPECT_EQ(h1, 1024u);
  EXPECT_EQ(GetU32(jdx, 8), kNone);  // empty receiver
  // Headers lie back to back: the second one starts right after the first one's 76 bytes and its
  // subfields, and the file ends after the second.
  EXPECT_EQ(h2, h1 + 76 + GetU32(jhr, h1 + 8));
  EXPECT_EQ(jhr.size(), h2 + 76 + GetU32(jhr, h2 + 8));

  // First header.
  EXPECT_EQ(jhr.substr(h1, 4), std::string("JAM\0", 4));
  EXPECT_EQ(GetU16(jhr, h1 + 4), 1);
  EXPECT_EQ(GetU32(jhr, h1 + 12), 0u);  // TimesRead
  // The CRC covers the id text after "MSGID: ", not the whole kludge line.
  EXPECT_EQ(GetU32(jhr, h1 + 16), RefNameCrc("2:5020/100 12345678"));
  EXPECT_EQ(GetU32(jhr, h1 + 20), kNone);
  EXPECT_EQ(GetU32(jhr, h1 + 48), 1u);           // MessageNumber
  EXPECT_EQ(GetU32(jhr, h1 + 52), 0x01000000u);  // echomail type
  EXPECT_EQ(GetU32(jhr, h1 + 60), 0u);
  EXPECT_EQ(GetU32(jhr, h1 + 68), kNone);
  // The sender address is taken from the MSGID line, with point 0 added. The INTL line leaves no
  // subfield in this echomail base, and the FLAGS line without a colon is kept as an ordinary
  // kludge. SEEN-BY and PATH are stored without their prefixes.
  EXPECT_EQ(StoredSubfields(jhr, h1), (std::vector<TSubfieldSeen>{{jamSenderName, "Alice Smith"},
                                                                  {jamOAddress, "2:5020/100.0"},
                                                                  {jamReceiverName, "All"},  // echomail: no destination
                                                                  {jamSubject, "Hello"},
                                                                  {jamMsgId, "2:5020/100 12345678"},
                                                                  {jamFtsKludge, "FLAGS NPD is not a FLAGS line"},
                                                                  {jamSeenBy2D, "5020/1 100"},
                                                                  {jamPath2D, "5020/100"}}));
  // Every HiID is 0.
  for (size_t at = h1 + 76; at < h2; at += 8 + GetU32(jhr, at + 4)) EXPECT_EQ(GetU16(jhr, at + 2), 0);

  // Second header: empty names still stored, no subject, point address.
  EXPECT_EQ(GetU32(jhr, h2 + 48), 2u);
  EXPECT_EQ(GetU32(jhr, h2 + 16), RefNameCrc("2:5020/100.7 abcdef01"));
  EXPECT_EQ(StoredSubfields(jhr, h2), (std::vector<TSubfieldSeen>{{jamSenderName, ""},
                                                                  {jamOAddress, "2:5020/100.7"},
                                                                  {jamReceiverName, ""},
                                                                  {jamMsgId, "2:5020/100.7 abcdef01"}}));

  // Texts: body lines only, each with one CR, back to back.
  EXPECT_EQ(jdt, "First body line\rOnly line\r");
  // "First body line" is 15 bytes plus one CR, which gives length 16, and that is also where the
  // second text starts. "Only line" with its CR takes 10.
  EXPECT_EQ(GetU32(jhr, h1 + 64), 16u);
  EXPECT_EQ(GetU32(jhr, h2 + 60), 16u);
  EXPECT_EQ(GetU32(jhr, h2 + 64), 10u);
}

TEST_F(JamTest, WrittenMessageReadsBackInPassOrder) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  jam.SetBaseType(1);
  // The lines are mixed on purpose: Via, SEEN-BY and PATH stand between two body lines. Control
  // lines go into the header and body lines into the text file, so their relative order is lost
  // and reading has to rebuild a fixed one.
  PostMessage(
      jam, "Alice", "Bob", "Subj",
      {"\x01MSGID: 2:5020/100 12345678",
       "\x01"
       "FLAGS: NPD",
       "\x01PID: Zeb", "Body one", "\x01Via 2:5020/1 @20200101", "SEEN-BY: 5020/1", "\x01PATH: 5020/1", "Body two"});
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetFrom(), "Alice");
  EXPECT_EQ(jam.GetTo(), "Bob");
  EXPECT_EQ(jam.GetSubject(), "Subj");
  // The text comes back in three groups: leading kludges, then the whole body, then Via, SEEN-BY
  // and PATH. "Body two", written last, therefore follows "Body one" directly.
  EXPECT_EQ(TextOf(jam),
            "\x01MSGID: 2:5020/100 12345678\r\x01"
            "FLAGS: NPD\r\x01PID: Zeb\r"
            "Body one\rBody two\r"
            "\x01Via 2:5020/1 @20200101\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r");
  EXPECT_EQ(jam.GetFromAddress(), (TAddress{2, 5020, 100, 0}));

  // Opening the header alone yields the leading kludges, but neither the body nor the lines that
  // follow it.
  ASSERT_TRUE(jam.OpenMessageHeader());
  EXPECT_EQ(TextOf(jam),
            "\x01MSGID: 2:5020/100 12345678\r\x01"
            "FLAGS: NPD\r\x01PID: Zeb\r");
}

TEST_F(JamTest, WriteMessageLineRules) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  const std::string longBody(300, 'b');
  const std::string longKludge =
      "\x01"
      "FOO " +
      std::string(300, 'k');
  ASSERT_TRUE(jam.CreateMessage());
  jam.WriteLineZ("\x01MSGID: 1:2/3 00000001");
  jam.WriteLineZ(
      "\x01"
      "FMPT 4");
  jam.WriteLineZ("\x01TOPT 0");
  jam.WriteLineZ(longKludge.c_str());
  jam.WriteLineZ(longBody.c_str());
  // The 21 bytes end without a line end. When the message is stored the last line still gets its
  // CR, as the check of the text file below shows.
  jam.WriteText("tail without line end", 21);
  ASSERT_TRUE(jam.WriteMessage());
  jam.Close();

  const std::string jhr = ReadFileBytes(base + ".jhr");
  const auto subs = StoredSubfields(jhr, 1024);
  // No destination is known: none is stored.
  ASSERT_EQ(subs.size(), 5u);
  EXPECT_EQ(subs[1], (TSubfieldSeen{jamOAddress, "1:2/3.4"}));  // FMPT went into the address
  // The names come first even when empty, with the sender address between them. No subject was set
  // and none is stored, so the MSGID is already the fourth subfield.
  EXPECT_EQ(subs[3].id, jamMsgId);
  EXPECT_EQ(subs[4].id, jamFtsKludge);  // FMPT and TOPT were dropped
  // The kludge line is cut to 255 bytes including its leading \x01, which is not stored, so 254
  // remain. The 300-byte body line is not cut.
  EXPECT_EQ(subs[4].data, longKludge.substr(1, 254));
  EXPECT_EQ(ReadFileBytes(base + ".jdt"), longBody + "\rtail without line end\r");
}

// ---------------------------------------------------------------------------
// Opening, names and the last-read file

struct TPathCase {
  const char* given;
  bool upperFiles;
};

// Combines the JamTest fixture with parameters through WithParamInterface. TestWithParam would
// bring in a second ::testing::Test base beside the one JamTest already has.
class JamPathTest : public JamTest, public ::testing::WithParamInterface<TPathCase> {};

TEST_P(JamPathTest, OpensWithOrWithoutTrailingDotInEitherCase) {
  TRawBase raw;
  raw.AddMessages(2);
  raw.Write(dir.File("AREA1"), GetParam().upperFiles ? TRawBase::kUpper : TRawBase::kLower);
  TJamBase jam;
  const std::string path = dir.File(GetParam().given);
  EXPECT_TRUE(jam.Exists(path));
  ASSERT_TRUE(jam.Open(path)) << jam.GetError();
  // Both spellings of the path end up in one form, with the trailing dot, whatever the caller
  // gave.
  EXPECT_EQ(jam.GetPath(), dir.File("AREA1."));
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2}));
  jam.Close();
  // Still four files: opening a base with upper-case extensions must not create a second,
  // lower-case set beside it on a file system that tells them apart.
  EXPECT_EQ(ListDir(dir.Path()).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Paths, JamPathTest,
                         ::testing::Values(TPathCase{"AREA1", true}, TPathCase{"AREA1.", true},
                                           TPathCase{"AREA1", false}, TPathCase{"AREA1.", false}));

TEST_F(JamTest, CreateReplacesAnExistingBaseUnderItsOwnNames) {
  TRawBase raw;
  raw.AddMessages(3);
  raw.Write(dir.File("AREA1"), TRawBase::kUpper);
  TJamBase jam;
  ASSERT_TRUE(jam.Create(dir.File("AREA1")));
  jam.Close();
  // Create reuses the names it finds in the folder. New files named .jhr and so on would leave two
  // bases that differ only in case, and the next Open could pick either.
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"AREA1.JDT", "AREA1.JDX", "AREA1.JHR", "AREA1.JLR"}));
  EXPECT_EQ(FileSize(dir.File("AREA1.JHR")), 1024);
  EXPECT_EQ(FileSize(dir.File("AREA1.JDX")), 0);
}

TEST_F(JamTest, CreateMakesMissingDirectories) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(dir.File("a/b/echo")));
  jam.Close();
  EXPECT_TRUE(jam.Exists(dir.File("a/b/echo")));
}

TEST_F(JamTest, MissingFilesGiveTheirErrors) {
  const struct {
    const char* missing;
    int32_t error;
  } cases[] = {{"jhr", errJamNoHeaderFile}, {"jdx", errJamNoIndexFile}, {"jdt", errJamNoTextFile}};
  for (const auto& c : cases) {
    TRawBase raw;
    // All four files are written again in every round, so that exactly one is missing after the
    // remove below.
    raw.Write(base);
    std::remove((base + "." + c.missing).c_str());
    TJamBase jam;
    EXPECT_FALSE(jam.Open(base)) << c.missing;
    EXPECT_EQ(jam.GetError(), c.error) << c.missing;
    EXPECT_FALSE(jam.IsOpened());
    EXPECT_FALSE(jam.Exists(base));
  }
}

TEST_F(JamTest, BaseWithoutLastReadFileOpensAndGetsOneOnFirstSetLastRead) {
  TRawBase raw;
  raw.withLastRead = false;
  raw.AddMessages(3);
  raw.Write(base);
  TJamBase jam;
  // Exists asks for all four files, while Open does without the last-read file. A false answer
  // from Exists therefore does not mean that Open would fail.
  EXPECT_FALSE(jam.Exists(base));
  ASSERT_TRUE(jam.Open(base)) << jam.GetError();
  EXPECT_EQ(jam.GetLastRead(0), 0);
  EXPECT_EQ(CountNew(jam), 3);
  jam.Close();
  EXPECT_FALSE(FileExists(base + ".jlr"));  // reading made none

  ASSERT_TRUE(jam.Open(base));
  jam.SetLastRead(0, 2);
  EXPECT_EQ(jam.GetLastRead(0), 2);
  EXPECT_EQ(CountNew(jam), 1);
  jam.Close();
  const std::string jlr = ReadFileBytes(base + ".jlr");
  // A single record was created for user 0, 16 bytes long, with the mark also in its last field,
  // the one GetLastRead returns.
  ASSERT_EQ(jlr.size(), 16u);
  EXPECT_EQ(GetU32(jlr, 4), 0u);
  EXPECT_EQ(GetU32(jlr, 12), 2u);
}

TEST_F(JamTest, LastReadFileThatCannotBeOpenedIsLeftAlone) {
  TRawBase raw;
  raw.AddMessages(1);
  raw.AddLastRead(0, 1, 1);
  raw.Write(base);
  const std::string before = ReadFileBytes(base + ".jlr");
  // A writer holds the last-read file without sharing: the open waits as
  // long as it was told to, then gives up without touching it.
  TStreamPtr holder = NewDiskStream(TStr255(base + ".jlr"), smDenyAll | smReadWrite);
  ASSERT_EQ(holder->Status, 0);
  TJamBase jam;
  jam.SetLockWait(50);
  EXPECT_FALSE(jam.Open(base));
  EXPECT_EQ(jam.GetError(), errJamBusy);
  EXPECT_FALSE(jam.IsOpened());
  EXPECT_EQ(jam.GetPath(), "");
  holder.reset();
  EXPECT_EQ(ReadFileBytes(base + ".jlr"), before);
  // Something in its place that is no file cannot be opened at all.
  ASSERT_EQ(std::remove((base + ".jlr").c_str()), 0);
  ASSERT_EQ(::mkfifo((base + ".jlr").c_str(), 0644), 0);
  EXPECT_FALSE(jam.Open(base));
  EXPECT_EQ(jam.GetError(), errJamLastReadFile);
  ASSERT_EQ(std::remove((base + ".jlr").c_str()), 0);
  WriteFileBytes(base + ".jlr", before);
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(jam.GetLastRead(0), 1);
}

TEST_F(JamTest, LastReadRecords) {
  TRawBase raw;
  raw.AddMessages(1);
  // The two marks of a record differ by one, so the value returned tells which field was read.
  raw.AddLastRead(5, 10, 11);
  raw.AddLastRead(0, 20, 21);
  raw.jlr += std::string("\x03\0\0\0\x03\0\0\0\x07\0", 10);  // a torn record of user 3
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(jam.GetLastRead(0), 21);  // HighReadMsg, not LastReadMsg
  EXPECT_EQ(jam.GetLastRead(5), 11);
  EXPECT_EQ(jam.GetLastRead(3), 0);

  jam.SetLastRead(3, 120);  // appended after the last whole record
  jam.SetLastRead(5, 12);   // rewritten in place
  EXPECT_EQ(jam.GetLastRead(3), 120);
  jam.Close();
  const std::string jlr = ReadFileBytes(base + ".jlr");
  // The ten torn bytes were overwritten, not kept: two whole records take 32 bytes and the new one
  // starts at 32, which gives 48. Appending at the old end, byte 42, would have put every later
  // record out of step.
  ASSERT_EQ(jlr.size(), 48u);
  // User 5's record was rewritten in place, and both of its marks are now 12 (0x0c), although they
  // had been 10 and 11.
  EXPECT_EQ(jlr.substr(0, 16), std::string("\x05\0\0\0\x05\0\0\0\x0c\0\0\0\x0c\0\0\0", 16));
  // The new record holds the user twice, as CRC and as id, and 120 (0x78) in both marks.
  EXPECT_EQ(jlr.substr(32), std::string("\x03\0\0\0\x03\0\0\0\x78\0\0\0\x78\0\0\0", 16));
}

TEST_F(JamTest, EmptyLastReadFileGivesZero) {
  TRawBase raw;
  raw.AddMessages(2);
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(jam.GetLastRead(0), 0);
  EXPECT_EQ(CountNew(jam), 2);
}

// ---------------------------------------------------------------------------
// Numbering and a reader that never writes

struct TActiveCase {
  // What the base header claims, as against the ten records the index really has. baseMsgNum gives
  // the number of the first record.
  uint32_t activeMsgs;
  uint32_t baseMsgNum;
};

class JamActiveTest : public JamTest, public ::testing::WithParamInterface<TActiveCase> {};

TEST_P(JamActiveTest, NumbersFollowTheIndexWhateverActiveMsgsSays) {
  const auto c = GetParam();
  TRawBase raw(c.activeMsgs, c.baseMsgNum);
  raw.AddMessages(10);
  // The mark is the fourth message, first number plus 3, which leaves six of the ten messages as
  // new.
  raw.AddLastRead(0, 0, c.baseMsgNum + 3);
  raw.Write(base);
  const auto before = Snapshot();
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Open(base));
    std::vector<int32_t> expected;
    for (uint32_t i = 0; i < 10; ++i) expected.push_back(static_cast<int32_t>(c.baseMsgNum + i));
    EXPECT_EQ(Numbers(jam), expected);
    EXPECT_EQ(CountNew(jam), 6);
    // GetHighest is one past the last index record: 11 for a base that starts at 1, 510 for one
    // that starts at 500. Loops must not take it for the number of an existing message, as the
    // MessageExists check on the same value shows.
    EXPECT_EQ(jam.GetHighest(), static_cast<int32_t>(c.baseMsgNum + 10));
    // The count comes from the base header as it stands, even when it is nonsense: 0xFFFFFF85
    // reads as -123. Counting messages needs a walk, not this value.
    EXPECT_EQ(jam.GetCount(), static_cast<int32_t>(c.activeMsgs));
    EXPECT_FALSE(jam.MessageExists(static_cast<int32_t>(c.baseMsgNum) - 1));
    EXPECT_FALSE(jam.MessageExists(static_cast<int32_t>(c.baseMsgNum + 10)));
    // The first number plus 4 is the fifth message, whatever the base starts at, so its subject
    // has to be "S5".
    jam.Seek(static_cast<int32_t>(c.baseMsgNum + 4));
    ASSERT_TRUE(jam.OpenMessage());
    EXPECT_EQ(jam.GetSubject(), "S5");
    jam.Close();
  }
  EXPECT_EQ(Snapshot(), before);  // bytes and times
}

INSTANTIATE_TEST_SUITE_P(Counts, JamActiveTest,
                         ::testing::Values(TActiveCase{10, 1}, TActiveCase{0, 1}, TActiveCase{3, 1},
                                           TActiveCase{0xFFFFFF85, 1}, TActiveCase{1000000, 1}, TActiveCase{10, 500}));

TEST_F(JamTest, HolesAndDeletedHeadersAreSkipped) {
  TRawBase raw(10);
  for (int i = 1; i <= 10; ++i) {
    const TRawMessage m{{{jamSubject, "S" + std::to_string(i)}}, "x\r", i == 5 ? kJamAttrDeleted : 0u};
    // For 3 and 7 the header is really in the file, but the index record is a hole. The index
    // decides, so these messages must not appear, while the numbers after them stay as they are.
    if (i == 3 || i == 7) {
      raw.AddHeader(m);
      raw.AddRecord(kNone, kNone);  // removed record
    } else if (i == 9) {
      raw.AddRecord(0, 0x7FFFFFF0);  // header offset outside the header file
    } else {
      raw.AddMessage(m);
    }
  }
  raw.Write(base);
  const auto before = Snapshot();
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2, 4, 6, 8, 10}));
  jam.Seek(3);
  // Number 3 is a hole, so Seek goes on upwards to the next live message.
  EXPECT_EQ(jam.GetCurrent(), 4);
  jam.Seek(10);
  jam.SeekPrev();
  // Number 9 points outside the header file and is passed over. Two more steps skip the hole at 7
  // and the deleted 5, going from 8 to 6 and then to 4.
  EXPECT_EQ(jam.GetCurrent(), 8);
  jam.SeekPrev();
  jam.SeekPrev();
  EXPECT_EQ(jam.GetCurrent(), 4);
  // A deleted header can still be read on purpose.
  jam.SetCurrent(5);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "S5");
  jam.Close();
  EXPECT_EQ(Snapshot(), before);  // not compacted, not rewritten
}

// A base made by the peer tosser (ten messages "A".."J"), then aged by its
// maintenance tool with a keep count of 5: that marked messages 1, 3 and 4
// deleted in their headers, left the index as it was and set ActiveMsgs 5.
TEST_F(JamTest, PeerMaintainedBaseWithDeletedHeaders) {
  // Works on a copy in the temporary folder, because the test later kills a message and must not
  // change the stored sample.
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"})
    WriteFileBytes(base + ext, ReadFileBytes(std::string(ZEB_TEST_DATA) + "/jam/crashmaint" + ext));
  const auto before = Snapshot();
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{2, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(CountNew(jam), 7);
  EXPECT_EQ(jam.GetCount(), 5);
  EXPECT_EQ(jam.GetHighest(), 11);
  jam.Seek(2);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "B");
  EXPECT_EQ(jam.GetFrom(), "John Doe");
  jam.Close();
  EXPECT_EQ(Snapshot(), before);

  // A kill of ours is of the same kind: numbers and index stay. The count
  // it writes is the live messages of the index (7 - 1), not the header's
  // stale 5 lowered by one.
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(2);
  ASSERT_TRUE(jam.KillMessage());
  // Still ten records of 8 bytes: the kill removed nothing from the index, so the later messages
  // keep their numbers.
  EXPECT_EQ(FileSize(base + ".jdx"), 80);
  EXPECT_EQ(jam.GetCount(), 6);
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
  jam.Seek(5);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "E");
}

TEST_F(JamTest, WatcherCountReadsInBlocks) {
  // Counts Read calls on the base's disk streams while the watcher counts.
  static int reads = 0;
  class TCounting final : public TForwardingStream {
   public:
    explicit TCounting(TStreamPtr inner) : TForwardingStream(std::move(inner)) {}
    void Read(void* b, uint16_t n) override {
      ++reads;
      TForwardingStream::Read(b, n);
    }
    void ReadBlock(void* b, int32_t n) override {
      ++reads;
      TForwardingStream::ReadBlock(b, n);
    }
  };

  static TNewDiskStreamFunc real = NewDiskStream;
  real = NewDiskStream;

  TRawBase raw(2000);
  for (int i = 0; i < 2000; ++i)
    raw.AddMessage({{{jamSenderName, "Someone"},
                     {jamSubject, "Subject " + std::to_string(i)},
                     {jamMsgId, "2:5020/100 " + std::to_string(10000000 + i)}},
                    "text\r"});
  raw.AddLastRead(0, 0, 1000);
  raw.Write(base);

  NewDiskStream = [](const TStr255& name, int32_t mode) -> TStreamPtr {
    return std::make_unique<TCounting>(real(name, mode));
  };
  int32_t count = 0;
  {
    TJamBase jam;
    const bool opened = jam.Open(base);
    reads = 0;
    if (opened) count = CountNew(jam);
  }
  NewDiskStream = real;
  EXPECT_EQ(count, 1000);
  // 1,000 index records and headers of about 110 bytes: a handful of
  // 32 KiB blocks, never one read per message.
  EXPECT_LT(reads, 20);
}

// A base that belongs to another user (the tosser's) and that this user may
// only read: it opens, counts and closes, and nothing of it changes. Tests
// run as root, which ignores permissions, so the reader runs as nobody in a
// child process (readonly_child, whose test does the reading).
TEST_F(JamTest, BaseOfAnotherUserIsReadWithoutChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the reader as nobody";
  if (!HasProgram("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const std::string child = ZEB_READONLY_CHILD;
  TRawBase raw;
  raw.AddMessages(3);
  raw.AddLastRead(0, 2, 2);
  raw.Write(base);
  // Another user needs read and search permission on the folder itself, whatever the rights of the
  // files in it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const auto before = Snapshot();
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // Tries the access as nobody first. A parent folder closed to other users would also make the
  // reader fail, and that says nothing about the library, so the test is skipped instead.
  if (RunCommand(asNobody + "test -r '" + base + ".jhr' -a -x '" + child + "'") != 0)
    GTEST_SKIP() << "nobody cannot reach the test folder or the reader program";
  std::string output;
  const int rc = RunCommand("ZEB_JAM_READONLY_BASE='" + base + "' " + asNobody + "'" + child +
                                "' --gtest_filter=JamReadOnly.CountsWithoutWriting",
                            &output);
  EXPECT_EQ(rc, 0) << output;
  // Exit code 0 is not proof enough: GoogleTest also returns it when the filter matches no test or
  // the test skips itself. The output must show that one test really passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(JamTest, SubfieldsAreBoundedByTheAreaAndTheBytesRead) {
  const std::string big(300, 'x');
  // The subject expected is what can really be read. A length of 0xFFFFFFF0 or 20000 is cut back
  // to the three bytes left in the area, giving "abc", and a 300-byte subject is cut to the 255
  // bytes that a TStr255 holds.
  struct TCase {
    const char* name;
    std::vector<TSub> subs;
    std::string subject;
  } cases[] = {
      {"300-byte subject", {{jamSubject, big}}, big.substr(0, 255)},
      {"later subject wins", {{jamSubject, "one"}, {jamSubject, "two"}}, "two"},
      {"enclosed file needs its attribute", {{jamSubject, "s"}, {jamEnclosedFile, "f"}}, "s"},
      {"huge DatLen", {{jamSenderName, "me"}, {jamSubject, "abc", 0xFFFFFFF0}}, "abc"},
      {"DatLen past the area", {{jamSubject, "abc", 20000}}, "abc"},
  };
  for (const auto& c : cases) {
    TRawBase raw;
    raw.AddMessage({c.subs, "body\r"});
    raw.Write(base);
    TJamBase jam;
    ASSERT_TRUE(jam.Open(base)) << c.name;
    jam.Seek(1);
    ASSERT_TRUE(jam.OpenMessage()) << c.name;
    EXPECT_EQ(jam.GetSubject(), c.subject) << c.name;
    EXPECT_EQ(TextOf(jam), "body\r") << c.name;
  }
}

TEST_F(JamTest, HeaderCutShortByTheEndOfTheFileUsesOnlyWhatWasRead) {
  TRawBase raw;
  raw.AddMessage({{{jamSubject, "First message subject"}, {jamSenderName, "First sender"}}, "one\r"});
  const uint32_t second = raw.AddMessage({{{jamSubject, "Second"}, {jamSenderName, "Bob"}}, "two\r"});
  // The header now claims 16000 bytes of subfields although just a few follow. The buffer still
  // holds the first message's longer subfields behind them, and a reader that trusted the claimed
  // length would take those for its own.
  PutU32(raw.jhr, second + 8, 16000);  // SubfieldLen far past the end of the file
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());  // fills the buffer with the first header
  jam.Seek(2);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "Second");
  EXPECT_EQ(jam.GetFrom(), "Bob");
  // GetSubfield counts from 1: number 2 is the sender, the second message's last subfield, and
  // number 3 must be reported as absent.
  int32_t id = 0;
  TStr255 data;
  EXPECT_FALSE(jam.GetSubfield(3, id, data));  // nothing of the first header remains
  ASSERT_TRUE(jam.GetSubfield(2, id, data));
  EXPECT_EQ(id, jamSenderName);
}

TEST_F(JamTest, LeadingKludgesFlagsAndAddresses) {
  TRawBase raw;
  raw.AddMessage({{{jamOAddress, "2:5020/100.3"},
                   {jamDAddress, "2:5030/200"},
                   {jamFlags, "NPD"},
                   {jamMsgId, "2:5020/100.3 0000abcd"},
                   {jamReplyId, "2:5030/200 00001234"},
                   {jamFtsKludge, "TZUTC: 0100"},
                   {999, "unknown id"},
                   {jamSeenBy2D, "5020/100"}},
                  "Body\r"});
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  // Neither address subfield gives a line while no netmail kind is set, and the unknown id 999 is
  // passed over. FLAGS comes before MSGID and REPLY, as in the header, and SEEN-BY moves behind
  // the body.
  EXPECT_EQ(TextOf(jam),
            "\x01"
            "FLAGS: NPD\r\x01MSGID: 2:5020/100.3 0000abcd\r\x01REPLY: 2:5030/200 00001234\r"
            "\x01TZUTC: 0100\rBody\rSEEN-BY: 5020/100\r");
  TAddress from, to;
  jam.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{2, 5020, 100, 3}));

  // A netmail base gets the routing kludges rebuilt from the addresses.
  jam.SetBaseType(0);
  // The message is opened again because the kludge lines are made while it is being read; changing
  // the kind does not alter a text already loaded.
  ASSERT_TRUE(jam.OpenMessage());
  jam.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{2, 5020, 100, 3}));
  EXPECT_EQ(to, (TAddress{2, 5030, 200, 0}));
  TStr255 line;
  EXPECT_TRUE(jam.FindKludge("\x01INTL", line));
  // INTL names the destination first and then the origin, both without points. The origin's point
  // 3 is therefore not in this line.
  EXPECT_EQ(line, "\x01INTL 2:5030/200 2:5020/100");
}

TEST_F(JamTest, OpenMessageErrors) {
  struct TCase {
    const char* name;
    int32_t current;
    uint32_t hdrOffset;  // 0: the real one
    uint32_t txtOffset;  // kNone: the real one
    int32_t error;
  } cases[] = {
      {"number 0", 0, 0, kNone, errJamRead},
      {"past the index", 3, 0, kNone, errJamRead},
      {"removed record", 1, kNone, kNone, errJamBadHeaderOffset},
      {"header offset past the file", 1, 0x10000, kNone, errJamBadHeaderOffset},
      {"text offset past the file", 1, 0, 0x10000, errJamBadTextOffset},
      {"negative text offset", 1, 0, 0x80000000, errJamBadTextOffset},
  };
  for (const auto& c : cases) {
    TRawBase raw;
    const uint32_t offset = raw.AddMessage({{{jamSubject, "s"}}, "text\r"});
    raw.AddMessage({{{jamSubject, "t"}}, "more\r"});
    // Byte 4 of the index is the header offset of the first record. A removed record is given as
    // kNone, which is not 0 and so is written like any other offset.
    if (c.hdrOffset) PutU32(raw.jdx, 4, c.hdrOffset);
    if (c.txtOffset != kNone) PutU32(raw.jhr, offset + 60, c.txtOffset);
    raw.Write(base);
    TJamBase jam;
    ASSERT_TRUE(jam.Open(base)) << c.name;
    // SetCurrent is used because Seek would pass over the broken records and select another
    // message or none, and the error would not be reached.
    jam.SetCurrent(c.current);
    EXPECT_FALSE(jam.OpenMessage()) << c.name;
    EXPECT_EQ(jam.GetError(), c.error) << c.name;
    // After a failure no text stream is left behind, so a caller cannot go on reading the text of
    // some other message by mistake.
    EXPECT_EQ(jam.GetTextStream(), nullptr) << c.name;
  }
}

TEST_F(JamTest, TextLengthPastTheEndGivesOnlyTheBytesThatExist) {
  TRawBase raw;
  const uint32_t offset = raw.AddMessage({{}, "Short\r"});
  // The header claims 100000 bytes of text where the file holds 6. Opening must succeed with those
  // 6 and add no filling.
  PutU32(raw.jhr, offset + 64, 100000);
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(TextOf(jam), "Short\r");
}

TEST_F(JamTest, TornIndexAndShortBaseHeaderAreNotUsed) {
  TRawBase raw(2);
  raw.AddMessages(2);
  raw.jdx += "\x00\x04\x00";  // three bytes of a third record
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2}));
  jam.SetCurrent(3);
  EXPECT_FALSE(jam.OpenMessage());
  jam.Close();

  // A header file shorter than the base header is a base still being made
  // (or a broken one): it is not opened, and not locked, so that its
  // creator can lock it and finish.
  TruncateFile(base + ".jhr", 10);
  const auto before = Snapshot();
  EXPECT_FALSE(jam.Open(base));
  EXPECT_EQ(jam.GetError(), errJamOpenHeaderFile);
  EXPECT_FALSE(jam.IsOpened());
  EXPECT_EQ(Snapshot(), before);
}

// A tosser creating a base makes its four files empty, then locks byte 0 of
// the header file without retrying and writes the base header. A reader that
// opens the base in that moment must not hold a lock on the header file.
TEST_F(JamTest, ABaseBeingCreatedIsNotLocked) {
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) WriteFileBytes(base + ext, "");
  TJamBase jam;
  EXPECT_FALSE(jam.Open(base));
  EXPECT_EQ(jam.GetError(), errJamOpenHeaderFile);
  // With the reader still alive, the creator's lock goes through.
  const int fd = ::open((base + ".jhr").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Describes a write lock on the first byte of the header file alone, the one a creating tosser
  // takes.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  // Record locks do not conflict within one process, so the same attempt made here would succeed
  // even if the reader held a lock. A child process makes the test meaningful.
  const pid_t child = fork();
  // F_SETLK fails at once instead of waiting, and the result becomes the exit code. _exit skips
  // destructors and exit handlers, which would otherwise run a second time in the child, the
  // removal of the temporary folder among them.
  if (child == 0) _exit(::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);  // another process, as a tosser is
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------------------
// Header fields

class JamAttributeTest : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(JamAttributeTest, MapsEachLibraryBit) {
  const auto [library, jamBit] = GetParam();
  // Starts with a value that is no expected result, which shows that MapAttribute writes 0 for a
  // bit without a JAM counterpart and does not leave the output alone.
  uint32_t mapped = 123;
  EXPECT_EQ(TJamBase::MapAttribute(library, mapped), jamBit != 0);
  EXPECT_EQ(mapped, jamBit);
  TJamBase jam;
  jam.SetAttribute(library, true);
  EXPECT_EQ(jam.HeaderRecord().Fixed.Attribute, jamBit);
  EXPECT_EQ(jam.GetAttribute(library), jamBit != 0);
  // With all bits set, clearing one attribute must remove exactly its own bit. For an attribute
  // that has no JAM bit the whole word stays 0xFFFFFFFF.
  EditHeaderRecord(jam, [](JamHeaderBuffer& h) { h.Fixed.Attribute = 0xFFFFFFFF; });
  jam.SetAttribute(library, false);
  EXPECT_EQ(jam.HeaderRecord().Fixed.Attribute, ~jamBit);
}

// The last cases have no JAM counterpart and map to 0. The very last one joins two bits that can
// each be mapped alone: the mapping takes one attribute at a time, not a mask.
INSTANTIATE_TEST_SUITE_P(Bits, JamAttributeTest,
                         ::testing::Values(std::pair{attrPrivate, 0x4u}, std::pair{attrCrash, 0x100u},
                                           std::pair{attrReceived, 0x8u}, std::pair{attrSent, 0x10u},
                                           std::pair{attrFileAttached, 0x2000u}, std::pair{attrInTransit, 0x2u},
                                           std::pair{attrOrphan, 0x40000u}, std::pair{attrKillSent, 0x20u},
                                           std::pair{attrLocal, 0x1u}, std::pair{attrHold, 0x80u},
                                           std::pair{attrFileRequest, 0x1000u},
                                           std::pair{attrReturnReceiptRequest, 0x10000u},
                                           std::pair{attrAuditRequest, 0x20000u}, std::pair{attrTypeLocal, 0x800000u},
                                           std::pair{attrTypeEcho, 0x1000000u}, std::pair{attrTypeNet, 0x2000000u},
                                           std::pair{attrIsReturnReceipt, 0u}, std::pair{attrFileUpdateRequest, 0u},
                                           std::pair{attrScanned, 0u}, std::pair{attrPrivate | attrCrash, 0u}));

TEST(JamNameCrc, KnownValues) {
  // This is the same value the index holds for a message with an empty receiver, so such a record
  // needs no special case.
  EXPECT_EQ(TJamBase::NameCRC(""), 0xFFFFFFFFu);
  EXPECT_EQ(TJamBase::NameCRC("All"), 0xC4E78E22u);
  EXPECT_EQ(TJamBase::NameCRC("aLL"), 0xC4E78E22u);
  EXPECT_EQ(TJamBase::NameCRC("\xC4rger"), RefNameCrc("\xC4rger"));  // only A-Z are lowered
  EXPECT_NE(TJamBase::NameCRC("\xC4rger"), RefNameCrc("\xE4rger"));
}

TEST_F(JamTest, DatesReadStatusAndWriteHeader) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  PostMessage(jam, "A", "B", "C", {"text"});
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessageHeader());
  // The fields run hour, minute, second, then day, month and year after the hundredths: 2 January
  // 2020, 03:04:05. That day starts at 1577923200, and 3*3600 + 4*60 + 5 = 11045 more gives the
  // 1577934245 expected below.
  const TMsgDateTime when{3, 4, 5, 0, 2, 1, 2020};
  jam.SetWrittenDate(when);
  jam.SetArrivedDate(when);
  EXPECT_EQ(jam.HeaderRecord().Fixed.DateWritten, 1577934245u);  // local time taken as UTC
  EXPECT_EQ(jam.GetWrittenDate(), when);
  EXPECT_FALSE(jam.IsRead());
  jam.SetRead(true);
  jam.SetRead(true);
  jam.SetAttribute(attrReceived, true);
  const std::string before = ReadFileBytes(base + ".jhr");
  ASSERT_TRUE(jam.WriteHeader());
  jam.Close();

  const std::string after = ReadFileBytes(base + ".jhr");
  // An equal size shows that WriteHeader rewrote the fixed 76 bytes in place, unlike WriteMessage,
  // which appends a new header.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(1024 + 76), before.substr(1024 + 76));  // subfields untouched
  // TimesRead is 2 because SetRead(true) was called twice: it counts the calls and is not a mere
  // yes or no.
  EXPECT_EQ(GetU32(after, 1024 + 12), 2u);
  EXPECT_EQ(GetU32(after, 1024 + 36), 1577934245u);
  EXPECT_EQ(GetU32(after, 1024 + 44), 1577934245u);
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessageHeader());
  EXPECT_TRUE(jam.IsRead());
  EXPECT_TRUE(jam.GetAttribute(attrReceived));
  EXPECT_EQ(jam.GetArrivedDate(), when);
  jam.SetRead(false);
  EXPECT_FALSE(jam.IsRead());
}

TEST_F(JamTest, NamesAndSubjectKeepTheWholeString) {
  const std::string longName(200, 'n');
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  PostMessage(jam, longName, longName, longName, {"x"});
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessageHeader());
  EXPECT_EQ(jam.GetFrom(), longName);
  EXPECT_EQ(jam.GetTo(), longName);
  EXPECT_EQ(jam.GetSubject(), longName);
}

// ---------------------------------------------------------------------------
// Writing, numbering of new messages and killing

TEST_F(JamTest, CreateMessageNumbersFollowTheIndex) {
  // The index holds ten messages in both rounds; the header's count is right in the first and too
  // low in the second. Numbers must come out the same.
  for (uint32_t active : {10u, 3u}) {
    TRawBase raw(active);
    raw.AddMessages(10);
    raw.Write(base);
    TJamBase jam;
    ASSERT_TRUE(jam.Open(base));
    ASSERT_TRUE(jam.CreateMessage());
    // CreateMessage raises the count at once, starting from what the header claimed: 11 in the
    // first round and 4 in the second. WriteMessage then replaces it with the number found in the
    // index.
    EXPECT_EQ(jam.GetCount(), static_cast<int32_t>(active + 1));
    // While the message is being made, GetCurrent is one above the number it will get: 12 here,
    // with 11 in the header. A caller that wants to find the message later must not keep this
    // value. Its index record will go to byte 10 * 8 = 80.
    EXPECT_EQ(jam.GetCurrent(), 12);
    EXPECT_EQ(jam.HeaderRecord().Fixed.MessageNumber, 11u);
    EXPECT_EQ(jam.GetIndexPosition(), 80);
    jam.SetSubject("New");
    jam.WriteLineZ("new text");
    ASSERT_TRUE(jam.WriteMessage());
    EXPECT_EQ(jam.GetHighest(), 12);
    jam.Seek(11);
    ASSERT_TRUE(jam.OpenMessage());
    EXPECT_EQ(jam.GetSubject(), "New");
    jam.Close();
    EXPECT_EQ(FileSize(base + ".jdx"), 88);
    // Whatever the header counted, the written count is the index's 11.
    EXPECT_EQ(GetU32(ReadFileBytes(base + ".jhr"), 12), 11u);
  }
}

TEST_F(JamTest, RewritingAMessageAppendsAndRepointsItsRecord) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  PostMessage(jam, "A", "B", "Old", {"old body"});
  PostMessage(jam, "A", "B", "Next", {"next body"});
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  jam.SetSubject("New");
  // No CreateMessage came before, so this writes message 1 again with the text loaded by
  // OpenMessage. The number stays and the count remains 2.
  ASSERT_TRUE(jam.WriteMessage());
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(jam.GetCount(), 2);
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "New");
  EXPECT_EQ(TextOf(jam), "old body\r");
  jam.Close();
  EXPECT_EQ(GetU32(ReadFileBytes(base + ".jhr"), 8), 3u);  // ModCounter
}

// Killing marks the header deleted and keeps every number, so last-read
// marks and reply links still name the same messages.
TEST_F(JamTest, KillMessageMarksTheHeaderAndKeepsTheNumbers) {
  TRawBase raw(5);
  raw.AddMessages(5);
  raw.AddLastRead(0, 3, 3);
  raw.Write(base);
  const std::string index = ReadFileBytes(base + ".jdx");
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(CountNew(jam), 2);
  jam.Seek(2);
  ASSERT_TRUE(jam.KillMessage());
  // The killed message stays current, so a walk can go on with SeekNext from there.
  EXPECT_EQ(jam.GetCurrent(), 2);
  EXPECT_EQ(jam.GetCount(), 4);
  EXPECT_EQ(CountNew(jam), 2);  // 4 and 5 are still unread
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 3, 4, 5}));
  jam.Seek(4);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "S4");
  jam.Close();
  EXPECT_EQ(ReadFileBytes(base + ".jdx"), index);
  const std::string jhr = ReadFileBytes(base + ".jhr");
  // Byte 12 of the index is the header offset of message 2, and 52 bytes into a header lies
  // Attribute. The next line reads the same field of message 1, which must not have changed.
  EXPECT_EQ(GetU32(jhr, GetU32(index, 12) + 52), kJamAttrDeleted);
  EXPECT_EQ(GetU32(jhr, GetU32(index, 4) + 52), 0u);
  EXPECT_EQ(GetU32(jhr, 12), 4u);  // ActiveMsgs

  // PackIndex is the explicit compaction: then the numbers move.
  ASSERT_TRUE(jam.Open(base));
  jam.PackIndex();
  // Four records of 8 bytes are left. The former 3, 4 and 5 become 2, 3 and 4, so marks and links
  // saved before this call no longer fit.
  EXPECT_EQ(FileSize(base + ".jdx"), 32);
  EXPECT_EQ(jam.GetCount(), 4);
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2, 3, 4}));
}

// A count takes no lock: it opens and counts while another program holds
// every file without sharing, and tells afterwards whether a writer came
// between (a message added, a kill that changes only ModCounter), never
// when none did.
TEST_F(JamTest, ACountTakesNoLockAndTellsWhenAWriterCameBetween) {
  TRawBase raw(3);
  raw.AddMessages(3);
  raw.AddLastRead(0, 1, 1);
  raw.Write(base);
  {
    std::vector<TStreamPtr> held;
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
      held.push_back(NewDiskStream(TStr255(base + ext), smReadWrite | smDenyAll));
      ASSERT_EQ(held.back()->Status, 0) << ext;
    }
    TJamBase counter;
    ASSERT_TRUE(counter.OpenToCount(base));
    EXPECT_EQ(counter.CountAbove(counter.GetLastRead(0)), 2);
    EXPECT_FALSE(counter.ChangedSinceOpen());
  }
  struct TCase {
    const char* name;
    std::function<void(TJamBase&)> change;
  };
  const TCase cases[] = {
      {"a message added", [](TJamBase& w) { PostMessage(w, "A", "B", "New", {"new"}); }},
      {"a message killed in place",
       [](TJamBase& w) {
         w.Seek(2);
         ASSERT_TRUE(w.KillMessage());
       }},
      {"a user's mark added", [](TJamBase& w) { w.SetLastRead(7, 3); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TJamBase counter;
    ASSERT_TRUE(counter.OpenToCount(base));
    counter.CountAbove(counter.GetLastRead(0));
    EXPECT_FALSE(counter.ChangedSinceOpen());
    TJamBase writer;
    ASSERT_TRUE(writer.Open(base));
    c.change(writer);
    writer.Close();
    EXPECT_TRUE(counter.ChangedSinceOpen());
  }
}

// An open waits for a writer's lock (held by another process) as a change
// does, and succeeds once the writer lets go.
TEST_F(JamTest, OpenWaitsForAWritersLockAndSucceedsOnceItIsLetGo) {
  TRawBase raw(2);
  raw.AddMessages(2);
  raw.Write(base);
  // Another process holds the lock for 300 ms.
  const THeldLock held(base + ".jhr", 300);
  ASSERT_TRUE(held.Held());
  TJamBase jam;
  const bool opened = jam.Open(base);
  const bool letGo = held.LetGo();
  ASSERT_TRUE(opened) << jam.GetError();
  EXPECT_TRUE(letGo) << "the open did not wait for the writer";
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2}));
}

// The marks of the last-read file, record by record: {UserCRC, UserID,
// LastReadMsg, HighReadMsg}.
std::vector<std::array<uint32_t, 4>> Marks(const std::string& jlr) {
  std::vector<std::array<uint32_t, 4>> out;
  for (size_t at = 0; at + 16 <= jlr.size(); at += 16)
    out.push_back({GetU32(jlr, at), GetU32(jlr, at + 4), GetU32(jlr, at + 8), GetU32(jlr, at + 12)});
  return out;
}

// Ten messages, a reader's marks keyed by the CRC of a name (as GoldED
// keeps them) and by number; 1 and 6 killed.
void MakeBaseToPack(const std::string& base) {
  TRawBase raw(10);
  raw.AddMessages(10);
  const uint32_t joe = TJamBase::NameCRC("Joe Point");
  for (const auto& [crc, user, last, high] :
       std::vector<std::array<uint32_t, 4>>{{joe, 0, 5, 5}, {0x12345678, 1, 3, 6}, {2, 2, 0, 10}, {3, 3, 1, 1}}) {
    std::string r(16, '\0');
    PutU32(r, 0, crc);
    PutU32(r, 4, user);
    PutU32(r, 8, last);
    PutU32(r, 12, high);
    raw.jlr += r;
  }
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  for (int32_t n : {1, 6}) {
    jam.Seek(n);
    ASSERT_TRUE(jam.KillMessage());
  }
}

// A pack renumbers the messages above each removed one, and moves every
// mark with the message it named; a mark on a removed message lands on
// the last message kept below it. So the count of new messages stays.
TEST_F(JamTest, PackIndexMovesTheReadersMarksWithTheirMessages) {
  MakeBaseToPack(base);
  TLastReadUser joe;
  joe.Name = "Joe Point";
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(jam.CountAbove(jam.GetUserLastRead(joe)), 4);  // 7 to 10
  jam.PackIndex();
  EXPECT_EQ(jam.GetError(), 0);
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(jam.CountAbove(jam.GetUserLastRead(joe)), 4);
  jam.Seek(jam.GetUserLastRead(joe));
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "S5");
  jam.Close();
  const uint32_t crc = TJamBase::NameCRC("Joe Point");
  EXPECT_EQ(Marks(ReadFileBytes(base + ".jlr")),
            (std::vector<std::array<uint32_t, 4>>{{crc, 0, 4, 4}, {0x12345678, 1, 2, 4}, {2, 2, 0, 8}, {3, 3, 0, 0}}));
  EXPECT_FALSE(FileExists(base + ".jpk")) << "the journal of a finished pack stays";
}

// A stream that ends the process at its first write: a crash in the middle
// of a pack's rewrite of the index.
class TCrashOnWrite final : public TForwardingStream {
 public:
  explicit TCrashOnWrite(TStreamPtr inner) : TForwardingStream(std::move(inner)) {}
  // A copy into the stream writes through Write as well.
  void CopyFrom(TByteStream& source, int32_t count) override { TByteStream::CopyFrom(source, count); }
  void Write(const void* buffer, uint16_t count) override {
    // Half of the first write gets there.
    Inner().Write(buffer, static_cast<uint16_t>(count / 2));
    _exit(0);
  }
  void Flush() override {}
};

TNewDiskStreamFunc realStreams = nullptr;
TStreamPtr CrashingIndexStream(const TStr255& name, int32_t mode) {
  TStreamPtr s = realStreams(name, mode);
  if (name.ToString().ends_with(".jdx")) return std::make_unique<TCrashOnWrite>(std::move(s));
  return s;
}

// A pack that dies half-way through rewriting the index leaves its
// journal; the next change of the base finishes the pack first, so the
// messages, their numbers and the marks are what a whole pack gives.
TEST_F(JamTest, APackCutShortIsFinishedByTheNextChange) {
  MakeBaseToPack(base);
  const std::string whole = dir.File("whole");
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) WriteFileBytes(whole + ext, ReadFileBytes(base + ext));
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Open(whole));
    jam.PackIndex();
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    realStreams = NewDiskStream;
    NewDiskStream = CrashingIndexStream;
    TJamBase jam;
    if (!jam.Open(base)) _exit(2);
    jam.PackIndex();
    _exit(3);  // not reached: the first write to the index ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(FileExists(base + ".jpk"));
  EXPECT_NE(ReadFileBytes(base + ".jdx"), ReadFileBytes(whole + ".jdx")) << "the crash came too late";

  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  PostMessage(jam, "A", "B", "After", {"after the crash"});
  jam.Close();
  EXPECT_FALSE(FileExists(base + ".jpk"));
  EXPECT_EQ(ReadFileBytes(base + ".jlr"), ReadFileBytes(whole + ".jlr"));
  const std::string index = ReadFileBytes(base + ".jdx");
  ASSERT_EQ(index.size(), 9u * 8);
  EXPECT_EQ(index.substr(0, 64), ReadFileBytes(whole + ".jdx"));
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  jam.Seek(9);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetSubject(), "After");
}

TEST_F(JamTest, KillMessageFailsWhereNoLiveMessageIs) {
  TRawBase raw(3);
  raw.AddMessages(3);
  PutU32(raw.jhr, GetU32(raw.jdx, 12) + 52, kJamAttrDeleted);  // message 2 deleted in place
  raw.AddRecord(kNone, kNone);                                 // and a hole as 4
  raw.Write(base);
  const auto before = Snapshot();
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  // 0 is no message, 2 is marked deleted, 4 is a hole, and 5 and 100 are past the index. All must
  // fail with the same error and leave the selection and the files as they were.
  for (int32_t n : {0, 2, 4, 5, 100}) {
    jam.SetCurrent(n);
    EXPECT_FALSE(jam.KillMessage()) << n;
    EXPECT_EQ(jam.GetError(), errJamRead) << n;
    EXPECT_EQ(jam.GetCurrent(), n);
  }
  jam.Close();
  EXPECT_EQ(Snapshot(), before);
}

// A stored message written again: the old header is marked deleted, the
// number points at the new one, and the message keeps its MSGID, its CRC
// and its type bits when the caller names no kind.
TEST_F(JamTest, RewriteKeepsMsgIdAndTypeAndDeletesTheOldHeader) {
  TRawBase raw(2);
  const std::vector<TSub> subs = {{jamSenderName, "Ann"},
                                  {jamOAddress, "2:5020/999.3"},
                                  {jamReceiverName, "All"},
                                  {jamSubject, "Hi"},
                                  {jamMsgId, "2:5020/999.3@fidonet 0badf00d"}};
  const uint32_t first = raw.AddMessage({subs, "Body\r", 0x01000000});
  // AddHeader leaves this field at kNone, so the CRC of the MSGID is filled in by hand as it would
  // be in a real base. The check after the rewrite can then tell a kept CRC from a missing one.
  PutU32(raw.jhr, first + 16, RefNameCrc("2:5020/999.3@fidonet 0badf00d"));
  raw.AddMessage({{{jamSenderName, "Bob"}, {jamOAddress, "2:5020/1.0"}, {jamSubject, "No id"}}, "Other\r", 0x01000000});
  raw.Write(base);
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(TextOf(jam), "\x01MSGID: 2:5020/999.3@fidonet 0badf00d\rBody\r");
  EXPECT_EQ(jam.GetFromAddress(), (TAddress{2, 5020, 999, 3}));
  jam.SetSubject("Hi again");
  ASSERT_TRUE(jam.WriteMessage());
  // Nothing is made up for a message without MSGID, on any read.
  jam.Seek(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(jam.OpenMessage());
    EXPECT_EQ(TextOf(jam), "Other\r");
  }
  jam.Close();

  const std::string jhr = ReadFileBytes(base + ".jhr");
  const std::string jdx = ReadFileBytes(base + ".jdx");
  const uint32_t now = GetU32(jdx, 4);
  // The new header lies behind the old one, because a rewrite appends and then turns the index
  // record to it.
  EXPECT_GT(now, first);
  EXPECT_EQ(GetU32(jhr, first + 52), 0x01000000u | kJamAttrDeleted);
  EXPECT_EQ(GetU32(jhr, now + 52), 0x01000000u);
  EXPECT_EQ(GetU32(jhr, now + 16), RefNameCrc("2:5020/999.3@fidonet 0badf00d"));
  EXPECT_EQ(StoredSubfields(jhr, now), (std::vector<TSubfieldSeen>{{jamSenderName, "Ann"},
                                                                   {jamOAddress, "2:5020/999.3"},
                                                                   {jamReceiverName, "All"},
                                                                   {jamSubject, "Hi again"},
                                                                   {jamMsgId, "2:5020/999.3@fidonet 0badf00d"}}));
  // The rewrite marks one header deleted and adds another, so the number of live messages is still
  // 2.
  EXPECT_EQ(GetU32(jhr, 12), 2u);  // ActiveMsgs
  ASSERT_TRUE(jam.Open(base));
  EXPECT_EQ(Numbers(jam), (std::vector<int32_t>{1, 2}));
}

// Echomail stores no destination, an unknown address is not stored, and a
// netmail destination reads back without the netmail kind being set.
TEST_F(JamTest, AddressSubfieldsOnlyWhereKnown) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  jam.SetBaseType(1);  // echomail
  PostMessage(jam, "Ann", "All", "Echo", {"\x01MSGID: 2:5020/100 00000001", "Body"});
  PostMessage(jam, "Ann", "All", "No address", {"Body"});
  jam.SetBaseType(0);  // netmail
  ASSERT_TRUE(jam.CreateMessage());
  jam.SetFrom("Ann");
  jam.SetTo("Bob");
  jam.WriteLine("\x01MSGID: 2:5020/100.4 00000002");
  jam.SetFromAndToAddress(TAddress{2, 5020, 100, 4}, TAddress{1, 2, 3, 5}, false);
  jam.WriteLine("Body");
  ASSERT_TRUE(jam.WriteMessage());
  jam.Close();

  const std::string jhr = ReadFileBytes(base + ".jhr");
  const std::string jdx = ReadFileBytes(base + ".jdx");
  // Lists the subfield ids of message n: its record starts at (n - 1) * 8 and the header offset is
  // 4 bytes into it.
  auto ids = [&](int n) {
    std::vector<int> out;
    for (const auto& sub : StoredSubfields(jhr, GetU32(jdx, static_cast<size_t>(n - 1) * 8 + 4))) out.push_back(sub.id);
    return out;
  };
  EXPECT_EQ(ids(1), (std::vector<int>{jamSenderName, jamOAddress, jamReceiverName, jamSubject, jamMsgId}));
  EXPECT_EQ(ids(2), (std::vector<int>{jamSenderName, jamReceiverName, jamSubject}));
  // Message 3 has its record at byte 16, so its header offset is at 20. The destination address
  // comes fourth, behind the sender's name and address and the receiver's name.
  EXPECT_EQ(StoredSubfields(jhr, GetU32(jdx, 20))[3], (TSubfieldSeen{jamDAddress, "1:2/3.5"}));

  TJamBase reader;  // no kind set
  ASSERT_TRUE(reader.Open(base));
  reader.Seek(3);
  ASSERT_TRUE(reader.OpenMessage());
  TAddress from, to;
  reader.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{2, 5020, 100, 4}));
  EXPECT_EQ(to, (TAddress{1, 2, 3, 5}));
  EXPECT_EQ(TextOf(reader), "\x01MSGID: 2:5020/100.4 00000002\rBody\r");
  // A netmail reader also gets the addresses as kludge lines.
  reader.SetBaseType(0);
  ASSERT_TRUE(reader.OpenMessage());
  EXPECT_EQ(TextOf(reader),
            "\x01MSGID: 2:5020/100.4 00000002\r\x01INTL 1:2/3 2:5020/100\r\x01"
            "FMPT 4\r"
            "\x01TOPT 5\rBody\r");
}

// A new message dropped before WriteMessage is not counted.
TEST_F(JamTest, DroppedNewMessageGivesItsCountBack) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  ASSERT_TRUE(jam.CreateMessage());
  EXPECT_EQ(jam.GetCount(), 1);
  // CreateMessage had already counted the message, so dropping it must take the 1 back, or the
  // header would name a message that has no index record.
  ASSERT_TRUE(jam.CloseMessage());
  EXPECT_EQ(jam.GetCount(), 0);
  ASSERT_TRUE(jam.CreateMessage());
  ASSERT_TRUE(jam.CreateMessage());  // the first one is dropped
  jam.WriteLine("kept");
  ASSERT_TRUE(jam.WriteMessage());
  EXPECT_EQ(jam.GetCount(), 1);
  ASSERT_TRUE(jam.CreateMessage());  // dropped by Close
  jam.Close();
  EXPECT_EQ(GetU32(ReadFileBytes(base + ".jhr"), 12), 1u);
  // Four messages were begun and one was written, so the index has a single 8-byte record.
  EXPECT_EQ(FileSize(base + ".jdx"), 8);
}

// Readers share the last-read file; only SetLastRead takes it for itself,
// and only while it writes.
TEST_F(JamTest, ReadersShareTheLastReadFile) {
  TRawBase raw(3);
  raw.AddMessages(3);
  raw.AddLastRead(0, 1, 1);
  raw.Write(base);
  // Both objects keep the base open at the same time, which works as long as neither of them holds
  // the last-read file for itself.
  TJamBase first, second;
  ASSERT_TRUE(first.Open(base)) << first.GetError();
  ASSERT_TRUE(second.Open(base)) << second.GetError();
  EXPECT_EQ(CountNew(first), 2);
  EXPECT_EQ(CountNew(second), 2);
  second.SetLastRead(0, 2);  // another reader holds the file: the mark stays
  EXPECT_EQ(second.GetLastRead(0), 1);
  first.Close();
  second.SetLastRead(0, 2);
  EXPECT_EQ(second.GetLastRead(0), 2);
  ASSERT_TRUE(first.Open(base)) << first.GetError();  // the writer gave it back
  EXPECT_EQ(CountNew(first), 1);
}

TEST_F(JamTest, SubfieldsThatDoNotFitAreDroppedFromTheFirstOneOn) {
  TJamBase jam;
  ASSERT_TRUE(jam.Create(base));
  ASSERT_TRUE(jam.CreateMessage());
  jam.SetFrom("Sender");
  const std::string seenBy = "SEEN-BY: " + std::string(240, '1');
  // The stored form drops the "SEEN-BY: " prefix and adds an 8-byte head, so a line takes 248
  // bytes. Eighty of them need 19840, more than the subfield area holds.
  for (int i = 0; i < 80; ++i) jam.WriteLineZ(seenBy.c_str());  // 80 * 248 bytes
  jam.WriteLineZ("\x01PATH: 5020/1");
  jam.WriteLineZ("The body survives");
  ASSERT_TRUE(jam.WriteMessage());
  EXPECT_LE(jam.HeaderRecord().Fixed.SubfieldLen, static_cast<uint32_t>(kJamSubfieldAreaSize));
  jam.Close();

  const std::string jhr = ReadFileBytes(base + ".jhr");
  // The file ends exactly where the stored length says, so nothing of the dropped subfields was
  // written behind the header.
  EXPECT_EQ(jhr.size(), 1024 + 76 + GetU32(jhr, 1024 + 8));
  const auto subs = StoredSubfields(jhr, 1024);
  ASSERT_GT(subs.size(), 4u);
  // PATH would need just 8 + 6 = 14 bytes and might have fitted into the rest of the area. Its
  // absence shows that storing stops for good at the first subfield that does not fit.
  for (size_t i = 4; i < subs.size(); ++i) EXPECT_EQ(subs[i].id, jamSeenBy2D);  // no PATH after a gap
  EXPECT_EQ(ReadFileBytes(base + ".jdt"), "The body survives\r");
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  EXPECT_EQ(jam.GetFrom(), "Sender");
}

TEST_F(JamTest, CloseWritesTheBaseHeaderOnlyAfterAChange) {
  TRawBase raw(1);
  raw.AddMessages(1);
  raw.Write(base);
  const int64_t mtime = FileMTimeNs(base + ".jhr");
  TJamBase jam;
  ASSERT_TRUE(jam.Open(base));
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  jam.Close();
  // The time is compared in nanoseconds, so a rewrite with the same bytes would be noticed too.
  EXPECT_EQ(FileMTimeNs(base + ".jhr"), mtime);

  ASSERT_TRUE(jam.Open(base));
  PostMessage(jam, "A", "B", "C", {"x"});
  jam.Close();
  const std::string jhr = ReadFileBytes(base + ".jhr");
  EXPECT_EQ(GetU32(jhr, 8), 1u);
  // One message was there and one was added, and ModCounter went from 0 to 1.
  EXPECT_EQ(GetU32(jhr, 12), 2u);
}

TEST_F(JamTest, OperationsOnAClosedBaseFailQuietly) {
  TJamBase jam;
  EXPECT_FALSE(jam.MessageExists(1));
  EXPECT_EQ(jam.GetLastRead(0), 0);
  // This call would create a missing last-read file in an open base. Without one it must do
  // nothing, which the check for an empty folder at the end confirms.
  jam.SetLastRead(0, 5);
  EXPECT_FALSE(jam.OpenMessage());
  EXPECT_FALSE(jam.WriteMessage());
  EXPECT_FALSE(jam.KillMessage());
  EXPECT_FALSE(jam.WriteHeader());
  jam.Seek(0);
  EXPECT_FALSE(jam.SeekFound());
  jam.Close();
  EXPECT_TRUE(ListDir(dir.Path()).empty());
}

}  // namespace
