// GetUserLastRead: the mark of a reader program. Squish and *.MSG take the
// slot of the user number; JAM finds a GoldED+-style record by the CRC of
// the name, or msged's .sql slot, and reads nothing it should not: broken
// or odd last-read files give a mark, never a crash or a write.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "testsupport.h"
#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

using namespace testsupport;

namespace {

using testsupport::RefNameCrc;

std::string Record(uint32_t crc, uint32_t id, uint32_t last, uint32_t high) {
  std::string r(16, '\0');
  PutU32(r, 0, crc);
  PutU32(r, 4, id);
  PutU32(r, 8, last);
  PutU32(r, 12, high);
  return r;
}

TLastReadUser User(const char* name, int32_t number, bool sql = false) {
  TLastReadUser u;
  u.Name = name;
  u.Number = number;
  u.JamSql = sql;
  return u;
}

class JamUserLastReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallStreams();
    TJamBase made;
    ASSERT_TRUE(made.Create(dir_.File("area")));
    made.Close();
  }

  int32_t Mark(const TLastReadUser& user) {
    TJamBase base;
    EXPECT_TRUE(base.Open(dir_.File("area")));
    return base.GetUserLastRead(user);
  }

  TTempDir dir_;
};

TEST_F(JamUserLastReadTest, FindsTheRecordByNameCrcInAnyCase) {
  EXPECT_EQ(TJamBase::NameCRC("Joe Point"), RefNameCrc("joe point"));
  // Past the first 4096-byte block, after records of 300 other users.
  std::string jlr;
  for (uint32_t i = 0; i < 300; ++i) jlr += Record(1000 + i, 1000 + i, 1, 1);
  jlr += Record(RefNameCrc("joe point"), RefNameCrc("joe point"), 7, 9);
  jlr += Record(0x12345678, 0, 4, 5);  // user 0, by number
  WriteFileBytes(dir_.File("area.jlr"), jlr);
  EXPECT_EQ(Mark(User("Joe Point", 0)), 9);  // HighReadMsg, as GetLastRead
  EXPECT_EQ(Mark(User("JOE POINT", 0)), 9);
  EXPECT_EQ(Mark(User("", 0)), 5);
  EXPECT_EQ(Mark(User("Somebody Else", 0)), 5);
  EXPECT_EQ(Mark(User("Somebody Else", 1003)), 1);
  EXPECT_EQ(Mark(User("Somebody Else", 4)), 0);
  // Only read, never written.
  EXPECT_EQ(ReadFileBytes(dir_.File("area.jlr")), jlr);
}

TEST_F(JamUserLastReadTest, BrokenLastReadFilesGiveAMark) {
  const uint32_t joe = RefNameCrc("joe point");
  // A tail shorter than a record is not one.
  WriteFileBytes(dir_.File("area.jlr"), Record(1, 1, 1, 1) + Record(joe, joe, 3, 3).substr(0, 12));
  EXPECT_EQ(Mark(User("Joe Point", 0)), 0);
  // No last-read file at all.
  std::remove(dir_.File("area.jlr").c_str());
  EXPECT_EQ(Mark(User("Joe Point", 0)), 0);
  EXPECT_FALSE(FileExists(dir_.File("area.jlr")));
}

TEST_F(JamUserLastReadTest, MsgedKeepsJamMarksInSql) {
  std::string sql(12, '\0');
  PutU32(sql, 0, 2);
  PutU32(sql, 4, 6);
  PutU32(sql, 8, 0x7FFFFFFF);
  WriteFileBytes(dir_.File("area.jlr"), Record(RefNameCrc("joe"), 0, 9, 9));
  // No .sql: nothing is read, whatever the .jlr holds.
  EXPECT_EQ(Mark(User("joe", 0, true)), 0);
  WriteFileBytes(dir_.File("area.sql"), sql);
  EXPECT_EQ(Mark(User("", 0, true)), 2);
  EXPECT_EQ(Mark(User("joe", 1, true)), 6);  // the name is for .jlr only
  EXPECT_EQ(Mark(User("", 2, true)), 0x7FFFFFFF);
  // Slots beyond the file, and numbers no file could hold.
  for (int32_t number : {3, -1, INT32_MAX / 4, INT32_MAX}) EXPECT_EQ(Mark(User("", number, true)), 0) << number;
  // The same file found in another case of its extension.
  std::rename(dir_.File("area.sql").c_str(), dir_.File("area.SQL").c_str());
  EXPECT_EQ(Mark(User("", 1, true)), 6);
  std::remove(dir_.File("area.SQL").c_str());
  EXPECT_EQ(Mark(User("", 1, true)), 0);
  EXPECT_FALSE(FileExists(dir_.File("area.sql")));
}

// The other formats: the slot of the user number, whatever the name.
TEST(UserLastReadTest, SquishAndMsgUseTheUserNumber) {
  InstallStreams();
  TTempDir dir;
  {
    TSquishBase made;
    ASSERT_TRUE(made.Create(dir.File("sq")));
    made.SetLastRead(0, 4);
    made.SetLastRead(2, 8);
    made.Close();
  }
  TSquishBase squish;
  ASSERT_TRUE(squish.Open(dir.File("sq")));
  EXPECT_EQ(squish.GetUserLastRead(User("Joe", 0)), 4);
  EXPECT_EQ(squish.GetUserLastRead(User("Joe", 2, true)), 8);
  EXPECT_EQ(squish.GetUserLastRead(User("", 9)), 0);

  {
    TFidoBase made;
    ASSERT_TRUE(made.Create(dir.File("msg/")));
    made.SetLastRead(1, 3);
    made.Close();
  }
  TFidoBase fido;
  ASSERT_TRUE(fido.Open(dir.File("msg/")));
  EXPECT_EQ(fido.GetUserLastRead(User("Joe", 1)), 3);
  EXPECT_EQ(fido.GetUserLastRead(User("", 0)), 0);
}

}  // namespace
