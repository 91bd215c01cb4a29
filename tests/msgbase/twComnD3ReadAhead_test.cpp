// Tests of the disk stream's read-ahead: one script of reads, seeks,
// writes, truncations and size queries gives the same bytes, Status, counts
// and positions with the read-ahead on and off, and bytes read again after
// a seek back or a size query come from the file, not from the block.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"

using testsupport::ReadFileBytes;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

namespace {

// Restores the switch whatever a test does.
class ReadAheadSwitch {
 public:
  explicit ReadAheadSwitch(bool on) : before_(DiskReadAhead()) { SetDiskReadAhead(on); }
  ~ReadAheadSwitch() { SetDiskReadAhead(before_); }

 private:
  bool before_;
};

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

TEST(DiskReadAhead, ScriptGivesTheSameResultsOnAndOff) {
  const int32_t kBlock = TDiskStream::kReadAheadSize;
  const std::vector<TStep> script = {
      // A walk in small records across several blocks, with seeks to where
      // the stream already is and skips forward inside a block.
      {TOp::Read, 12}, {TOp::Read, 12}, {TOp::Seek, 24}, {TOp::Read, 4096}, {TOp::Read, 60000},
      {TOp::Read, 8000}, {TOp::Seek, 80000}, {TOp::Read, 8}, {TOp::Seek, 90000}, {TOp::Read, 65535},
      // A large read that the rest of a block only begins to fill.
      {TOp::Seek, 0}, {TOp::Read, 10}, {TOp::Read, 10}, {TOp::Seek, 63000}, {TOp::Read, 20000}, {TOp::Read, 10},
      // Back inside what was read, then outside of it, and a failed seek.
      {TOp::Seek, 100}, {TOp::Read, 300}, {TOp::Seek, kBlock * 2 + 5}, {TOp::Read, 10}, {TOp::Seek, -5},
      {TOp::Pos, 0}, {TOp::Read, 10},
      // A size query and a write in the middle of a walk; the bytes written
      // are then read back.
      {TOp::Read, 10}, {TOp::Size, 0}, {TOp::Read, 10}, {TOp::Read, 10}, {TOp::Write, 20}, {TOp::Read, 10},
      {TOp::Seek, kBlock * 2 + 20}, {TOp::Read, 40},
      // The end of the file: short reads, reads past it, a seek beyond it.
      {TOp::Seek, kBlock * 3 - 100}, {TOp::Read, 50}, {TOp::Read, 500}, {TOp::Read, 500}, {TOp::Read, 0},
      {TOp::Seek, kBlock * 4}, {TOp::Read, 10},
      // Truncation in the middle of a walk, then reads at and before the cut.
      {TOp::Seek, 1000}, {TOp::Read, 100}, {TOp::Read, 100}, {TOp::Truncate, 0}, {TOp::Read, 10},
      {TOp::Size, 0}, {TOp::Seek, 1150}, {TOp::Read, 100}, {TOp::Seek, 1100}, {TOp::Read, 100},
  };
  TTempDir tmp;
  const std::string content = Pattern(static_cast<size_t>(kBlock) * 3);
  const std::string on = tmp.File("on.sqi");
  const std::string off = tmp.File("off.sqi");
  WriteFileBytes(on, content);
  WriteFileBytes(off, content);
  std::vector<TSeen> withAhead, without;
  {
    ReadAheadSwitch sw(true);
    withAhead = RunScript(on, script);
  }
  {
    ReadAheadSwitch sw(false);
    without = RunScript(off, script);
  }
  ASSERT_EQ(withAhead.size(), without.size());
  for (size_t i = 0; i < script.size(); ++i) EXPECT_EQ(withAhead[i], without[i]) << "step " << i;
  EXPECT_EQ(ReadFileBytes(on), ReadFileBytes(off));
}

TEST(DiskReadAhead, ReadsAgainFromTheFileAfterASeekBackOrASizeQuery) {
  ReadAheadSwitch sw(true);
  TTempDir tmp;
  const std::string path = tmp.File("base.jdx");
  WriteFileBytes(path, std::string(20000, 'a'));
  TStreamPtr reader = NewDiskStream(TStr255(path), smRead | smDenyNone);
  TStreamPtr writer = NewDiskStream(TStr255(path), smReadWrite | smDenyNone);
  char b[8] = {};
  reader->Read(b, 8);
  reader->Read(b, 8);  // a walk: the rest of the file now sits in the block
  ASSERT_EQ(reader->LastReadCount(), 8);

  // Another stream changes bytes inside the block, before the reader's
  // position and after it; the reader goes back into its block.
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

  // The file is cut behind the block; after the size query the reader
  // delivers nothing past the new end.
  writer->Seek(40);
  writer->Truncate();
  EXPECT_EQ(reader->GetSize(), 40);
  std::fill(b, b + 8, '#');
  reader->Read(b, 8);
  EXPECT_EQ(reader->Status, 0);
  EXPECT_EQ(reader->LastReadCount(), 8);
  reader->Read(b, 8);
  EXPECT_EQ(reader->LastReadCount(), 0);
  EXPECT_EQ(std::string(b, 8), "aaaaaaaa");  // untouched by the read at the end
}

}  // namespace
