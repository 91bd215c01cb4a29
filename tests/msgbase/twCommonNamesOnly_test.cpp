// The directory search with NamesOnly finds exactly the names a full search
// finds, whatever kinds of entries the folder holds, and still fills Name
// and the attribute bits the listing shows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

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

}  // namespace
