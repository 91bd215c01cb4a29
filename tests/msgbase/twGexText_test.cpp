// TMessageBase text operations: line reading over 256-byte chunks and the
// CR/NUL/LF line ends, line writing, finding, replacing, deleting and adding
// kludge lines, the address kludges and the origin line, and every text
// operation with no open message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "stubbase.h"
#include "testsupport.h"
#include "twGex.h"

namespace {

using namespace std::string_literals;

// A base over a memory text holding bytes, positioned at 0.
class TextTest : public ::testing::Test {
 protected:
  // Installs a fresh memory stream on each call, so one test can load several texts in turn
  // without bytes left over from the one before. Writing leaves the position at the end, hence the
  // move back to 0.
  void SetText(const std::string& bytes) {
    base.SetTextStream(NewMemStream(kTextBufferSize));
    // WriteText is given a 16-bit count, so the text goes in by parts of at most 60000 bytes. A
    // text of 70000 bytes would take two passes, 60000 and then 10000; an empty one takes none and
    // leaves an empty stream.
    for (size_t done = 0; done < bytes.size(); done += 60000) {
      const size_t part = std::min<size_t>(60000, bytes.size() - done);
      base.WriteText(bytes.data() + done, static_cast<uint16_t>(part));
    }
    base.SetTextPos(0);
  }

  // The whole text; keeps the text position.
  std::string TextBytes() {
    const int32_t position = base.GetTextPos();
    std::string bytes(static_cast<size_t>(base.GetTextSize()), '\0');
    base.SetTextPos(0);
    // The size is cast to 16 bits, so a text read back through this helper must stay below 65536
    // bytes.
    if (!bytes.empty()) base.ReadText(bytes.data(), static_cast<uint16_t>(bytes.size()));
    base.SetTextPos(position);
    return bytes;
  }

  // Reads from the current position, not from the start. The loop ends because a read before the
  // end of the text consumes at least the line's end or its remaining bytes. Lines come through
  // ReadLine, so one longer than 255 bytes would arrive cut.
  std::vector<std::string> ReadAllLines() {
    std::vector<std::string> lines;
    while (!base.EndOfText()) lines.push_back(base.ReadLine().ToString());
    return lines;
  }

  // Compares the two numbers instead of asking EndOfText, so a position beyond the size would fail
  // too.
  bool AtEnd() { return base.GetTextPos() == base.GetTextSize(); }

  TStubBase base;
};

// --- reading lines ---------------------------------------------------------

struct TLineCase {
  const char* name;
  // A std::string, as some cases hold NUL bytes. Those literals need the s suffix, because a plain
  // char pointer would stop at the first NUL and lose the rest.
  std::string text;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TLineCase& c, std::ostream* os) { *os << c.name; }

class LineEndTest : public TextTest, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(LineEndTest, SplitsLines) {
  SetText(GetParam().text);
  EXPECT_EQ(ReadAllLines(), GetParam().lines);
  // Past the end: an empty line, and still at the end.
  EXPECT_EQ(base.ReadLine(), "");
  EXPECT_TRUE(base.EndOfText());
}

// The cases pin one rule: a CR or a NUL ends a line, a single LF right after it belongs to that
// end, and any other LF is an ordinary byte. In "A\r\r\nB\r" the first CR ends "A", the second CR
// with its LF ends an empty line, and the last CR ends "B". A line end that closes the text adds
// no empty line after it.
INSTANTIATE_TEST_SUITE_P(Cases, LineEndTest,
                         ::testing::Values(TLineCase{"CrLf", "A\r\nB\r", {"A", "B"}},
                                           TLineCase{"Nul", "A\0B"s, {"A", "B"}},
                                           TLineCase{"NulLf", "A\0\nB"s, {"A", "B"}},
                                           TLineCase{"NoFinalEnd", "A\rBC", {"A", "BC"}},
                                           TLineCase{"LoneLfIsAByte", "A\nB\r", {"A\nB"}},
                                           TLineCase{"LfCrIsByteThenEnd", "A\n\rB\r", {"A\n", "B"}},
                                           TLineCase{"CrCrLf", "A\r\r\nB\r", {"A", "", "B"}},
                                           TLineCase{"OnlyOneLfBelongsToTheEnd", "A\r\n\nB\r", {"A", "\nB"}},
                                           TLineCase{"EmptyLines", "\r\n\r\n", {"", ""}}, TLineCase{"Empty", "", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextTest, LineEndAtChunkBoundaryTakesTheFollowingLf) {
  // The CR is byte 255, the last of the first 256-byte chunk; its LF opens
  // the next chunk.
  SetText(std::string(255, 'x') + "\r\nB\r");
  EXPECT_EQ(base.ReadLine(), std::string(255, 'x'));
  // 255 bytes of text, the CR and the LF: 257. A reader that did not look into the next chunk
  // would stop at 256 and hand the LF to the following line.
  EXPECT_EQ(base.GetTextPos(), 257);
  EXPECT_EQ(base.ReadLine(), "B");

  // The same with a NUL, and with a CR that is the very last byte.
  SetText(std::string(255, 'x') + "\0\nB\r"s);
  EXPECT_EQ(ReadAllLines(), (std::vector<std::string>{std::string(255, 'x'), "B"}));
  // Here no byte follows the CR, so the look for an LF must cope with the end of the text.
  SetText(std::string(255, 'x') + "\r");
  base.ReadLine();
  EXPECT_TRUE(base.EndOfText());

  // A line end that opens the second chunk.
  SetText(std::string(256, 'y') + "\r\nB\r");
  // The line has 256 bytes, one more than a TStr255 holds, so it is read into a plain buffer to
  // see it whole.
  auto buffer = std::make_unique<char[]>(kLineBufferSize);
  base.ReadLineZ(buffer.get(), kLineBufferSize);
  EXPECT_EQ(std::string(buffer.get()), std::string(256, 'y'));
  EXPECT_EQ(base.GetTextPos(), 258);
}

TEST_F(TextTest, OverlongLineTailIsSkipped) {
  const std::string line(300, 'L');
  SetText(line + "\rB\r");
  // The first 255 of the 300 bytes are kept and the other 45 are dropped together with the CR, so
  // the next read gives "B" and not the tail.
  EXPECT_EQ(base.ReadLine(), line.substr(0, 255));
  EXPECT_EQ(base.ReadLine(), "B");

  // A large buffer gets the whole line; a small one its head only; the next
  // read always starts after the line end.
  auto big = std::make_unique<char[]>(kLineBufferSize);
  base.SetTextPos(0);
  base.ReadLineZ(big.get(), kLineBufferSize);
  EXPECT_EQ(std::string(big.get()), line);
  char small[10];
  base.SetTextPos(0);
  base.ReadLineZ(small, sizeof small);
  // Ten bytes of room hold nine of text and the closing NUL. The position still moves past the
  // whole line: 300 bytes and the CR make 301.
  EXPECT_EQ(std::string(small), line.substr(0, 9));
  EXPECT_EQ(base.GetTextPos(), 301);
  // With room for one byte there is space for the terminator alone. The '?' is there to show that
  // the byte was really written.
  char one[1] = {'?'};
  base.SetTextPos(0);
  base.ReadLineZ(one, 1);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(base.GetTextPos(), 301);
  base.SetTextPos(0);
  base.ReadLineZ(nullptr, 0);  // no room at all: only skips the line
  EXPECT_EQ(base.GetTextPos(), 301);

  // The argument limits the length of the returned line, here to 5 bytes.
  base.SetTextPos(0);
  EXPECT_EQ(base.ReadLine(5), "LLLLL");
}

TEST_F(TextTest, ReadsLinesFromADiskStreamAtItsPosition) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("text.bin");
  testsupport::WriteFileBytes(name, "head" + std::string(255, 'x') + "\r\nB\0last"s);
  base.SetTextStream(NewDiskStream(name.c_str(), smRead | smDenyNone));
  ASSERT_EQ(base.GetTextStream()->Status, 0);
  // Starting at 4 skips "head" and makes the chunks fall at other places than the file's own
  // multiples of 256. The first chunk covers bytes 4 to 259, and the LF at 260 must be fetched by
  // a further read.
  base.SetTextPos(4);
  // The CR closes the first chunk read from position 4.
  EXPECT_EQ(ReadAllLines(), (std::vector<std::string>{std::string(255, 'x'), "B", "last"}));
}

// --- writing lines ---------------------------------------------------------

TEST_F(TextTest, WriteLineOverwritesAndGrowsOnlyAtTheEnd) {
  SetText("AAAA\rBBBB\r");
  // "XY" and its CR replace three bytes in place: the first three A's go, the fourth stays and
  // becomes a line of its own. Nothing is inserted or moved.
  base.WriteLine("XY");
  EXPECT_EQ(TextBytes(), "XY\rA\rBBBB\r");
  EXPECT_EQ(base.GetTextPos(), 3);
  // Position 8 is the last B of the ten-byte text. "tail" and its CR are five bytes: two overwrite
  // the B and the old CR, and three extend the text to 13.
  base.SetTextPos(8);
  base.WriteLineZ("tail");
  EXPECT_EQ(TextBytes(), "XY\rA\rBBBtail\r");
  EXPECT_TRUE(AtEnd());

  SetText("");
  base.WriteLine(std::string(300, 'w'));  // a str255 holds 255 of them
  EXPECT_EQ(TextBytes(), std::string(255, 'w') + "\r");
  base.WriteLineZ("");
  // An empty line is still written as its CR: 255 + 1 + 1 = 257.
  EXPECT_EQ(base.GetTextSize(), 257);
}

TEST_F(TextTest, TruncateTextCutsAtThePosition) {
  SetText("one\rtwo\r");
  // Offset 4 is just behind the CR of "one", so the cut leaves that line complete.
  base.SetTextPos(4);
  base.TruncateText();
  EXPECT_EQ(TextBytes(), "one\r");
}

// --- kludges ---------------------------------------------------------------

const std::string kMsgIdLine = "\001MSGID: 2:5020/100 1234abcd";
// Built at start-up from kMsgIdLine, so it must stay below it: objects of one source file are
// initialized in the order of their definitions. The kludge line takes 27 bytes and its CR one,
// which puts the body at offset 28, a number used again in the body start cases.
const std::string kTwoLines = kMsgIdLine + "\r" + "Body line\r";

TEST_F(TextTest, FindKludgeRecordsTheFoundLine) {
  SetText("Top\r\001PID: x\r\n\001MSGID: 1:2/3 deadbeef\rBody\r");
  TStr255 line;
  ASSERT_TRUE(base.FindKludge("\001MSGID:", line));
  EXPECT_EQ(line, "\001MSGID: 1:2/3 deadbeef");
  // "Top" and its CR take 4 bytes, the PID line with CR and LF takes 9, so the match starts at 13.
  // Its 22 bytes and the CR put the end at 36, which is where the text position is left.
  EXPECT_EQ(base.GetFoundLineStart(), 13);
  EXPECT_EQ(base.GetFoundLineEnd(), 36);
  EXPECT_EQ(base.GetTextPos(), 36);

  // The line end includes its LF; the first match wins.
  ASSERT_TRUE(base.FindKludge("\001", line, 3));
  // The third argument caps the returned copy at 3 bytes but not the recorded bounds, which still
  // span the full line from 4 to 13. The match at 4 also shows that a search begins at the top of
  // the text, since the position was 36 before the call.
  EXPECT_EQ(line, "\001PI");
  EXPECT_EQ(base.GetFoundLineStart(), 4);
  EXPECT_EQ(base.GetFoundLineEnd(), 13);

  // Body lines are searched too.
  EXPECT_TRUE(base.FindKludge("Bo", line));
  EXPECT_EQ(line, "Body");

  // A miss: false, empty line, at the end; the last found line is kept.
  EXPECT_FALSE(base.FindKludge("\001FMPT", line));
  EXPECT_TRUE(line.Empty());
  EXPECT_TRUE(AtEnd());
  // 36 comes from the "Bo" match above, not from the search that has just failed. Code that uses
  // the recorded bounds must therefore check the result of the search first.
  EXPECT_EQ(base.GetFoundLineStart(), 36);
  // A line shorter than the prefix does not match.
  EXPECT_FALSE(base.FindKludge("Body line", line));
}

TEST_F(TextTest, FindKludgeReturnsAtMost254Bytes) {
  SetText("\001LONG " + std::string(400, 'k') + "\rBody\r");
  TStr255 line;
  ASSERT_TRUE(base.FindKludge("\001LONG", line));
  EXPECT_EQ(line.Length(), 254);
  // The line is 6 + 400 = 406 bytes and its CR makes the end 407. The bounds follow the text, not
  // the shortened copy, so an edit based on them covers the whole line.
  EXPECT_EQ(base.GetFoundLineEnd(), 407);

  // The zstring form gets as much as its buffer holds.
  auto buffer = std::make_unique<char[]>(kLineBufferSize);
  ASSERT_TRUE(base.FindKludgeZ("\001LONG", buffer.get(), kLineBufferSize));
  EXPECT_EQ(std::string(buffer.get()).size(), 406u);
}

struct TEditCase {
  const char* name;
  std::string text;
  // A function instead of a fixed call lets one table cover setting, deleting and adding, in both
  // the string and the zstring forms.
  std::function<void(TMessageBase&)> edit;
  std::string result;
};

void PrintTo(const TEditCase& c, std::ostream* os) { *os << c.name; }

class KludgeEditTest : public TextTest, public ::testing::WithParamInterface<TEditCase> {};

// The position must be at the end of the text after an edit, even when the change was near the top
// or, as with deleting a missing kludge, when nothing changed.
TEST_P(KludgeEditTest, ChangesTheTextAndEndsAtItsEnd) {
  SetText(GetParam().text);
  GetParam().edit(base);
  EXPECT_EQ(TextBytes(), GetParam().result);
  EXPECT_TRUE(AtEnd());
}

// Setting swaps the old line and its full line end for the new line and one CR, and adds the line
// if none is found. Adding puts it behind the first run of kludge lines, or at the end of the text
// if there is none. The last case shrinks a line from 20004 bytes to 9, CR included, so the tail
// has to move down by 19995 bytes and the text be cut. The octal escapes matter: "\x01A" would be
// read as one byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, KludgeEditTest,
    ::testing::Values(
        TEditCase{"SetReplacesFirstLineKeepsBody", kTwoLines,
                  [](TMessageBase& b) { b.SetKludge("\001MSGID:", "\001MSGID: 1:1/1 00000001"); },
                  "\001MSGID: 1:1/1 00000001\rBody line\r"},
        TEditCase{"SetReplacesMiddleLineAndItsCrLf", "\001A 1\r\001B old value\r\n\001C 3\rBody\r",
                  [](TMessageBase& b) { b.SetKludgeZ("\001B", "\001B new"); }, "\001A 1\r\001B new\r\001C 3\rBody\r"},
        TEditCase{"SetReplacesLineWithoutEnd", "\001A\r\001B x",
                  [](TMessageBase& b) { b.SetKludgeZ("\001B", "\001B longer line"); }, "\001A\r\001B longer line\r"},
        TEditCase{"SetMissingAddsAfterKludges", kTwoLines,
                  [](TMessageBase& b) { b.SetKludge("\001PID:", "\001PID: Zeb"); },
                  kMsgIdLine + "\r\001PID: Zeb\rBody line\r"},
        TEditCase{"DeleteMiddleLine", "\001A\r\001B 2\r\n\001C\rBody\r",
                  [](TMessageBase& b) { b.DeleteKludge("\001B"); }, "\001A\r\001C\rBody\r"},
        TEditCase{"DeleteLastLine", "Body\r\001X", [](TMessageBase& b) { b.DeleteKludgeZ("\001X"); }, "Body\r"},
        TEditCase{"DeleteMissingChangesNothing", kTwoLines, [](TMessageBase& b) { b.DeleteKludge("\001FMPT"); },
                  kTwoLines},
        TEditCase{"AddBetweenKludgeAndBody", kTwoLines, [](TMessageBase& b) { b.AddKludge("\001PID: Zeb"); },
                  kMsgIdLine + "\r\001PID: Zeb\rBody line\r"},
        TEditCase{"AddAfterBodyWithoutKludges", "Body line\r", [](TMessageBase& b) { b.AddKludge("\001PID: Zeb"); },
                  "Body line\r\001PID: Zeb\r"},
        TEditCase{"AddAfterKludgesOnly", "\001A\r\001B\r", [](TMessageBase& b) { b.AddKludgeZ("\001C"); },
                  "\001A\r\001B\r\001C\r"},
        TEditCase{"AddAfterFirstKludgeBlock", "Pre\r\001A\rBody\r\001B\r",
                  [](TMessageBase& b) { b.AddKludgeZ("\001C"); }, "Pre\r\001A\r\001C\rBody\r\001B\r"},
        TEditCase{"AddToEmptyText", "", [](TMessageBase& b) { b.AddKludgeZ("\001C"); }, "\001C\r"},
        TEditCase{"SetLongLineKeepsTail", "\001L " + std::string(20000, 'z') + "\rBody\r",
                  [](TMessageBase& b) { b.SetKludgeZ("\001L", "\001L short"); }, "\001L short\rBody\r"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBodyCase {
  const char* name;
  std::string text;
  // A byte offset from the start of the text.
  int32_t start;
};

void PrintTo(const TBodyCase& c, std::ostream* os) { *os << c.name; }

class BodyStartTest : public TextTest, public ::testing::WithParamInterface<TBodyCase> {};

TEST_P(BodyStartTest, IsFirstLineAfterTheTopKludges) {
  SetText(GetParam().text);
  EXPECT_EQ(base.GetBodyStart(), GetParam().start);
}

// Without kludges the result is the end of the text, 10 for "Body\rMore\r", and not 0. That agrees
// with the edit cases, where a kludge added to such a text lands after the body. With "Pre\r" in
// front, 4 bytes plus the 3 of the kludge line give 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyStartTest,
    ::testing::Values(TBodyCase{"KludgeThenBody", kTwoLines, 28}, TBodyCase{"NoKludges", "Body\rMore\r", 10},
                      TBodyCase{"OnlyKludges", "\001A\r\001B\r", 6},
                      TBodyCase{"LinesBeforeKludgesPassedOver", "Pre\r\001A\rBody\r", 7},
                      TBodyCase{"EmptyLineIsBody", "\001A\r\rBody\r", 3}, TBodyCase{"CrLfEnds", "\001A\r\nBody", 4},
                      TBodyCase{"LaterKludgesAreBody", "\001A\rB\r\001C\r", 3}, TBodyCase{"Empty", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- addresses -------------------------------------------------------------

TEST_F(TextTest, IntlAndPointKludgesGiveBothAddresses) {
  // INTL names the receiver first and the sender second, without points. FMPT carries the sender's
  // point; as there is no TOPT, the receiver's point is 0.
  SetText("\001INTL 2:5020/100 2:5030/200\r\001FMPT 7\rHello\r");
  EXPECT_EQ(base.GetFromAddress(), (TAddress{2, 5030, 200, 7}));
  EXPECT_TRUE(AtEnd());
  EXPECT_EQ(base.GetToAddress(), (TAddress{2, 5020, 100, 0}));

  SetText("\001INTL 2:5020/100 2:5030/200\r\001TOPT 4\r\001FMPT 7\r");
  // Nines that appear in neither address, so a field the call left alone would show in the
  // comparison.
  TAddress from{9, 9, 9, 9};
  TAddress to{9, 9, 9, 9};
  base.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{2, 5030, 200, 7}));
  EXPECT_EQ(to, (TAddress{2, 5020, 100, 4}));
}

TEST_F(TextTest, LaterKludgeOverridesEarlierAndBodyLinesAreIgnored) {
  // The MSGID after INTL and FMPT wins for every field its address names
  // (a 3D address names the point too); the body line is no kludge.
  SetText("\001INTL 1:1/1 2:5030/200\r\001FMPT 3\r\001MSGID: 3:333/33 0badf00d\r");
  EXPECT_EQ(base.GetFromAddress(), (TAddress{3, 333, 33, 0}));
  SetText("\001INTL 1:1/1 2:5030/200\r\001FMPT 3\rMSGID: 4:4/4 x\r");
  EXPECT_EQ(base.GetFromAddress(), (TAddress{2, 5030, 200, 3}));

  // A MSGID with a point sets it; a later FMPT overrides it.
  SetText("\001MSGID: 2:5020/100.5 12345678\r\001FMPT 6\r");
  EXPECT_EQ(base.GetFromAddress(), (TAddress{2, 5020, 100, 6}));
}

TEST_F(TextTest, BrokenAddressKludgesChangeNoUnnamedField) {
  // Four different values, so that a field changed by mistake, or two fields swapped, can be told
  // apart.
  const TAddress seed{1, 2, 3, 4};
  struct {
    const char* line;
    TAddress from;
  } const cases[] = {
      {"\001MSGID:", seed},  // no address word
      {"\001MSGID: 2:5020/100.9 1", {2, 5020, 100, 9}},
      {"\001INTL", seed},  // no words at all
      {"\001INTL 2:5020/100 2:5030/200", {2, 5030, 200, 4}},
      {"\001INTLX 1:1/1 2:2/2", {2, 2, 2, 4}},  // the prefix is five bytes
      {"\001FMPTx", {1, 2, 3, 0}},              // an empty number reads as 0
      {"\001MSGIDx 1:1/1", seed},               // not the MSGID prefix
  };
  // The parser updates the address in place, so each case gets its own copy of the seed. An INTL
  // line names no point and the seed's 4 stays, while FMPT changes the point alone.
  for (const auto& c : cases) {
    TAddress addr = seed;
    base.ParseFromKludge(c.line, addr);
    EXPECT_EQ(addr, c.from) << c.line;
  }
  TAddress to = seed;
  base.ParseToKludge("\001TOPT 12", to);
  EXPECT_EQ(to, (TAddress{1, 2, 3, 12}));
  // MSGID names the sender, so it must leave a receiver address untouched; the 12 is still the one
  // set by TOPT.
  base.ParseToKludge("\001MSGID: 5:5/5 1", to);
  EXPECT_EQ(to, (TAddress{1, 2, 3, 12}));
}

TEST_F(TextTest, SetFromAddressOnEchomailWritesOnlyMsgId) {
  for (uint32_t flags : {kindEchomail, 0u}) {
    // Clears all flags first, as the second pass, with flags 0, would otherwise keep the echomail
    // bit of the first. Both passes expect the same text: a base not set to type 0 gets no INTL or
    // FMPT line.
    base.SetFlags(~0u, false);
    base.SetFlags(flags, true);
    SetText("\001MSGID: 1:2/3 abcdef01\rBody\r");
    // With false the old serial abcdef01 is kept and just the address in front of it changes, its
    // point included.
    base.SetFromAddress({2, 5020, 100, 5}, false);
    EXPECT_EQ(TextBytes(), "\001MSGID: 2:5020/100.5 abcdef01\rBody\r") << flags;
    EXPECT_TRUE(AtEnd());
  }

  // A fresh serial: eight lower-case hex digits, not the old one.
  SetText("\001MSGID: 1:2/3 abcdef01\rBody\r");
  base.SetFromAddress({2, 5020, 100, 0}, true);
  TStr255 line;
  ASSERT_TRUE(base.FindKludge("\001MSGID:", line));
  const std::string text = line.ToString();
  // The fixed part is 19 bytes: the \001, "MSGID:", a blank, the ten bytes of the address and
  // another blank. What follows is the serial.
  ASSERT_EQ(text.substr(0, 19), "\001MSGID: 2:5020/100 ");
  const std::string serial = text.substr(19);
  EXPECT_EQ(serial.size(), 8u);
  EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
  EXPECT_NE(serial, "abcdef01");
  EXPECT_EQ(TextBytes().substr(line.Length()), "\rBody\r");

  // Without a MSGID line the new one goes after the kludges.
  SetText("\001PID: x\rBody\r");
  base.SetFromAddress({2, 5020, 100, 0}, false);
  // 8 bytes of PID line and the 19 fixed bytes of the new one make 27. The comparison stops there
  // because the serial behind them is newly made.
  EXPECT_EQ(TextBytes().substr(0, 27), "\001PID: x\r\001MSGID: 2:5020/100 ");
}

TEST_F(TextTest, SetFromAddressOnNetmailWritesIntlAndFmpt) {
  base.SetBaseType(0);
  SetText("\001INTL 2:5020/100 1:1/1\r\001MSGID: 1:1/1 0000abcd\rBody\r");
  // On a base of type 0 the sender is stored in three places: the second address of INTL, the
  // MSGID and, for the point, FMPT. INTL keeps its receiver, and the new FMPT line goes behind the
  // existing kludges. The three must agree, because a later kludge overrides an earlier one when
  // the address is read back.
  base.SetFromAddress({2, 5030, 200, 7}, false);
  EXPECT_EQ(TextBytes(), "\001INTL 2:5020/100 2:5030/200\r\001MSGID: 2:5030/200.7 0000abcd\r\001FMPT 7\rBody\r");
  EXPECT_TRUE(AtEnd());
  EXPECT_EQ(base.GetFromAddress(), (TAddress{2, 5030, 200, 7}));

  // A point of 0 removes the FMPT line.
  base.SetFromAddress({2, 5030, 200, 0}, false);
  EXPECT_EQ(TextBytes(), "\001INTL 2:5020/100 2:5030/200\r\001MSGID: 2:5030/200 0000abcd\rBody\r");
}

TEST_F(TextTest, SetToAddressOnlyOnNetmail) {
  const std::string text = "\001MSGID: 2:5030/200 0000abcd\rBody\r";
  base.SetBaseType(1);
  SetText(text);
  base.SetToAddress({2, 5020, 100, 3});
  EXPECT_EQ(TextBytes(), text);

  base.SetBaseType(0);
  // The text from the type 1 part is still loaded and has no INTL line. The new one needs a sender
  // as well, and gets 2:5030/200, the address in the MSGID. The first 28 bytes, the MSGID line and
  // its CR, stay as they are.
  base.SetToAddress({2, 5020, 100, 3});
  EXPECT_EQ(TextBytes(), text.substr(0, 28) + "\001INTL 2:5020/100 2:5030/200\r\001TOPT 3\rBody\r");
  EXPECT_TRUE(AtEnd());
  // A receiver point of 0 takes the TOPT line out again, as a sender point of 0 does with FMPT.
  base.SetToAddress({2, 5020, 100, 0});
  EXPECT_EQ(TextBytes(), text.substr(0, 28) + "\001INTL 2:5020/100 2:5030/200\rBody\r");

  base.SetFromAndToAddress({1, 1, 1, 0}, {3, 3, 3, 0}, false);
  TAddress from;
  TAddress to;
  base.GetFromAndToAddress(from, to);
  EXPECT_EQ(from, (TAddress{1, 1, 1, 0}));
  EXPECT_EQ(to, (TAddress{3, 3, 3, 0}));
}

// --- the origin line -------------------------------------------------------

TEST_F(TextTest, OriginLineIsAtMost79BytesAndKeepsTheAddress) {
  SetText("Body\r");
  base.SetTextPos(5);
  base.WriteOrigin({2, 5020, 100, 0}, std::string(100, 't'));
  const std::string origin = TextBytes().substr(5);
  ASSERT_EQ(origin.size(), 80u);  // the line and its CR
  EXPECT_EQ(origin.substr(0, 11), " * Origin: ");
  // The prefix takes 11 bytes and " (2:5020/100)" takes 13, which leaves 79 - 11 - 13 = 55 for the
  // text. The other 45 t's are dropped.
  EXPECT_EQ(origin.substr(11, 55), std::string(55, 't'));
  EXPECT_EQ(origin.substr(66), " (2:5020/100)\r");
  EXPECT_TRUE(AtEnd());

  SetText("");
  // A point other than 0 is written after the node, while the address above, with point 0, shows
  // none.
  base.WriteOrigin({2, 5020, 100, 1}, "Short");
  EXPECT_EQ(TextBytes(), " * Origin: Short (2:5020/100.1)\r");

  // The longest address there is: the text gives way, the address does not.
  SetText("");
  // Four numbers of 11 characters, three separators, two brackets and a blank make 50 bytes. With
  // the 11 of the prefix, 79 - 61 = 18 are left for the text.
  base.WriteOrigin({-2000000000, -2000000000, -2000000000, -2000000000}, std::string(100, 't'));
  EXPECT_EQ(TextBytes(), " * Origin: " + std::string(18, 't') + " (-2000000000:-2000000000/-2000000000.-2000000000)\r");
}

// --- no open message -------------------------------------------------------

TEST_F(TextTest, WithoutTextEveryOperationWorksOnAnEmptyText) {
  ASSERT_EQ(base.GetTextStream(), nullptr);
  // Type 0 sends the address setters below through their netmail part as well, with INTL, FMPT and
  // TOPT.
  base.SetBaseType(0);
  char buffer[8] = "garbage";
  base.ReadLineZ(buffer, sizeof buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(base.ReadLine(), "");
  EXPECT_TRUE(base.EndOfText());
  EXPECT_EQ(base.GetTextSize(), 0);
  EXPECT_EQ(base.GetTextPos(), 0);
  EXPECT_EQ(base.GetBodyStart(), 0);
  // Starts non-empty to prove that a failed search clears it.
  TStr255 line = "old";
  EXPECT_FALSE(base.FindKludge("\001MSGID:", line));
  EXPECT_TRUE(line.Empty());
  // Refilled because an earlier call has already put a NUL in the first byte. The 8 includes the
  // literal's terminator and fills the buffer exactly.
  std::memcpy(buffer, "garbage", 8);
  EXPECT_FALSE(base.FindKludgeZ("\001", buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(base.GetFromAddress(), TAddress{});
  EXPECT_EQ(base.GetToAddress(), TAddress{});
  std::memcpy(buffer, "garbage", 8);
  base.ReadText(buffer, sizeof buffer);
  // With nothing to read the whole buffer is zeroed. Building the string with an explicit length
  // compares all 8 bytes instead of stopping at the first NUL.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));

  base.WriteLine("x");
  base.WriteLineZ("x");
  base.WriteText("x", 1);
  base.SetTextPos(5);
  base.TruncateText();
  base.SetKludge("\001A", "\001A 1");
  base.DeleteKludge("\001A");
  base.AddKludge("\001A 1");
  base.SetFromAndToAddress({2, 5020, 100, 1}, {2, 5030, 200, 2}, true);
  base.WriteOrigin({2, 5020, 100, 0}, "text");
  // The writing calls above must be dropped quietly: none of them may create a stream, or a later
  // check for an open message would be misled.
  EXPECT_EQ(base.GetTextStream(), nullptr);
  EXPECT_EQ(base.GetTextSize(), 0);
}

}  // namespace
