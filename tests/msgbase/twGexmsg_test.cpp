// TFidoBase over hand-made *.MSG directories: the scan, navigation, reading,
// header fields, dates, attributes, writing, killing and the lastread file.
#include "twGexmsg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"

using namespace testsupport;
using namespace std::string_literals;

namespace {

// The fields of a stored header that the tests set; everything else is 0.
struct THeaderFields {
  // The defaults make a complete header, so a test sets just the fields it is about. The date has
  // 19 characters and leaves one byte of its 20 for the NUL.
  std::string from = "Alice";
  std::string to = "Bob";
  std::string subject = "Subject";
  std::string date = "05 Jan 99  13:04:09";
  uint16_t timesRead = 0;
  uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0;
  uint16_t attribute = 0;
};

// Builds the 190-byte header in memory. Each text replaces as many bytes as it has, up to its
// field's width, so the length stays 190 and the later offsets hold. "Alice" covers bytes 0 to 4
// and leaves zeros up to 35; 40 characters would be cut to 36. A text that fills its field gets no
// NUL, which some tests want.
std::string HeaderBytes(const THeaderFields& h) {
  std::string b(190, '\0');
  b.replace(0, std::min<size_t>(h.from.size(), 36), h.from.substr(0, 36));
  b.replace(36, std::min<size_t>(h.to.size(), 36), h.to.substr(0, 36));
  b.replace(72, std::min<size_t>(h.subject.size(), 72), h.subject.substr(0, 72));
  b.replace(144, std::min<size_t>(h.date.size(), 20), h.date.substr(0, 20));
  // The words go in at fixed offsets. Bytes 176 to 183 stay 0 here; WithWords fills them for the
  // test about zones and points.
  PutU16(b, 164, h.timesRead);
  PutU16(b, 166, h.destNode);
  PutU16(b, 168, h.origNode);
  PutU16(b, 172, h.origNet);
  PutU16(b, 174, h.destNet);
  PutU16(b, 186, h.attribute);
  return b;
}

// Fixture with an empty folder for each test. Files are put there as raw bytes and not through
// TFidoBase, so the reading tests do not depend on its writing.
class FidoTest : public ::testing::Test {
 protected:
  TTempDir dir;

  std::string PathOf(const std::string& name) const { return dir.File(name); }
  // A stored message: header, text and the final NUL.
  void PutMessage(const std::string& name, const std::string& text, const THeaderFields& h = {}) {
    // The NUL is added here, so a test that needs a file without it, or one shorter than a header,
    // has to call WriteFileBytes itself.
    WriteFileBytes(PathOf(name), HeaderBytes(h) + text + std::string(1, '\0'));
  }
  // An empty file is enough where just the name matters: the scan takes the number from it.
  void Touch(const std::string& name) { WriteFileBytes(PathOf(name), ""); }

  // The path is passed without a closing slash; the base adds one, as the GetPath checks show.
  bool OpenBase(TFidoBase& base) { return base.Open(TStr255(dir.Path())); }

  // Visits the messages in rising order through the public seeks, so it checks the scan and the
  // navigation together. It moves the current message and ends with SeekFound false.
  std::vector<int32_t> Walk(TFidoBase& base) {
    std::vector<int32_t> numbers;
    for (base.Seek(0); base.SeekFound(); base.SeekNext()) numbers.push_back(base.GetCurrent());
    return numbers;
  }
};

// ---------------------------------------------------------------------------
// Directory scan

struct TScanCase {
  // Also becomes the end of the test's name, so it must be unique in its list and made of letters,
  // digits and underscores.
  const char* label;
  std::vector<std::string> names;
  std::vector<int32_t> walk;  // numbers the seeks visit, in order
  // Counts files and not numbers, so two names for one number make it larger than the walk.
  int32_t count;
  // May lie above the last number in walk, because names beyond the table still raise it.
  int32_t highest;
};
// GoogleTest finds this by argument type and prints the label in place of the bytes of the struct.
void PrintTo(const TScanCase& c, std::ostream* os) { *os << c.label; }

class FidoScanTest : public FidoTest, public ::testing::WithParamInterface<TScanCase> {};

TEST_P(FidoScanTest, NumbersComeFromTheFileNames) {
  // The files must exist before OpenBase: the numbers come from the scan made at opening.
  for (const std::string& name : GetParam().names) Touch(name);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  EXPECT_TRUE(base.IsOpened());
  EXPECT_EQ(Walk(base), GetParam().walk);
  EXPECT_EQ(base.GetCount(), GetParam().count);
  EXPECT_EQ(base.GetHighest(), GetParam().highest);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FidoScanTest,
    ::testing::Values(
        TScanCase{"ignored", {"0.MSG", "-3.MSG", "abc.MSG", "12a.MSG", "4.txt", "4.MSG.bak"}, {}, 0, 0},
        TScanCase{"leading_zeros", {"0012.MSG"}, {12}, 1, 12},
        TScanCase{"any_case", {"3.msg", "7.Msg", "9.MSG"}, {3, 7, 9}, 3, 9},
        TScanCase{"numeric_order", {"10.MSG", "9.MSG", "100.MSG", "2.MSG"}, {2, 9, 10, 100}, 4, 100},
        TScanCase{"two_names_one_number", {"5.MSG", "005.MSG"}, {5}, 2, 5},
        TScanCase{"beyond_the_table", {"61439.MSG", "61440.MSG", "2000000000.MSG"}, {61439}, 1, 2000000000},
        TScanCase{"only_beyond", {"70000.MSG"}, {}, 0, 70000},
        TScanCase{"near_the_usual_form", {"5.ms", ".msg", "5msg", "5.msgx", "5.m_g", "5:MSG"}, {}, 0, 0},
        TScanCase{"both_cases_one_number", {"6.msg", "6.MSG"}, {6}, 2, 6},
        TScanCase{"nine_and_ten_digits", {"123456789.msg", "1234567890.MSG", "61439.msg"}, {61439}, 1, 1234567890}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FidoTest, DirectoriesAndHiddenFilesAreNotMessages) {
  // A folder whose name would pass as message 8, so the type of the entry has to be looked at and
  // not just its name.
  ASSERT_EQ(RunCommand("mkdir " + PathOf("8.MSG")), 0);
  Touch(".9.MSG");
  Touch("2.MSG");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  EXPECT_EQ(Walk(base), (std::vector<int32_t>{2}));
  // Neither 8 nor 9 raised the highest number, so both were passed over before that step as well.
  EXPECT_EQ(base.GetHighest(), 2);
}

TEST_F(FidoTest, EmptyDirectoryOpensWithNothingInIt) {
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  EXPECT_EQ(base.GetCount(), 0);
  EXPECT_EQ(base.GetHighest(), 0);
  base.Seek(0);
  EXPECT_FALSE(base.SeekFound());
  // Four users are asked though there is no lastread file: the answer is 0 each time, and the
  // listing below shows that asking does not create one.
  for (int user = 0; user < 4; ++user) EXPECT_EQ(base.GetLastRead(user), 0);
  EXPECT_EQ(base.GetPath(), TStr255(dir.Path() + "/"));
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});
}

TEST_F(FidoTest, MissingDirectoryFailsWithCannotScan) {
  TFidoBase base;
  const std::string missing = PathOf("nothing");
  EXPECT_FALSE(base.Open(TStr255(missing)));
  EXPECT_EQ(base.GetError(), errMsgCannotScan);
  EXPECT_FALSE(base.IsOpened());
  // The path is set even though the open failed, and it has its closing slash.
  EXPECT_EQ(base.GetPath(), TStr255(missing + "/"));
  // Open does not make a folder; that is left to Create.
  EXPECT_FALSE(FileExists(missing));
}

TEST_F(FidoTest, CreateMakesTheDirectoryAndKeepsWhatIsThere) {
  // Three levels that do not exist yet, so Create has to make the parents too.
  const std::string sub = PathOf("a/b/area");
  TFidoBase fresh;
  ASSERT_TRUE(fresh.Create(TStr255(sub)));
  EXPECT_TRUE(fresh.IsOpened());
  EXPECT_EQ(fresh.GetCount(), 0);
  EXPECT_TRUE(fresh.Exists(TStr255(sub)));

  PutMessage("a/b/area/4.MSG", "x\r");
  TFidoBase again;
  // Given with a slash this time, which must not be doubled. The folder already holds a message,
  // and Create has to scan it as Open would.
  ASSERT_TRUE(again.Create(TStr255(sub + "/")));
  EXPECT_EQ(again.GetPath(), TStr255(sub + "/"));
  EXPECT_EQ(Walk(again), (std::vector<int32_t>{4}));
}

TEST_F(FidoTest, CloseForgetsThePath) {
  Touch("1.MSG");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Close();
  EXPECT_FALSE(base.IsOpened());
  EXPECT_EQ(base.GetPath(), TStr255());
}

// ---------------------------------------------------------------------------
// Navigation

TEST_F(FidoTest, SeeksSelectTheNearestExistingNumber) {
  // Files with gaps between the numbers, so that a seek has something to skip.
  for (const char* name : {"3.MSG", "5.MSG", "9.MSG"}) Touch(name);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  struct {
    int32_t seek;
    int32_t expected;
  } const cases[] = {{0, 3}, {1, 3}, {4, 5}, {5, 5}, {9, 9}, {10, 0}, {-7, 3}, {INT32_MIN, 3}, {INT32_MAX, 0}};
  // Seek takes the first number not below its argument: 4 gives 5, and 10 gives 0 because nothing
  // follows 9. Negative values act like 0, and the two ends of int32_t are tried because
  // arithmetic on them could overflow.
  for (const auto& c : cases) {
    base.Seek(c.seek);
    EXPECT_EQ(base.GetCurrent(), c.expected) << "Seek(" << c.seek << ")";
  }
  base.Seek(5);
  base.SeekNext();
  EXPECT_EQ(base.GetCurrent(), 9);
  base.SeekNext();
  EXPECT_FALSE(base.SeekFound());
  base.Seek(9);
  base.SeekPrev();
  EXPECT_EQ(base.GetCurrent(), 5);
  // Stepping back from the first message leaves nothing selected; it does not stay on 3.
  base.Seek(3);
  base.SeekPrev();
  EXPECT_FALSE(base.SeekFound());
  // SetLocation takes the number as it is, with no search, so 7 is kept though there is no 7.MSG.
  // SeekNext then goes on from there to 9.
  base.SetLocation(7);
  EXPECT_EQ(base.GetLocation(), 7);
  base.SeekNext();
  EXPECT_EQ(base.GetLocation(), 9);
}

// A file named far above the table must not make the walk visit every
// number up to it. The walks end with the same results.
TEST_F(FidoTest, HugeNumbersEndTheWalkAtTheTable) {
  // Three files: one low, one at the last table slot, one far above it.
  Touch("7.MSG");
  Touch("61439.MSG");
  Touch("2000000000.MSG");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  EXPECT_EQ(base.GetHighest(), 2000000000);
  // Numbers above the table do not exist for the base even when a file has that name; they show
  // just in GetHighest.
  EXPECT_FALSE(base.MessageExists(61440));
  EXPECT_FALSE(base.MessageExists(2000000000));
  EXPECT_TRUE(base.MessageExists(61439));
  base.Seek(61439);
  EXPECT_EQ(base.GetCurrent(), 61439);
  base.SeekNext();
  EXPECT_EQ(base.GetCurrent(), 0);
  base.Seek(61440);
  EXPECT_EQ(base.GetCurrent(), 0);
  // Stepping forward from just below the huge number gives 0 and not 2000000000, since there is no
  // table slot to find it in.
  base.SetLocation(1999999999);
  base.SeekNext();
  EXPECT_EQ(base.GetCurrent(), 0);
  // Stepping back from above has to drop to the end of the table at once: 2000000000 gives 61439,
  // then 7. Trying each number in between would take almost two billion steps.
  base.SetLocation(2000000000);
  base.SeekPrev();
  EXPECT_EQ(base.GetCurrent(), 61439);
  base.SeekPrev();
  EXPECT_EQ(base.GetCurrent(), 7);
}

// ---------------------------------------------------------------------------
// Reading

struct TTailCase {
  const char* label;
  std::string afterHeader;  // the file's bytes after the 190-byte header
  std::string text;         // what OpenMessage gives
};
void PrintTo(const TTailCase& c, std::ostream* os) { *os << c.label; }

class FidoTailTest : public FidoTest, public ::testing::WithParamInterface<TTailCase> {};

TEST_P(FidoTailTest, TextIsEverythingButTheLastByte) {
  // Written directly, because PutMessage would add a NUL and these cases are about how the file
  // ends.
  WriteFileBytes(PathOf("1.MSG"), HeaderBytes({}) + GetParam().afterHeader);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(TextOf(base), GetParam().text);
  EXPECT_EQ(base.GetFrom(), "Alice");
  // Moves the position away from the start, so the 0 expected after reopening comes from
  // OpenMessage.
  base.SetTextPos(5);
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetTextPos(), 0);
}

// The last byte is dropped whatever it is: "Hello\r" without a NUL loses its \r. A NUL in the
// middle is text like any other, so A, NUL, B, NUL gives three bytes. Those strings are built with
// a length, since a plain literal would end at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Files, FidoTailTest,
    ::testing::Values(TTailCase{"header_only", "", ""}, TTailCase{"header_and_nul", std::string(1, '\0'), ""},
                      TTailCase{"text_and_nul", std::string("Hi\r\x01X\r", 6) + '\0', std::string("Hi\r\x01X\r", 6)},
                      TTailCase{"no_final_nul", "Hello\r", "Hello"},
                      TTailCase{"nul_inside", std::string("A\0B\0", 4), std::string("A\0B", 3)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FidoTest, HeaderFieldsAreDecoded) {
  THeaderFields h;
  h.from = "Sender Name";
  h.to = "Receiver Name";
  h.subject = "About things";
  // A counter and not a flag: any value other than 0 reads as read.
  h.timesRead = 3;
  // 0x0001 is private and 0x0100 is local; crash, 0x0002, is left out to show that a clear bit
  // reads as false.
  h.attribute = 0x0101;
  PutMessage("2.MSG", "Body\r", h);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(2);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), "Sender Name");
  EXPECT_EQ(base.GetTo(), "Receiver Name");
  EXPECT_EQ(base.GetSubject(), "About things");
  EXPECT_TRUE(base.IsRead());
  EXPECT_TRUE(base.GetAttribute(attrPrivate));
  EXPECT_TRUE(base.GetAttribute(attrLocal));
  EXPECT_FALSE(base.GetAttribute(attrCrash));
}

// Fields that fill their whole width without a NUL are cut at the field,
// never run into the next one.
TEST_F(FidoTest, UnterminatedFieldsStopAtTheirWidth) {
  THeaderFields h;
  // Each text field gets a letter of its own, so a read that ran on into the next field would show
  // in the result.
  h.from = std::string(36, 'F');
  h.to = std::string(36, 'T');
  h.subject = std::string(72, 'S');
  h.date = std::string(20, '7');
  PutMessage("1.MSG", "", h);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), TStr255(std::string(36, 'F')));
  EXPECT_EQ(base.GetTo(), TStr255(std::string(36, 'T')));
  EXPECT_EQ(base.GetSubject(), TStr255(std::string(72, 'S')));
  // Twenty sevens match no date form, and such a text gives year 2000.
  EXPECT_EQ(base.GetWrittenDate().year, 2000);
}

// A file shorter than a header shows zeros where it ends, never the header
// of the message read before it.
TEST_F(FidoTest, ShortFileClearsTheHeaderFirst) {
  THeaderFields full;
  // The first message has a subject, the crash bit and a read count, so anything left over from it
  // would show in the second.
  full.subject = "First subject";
  full.attribute = 0x0002;
  full.timesRead = 1;
  PutMessage("1.MSG", "one\r", full);
  // Eight bytes in all, far less than a header. The name ends at the NUL, so the "xx" after it is
  // not part of it, and the fields that follow lie beyond the end of the file.
  WriteFileBytes(PathOf("2.MSG"), std::string("Short", 5) + std::string(1, '\0') + "xx");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  ASSERT_EQ(base.GetSubject(), "First subject");
  base.Seek(2);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), "Short");
  EXPECT_EQ(base.GetTo(), "");
  EXPECT_EQ(base.GetSubject(), "");
  EXPECT_FALSE(base.GetAttribute(attrCrash));
  EXPECT_FALSE(base.IsRead());
  EXPECT_EQ(TextOf(base), "");

  base.Seek(1);
  // The same once more through OpenMessageHeader, so that the clearing is checked on both ways of
  // opening.
  ASSERT_TRUE(base.OpenMessageHeader());
  base.Seek(2);
  ASSERT_TRUE(base.OpenMessageHeader());
  EXPECT_EQ(base.GetSubject(), "");
  EXPECT_EQ(TextOf(base), "");
}

TEST_F(FidoTest, FilesAreOpenedUnderTheNameTheScanFound) {
  PutMessage("0012.MSG", "twelve\r");
  PutMessage("7.Msg", "seven\r");
  PutMessage("5.MSG", "plain five\r");
  // Two files share number 5, with texts that tell which of them was opened.
  PutMessage("005.MSG", "padded five\r");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(12);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(TextOf(base), "twelve\r");
  base.Seek(7);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(TextOf(base), "seven\r");
  // Of the two the plain 5.MSG is taken, not the name padded with zeros.
  base.Seek(5);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(TextOf(base), "plain five\r");
  // The name keeps the zeros and the case found on disk. One rebuilt from the number, such as
  // 12.msg, would not open where names depend on case.
  EXPECT_EQ(base.FoundName(12), "0012.MSG");
}

TEST_F(FidoTest, OpenFailuresSetTheirCodes) {
  PutMessage("1.MSG", "x\r");
  PutMessage("2.MSG", "y\r");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());

  // SetCurrent sets the number without a search, which is the way to reach a number that has no
  // message.
  base.SetCurrent(3);
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.GetError(), errMsgNoMessage);
  base.SetCurrent(0);
  EXPECT_FALSE(base.OpenMessageHeader());
  EXPECT_EQ(base.GetError(), errMsgNoMessage);
  // Number 1's file is still held: a failure that stops before the file
  // step leaves it alone.
  EXPECT_NE(base.GetMessageFile(), nullptr);

  // Gone since the scan: the message open before is released all the same.
  ASSERT_EQ(std::remove(PathOf("2.MSG").c_str()), 0);
  // The seek still finds 2, because the table dates from the scan; the loss shows when the file is
  // opened.
  base.Seek(2);
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.GetError(), errMsgCannotOpen);
  // Message 1 was released before the open was tried, so after this failure neither a file nor a
  // text is left.
  EXPECT_EQ(base.GetMessageFile(), nullptr);
  EXPECT_EQ(base.GetTextStream(), nullptr);
  // With nothing open, CloseMessage gives false and a code of its own, which replaces
  // errMsgCannotOpen.
  EXPECT_FALSE(base.CloseMessage());
  EXPECT_EQ(base.GetError(), errMsgNotOpen);
}

TEST_F(FidoTest, PipeNamedLikeAMessageIsNotRead) {
  // Opening a pipe just for reading waits until somebody writes to it, so a base that did so would
  // hang here. The scan does list the pipe, unlike a folder, and the refusal comes from
  // OpenMessage.
  ASSERT_EQ(RunCommand("mkfifo " + PathOf("3.MSG")), 0);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(3);
  ASSERT_EQ(base.GetCurrent(), 3);
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.GetError(), errMsgCannotOpen);
}

TEST_F(FidoTest, ReadingLeavesTheFileAsItWas) {
  PutMessage("1.MSG", "\x01MSGID: 2:5020/1 1\rBody\r");
  const std::string before = ReadFileBytes(PathOf("1.MSG"));
  // The time in nanoseconds would show a rewrite that put back the same bytes.
  const int64_t mtime = FileMTimeNs(PathOf("1.MSG"));
  {
    // The base ends before the files are compared, so a write made on closing would be seen too.
    TFidoBase base;
    ASSERT_TRUE(OpenBase(base));
    base.Seek(1);
    ASSERT_TRUE(base.OpenMessage());
    (void)base.GetFromAddress();
    ASSERT_TRUE(base.OpenMessageHeader());
    (void)base.GetLastRead(0);
  }
  EXPECT_EQ(ReadFileBytes(PathOf("1.MSG")), before);
  EXPECT_EQ(FileMTimeNs(PathOf("1.MSG")), mtime);
  // Asking for a lastread number has not created a lastread file.
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"1.MSG"});
}

// Files of arbitrary bytes (heavy in line ends, kludge marks and date
// characters): every read gives a text no longer than the file and fields
// no longer than their widths. Under the sanitizer build this also shows
// that nothing is read outside the header or the file.
TEST_F(FidoTest, ArbitraryBytesAreReadWithinBounds) {
  // A fixed seed gives the same 200 files on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // A linear congruential step; uint32_t wraps by definition. The upper 16 bits are returned
    // because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const char alphabet[] = {'\r', '\n', '\0', '\x01', ' ', '-', ':', '0', '5', '9', 'J', 'a', 'n', 'I', 'N', 'T', 'L'};
  const int kFiles = 200;
  std::vector<size_t> sizes;
  for (int i = 1; i <= kFiles; ++i) {
    // Lengths run from 0 to 699, so there are files shorter than the 190-byte header as well as
    // files with text.
    std::string bytes(next() % 700, '\0');
    // About one byte in four is arbitrary and the rest come from the alphabet, which makes line
    // ends, kludge marks and pieces of dates frequent enough to meet the parsers.
    for (char& c : bytes) c = (next() % 4 == 0) ? static_cast<char>(next()) : alphabet[next() % sizeof alphabet];
    WriteFileBytes(PathOf(std::to_string(i) + ".MSG"), bytes);
    sizes.push_back(bytes.size());
  }
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  for (int i = 1; i <= kFiles; ++i) {
    base.Seek(i);
    ASSERT_TRUE(base.OpenMessage()) << i;
    // File i has its length at index i - 1.
    EXPECT_LE(static_cast<size_t>(base.GetTextSize()), sizes[i - 1]);
    EXPECT_LE(base.GetFrom().Length(), 36);
    EXPECT_LE(base.GetTo().Length(), 36);
    EXPECT_LE(base.GetSubject().Length(), 72);
    (void)base.GetWrittenDate();
    TAddress from, to;
    base.GetFromAndToAddress(from, to);
    // The search for address kludges leaves the text position at the end, so a caller who wants
    // the text afterwards has to set the position back.
    EXPECT_TRUE(base.EndOfText());
    ASSERT_TRUE(base.OpenMessageHeader()) << i;
    EXPECT_LE(static_cast<size_t>(base.GetTextSize()), sizes[i - 1]);
  }
}

// A stored text and the part of it that OpenMessageHeader is to give back.
struct TKludgeCase {
  const char* label;
  std::string text;
  std::string copied;
};
void PrintTo(const TKludgeCase& c, std::ostream* os) { *os << c.label; }

class FidoHeaderOnlyTest : public FidoTest, public ::testing::WithParamInterface<TKludgeCase> {};

// The first line may be of any kind and is left out unless it is a kludge. After it, kludge lines
// are copied up to the first line that is not one.
TEST_P(FidoHeaderOnlyTest, CopiesTheKludgeLinesAfterTheFirstLine) {
  PutMessage("1.MSG", GetParam().text);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessageHeader());
  EXPECT_EQ(TextOf(base), GetParam().copied);
  EXPECT_EQ(base.GetFrom(), "Alice");
  // The file stays held for this base after the line reader is gone.
  ASSERT_NE(base.GetMessageFile(), nullptr);
  // The position lies past the 190-byte header, so the file is still open where the line reader
  // left it.
  EXPECT_EQ(base.GetMessageFile()->GetPos() >= 190, true);
}

// In kludge_first the Late line comes after the body began and is not copied. Copied lines end in
// a lone \r: the \n of crlf_line_ends is dropped, and the last line of kludges_only gains the \r
// it did not have. The literals are split after \x01 since A and B are hex digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, FidoHeaderOnlyTest,
    ::testing::Values(TKludgeCase{"ordinary_line_first", "AREA:X\r\x01MSGID: 1\r\x01PID: z\rBody\r",
                                  "\x01MSGID: 1\r\x01PID: z\r"},
                      TKludgeCase{"kludge_first", "\x01MSGID: 1\rBody\r\x01Late\r", "\x01MSGID: 1\r"},
                      TKludgeCase{"crlf_line_ends",
                                  "\x01"
                                  "A\r\n\x01"
                                  "B\r\nBody\r\n",
                                  "\x01"
                                  "A\r\x01"
                                  "B\r"},
                      TKludgeCase{"kludges_only",
                                  "\x01"
                                  "A\r\x01"
                                  "B",
                                  "\x01"
                                  "A\r\x01"
                                  "B\r"},
                      TKludgeCase{"no_kludges", "Just a body\rline two\r", ""}, TKludgeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FidoTest, HeaderOnlyLeavesTheTextPositionAfterTheCopy) {
  PutMessage("1.MSG", "\x01MSGID: 1\rBody\r");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessageHeader());
  // The copy is made by writing, so the position ends behind it. A caller who wants to read the
  // kludges has to go back to 0.
  EXPECT_EQ(base.GetTextPos(), base.GetTextSize());
  // The mark, "MSGID:", a blank, "1" and the \r: 1 + 6 + 1 + 1 + 1 = 10.
  EXPECT_EQ(base.GetTextSize(), 10);
}

// ---------------------------------------------------------------------------
// Addresses

TEST_F(FidoTest, AddressesStartFromTheHeaderAndTakeTheKludges) {
  THeaderFields h;
  h.origNet = 5030;
  h.origNode = 200;
  h.destNet = 5020;
  h.destNode = 100;
  // No kludges and no zone anywhere in the file, so the address comes from the net and node words
  // and the zone falls back to 2.
  PutMessage("1.MSG", "Body only\r", h);
  // The same header with kludges. INTL gives zone 1, destination first; FMPT is the point of the
  // sender and TOPT that of the receiver.
  PutMessage("2.MSG",
             "\x01INTL 1:5020/100 1:5030/200\r\x01"
             "FMPT 7\r\x01TOPT 3\rBody\r",
             h);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));

  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFromAddress(), (TAddress{2, 5030, 200, 0}));
  EXPECT_EQ(base.GetToAddress(), (TAddress{2, 5020, 100, 0}));

  base.Seek(2);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFromAddress(), (TAddress{1, 5030, 200, 7}));
  EXPECT_EQ(base.GetToAddress(), (TAddress{1, 5020, 100, 3}));
  // Filled with 9s, so a part the call did not set would show.
  TAddress from{9, 9, 9, 9}, to{9, 9, 9, 9};
  base.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{1, 5030, 200, 7}));
  EXPECT_EQ(to, (TAddress{1, 5020, 100, 3}));
}

TEST_F(FidoTest, SettingAddressesFillsTheHeaderAndTheKludges) {
  TFidoBase base;
  ASSERT_TRUE(base.Create(TStr255(dir.Path())));
  // Type 0 has to be set before the addresses are, because the kludges written for netmail are
  // what this test looks for.
  base.SetBaseType(0);  // netmail
  ASSERT_TRUE(base.CreateMessage());
  base.WriteLine("Body");
  // Net 70020 does not fit the 16-bit word and is there to show the cut: 70020 - 65536 = 4484 is
  // what gets stored.
  base.SetFromAndToAddress(TAddress{2, 5030, 200, 4}, TAddress{2, 70020, 100, 0}, true);
  EXPECT_EQ(base.HeaderRecord().OrigNet, 5030);
  EXPECT_EQ(base.HeaderRecord().OrigNode, 200);
  EXPECT_EQ(base.HeaderRecord().DestNet, static_cast<uint16_t>(70020));
  EXPECT_EQ(base.HeaderRecord().DestNode, 100);
  TStr255 line;
  EXPECT_TRUE(
      base.FindKludge("\x01"
                      "FMPT",
                      line));
  EXPECT_EQ(line,
            "\x01"
            "FMPT 4");
  EXPECT_TRUE(base.FindKludge("\x01MSGID:", line));
  // The address is followed by a blank and a further part, which is not compared.
  EXPECT_TRUE(line.StartsWith("\x01MSGID: 2:5030/200.4 "));

  // The setters for one side change the header of the open message at once; nothing has to be
  // written first.
  base.SetToAddress(TAddress{2, 5020, 101, 0});
  EXPECT_EQ(base.HeaderRecord().DestNode, 101);
  base.SetFromAddress(TAddress{2, 5030, 201, 0}, false);
  EXPECT_EQ(base.HeaderRecord().OrigNode, 201);
}

// ---------------------------------------------------------------------------
// Attributes and the read mark

TEST_F(FidoTest, AttributesMapToTheStoredBits) {
  // One attribute against the one bit it stands for in the stored word. 0x0400 is missing because
  // no attribute maps to it.
  struct {
    uint32_t attr;
    uint16_t stored;
  } const map[] = {{attrPrivate, 0x0001},
                   {attrCrash, 0x0002},
                   {attrReceived, 0x0004},
                   {attrSent, 0x0008},
                   {attrFileAttached, 0x0010},
                   {attrInTransit, 0x0020},
                   {attrOrphan, 0x0040},
                   {attrKillSent, 0x0080},
                   {attrLocal, 0x0100},
                   {attrHold, 0x0200},
                   {attrFileRequest, 0x0800},
                   {attrReturnReceiptRequest, 0x1000},
                   {attrIsReturnReceipt, 0x2000},
                   {attrAuditRequest, 0x4000},
                   {attrFileUpdateRequest, 0x8000}};
  // No folder is opened: the header record is part of the object, so its fields can be tried
  // without a file.
  TFidoBase base;
  for (const auto& m : map) {
    // First with the other bits clear, so that exactly one bit has to appear.
    EditHeaderRecord(base, [](TFidoMsgHeader& h) { h.Attribute = 0; });
    base.SetAttribute(m.attr, true);
    EXPECT_EQ(base.HeaderRecord().Attribute, m.stored) << std::hex << m.attr;
    EXPECT_TRUE(base.GetAttribute(m.attr));
    // Then with the other bits set, to show that a change touches nothing else. For crash the word
    // goes from 0xFFFD to 0xFFFF and back to 0xFFFD.
    EditHeaderRecord(base, [&](TFidoMsgHeader& h) { h.Attribute = static_cast<uint16_t>(~m.stored); });
    EXPECT_FALSE(base.GetAttribute(m.attr)) << std::hex << m.attr;
    base.SetAttribute(m.attr, true);
    EXPECT_EQ(base.HeaderRecord().Attribute, 0xFFFF);
    base.SetAttribute(m.attr, false);
    EXPECT_EQ(base.HeaderRecord().Attribute, static_cast<uint16_t>(~m.stored));
  }

  // Nothing else is storable: no change, and false whatever is stored.
  for (uint32_t attr : {attrScanned, attrTypeLocal, attrTypeEcho, attrTypeNet, 0x0003u, 0u, 0x10000u}) {
    // Each value is tried against a word of zeros and a word of ones. The second argument below
    // turns on where the word is 0 and off where it is 0xFFFF, so that a change would be visible
    // in both.
    for (uint16_t word : {uint16_t{0}, uint16_t{0xFFFF}}) {
      EditHeaderRecord(base, [&](TFidoMsgHeader& h) { h.Attribute = word; });
      base.SetAttribute(attr, word == 0);
      EXPECT_EQ(base.HeaderRecord().Attribute, word) << std::hex << attr;
      EXPECT_FALSE(base.GetAttribute(attr)) << std::hex << attr;
    }
  }
}

TEST_F(FidoTest, ReadMarkCountsAndWraps) {
  TFidoBase base;
  // A new object has a zeroed count, so it reads as not read.
  EXPECT_FALSE(base.IsRead());
  base.SetRead(true);
  base.SetRead(true);
  EXPECT_EQ(base.HeaderRecord().TimesRead, 2);
  EXPECT_TRUE(base.IsRead());
  // The count has 16 bits, so one more read after 0xFFFF gives 0, and the message then looks
  // unread.
  EditHeaderRecord(base, [](TFidoMsgHeader& h) { h.TimesRead = 0xFFFF; });
  base.SetRead(true);
  EXPECT_EQ(base.HeaderRecord().TimesRead, 0);
  EXPECT_FALSE(base.IsRead());
  EditHeaderRecord(base, [](TFidoMsgHeader& h) { h.TimesRead = 9; });
  // Clearing sets the count to 0 in one call, whatever it was; it does not count down from 9.
  base.SetRead(false);
  EXPECT_FALSE(base.IsRead());
}

// ---------------------------------------------------------------------------
// Dates

struct TDateCase {
  const char* label;
  std::string text;
  TMsgDateTime expected;  // hour, minute, second, ms, day, month, year
};
void PrintTo(const TDateCase& c, std::ostream* os) { *os << c.label; }

// Derived without FidoTest, because the date lies in the header record and no folder is needed.
class FidoDateTest : public ::testing::TestWithParam<TDateCase> {};

TEST_P(FidoDateTest, DateTextIsParsed) {
  TFidoBase base;
  EditHeaderRecord(base, [&](TFidoMsgHeader& h) {
    // Cleared first, so a short text is followed by NULs. The copy takes up to 20 bytes and may
    // leave no NUL at all, as in a stored field.
    std::memset(h.DateText, 0, sizeof h.DateText);
    std::memcpy(h.DateText, GetParam().text.data(), std::min<size_t>(GetParam().text.size(), 20));
    h.DateWritten = 0xFFFFFFFF;  // never read for the written date
  });
  EXPECT_EQ(base.GetWrittenDate(), GetParam().expected);
}

// Two-digit years fall on both sides of the century: 99 gives 1999 and 26 gives 2026. An unknown
// month becomes 0 while the rest is kept. A text in no known form gives zeros, and year 0 reads as
// 2000. In no_nul_in_field just the first 20 characters reach the field, so the reading has to
// stop there.
INSTANTIATE_TEST_SUITE_P(
    Texts, FidoDateTest,
    ::testing::Values(TDateCase{"stored_form", "05 Jan 99  13:04:09", {13, 4, 9, 0, 5, 1, 1999}},
                      TDateCase{"stored_form_one_blank", "05 Jan 99 13:04:09", {13, 4, 9, 0, 5, 1, 1999}},
                      TDateCase{"weekday_form", "Tue 05 Jan 99 13:04", {13, 4, 0, 0, 5, 1, 1999}},
                      TDateCase{"weekday_padded_day", "Tue  5 Jan 99 13:04", {13, 4, 0, 0, 5, 1, 1999}},
                      TDateCase{"numeric_form", "05-01-99 13:04:09", {13, 4, 9, 0, 5, 1, 1999}},
                      TDateCase{"two_thousands", "22 dec 26  14:10:36", {14, 10, 36, 0, 22, 12, 2026}},
                      TDateCase{"unknown_month", "05 Foo 99  13:04:09", {13, 4, 9, 0, 5, 0, 1999}},
                      TDateCase{"empty", "", {0, 0, 0, 0, 0, 0, 2000}},
                      TDateCase{"unrecognised", "yesterday", {0, 0, 0, 0, 0, 0, 2000}},
                      TDateCase{"no_nul_in_field", "05 Jan 99  13:04:09 xxxxxxx", {13, 4, 9, 0, 5, 1, 1999}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FidoDateWrite, TextAndPackedDateAreStored) {
  TFidoBase base;
  // Filled with x, so the closing NUL has to come from SetWrittenDate and not from zeros already
  // there.
  EditHeaderRecord(base, [](TFidoMsgHeader& h) { std::memset(h.DateText, 'x', sizeof h.DateText); });
  const TMsgDateTime when{13, 4, 9, 0, 5, 1, 1999};
  base.SetWrittenDate(when);
  EXPECT_EQ(std::string(base.HeaderRecord().DateText, 20), std::string("05 Jan 99  13:04:09") + '\0');
  uint32_t packed = 0;
  MsgDateTimeToPacked(when, packed);
  EXPECT_EQ(base.HeaderRecord().DateWritten, packed);
  // The odd second comes back, which shows that the text is read: a packed date counts in steps of
  // two seconds and would give 8.
  EXPECT_EQ(base.GetWrittenDate(), when);

  struct {
    TMsgDateTime when;
    const char* text;
  } const forms[] = {{{0, 0, 0, 0, 31, 12, 2005}, "31 Dec 05  00:00:00"},
                     {{23, 59, 58, 0, 1, 13, 2026}, "01 ??? 26  23:59:58"},
                     {{123, 7, 5, 0, 9, 2, 1971}, "09 Feb 71  12:07:05"}};
  for (const auto& f : forms) {
    base.SetWrittenDate(f.when);
    EXPECT_EQ(std::string(base.HeaderRecord().DateText), f.text);
  }
  EXPECT_EQ(MsgDateTimeToText(TMsgDateTime{13, 4, 9, 0, 5, 1, 1999}), "05 Jan 99  13:04:09");
}

TEST(FidoDateWrite, ArrivedDateIsThePackedField) {
  TFidoBase base;
  const TMsgDateTime when{12, 34, 56, 0, 31, 1, 2000};
  base.SetArrivedDate(when);
  // The low word is the date and the high word the time. 0x283F is year 20 after 1980, month 1,
  // day 31. 0x645C is 12 hours, 34 minutes and 28 steps of two seconds, that is 56. The even
  // second lets the value come back unchanged.
  EXPECT_EQ(base.HeaderRecord().DateArrived, 0x645C283Fu);
  EXPECT_EQ(base.GetArrivedDate(), when);
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(FidoTest, CreatedMessagesAreStoredAndReadBack) {
  // Starting from 5 shows that a new message gets the highest number plus one, not the first free
  // one.
  Touch("5.MSG");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  ASSERT_TRUE(base.CreateMessage());
  EXPECT_EQ(base.GetCurrent(), 6);
  EXPECT_EQ(base.GetHighest(), 6);
  EXPECT_EQ(base.GetCount(), 2);
  EXPECT_TRUE(base.MessageExists(6));
  // The empty file exists from CreateMessage on and holds the number; header and text arrive with
  // WriteMessage.
  EXPECT_EQ(FileSize(PathOf("6.msg")), 0);  // nothing on disk until written
  TMsgDateTime now;
  NowToMsgDateTime(now);
  // CreateMessage puts in the present time. Just the years are compared, as the clock moves on
  // between the two calls.
  EXPECT_EQ(base.GetWrittenDate().year, now.year);
  EXPECT_EQ(base.GetArrivedDate().year, now.year);

  // Longer than the fields on purpose: 36 bytes take 35 characters and a NUL, the 72 of the
  // subject take 71.
  base.SetFrom(std::string(40, 'f'));
  base.SetTo("To Someone");
  base.SetSubject(std::string(80, 's'));
  base.SetAttribute(attrLocal, true);
  base.SetWrittenDate(TMsgDateTime{13, 4, 9, 0, 5, 1, 1999});
  base.WriteLine("Line one");
  base.WriteLine("Line two");
  ASSERT_TRUE(base.WriteMessage());

  const std::string bytes = ReadFileBytes(PathOf("6.msg"));
  // The header, two lines of 8 characters with a \r each, and the final NUL: 190 + 18 + 1.
  ASSERT_EQ(bytes.size(), 190u + 18u + 1u);
  EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'f') + '\0');
  EXPECT_EQ(bytes.substr(72, 72), std::string(71, 's') + '\0');
  EXPECT_EQ(bytes.substr(144, 20), std::string("05 Jan 99  13:04:09") + '\0');
  EXPECT_EQ(GetU16(bytes, 186), 0x0100);
  EXPECT_EQ(bytes.substr(190), std::string("Line one\rLine two\r") + '\0');

  // A shorter text written again cuts the file after its NUL.
  base.SetTextPos(0);
  base.WriteLine("Short");
  // Cuts the text at the present position, behind "Short\r". Without it the rest of the first text
  // would remain after the new line.
  base.TruncateText();
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_EQ(ReadFileBytes(PathOf("6.msg")).substr(190), std::string("Short\r") + '\0');
  ASSERT_TRUE(base.CloseMessage());

  // A second base reads the file, so the values checked come from disk and not from the memory of
  // the writer.
  TFidoBase reader;
  ASSERT_TRUE(OpenBase(reader));
  reader.Seek(6);
  ASSERT_TRUE(reader.OpenMessage());
  EXPECT_EQ(reader.GetFrom(), TStr255(std::string(35, 'f')));
  EXPECT_EQ(reader.GetTo(), "To Someone");
  EXPECT_EQ(reader.GetSubject(), TStr255(std::string(71, 's')));
  EXPECT_EQ(reader.GetWrittenDate(), (TMsgDateTime{13, 4, 9, 0, 5, 1, 1999}));
  EXPECT_TRUE(reader.GetAttribute(attrLocal));
  EXPECT_EQ(reader.ReadLine(), "Short");
}

TEST_F(FidoTest, NamesKeepTheBytesAfterTheirNul) {
  THeaderFields h;
  // 35 letters fill the name up to its last byte, which stays NUL.
  h.from = std::string(35, 'a');
  PutMessage("1.MSG", "", h);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  base.SetFrom("Bo");
  EXPECT_EQ(base.GetFrom(), "Bo");
  // A short name overwrites its own length and one NUL and leaves the rest: 2 + 1 + 32 old letters
  // + the old NUL = 36 bytes. Code that compares or copies the whole field will meet those old
  // bytes.
  EXPECT_EQ(std::string(base.HeaderRecord().From, 36), "Bo" + std::string(1, '\0') + std::string(32, 'a') + '\0');
  ASSERT_TRUE(base.WriteHeader());
  const std::string bytes = ReadFileBytes(PathOf("1.MSG"));
  // 190 bytes and the NUL of the empty text: WriteHeader neither cuts nor extends what follows the
  // header.
  EXPECT_EQ(bytes.size(), 191u);  // the header rewrite leaves the rest
  EXPECT_EQ(bytes.substr(0, 4), std::string("Bo\0a", 4));
}

TEST_F(FidoTest, WritingNeedsAnOpenMessage) {
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_FALSE(base.WriteHeader());
  // The refused writes have not created a file either.
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});
}

TEST_F(FidoTest, CreateAboveTheTableKeepsTheFileButNotTheNumber) {
  Touch("61439.MSG");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  ASSERT_TRUE(base.CreateMessage());
  // The number after 61439 has no slot in the table. The message can be written and its file
  // exists, but MessageExists says no and the count stays 1; just the highest number follows.
  EXPECT_EQ(base.GetCurrent(), 61440);
  EXPECT_EQ(base.GetHighest(), 61440);
  EXPECT_EQ(base.GetCount(), 1);
  EXPECT_FALSE(base.MessageExists(61440));
  EXPECT_TRUE(FileExists(PathOf("61440.msg")));

  // The largest int32_t as highest number: there is no next one, so CreateMessage has to refuse
  // and must not overflow.
  Touch("2147483647.MSG");
  TFidoBase full;
  ASSERT_TRUE(OpenBase(full));
  EXPECT_FALSE(full.CreateMessage());
}

TEST_F(FidoTest, CreateFailureKeepsTheNumberMarked) {
  Touch("1.MSG");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  // Made after the scan, so the base does not know of it and still picks number 2.
  ASSERT_EQ(RunCommand("mkdir " + PathOf("2.msg")), 0);  // cannot be created as a file
  EXPECT_FALSE(base.CreateMessage());
  // The result false is the one sign of failure here; no error code is set.
  EXPECT_EQ(base.GetError(), 0);
  EXPECT_EQ(base.GetCurrent(), 2);
  EXPECT_EQ(base.GetHighest(), 2);
  // The number was marked before the file was tried and stays so, though no message can be read
  // under it.
  EXPECT_TRUE(base.MessageExists(2));
  EXPECT_EQ(base.GetMessageFile(), nullptr);
  EXPECT_EQ(base.GetTextStream(), nullptr);
}

TEST_F(FidoTest, KillDeletesTheFileTheScanFound) {
  PutMessage("0003.MSG", "x\r");
  PutMessage("4.MSG", "y\r");
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(3);
  ASSERT_TRUE(base.KillMessage());
  // The file goes under the name the scan found, zeros and capitals included.
  EXPECT_FALSE(FileExists(PathOf("0003.MSG")));
  EXPECT_FALSE(base.MessageExists(3));
  EXPECT_EQ(base.GetCount(), 1);
  // The highest number is not lowered by a kill, so the number of a killed message is not given
  // out again by this base.
  EXPECT_EQ(base.GetHighest(), 4);
  // The current number stays on the killed message, from where SeekNext can go on; a second kill
  // there finds nothing.
  EXPECT_EQ(base.GetCurrent(), 3);
  EXPECT_FALSE(base.KillMessage());  // already gone
  EXPECT_EQ(base.GetError(), 0);

  base.Seek(4);
  ASSERT_TRUE(base.OpenMessage());
  // The refusal leaves both the file and its mark in the table, so the kill can be repeated after
  // CloseMessage.
  EXPECT_FALSE(base.KillMessage());  // this base holds it open
  EXPECT_TRUE(FileExists(PathOf("4.MSG")));
  EXPECT_TRUE(base.MessageExists(4));
  ASSERT_TRUE(base.CloseMessage());
  EXPECT_TRUE(base.KillMessage());
  EXPECT_EQ(base.GetCount(), 0);
  // Still 4 with no message left: the highest number does not tell whether there are any.
  EXPECT_EQ(base.GetHighest(), 4);
}

// ---------------------------------------------------------------------------
// lastread

struct TLastReadCase {
  const char* label;
  std::string fileName;  // empty: no file
  // The whole file as it is stored, two bytes for each user with the low byte first.
  std::string bytes;
  int32_t user;
  int32_t expected;
};
void PrintTo(const TLastReadCase& c, std::ostream* os) { *os << c.label; }

class FidoLastReadTest : public FidoTest, public ::testing::WithParamInterface<TLastReadCase> {};

TEST_P(FidoLastReadTest, StoredNumberOrZero) {
  const TLastReadCase& c = GetParam();
  if (!c.fileName.empty()) WriteFileBytes(PathOf(c.fileName), c.bytes);
  TFidoBase base;
  ASSERT_TRUE(base.Create(TStr255(dir.Path())));
  EXPECT_EQ(base.GetLastRead(c.user), c.expected);
  if (!c.fileName.empty()) {
    // Reading must not change the file, not even fill up a short one.
    EXPECT_EQ(ReadFileBytes(PathOf(c.fileName)), c.bytes);
  }
}

// User n has the two bytes at offset 2n, read as unsigned. In three bytes user 0 is complete,
// 0x1234, but user 1 has one byte and gets 0. INT32_MAX doubled does not fit 32 bits, so the
// offset must not wrap around into the file. The s ending keeps the NULs in the literals.
INSTANTIATE_TEST_SUITE_P(Files, FidoLastReadTest,
                         ::testing::Values(TLastReadCase{"missing", "", "", 0, 0},
                                           TLastReadCase{"three_bytes_user0", "lastread", "\x34\x12\x99"s, 0, 0x1234},
                                           TLastReadCase{"three_bytes_user1", "lastread", "\x34\x12\x99"s, 1, 0},
                                           TLastReadCase{"unsigned", "lastread", "\x00\x00\xFF\xFF"s, 1, 65535},
                                           TLastReadCase{"negative_user", "lastread", "\x01\x00"s, -1, 0},
                                           TLastReadCase{"huge_user", "lastread", "\x01\x00"s, INT32_MAX, 0},
                                           TLastReadCase{"upper_case_name", "LASTREAD", "\x07\x00"s, 0, 7},
                                           TLastReadCase{"mixed_case_name", "LastRead", "\x00\x00\x09\x00"s, 1, 9}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FidoTest, SetLastReadExtendsWithZerosAndKeepsLow16Bits) {
  WriteFileBytes(PathOf("lastread"), std::string("\x05\x00", 2));
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  // User 5 is at offset 10 and the file has 2 bytes, so 8 zeros come between and the file grows to
  // 12. Users 1 to 4 read as 0 from then on.
  base.SetLastRead(5, 0x1234);
  EXPECT_EQ(ReadFileBytes(PathOf("lastread")), std::string("\x05\x00", 2) + std::string(8, '\0') + "\x34\x12");
  base.SetLastRead(0, 70000);
  // Two bytes are stored, so 70000 comes back as 70000 - 65536 = 4464.
  EXPECT_EQ(base.GetLastRead(0), 70000 & 0xFFFF);
  EXPECT_EQ(base.GetLastRead(5), 0x1234);
  base.SetLastRead(-1, 3);  // no such user: nothing written
  EXPECT_EQ(FileSize(PathOf("lastread")), 12);
}

TEST_F(FidoTest, SetLastReadCreatesALowerCaseFileOnlyWhenThereIsNone) {
  TFidoBase base;
  ASSERT_TRUE(base.Create(TStr255(dir.Path())));
  base.SetLastRead(1, 42);
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"lastread"});
  // User 1 is at offset 2; the two zeros before it are the place of user 0.
  EXPECT_EQ(ReadFileBytes(PathOf("lastread")), std::string("\0\0\x2A\0", 4));

  TTempDir other;
  WriteFileBytes(other.File("LASTREAD"), std::string("\x01\x00", 2));
  TFidoBase upper;
  ASSERT_TRUE(upper.Open(TStr255(other.Path())));
  upper.SetLastRead(0, 9);
  // The file is found whatever the case of its name and is written in place; a second one in lower
  // case would split the numbers between two files.
  EXPECT_EQ(ListDir(other.Path()), std::vector<std::string>{"LASTREAD"});
  EXPECT_EQ(ReadFileBytes(other.File("LASTREAD")), std::string("\x09\x00", 2));
}

// While another holder keeps lastread from being opened for writing, the
// numbers in it stay; it is never replaced by an empty file.
TEST_F(FidoTest, SetLastReadLeavesAFileItCannotOpen) {
  const std::string numbers("\x11\x00\x22\x00\x33\x00", 6);
  WriteFileBytes(PathOf("lastread"), numbers);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  {
    // Held through the same stream type the base uses, so its attempt to open the file for writing
    // is refused while the block lasts.
    TStreamPtr holder = NewDiskStream(TStr255(PathOf("lastread")), smReadWrite);
    ASSERT_EQ(holder->Status, 0);
    base.SetLastRead(0, 99);
    EXPECT_EQ(ReadFileBytes(PathOf("lastread")), numbers);
  }
  // With the holder gone the same call goes through, so the refusal before was due to the holder.
  // The number of user 2 is still in place.
  base.SetLastRead(0, 99);
  EXPECT_EQ(base.GetLastRead(0), 99);
  EXPECT_EQ(base.GetLastRead(2), 0x33);
}

// The mark is read without a lock: a reader program that holds lastread
// locked while it writes its numbers does not turn the mark into 0, and a
// pipe in its place gives 0 at once.
TEST_F(FidoTest, GetLastReadNeitherLocksNorWaits) {
  WriteFileBytes(PathOf("lastread"), "\x11\x00\x22\x00"s);
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  {
    TStreamPtr holder = NewDiskStream(TStr255(PathOf("lastread")), smReadWrite);  // an exclusive lock
    ASSERT_EQ(holder->Status, 0);
    EXPECT_EQ(base.GetLastRead(0), 0x11);
    EXPECT_EQ(base.GetLastRead(1), 0x22);
  }
  ASSERT_EQ(std::remove(PathOf("lastread").c_str()), 0);
  ASSERT_EQ(RunCommand("mkfifo " + PathOf("lastread")), 0);
  EXPECT_EXIT(
      {
        ::alarm(20);
        std::_Exit(base.GetLastRead(0) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// A write that fails is reported, not taken as stored

namespace {

// Opens every message file for reading alone, as the read-only fallback does
// for a base that belongs to another user: each write then fails.
TStreamPtr ReadOnlyMessageFiles(const TStr255& name, int32_t mode) {
  // The low byte of the mode says how the file is accessed and the byte above it is kept as it
  // was. Modes other than read-write pass unchanged.
  if ((mode & 0xFF) == smReadWrite) mode = (mode & 0xFF00) | smRead;
  return std::make_unique<TDiskStream>(name, mode);
}

// Puts the read-only opener in place for as long as the object lives. The destructor has to put
// the old one back even when an ASSERT leaves the test early, since NewDiskStream is shared by the
// whole program.
class ReadOnlyFiles {
 public:
  // The old opener is saved in the initializer, before the body replaces it.
  ReadOnlyFiles() : saved_(NewDiskStream) { NewDiskStream = ReadOnlyMessageFiles; }
  ~ReadOnlyFiles() { NewDiskStream = saved_; }

 private:
  TNewDiskStreamFunc saved_;
};

}  // namespace

TEST_F(FidoTest, WritesToAFileThatCannotBeWrittenFail) {
  PutMessage("1.msg", "Body\r");
  const std::string before = ReadFileBytes(PathOf("1.msg"));
  // Declared before the base, so it is destroyed after it: a stream opened while the base is being
  // closed still goes through the replacement.
  ReadOnlyFiles readOnly;
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  base.Seek(1);
  ASSERT_TRUE(base.OpenMessage());
  base.SetSubject("Changed");
  // The changed subject is in memory, but the write fails and says so with false and a code.
  EXPECT_FALSE(base.WriteHeader());
  EXPECT_EQ(base.GetError(), errMsgCannotOpen);
  // Cleared, so that the code checked next comes from WriteMessage and is not left over from
  // WriteHeader.
  base.SetError(0);
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_EQ(base.GetError(), errMsgCannotOpen);
  base.CloseMessage();
  EXPECT_EQ(ReadFileBytes(PathOf("1.msg")), before);
}

namespace {

// Bytes 176-183 of a header: two packed dates, or four FTS-0001 words.
std::string WithWords(std::string header, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // The header is taken by value, so the caller's bytes are not changed. As a packed date is 32
  // bits with its low word first, a and b form the first date and c and d the second.
  PutU16(header, 176, a);
  PutU16(header, 178, b);
  PutU16(header, 180, c);
  PutU16(header, 182, d);
  return header;
}

}  // namespace

// Tossers that write FTS-0001 headers put destination zone, origin zone,
// destination point and origin point where the packed dates would be.
TEST_F(FidoTest, FtsZonesAndPointsAreNotTakenForDates) {
  THeaderFields h;
  h.origNet = 5020, h.origNode = 100, h.destNet = 5020, h.destNode = 1;
  // The value that unpacking 0 gives: year 0 counts from 1980, and day and month are 0.
  const TMsgDateTime kNoDate{0, 0, 0, 0, 0, 0, 1980};
  struct TCase {
    const char* name;
    // In the order of the file: destination zone, origin zone, destination point, origin point; or
    // low and high word of the written and then of the arrived date.
    uint16_t words[4];
    const char* text;
    TAddress from, to;
    TMsgDateTime arrived;
  } cases[] = {
      // (no arrival date reads as a packed 0 does: year 1980, the rest 0)
      {"FTS fields", {2, 2, 0, 7}, "Body\r", {2, 5020, 100, 7}, {2, 5020, 1, 0}, kNoDate},
      {"FTS, zone 0 defaults", {0, 1, 3, 0}, "Body\r", {1, 5020, 100, 0}, {2, 5020, 1, 3}, kNoDate},
      {"kludges win",
       {3, 3, 5, 7},
       "\x01INTL 1:2/3 1:4/5\r\x01"
       "FMPT 9\rBody\r",
       {1, 4, 5, 9},
       {1, 2, 3, 5},
       kNoDate},
      // Written 5 Jan 1999 13:04:08, arrived 6 Jan 1999 00:00:00.
      {"Opus dates",
       {(19 << 9) | (1 << 5) | 5, (13 << 11) | (4 << 5) | 4, (19 << 9) | (1 << 5) | 6, 0},
       "Body\r",
       {2, 5020, 100, 0},
       {2, 5020, 1, 0},
       {0, 0, 0, 0, 6, 1, 1999}},
      {"all zero", {0, 0, 0, 0}, "Body\r", {2, 5020, 100, 0}, {2, 5020, 1, 0}, kNoDate},
  };
  // In "FTS, zone 0 defaults" the destination zone 0 becomes 2, while origin zone 1 and point 3
  // are used. In "kludges win" INTL replaces zone 3 as well as net and node, FMPT 9 replaces point
  // 7, and the receiver keeps point 5 because there is no TOPT. In "Opus dates" the first word is
  // 9728 + 32 + 5 = 9765, a date and not a zone, so the zones stay 2, the points stay 0, and the
  // arrival date is read.
  for (const TCase& c : cases) {
    // The same name is written anew for each case, and a new base scans it, so nothing carries
    // over from the case before.
    WriteFileBytes(PathOf("1.msg"), WithWords(HeaderBytes(h), c.words[0], c.words[1], c.words[2], c.words[3]) + c.text +
                                        std::string(1, '\0'));
    TFidoBase base;
    ASSERT_TRUE(OpenBase(base)) << c.name;
    base.Seek(1);
    ASSERT_TRUE(base.OpenMessage()) << c.name;
    TAddress from, to;
    base.GetFromAndToAddress(from, to);
    EXPECT_EQ(from, c.from) << c.name;
    EXPECT_EQ(to, c.to) << c.name;
    // The calls for one side must agree with the call for both.
    EXPECT_EQ(base.GetFromAddress(), c.from) << c.name;
    EXPECT_EQ(base.GetToAddress(), c.to) << c.name;
    EXPECT_EQ(base.GetArrivedDate(), c.arrived) << c.name;
    EXPECT_EQ(base.GetWrittenDate(), (TMsgDateTime{13, 4, 9, 0, 5, 1, 1999})) << c.name;  // the date text
  }
}

// A new message dropped before WriteMessage leaves no empty file that would
// count as a message.
TEST_F(FidoTest, DroppedNewMessageLeavesNoFile) {
  PutMessage("1.msg", "One\r");
  {
    TFidoBase base;
    ASSERT_TRUE(OpenBase(base));
    ASSERT_TRUE(base.CreateMessage());
    EXPECT_TRUE(FileExists(PathOf("2.msg")));
    ASSERT_TRUE(base.CloseMessage());
    EXPECT_FALSE(FileExists(PathOf("2.msg")));
    EXPECT_EQ(base.GetCount(), 1);
    // Dropping a new message gives its number back, unlike KillMessage, which leaves the highest
    // number as it is. That is why the next CreateMessage gets 2 again.
    EXPECT_EQ(base.GetHighest(), 1);
    ASSERT_TRUE(base.CreateMessage());
    EXPECT_EQ(base.GetCurrent(), 2);
    // Creating a message lets go of the one before it. As 2 was not written, its file is removed
    // and its number used once more.
    ASSERT_TRUE(base.CreateMessage());  // drops 2
    EXPECT_EQ(base.GetCurrent(), 2);
    base.WriteLine("Two");
    ASSERT_TRUE(base.WriteMessage());
    // After WriteMessage number 2 is kept, so this one is 3. It is not closed here: its removal is
    // left to the end of the object.
    ASSERT_TRUE(base.CreateMessage());  // 3, dropped when the object goes
  }
  EXPECT_TRUE(FileExists(PathOf("2.msg")));
  EXPECT_FALSE(FileExists(PathOf("3.msg")));
  // A fresh scan, so the walk shows what is on disk and not what the first base remembered.
  TFidoBase base;
  ASSERT_TRUE(OpenBase(base));
  EXPECT_EQ(Walk(base), (std::vector<int32_t>{1, 2}));
}

// ---------------------------------------------------------------------------
// The header cache of the mail to the user

namespace {

int messageOpens = 0;
TNewDiskStreamFunc plainDiskStream = nullptr;
TStreamPtr CountingMessageStream(const TStr255& name, int32_t mode) {
  if (name.View().ends_with(".msg")) ++messageOpens;
  return plainDiskStream(name, mode);
}

}  // namespace

// Each check makes a new base object over the same folder, as the tray
// does; the cache lent to them is what lasts.
TEST_F(FidoTest, HeaderCacheReadsAMessageFileOnlyWhenItChanged) {
  for (int n = 1; n <= 5; ++n) {
    THeaderFields h;
    h.to = n % 2 == 1 ? "Bob" : "Carol";
    h.subject = "S" + std::to_string(n);
    PutMessage(std::to_string(n) + ".msg", "Text\r", h);
  }
  TUserNames names;
  names.Add("bob");
  TFidoHeaderCache cache;
  auto check = [&](int32_t after, std::vector<TMailSummary>* latest = nullptr) {
    TFidoBase base;
    EXPECT_TRUE(OpenBase(base));
    base.UseHeaderCache(&cache);
    plainDiskStream = NewDiskStream;
    NewDiskStream = CountingMessageStream;
    messageOpens = 0;
    const int32_t n = base.CountAddressedTo(after, names, 8, latest);
    NewDiskStream = plainDiskStream;
    return n;
  };

  EXPECT_EQ(check(0), 3);
  EXPECT_EQ(messageOpens, 5);
  EXPECT_EQ(cache.Size(), 5u);
  // Nothing changed: the second check opens no message file and finds the
  // same mail, senders and subjects included.
  std::vector<TMailSummary> latest;
  EXPECT_EQ(check(0, &latest), 3);
  EXPECT_EQ(messageOpens, 0);
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[1].Number, 3);
  EXPECT_EQ(latest[1].Subject, "S3");
  EXPECT_EQ(latest[1].From, "Alice");

  // A file rewritten for the user, and one replaced by a new file of the
  // same size (another inode): both are read again, the rest is not.
  THeaderFields h;
  h.to = "Bob";
  h.subject = "S2 again";
  PutMessage("2.msg", "Longer text\r", h);
  h.to = "Dave";
  h.subject = "S5";
  PutMessage("5.tmp", "Text\r", h);
  ASSERT_EQ(std::rename(PathOf("5.tmp").c_str(), PathOf("5.msg").c_str()), 0);
  EXPECT_EQ(check(0, &latest), 3);
  EXPECT_EQ(messageOpens, 2);
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[1].Subject, "S2 again");

  // Read mail (at or below the mark) is not walked, and is forgotten.
  EXPECT_EQ(check(3), 0);
  EXPECT_EQ(messageOpens, 0);
  EXPECT_EQ(cache.Size(), 2u);
  // A file that is gone is no match, and no entry either.
  ASSERT_EQ(std::remove(PathOf("4.msg").c_str()), 0);
  EXPECT_EQ(check(3), 0);
  EXPECT_EQ(cache.Size(), 1u);
}
