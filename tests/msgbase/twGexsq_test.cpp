// TSquishBase: the file layouts, opening, the index walk the watcher uses,
// reading messages (also from broken bases), the last-read file, and the
// writers with their frame chains. Bases are made by the library's own
// writers or by hand from the layout tables.
#include "twGexsq.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "forwardingstream.h"
#include "testsupport.h"

namespace {

using namespace testsupport;

// A frame that does not begin with this value is refused: the hand-made bases stamp it on each
// frame, and the WrongFrameId case overwrites it to get errSqBadFrame.
constexpr uint32_t kFrameId = 0xAFAE4453;

// Base header fields.
constexpr size_t kBaseHeaderLength = 0;  // 16 bits: the header's own size, 256
constexpr size_t kBaseReserved = 2;
constexpr size_t kCount = 4;
// Not the highest unique id. After one of three messages is killed this field reads 2, like the
// count, while the next unique id stays at 4.
constexpr size_t kHighest = 8;
constexpr size_t kSkipCount = 12;
constexpr size_t kHighWater = 16;
// The id the next created message receives. It does not go down after a kill, so ids are not
// handed out twice. GetHighest follows it minus one: a stored 0 comes back as -1 in the short-file
// test.
constexpr size_t kNextUid = 20;
constexpr size_t kBaseName = 24;  // 80 bytes
// File offsets of the two ends of the message chain; the next two fields do the same for the free
// chain. 0 means an empty chain, which is unambiguous because offset 0 holds the base header and
// no frame can start there.
constexpr size_t kFirst = 104;
constexpr size_t kLast = 108;
constexpr size_t kFirstFree = 112;
constexpr size_t kLastFree = 116;
constexpr size_t kEndOfData = 120;
constexpr size_t kMaxMessages = 124;
constexpr size_t kKeepDays = 128;              // 16 bits
constexpr size_t kFrameHeaderSizeField = 130;  // 16 bits: 28
constexpr size_t kBaseHeaderSize = 256;

// Frame header fields, from the frame's start.
constexpr size_t kFrameIdField = 0;
constexpr size_t kFrameNext = 4;
constexpr size_t kFramePrev = 8;
// The room behind the frame header. It stays as it is when a shorter message is stored in the
// frame, so it can exceed the message length below.
constexpr size_t kFrameLength = 12;
constexpr size_t kFrameMessageLength = 16;
constexpr size_t kFrameControlLength = 20;
// 0 for a frame that holds a message, 1 for a frame in the free chain. The next and prev fields
// link whichever chain the frame is in.
constexpr size_t kFrameType = 24;  // 16 bits
constexpr size_t kFrameReserved = 26;
constexpr size_t kFrameHeaderSize = 28;

// Message header fields, from the end of the frame header.
constexpr size_t kMsgAttributes = 0;
constexpr size_t kMsgFrom = 4;      // 36 bytes
constexpr size_t kMsgTo = 40;       // 36 bytes
constexpr size_t kMsgSubject = 76;  // 72 bytes
constexpr size_t kMsgOrigin = 148;  // zone, net, node, point
constexpr size_t kMsgDestination = 156;
constexpr size_t kMsgWritten = 164;
constexpr size_t kMsgArrived = 168;
constexpr size_t kMsgUtcOffset = 172;
constexpr size_t kMsgUid = 214;
constexpr size_t kMsgDateText = 218;  // 20 bytes
// The date text ends here (218 + 20), and the control information follows at once, before the
// body.
constexpr size_t kMsgHeaderSize = 238;

// --- reading the files back, field by field from the layout tables ----------

struct TFrameView {
  // FrameAt fills these by position, so the order here must match the order of its initialisers.
  uint32_t id, next, prev, frameLength, messageLength, controlLength;
  uint16_t type;
};

// Reads whatever lies at the offset without checking the frame id, so tests can look at freed and
// moved frames in the same way as at live ones.
TFrameView FrameAt(const std::string& sqd, uint32_t offset) {
  return {GetU32(sqd, offset + kFrameIdField),       GetU32(sqd, offset + kFrameNext),
          GetU32(sqd, offset + kFramePrev),          GetU32(sqd, offset + kFrameLength),
          GetU32(sqd, offset + kFrameMessageLength), GetU32(sqd, offset + kFrameControlLength),
          GetU16(sqd, offset + kFrameType)};
}

struct TIndexView {
  uint32_t offset, uid, hash;
};

// Returns the raw entries in file order, fillers included, so tests see what is stored and not
// what the library would select.
std::vector<TIndexView> IndexOf(const std::string& sqi) {
  std::vector<TIndexView> out;
  // The bound is written as an addition because size() is unsigned: for an empty index, size() -
  // 12 would wrap to a huge number. A trailing part of an entry is left out.
  for (size_t p = 0; p + 12 <= sqi.size(); p += 12)
    out.push_back({GetU32(sqi, p), GetU32(sqi, p + 4), GetU32(sqi, p + 8)});
  return out;
}

// Reads a fixed-width name field up to its first NUL. Without a NUL, find gives npos and the full
// width is returned. An offset past the end of the bytes throws from substr.
std::string CString(const std::string& bytes, size_t offset, size_t width) {
  std::string field = bytes.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

// --- hand-made bases -------------------------------------------------------------

struct THandMessage {
  uint32_t uid;
  std::string control;  // stored as given (its NUL included when wanted)
  std::string body;     // stored as given, then one NUL
};

// The two files as bytes in memory, so that a test can alter any field before WriteHand puts them
// on disk. The frames vector holds the file offset of each message's frame in the order given.
struct THandBase {
  std::string sqd;
  std::string sqi;
  std::vector<uint32_t> frames;
};

// Frames appended in order and linked, one index entry per message.
THandBase MakeHandBase(const std::vector<THandMessage>& messages) {
  THandBase b;
  // The header's space is reserved first so that each frame's offset can be taken from the current
  // size; the first frame therefore starts at 256. The counters and links are filled in after the
  // loop.
  b.sqd.assign(kBaseHeaderSize, '\0');
  PutU16(b.sqd, kBaseHeaderLength, kBaseHeaderSize);
  uint32_t highest = 0;
  for (const THandMessage& m : messages) {
    uint32_t offset = static_cast<uint32_t>(b.sqd.size());
    // Header, control information, body and the final NUL, but not the 28 bytes of the frame
    // header. For an empty control and the body "a\r" this is 238 + 0 + 2 + 1 = 241, so the frame
    // after the first starts at 256 + 28 + 241 = 525.
    uint32_t length = kMsgHeaderSize + static_cast<uint32_t>(m.control.size() + m.body.size()) + 1;
    std::string frame(kFrameHeaderSize + kMsgHeaderSize, '\0');
    PutU32(frame, kFrameIdField, kFrameId);
    // The next field stays 0 for now; it is patched once a following message exists, which leaves
    // 0 in the last frame.
    PutU32(frame, kFramePrev, b.frames.empty() ? 0 : b.frames.back());
    PutU32(frame, kFrameLength, length);
    PutU32(frame, kFrameMessageLength, length);
    PutU32(frame, kFrameControlLength, static_cast<uint32_t>(m.control.size()));
    // The same attribute value that the layout test expects in a message stored by the library's
    // writer.
    PutU32(frame, kFrameHeaderSize + kMsgAttributes, 0x20000);
    // The copies leave out the terminator; the zero-filled frame supplies the NULs behind each
    // name.
    std::memcpy(frame.data() + kFrameHeaderSize + kMsgFrom, "Hand Sender", 11);
    std::memcpy(frame.data() + kFrameHeaderSize + kMsgTo, "Hand Reader", 11);
    std::memcpy(frame.data() + kFrameHeaderSize + kMsgSubject, "Hand subject", 12);
    PutU32(frame, kFrameHeaderSize + kMsgUid, m.uid);
    // Links the previous frame forward to this one. It must run before this offset is pushed,
    // while back() still names the previous frame.
    if (!b.frames.empty()) PutU32(b.sqd, b.frames.back() + kFrameNext, offset);
    b.sqd += frame + m.control + m.body + std::string(1, '\0');
    // The hash in the last four bytes stays 0, so hand-made entries do not carry the hash of their
    // to-name.
    std::string entry(12, '\0');
    PutU32(entry, 0, offset);
    PutU32(entry, 4, m.uid);
    b.sqi += entry;
    b.frames.push_back(offset);
    // A running maximum, because some tests give the ids out of order and the last one need not be
    // the largest.
    highest = std::max(highest, m.uid);
  }
  PutU32(b.sqd, kCount, static_cast<uint32_t>(messages.size()));
  PutU32(b.sqd, kHighest, static_cast<uint32_t>(messages.size()));
  PutU32(b.sqd, kNextUid, highest + 1);
  PutU32(b.sqd, kFirst, b.frames.empty() ? 0 : b.frames.front());
  PutU32(b.sqd, kLast, b.frames.empty() ? 0 : b.frames.back());
  PutU32(b.sqd, kEndOfData, static_cast<uint32_t>(b.sqd.size()));
  PutU16(b.sqd, kFrameHeaderSizeField, kFrameHeaderSize);
  return b;
}

// One index entry with a zero hash. Used for entries that have no frame of their own, such as
// fillers or thousands of entries that share a frame.
std::string IndexEntry(uint32_t offset, uint32_t uid) {
  std::string e(12, '\0');
  PutU32(e, 0, offset);
  PutU32(e, 4, uid);
  return e;
}

// The watcher's count: messages after the last-read mark of user 0.
int CountNew(TMessageBase& b) {
  int32_t last = b.GetLastRead(0);
  // Seek lands on the first message whose id is not below the mark, so the marked message itself
  // may have been deleted.
  b.Seek(last);
  // Steps over the marked message if it still exists. With ids 3, 7 and 9, a mark of 7 lands on 7,
  // moves to 9 and counts 1; a mark of 5 lands on 7, which is already new, and counts 2.
  if (b.SeekFound() && b.GetCurrent() == last) b.SeekNext();
  int n = 0;
  while (b.SeekFound()) {
    ++n;
    b.SeekNext();
  }
  return n;
}

// The nanoseconds are set to zero so that a test can compare the file time for equality. The call
// must come after the last write of the test's own, since each write sets the time anew. A failed
// assertion ends this helper but not the calling test.
void SetMTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SquishTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of declaration. Each test gets its own folder.
  TTempDir dir;
  std::string base = dir.File("area");
  std::string sqd = base + ".sqd";
  std::string sqi = base + ".sqi";
  std::string sql = base + ".sql";

  // Reads the file anew on each call. A test that compares before and after has to keep the
  // earlier result in a string of its own.
  std::string Sqd() const { return ReadFileBytes(sqd); }
  std::string Sqi() const { return ReadFileBytes(sqi); }

  void WriteHand(const THandBase& b) {
    WriteFileBytes(sqd, b.sqd);
    WriteFileBytes(sqi, b.sqi);
  }

  // Stores one new message; returns its unique id.
  static int32_t Store(TSquishBase& b, const std::string& text, const std::string& to = "All") {
    // The checks here are EXPECT, not ASSERT, because ASSERT returns without a value and this
    // method returns the id.
    EXPECT_TRUE(b.CreateMessage());
    // The id is already assigned by CreateMessage, before anything is written; the subject below
    // is built from it.
    int32_t id = b.GetCurrent();
    b.SetFrom("Sender");
    b.SetTo(to);
    b.SetSubject("Subject " + std::to_string(id));
    SetText(b, text);
    EXPECT_TRUE(b.WriteMessage());
    return id;
  }

  // A new base holding one message per text, left closed.
  void CreateWith(const std::vector<std::string>& texts) {
    // Ids run from 1 in the order of the texts. The base is local and closed at the end, so the
    // test that follows starts from what is on disk.
    TSquishBase b;
    ASSERT_TRUE(b.Create(base));
    for (const std::string& t : texts) Store(b, t);
    b.Close();
  }

  // Opens the base and selects message id with its text.
  static void OpenAt(TSquishBase& b, const std::string& path, int32_t id) {
    ASSERT_TRUE(b.Open(path));
    b.Seek(id);
    // Needed because Seek moves on to the next higher id when the one asked for is missing;
    // without this check a test could go on with the wrong message.
    ASSERT_EQ(b.GetCurrent(), id);
    ASSERT_TRUE(b.OpenMessage());
  }
};

// --- layouts -----------------------------------------------------------------------

TEST(SquishHashTest, KnownNames) {
  // The expected value for "All" can be traced by hand: take the lower-case letter, shift by four
  // bits and add the next. 0x61 becomes 0x610 + 0x6c = 0x67c, then 0x67c0 + 0x6c = 0x682c. The
  // short names stay clear of the high bits; the long ones do not.
  struct {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"", 0x0},
      {"A", 0x61},
      {"All", 0x682c},
      {"Sysop", 0x7b0a60},
      {"Andrew Smith", 0x4ffec8e8},
      {"ANDREW SMITH", 0x4ffec8e8},       // case-blind
      {"Zaphod Beeblebrox", 0x7eefa0f8},  // folds the high bits back in
  };
  for (const auto& c : cases) EXPECT_EQ(SquishHash(c.name), c.hash) << c.name;
}

// Three messages cover three kinds of control information: kludges given in the text, none at all,
// and kludges made from the addresses. The expected offsets are computed from the text lengths and
// not taken from the file, so that a wrong link and a wrong length cannot hide each other.
TEST_F(SquishTest, CreateAndThreeWritesGiveTheLayoutByteForByte) {
  const std::string kludges1 = "\x01MSGID: 2:5020/100.3 0badcafe\r\x01PID: Zeb\r";
  const std::string body1 = "Hello\rworld\r";
  const std::string body2 = "Second\r";
  {
    TSquishBase b;
    ASSERT_TRUE(b.Create(base));
    ASSERT_TRUE(b.CreateMessage());
    EXPECT_EQ(b.GetCurrent(), 1);
    b.SetFrom("Sender One");
    b.SetTo("Andrew Smith");
    b.SetSubject("First subject");
    SetText(b, kludges1 + body1);
    // Hour, minute and second come first, and day, month and year last. The odd and even parts of
    // this time come back below, both as packed bits and as text.
    TMsgDateTime when{13, 45, 30, 0, 22, 12, 2026};
    b.SetWrittenDate(when);
    b.SetArrivedDate(TMsgDateTime{1, 2, 4, 0, 3, 4, 1999});
    ASSERT_TRUE(b.WriteMessage());
    Store(b, body2, "Zaphod Beeblebrox");
    // A netmail message carries both addresses in its kludges.
    b.SetBaseType(0);
    // The base type is changed with two messages already stored, so that the addresses of this
    // message are written as netmail kludges.
    ASSERT_TRUE(b.CreateMessage());
    b.SetTo("Sysop");
    b.SetFromAndToAddress({2, 5030, 200, 7}, {1, 100, 10, 0}, true);
    ASSERT_TRUE(b.WriteMessage());
    b.Close();
  }
  // Lower-case names and no last-read file until someone sets a mark.
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"area.sqd", "area.sqi"}));

  const std::string d = Sqd();
  // Base header.
  EXPECT_EQ(GetU16(d, kBaseHeaderLength), kBaseHeaderSize);
  EXPECT_EQ(GetU16(d, kBaseReserved), 0);
  EXPECT_EQ(GetU32(d, kCount), 3u);
  EXPECT_EQ(GetU32(d, kHighest), 3u);
  EXPECT_EQ(GetU32(d, kSkipCount), 0u);
  EXPECT_EQ(GetU32(d, kHighWater), 0u);
  EXPECT_EQ(GetU32(d, kNextUid), 4u);
  // The header keeps the name as it was given to Create, without the final dot that GetPath
  // returns.
  EXPECT_EQ(CString(d, kBaseName, 80), base);
  // The rest of the field must be NULs. The subtraction is unsigned, so the test folder's path has
  // to fit in the 80 bytes.
  EXPECT_EQ(d.substr(kBaseName + base.size(), 80 - base.size()), std::string(80 - base.size(), '\0'));
  EXPECT_EQ(GetU32(d, kFirstFree), 0u);
  EXPECT_EQ(GetU32(d, kLastFree), 0u);
  EXPECT_EQ(GetU32(d, kEndOfData), d.size());
  EXPECT_EQ(GetU32(d, kMaxMessages), 65535u);
  EXPECT_EQ(GetU16(d, kKeepDays), 32767);
  EXPECT_EQ(GetU16(d, kFrameHeaderSizeField), kFrameHeaderSize);
  // The remainder of the header after its last named field: 130 + 2 = 132, and 132 + 124 = 256.
  EXPECT_EQ(d.substr(132, 124), std::string(124, '\0'));

  // Frames: appended one after the other and doubly linked.
  const std::string control1 = "\x01MSGID: 2:5020/100.3 0badcafe\x01PID: Zeb" + std::string(1, '\0');
  // In the stored form each kludge line loses its carriage return, and one NUL closes the block.
  // That gives 39 bytes of control information and 12 of body: 238 + 39 + 12 + 1 = 290.
  const uint32_t len1 = kMsgHeaderSize + static_cast<uint32_t>(control1.size() + body1.size()) + 1;
  // Each frame starts where the one before it ends: 256, then 256 + 28 + 290 = 574, then 574 + 28
  // + 247 = 849. The 7 is the length of the second body.
  const uint32_t f1 = kBaseHeaderSize, f2 = f1 + kFrameHeaderSize + len1,
                 f3 = f2 + kFrameHeaderSize + (kMsgHeaderSize + 1 + 7 + 1);
  EXPECT_EQ(GetU32(d, kFirst), f1);
  EXPECT_EQ(GetU32(d, kLast), f3);
  struct {
    uint32_t at, next, prev, control;
  } frames[] = {{f1, f2, 0, static_cast<uint32_t>(control1.size())}, {f2, f3, f1, 1}, {f3, 0, f2, 0}};
  for (const auto& e : frames) {
    TFrameView f = FrameAt(d, e.at);
    EXPECT_EQ(f.id, kFrameId);
    EXPECT_EQ(f.next, e.next);
    EXPECT_EQ(f.prev, e.prev);
    // Frames appended at the end are made to measure, with no spare room; the two lengths part
    // once a frame is used again for a shorter message.
    EXPECT_EQ(f.frameLength, f.messageLength);
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(GetU16(d, e.at + kFrameReserved), 0);
    // Zero stands for "do not check". It is set for the third frame, whose control information the
    // library composes itself from the addresses.
    if (e.control) {
      EXPECT_EQ(f.controlLength, e.control);
    }
  }
  EXPECT_EQ(FrameAt(d, f1).messageLength, len1);
  EXPECT_EQ(d.size(), f3 + kFrameHeaderSize + FrameAt(d, f3).frameLength);

  // Message 1: header, control information, text and its NUL.
  const uint32_t h1 = f1 + kFrameHeaderSize;
  EXPECT_EQ(GetU32(d, h1 + kMsgAttributes), 0x20000u);
  EXPECT_EQ(CString(d, h1 + kMsgFrom, 36), "Sender One");
  EXPECT_EQ(CString(d, h1 + kMsgTo, 36), "Andrew Smith");
  EXPECT_EQ(CString(d, h1 + kMsgSubject, 72), "First subject");
  EXPECT_EQ(GetU16(d, h1 + kMsgOrigin), 2);  // origin from the MSGID kludge
  EXPECT_EQ(GetU16(d, h1 + kMsgOrigin + 2), 5020);
  EXPECT_EQ(GetU16(d, h1 + kMsgOrigin + 4), 100);
  EXPECT_EQ(GetU16(d, h1 + kMsgOrigin + 6), 3);
  EXPECT_EQ(d.substr(h1 + kMsgDestination, 8), std::string(8, '\0'));  // no destination in echomail
  // Worked out: the date is (46 << 9) | (12 << 5) | 22 = 0x5D96 with years counted from 1980, and
  // the time is (13 << 11) | (45 << 5) | 15 = 0x6DAF. Seconds are stored halved, so 30 becomes 15.
  EXPECT_EQ(GetU32(d, h1 + kMsgWritten), 0x6DAF5D96u);                 // date low, time high
  EXPECT_EQ(GetU16(d, h1 + kMsgArrived), ((1999 - 1980) << 9) | (4 << 5) | 3);
  // The 4 seconds are stored as 2.
  EXPECT_EQ(GetU16(d, h1 + kMsgArrived + 2), (1 << 11) | (2 << 5) | 2);
  EXPECT_EQ(GetU16(d, h1 + kMsgUtcOffset), 0);
  EXPECT_EQ(GetU32(d, h1 + kMsgUid), 1u);
  EXPECT_EQ(CString(d, h1 + kMsgDateText, 20), "22 Dec 26  13:45:30");
  EXPECT_EQ(d.substr(h1 + kMsgHeaderSize, control1.size()), control1);
  EXPECT_EQ(d.substr(h1 + kMsgHeaderSize + control1.size(), body1.size() + 1), body1 + std::string(1, '\0'));

  // Message 2 has no kludges: its control information is one NUL.
  EXPECT_EQ(d.substr(f2 + kFrameHeaderSize + kMsgHeaderSize, 1 + body2.size() + 1),
            std::string(1, '\0') + body2 + std::string(1, '\0'));

  // Message 3: both address fields from the netmail kludges.
  const uint32_t h3 = f3 + kFrameHeaderSize;
  EXPECT_EQ(GetU16(d, h3 + kMsgOrigin), 2);
  EXPECT_EQ(GetU16(d, h3 + kMsgOrigin + 2), 5030);
  EXPECT_EQ(GetU16(d, h3 + kMsgOrigin + 4), 200);
  EXPECT_EQ(GetU16(d, h3 + kMsgOrigin + 6), 7);
  EXPECT_EQ(GetU16(d, h3 + kMsgDestination), 1);
  EXPECT_EQ(GetU16(d, h3 + kMsgDestination + 2), 100);
  EXPECT_EQ(GetU16(d, h3 + kMsgDestination + 4), 10);
  EXPECT_EQ(GetU16(d, h3 + kMsgDestination + 6), 0);
  EXPECT_EQ(GetU32(d, h3 + kMsgUid), 3u);

  // Index: one entry per message in chain order, with the to-name hash.
  std::vector<TIndexView> idx = IndexOf(Sqi());
  // Stops the test unless there are exactly three entries, since the lines below index into the
  // vector without a further check.
  ASSERT_EQ(Sqi().size(), 36u);
  EXPECT_EQ(idx[0].offset, f1);
  EXPECT_EQ(idx[1].offset, f2);
  EXPECT_EQ(idx[2].offset, f3);
  EXPECT_EQ(idx[0].uid, 1u);
  EXPECT_EQ(idx[1].uid, 2u);
  EXPECT_EQ(idx[2].uid, 3u);
  // The same three values as in KnownNames, for the to-names of the three messages.
  EXPECT_EQ(idx[0].hash, 0x4ffec8e8u);
  EXPECT_EQ(idx[1].hash, 0x7eefa0f8u);
  EXPECT_EQ(idx[2].hash, 0x7b0a60u);
}

TEST_F(SquishTest, MessagesReadBackAsWritten) {
  const std::string text = "\x01MSGID: 2:5020/100 12345678\rLine one\rLine two\r";
  CreateWith({text, "Second\r"});
  TSquishBase b;
  OpenAt(b, base, 1);
  EXPECT_EQ(TextOf(b), text);
  EXPECT_EQ(b.GetFrom(), "Sender");
  EXPECT_EQ(b.GetTo(), "All");
  EXPECT_EQ(b.GetSubject(), "Subject 1");
  // The address comes from the MSGID kludge in the text; Store sets no address itself. A missing
  // point reads as 0.
  EXPECT_EQ(b.GetFromAddress(), (TAddress{2, 5020, 100, 0}));
  EXPECT_EQ(b.GetCount(), 2);
  EXPECT_EQ(b.GetHighest(), 2);
  // Opening the header alone replaces the text with the kludge lines and leaves the body out.
  ASSERT_TRUE(b.OpenMessageHeader());
  EXPECT_EQ(TextOf(b), "\x01MSGID: 2:5020/100 12345678\r");
  EXPECT_EQ(b.GetTextPos(), 0);
  EXPECT_TRUE(b.CloseMessage());
  // No message is open any more, so a second close reports failure.
  EXPECT_FALSE(b.CloseMessage());
}

// --- opening ---------------------------------------------------------------------

TEST_F(SquishTest, EmptyBase) {
  TSquishBase b;
  ASSERT_TRUE(b.Create(base));
  EXPECT_EQ(b.GetCount(), 0);
  EXPECT_EQ(b.GetHighest(), 0);
  for (int32_t n : {0, 1, 100}) {
    b.Seek(n);
    EXPECT_FALSE(b.SeekFound());
  }
  EXPECT_EQ(b.GetLastRead(0), 0);
  EXPECT_EQ(b.GetLastRead(5), 0);
  // The index file exists but is empty, and the data file is the bare base header.
  EXPECT_EQ(Sqi().size(), 0u);
  EXPECT_EQ(Sqd().size(), 256u);
}

struct TOpenCase {
  const char* name;
  bool withSqd, withSqi;
  bool lockSqd, lockSqi;  // held by another writer
  int32_t error;
  // Whether GetPath still names the base after the failure. When a file is missing it does, with
  // the final dot; when a file is there but held by another, the path is empty.
  bool pathKept;
};

// GoogleTest finds this by the type of the parameter and prints the case's name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const TOpenCase& c, std::ostream* os) { *os << c.name; }

class SquishOpenTest : public SquishTest, public ::testing::WithParamInterface<TOpenCase> {};

TEST_P(SquishOpenTest, FailsWithItsCode) {
  const TOpenCase& c = GetParam();
  CreateWith({"Hello\r"});
  if (!c.withSqd) std::remove(sqd.c_str());
  if (!c.withSqi) std::remove(sqi.c_str());
  TStreamPtr holdD, holdI;
  if (c.lockSqd) holdD = NewDiskStream(TStr255(sqd), smReadWrite + smDenyAll);
  if (c.lockSqi) holdI = NewDiskStream(TStr255(sqi), smReadWrite + smDenyAll);
  TSquishBase b;
  b.SetLockWait(50);
  EXPECT_EQ(b.Exists(base), c.withSqd && c.withSqi);
  EXPECT_FALSE(b.Open(base));
  EXPECT_EQ(b.GetError(), c.error);
  EXPECT_FALSE(b.IsOpened());
  EXPECT_EQ(b.GetPath(), c.pathKept ? TStr255(base + ".") : TStr255());
  EXPECT_FALSE(b.HasFiles());
}

INSTANTIATE_TEST_SUITE_P(Cases, SquishOpenTest,
                         ::testing::Values(TOpenCase{"NoDataFile", false, true, false, false, errSqNoDataFile, true},
                                           TOpenCase{"NoIndexFile", true, false, false, false, errSqNoIndexFile, true},
                                           TOpenCase{"DataFileHeld", true, true, true, false, errSqBusy, false},
                                           TOpenCase{"IndexFileHeld", true, true, false, true, errSqBusy, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An open waits for a tosser's lock on the data file (held by another
// process) as a change does, and succeeds once the tosser lets go.
TEST_F(SquishTest, OpenWaitsForAWritersLockAndSucceedsOnceItIsLetGo) {
  CreateWith({"One\r", "Two\r"});
  // Another process holds the lock for 300 ms.
  const THeldLock held(sqd, 300);
  ASSERT_TRUE(held.Held());
  TSquishBase b;
  const bool opened = b.Open(base);
  const bool letGo = held.LetGo();
  ASSERT_TRUE(opened) << b.GetError();
  EXPECT_TRUE(letGo) << "the open did not wait for the tosser";
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 2}));
}

TEST_F(SquishTest, PathWithAndWithoutFinalDotNameTheSameFiles) {
  CreateWith({"One\r", "Two\r"});
  for (const std::string& p : {base, base + "."}) {
    TSquishBase b;
    ASSERT_TRUE(b.Open(p)) << p;
    EXPECT_EQ(b.GetPath(), base + ".");
    EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(b.Exists(p));
  }
}

TEST_F(SquishTest, FilesWithUpperCaseExtensionsAreFound) {
  // Made by hand because the library's own writer uses lower-case extensions.
  THandBase h = MakeHandBase({{1, "", "Hi\r"}, {2, "", "There\r"}});
  WriteFileBytes(dir.File("AREA.SQD"), h.sqd);
  WriteFileBytes(dir.File("AREA.SQI"), h.sqi);
  // The last-read file holds four bytes per user; this one has a single mark, for user 0, set to
  // message 1 of 2.
  std::string last(4, '\0');
  PutU32(last, 0, 1);
  WriteFileBytes(dir.File("AREA.SQL"), last);
  TSquishBase b;
  ASSERT_TRUE(b.Open(dir.File("AREA")));
  EXPECT_EQ(b.GetLastRead(0), 1);
  EXPECT_EQ(CountNew(b), 1);
  // The mark goes into the file that exists, not a new lower-case one.
  b.SetLastRead(0, 2);
  b.Close();
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"AREA.SQD", "AREA.SQI", "AREA.SQL"}));
  EXPECT_EQ(GetU32(ReadFileBytes(dir.File("AREA.SQL")), 0), 2u);
}

TEST_F(SquishTest, CreateReplacesAnExistingBaseAndReportsAFileItCannotMake) {
  CreateWith({"Old\r", "Older\r"});
  {
    TSquishBase b;
    // The next Create runs on the same object while this base is still open, and has to leave it
    // and start afresh.
    ASSERT_TRUE(b.Create(dir.File("sub/dir/area")));  // missing folders are made
    ASSERT_TRUE(b.Create(base));
    EXPECT_EQ(b.GetCount(), 0);
  }
  EXPECT_EQ(Sqd().size(), 256u);
  EXPECT_EQ(Sqi().size(), 0u);
  EXPECT_TRUE(FileExists(dir.File("sub/dir/area.sqd")));

  TStreamPtr hold = NewDiskStream(TStr255(sqi), smReadWrite + smDenyAll);
  TSquishBase b;
  EXPECT_FALSE(b.Create(base));
  EXPECT_EQ(b.GetError(), errSqCreateIndexFile);
  EXPECT_FALSE(b.IsOpened());
  EXPECT_EQ(b.GetPath(), "");
}

// --- navigation ------------------------------------------------------------------

TEST_F(SquishTest, NavigationOverIds3_7_9) {
  WriteHand(MakeHandBase({{3, "", "a\r"}, {7, "", "b\r"}, {9, "", "c\r"}}));
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  b.Seek(5);
  EXPECT_EQ(b.GetCurrent(), 7);
  // A location is the byte offset of the entry in the index: id 7 is the second entry, and entries
  // take 12 bytes.
  EXPECT_EQ(b.GetLocation(), 12);
  b.SeekNext();
  EXPECT_EQ(b.GetCurrent(), 9);
  b.SeekNext();
  EXPECT_EQ(b.GetCurrent(), 0);
  EXPECT_FALSE(b.SeekFound());
  EXPECT_FALSE(b.MessageExists(5));
  EXPECT_TRUE(b.MessageExists(7));
  b.Seek(10);
  EXPECT_FALSE(b.SeekFound());
  EXPECT_EQ(b.GetLocation(), 0);
  // From no selection SeekNext starts at the first message.
  b.SeekNext();
  EXPECT_EQ(b.GetCurrent(), 3);
  b.SeekPrev();
  EXPECT_EQ(b.GetCurrent(), 0);
  EXPECT_EQ(b.GetLocation(), 0);
  b.Seek(9);
  b.SeekPrev();
  EXPECT_EQ(b.GetCurrent(), 7);

  // Locations come back to the same message; others select nothing.
  int32_t at7 = b.GetLocation();
  b.Seek(3);
  b.SetLocation(at7);
  EXPECT_EQ(b.GetCurrent(), 7);
  // In turn: below the start, in the middle of an entry, just past the three entries (3 * 12), and
  // far beyond the end.
  for (int32_t bad : {-12, 5, 36, 1200}) {
    b.SetLocation(bad);
    EXPECT_EQ(b.GetCurrent(), 0) << bad;
    EXPECT_EQ(b.GetLocation(), 0) << bad;
  }
}

TEST_F(SquishTest, FillerEntriesAndAPartialEntryAreNotMessages) {
  THandBase h = MakeHandBase({{1, "", "a\r"}, {2, "", "b\r"}, {3, "", "c\r"}});
  // A zero-offset entry in the middle, the filler a kill leaves at the end,
  // and half an entry after it.
  h.sqi = h.sqi.substr(0, 12) + IndexEntry(0, 5) + h.sqi.substr(12) + IndexEntry(h.frames[0], 0xFFFFFFFF) +
          IndexEntry(h.frames[0], 8).substr(0, 6);
  // The index now has entries at 0, 24 and 36 for the messages, fillers at 12 and 48, and six
  // stray bytes at 60.
  WriteHand(h);
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(CountNew(b), 3);
  EXPECT_FALSE(b.MessageExists(5));
  // As a signed number the filler's id 0xFFFFFFFF is -1, so asking for -1 must not find it.
  EXPECT_FALSE(b.MessageExists(-1));
  EXPECT_FALSE(b.MessageExists(8));
  // The one entry with an id above 3 and below the filler's is the 5 with offset zero; Seek must
  // pass over it and end with no selection.
  b.Seek(4);
  EXPECT_FALSE(b.SeekFound());
  b.Seek(2);
  b.SeekPrev();
  EXPECT_EQ(b.GetCurrent(), 1);
  b.SetLocation(12);  // the zero-offset entry
  EXPECT_FALSE(b.SeekFound());
}

TEST_F(SquishTest, WalkOverABrokenIndexOrderStillMovesOneWay) {
  // Ids out of order, a repeat and a negative id.
  WriteHand(MakeHandBase(
      {{4, "", "a\r"}, {2, "", "b\r"}, {6, "", "c\r"}, {6, "", "d\r"}, {0x80000001, "", "e\r"}, {8, "", "f\r"}}));
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  // Moving forward, an entry counts if its id is above the current one. From 4 the 2 is passed
  // over; after 6 the second 6 and the negative id are passed over; then comes 8. This rule keeps
  // a walk from going round in circles.
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{4, 6, 8}));
  b.Seek(8);
  std::vector<int32_t> down;
  for (; b.SeekFound(); b.SeekPrev()) down.push_back(b.GetCurrent());
  // The same rule in the other direction: from 8 past the negative id to 6, past the repeated 6 to
  // 2, and past 4, which is higher, to the end.
  EXPECT_EQ(down, (std::vector<int32_t>{8, 6, 2}));
  std::string last(4, '\0');
  PutU32(last, 0, 5);
  WriteFileBytes(sql, last);
  EXPECT_EQ(CountNew(b), 2);  // 6 and 8, not the older ones stored after them
}

// The count is the walk a reader makes from Seek(mark), for every mark, on
// sorted and broken indexes alike (fillers, ids out of order, repeats,
// negative ids).
TEST_F(SquishTest, CountAboveIsTheWalkFromEveryMark) {
  const std::vector<std::vector<uint32_t>> indexes = {
      {1, 2, 3, 5, 8, 13},
      {4, 2, 6, 6, 0x80000001, 8},
      {9, 1, 2, 3},
      {3, 0x80000001, 0x80000002, 7},
  };
  for (const std::vector<uint32_t>& ids : indexes) {
    std::vector<THandMessage> messages;
    for (const uint32_t id : ids) messages.push_back({id, "", "x\r"});
    WriteHand(MakeHandBase(messages));
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    for (int32_t mark = -1; mark <= 15; ++mark) {
      int32_t walked = 0;
      b.Seek(mark);
      if (b.SeekFound() && b.GetCurrent() == mark) b.SeekNext();
      for (; b.SeekFound(); b.SeekNext()) ++walked;
      EXPECT_EQ(b.CountAbove(mark), walked) << "mark " << mark << ", first id " << ids[0];
    }
    b.Close();
  }
}

// A disk stream factory that counts the reads of every file, to show what
// a count costs without timing it.
std::map<std::string, int>* gReads = nullptr;
// Keeps the library's own factory while NewDiskStream points to the counting one, both to open the
// real files and to restore the pointer afterwards.
TNewDiskStreamFunc gRealDiskStream = nullptr;

class TCountingStream final : public TForwardingStream {
 public:
  explicit TCountingStream(TStreamPtr inner) : TForwardingStream(std::move(inner)) {}
  void Read(void* buffer, uint16_t count) override {
    ++(*gReads)[Name.ToString()];
    TForwardingStream::Read(buffer, count);
  }
  void ReadBlock(void* buffer, int32_t count) override {
    ++(*gReads)[Name.ToString()];
    TForwardingStream::ReadBlock(buffer, count);
  }
};

// Must call the saved factory. NewDiskStream is this function while the test runs, and calling it
// here would recurse without end.
TStreamPtr CountingDiskStream(const TStr255& name, int32_t mode) {
  return std::make_unique<TCountingStream>(gRealDiskStream(name, mode));
}

TEST_F(SquishTest, CountingReadsTheIndexInAFewBlocks) {
  // 10,000 index entries; the count needs none of the frames.
  THandBase h = MakeHandBase({{1, "", "a\r"}});
  // The added entries share the first message's frame. That is enough, because the count decides
  // by index entries alone.
  for (uint32_t id = 2; id <= 10000; ++id) h.sqi += IndexEntry(h.frames[0], id);
  WriteHand(h);
  std::string last(4, '\0');
  PutU32(last, 0, 4000);
  WriteFileBytes(sql, last);

  std::map<std::string, int> reads;
  gReads = &reads;
  // Saved before the pointer is replaced in the next line; the other way round the real factory
  // would be lost.
  gRealDiskStream = NewDiskStream;
  NewDiskStream = CountingDiskStream;
  int count = 0;
  {
    TSquishBase b;
    // A plain if and not an ASSERT: an early return would skip the lines that restore the factory
    // and leave later tests with the counting one. If Open fails, count stays 0 and the check
    // below reports it.
    if (b.Open(base)) count = CountNew(b);
  }
  NewDiskStream = gRealDiskStream;
  gReads = nullptr;

  // Messages 4001 to 10000 are newer than the mark of 4000.
  EXPECT_EQ(count, 6000);
  // The index is 120,000 bytes and one Read takes at most 65,535, so at least two reads are
  // needed; the limit of 4 leaves some room for another block size.
  EXPECT_LE(reads[sqi], 4);  // not one read per entry
  EXPECT_LE(reads[sqd], 1);  // the base header
  EXPECT_EQ(reads[sql], 1);
}

// --- mail to the user --------------------------------------------------------------

constexpr const char* kUser = "Joe Point";

struct TMailMessage {
  std::string to;
  std::string control;  // NUL included when wanted
  size_t bodySize = 10;
};

// A hand base of the messages (ids 1, 2, ... in index order), each with its
// receiver's name and hash; From is "From <id>".
THandBase MakeMailBase(const std::vector<TMailMessage>& messages) {
  std::vector<THandMessage> hand;
  for (size_t i = 0; i < messages.size(); ++i)
    hand.push_back({static_cast<uint32_t>(i + 1), messages[i].control, std::string(messages[i].bodySize, 'b')});
  THandBase h = MakeHandBase(hand);
  for (size_t i = 0; i < messages.size(); ++i) {
    const size_t header = h.frames[i] + kFrameHeaderSize;
    const std::string from = "From " + std::to_string(i + 1);
    h.sqd.replace(header + kMsgFrom, 36, std::string(36, '\0'));
    h.sqd.replace(header + kMsgFrom, from.size(), from);
    h.sqd.replace(header + kMsgTo, 36, std::string(36, '\0'));
    h.sqd.replace(header + kMsgTo, messages[i].to.size(), messages[i].to);
    PutU32(h.sqi, i * 12 + 8, SquishHash(TStr255(messages[i].to)));
  }
  return h;
}

struct TMailAnswer {
  int32_t count = 0;
  std::vector<std::string> latest;  // "number|from|subject|chrs|codepage"
  bool operator==(const TMailAnswer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TMailAnswer& a) {
  os << a.count << " [";
  for (const std::string& m : a.latest) os << " " << m;
  return os << " ]";
}

std::string SummaryText(const TMailSummary& m) {
  return std::to_string(m.Number) + "|" + m.From.ToString() + "|" + m.Subject.ToString() + "|" + m.Chrs.ToString() +
         "|" + m.Codepage.ToString();
}

// The count of a base opened to count, and its latest keep messages.
TMailAnswer CountedMail(const std::string& base, int32_t after, int32_t keep) {
  TUserNames names;
  names.Add(kUser);
  TSquishBase b;
  EXPECT_TRUE(b.OpenToCount(base));
  std::vector<TMailSummary> latest;
  TMailAnswer a;
  a.count = b.CountAddressedTo(after, names, keep, &latest);
  for (const TMailSummary& m : latest) a.latest.push_back(SummaryText(m));
  return a;
}

// The same answer asked one message at a time, one read per question.
TMailAnswer AskedOneByOne(const std::string& base, int32_t after, int32_t keep) {
  TUserNames names;
  names.Add(kUser);
  TSquishBase b;
  EXPECT_TRUE(b.OpenToCount(base));
  TMailAnswer a;
  b.Seek(after);
  if (b.SeekFound() && b.GetCurrent() == after) b.SeekNext();
  for (; b.SeekFound(); b.SeekNext()) {
    TMailSummary m;
    if (!b.IsAddressedTo(names, &m)) continue;
    ++a.count;
    a.latest.push_back(SummaryText(m));
  }
  if (a.latest.size() > static_cast<size_t>(keep))
    a.latest.erase(a.latest.begin(), a.latest.end() - static_cast<std::ptrdiff_t>(keep));
  return a;
}

struct TMailCase {
  const char* name;
  std::function<THandBase()> make;
  int32_t count;  // of mail to the user after mark 0; -1: as the layout makes it
};

void PrintTo(const TMailCase& c, std::ostream* os) { *os << c.name; }

const std::string kChrs =
    "\x01"
    "CHRS: CP866 2\x01MSGID: 2:5020/1 1" +
    std::string(1, '\0');

std::vector<TMailMessage> Repeat(size_t n, const std::function<TMailMessage(size_t)>& one) {
  std::vector<TMailMessage> v;
  for (size_t i = 0; i < n; ++i) v.push_back(one(i));
  return v;
}

// Frames put in another order in the file than in the index: the index
// keeps ids 1, 2, ... but message i's frame is the (n - i)th.
THandBase Reversed(THandBase h) {
  const size_t n = h.frames.size();
  for (size_t i = 0; i < n / 2; ++i) {
    for (size_t k : {size_t{0}, size_t{8}}) {
      const uint32_t a = GetU32(h.sqi, i * 12 + k);
      PutU32(h.sqi, i * 12 + k, GetU32(h.sqi, (n - 1 - i) * 12 + k));
      PutU32(h.sqi, (n - 1 - i) * 12 + k, a);
    }
  }
  return h;
}

const TMailCase kMailCases[] = {
    {"CloseFramesAllToTheUser",
     [] { return MakeMailBase(Repeat(300, [](size_t i) {
            return TMailMessage{kUser, i % 3 ? "" : kChrs, 40};
          })); },
     300},
    {"FarFramesOneInThree",
     [] {
       return MakeMailBase(Repeat(60, [](size_t i) {
         return TMailMessage{i % 3 ? "All" : kUser, kChrs, 20000 + i * 7};
       }));
     },
     20},
    {"KeptFramesAtTheTopOfAWindowPlannedForTheirHeadersAlone",
     [] {
       // The index names the frames in the opposite order to the file, so
       // the walk goes up through it. All but the last four frames the
       // first window holds carry the user's hash under another name: the
       // messages kept are those four and the ones after, planned for as
       // if they were not kept, and the top one's control area lies past
       // the window.
       THandBase h = MakeMailBase(Repeat(200, [](size_t) { return TMailMessage{kUser, kChrs, 400}; }));
       size_t fit = 0;
       while (fit < h.frames.size() &&
              h.frames[fit] + kFrameHeaderSize + kMsgHeaderSize - h.frames[0] <= TSquishBase::kSqReadWindow)
         ++fit;
       EXPECT_GT(fit, 12u);
       for (size_t i = 0; i + 4 < fit; ++i)
         h.sqd.replace(h.frames[i] + kFrameHeaderSize + kMsgTo, 8, std::string("Mallory\0", 8));
       return Reversed(h);
     },
     -1},
    {"ControlAndFrameClaimingMoreThanTheFile",
     [] {
       THandBase h = MakeMailBase(Repeat(20, [](size_t) { return TMailMessage{kUser, kChrs, 100}; }));
       const size_t last = h.frames.back();
       PutU32(h.sqd, last + kFrameLength, 0xFFFFFFF0u);
       PutU32(h.sqd, last + kFrameMessageLength, 0xFFFFFFF0u);
       PutU32(h.sqd, last + kFrameControlLength, 0xFFFFFFF0u);
       PutU32(h.sqd, h.frames[18] + kFrameControlLength, 0x7FFFFFFFu);
       return h;
     },
     20},
    {"FrameLengthPastTheWindow",
     [] {
       THandBase h = MakeMailBase(Repeat(30, [](size_t) { return TMailMessage{kUser, kChrs, 50}; }));
       for (size_t i = 20; i < 30; ++i) PutU32(h.sqd, h.frames[i] + kFrameLength, 1u << 20);
       return h;
     },
     30},
    {"EntriesPastTheFileOrAcrossItsEnd",
     [] {
       THandBase h = MakeMailBase(Repeat(10, [](size_t) { return TMailMessage{kUser, kChrs, 50}; }));
       const auto size = static_cast<uint32_t>(h.sqd.size());
       PutU32(h.sqi, 9 * 12, size - 100);  // its headers cross the end
       PutU32(h.sqi, 8 * 12, size);
       PutU32(h.sqi, 7 * 12, 0x90000000u);
       PutU32(h.sqi, 6 * 12, 0xFFFFFFFFu);
       return h;
     },
     6},
    {"EveryEntryNamingOneFrame",
     [] {
       THandBase h = MakeMailBase(Repeat(50, [](size_t) { return TMailMessage{kUser, kChrs, 50}; }));
       for (size_t i = 0; i < 50; ++i) PutU32(h.sqi, i * 12, h.frames[25]);
       return h;
     },
     50},
    {"FramesTooShortForAHeaderOrNotMessages",
     [] {
       THandBase h = MakeMailBase(Repeat(12, [](size_t) { return TMailMessage{kUser, kChrs, 50}; }));
       PutU32(h.sqd, h.frames[11] + kFrameLength, 10);
       PutU32(h.sqd, h.frames[10] + kFrameMessageLength, 237);
       PutU16(h.sqd, h.frames[9] + kFrameType, 1);
       PutU32(h.sqd, h.frames[8] + kFrameIdField, 0);
       return h;
     },
     8},
};

class SquishMailTest : public SquishTest, public ::testing::WithParamInterface<TMailCase> {};

// However the frames lie and whatever lengths they claim, the count of mail
// to the user and the messages it keeps are what asking each message on
// its own gives, for every mark and number kept.
TEST_P(SquishMailTest, AnswersAsAskingEachMessageDoes) {
  WriteHand(GetParam().make());
  if (GetParam().count >= 0) {
    EXPECT_EQ(CountedMail(base, 0, 8).count, GetParam().count);
  }
  for (int32_t after : {0, 5, 150})
    for (int32_t keep : {0, 1, 8, 400})
      EXPECT_EQ(CountedMail(base, after, keep), AskedOneByOne(base, after, keep))
          << "after " << after << ", keep " << keep;
}

INSTANTIATE_TEST_SUITE_P(Layouts, SquishMailTest, ::testing::ValuesIn(kMailCases),
                         [](const ::testing::TestParamInfo<TMailCase>& info) { return std::string(info.param.name); });

// Frames close together are read a window at a time: 300 messages to the
// user cost a few reads of the data file, not one or two each; frames far
// apart still cost one read each, and the kept ones no second read.
TEST_F(SquishTest, MailToTheUserReadsCloseFramesAWindowAtATime) {
  struct TCase {
    const char* name;
    std::function<THandBase()> make;
    int maxReads;
  };
  const TCase cases[] = {
      {"close", [] { return kMailCases[0].make(); }, 0},
      {"far", [] { return kMailCases[1].make(); }, 20},
  };
  for (const TCase& c : cases) {
    WriteHand(c.make());
    std::map<std::string, int> reads;
    gReads = &reads;
    gRealDiskStream = NewDiskStream;
    NewDiskStream = CountingDiskStream;
    const TMailAnswer a = CountedMail(base, 0, 8);
    NewDiskStream = gRealDiskStream;
    gReads = nullptr;
    const int windows = static_cast<int>(Sqd().size() / TSquishBase::kSqReadWindow) + 1;
    EXPECT_EQ(a, AskedOneByOne(base, 0, 8)) << c.name;
    EXPECT_LE(reads[sqd], c.maxReads ? c.maxReads : windows) << c.name;
    EXPECT_GT(reads[sqd], 0) << c.name;
  }
}

// --- reading broken bases ------------------------------------------------------------

struct TBrokenCase {
  const char* name;
  // Alters one aspect of the bytes in memory before they are written, so the rest of the base
  // stays well formed.
  std::function<void(THandBase&)> poke;
  int32_t error;
};

void PrintTo(const TBrokenCase& c, std::ostream* os) { *os << c.name; }

class SquishBrokenTest : public SquishTest, public ::testing::WithParamInterface<TBrokenCase> {};

TEST_P(SquishBrokenTest, OpenMessageFailsWithoutTouchingTheBase) {
  THandBase h = MakeHandBase({{1, "\x01MSGID: 1:2/3 4" + std::string(1, '\0'), "Body text\r"}});
  GetParam().poke(h);
  WriteHand(h);
  // Must follow WriteHand. With the time in the past, even a write that puts back the same bytes
  // shows up in the check at the end.
  SetMTime(sqd, 1000000000);
  SetMTime(sqi, 1000000000);
  const std::string before = Sqd() + Sqi();
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    b.Seek(1);
    // The index entry alone decides whether a message is found, so a broken frame shows only when
    // the message is opened.
    ASSERT_TRUE(b.SeekFound());
    EXPECT_FALSE(b.OpenMessage());
    EXPECT_EQ(b.GetError(), GetParam().error);
    EXPECT_EQ(b.GetTextStream(), nullptr);
    // Clears the code so that the next check proves OpenMessageHeader sets it by itself.
    b.SetError(0);
    EXPECT_FALSE(b.OpenMessageHeader());
    EXPECT_EQ(b.GetError(), GetParam().error);
    // Nothing was read, so there is nothing to write back.
    EXPECT_FALSE(b.WriteMessage());
    EXPECT_FALSE(b.WriteHeader());
  }
  EXPECT_EQ(Sqd() + Sqi(), before);
  EXPECT_EQ(FileMTimeNs(sqd), 1000000000LL * 1000000000LL);
}

// A namespace constant, so the lambdas in the table can use it without capturing anything.
const uint32_t kF = kBaseHeaderSize;  // the one frame of the hand base

// Two kinds of failure: errSqFrameIo when the frame header cannot be read whole at the given
// offset, and errSqBadFrame when it can be read but its fields do not fit each other or the file.
// The offset above two gigabytes is negative as a signed 32-bit number and counts as the first
// kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquishBrokenTest,
    ::testing::Values(
        TBrokenCase{"FreeFrame", [](THandBase& h) { PutU16(h.sqd, kF + kFrameType, 1); }, errSqBadFrame},
        TBrokenCase{"WrongFrameId", [](THandBase& h) { PutU32(h.sqd, kF + kFrameIdField, 0x12345678); }, errSqBadFrame},
        TBrokenCase{"OffsetPastTheFile", [](THandBase& h) { PutU32(h.sqi, 0, 100000); }, errSqFrameIo},
        TBrokenCase{"OffsetAboveTwoGigabytes", [](THandBase& h) { PutU32(h.sqi, 0, 0x80000100); }, errSqFrameIo},
        TBrokenCase{"FrameHeaderCutByTheEnd", [](THandBase& h) { h.sqd.resize(kF + kFrameControlLength); },
                    errSqFrameIo},
        TBrokenCase{"MessageRunsPastTheFile", [](THandBase& h) { h.sqd.resize(h.sqd.size() - 4); }, errSqBadFrame},
        TBrokenCase{"MessageLongerThanFrame",
                    [](THandBase& h) { PutU32(h.sqd, kF + kFrameMessageLength, GetU32(h.sqd, kF + kFrameLength) + 1); },
                    errSqBadFrame},
        TBrokenCase{"MessageShorterThanItsHeader", [](THandBase& h) { PutU32(h.sqd, kF + kFrameMessageLength, 100); },
                    errSqBadFrame},
        TBrokenCase{"ControlRunsPastTheMessage",
                    [](THandBase& h) {
                      // One byte too many. What lies behind the message header is the message
                      // length minus 238; subtracting 237 makes the control information longer
                      // than that by one.
                      PutU32(h.sqd, kF + kFrameControlLength,
                             GetU32(h.sqd, kF + kFrameMessageLength) - (kMsgHeaderSize - 1));
                    },
                    errSqBadFrame},
        TBrokenCase{"ControlTooLong",
                    [](THandBase& h) {
                      // File and frame are enlarged so that the control length lies well within
                      // the message. It is then refused for its size alone.
                      h.sqd.resize(kF + kFrameHeaderSize + kMsgHeaderSize + 70000);
                      PutU32(h.sqd, kF + kFrameLength, kMsgHeaderSize + 70000);
                      PutU32(h.sqd, kF + kFrameMessageLength, kMsgHeaderSize + 70000);
                      // One more than the largest length the writer may store, going by the limit
                      // in the large-text test below.
                      PutU32(h.sqd, kF + kFrameControlLength, 65520);
                    },
                    errSqBadFrame}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SquishTest, OpenMessageNeedsASelection) {
  CreateWith({"Hello\r"});
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  // Open selects nothing by itself, so a Seek has to come first.
  EXPECT_FALSE(b.OpenMessage());
  EXPECT_EQ(b.GetError(), errSqBadFrame);
  b.Seek(2);
  EXPECT_FALSE(b.OpenMessageHeader());
  EXPECT_EQ(b.GetError(), errSqBadFrame);
  EXPECT_FALSE(b.KillMessage());
  b.Seek(1);
  EXPECT_TRUE(b.OpenMessage());
}

TEST_F(SquishTest, ShortDataFileGivesZerosNotAnEarlierHeader) {
  CreateWith({"One\r", "Two\r"});
  const std::string other = dir.File("short");
  WriteFileBytes(other + ".sqd", std::string(10, '\x01'));
  WriteFileBytes(other + ".sqi", "");
  TSquishBase b;
  // Opened first so that the object holds a filled header. Anything left over from it would show
  // below as a next id of 3 or a first frame at 256.
  ASSERT_TRUE(b.Open(base));
  ASSERT_TRUE(b.Open(other));
  EXPECT_EQ(b.GetCount(), 0x01010101);  // the bytes that are there
  EXPECT_EQ(b.GetHighest(), -1);        // next unique id 0: never read
  EXPECT_EQ(b.GetBaseHeader().FirstFrame, 0u);
  EXPECT_EQ(CountNew(b), 0);
}

// --- control information -------------------------------------------------------------

struct TControlCase {
  const char* name;
  // As stored in the file: kludges run on without carriage returns, each starting with its 0x01
  // byte. The reader turns each into a line.
  std::string control;
  std::string lines;  // the text in front of the body
};

void PrintTo(const TControlCase& c, std::ostream* os) { *os << c.name; }

class SquishControlTest : public SquishTest, public ::testing::WithParamInterface<TControlCase> {};

TEST_P(SquishControlTest, BecomesLinesInFrontOfTheBody) {
  const std::string body = "Body\r";
  WriteHand(MakeHandBase({{1, GetParam().control, body}}));
  TSquishBase b;
  OpenAt(b, base, 1);
  EXPECT_EQ(TextOf(b), GetParam().lines + body);
  ASSERT_TRUE(b.OpenMessageHeader());
  EXPECT_EQ(TextOf(b), GetParam().lines);
}

// The last case ends without a NUL and starts without the mark, and still becomes two lines. Its
// literals are split because \x takes every hex digit that follows: "\x01C" in one piece would be
// the single character 0x1C.
INSTANTIATE_TEST_SUITE_P(Cases, SquishControlTest,
                         ::testing::Values(TControlCase{"None", "", ""},
                                           TControlCase{"JustTheNul", std::string(1, '\0'), ""},
                                           TControlCase{"TwoKludges",
                                                        "\x01MSGID: 1:2/3 abcd\x01PID: X" + std::string(1, '\0'),
                                                        "\x01MSGID: 1:2/3 abcd\r\x01PID: X\r"},
                                           TControlCase{"NoLeadingMark",
                                                        "AB\x01"
                                                        "C",
                                                        "AB\r\x01"
                                                        "C\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- last-read -------------------------------------------------------------------

TEST_F(SquishTest, LastReadFileOfSixBytes) {
  CreateWith({"x\r"});
  // The length is given because the literal holds NULs. Six bytes are one whole mark, 7, and half
  // of the next, which reads as 0 and not as 9.
  WriteFileBytes(sql, std::string("\x07\x00\x00\x00\x09\x00", 6));
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  EXPECT_EQ(b.GetLastRead(0), 7);
  EXPECT_EQ(b.GetLastRead(1), 0);
  EXPECT_EQ(b.GetLastRead(-1), 0);
  // Four times this user number does not fit in 32 bits, so the position must not be computed in a
  // way that wraps round to an existing mark.
  EXPECT_EQ(b.GetLastRead(0x7FFFFFFF), 0);
}

TEST_F(SquishTest, SetLastReadCreatesTheFileOnlyWhenThereIsNone) {
  CreateWith({"x\r"});
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  b.SetLastRead(2, 77);
  // The mark of user 2 lies at offset 8; the places of users 0 and 1 before it are filled with
  // zeros. 0x4d is 77.
  EXPECT_EQ(ReadFileBytes(sql), std::string(8, '\0') + std::string("\x4d\0\0\0", 4));
  b.SetLastRead(0, 5);
  EXPECT_EQ(b.GetLastRead(0), 5);
  EXPECT_EQ(b.GetLastRead(1), 0);
  EXPECT_EQ(b.GetLastRead(2), 77);

  // A file that exists but cannot be written now is left alone, and no
  // second file is made beside it.
  std::remove(sql.c_str());
  // The base stays open while its last-read file is replaced by one with another spelling, so the
  // name has to be looked up again for the next mark.
  const std::string upper = dir.File("area.SQL");
  WriteFileBytes(upper, std::string("\x03\0\0\0", 4));
  {
    TStreamPtr hold = NewDiskStream(TStr255(upper), smReadWrite + smDenyAll);
    // Without this check the test could pass with the file not held at all.
    ASSERT_EQ(hold->Status, 0);
    b.SetLastRead(0, 9);
  }
  EXPECT_EQ(ReadFileBytes(upper), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"area.SQL", "area.sqd", "area.sqi"}));
}

// --- attributes and dates ------------------------------------------------------------

struct TAttrCase {
  uint32_t library;
  uint32_t stored;  // 0: not storable
};

void PrintTo(const TAttrCase& c, std::ostream* os) { *os << std::hex << c.library << " -> " << c.stored; }

class SquishAttrTest : public ::testing::TestWithParam<TAttrCase> {};

TEST_P(SquishAttrTest, MapsToTheStoredBit) {
  const TAttrCase& c = GetParam();
  TSquishBase b;
  EditHeaderRecord(b, [](TSqMessageHeader& h) { h.Attribute = 0; });
  b.SetAttribute(c.library, true);
  // Starting from no bits, setting the attribute must give exactly its own bit, or nothing if it
  // cannot be stored.
  EXPECT_EQ(b.HeaderRecord().Attribute, c.stored);
  EditHeaderRecord(b, [](TSqMessageHeader& h) { h.Attribute = 0xFFFFFFFF; });
  // With all bits set, an attribute that cannot be stored must still read as false.
  EXPECT_EQ(b.GetAttribute(c.library), c.stored != 0);
  b.SetAttribute(c.library, false);
  // Starting from all bits, clearing takes away that one bit. For an attribute that cannot be
  // stored, ~0 leaves the full word, so nothing was touched.
  EXPECT_EQ(b.HeaderRecord().Attribute, ~c.stored);
  EditHeaderRecord(b, [&](TSqMessageHeader& h) { h.Attribute = ~c.stored; });
  EXPECT_FALSE(b.GetAttribute(c.library));
}

// The last three rows have no stored bit: a type flag, two attributes combined, and none at all.
// Attributes are set and asked for one at a time.
INSTANTIATE_TEST_SUITE_P(
    Table, SquishAttrTest,
    ::testing::Values(TAttrCase{attrPrivate, 0x1}, TAttrCase{attrCrash, 0x2}, TAttrCase{attrReceived, 0x4},
                      TAttrCase{attrSent, 0x8}, TAttrCase{attrFileAttached, 0x10}, TAttrCase{attrInTransit, 0x20},
                      TAttrCase{attrOrphan, 0x40}, TAttrCase{attrKillSent, 0x80}, TAttrCase{attrLocal, 0x100},
                      TAttrCase{attrHold, 0x200}, TAttrCase{attrFileRequest, 0x800},
                      TAttrCase{attrReturnReceiptRequest, 0x1000}, TAttrCase{attrAuditRequest, 0x4000},
                      TAttrCase{attrScanned, 0x10000}, TAttrCase{attrIsReturnReceipt, 0x2000},
                      TAttrCase{attrFileUpdateRequest, 0x8000}, TAttrCase{attrTypeEcho, 0},
                      TAttrCase{attrPrivate | attrCrash, 0}, TAttrCase{0, 0}));

TEST(SquishStateTest, ReadMarkAndDates) {
  TSquishBase b;
  b.SetRead(true);
  EXPECT_EQ(b.HeaderRecord().Attribute, 0x80000u);
  EXPECT_TRUE(b.IsRead());
  b.SetRead(false);
  EXPECT_FALSE(b.IsRead());
  TMsgDateTime when{23, 59, 58, 0, 31, 1, 2000};
  b.SetWrittenDate(when);
  b.SetArrivedDate(TMsgDateTime{0, 0, 0, 0, 1, 1, 1980});
  EXPECT_EQ(b.GetWrittenDate(), when);
  EXPECT_EQ(b.HeaderRecord().DateWritten & 0xFFFF, (20u << 9) | (1u << 5) | 31u);
  // 58 seconds are stored as 29. An even number is used so that the date read back equals the one
  // set; an odd second would lose one.
  EXPECT_EQ(b.HeaderRecord().DateWritten >> 16, (23u << 11) | (59u << 5) | 29u);
  // 1980 is year 0 and midnight is time 0, so just the month and day bits remain.
  EXPECT_EQ(b.HeaderRecord().DateArrived, (1u << 5) | 1u);
}

// --- writing ---------------------------------------------------------------------

TEST_F(SquishTest, FirstMessageOfANewBase) {
  TSquishBase b;
  ASSERT_TRUE(b.Create(base));
  Store(b, "Hi\r");
  // The base is still open here: WriteMessage has to have brought the files up to date without
  // waiting for Close.
  const std::string d = Sqd();
  EXPECT_EQ(GetU32(d, kFirst), 256u);
  EXPECT_EQ(GetU32(d, kLast), 256u);
  EXPECT_EQ(GetU32(d, kNextUid), 2u);
  EXPECT_EQ(GetU32(d, kEndOfData), d.size());
  EXPECT_EQ(IndexOf(Sqi()).size(), 1u);
  EXPECT_EQ(IndexOf(Sqi())[0].uid, 1u);
  EXPECT_FALSE(b.IsNewMessage());
}

struct TTextCase {
  const char* name;
  std::string text;
  std::string control;  // stored, NUL included
  std::string body;     // stored, without the final NUL
};

void PrintTo(const TTextCase& c, std::ostream* os) { *os << c.name; }

class SquishTextTest : public SquishTest, public ::testing::WithParamInterface<TTextCase> {};

TEST_P(SquishTextTest, SplitsKludgesFromBodyAndReadsBack) {
  const TTextCase& c = GetParam();
  CreateWith({c.text});
  const std::string d = Sqd();
  TFrameView f = FrameAt(d, 256);
  EXPECT_EQ(f.controlLength, c.control.size());
  EXPECT_EQ(f.messageLength, kMsgHeaderSize + c.control.size() + c.body.size() + 1);
  // Taken up to the end of the file, so this also shows that nothing follows the final NUL.
  EXPECT_EQ(d.substr(kBaseHeaderSize + kFrameHeaderSize + kMsgHeaderSize), c.control + c.body + std::string(1, '\0'));
  TSquishBase b;
  OpenAt(b, base, 1);
  EXPECT_EQ(TextOf(b), c.text);
}

// Built by count, since a string made from the literal "\0" would be empty.
const std::string kNul(1, '\0');

// Only kludge lines in front of the body move to the control information; a later one, such as
// PATH, stays where it was. Without any kludge the control information is a single NUL. The "A" is
// kept apart from \x01 because it is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(Cases, SquishTextTest,
                         ::testing::Values(TTextCase{"OnlyKludges", "\x01MSGID: 2:5020/100 12345678\r\x01PID: Zeb\r",
                                                     "\x01MSGID: 2:5020/100 12345678\x01PID: Zeb" + kNul, ""},
                                           TTextCase{"NoKludges", "Hello\rWorld\r", kNul, "Hello\rWorld\r"},
                                           TTextCase{"Empty", "", kNul, ""},
                                           TTextCase{"KludgeLinesAfterTheBodyStayInIt",
                                                     "\x01"
                                                     "A\rBody\r\x01PATH: 5020/100\r",
                                                     "\x01"
                                                     "A" +
                                                         kNul,
                                                     "Body\r\x01PATH: 5020/100\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SquishTest, LargeTextsAndKludgesBeyondTheControlLimitSurvive) {
  std::string body;
  // More than a 16-bit count can express, so the text cannot be moved in a single stream read or
  // write.
  for (int i = 0; body.size() < 150000; ++i) body += "Line " + std::to_string(i) + " of a long message\r";
  std::string kludges;
  for (int i = 0; kludges.size() < 70000; ++i)
    kludges += "\x01X-KLUDGE-" + std::to_string(i) + ": " + std::string(100, 'k') + "\r";
  CreateWith({body, kludges + body});
  TSquishBase b;
  OpenAt(b, base, 1);
  EXPECT_EQ(TextOf(b), body);
  OpenAt(b, base, 2);
  EXPECT_EQ(TextOf(b), kludges + body);
  // 70,000 bytes of kludges cannot fit below this limit, so the rest has to be stored behind the
  // control information; the text still reads back in one piece.
  EXPECT_LE(FrameAt(Sqd(), static_cast<uint32_t>(b.GetFrameOffset())).controlLength + 1, 65520u);
}

// The parameter is the id of the message to rewrite: first, middle or last, so that each position
// in the chain is covered.
class SquishRewriteTest : public SquishTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SquishRewriteTest, ShorterTextStaysInItsFrame) {
  const int32_t id = GetParam();
  CreateWith({std::string(300, 'a') + "\r", std::string(300, 'b') + "\r", std::string(300, 'c') + "\r"});
  const std::string before = Sqd();
  const std::vector<TIndexView> idxBefore = IndexOf(Sqi());
  const uint32_t at = idxBefore[static_cast<size_t>(id - 1)].offset;
  {
    TSquishBase b;
    OpenAt(b, base, id);
    SetText(b, "\x01MSGID: 1:2/3 00000001\rShort\r");
    ASSERT_TRUE(b.WriteMessage());
    EXPECT_EQ(b.GetFrameOffset(), static_cast<int32_t>(at));
  }
  const std::string after = Sqd();
  EXPECT_EQ(after.size(), before.size());
  // All three frames are compared, since a write that moved the message would also change the
  // links of its neighbours.
  for (size_t k = 0; k < 3; ++k) {
    TFrameView was = FrameAt(before, idxBefore[k].offset);
    TFrameView now = FrameAt(after, idxBefore[k].offset);
    EXPECT_EQ(now.next, was.next);
    EXPECT_EQ(now.prev, was.prev);
    EXPECT_EQ(now.frameLength, was.frameLength);
  }
  // The message length falls from 238 + 1 + 301 + 1 = 541 to 238 + 23 + 6 + 1 = 268, while the
  // frame length stays at 541.
  EXPECT_LT(FrameAt(after, at).messageLength, FrameAt(before, at).messageLength);
  for (size_t field : {kFirst, kLast, kFirstFree, kLastFree, kEndOfData})
    EXPECT_EQ(GetU32(after, field), GetU32(before, field));
  EXPECT_EQ(IndexOf(Sqi())[static_cast<size_t>(id - 1)].offset, at);
  TSquishBase b;
  OpenAt(b, base, id);
  EXPECT_EQ(TextOf(b), "\x01MSGID: 1:2/3 00000001\rShort\r");
}

INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, SquishRewriteTest, ::testing::Values(1, 2, 3));

TEST_F(SquishTest, LongerTextMovesToTheEndAndKeepsItsPlace) {
  CreateWith({"One\r", "Two\r", "Three\r"});
  const std::vector<TIndexView> was = IndexOf(Sqi());
  // The old end of the file, where the moved message is expected to start.
  const uint32_t end = static_cast<uint32_t>(Sqd().size());
  {
    TSquishBase b;
    OpenAt(b, base, 2);
    // Needs 238 + 1 + 501 + 1 = 741 bytes, while the message's frame has room for 244, and there
    // is no free frame yet.
    SetText(b, std::string(500, 'x') + "\r");
    ASSERT_TRUE(b.WriteMessage());
  }
  const std::string d = Sqd();
  const std::vector<TIndexView> idx = IndexOf(Sqi());
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[1].uid, 2u);
  EXPECT_EQ(idx[1].offset, end);
  // The old frame is the whole free chain now.
  TFrameView old = FrameAt(d, was[1].offset);
  EXPECT_EQ(old.type, 1);
  EXPECT_EQ(old.next, 0u);
  EXPECT_EQ(old.prev, 0u);
  EXPECT_EQ(GetU32(d, kFirstFree), was[1].offset);
  EXPECT_EQ(GetU32(d, kLastFree), was[1].offset);
  // Chain order 1, 2, 3 is kept.
  EXPECT_EQ(FrameAt(d, was[0].offset).next, end);
  // The moved frame takes over both links of the old one, so both neighbours have to be changed as
  // well.
  EXPECT_EQ(FrameAt(d, end).prev, was[0].offset);
  EXPECT_EQ(FrameAt(d, end).next, was[2].offset);
  EXPECT_EQ(FrameAt(d, was[2].offset).prev, end);
  EXPECT_EQ(GetU32(d, kFirst), was[0].offset);
  // Message 3 is still the last in the chain, although message 2 now lies behind it in the file.
  // The order comes from the links and not from the offsets.
  EXPECT_EQ(GetU32(d, kLast), was[2].offset);
  EXPECT_EQ(GetU32(d, kEndOfData), d.size());
  TSquishBase b;
  OpenAt(b, base, 2);
  EXPECT_EQ(TextOf(b), std::string(500, 'x') + "\r");
}

TEST_F(SquishTest, LongerTextTakesTheFirstFreeFrameThatFits) {
  CreateWith({"small\r", std::string(1000, 'b') + "\r", std::string(500, 'c') + "\r", "last\r"});
  // Offsets taken before anything is killed; f[1] means the second frame throughout, whichever
  // message it holds later.
  const std::vector<TIndexView> f = IndexOf(Sqi());
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    // The order of the two kills matters. Freed frames join the end of the free chain, so the
    // search meets the third frame, which is too small, before the second.
    b.Seek(3);
    ASSERT_TRUE(b.KillMessage());
    b.Seek(2);
    ASSERT_TRUE(b.KillMessage());  // free chain: frame 3, frame 2
    b.Seek(1);
    ASSERT_TRUE(b.OpenMessage());
    // Needs 238 + 1 + 801 + 1 = 1041 bytes. Frame 3 offers 741 and frame 2 offers 1241.
    SetText(b, std::string(800, 'a') + "\r");  // too big for frame 3, fits frame 2
    ASSERT_TRUE(b.WriteMessage());
    EXPECT_EQ(b.GetFrameOffset(), static_cast<int32_t>(f[1].offset));
  }
  const std::string d = Sqd();
  // Free chain: frame 3, then message 1's old frame.
  EXPECT_EQ(GetU32(d, kFirstFree), f[2].offset);
  EXPECT_EQ(FrameAt(d, f[2].offset).next, f[0].offset);
  EXPECT_EQ(FrameAt(d, f[0].offset).prev, f[2].offset);
  EXPECT_EQ(FrameAt(d, f[0].offset).type, 1);
  EXPECT_EQ(GetU32(d, kLastFree), f[0].offset);
  // Message chain: message 1 in frame 2, then message 4.
  TFrameView taken = FrameAt(d, f[1].offset);
  EXPECT_EQ(taken.type, 0);
  // The frame is not split: it keeps its 1241 bytes although the message uses 1041, so a longer
  // text may fit in it later.
  EXPECT_EQ(taken.frameLength, kMsgHeaderSize + 1u + 1001 + 1);  // the length the frame already had
  EXPECT_EQ(taken.messageLength, kMsgHeaderSize + 1u + 801 + 1);
  EXPECT_EQ(taken.prev, 0u);
  EXPECT_EQ(taken.next, f[3].offset);
  EXPECT_EQ(FrameAt(d, f[3].offset).prev, f[1].offset);
  EXPECT_EQ(GetU32(d, kFirst), f[1].offset);
  EXPECT_EQ(GetU32(d, kLast), f[3].offset);
  EXPECT_EQ(IndexOf(Sqi())[0].offset, f[1].offset);
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(b.GetCount(), 2);
}

TEST_F(SquishTest, KillOfTheMiddleMessage) {
  CreateWith({"One\r", "Two\r", "Three\r"});
  const std::vector<TIndexView> f = IndexOf(Sqi());
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    b.Seek(2);
    ASSERT_TRUE(b.KillMessage());
    // The killed message's id stays current, so a loop that kills as it goes can call SeekNext and
    // reach the next message without skipping one.
    EXPECT_EQ(b.GetCurrent(), 2);
    b.SeekNext();
    EXPECT_EQ(b.GetCurrent(), 3);
  }
  const std::string d = Sqd();
  // The entry is removed and the index is cut to two entries; this writer leaves no filler behind.
  EXPECT_EQ(Sqi().size(), 24u);
  std::vector<TIndexView> idx = IndexOf(Sqi());
  EXPECT_EQ(idx[0].uid, 1u);
  EXPECT_EQ(idx[1].uid, 3u);
  EXPECT_EQ(idx[1].offset, f[2].offset);
  EXPECT_EQ(FrameAt(d, f[0].offset).next, f[2].offset);
  EXPECT_EQ(FrameAt(d, f[2].offset).prev, f[0].offset);
  TFrameView freed = FrameAt(d, f[1].offset);
  EXPECT_EQ(freed.type, 1);
  EXPECT_EQ(freed.next, 0u);
  EXPECT_EQ(freed.prev, 0u);
  EXPECT_EQ(GetU32(d, kFirstFree), f[1].offset);
  EXPECT_EQ(GetU32(d, kLastFree), f[1].offset);
  EXPECT_EQ(GetU32(d, kCount), 2u);
  EXPECT_EQ(GetU32(d, kHighest), 2u);
  EXPECT_EQ(GetU32(d, kNextUid), 4u);

  // A new small message takes the freed frame and becomes the last.
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    // The new message gets id 4 and not the freed 2.
    EXPECT_EQ(Store(b, "New\r"), 4);
    EXPECT_EQ(b.GetFrameOffset(), static_cast<int32_t>(f[1].offset));
  }
  const std::string d2 = Sqd();
  // "New\r" is as long as "Two\r" was and fits the freed frame exactly, so the data file does not
  // grow.
  EXPECT_EQ(d2.size(), d.size());
  EXPECT_EQ(GetU32(d2, kFirstFree), 0u);
  EXPECT_EQ(GetU32(d2, kLastFree), 0u);
  // The last message of the chain now lies in the middle of the file, in front of message 3.
  EXPECT_EQ(GetU32(d2, kLast), f[1].offset);
  EXPECT_EQ(FrameAt(d2, f[2].offset).next, f[1].offset);
  EXPECT_EQ(FrameAt(d2, f[1].offset).prev, f[2].offset);
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 3, 4}));
}

TEST_F(SquishTest, KillOfTheOnlyMessageEmptiesTheChain) {
  CreateWith({"One\r"});
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  b.Seek(1);
  ASSERT_TRUE(b.KillMessage());
  // Nothing follows the killed message, so this step ends with no selection, and the kill below
  // has nothing to act on.
  b.SeekNext();
  EXPECT_FALSE(b.SeekFound());
  EXPECT_FALSE(b.KillMessage());  // nothing selected any more
  b.Close();
  const std::string d = Sqd();
  EXPECT_EQ(GetU32(d, kFirst), 0u);
  EXPECT_EQ(GetU32(d, kLast), 0u);
  EXPECT_EQ(GetU32(d, kFirstFree), 256u);
  EXPECT_EQ(Sqi().size(), 0u);
}

TEST_F(SquishTest, WriteMessageTwiceOnANewMessage) {
  TSquishBase b;
  ASSERT_TRUE(b.Create(base));
  ASSERT_TRUE(b.CreateMessage());
  SetText(b, "Draft\r");
  ASSERT_TRUE(b.WriteMessage());
  const size_t size = Sqd().size();
  // After its first write the message counts as stored. The second write must go to the same frame
  // and entry and not add another; both texts have six characters, so the frame fits.
  SetText(b, "Final\r");
  ASSERT_TRUE(b.WriteMessage());
  EXPECT_EQ(Sqd().size(), size);
  EXPECT_EQ(Sqi().size(), 12u);
  EXPECT_EQ(GetU32(Sqd(), kCount), 1u);
  b.Close();
  TSquishBase r;
  OpenAt(r, base, 1);
  EXPECT_EQ(TextOf(r), "Final\r");
}

TEST_F(SquishTest, WriteMessageStoresItsOwnEntryWhateverIsSelected) {
  CreateWith({"One\r", "Two\r"});
  const std::vector<TIndexView> was = IndexOf(Sqi());
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  // A new message goes to the end.
  ASSERT_TRUE(b.CreateMessage());
  SetText(b, "Three\r");
  b.Seek(1);
  ASSERT_TRUE(b.WriteMessage());
  // Writing a new message selects it, whatever was selected before.
  EXPECT_EQ(b.GetCurrent(), 3);
  // A stored message that moves updates its own entry, not the selected one.
  b.Seek(1);
  ASSERT_TRUE(b.OpenMessage());
  // Too long for its frame, so the message moves and its index entry has to get a new offset. An
  // in-place rewrite would not show which entry is updated.
  SetText(b, std::string(400, 'x') + "\r");
  b.Seek(2);
  ASSERT_TRUE(b.WriteMessage());
  // Unlike a new message, a stored one leaves the selection where the caller put it.
  EXPECT_EQ(b.GetCurrent(), 2);
  b.Close();
  std::vector<TIndexView> idx = IndexOf(Sqi());
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].uid, 1u);
  EXPECT_NE(idx[0].offset, was[0].offset);
  EXPECT_EQ(idx[1].uid, 2u);
  EXPECT_EQ(idx[1].offset, was[1].offset);
  ASSERT_TRUE(b.Open(base));
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 2, 3}));
  b.Seek(2);
  ASSERT_TRUE(b.OpenMessage());
  EXPECT_EQ(TextOf(b), "Two\r");
}

TEST_F(SquishTest, AbandonedNewMessageLeavesNoCount) {
  CreateWith({"One\r"});
  SetMTime(sqd, 1000000000);
  const std::string before = Sqd();
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    ASSERT_TRUE(b.CreateMessage());
    // The count in memory already includes the message that has not been written; it must not
    // reach the file when the base is closed.
    EXPECT_EQ(b.GetCount(), 2);
  }
  EXPECT_EQ(Sqd(), before);
  EXPECT_EQ(FileMTimeNs(sqd), 1000000000LL * 1000000000LL);
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  ASSERT_TRUE(b.CreateMessage());
  // Store calls CreateMessage again, which drops the message begun in the line before. Its id is
  // used up, but the count is not raised twice.
  EXPECT_EQ(Store(b, "Two\r"), 3);  // the dropped one used id 2
  EXPECT_EQ(b.GetCount(), 2);
  b.Close();
  EXPECT_EQ(GetU32(Sqd(), kCount), 2u);
}

TEST_F(SquishTest, WriteHeaderRewritesOnlyTheHeader) {
  CreateWith({"One\r", "Two\r"});
  const std::string before = Sqd();
  uint32_t at = IndexOf(Sqi())[0].offset;
  {
    TSquishBase b;
    OpenAt(b, base, 1);
    b.SetRead(true);
    b.SetSubject(std::string(100, 's'));
    ASSERT_TRUE(b.WriteHeader());
  }
  std::string after = Sqd();
  EXPECT_EQ(GetU32(after, at + kFrameHeaderSize + kMsgAttributes), 0x20000u | 0x80000u);
  // The field is 72 bytes wide and its last byte is kept for the NUL, so 71 of the 100 characters
  // remain.
  EXPECT_EQ(CString(after, at + kFrameHeaderSize + kMsgSubject, 72), std::string(71, 's'));
  // Puts the old header back over the new one. If the files are then equal, the write changed
  // nothing outside those 238 bytes.
  after.replace(at + kFrameHeaderSize, kMsgHeaderSize, before.substr(at + kFrameHeaderSize, kMsgHeaderSize));
  EXPECT_EQ(after, before);
}

// Another writer's kill leaves the index as long as it was, ending in a
// filler; the new message's entry takes that filler's place, where readers
// that trust the message count look for it.
TEST_F(SquishTest, NewEntryTakesTheFirstFillerAfterTheLastMessage) {
  THandBase hand = MakeHandBase({{1, "", "One"}, {2, "", "Two"}});
  // Two fillers, so that the test can tell replacing the first from replacing the last or adding
  // to the end.
  hand.sqi += IndexEntry(0, 0xFFFFFFFF) + IndexEntry(0, 0xFFFFFFFF);
  WriteHand(hand);
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    EXPECT_EQ(Store(b, "Three\r"), 3);
    EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 2, 3}));
  }
  const auto index = IndexOf(Sqi());
  ASSERT_EQ(index.size(), 4u);  // no longer than it was
  EXPECT_EQ(index[2].uid, 3u);
  EXPECT_NE(index[2].offset, 0u);
  // The second filler is still there, and the new entry stands directly behind the two old ones.
  EXPECT_EQ(index[3].uid, 0xFFFFFFFFu);
  EXPECT_EQ(GetU32(Sqd(), kCount), 3u);
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  b.Seek(3);
  ASSERT_EQ(b.GetCurrent(), 3);
  ASSERT_TRUE(b.OpenMessage());
  EXPECT_EQ(TextOf(b), "Three\r");
}

// The to-name hash of a received message has its high bit; WriteHeader
// keeps the index entry's hash in step with the name and the mark.
TEST_F(SquishTest, IndexHashFollowsTheNameAndTheReceivedMark) {
  {
    TSquishBase b;
    ASSERT_TRUE(b.Create(base));
    ASSERT_TRUE(b.CreateMessage());
    b.SetTo("Sysop");
    b.SetAttribute(attrReceived, true);
    SetText(b, "Body\r");
    ASSERT_TRUE(b.WriteMessage());
  }
  // 0x7b0a60 with the top bit added gives 0x807b0a60.
  EXPECT_EQ(IndexOf(Sqi())[0].hash, SquishHash("Sysop") | 0x80000000u);
  {
    TSquishBase b;
    OpenAt(b, base, 1);
    // Name and mark are changed together and saved with WriteHeader alone, so the index must be
    // updated even though no text is written.
    b.SetAttribute(attrReceived, false);
    b.SetTo("Point");
    ASSERT_TRUE(b.WriteHeader());
  }
  EXPECT_EQ(IndexOf(Sqi())[0].hash, SquishHash("Point"));
  TSquishBase b;
  OpenAt(b, base, 1);
  EXPECT_EQ(b.GetTo(), "Point");
}

// Without address kludges the header's address fields give the addresses.
TEST_F(SquishTest, AddressesFromTheHeaderWhenNoKludgeGivesThem) {
  THandBase hand = MakeHandBase({{1, "", "Plain"}, {2, "\x01MSGID: 1:2/3.4 00000001", "Kludged"}});
  // Both messages get the same address fields; the second differs by its kludge, which shows which
  // source is preferred.
  for (uint32_t frame : hand.frames) {
    const size_t origin = frame + kFrameHeaderSize + kMsgOrigin;
    PutU16(hand.sqd, origin, 2), PutU16(hand.sqd, origin + 2, 5020), PutU16(hand.sqd, origin + 4, 100),
        PutU16(hand.sqd, origin + 6, 7);
    // The destination fields start 8 bytes after the origin. The point is not set and stays 0 from
    // the zero-filled header.
    PutU16(hand.sqd, origin + 8, 2), PutU16(hand.sqd, origin + 10, 5020), PutU16(hand.sqd, origin + 12, 1);
  }
  WriteHand(hand);
  TSquishBase b;
  OpenAt(b, base, 1);
  TAddress from, to;
  b.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{2, 5020, 100, 7}));
  EXPECT_EQ(to, (TAddress{2, 5020, 1, 0}));
  b.Seek(2);
  ASSERT_TRUE(b.OpenMessage());
  EXPECT_EQ(b.GetFromAddress(), (TAddress{1, 2, 3, 4}));  // the kludge wins
}

TEST_F(SquishTest, FreeChainThatLoopsEndsTheSearch) {
  CreateWith({"One\r", "Two\r", "Three\r"});
  // Taken while the message still has its entry; after the kill the index no longer gives this
  // offset.
  uint32_t freed = IndexOf(Sqi())[1].offset;
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    b.Seek(2);
    ASSERT_TRUE(b.KillMessage());
  }
  std::string next(4, '\0');
  PutU32(next, 0, freed);
  // Offset 4 is the frame's next field, so the freed frame now names itself as its own successor.
  for (int i = 0; i < 4; ++i) SetByte(sqd, freed + 4 + i, static_cast<uint8_t>(next[i]));
  const size_t size = Sqd().size();
  TSquishBase b;
  ASSERT_TRUE(b.Open(base));
  // 401 characters do not fit the freed frame, so the search follows its link and comes back to
  // the same frame. It has to notice this and append the message at the end.
  EXPECT_EQ(Store(b, std::string(400, 'n') + "\r"), 4);
  EXPECT_EQ(b.GetFrameOffset(), static_cast<int32_t>(size));
}

// --- a reader never writes -----------------------------------------------------------

TEST_F(SquishTest, ReadOnlyRoundTripLeavesEveryFileAsItWas) {
  CreateWith({"\x01MSGID: 2:5020/100 1\rOne\r", "Two\r", "Three\r"});
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    // Creates the last-read file, so that there are three files to copy and compare.
    b.SetLastRead(0, 1);
  }
  // A copy of the base, dated in the past so that any rewrite shows.
  TTempDir copy;
  const std::string cbase = copy.File("echo");
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    WriteFileBytes(cbase + ext, ReadFileBytes(base + ext));
    SetMTime(cbase + ext, 1000000000);
  }
  // Contents and times in one string. The times matter because writing the same bytes back would
  // leave the contents equal.
  auto snapshot = [&] {
    std::string all;
    for (const char* ext : {".sqd", ".sqi", ".sql"})
      all += ReadFileBytes(cbase + ext) + std::to_string(FileMTimeNs(cbase + ext));
    return all;
  };
  const std::string before = snapshot();
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(cbase));
    EXPECT_EQ(CountNew(b), 2);
    for (b.Seek(0); b.SeekFound(); b.SeekNext()) {
      EXPECT_TRUE(b.OpenMessage());
      EXPECT_TRUE(b.OpenMessageHeader());
    }
    b.Close();
    // Opened again and left open, so that the close done when the object goes out of scope is
    // covered as well as the explicit one.
    ASSERT_TRUE(b.Open(cbase));
  }  // Done closes it again
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ListDir(copy.Path()), (std::vector<std::string>{"echo.sqd", "echo.sqi", "echo.sql"}));
}

// A base that belongs to another user is opened for reading alone: counting
// and reading work, and every write reports its failure instead of success.
// Tests run as root, which ignores permissions, so the reader runs as nobody
// in a child process (readonly_child, whose test does the reading).
TEST_F(SquishTest, BaseOfAnotherUserIsReadWithoutChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the reader as nobody";
  if (!HasProgram("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const std::string child = ZEB_READONLY_CHILD;
  CreateWith({"One\r", "Two\r", "Three\r"});
  {
    TSquishBase b;
    ASSERT_TRUE(b.Open(base));
    b.SetLastRead(0, 1);
  }
  // Lets the other user enter and list the folder but not write to it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  auto snapshot = [&] {
    std::string all;
    for (const std::string& f : {sqd, sqi, sql}) all += ReadFileBytes(f) + std::to_string(FileMTimeNs(f));
    return all;
  };
  const std::string before = snapshot();
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // Tries first whether that user can read the base and run the program, since a folder higher up
  // may bar the way. That says nothing about the library, so the test is skipped and not failed.
  if (RunCommand(asNobody + "test -r '" + sqd + "' -a -x '" + child + "'") != 0)
    GTEST_SKIP() << "nobody cannot reach the test folder or the reader program";
  std::string output;
  // The variable is set in front of the whole command, so it reaches the child through setpriv.
  // The quotes keep paths with spaces in one piece.
  const int rc = RunCommand("ZEB_SQUISH_READONLY_BASE='" + base + "' " + asNobody + "'" + child +
                                "' --gtest_filter=SquishReadOnly.ReadsAndReportsFailedWrites",
                            &output);
  EXPECT_EQ(rc, 0) << output;
  // The exit code is not enough: a GoogleTest program also returns 0 when the filter matches no
  // test or the test is skipped.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"area.sqd", "area.sqi", "area.sql"}));
}

}  // namespace
