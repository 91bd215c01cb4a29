// The in-memory file set of the fuzz targets reads a base exactly as the
// disk does: the same bases, laid out in memory, give the same counts and
// messages, under names in either case, and nothing is written. Taking it
// out puts the disk routines back.
#include <gtest/gtest.h>

#include "core/zebcommon.h"
#include "memfiles.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

using namespace testsupport;

namespace {

struct TFormat {
  const char* name;
  TBaseType type;
};

// Count and subjects of every message, as the scanner and a reader see them.
std::pair<int32_t, std::vector<std::string>> Read(TBaseType type, const std::string& areaPath) {
  TArea area("A", type, TStr255(areaPath));
  CheckArea(area);
  std::vector<std::string> subjects;
  TMessageBasePtr base;
  if (OpenBase(base, AreaBaseId(area))) {
    for (base->Seek(0); base->SeekFound(); base->SeekNext()) {
      EXPECT_TRUE(base->OpenMessage());
      subjects.push_back(base->GetSubject().ToString() + "|" + base->ReadLine().ToString());
    }
    CloseBase(base);
  }
  return {area.NewCount, subjects};
}

class MemFilesTest : public ::testing::TestWithParam<TFormat> {};

TEST_P(MemFilesTest, ABaseInMemoryReadsAsOnDisk) {
  const TBaseType type = GetParam().type;
  TTempDir dir;
  const std::string folder = type == btMSG ? dir.File("area") : dir.Path();
  TMessageBasePtr base;
  ASSERT_TRUE(CreateBase(base, TStr255(type == btSquish ? "S" : type == btJam ? "J" : "F")));
  ASSERT_TRUE(base->Create(TStr255(type == btMSG ? folder : dir.File("area"))));
  base->SetBaseType(1);
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(base->CreateMessage());
    base->SetSubject(TStr255("Subject ") + IntToText(i));
    base->WriteLine(TStr255("Line ") + IntToText(i));
    ASSERT_TRUE(base->WriteMessage());
    base->CloseMessage();
  }
  if (type != btJam) {
    base->Seek(2);
    ASSERT_TRUE(base->KillMessage());
  }
  base->SetLastRead(0, 1);
  base->Close();
  base.reset();
  const std::string diskArea = type == btSquish ? dir.File("area.sqd") : type == btJam ? dir.File("area.jdt") : folder;
  const auto onDisk = Read(type, diskArea);
  ASSERT_GT(onDisk.first, 0);

  for (bool upper : {false, true}) {
    TMemFileSet files;
    for (const std::string& name : ListDir(folder)) {
      std::string memName = name;
      if (upper)
        for (size_t i = name.rfind('.') + 1; i < memName.size(); ++i)
          memName[i] = static_cast<char>(toupper(memName[i]));
      files.Files["/mem/x/" + memName] = ReadFileBytes(folder + "/" + name);
    }
    const auto before = files.Files;
    files.Install();
    const std::string memArea = type == btSquish ? "/mem/x/area.sqd" : type == btJam ? "/mem/x/area.jdt" : "/mem/x";
    const auto inMemory = Read(type, memArea);
    files.Uninstall();
    EXPECT_EQ(inMemory, onDisk) << (upper ? "upper-case extensions" : "names as written");
    EXPECT_EQ(files.Changes, 0);
    EXPECT_EQ(files.Files, before);
  }
  // The disk routines are back.
  EXPECT_TRUE(ExistsFile(TStr255(folder + "/" + ListDir(folder).front())));
  EXPECT_EQ(Read(type, diskArea), onDisk);
}

INSTANTIATE_TEST_SUITE_P(Formats, MemFilesTest,
                         ::testing::Values(TFormat{"Squish", btSquish}, TFormat{"Jam", btJam}, TFormat{"Msg", btMSG}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
