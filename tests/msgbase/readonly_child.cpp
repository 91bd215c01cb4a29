// readonly_child: the reader half of the tests of bases that belong to
// another user. twGexsq_test and twGexjam_test make a base, then run this
// program as nobody with the base's path in the environment; each test here
// opens the base for reading alone and checks that counting and reading
// work and that every write fails without changing anything. Not a CTest
// test of its own: without its environment variable each test skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexsq.h"

using testsupport::SetText;
using testsupport::TextOf;
using testsupport::WalkIds;

namespace {

TEST(SquishReadOnly, ReadsAndReportsFailedWrites) {
  const char* path = std::getenv("ZEB_SQUISH_READONLY_BASE");
  if (!path) GTEST_SKIP() << "run by twGexsq_test";
  TSquishBase b;
  ASSERT_TRUE(b.Open(path)) << b.GetError();
  EXPECT_EQ(b.GetLastRead(0), 1);
  EXPECT_EQ(CountNewMessages(b), 2);
  b.Seek(2);
  ASSERT_TRUE(b.OpenMessage());
  EXPECT_EQ(TextOf(b), "Two\r");
  EXPECT_FALSE(b.WriteHeader());
  EXPECT_EQ(b.GetError(), errSqFrameIo);
  SetText(b, std::string(300, 'x') + "\r");
  b.SetError(0);
  EXPECT_FALSE(b.WriteMessage());
  EXPECT_EQ(b.GetError(), errSqFrameIo);
  ASSERT_TRUE(b.CreateMessage());
  SetText(b, "New\r");
  EXPECT_FALSE(b.WriteMessage());
  b.Seek(3);
  EXPECT_FALSE(b.KillMessage());
  b.SetLastRead(0, 3);  // fails quietly: the file may only be read
  EXPECT_EQ(b.GetLastRead(0), 1);
  EXPECT_EQ(WalkIds(b), (std::vector<int32_t>{1, 2, 3}));
  b.Close();
}

TEST(JamReadOnly, CountsWithoutWriting) {
  const char* path = std::getenv("ZEB_JAM_READONLY_BASE");
  if (!path) GTEST_SKIP() << "run by twGexjam_test";
  TJamBase jam;
  ASSERT_TRUE(jam.Open(path)) << jam.GetError();
  EXPECT_EQ(jam.GetLastRead(0), 2);
  EXPECT_EQ(CountNewMessages(jam), 1);
  jam.SetLastRead(0, 3);  // fails quietly: the file may only be read
  EXPECT_EQ(jam.GetLastRead(0), 2);
  // Writes report their failure.
  jam.Seek(1);
  ASSERT_TRUE(jam.OpenMessage());
  jam.SetAttribute(attrPrivate, true);
  EXPECT_FALSE(jam.WriteHeader());
  EXPECT_EQ(jam.GetError(), errJamWrite);
  jam.SetError(0);
  EXPECT_FALSE(jam.WriteMessage());
  EXPECT_EQ(jam.GetError(), errJamWrite);
  jam.SetError(0);
  EXPECT_FALSE(jam.KillMessage());
  EXPECT_EQ(jam.GetError(), errJamWrite);
  ASSERT_TRUE(jam.CreateMessage());
  jam.WriteLine("new");
  EXPECT_FALSE(jam.WriteMessage());
  EXPECT_EQ(jam.GetError(), errJamWrite);
  jam.Close();
}

}  // namespace
