// Tests of the disk stream's positional I/O: one script of reads, seeks,
// writes, truncations and size queries gives the bytes, Status, counts,
// positions and sizes of a plain model of a file, and bytes another stream
// changes are seen at the next read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"
#include "twGexjam.h"

using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

enum class TOp { Read, Seek, Write, Truncate, Size, Pos };

struct TStep {
  TOp op;
  int32_t value;  // count for Read, position for Seek, byte count for Write
};

// Everything a step shows to its caller.
struct TSeen {
  std::string bytes;
  int32_t status;
  int32_t lastRead;
  int32_t result;
  friend bool operator==(const TSeen&, const TSeen&) = default;
};

// What a file does with each step: a byte string and a position.
std::vector<TSeen> RunModel(std::string file, const std::vector<TStep>& steps) {
  std::vector<TSeen> seen;
  size_t pos = 0;
  int32_t status = 0;  // a truncation and a position query leave it alone
  for (const TStep& step : steps) {
    TSeen r{};
    switch (step.op) {
      case TOp::Read: {
        status = 0;
        std::string buffer(static_cast<size_t>(step.value), '#');
        const size_t n = pos < file.size() ? std::min(buffer.size(), file.size() - pos) : 0;
        if (n > 0) buffer.replace(0, n, file, pos, n);
        pos += n;
        r.bytes = buffer;
        r.lastRead = static_cast<int32_t>(n);
        break;
      }
      case TOp::Seek:
        // A negative position is refused and leaves the position alone.
        status = step.value < 0 ? EINVAL : 0;
        if (step.value >= 0) pos = static_cast<size_t>(step.value);
        break;
      case TOp::Write:
        status = 0;
        if (pos > file.size()) file.resize(pos, '\0');
        file.replace(pos, std::min(file.size() - pos, static_cast<size_t>(step.value)),
                     std::string(static_cast<size_t>(step.value), 'W'));
        pos += static_cast<size_t>(step.value);
        break;
      case TOp::Truncate:
        file.resize(pos, '\0');
        break;
      case TOp::Size:
        status = 0;
        r.result = static_cast<int32_t>(file.size());
        break;
      case TOp::Pos:
        break;
    }
    r.status = status;
    if (step.op != TOp::Size) r.result = static_cast<int32_t>(pos);
    seen.push_back(r);
  }
  return seen;
}

std::vector<TSeen> RunScript(const std::string& path, const std::vector<TStep>& steps) {
  std::vector<TSeen> seen;
  TStreamPtr s = NewDiskStream(TStr255(path), smReadWrite | smDenyNone);
  EXPECT_EQ(s->Status, 0);
  for (const TStep& step : steps) {
    TSeen r{};
    switch (step.op) {
      case TOp::Read: {
        // Filled beforehand, so that bytes a read did not deliver show.
        std::string buffer(static_cast<size_t>(step.value), '#');
        s->Read(buffer.data(), static_cast<uint16_t>(step.value));
        r.bytes = buffer;
        r.lastRead = s->LastReadCount();
        break;
      }
      case TOp::Seek:
        s->Seek(step.value);
        break;
      case TOp::Write: {
        const std::string data(static_cast<size_t>(step.value), 'W');
        s->Write(data.data(), static_cast<uint16_t>(step.value));
        break;
      }
      case TOp::Truncate:
        s->Truncate();
        break;
      case TOp::Size:
        r.result = s->GetSize();
        break;
      case TOp::Pos:
        break;
    }
    r.status = s->Status;
    if (step.op != TOp::Size) r.result = s->GetPos();
    seen.push_back(r);
  }
  return seen;
}

TEST(DiskPositional, ScriptGivesWhatAFileGives) {
  const int32_t kBlock = 65536;
  // clang-format off: one line of steps per case
  const std::vector<TStep> script = {
      // A walk in small records across several blocks, with seeks to where
      // the stream already is and skips forward inside a block.
      {TOp::Read, 12},
      {TOp::Read, 12},
      {TOp::Seek, 24},
      {TOp::Read, 4096},
      {TOp::Read, 60000},
      {TOp::Read, 8000},
      {TOp::Seek, 80000},
      {TOp::Read, 8},
      {TOp::Seek, 90000},
      {TOp::Read, 65535},
      // A large read that the rest of a block only begins to fill.
      {TOp::Seek, 0},
      {TOp::Read, 10},
      {TOp::Read, 10},
      {TOp::Seek, 63000},
      {TOp::Read, 20000},
      {TOp::Read, 10},
      // Back inside what was read, then outside of it, and a failed seek.
      {TOp::Seek, 100},
      {TOp::Read, 300},
      {TOp::Seek, kBlock * 2 + 5},
      {TOp::Read, 10},
      {TOp::Seek, -5},
      {TOp::Pos, 0},
      {TOp::Read, 10},
      // A size query and a write in the middle of a walk; the bytes written
      // are then read back.
      {TOp::Read, 10},
      {TOp::Size, 0},
      {TOp::Read, 10},
      {TOp::Read, 10},
      {TOp::Write, 20},
      {TOp::Read, 10},
      {TOp::Seek, kBlock * 2 + 20},
      {TOp::Read, 40},
      // The end of the file: short reads, reads past it, a seek beyond it.
      {TOp::Seek, kBlock * 3 - 100},
      {TOp::Read, 50},
      {TOp::Read, 500},
      {TOp::Read, 500},
      {TOp::Read, 0},
      {TOp::Seek, kBlock * 4},
      {TOp::Read, 10},
      // Truncation in the middle of a walk, then reads at and before the cut.
      {TOp::Seek, 1000},
      {TOp::Read, 100},
      {TOp::Read, 100},
      {TOp::Truncate, 0},
      {TOp::Read, 10},
      {TOp::Size, 0},
      {TOp::Seek, 1150},
      {TOp::Read, 100},
      {TOp::Seek, 1100},
      {TOp::Read, 100},
  };
  // clang-format on
  TTempDir tmp;
  const std::string content = Pattern(static_cast<size_t>(kBlock) * 3);
  const std::string path = tmp.File("base.sqi");
  WriteFileBytes(path, content);
  const std::vector<TSeen> disk = RunScript(path, script);
  const std::vector<TSeen> model = RunModel(content, script);
  ASSERT_EQ(disk.size(), model.size());
  for (size_t i = 0; i < script.size(); ++i) EXPECT_EQ(disk[i], model[i]) << "step " << i;
}

TEST(DiskPositional, ReadsSeeWhatAnotherStreamWroteAndTheSizeFollowsOwnWrites) {
  TTempDir tmp;
  const std::string path = tmp.File("base.jdx");
  WriteFileBytes(path, std::string(20000, 'a'));
  TStreamPtr reader = NewDiskStream(TStr255(path), smRead | smDenyNone);
  TStreamPtr writer = NewDiskStream(TStr255(path), smReadWrite | smDenyNone);
  char b[8] = {};
  reader->Read(b, 8);
  reader->Read(b, 8);
  ASSERT_EQ(reader->LastReadCount(), 8);

  // Another stream changes bytes before the reader's position and after it;
  // nothing of the file is held back in the reader.
  writer->Seek(8);
  writer->Write("XXXXXXXX", 8);
  writer->Seek(24);
  writer->Write("YYYYYYYY", 8);
  reader->Seek(8);
  reader->Read(b, 8);
  EXPECT_EQ(std::string(b, 8), "XXXXXXXX");
  reader->Read(b, 8);
  reader->Read(b, 8);
  EXPECT_EQ(std::string(b, 8), "YYYYYYYY");

  // The file is cut behind the reader: it reads nothing past the new end.
  writer->Seek(40);
  writer->Truncate();
  EXPECT_EQ(writer->GetSize(), 40);
  std::fill(b, b + 8, '#');
  reader->Read(b, 8);
  EXPECT_EQ(reader->Status, 0);
  EXPECT_EQ(reader->LastReadCount(), 8);
  reader->Read(b, 8);
  EXPECT_EQ(reader->LastReadCount(), 0);
  EXPECT_EQ(std::string(b, 8), "aaaaaaaa");  // untouched by the read at the end

  // The writer's size follows its own writes past the end and its cuts.
  writer->Seek(100);
  writer->Write("Z", 1);
  EXPECT_EQ(writer->GetSize(), 101);
  EXPECT_EQ(ReadFileBytes(path).size(), 101u);
  writer->Seek(50);
  writer->Truncate();
  EXPECT_EQ(writer->GetSize(), 50);
  EXPECT_EQ(writer->GetPos(), 50);
}

// A pipe cannot seek and has no size; asking leaves an error, never a wait.
TEST(DiskPositional, PipeHasNoSizeAndNoPosition) {
  TTempDir tmp;
  const std::string path = tmp.File("pipe.msg");
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  TStreamPtr s = NewDiskStream(TStr255(path), smReadWrite | smDenyNone);
  ASSERT_EQ(s->Status, 0);
  EXPECT_EQ(s->GetSize(), -1);
  EXPECT_EQ(s->Status, ESPIPE);
  EXPECT_EQ(s->GetPos(), -1);
  s->Seek(0);
  EXPECT_EQ(s->Status, ESPIPE);
}

// Opening a pipe never waits for a writer, in any mode a base is opened
// with; a JAM base whose header file is a pipe is an error, not a hang. Run
// in a child that an alarm ends, so that a wait fails the test instead of
// hanging it.
TEST(DiskPositionalDeathTest, OpeningAPipeNeverWaits) {
  TTempDir tmp;
  const std::string dir = tmp.Path() + "/";
  ASSERT_EQ(::mkfifo((dir + "pipe").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((dir + "area.jhr").c_str(), 0666), 0);
  WriteFileBytes(dir + "area.jdx", "");
  WriteFileBytes(dir + "area.jdt", "");
  EXPECT_EXIT(
      {
        ::alarm(20);
        for (int32_t mode : {smRead | smDenyNone, smRead | smDenyWrite, smReadWrite | smDenyWrite})
          NewDiskStream(TStr255(dir + "pipe"), mode);
        TJamBase jam;
        const bool opened = jam.Open(TStr255(dir + "area"));
        std::_Exit(!opened && jam.GetError() == errJamOpenHeaderFile ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
