// Truncation: a small base of each format, and every prefix of every one of
// its files in turn (the other files whole). Each gives a count or an
// error, every message that can be reached reads within bounds, and the
// reader leaves the shortened file exactly as it found it.
#include <gtest/gtest.h>

#include <map>

#include "core/zebcommon.h"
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

class TruncationTest : public ::testing::TestWithParam<TFormat> {
 protected:
  void SetUp() override {
    folder_ = GetParam().type == btMSG ? dir_.File("area") : dir_.Path();
    TMessageBasePtr base;
    switch (GetParam().type) {
      case btSquish:
        base = std::make_unique<TSquishBase>();
        areaPath_ = dir_.File("area.sqd");
        break;
      case btJam:
        base = std::make_unique<TJamBase>();
        areaPath_ = dir_.File("area.jhr");
        break;
      case btMSG:
        base = std::make_unique<TFidoBase>();
        areaPath_ = folder_;
        break;
    }
    ASSERT_TRUE(base->Create(TStr255(GetParam().type == btMSG ? folder_ : dir_.File("area"))));
    base->SetBaseType(GetParam().type == btMSG ? 0 : 1);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(base->CreateMessage());
      base->SetFrom("Writer");
      base->SetTo("All");
      base->SetSubject(TStr255("Message ") + IntToText(i));
      base->SetFromAndToAddress(TAddress{2, 5020, 100, 1}, TAddress{1, 2, 3, 4}, true);
      base->WriteLine("First line of the body");
      base->WriteLine("Second line");
      base->WriteOrigin(TAddress{2, 5020, 100, 0}, "Origin");
      ASSERT_TRUE(base->WriteMessage());
      base->CloseMessage();
    }
    base->SetLastRead(0, 1);
    base->Close();
    for (const std::string& name : ListDir(folder_)) files_[name] = ReadFileBytes(folder_ + "/" + name);
  }

  // The scan's count, after a walk that reads every reachable message.
  int32_t ScanAndWalk() {
    TArea area("AREA", GetParam().type, TStr255(areaPath_));
    CheckArea(area);
    TMessageBasePtr base;
    if (OpenBase(base, AreaBaseId(area))) {
      int walked = 0;
      char line[256];
      for (base->Seek(0); base->SeekFound() && walked <= 3; base->SeekNext()) {
        ++walked;
        for (bool headerOnly : {false, true}) {
          if (!(headerOnly ? base->OpenMessageHeader() : base->OpenMessage())) continue;
          EXPECT_LE(base->GetTextSize(), 4096);
          base->GetSubject();
          int reads = 0;
          while (!base->EndOfText() && reads++ <= base->GetTextSize()) base->ReadLineZ(line, sizeof line);
          EXPECT_TRUE(base->EndOfText());
          TAddress from, to;
          base->GetFromAndToAddress(from, to);
          base->CloseMessage();
        }
      }
      EXPECT_LE(walked, 3) << "more messages than were written";
      CloseBase(base);
    }
    return area.NewCount;
  }

  TTempDir dir_;
  std::string folder_;
  std::string areaPath_;
  std::map<std::string, std::string> files_;
};

TEST_P(TruncationTest, EveryPrefixOfEveryFileGivesACountOrAnError) {
  ASSERT_EQ(ScanAndWalk(), 2) << "the whole base";
  int errors = 0, counts = 0;
  for (const auto& [name, bytes] : files_) {
    const std::string path = folder_ + "/" + name;
    for (size_t length = 0; length < bytes.size(); ++length) {
      WriteFileBytes(path, bytes.substr(0, length));
      const int32_t count = ScanAndWalk();
      EXPECT_TRUE(count == -1 || (count >= 0 && count <= 3)) << name << " cut to " << length << ": " << count;
      (count < 0 ? errors : counts)++;
      ASSERT_EQ(ReadFileBytes(path), bytes.substr(0, length)) << "the reader changed " << name;
    }
    WriteFileBytes(path, bytes);
  }
  EXPECT_GT(counts, 0);
  EXPECT_EQ(ScanAndWalk(), 2) << "the whole base again";
}

// What the scan can still tell from a base with one file cut short: an
// index cut to whole records still numbers the messages it holds, and a
// cut last-read file reads as no mark.
TEST_P(TruncationTest, CutIndexesAndLastReadFilesKeepWhatTheyHold) {
  struct TCut {
    TBaseType type;
    const char* file;
    size_t length;
    int32_t count;
  } cuts[] = {
      {btSquish, "area.sqi", 24, 1},                                // ids 1 and 2 remain, mark 1
      {btSquish, "area.sqi", 12, 0}, {btSquish, "area.sql", 2, 3},  // no whole entry: no mark
      {btJam, "area.jdx", 16, 1},    {btJam, "area.jdx", 8, 0},    {btJam, "area.jlr", 8, 3},
      {btMSG, "lastread", 1, 3},     {btMSG, "3.msg", 0, 2},
  };
  for (const TCut& c : cuts) {
    if (c.type != GetParam().type) continue;
    const std::string path = folder_ + "/" + c.file;
    ASSERT_TRUE(files_.count(c.file)) << c.file;
    WriteFileBytes(path, files_[c.file].substr(0, c.length));
    EXPECT_EQ(ScanAndWalk(), c.count) << c.file << " cut to " << c.length;
    WriteFileBytes(path, files_[c.file]);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TruncationTest,
                         ::testing::Values(TFormat{"Squish", btSquish}, TFormat{"Jam", btJam}, TFormat{"Msg", btMSG}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
