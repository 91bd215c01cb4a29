// Tests of the disk stream (open modes, Status, short reads, sizes, the
// read-only fallback) and the memory stream (growth, zero fill, reads and
// truncation beyond the block). Sharing has its own file.

#include "twComnD3.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "testsupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

void PrintTo(const TStr255& s, std::ostream* os) { *os << '"' << s.ToString() << '"'; }

namespace {

TDiskStream& Disk(TStreamPtr& s) { return static_cast<TDiskStream&>(*s); }
TMemStream& Mem(TStreamPtr& s) { return static_cast<TMemStream&>(*s); }

// ---------------------------------------------------------------------------
// Disk stream: the open-mode table

struct TOpenCase {
  int32_t mode;
  bool fileExists;
  int32_t openStatus;   // Status right after construction
  int32_t readStatus;   // after reading one byte
  int32_t writeStatus;  // after writing one byte at the start
  const char* after;    // the file afterwards (nullptr: must not exist)
};

class OpenModeTest : public ::testing::TestWithParam<TOpenCase> {};

TEST_P(OpenModeTest, OpensReadsAndWritesAsTheModeSays) {
  const TOpenCase& c = GetParam();
  TTempDir tmp;
  const std::string path = tmp.File("base.jhr");
  if (c.fileExists) WriteFileBytes(path, "abc");
  {
    TStreamPtr s = NewDiskStream(TStr255(path), c.mode);
    EXPECT_EQ(s->Status, c.openStatus);
    EXPECT_EQ(s->Mode, c.mode);
    EXPECT_EQ(s->Name, path);
    if (c.openStatus == -1) {
      EXPECT_EQ(Disk(s).Handle, -1);
    } else {
      EXPECT_GE(Disk(s).Handle, 0);
      char b = 0;
      s->Read(&b, 1);
      EXPECT_EQ(s->Status, c.readStatus);
      s->Seek(0);
      s->Write("X", 1);
      EXPECT_EQ(s->Status, c.writeStatus);
    }
  }
  if (c.after)
    EXPECT_EQ(ReadFileBytes(path), c.after);
  else
    EXPECT_FALSE(testsupport::FileExists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OpenModeTest,
    ::testing::Values(
        // Create makes or empties the file and ignores the sharing bits.
        TOpenCase{smCreate, false, 0, 0, 0, "X"}, TOpenCase{smCreate | smDenyWrite, true, 0, 0, 0, "X"},
        TOpenCase{smCreate | smDenyNone, true, 0, 0, 0, "X"},
        TOpenCase{smReadWrite | smDenyWrite, true, 0, 0, 0, "Xbc"}, TOpenCase{smReadWrite, true, 0, 0, 0, "Xbc"},
        TOpenCase{smRead | smDenyWrite, true, 0, 0, EBADF, "abc"}, TOpenCase{smRead, true, 0, 0, EBADF, "abc"},
        TOpenCase{smWrite | smDenyWrite, true, 0, EBADF, 0, "Xbc"}, TOpenCase{smWrite, true, 0, EBADF, 0, "Xbc"},
        // A missing file is -1, never a system error code.
        TOpenCase{smReadWrite | smDenyWrite, false, -1, 0, 0, nullptr}, TOpenCase{smRead, false, -1, 0, 0, nullptr},
        TOpenCase{smWrite, false, -1, 0, 0, nullptr},
        // An open kind without a meaning is refused.
        TOpenCase{0x0010, true, -1, 0, 0, "abc"}, TOpenCase{0x0003, true, -1, 0, 0, "abc"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(DiskStreamTest, ExistingFilesAreFoundWhateverTheCaseOfTheirExtension) {
  TTempDir tmp;
  WriteFileBytes(tmp.File("Base.SQD"), "squish");
  TStreamPtr s = NewDiskStream(TStr255(tmp.File("Base.sqd")), smReadWrite | smDenyWrite);
  ASSERT_EQ(s->Status, 0);
  char buf[6];
  s->Read(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "squish");
  // Creating uses the exact name.
  TStreamPtr c = NewDiskStream(TStr255(tmp.File("new.sqi")), smCreate | smDenyWrite);
  EXPECT_EQ(c->Status, 0);
  EXPECT_TRUE(testsupport::FileExists(tmp.File("new.sqi")));
}

TEST(DiskStreamTest, DirectoriesAreNotOpened) {
  TTempDir tmp;
  for (int32_t mode : {smRead | smDenyNone, smReadWrite | smDenyWrite, int32_t{smCreate}}) {
    TStreamPtr s = NewDiskStream(TStr255(tmp.Path()), mode);
    EXPECT_EQ(s->Status, -1) << mode;
  }
}

TEST(DiskStreamTest, StatusFollowsTheLastReadWriteOrSeek) {
  TTempDir tmp;
  WriteFileBytes(tmp.File("f"), "0123456789");
  TStreamPtr s = NewDiskStream(TStr255(tmp.File("f")), smRead | smDenyNone);
  ASSERT_EQ(s->Status, 0);
  s->Seek(-1);
  EXPECT_EQ(s->Status, EINVAL);
  EXPECT_EQ(s->GetPos(), 0);  // GetPos leaves Status alone
  EXPECT_EQ(s->Status, EINVAL);
  s->Truncate();  // fails on a read-only descriptor, reports nothing
  EXPECT_EQ(s->Status, EINVAL);
  EXPECT_EQ(ReadFileBytes(tmp.File("f")), "0123456789");
  s->ClearError();
  EXPECT_EQ(s->Status, 0);
  s->Write("x", 1);
  EXPECT_EQ(s->Status, EBADF);
  char b;
  s->Read(&b, 1);  // success clears it
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(b, '0');

  // A stream whose open failed reports the system's complaint on use.
  TStreamPtr bad = NewDiskStream(TStr255(tmp.File("missing")), smRead);
  ASSERT_EQ(bad->Status, -1);
  bad->Read(&b, 1);
  EXPECT_EQ(bad->Status, EBADF);
  EXPECT_EQ(bad->GetPos(), -1);
  EXPECT_EQ(bad->GetSize(), -1);
}

TEST(DiskStreamTest, ShortReadIsNotAFailureAndTouchesOnlyWhatArrived) {
  TTempDir tmp;
  WriteFileBytes(tmp.File("f"), "ABCDEFGHIJ");
  TStreamPtr s = NewDiskStream(TStr255(tmp.File("f")), smRead | smDenyWrite);
  ASSERT_EQ(s->Status, 0);
  s->Seek(7);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  s->Read(buf, 8);
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(std::string(buf, 8), "HIJ#####");
  EXPECT_EQ(s->LastReadCount(), 3);
  s->Read(buf, 8);  // at the end
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(s->LastReadCount(), 0);
  EXPECT_EQ(std::string(buf, 8), "HIJ#####");
  // Beyond the end, too.
  s->Seek(100);
  EXPECT_EQ(s->Status, 0);
  s->Read(buf, 4);
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(s->LastReadCount(), 0);
}

TEST(DiskStreamTest, GetSizeKeepsThePositionAndTruncateCutsThere) {
  TTempDir tmp;
  TStreamPtr s = NewDiskStream(TStr255(tmp.File("f")), smCreate);
  ASSERT_EQ(s->Status, 0);
  s->Write("0123456789", 10);
  s->Seek(4);
  EXPECT_EQ(s->GetSize(), 10);
  EXPECT_EQ(s->GetPos(), 4);
  s->Truncate();
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(s->GetSize(), 4);
  EXPECT_EQ(s->GetPos(), 4);
  s->Write("xy", 2);
  s->Flush();
  EXPECT_EQ(ReadFileBytes(tmp.File("f")), "0123xy");
  // Writing past the end leaves a hole of zeros, as files do.
  s->Seek(8);
  s->Write("z", 1);
  EXPECT_EQ(ReadFileBytes(tmp.File("f")), std::string("0123xy\0\0z", 9));
}

// ---------------------------------------------------------------------------
// Read-only fallback

// Opens the file through the stream as the current user and describes what
// happened, one field per line, for the parent to check.
std::string ProbeReadOnly(const std::string& path) {
  std::string out;
  {
    TStreamPtr s = NewDiskStream(TStr255(path), smReadWrite | smDenyWrite);
    out += "open " + std::to_string(s->Status) + "\n";
    char buf[5] = {};
    s->Read(buf, 4);
    out += "read " + std::to_string(s->Status) + " " + std::string(buf) + "\n";
    out += "size " + std::to_string(s->GetSize()) + "\n";
    s->Seek(0);
    s->Write("EVIL", 4);
    out += "write " + std::to_string(s->Status) + "\n";
    s->Seek(0);
    s->Truncate();
  }
  {
    TStreamPtr w = NewDiskStream(TStr255(path), smWrite | smDenyWrite);
    out += "writeonly " + std::to_string(w->Status) + "\n";
    TStreamPtr c = NewDiskStream(TStr255(path), smCreate | smDenyWrite);
    out += "create " + std::to_string(c->Status) + "\n";
  }
  return out;
}

TEST(DiskStreamTest, ReadWriteOpenOfAReadOnlyFileFallsBackToReading) {
  TTempDir tmp;
  const std::string path = tmp.File("base.jhr");
  WriteFileBytes(path, std::string("JAM\0rest", 8));
  const bool root = geteuid() == 0;
  uid_t uid = 0;
  gid_t gid = 0;
  if (root) {
    // Root ignores permissions: the reader runs as an unprivileged user.
    struct passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user 'nobody' to run the unprivileged reader as";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  } else {
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(3);
    std::string report = ProbeReadOnly(path);
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "could not drop privileges to 'nobody'";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report,
            "open 0\n"
            "read 0 JAM\n"  // the buffer ends at the NUL in the data
            "size 8\n"
            "write " +
                std::to_string(EBADF) +
                "\n"
                "writeonly -1\n"
                "create -1\n");
  EXPECT_EQ(ReadFileBytes(path), std::string("JAM\0rest", 8));
}

// ---------------------------------------------------------------------------
// Memory stream

std::string ReadAll(TStreamPtr& s, uint16_t count) {
  std::string out(count, '#');
  s->Read(out.data(), count);
  return out;
}

TEST(MemStreamTest, GrowsExactlyAsFarAsAWriteNeeds) {
  TStreamPtr s = NewMemStream(65536);
  EXPECT_EQ(s->Mode, 0);
  EXPECT_EQ(s->Name, "");
  EXPECT_EQ(Mem(s).Data(), nullptr);
  EXPECT_EQ(Mem(s).Capacity(), 0);
  s->Write("hello", 5);
  EXPECT_EQ(Mem(s).Capacity(), 5);
  s->Write(" world", 6);
  EXPECT_EQ(Mem(s).Capacity(), 11);
  EXPECT_EQ(s->GetSize(), 11);
  s->Seek(0);
  s->Write("J", 1);  // inside: no growth
  EXPECT_EQ(Mem(s).Capacity(), 11);
  EXPECT_EQ(s->GetPos(), 1);
  s->Seek(0);
  EXPECT_EQ(ReadAll(s, 11), "Jello world");
  EXPECT_EQ(s->Status, 0);
}

TEST(MemStreamTest, ReadAcrossTheEndFillsZeros) {
  TStreamPtr s = NewMemStream(0);
  s->Write("abcde", 5);
  s->Seek(3);
  EXPECT_EQ(ReadAll(s, 4), std::string("de\0\0", 4));
  EXPECT_EQ(s->GetPos(), 5);
  EXPECT_EQ(s->LastReadCount(), 2);
  // From beyond Size: all zeros, nothing delivered, position kept.
  s->Seek(9);
  EXPECT_EQ(ReadAll(s, 3), std::string(3, '\0'));
  EXPECT_EQ(s->GetPos(), 9);
  EXPECT_EQ(s->LastReadCount(), 0);
  // A whole read inside leaves the rest of the buffer alone.
  s->Seek(0);
  std::string buf = "########";
  s->Read(buf.data(), 2);
  EXPECT_EQ(buf, "ab######");
  // A negative position reads nothing and touches no memory before the block.
  s->Seek(-3);
  EXPECT_EQ(ReadAll(s, 4), std::string(4, '\0'));
  EXPECT_EQ(s->LastReadCount(), 0);
  EXPECT_EQ(s->Status, 0);
}

TEST(MemStreamTest, TruncateBeyondTheBlockNeverTouchesMemoryOutsideIt) {
  TStreamPtr s = NewMemStream(0);
  s->Seek(10);
  s->Truncate();
  EXPECT_EQ(s->GetSize(), 10);
  EXPECT_EQ(Mem(s).Data(), nullptr);
  EXPECT_EQ(Mem(s).Capacity(), 0);
  s->Seek(0);
  EXPECT_EQ(ReadAll(s, 12), std::string(12, '\0'));  // no block at all
  EXPECT_EQ(s->GetPos(), 10);
  s->Seek(0);
  s->Write("abc", 3);
  EXPECT_EQ(Mem(s).Capacity(), 3);  // exactly the written length
  EXPECT_EQ(s->GetSize(), 10);
  s->Seek(1);
  // Bytes between the block's end and Size read as zeros.
  EXPECT_EQ(ReadAll(s, 12), "bc" + std::string(10, '\0'));
  EXPECT_EQ(s->GetPos(), 10);
  EXPECT_EQ(s->LastReadCount(), 9);
  // Writing past the block there grows it; the skipped part is zeros.
  s->Seek(6);
  s->Write("Z", 1);
  EXPECT_EQ(Mem(s).Capacity(), 7);
  s->Seek(0);
  EXPECT_EQ(ReadAll(s, 10), std::string("abc\0\0\0Z\0\0\0", 10));
}

TEST(MemStreamTest, GapAfterSeekBeyondSizeIsZeros) {
  TStreamPtr s = NewMemStream(0);
  s->Seek(4);
  s->Write("x", 1);
  EXPECT_EQ(s->GetSize(), 5);
  s->Seek(0);
  EXPECT_EQ(ReadAll(s, 5), std::string("\0\0\0\0x", 5));
  // Bytes cut off by Truncate do not come back through a later gap.
  TStreamPtr t = NewMemStream(0);
  t->Write("ABCDEFGH", 8);
  t->Seek(2);
  t->Truncate();
  EXPECT_EQ(t->GetSize(), 2);
  EXPECT_EQ(Mem(t).Capacity(), 8);  // the block is not shrunk
  t->Seek(5);
  t->Write("x", 1);
  t->Seek(0);
  EXPECT_EQ(ReadAll(t, 6), std::string("AB\0\0\0x", 6));
}

TEST(MemStreamTest, WritesThatWouldPassTheLargestPositionAreRefused) {
  TStreamPtr s = NewMemStream(0);
  s->Write("ab", 2);
  s->Seek(INT32_MAX - 1);
  s->Write("0123456789", 10);
  EXPECT_EQ(s->GetSize(), 2);
  EXPECT_EQ(Mem(s).Capacity(), 2);
  s->Seek(-4);
  s->Write("zz", 2);
  EXPECT_EQ(s->GetSize(), 2);
  s->Seek(INT32_MAX - 1);
  EXPECT_EQ(ReadAll(s, 8), std::string(8, '\0'));
  EXPECT_EQ(s->Status, 0);
}

TEST(MemStreamTest, CopyFromGrowsOnceAndCopiesWholeStreams) {
  TStreamPtr src = NewMemStream(0);
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
  src->Write(data.data(), static_cast<uint16_t>(data.size()));
  src->Seek(0);
  TStreamPtr dst = NewMemStream(0);
  dst->Write("head", 4);
  dst->CopyFrom(*src, 5000);
  EXPECT_EQ(Mem(dst).Capacity(), 5004);
  EXPECT_EQ(dst->GetSize(), 5004);
  dst->Seek(0);
  std::string back(5004, '\0');
  dst->Read(back.data(), 5004);
  EXPECT_EQ(back, "head" + data);
  // A count larger than the source holds allocates only what it holds.
  src->Seek(4000);
  TStreamPtr small = NewMemStream(0);
  small->CopyFrom(*src, 2000000000);
  EXPECT_EQ(Mem(small).Capacity(), 1000);
  EXPECT_EQ(small->GetSize(), 1000);
}

}  // namespace
