// The directory search with NamesOnly finds exactly the names a full search
// finds, whatever kinds of entries the folder holds, and still fills Name
// and the attribute bits the listing shows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twCommon.h"

using testsupport::TTempDir;
using testsupport::WriteFileBytes;

namespace {

std::set<std::string> Names(const std::string& pattern, int32_t mask, bool namesOnly) {
  std::set<std::string> names;
  TDirSearchPtr search = NewDirSearch();
  search->NamesOnly = namesOnly;
  for (bool found = search->FindFirst(TStr255(pattern), mask); found; found = search->FindNext()) {
    names.insert(search->Name.ToString());
    if (namesOnly && search->Name == "1.msg") {
      EXPECT_EQ(search->Attr, faArchive);
    }
  }
  search->FindClose();
  return names;
}

TEST(DirSearchNamesOnly, FindsTheSameNamesAsAFullSearch) {
  TTempDir tmp;
  const std::string d = tmp.Path();
  WriteFileBytes(d + "/1.msg", "x");
  WriteFileBytes(d + "/2.MSG", "x");
  WriteFileBytes(d + "/.3.msg", "x");  // hidden
  WriteFileBytes(d + "/lastread", "x");
  ASSERT_EQ(::mkdir((d + "/4.msg").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((d + "/1.msg").c_str(), (d + "/5.msg").c_str()), 0);  // a link to a file
  ASSERT_EQ(::symlink((d + "/4.msg").c_str(), (d + "/6.msg").c_str()), 0);  // a link to a folder
  ASSERT_EQ(::symlink((d + "/gone").c_str(), (d + "/7.msg").c_str()), 0);   // a dangling link
  ASSERT_EQ(::mkfifo((d + "/8.msg").c_str(), 0666), 0);
  WriteFileBytes(d + "/9.msg", "x");
  ASSERT_EQ(::chmod((d + "/9.msg").c_str(), 0444), 0);  // read-only

  for (const char* mask : {"*.MSG", "*.*", "?.msg", "lastread"}) {
    for (int32_t attr : {faReadOnly | faArchive, faReadOnly | faArchive | faHidden, faDirectory | faArchive, 63}) {
      SCOPED_TRACE(std::string(mask) + " " + std::to_string(attr));
      EXPECT_EQ(Names(d + "/" + mask, attr, true), Names(d + "/" + mask, attr, false));
    }
  }
  EXPECT_EQ(Names(d + "/*.MSG", faReadOnly | faArchive, true),
            (std::set<std::string>{"1.msg", "2.MSG", "5.msg", "8.msg", "9.msg"}));
}

// The entries a names-only search still examines (links, and every entry
// where the listing does not tell the kind) carry the same fields as in a
// full search.
TEST(DirSearchNamesOnly, ExaminedEntriesCarryTheFieldsOfAFullSearch) {
  TTempDir tmp;
  const std::string d = tmp.Path();
  WriteFileBytes(d + "/1.msg", "12345");
  ASSERT_EQ(::symlink((d + "/1.msg").c_str(), (d + "/5.MSG").c_str()), 0);
  struct TFields {
    std::string Name;
    int32_t Attr, Time, Size;
    bool operator==(const TFields&) const = default;
  };
  auto fields = [&](bool namesOnly) {
    std::vector<TFields> found;
    TDirSearchPtr search = NewDirSearch();
    search->NamesOnly = namesOnly;
    for (bool f = search->FindFirst(TStr255(d + "/*.msg"), faReadOnly | faArchive); f; f = search->FindNext())
      if (search->Name == "5.MSG") found.push_back({search->Name.ToString(), search->Attr, search->Time, search->Size});
    search->FindClose();
    return found;
  };
  const std::vector<TFields> full = fields(false);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].Size, 5);
  EXPECT_NE(full[0].Time, 0);
  EXPECT_TRUE(fields(true) == full);
}

// A folder whose listing takes several reads of records: every name once,
// as the full search finds them, and a search started again from the top.
TEST(DirSearchNamesOnly, ALongListingIsReadToItsEnd) {
  TTempDir tmp;
  const std::string d = tmp.Path();
  std::set<std::string> made;
  for (int i = 1; i <= 3000; ++i) {
    const std::string name = std::to_string(i) + (i % 2 ? ".msg" : ".MSG");
    WriteFileBytes(d + "/" + name, "");
    made.insert(name);
  }
  WriteFileBytes(d + "/lastread", "");
  WriteFileBytes(d + "/" + std::string(200, 'x') + ".Msg", "");  // a long name
  made.insert(std::string(200, 'x') + ".Msg");
  const std::set<std::string> namesOnly = Names(d + "/*.MSG", faReadOnly | faArchive, true);
  EXPECT_EQ(namesOnly, made);
  EXPECT_EQ(namesOnly, Names(d + "/*.MSG", faReadOnly | faArchive, false));
  // One search object, two listings: the second starts from the top.
  TDirSearchPtr search = NewDirSearch();
  search->NamesOnly = true;
  for (int round = 0; round < 2; ++round) {
    size_t n = 0;
    for (bool f = search->FindFirst(TStr255(d + "/*.msg"), faArchive); f; f = search->FindNext()) ++n;
    EXPECT_EQ(n, made.size());
    EXPECT_TRUE(search->Listed);
  }
  search->FindClose();
  EXPECT_FALSE(search->FindNext());
  EXPECT_FALSE(search->FindFirst(TStr255(d + "/gone/*.msg"), faArchive));
  EXPECT_FALSE(search->Listed);
}

}  // namespace
