// The formats open their files at once and ask which one is missing only
// when an open fails. These cases pin what a failed open reports: a missing
// file before any other failure, whichever file the open reached first, and
// the path kept or forgotten as before.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

using testsupport::TTempDir;
using testsupport::WriteFileBytes;

namespace {

struct TOpenCase {
  const char* name;
  std::vector<std::string> missing;  // extensions removed before the open
  std::vector<std::string> locked;   // extensions another stream holds without sharing
  bool shortHeader;                  // JAM: the header file cut below its base header
  int32_t error;                     // 0: the open succeeds
  bool keepsPath;
};

// Holds every named file with a lock that lets nobody else in.
std::vector<TStreamPtr> Lock(const std::string& stem, const std::vector<std::string>& exts) {
  std::vector<TStreamPtr> held;
  for (const std::string& e : exts) {
    held.push_back(NewDiskStream(TStr255(stem + "." + e), smReadWrite | smDenyAll));
    EXPECT_EQ(held.back()->Status, 0) << e;
  }
  return held;
}

TEST(OpenOrder, SquishReportsAMissingFileFirst) {
  const TOpenCase cases[] = {
      {"all there", {}, {}, false, 0, true},
      {"no data file", {"sqd"}, {}, false, errSqNoDataFile, true},
      {"no index file", {"sqi"}, {}, false, errSqNoIndexFile, true},
      {"neither", {"sqd", "sqi"}, {}, false, errSqNoDataFile, true},
      {"data file held, no index file", {"sqi"}, {"sqd"}, false, errSqNoIndexFile, true},
      // A held file makes the open wait as a change would, then give up.
      {"data file held", {}, {"sqd"}, false, errSqBusy, false},
      {"index file held", {}, {"sqi"}, false, errSqBusy, false},
  };
  for (const TOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string stem = dir.File("area");
    {
      TSquishBase made;
      ASSERT_TRUE(made.Create(TStr255(stem)));
    }
    for (const std::string& e : c.missing) std::remove((stem + "." + e).c_str());
    const std::vector<TStreamPtr> held = Lock(stem, c.locked);
    TSquishBase b;
    b.SetLockWait(50);
    EXPECT_EQ(b.Open(TStr255(stem)), c.error == 0);
    EXPECT_EQ(b.GetError(), c.error);
    EXPECT_EQ(b.GetPath().Empty(), !c.keepsPath);
  }
}

TEST(OpenOrder, JamReportsAMissingFileFirst) {
  const TOpenCase cases[] = {
      {"all there", {}, {}, false, 0, true},
      {"no index file", {"jdx"}, {}, false, errJamNoIndexFile, true},
      {"header held, no text file", {"jdt"}, {"jhr"}, false, errJamNoTextFile, true},
      {"short header, no index file", {"jdx"}, {}, true, errJamNoIndexFile, true},
      {"short header", {}, {}, true, errJamOpenHeaderFile, true},
      {"header held", {}, {"jhr"}, false, errJamBusy, false},
      {"index held", {}, {"jdx"}, false, errJamBusy, false},
      {"text held", {}, {"jdt"}, false, errJamBusy, false},
      {"last-read file held", {}, {"jlr"}, false, errJamBusy, false},
      {"no last-read file", {"jlr"}, {}, false, 0, true},
  };
  for (const TOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string stem = dir.File("area");
    {
      TJamBase made;
      ASSERT_TRUE(made.Create(TStr255(stem)));
      made.SetLastRead(0, 0);
    }
    if (c.shortHeader) WriteFileBytes(stem + ".jhr", std::string("JAM\0", 4));
    for (const std::string& e : c.missing) std::remove((stem + "." + e).c_str());
    const std::vector<TStreamPtr> held = Lock(stem, c.locked);
    TJamBase b;
    b.SetLockWait(50);
    EXPECT_EQ(b.Open(TStr255(stem)), c.error == 0);
    EXPECT_EQ(b.GetError(), c.error);
    EXPECT_EQ(b.GetPath().Empty(), !c.keepsPath);
  }
}

// Files found under another case of their extension are opened under the
// names they have, and a base of such files reads as one of lower-case
// names.
TEST(OpenOrder, FilesUnderCapitalExtensionsAreFound) {
  TTempDir dir;
  const std::string stem = dir.File("area");
  {
    TSquishBase made;
    ASSERT_TRUE(made.Create(TStr255(stem)));
    made.SetLastRead(0, 7);
  }
  for (const char* e : {"sqd", "sqi", "sql"}) {
    std::string upper = e;
    for (char& ch : upper) ch = static_cast<char>(ch - 32);
    ASSERT_EQ(std::rename((stem + "." + e).c_str(), (stem + "." + upper).c_str()), 0);
  }
  TSquishBase b;
  ASSERT_TRUE(b.Open(TStr255(stem))) << b.GetError();
  EXPECT_EQ(b.GetLastRead(0), 7);
  TStreamPtr s = NewDiskStream(TStr255(stem + ".sqi"), smRead | smDenyNone);
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(s->Name, TStr255(stem + ".SQI"));
}

TEST(OpenOrder, MsgFolderIsFoundByItsListing) {
  TTempDir dir;
  TFidoBase missing;
  EXPECT_FALSE(missing.Open(TStr255(dir.File("nowhere"))));
  EXPECT_EQ(missing.GetError(), errMsgCannotScan);
  TFidoBase empty;
  EXPECT_TRUE(empty.Open(TStr255(dir.Path())));
  EXPECT_EQ(empty.GetHighest(), 0);
  WriteFileBytes(dir.File("3.msg"), std::string(190, '\0'));
  TFidoBase one;
  ASSERT_TRUE(one.Open(TStr255(dir.Path())));
  EXPECT_EQ(one.GetHighest(), 3);
}

}  // namespace
