// Tests of the sharing bits of disk streams: between two streams of this
// process, and against a second process that locks byte 0 for writing the
// way Linux tossers do while they change a base.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testsupport.h"
#include "twComnD3.h"

using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

namespace {

auto RowName = [](const auto& info) { return "Row" + std::to_string(info.index); };

// The open kind of a mode word (smCreate, smReadWrite, smRead, smWrite).
constexpr int32_t OpenKind(int32_t mode) { return mode & 0xFF; }

// ---------------------------------------------------------------------------
// Two streams of one process

struct TPairCase {
  int32_t first;
  int32_t second;
  bool secondOpens;
};

class TwoStreamsTest : public ::testing::TestWithParam<TPairCase> {};

TEST_P(TwoStreamsTest, SecondOpenHonoursTheFirstStreamsSharing) {
  const TPairCase& c = GetParam();
  TTempDir tmp;
  const std::string path = tmp.File("area.sqd");
  WriteFileBytes(path, "data");
  TStreamPtr first = NewDiskStream(TStr255(path), c.first);
  ASSERT_EQ(first->Status, 0);
  {
    TStreamPtr second = NewDiskStream(TStr255(path), c.second);
    EXPECT_EQ(second->Status, c.secondOpens ? 0 : -1) << std::hex << "first 0x" << c.first << ", second 0x" << c.second;
    if (!c.secondOpens) {
      EXPECT_EQ(static_cast<TDiskStream&>(*second).Handle, -1);
    }
  }
  // Once the first stream is gone, anything opens.
  first.reset();
  TStreamPtr again = NewDiskStream(TStr255(path), c.second);
  EXPECT_EQ(again->Status, 0);
  if (OpenKind(c.first) != smCreate && OpenKind(c.second) != smCreate) {
    EXPECT_EQ(ReadFileBytes(path), "data");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TwoStreamsTest,
                         ::testing::Values(
                             // Deny write: readers with deny-write or no lock may join, writers may not.
                             TPairCase{smDenyWrite | smReadWrite, smDenyWrite | smRead, true},
                             TPairCase{smDenyWrite | smReadWrite, smDenyWrite | smReadWrite, true},
                             TPairCase{smDenyWrite | smReadWrite, smDenyNone | smReadWrite, true},
                             TPairCase{smDenyWrite | smReadWrite, smDenyRead | smReadWrite, true},
                             TPairCase{smDenyWrite | smReadWrite, smReadWrite, false},
                             TPairCase{smDenyWrite | smReadWrite, smDenyAll | smWrite, false},
                             TPairCase{smDenyWrite | smReadWrite, smDenyWrite | smCreate, false},
                             // Deny all, and no sharing value: nobody who locks may join.
                             TPairCase{smReadWrite, smDenyWrite | smRead, false}, TPairCase{smReadWrite, smRead, false},
                             TPairCase{smDenyAll | smReadWrite, smDenyWrite | smReadWrite, false},
                             TPairCase{smReadWrite, smDenyNone | smRead, true},
                             TPairCase{smReadWrite, smDenyRead | smReadWrite, true},
                             // A read-only deny-all stream can hold only a shared lock, so
                             // deny-write readers and other read-only deny-all streams join.
                             TPairCase{smDenyAll | smRead, smDenyWrite | smRead, true},
                             TPairCase{smDenyAll | smRead, smDenyAll | smRead, true},
                             TPairCase{smDenyAll | smRead, smReadWrite, false},
                             TPairCase{smDenyWrite | smReadWrite, smDenyAll | smRead, true},
                             // Deny none and deny read hold no lock.
                             TPairCase{smDenyNone | smReadWrite, smReadWrite, true},
                             TPairCase{smDenyRead | smReadWrite, smDenyAll | smReadWrite, true},
                             TPairCase{smDenyNone | smRead, smDenyWrite | smCreate, true},
                             // A created file is locked exclusively whatever its sharing bits.
                             TPairCase{smDenyWrite | smCreate, smDenyWrite | smRead, false},
                             TPairCase{smDenyNone | smCreate, smDenyWrite | smRead, false},
                             TPairCase{smDenyWrite | smCreate, smDenyNone | smRead, true},
                             // Write-only with deny write can take only an exclusive lock.
                             TPairCase{smDenyWrite | smWrite, smDenyWrite | smRead, false}),
                         RowName);

// ---------------------------------------------------------------------------
// Against another process

// A child process that holds a classic record lock on byte 0, length 1, of
// a file until told to let go.
class TLockingChild {
 public:
  TLockingChild(const std::string& path, short type) {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock lk;
      std::memset(&lk, 0, sizeof lk);
      lk.l_type = type;
      lk.l_whence = SEEK_SET;
      lk.l_start = 0;
      lk.l_len = 1;
      char ok = fd >= 0 && fcntl(fd, F_SETLK, &lk) == 0 ? 'L' : 'F';
      (void)!write(up[1], &ok, 1);
      char c;
      (void)!read(down[0], &c, 1);  // wait until the parent is done
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    char c = 0;
    locked_ = pid_ > 0 && read(up[0], &c, 1) == 1 && c == 'L';
    close(up[0]);
  }
  ~TLockingChild() {
    if (release_ >= 0) close(release_);  // end of file wakes the child
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Whether a fresh child process can lock byte 0 of the file with type.
bool ChildCanLock(const std::string& path, short type) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 1;
    if (fd < 0) _exit(2);
    _exit(fcntl(fd, F_SETLK, &lk) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "child could not open " << path;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TProcessCase {
  short childLock;  // what the other program holds on byte 0
  int32_t mode;     // how this process then opens the file
  bool opens;
};

class OtherProcessLockTest : public ::testing::TestWithParam<TProcessCase> {};

TEST_P(OtherProcessLockTest, OpenRespectsTheOtherProgramsLock) {
  const TProcessCase& c = GetParam();
  TTempDir tmp;
  const std::string path = tmp.File("area.jhr");
  WriteFileBytes(path, "JAM header");
  TLockingChild child(path, c.childLock);
  ASSERT_TRUE(child.Locked());
  TStreamPtr s = NewDiskStream(TStr255(path), c.mode);
  EXPECT_EQ(s->Status, c.opens ? 0 : -1) << std::hex << "mode 0x" << c.mode;
  // A refused create must leave the other program's file as it was.
  if (!c.opens) {
    EXPECT_EQ(ReadFileBytes(path), "JAM header");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtherProcessLockTest,
    ::testing::Values(
        // A tosser writing the base.
        TProcessCase{F_WRLCK, smDenyWrite | smReadWrite, false}, TProcessCase{F_WRLCK, smDenyWrite | smRead, false},
        TProcessCase{F_WRLCK, smReadWrite, false}, TProcessCase{F_WRLCK, smDenyWrite | smCreate, false},
        TProcessCase{F_WRLCK, smCreate, false}, TProcessCase{F_WRLCK, smDenyNone | smRead, true},
        TProcessCase{F_WRLCK, smDenyRead | smReadWrite, true},
        // A reader holding a shared lock.
        TProcessCase{F_RDLCK, smDenyWrite | smRead, true}, TProcessCase{F_RDLCK, smDenyWrite | smReadWrite, true},
        TProcessCase{F_RDLCK, smReadWrite, false}, TProcessCase{F_RDLCK, smDenyWrite | smCreate, false}),
    RowName);

struct TOwnLockCase {
  int32_t mode;  // how this process holds the file open
  bool writerMayLock;
  bool readerMayLock;
};

class OwnLockTest : public ::testing::TestWithParam<TOwnLockCase> {};

TEST_P(OwnLockTest, OtherProgramsSeeTheStreamsLock) {
  const TOwnLockCase& c = GetParam();
  TTempDir tmp;
  const std::string path = tmp.File("area.sqd");
  WriteFileBytes(path, "SQD");
  {
    TStreamPtr s = NewDiskStream(TStr255(path), c.mode);
    ASSERT_EQ(s->Status, 0);
    EXPECT_EQ(ChildCanLock(path, F_WRLCK), c.writerMayLock) << std::hex << "mode 0x" << c.mode;
    EXPECT_EQ(ChildCanLock(path, F_RDLCK), c.readerMayLock) << std::hex << "mode 0x" << c.mode;
  }
  // Closing the stream releases its lock.
  EXPECT_TRUE(ChildCanLock(path, F_WRLCK));
}

INSTANTIATE_TEST_SUITE_P(Table, OwnLockTest,
                         ::testing::Values(TOwnLockCase{smDenyWrite | smReadWrite, false, true},
                                           TOwnLockCase{smDenyWrite | smRead, false, true},
                                           TOwnLockCase{smReadWrite, false, false},
                                           TOwnLockCase{smDenyAll | smReadWrite, false, false},
                                           TOwnLockCase{smDenyAll | smRead, false, true},
                                           TOwnLockCase{smDenyWrite | smCreate, false, false},
                                           TOwnLockCase{smDenyNone | smReadWrite, true, true},
                                           TOwnLockCase{smDenyRead | smRead, true, true}),
                         RowName);

TEST(SharingTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  TTempDir tmp;
  const std::string path = tmp.File("area.jhr");
  WriteFileBytes(path, "x");
  TStreamPtr s = NewDiskStream(TStr255(path), smDenyWrite | smReadWrite);
  ASSERT_EQ(s->Status, 0);
  // With classic record locks this close would drop the stream's lock.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(ChildCanLock(path, F_WRLCK));
}

}  // namespace
