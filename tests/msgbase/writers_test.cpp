// Writers of Squish and JAM bases beside other programs: a reader holds
// no lock once it is open, a writer waits for the writers' lock only so
// long and then changes nothing, and a Squish writer places a new entry
// right when another writer left the index in a state of its own (a
// reservation, a leftover of a writer that was stopped, a header that
// counts wrong).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twGexjam.h"
#include "twGexsq.h"

using namespace testsupport;

namespace {

// Offsets in the Squish base header.
constexpr size_t kCount = 4;
constexpr size_t kHighest = 8;
constexpr size_t kNextUid = 20;

// Another process that holds a write lock on byte 0 of a file, as the
// tossers of this platform do while they change a base, until released.
class TLockHolder {
 public:
  explicit TLockHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'L' : 'F';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char ok = 'F';
    if (read(ready[0], &ok, 1) != 1) ok = 'F';
    close(ready[0]);
    locked_ = ok == 'L';
  }
  ~TLockHolder() { Release(); }
  bool Locked() const { return locked_; }
  void Release() {
    if (releaseFd_ >= 0) close(releaseFd_);
    releaseFd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool locked_ = false;
};

// True when another process can take the tossers' write lock on byte 0.
bool OthersCanLock(const std::string& path) {
  TLockHolder holder(path);
  return holder.Locked();
}

struct TFormat {
  const char* name;
  std::function<std::unique_ptr<TMessageBase>()> make;
  const char* lockedFile;  // the file whose byte 0 writers lock
  int32_t busy;
};

void PrintTo(const TFormat& f, std::ostream* os) { *os << f.name; }

const TFormat kFormats[] = {
    {"Squish", [] { return std::unique_ptr<TMessageBase>(new TSquishBase); }, ".sqd", errSqBusy},
    {"Jam", [] { return std::unique_ptr<TMessageBase>(new TJamBase); }, ".jhr", errJamBusy},
};

void SetLockWait(TMessageBase& b, int32_t ms) {
  if (auto* sq = dynamic_cast<TSquishBase*>(&b)) sq->SetLockWait(ms);
  if (auto* jam = dynamic_cast<TJamBase*>(&b)) jam->SetLockWait(ms);
}

bool Post(TMessageBase& b, const std::string& subject) {
  b.CreateMessage();
  b.SetFrom("Writer");
  b.SetTo("All");
  b.SetSubject(TStr255(subject));
  b.WriteLineZ("Body line");
  return b.WriteMessage();
}

class WriterLockTest : public ::testing::TestWithParam<TFormat> {
 protected:
  TTempDir dir;
  std::string base = dir.File("area");

  void SetUp() override {
    auto b = GetParam().make();
    WriteMessages(*b, base, 3);
  }
};

}  // namespace

TEST_P(WriterLockTest, AnOpenReaderHoldsNobodyUp) {
  auto reader = GetParam().make();
  ASSERT_TRUE(reader->Open(TStr255(base)));
  EXPECT_TRUE(OthersCanLock(base + GetParam().lockedFile));
  // A writer beside it, in this very process, gets its lock too.
  auto writer = GetParam().make();
  ASSERT_TRUE(writer->Open(TStr255(base)));
  SetLockWait(*writer, 50);
  EXPECT_TRUE(Post(*writer, "Beside a reader")) << writer->GetError();
  writer->Close();
  // The reader goes on with the base as it opened it.
  EXPECT_EQ(WalkIds(*reader), (std::vector<int32_t>{1, 2, 3}));
}

TEST_P(WriterLockTest, AWriterGivesUpOnAHeldLockAndChangesNothing) {
  auto writer = GetParam().make();
  ASSERT_TRUE(writer->Open(TStr255(base)));
  SetLockWait(*writer, 50);
  const auto before = FolderSnapshot(dir.Path());
  TLockHolder tosser(base + GetParam().lockedFile);
  ASSERT_TRUE(tosser.Locked());
  EXPECT_FALSE(Post(*writer, "While locked"));
  EXPECT_EQ(writer->GetError(), GetParam().busy);
  EXPECT_EQ(FolderSnapshot(dir.Path()), before);
  // Once the lock is free the same message goes in.
  tosser.Release();
  EXPECT_TRUE(writer->WriteMessage()) << writer->GetError();
  writer->Close();
  auto reader = GetParam().make();
  ASSERT_TRUE(reader->Open(TStr255(base)));
  EXPECT_EQ(reader->GetCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterLockTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// --- where a new Squish entry goes ---------------------------------------------

namespace {

struct TPlacementCase {
  const char* name;
  // Changes a base of three messages (ids 1 to 3) into the state to meet.
  std::function<void(const std::string& base, const std::string& headerOfTwo)> poke;
  std::vector<int32_t> ids;  // the ids a walk finds after one more message
  uint32_t count;            // the header's count then
  int32_t error;             // or the error the write fails with (nothing changed)
};

void PrintTo(const TPlacementCase& c, std::ostream* os) { *os << c.name; }

std::string Entry(uint32_t offset, uint32_t uid, uint32_t hash) {
  std::string e(12, '\0');
  PutU32(e, 0, offset);
  PutU32(e, 4, uid);
  PutU32(e, 8, hash);
  return e;
}

void SetHeader(const std::string& base, size_t offset, uint32_t value) {
  std::string sqd = ReadFileBytes(base + ".sqd");
  PutU32(sqd, offset, value);
  WriteFileBytes(base + ".sqd", sqd);
}

const TPlacementCase kPlacements[] = {
    // A writer stopped after the third message's entry, before the header
    // that counts it: the whole message is taken into the count.
    {"LeftoverOfAStoppedWriterIsCounted",
     [](const std::string& b, const std::string& headerOfTwo) {
       std::string sqd = ReadFileBytes(b + ".sqd");
       sqd.replace(0, 256, headerOfTwo);
       WriteFileBytes(b + ".sqd", sqd);
     },
     {1, 2, 3, 4},
     4,
     0},
    // The same, but its frame never became a message frame: the entry is
    // written over, and its id is not handed out again.
    {"LeftoverWithoutItsFrameIsWrittenOverWithANewId",
     [](const std::string& b, const std::string& headerOfTwo) {
       std::string sqd = ReadFileBytes(b + ".sqd");
       const uint32_t frame = GetU32(ReadFileBytes(b + ".sqi"), 24);
       sqd.replace(0, 256, headerOfTwo);
       PutU32(sqd, frame, 0);  // no frame id
       WriteFileBytes(b + ".sqd", sqd);
     },
     {1, 2, 4},
     3,
     0},
    // Another writer's reservation inside the count (stopped before it
    // stored its message): the new entry goes after it, with an id above it.
    {"ReservationInsideTheCountIsKept",
     [](const std::string& b, const std::string&) {
       WriteFileBytes(b + ".sqi", ReadFileBytes(b + ".sqi") + Entry(0, 4, 0xFFFFFFFF));
       SetHeader(b, kCount, 4);
       SetHeader(b, kHighest, 4);
       SetHeader(b, kNextUid, 5);
     },
     {1, 2, 3, 5},
     5,
     0},
    // Fillers a kill left at the end of the index are taken.
    {"FillersPastTheCountAreTaken",
     [](const std::string& b, const std::string&) {
       WriteFileBytes(b + ".sqi",
                      ReadFileBytes(b + ".sqi") + Entry(0, 0xFFFFFFFF, 0xFFFFFFFF) + Entry(0, 0xFFFFFFFF, 0xFFFFFFFF));
     },
     {1, 2, 3, 4},
     4,
     0},
    // A header that counts two of three messages, its other fields
    // current: the third is no leftover, and a new entry would go over it.
    {"HeaderUndercountingByOneNeedsRepair",
     [](const std::string& b, const std::string&) {
       SetHeader(b, kCount, 2);
       SetHeader(b, kHighest, 2);
     },
     {},
     0,
     errSqNeedsRepair},
    // A header that counts one of three messages: a new entry would go
    // over the second.
    {"HeaderUndercountingLiveEntriesNeedsRepair",
     [](const std::string& b, const std::string&) {
       SetHeader(b, kCount, 1);
       SetHeader(b, kHighest, 1);
     },
     {},
     0,
     errSqNeedsRepair},
    {"HeaderCountingMoreThanTheIndexNeedsRepair",
     [](const std::string& b, const std::string&) { SetHeader(b, kCount, 7); },
     {},
     0,
     errSqNeedsRepair},
};

class SquishPlacementTest : public ::testing::TestWithParam<TPlacementCase> {
 protected:
  TTempDir dir;
  std::string base = dir.File("area");
};

}  // namespace

TEST_P(SquishPlacementTest, NewEntryGoesWhereNoLiveEntryIs) {
  std::string headerOfTwo;
  {
    TSquishBase b;
    WriteMessages(b, base, 2);
    headerOfTwo = ReadFileBytes(base + ".sqd").substr(0, 256);
    ASSERT_TRUE(b.Open(TStr255(base)));
    ASSERT_TRUE(Post(b, "Message 3"));
  }
  GetParam().poke(base, headerOfTwo);
  const auto before = FolderSnapshot(dir.Path());
  TSquishBase b;
  ASSERT_TRUE(b.Open(TStr255(base)));
  b.SetLockWait(50);
  if (GetParam().error != 0) {
    EXPECT_FALSE(Post(b, "New"));
    EXPECT_EQ(b.GetError(), GetParam().error);
    b.Close();
    EXPECT_EQ(FolderSnapshot(dir.Path()), before);
    return;
  }
  ASSERT_TRUE(Post(b, "New")) << b.GetError();
  EXPECT_EQ(b.GetCurrent(), GetParam().ids.back());
  b.Close();
  ASSERT_TRUE(b.Open(TStr255(base)));
  EXPECT_EQ(WalkIds(b), GetParam().ids);
  EXPECT_EQ(GetU32(ReadFileBytes(base + ".sqd"), kCount), GetParam().count);
  EXPECT_EQ(GetU32(ReadFileBytes(base + ".sqd"), kNextUid), static_cast<uint32_t>(GetParam().ids.back() + 1));
  b.Seek(GetParam().ids.back());
  ASSERT_TRUE(b.OpenMessageHeader());
  EXPECT_EQ(b.GetSubject(), "New");
}

INSTANTIATE_TEST_SUITE_P(States, SquishPlacementTest, ::testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });
