// A base opened to count: which files it opens, what a failed open reports,
// that a file which is not a regular file makes the area an error, that the
// count of each format agrees with the step-by-step walk, and that the JAM
// last-read file is read once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "forwardingstream.h"
#include "testsupport.h"
#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"
#include "twOpen.h"

using testsupport::PutU32;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;
using testsupport::WriteMessages;

namespace {

// Records every disk stream made, and how often each was read, through a
// stream that hands every call on to the real one.
struct TStreamLog {
  std::vector<std::string> Opened;
  std::map<std::string, int> Reads;
};
TStreamLog* activeLog = nullptr;
TNewDiskStreamFunc realDiskStream = nullptr;

class TLoggedStream final : public TForwardingStream {
 public:
  explicit TLoggedStream(TStreamPtr inner) : TForwardingStream(std::move(inner)) {}
  void Read(void* buffer, uint16_t count) override {
    ++activeLog->Reads[Suffix()];
    TForwardingStream::Read(buffer, count);
  }
  void ReadBlock(void* buffer, int32_t count) override {
    ++activeLog->Reads[Suffix()];
    TForwardingStream::ReadBlock(buffer, count);
  }

 private:
  std::string Suffix() const { return Name.ToString().substr(Name.ToString().rfind('.') + 1); }
};

TStreamPtr LoggedDiskStream(const TStr255& name, int32_t mode) {
  TStreamPtr inner = realDiskStream(name, mode);
  if (inner->Status == 0) activeLog->Opened.push_back(name.ToString().substr(name.ToString().rfind('.') + 1));
  return std::make_unique<TLoggedStream>(std::move(inner));
}

class TLogStreams {
 public:
  explicit TLogStreams(TStreamLog& log) {
    activeLog = &log;
    realDiskStream = NewDiskStream;
    NewDiskStream = LoggedDiskStream;
  }
  ~TLogStreams() {
    NewDiskStream = realDiskStream;
    activeLog = nullptr;
  }
};

std::string Stem(TTempDir& dir) { return dir.File("area"); }

TEST(OpenToCount, OpensOnlyTheFilesACountReads) {
  TTempDir dir;
  {
    TSquishBase sq;
    WriteMessages(sq, Stem(dir), 3);
    TSquishBase marks;
    ASSERT_TRUE(marks.Open(TStr255(Stem(dir))));
    marks.SetLastRead(0, 1);
  }
  TStreamLog log;
  {
    TLogStreams logging(log);
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBaseToCount(base, TStr255("S" + Stem(dir))));
    EXPECT_EQ(CountNewMessages(*base), 2);
    CloseBase(base);
  }
  EXPECT_EQ(log.Opened, (std::vector<std::string>{"sqi", "sql"}));

  TTempDir jamDir;
  {
    TJamBase jam;
    WriteMessages(jam, Stem(jamDir), 3);
    TJamBase marks;
    ASSERT_TRUE(marks.Open(TStr255(Stem(jamDir))));
    marks.SetLastRead(0, 1);
  }
  TStreamLog jamLog;
  {
    TLogStreams logging(jamLog);
    TMessageBasePtr base;
    ASSERT_TRUE(OpenBaseToCount(base, TStr255("J" + Stem(jamDir))));
    EXPECT_EQ(CountNewMessages(*base), 2);
    // Nothing a count-open base holds can be written.
    base->Seek(3);
    EXPECT_FALSE(base->KillMessage());
    CloseBase(base);
  }
  EXPECT_EQ(jamLog.Opened, (std::vector<std::string>{"jhr", "jdx", "jlr"}));
  TJamBase check;
  ASSERT_TRUE(check.Open(TStr255(Stem(jamDir))));
  EXPECT_EQ(CountNewMessages(check), 2);
}

// A failed count-open reports as Open does; a missing file the count does
// not read no longer stops it, and a JAM count takes no lock, so no held
// file stops it either.
TEST(OpenToCount, FailuresReportAsOpenDoes) {
  struct TCase {
    const char* name;
    char format;
    std::vector<std::string> missing;
    std::vector<std::string> held;
    int32_t error;  // 0: the count opens
  };
  const TCase cases[] = {
      {"Squish, all there", 'S', {}, {}, 0},
      {"Squish, no data file", 'S', {"sqd"}, {}, 0},
      {"Squish, data file held", 'S', {}, {"sqd"}, 0},
      {"Squish, no index file", 'S', {"sqi"}, {}, errSqNoIndexFile},
      {"Squish, neither", 'S', {"sqd", "sqi"}, {}, errSqNoDataFile},
      {"Squish, index held", 'S', {}, {"sqi"}, errSqOpenIndexFile},
      {"JAM, no text file", 'J', {"jdt"}, {}, 0},
      {"JAM, text held", 'J', {}, {"jdt"}, 0},
      {"JAM, no index, no text file", 'J', {"jdx", "jdt"}, {}, errJamNoIndexFile},
      {"JAM, header held", 'J', {}, {"jhr"}, 0},
      {"JAM, index held", 'J', {}, {"jdx"}, 0},
      {"JAM, last-read file held", 'J', {}, {"jlr"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    if (c.format == 'S') {
      TSquishBase b;
      WriteMessages(b, Stem(dir), 2);
    } else {
      TJamBase b;
      WriteMessages(b, Stem(dir), 2);
      TJamBase marks;
      ASSERT_TRUE(marks.Open(TStr255(Stem(dir))));
      marks.SetLastRead(0, 0);
    }
    for (const std::string& e : c.missing) std::remove((Stem(dir) + "." + e).c_str());
    std::vector<TStreamPtr> held;
    for (const std::string& e : c.held)
      held.push_back(NewDiskStream(TStr255(Stem(dir) + "." + e), smReadWrite | smDenyAll));
    TMessageBasePtr base;
    EXPECT_EQ(OpenBaseToCount(base, TStr255(std::string(1, c.format) + Stem(dir))), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(CountNewMessages(*base), 2);
    } else {
      EXPECT_EQ(OpenError, c.error);
    }
  }
}

// Where a base file the count opens is a pipe or a device, the area is an
// error: never a hang, never a count of zeros.
TEST(OpenToCount, AFileThatIsNotARegularFileMakesTheAreaAnError) {
  struct TCase {
    const char* name;
    TBaseType type;
    const char* ext;
    const char* device;  // null: a named pipe
  };
  const TCase cases[] = {
      {"Squish index a pipe", btSquish, "sqi", nullptr},
      {"Squish index /dev/zero", btSquish, "sqi", "/dev/zero"},
      {"Squish index /dev/null", btSquish, "sqi", "/dev/null"},
      {"JAM header a pipe", btJam, "jhr", nullptr},
      {"JAM index /dev/zero", btJam, "jdx", "/dev/zero"},
      {"JAM index /dev/null", btJam, "jdx", "/dev/null"},
      {"JAM last-read file /dev/null", btJam, "jlr", "/dev/null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    if (c.type == btSquish) {
      TSquishBase b;
      WriteMessages(b, Stem(dir), 2);
    } else {
      TJamBase b;
      WriteMessages(b, Stem(dir), 2);
    }
    const std::string file = Stem(dir) + "." + c.ext;
    std::remove(file.c_str());
    if (c.device)
      ASSERT_EQ(::symlink(c.device, file.c_str()), 0);
    else
      ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    TArea area("AREA", c.type, TStr255(Stem(dir) + (c.type == btSquish ? ".sqd" : ".jhr")));
    CheckArea(area);
    EXPECT_EQ(area.NewCount, -1);
    // A full open refuses such a file as well.
    TMessageBasePtr base;
    EXPECT_FALSE(OpenBase(base, AreaBaseId(area)));
  }
}

// The count each format makes in one pass is the count of the walk, for
// marks below, on, between and above the messages, in a base with holes.
TEST(OpenToCount, CountAgreesWithTheWalk) {
  const int32_t marks[] = {-1, 0, 1, 2, 5, 6, 9, 10, 11, 1000};
  auto check = [&](TMessageBase& base) {
    for (int32_t mark : marks) {
      SCOPED_TRACE(mark);
      const int32_t walked = base.TMessageBase::CountAbove(mark);
      EXPECT_EQ(base.CountAbove(mark), walked);
    }
  };
  TTempDir dir;
  {
    TSquishBase sq;
    WriteMessages(sq, dir.File("sq"), 10);
    TJamBase jam;
    WriteMessages(jam, dir.File("jam"), 10);
    TFidoBase msg;
    WriteMessages(msg, dir.File("msg"), 10);
    for (TMessageBase* b : std::vector<TMessageBase*>{&sq, &jam, &msg}) {
      ASSERT_TRUE(b->Open(b == &sq    ? TStr255(dir.File("sq"))
                          : b == &jam ? TStr255(dir.File("jam"))
                                      : TStr255(dir.File("msg"))));
      for (int32_t n : {3, 6, 7}) {
        b->Seek(n);
        ASSERT_TRUE(b->KillMessage());
      }
      b->Close();
    }
  }
  for (const char* name : {"sq", "jam", "msg"}) {
    SCOPED_TRACE(name);
    TMessageBasePtr base;
    const char letter = name[0] == 's' ? 'S' : name[0] == 'j' ? 'J' : 'F';
    ASSERT_TRUE(OpenBaseToCount(base, TStr255(std::string(1, letter) + dir.File(name))));
    check(*base);
    EXPECT_EQ(base->CountAbove(0), 7);
    EXPECT_EQ(base->CountAbove(5), 3);
  }
  // A Squish index out of order (ids 1..4 as 1 3 2 4, a filler among them)
  // is searched as it stands.
  std::string index = ReadFileBytes(dir.File("sq.sqi"));
  ASSERT_GE(index.size(), 4u * 12);
  std::string entries[4];
  for (int i = 0; i < 4; ++i) entries[i] = index.substr(static_cast<size_t>(i) * 12, 12);
  index.replace(12, 12, entries[2]);
  index.replace(24, 12, entries[1]);
  PutU32(index, 36, 0);  // the fourth entry becomes a filler
  WriteFileBytes(dir.File("sq.sqi"), index);
  TMessageBasePtr base;
  ASSERT_TRUE(OpenBaseToCount(base, TStr255("S" + dir.File("sq"))));
  check(*base);
}

// With a user name that no record carries, the JAM mark is the first record
// of the user number, found in the same single read of the file.
TEST(OpenToCount, JamLastReadFileIsReadOnce) {
  TTempDir dir;
  {
    TJamBase jam;
    WriteMessages(jam, Stem(dir), 5);
  }
  // 256 records, exactly one read block, the user's at the end.
  std::string records(256 * 16, '\0');
  for (int i = 0; i < 256; ++i) {
    PutU32(records, static_cast<size_t>(i) * 16, 0x1000u + static_cast<uint32_t>(i));
    PutU32(records, static_cast<size_t>(i) * 16 + 4, 100u + static_cast<uint32_t>(i));
  }
  PutU32(records, 255 * 16 + 4, 7);
  PutU32(records, 255 * 16 + 12, 3);
  WriteFileBytes(Stem(dir) + ".jlr", records);
  TStreamLog log;
  TLogStreams logging(log);
  TJamBase jam;
  ASSERT_TRUE(jam.OpenToCount(TStr255(Stem(dir))));
  TLastReadUser user;
  user.Name = "Nobody Here";
  user.Number = 7;
  EXPECT_EQ(jam.GetUserLastRead(user), 3);
  EXPECT_EQ(log.Reads["jlr"], 1);
}

}  // namespace
