// TStreamMessageBase: lines read from a borrowed stream, which outlives the
// reader.
#include "twGexvmb.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"
#include "twComnD3.h"

using namespace testsupport;

namespace {

TEST(StreamMessageBase, ReadsLinesFromTheStreamPositionAndGivesItBack) {
  TTempDir dir;
  // The explicit length of 19 keeps the bytes after the embedded NUL, where a plain C string would
  // stop at "two".
  WriteFileBytes(dir.File("lines"), std::string("skip\rone\r\ntwo\0three", 19));
  TStreamPtr file = NewDiskStream(TStr255(dir.File("lines")), smRead);
  ASSERT_EQ(file->Status, 0);
  // Offset 5 is just past "skip" and its CR, so the first line read must be "one".
  file->Seek(5);
  {
    TStreamMessageBase reader(file.get());
    EXPECT_EQ(reader.GetTextStream(), file.get());
    EXPECT_EQ(reader.ReadLine(), "one");
    char buffer[16];
    // The NUL ends this line as CR LF ended the last: 5 + 5 + 4 bytes leaves position 14.
    reader.ReadLineZ(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "two");
  }
  // Still open and where the reader left it.
  EXPECT_EQ(file->GetPos(), 14);
  char rest[5] = {};
  file->Read(rest, 5);
  EXPECT_EQ(std::string(rest, 5), "three");
  EXPECT_EQ(file->Status, 0);
}

TEST(StreamMessageBase, EndOfStreamGivesEmptyLines) {
  TStreamPtr text = NewMemStream(16);
  text->Write("last", 4);
  text->Seek(0);
  TStreamMessageBase reader(text.get());
  EXPECT_EQ(reader.ReadLine(), "last");
  EXPECT_TRUE(reader.EndOfText());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(text->GetPos(), 4);

  // No stream at all reads as an empty text.
  TStreamMessageBase none(nullptr);
  EXPECT_TRUE(none.EndOfText());
  EXPECT_EQ(none.ReadLine(), "");
  char buffer[4] = "abc";
  none.ReadLineZ(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
