// The JAM base's read windows over bases much larger than one window:
// walks up and down and probes in scattered order agree with the index and
// the deleted bits for every number, so no message is lost or invented
// where a header straddles a window's end or the walk turns round.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"
#include "twGexjam.h"

using testsupport::GetU32;
using testsupport::ReadFileBytes;
using testsupport::SetByte;
using testsupport::TTempDir;

namespace {

constexpr int32_t kMessages = 1500;

// Headers of varying size, so that window ends fall anywhere in them.
bool Deleted(int32_t n) { return n % 7 == 3 || (n > 700 && n < 720); }

TEST(JamWindows, WalksAndProbesAgreeWithEveryNumber) {
  TTempDir tmp;
  const std::string base = tmp.File("big");
  {
    TJamBase jam;
    ASSERT_TRUE(jam.Create(TStr255(base)));
    for (int32_t i = 1; i <= kMessages; ++i) {
      ASSERT_TRUE(jam.CreateMessage());
      jam.SetFrom("Sender of the window test");
      jam.SetTo("All");
      jam.SetSubject(TStr255(std::string(static_cast<size_t>(i % 97), 's')));
      jam.WriteLine("text");
      ASSERT_TRUE(jam.WriteMessage());
    }
  }
  // Delete in place, as other programs do: the deleted bit of Attribute.
  const std::string index = ReadFileBytes(base + ".jdx");
  ASSERT_EQ(index.size(), static_cast<size_t>(kMessages) * 8);
  ASSERT_GT(ReadFileBytes(base + ".jhr").size(), static_cast<size_t>(TJamReadWindow::kSize) * 4);
  const std::string headers = ReadFileBytes(base + ".jhr");
  std::vector<int32_t> live;
  for (int32_t n = 1; n <= kMessages; ++n) {
    const uint32_t offset = GetU32(index, static_cast<size_t>(n - 1) * 8 + 4);
    if (Deleted(n))
      SetByte(base + ".jhr", offset + 55, static_cast<uint8_t>(headers[offset + 55] | 0x80));
    else
      live.push_back(n);
  }

  TJamBase jam;
  ASSERT_TRUE(jam.Open(TStr255(base)));
  std::vector<int32_t> up;
  for (jam.Seek(1); jam.SeekFound(); jam.SeekNext()) up.push_back(jam.GetCurrent());
  EXPECT_EQ(up, live);
  std::vector<int32_t> down;
  for (jam.Seek(kMessages); jam.SeekFound(); jam.SeekPrev()) down.insert(down.begin(), jam.GetCurrent());
  EXPECT_EQ(down, live);
  // Scattered probes jump forward and back by more and less than a window.
  for (int32_t k = 0; k < 3 * kMessages; ++k) {
    const int32_t n = static_cast<int32_t>((int64_t{k} * 7919) % kMessages) + 1;
    ASSERT_EQ(jam.MessageExists(n), !Deleted(n)) << "number " << n;
  }
}

}  // namespace
