// TMessageBase: a fresh object's state, navigation by number over a tiny
// descendant whose messages are a set of numbers, kind flags, sticky error
// codes, ownership of the text stream and StampDates.

#include "twGex.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "stubbase.h"

namespace {

// Messages are exactly the numbers in the set; GetHighest is the largest.
// Open fails for the path "bad" with a Squish code, as a format would.
class TSetBase final : public TStubBase {
 public:
  explicit TSetBase(std::set<int32_t> numbers) : numbers_(std::move(numbers)) {}

  // Touches no file, so navigation and error handling can be tested without a message base on
  // disk. The failing path returns before SetPath and SetOpened, which leaves the object closed
  // with its former path while the error code is already set.
  bool Open(const TStr255& path) override {
    if (path == "bad") {
      SetError(errSqNoDataFile);
      return false;
    }
    SetPath(path);
    SetOpened(true);
    return true;
  }
  // Counts its calls so that a test can bound how many numbers a search probes, not just check
  // where the search ends.
  bool MessageExists(int32_t number) override {
    ++existsCalls;
    return numbers_.count(number) != 0;
  }
  // The set is ordered, so its last element is the largest number. The empty case must be caught
  // first, since rbegin() of an empty set has nothing to point at; 0 then stands for no messages.
  int32_t GetHighest() override { return numbers_.empty() ? 0 : *numbers_.rbegin(); }
  // Both date setters append their name to one shared list, which lets a test see the order of the
  // calls as well as the values passed.
  void SetWrittenDate(const TMsgDateTime& when) override {
    calls.push_back("written");
    written = when;
  }
  void SetArrivedDate(const TMsgDateTime& when) override {
    calls.push_back("arrived");
    arrived = when;
  }

  int64_t existsCalls = 0;
  std::vector<std::string> calls;
  TMsgDateTime written;
  TMsgDateTime arrived;

 private:
  std::set<int32_t> numbers_;
};

// A stream that only reports its destruction.
class TWatchedStream final : public TByteStream {
 public:
  // The stream keeps a bare pointer to the caller's flag and writes to it when destroyed, so the
  // flag must outlive the stream. Tests therefore declare the flag before the base that will own
  // the stream.
  explicit TWatchedStream(bool* destroyed) : TByteStream("watched", smRead), destroyed_(destroyed) {}
  ~TWatchedStream() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

TEST(TMessageBaseTest, FreshObjectIsClosedWithNothingSelected) {
  TStubBase base;
  EXPECT_EQ(base.GetCurrent(), 0);
  EXPECT_FALSE(base.SeekFound());
  EXPECT_FALSE(base.IsOpened());
  EXPECT_EQ(base.GetError(), 0);
  EXPECT_EQ(base.GetTextStream(), nullptr);
  EXPECT_EQ(base.GetFlags(), 0u);
  EXPECT_TRUE(base.GetPath().Empty());
  EXPECT_FALSE(base.IsRead());
}

enum class TOp { Seek, Next, Prev };

// One navigation step and its result. An expected value of 0 means that nothing is selected
// afterwards, and the test derives the wanted SeekFound() from it.
struct TNavCase {
  const char* name;
  int32_t start;  // Current before the operation
  TOp op;
  int32_t arg;  // for Seek
  int32_t expected;
};

// GoogleTest finds this by argument lookup and prints the case name on failure instead of the raw
// bytes of the struct.
void PrintTo(const TNavCase& c, std::ostream* os) { *os << c.name; }

class NavigationTest : public ::testing::TestWithParam<TNavCase> {};

TEST_P(NavigationTest, OnMessages3And5And9) {
  const TNavCase& c = GetParam();
  TSetBase base({3, 5, 9});
  // SetCurrent places the start without searching, so it may be a number that no message has, such
  // as 6 or 50, or even a negative one. The operation under test has to cope with it.
  base.SetCurrent(c.start);
  switch (c.op) {
    case TOp::Seek:
      base.Seek(c.arg);
      break;
    case TOp::Next:
      base.SeekNext();
      break;
    case TOp::Prev:
      base.SeekPrev();
      break;
  }
  EXPECT_EQ(base.GetCurrent(), c.expected);
  EXPECT_EQ(base.SeekFound(), c.expected != 0);
  // Extreme start values must not walk through billions of numbers.
  EXPECT_LT(base.existsCalls, 20);
}

// With messages 3, 5 and 9, seeking 4 lands on 5 because a gap is left upwards, and seeking 10
// gives 0. Going back from 50 or INT32_MAX must start at the highest message and give 9. INT32_MAX
// and INT32_MIN also catch a search that adds or subtracts 1 before checking the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationTest,
    ::testing::Values(
        TNavCase{"SeekExisting", 0, TOp::Seek, 5, 5}, TNavCase{"SeekGapGoesUp", 0, TOp::Seek, 4, 5},
        TNavCase{"SeekAboveHighest", 0, TOp::Seek, 10, 0}, TNavCase{"SeekZeroIsFirst", 9, TOp::Seek, 0, 3},
        TNavCase{"SeekOneIsFirst", 9, TOp::Seek, 1, 3}, TNavCase{"SeekNegativeIsFirst", 0, TOp::Seek, -7, 3},
        TNavCase{"SeekMinimumIsFirst", 0, TOp::Seek, INT32_MIN, 3}, TNavCase{"SeekMaximum", 0, TOp::Seek, INT32_MAX, 0},
        TNavCase{"NextFromNoneIsFirst", 0, TOp::Next, 0, 3}, TNavCase{"NextSkipsGap", 5, TOp::Next, 0, 9},
        TNavCase{"NextFromLastIsNone", 9, TOp::Next, 0, 0}, TNavCase{"NextFromGapNumber", 6, TOp::Next, 0, 9},
        TNavCase{"NextFromMaximumIsNone", INT32_MAX, TOp::Next, 0, 0},
        TNavCase{"NextFromNegativeIsFirst", INT32_MIN, TOp::Next, 0, 3},
        TNavCase{"PrevFromFirstIsNone", 3, TOp::Prev, 0, 0}, TNavCase{"PrevSkipsGap", 9, TOp::Prev, 0, 5},
        TNavCase{"PrevFromNoneIsNone", 0, TOp::Prev, 0, 0}, TNavCase{"PrevFromAboveHighest", 50, TOp::Prev, 0, 9},
        TNavCase{"PrevFromMaximum", INT32_MAX, TOp::Prev, 0, 9},
        TNavCase{"PrevFromMinimumIsNone", INT32_MIN, TOp::Prev, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TMessageBaseTest, EmptyBaseSelectsNothing) {
  TSetBase base({});
  base.Seek(0);
  EXPECT_FALSE(base.SeekFound());
  base.SeekNext();
  EXPECT_EQ(base.GetCurrent(), 0);
  base.SeekPrev();
  EXPECT_EQ(base.GetCurrent(), 0);
  // With a highest number of 0 the range to search is empty, so none of the three operations may
  // probe even one number.
  EXPECT_EQ(base.existsCalls, 0);
}

TEST(TMessageBaseTest, WalkFromLastReadVisitsEveryLaterMessageOnce) {
  // The watcher's count: Seek(last read + 1), then SeekNext while found.
  TSetBase base({3, 5, 9});
  std::vector<int32_t> seen;
  // Seek(4) finds no message 4 and stops on 5, SeekNext goes to 9, and the next one selects
  // nothing and ends the loop. The result is 5 and 9, without the already read 3.
  for (base.Seek(4); base.SeekFound(); base.SeekNext()) seen.push_back(base.GetCurrent());
  EXPECT_EQ(seen, (std::vector<int32_t>{5, 9}));
  seen.clear();
  for (base.Seek(10); base.SeekFound(); base.SeekNext()) seen.push_back(base.GetCurrent());
  EXPECT_TRUE(seen.empty());
}

TEST(TMessageBaseTest, SetBaseTypeSetsExactlyOneKindOrNone) {
  struct {
    uint8_t kind;
    uint32_t flags;
  } const cases[] = {{0, kindNetmail}, {1, kindEchomail}, {2, kindLocal}, {3, 0}, {7, 0}, {255, 0}};
  for (const auto& c : cases) {
    TStubBase base;
    base.SetFlags(kindNetmail | kindEchomail | kindLocal, true);
    base.SetBaseType(c.kind);
    EXPECT_EQ(base.GetFlags(), c.flags) << "kind " << int(c.kind);
  }
  // Bits outside the three kinds are left alone.
  TStubBase base;
  base.SetFlags(0x80, true);
  base.SetBaseType(1);
  EXPECT_EQ(base.GetFlags(), 0x80u | kindEchomail);
}

TEST(TMessageBaseTest, TestFlagsNeedsEveryBitOfTheMask) {
  TStubBase base;
  EXPECT_TRUE(base.TestFlags(0));
  base.SetFlags(kindNetmail | kindLocal, true);
  EXPECT_TRUE(base.TestFlags(0));
  EXPECT_TRUE(base.TestFlags(kindNetmail));
  EXPECT_TRUE(base.TestFlags(kindNetmail | kindLocal));
  EXPECT_FALSE(base.TestFlags(kindNetmail | kindEchomail));
  base.SetFlags(kindNetmail, false);
  EXPECT_FALSE(base.TestFlags(kindNetmail));
  EXPECT_EQ(base.GetFlags(), kindLocal);
}

TEST(TMessageBaseTest, ErrorCodeStaysAfterLaterSuccess) {
  TSetBase base({1});
  EXPECT_FALSE(base.Open("bad"));
  EXPECT_EQ(base.GetError(), errSqNoDataFile);
  EXPECT_FALSE(base.IsOpened());
  // The second Open succeeds, yet the code of the first failure stays readable. A caller must
  // therefore judge success by the return value or IsOpened(), not by GetError() being 0.
  ASSERT_TRUE(base.Open("/tmp/good"));
  EXPECT_EQ(base.GetError(), errSqNoDataFile);
  EXPECT_TRUE(base.IsOpened());
  EXPECT_EQ(base.GetPath(), "/tmp/good");
  // Navigation and text work do not touch the code or the kind flags.
  base.SetBaseType(1);
  base.Seek(1);
  base.SetTextStream(NewMemStream(kTextBufferSize));
  base.WriteLine("x");
  EXPECT_EQ(base.GetError(), errSqNoDataFile);
  EXPECT_EQ(base.GetFlags(), kindEchomail);
}

TEST(TMessageBaseTest, TextStreamIsOwnedByTheObject) {
  bool firstGone = false;
  bool secondGone = false;
  {
    TStubBase base;
    base.SetTextStream(std::make_unique<TWatchedStream>(&firstGone));
    base.SetTextStream(std::make_unique<TWatchedStream>(&secondGone));
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    // Handing back the stream already held keeps it.
    base.SetTextStream(TStreamPtr(base.GetTextStream()));
    EXPECT_FALSE(secondGone);
    ASSERT_NE(base.GetTextStream(), nullptr);
  }
  EXPECT_TRUE(secondGone);  // the destructor destroyed it

  bool gone = false;
  TStubBase base;
  base.SetTextStream(std::make_unique<TWatchedStream>(&gone));
  base.SetTextStream(nullptr);
  EXPECT_TRUE(gone);
  EXPECT_EQ(base.GetTextStream(), nullptr);
}

TEST(TMessageBaseTest, StampDatesSetsWrittenThenArrivedToOneTime) {
  TSetBase base({});
  base.StampDates();
  EXPECT_EQ(base.calls, (std::vector<std::string>{"written", "arrived"}));
  // Both setters must get the same value. Reading the clock once for each could give two times
  // when a second ends between the calls.
  EXPECT_EQ(base.written, base.arrived);
  EXPECT_GE(base.written.year, 2020);
  EXPECT_GE(base.written.month, 1);
  EXPECT_LE(base.written.month, 12);
}

}  // namespace
