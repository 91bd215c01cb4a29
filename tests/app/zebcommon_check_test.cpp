// The check of one area against stand-in bases: the identifier it opens,
// the count after the last-read mark, the error and exception states and
// when the popup box is told that its lines are stale.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "core/zebcommon.h"
#include "stubbase.h"
#include "testsupport.h"

namespace {

// A base with a given set of message numbers and a last-read mark, and a
// place to make it fail.
struct TFakeSetup {
  std::set<int32_t> Numbers;
  int32_t Mark = 0;
  bool OpenFails = false;
  bool ThrowInCount = false;
  int32_t OpenErrorCode = errJamNoHeaderFile;  // of a failed open
  int Unsettled = 0;                           // counts a writer comes between, one less each
};

std::map<std::string, TFakeSetup> fakeBases;
std::vector<std::string> openedIds;
int liveBases = 0;
int closedBases = 0;

class TFakeBase final : public TStubBase {
 public:
  explicit TFakeBase(TFakeSetup& setup) : setup_(setup), live_(setup) { ++liveBases; }
  ~TFakeBase() override { --liveBases; }

  bool Open(const TStr255&) override {
    if (setup_.OpenFails) SetError(setup_.OpenErrorCode);
    return !setup_.OpenFails;
  }
  bool ChangedSinceOpen() override { return live_.Unsettled > 0 && live_.Unsettled-- > 0; }
  void Close() override { ++closedBases; }
  int32_t GetLastRead(int32_t user) override {
    if (setup_.ThrowInCount) throw std::runtime_error("broken");
    return user == 0 ? setup_.Mark : 0;
  }
  void Seek(int32_t n) override {
    auto it = setup_.Numbers.lower_bound(n);
    current_ = it == setup_.Numbers.end() ? 0 : *it;
  }
  void SeekNext() override { Seek(current_ + 1); }
  bool SeekFound() override { return current_ != 0; }
  int32_t GetCurrent() override { return current_; }

 private:
  TFakeSetup setup_;
  TFakeSetup& live_;
  int32_t current_ = 0;
};

bool FakeOpener(TMessageBasePtr& base, const TStr255& id) {
  base.reset();
  openedIds.push_back(id.ToString());
  auto it = fakeBases.find(id.ToString());
  if (it == fakeBases.end()) return false;
  base = std::make_unique<TFakeBase>(it->second);
  if (!base->Open(id.Sub(1))) {
    OpenError = base->GetError();
    base.reset();
    return false;
  }
  return true;
}

bool ThrowingOpener(TMessageBasePtr&, const TStr255&) { throw std::bad_alloc(); }

class CheckAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommonState();
    fakeBases.clear();
    openedIds.clear();
    liveBases = 0;
    closedBases = 0;
    Core().Opener = FakeOpener;
  }
  void TearDown() override {
    Core().Opener = OpenBaseToCount;
    EXPECT_EQ(liveBases, 0) << "a base object outlived its check";
  }

  // Checks area once with a fresh changed flag; returns whether it was raised.
  bool CheckOnce(TArea& area) {
    ClearChanged();
    CheckArea(area);
    return IsChanged();
  }
};

struct IdCase {
  TBaseType type;
  const char* path;
  const char* id;
};

TEST_F(CheckAreaTest, BuildsTheBaseIdentifierFromTypeAndPath) {
  const IdCase cases[] = {
      {btSquish, "/fido/area.sqd", "S/fido/area"},
      {btSquish, "/fido/area", "S/fido/area"},
      {btSquish, "/fido.old/area", "S/fido.old/area"},
      {btSquish, "/fido/area.", "S/fido/area"},
      {btSquish, "area.SQD", "Sarea"},
      {btSquish, "C:\\FIDO\\AREA.SQD", "SC:\\FIDO\\AREA"},  // no meaning for backslashes here
      {btJam, "/jam/area.jdt", "J/jam/area"},
      {btJam, "/jam/v1.2/area.jhr", "J/jam/v1.2/area"},
      {btJam, "/jam/v1.2/area", "J/jam/v1.2/area"},
      {btMSG, "/netmail/12.msg", "F/netmail/"},
      {btMSG, "/NetMail/12.MsG", "F/NetMail/"},
      {btMSG, "/NETMAIL", "F/NETMAIL"},
      {btMSG, "/netmail/", "F/netmail/"},
      {btMSG, "12.msg", "F"},
      {btMSG, "msg", "Fmsg"},
      {btMSG, "/fido/area.msgs", "F/fido/area.msgs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AreaBaseId(TArea("X", c.type, c.path)), c.id) << c.path;
  }
  // The letter and a 255-byte path do not fit; the identifier is cut.
  const std::string longPath(255, 'a');
  EXPECT_EQ(AreaBaseId(TArea("X", btMSG, longPath)).ToString(), "F" + longPath.substr(0, 254));
}

struct CountCase {
  std::set<int32_t> numbers;
  int32_t mark;
  int32_t count;
};

TEST_F(CheckAreaTest, CountsTheMessagesAboveTheLastReadMark) {
  const CountCase cases[] = {
      {{1, 2, 3, 4, 5}, 0, 5},
      {{1, 2, 3, 4, 5}, 3, 2},
      {{1, 2, 3, 4, 5}, 5, 0},
      {{1, 2, 3, 4, 5}, 9, 0},
      {{1, 2, 4, 5}, 3, 2},  // the mark names a deleted message
      {{}, 0, 0},
      {{7, 100, 2000}, 99, 2},
      {{1, 2, 3}, -4, 3},
  };
  for (const auto& c : cases) {
    fakeBases["S/b"] = {c.numbers, c.mark};
    TArea area("B", btSquish, "/b.sqd");
    ResetTotal();
    CheckArea(area);
    EXPECT_EQ(area.NewCount, c.count) << "mark " << c.mark;
    EXPECT_EQ(GetTotal(), c.count);
  }
  EXPECT_EQ(closedBases, 8);
}

// A base none of whose files exist yet is one the tosser has still to
// make: no error, and counted once it is there.
TEST_F(CheckAreaTest, AMissingBaseIsNotMadeYetAndRaisesTheChangeOnce) {
  testsupport::TTempDir dir;
  const std::string stem = dir.File("gone");
  const std::string id = "J" + stem;
  TArea area("GONE", btJam, TStr255(stem + ".jhr"));
  AddToTotal(4);
  EXPECT_TRUE(CheckOnce(area));  // 0 -> no base yet
  EXPECT_EQ(area.NewCount, kCountNoBase);
  EXPECT_FALSE(CheckOnce(area));  // still missing
  EXPECT_EQ(area.NewCount, kCountNoBase);
  EXPECT_FALSE(NeedsRetry(area));
  EXPECT_EQ(GetTotal(), 4);  // adds nothing
  EXPECT_EQ(openedIds, (std::vector<std::string>{id, id}));

  fakeBases[id] = {{1, 2, 3}, 1};  // the files appear
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, 2);
  EXPECT_FALSE(CheckOnce(area));  // unchanged count
  fakeBases[id].Mark = 3;
  EXPECT_TRUE(CheckOnce(area));  // the count went down
  EXPECT_EQ(area.NewCount, 0);

  // A base with files that will not open is an error.
  testsupport::WriteFileBytes(stem + ".jhr", "");
  fakeBases[id].OpenFails = true;
  fakeBases[id].OpenErrorCode = errJamOpenHeaderFile;
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, kCountError);
  EXPECT_TRUE(NeedsRetry(area));
}

// A writer that comes between the reads of a count makes the check count
// again; one that never stops, or holds the base locked, leaves the last
// good count as it was, marked stale, or "busy" on a first count; never an
// error, and never a change of the count.
TEST_F(CheckAreaTest, AWriterAtWorkKeepsTheLastGoodCountOrReadsBusy) {
  TArea area("W", btJam, "/jam/w.jhr");
  fakeBases["J/jam/w"] = {{1, 2, 3}, 1};
  fakeBases["J/jam/w"].Unsettled = kCountTries;
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, kCountBusy);
  EXPECT_FALSE(area.Stale);
  EXPECT_TRUE(NeedsRetry(area));
  EXPECT_FALSE(IsFailedCount(area.NewCount));
  EXPECT_EQ(openedIds.size(), static_cast<size_t>(kCountTries));
  EXPECT_EQ(GetTotal(), 0);

  openedIds.clear();
  fakeBases["J/jam/w"].Unsettled = 1;  // one count is taken again
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, 2);
  EXPECT_EQ(openedIds.size(), 2u);
  EXPECT_FALSE(NeedsRetry(area));

  struct TCase {
    const char* name;
    bool openFails;
    int unsettled;
  };
  for (const TCase& c :
       {TCase{"changed under every count", false, kCountTries}, TCase{"held locked (the open gave up)", true, 0}}) {
    SCOPED_TRACE(c.name);
    fakeBases["J/jam/w"].Numbers = {1, 2, 3, 4};
    fakeBases["J/jam/w"].OpenFails = c.openFails;
    fakeBases["J/jam/w"].OpenErrorCode = errJamBusy;
    fakeBases["J/jam/w"].Unsettled = c.unsettled;
    ResetTotal();
    EXPECT_FALSE(CheckOnce(area));
    EXPECT_EQ(area.NewCount, 2);
    EXPECT_TRUE(area.Stale);
    EXPECT_TRUE(NeedsRetry(area));
    EXPECT_EQ(GetTotal(), 2);
  }

  fakeBases["J/jam/w"].OpenFails = false;  // the writer is done
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, 3);
  EXPECT_FALSE(area.Stale);
}

TEST_F(CheckAreaTest, AnExceptionIsCaughtRecordedAndTheBaseFreed) {
  fakeBases["F/m/"] = {{1, 2}, 0, false, true};
  TArea area("THROWS", btMSG, "/m/1.msg");
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, -2);
  EXPECT_FALSE(CheckOnce(area));
  EXPECT_EQ(GetTotal(), 0);
  EXPECT_EQ(liveBases, 0);

  fakeBases["F/m/"].ThrowInCount = false;  // mended: back to a count
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, 2);

  Core().Opener = ThrowingOpener;  // even the opener may throw
  EXPECT_TRUE(CheckOnce(area));
  EXPECT_EQ(area.NewCount, -2);
}

// A base whose walk does not move forward is counted as far as it went and
// does not hang the scanner.
class TStuckBase final : public TStubBase {
 public:
  bool Open(const TStr255&) override { return true; }
  void Close() override {}
  int32_t GetLastRead(int32_t) override { return 0; }
  void Seek(int32_t) override { current_ = 4; }
  void SeekNext() override { current_ = current_ == 4 ? 6 : 2; }
  bool SeekFound() override { return true; }
  int32_t GetCurrent() override { return current_; }

 private:
  int32_t current_ = 0;
};

TEST_F(CheckAreaTest, AWalkThatGoesBackwardsEnds) {
  TStuckBase base;
  EXPECT_EQ(CountNewMessages(base), 2);
}

}  // namespace
