// zeb.ctl from a hostile or broken source: binary garbage, NUL bytes, lines
// of 100,000 bytes, a folder in the file's place. Reading gives error boxes
// and defaults as usual, never a crash; writing over a folder gives its box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "testsupport.h"

using namespace testsupport;
using namespace std::string_literals;

namespace {

// Feeds damaged or odd zeb.ctl contents to ReadConfig and checks the globals it fills, such as
// Areas, FirstRun and CheckingInterval, along with the error boxes that screen_ records. The tests
// use kConfigFileName as a relative path, so they depend on the working folder being the fixture's
// own dir_. Those globals and the recorded boxes outlive a single read. A test that reads twice
// therefore calls ResetCommonState and clears screen_.Boxes in between, or the second result would
// mix with the first.
class HostileConfigTest : public TCoreFolderTest {
 protected:
  // The base class is built before screen_, so at this point only its address may be used, not the
  // object.
  HostileConfigTest() : TCoreFolderTest(&screen_) {}

  // Replaces the file and reads it, but resets nothing; a caller that reads a second time has to
  // do that first.
  void Read(const std::string& bytes) {
    WriteFileBytes(kConfigFileName, bytes);
    ReadConfig();
  }

  testsupport::TRecordingScreen screen_;
};

TEST_F(HostileConfigTest, AFolderInPlaceOfTheFileIsAFirstRun) {
  ASSERT_EQ(mkdir(kConfigFileName, 0755), 0);
  ReadConfig();
  EXPECT_TRUE(FirstRun);
  EXPECT_TRUE(screen_.Boxes.empty());
  EXPECT_EQ(Areas.Count(), 0);
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 60);
  EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, 220);
  EXPECT_EQ(Core().Settings.Get().PopupBoxHeight, 150);

  // Writing over it fails with one box and leaves the folder and nothing
  // else behind.
  WriteConfig();
  ASSERT_EQ(screen_.Boxes.size(), 1u);
  EXPECT_FALSE(screen_.Boxes[0].empty());
  struct stat st;
  ASSERT_EQ(stat(kConfigFileName, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder was replaced";
  EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{kConfigFileName});
}

TEST_F(HostileConfigTest, LinesOver255BytesAreReportedAndKeptWhole) {
  const std::string longTag(100000, 'T');
  const std::string text = "Area " + longTag + "\r\n" + "CheckingInterval " + std::string(100000, '9') + "\r\n" +
                           "Path /p\r\n" + std::string(100000, 'x') + "\r\nType Jam\r\nArea B\r\n";
  Read(text);
  // Each long line is one line, reported with its first bytes; none is cut
  // into something that could be taken for a value.
  ASSERT_EQ(screen_.Boxes.size(), 1u);
  ASSERT_EQ(screen_.BoxLines().size(), 3u);
  EXPECT_EQ(screen_.BoxLines()[0],
            "zeb.ctl(1): the line is longer than 255 bytes: \"Area " + std::string(35, 'T') + "...\"");
  EXPECT_EQ(screen_.BoxLines()[2],
            "zeb.ctl(4): the line is longer than 255 bytes: \"" + std::string(40, 'x') + "...\"");
  EXPECT_EQ(Core().Settings.Get().CheckingInterval, 60);
  ASSERT_EQ(Areas.Count(), 1);
  EXPECT_EQ(Areas.At(0).Echotag, "B");
  EXPECT_EQ(Areas.At(0).Path, "/p");
  EXPECT_EQ(Areas.At(0).BaseType, btJam);
  // A save keeps them whole, and the file reads the same again.
  WriteConfig();
  const std::string saved = ReadFileBytes(kConfigFileName);
  EXPECT_NE(saved.find("\r\nArea " + longTag + "\r\nCheckingInterval " + std::string(100000, '9') + "\r\nPath /p\r\n" +
                       std::string(100000, 'x') + "\r\nType Jam\r\n"),
            std::string::npos);
  ResetCommonState();
  screen_.Boxes.clear();
  ReadConfig();
  EXPECT_EQ(screen_.BoxLines().size(), 3u);
  ASSERT_EQ(Areas.Count(), 1);
  EXPECT_EQ(Areas.At(0).Path, "/p");

  ResetCommonState();
  screen_.Boxes.clear();
  Read("Area " + longTag + "\r\nPath /q\r\n");
  EXPECT_EQ(Areas.Count(), 0);
  EXPECT_EQ(screen_.Boxes.size(), 1u);
}

TEST_F(HostileConfigTest, NulBytesAreBytesLikeAnyOtherAndShownEscaped) {
  Read("Are\0a X\r\nArea A\0B\r\nPath /p\0q\r\nType MSG\0\r\nPopupBoxWidth 3\0\r\n"s);
  ASSERT_EQ(screen_.Boxes.size(), 1u);
  ASSERT_EQ(screen_.BoxLines().size(), 2u);
  EXPECT_EQ(screen_.BoxLines()[0], "zeb.ctl(1): unknown keyword \"Are\\x00a\"");
  EXPECT_EQ(screen_.BoxLines()[1],
            "zeb.ctl(4): unknown TYPE value \"MSG\\x00\": the area A\\x00B is not watched until this line is mended");
  EXPECT_EQ(Core().Settings.Get().PopupBoxWidth, 220) << "3 and a NUL is no number";
  EXPECT_EQ(Areas.Count(), 0) << "the bad Type line dropped the area";
}

TEST_F(HostileConfigTest, BinaryGarbageNeverBreaksTheReader) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 50; ++round) {
    std::string bytes(1 + rng() % 8192, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    if (round % 2) {
      // Mostly text, so that keywords and values get through sometimes.
      const char* const words[] = {"Area ",
                                   "Path ",
                                   "Type ",
                                   "jam",
                                   "MSG",
                                   "\r\n",
                                   "\n",
                                   "\r",
                                   " ",
                                   "\x1a",
                                   "CheckingInterval ",
                                   "PopupBoxHeight ",
                                   "-2147483648",
                                   "99999999999"};
      for (size_t i = 0; i < bytes.size(); i += 9) bytes.replace(i, 1, words[rng() % std::size(words)]);
    }
    ResetCommonState();
    screen_.Boxes.clear();
    Read(bytes);
    size_t lines = 1;
    for (char c : bytes) lines += c == '\r' || c == '\n';
    EXPECT_FALSE(FirstRun);
    EXPECT_LE(screen_.Boxes.size(), lines);
    EXPECT_GE(Core().Settings.Get().CheckingInterval, 10);
    EXPECT_GE(Core().Settings.Get().PopupBoxWidth, 25);
    EXPECT_GE(Core().Settings.Get().PopupBoxHeight, 25);
    for (int i = 0; i < Areas.Count(); ++i) {
      EXPECT_FALSE(Areas.At(i).Echotag.Empty());
      EXPECT_FALSE(Areas.At(i).Path.Empty());
      EXPECT_LE(Areas.At(i).BaseType, btMSG);
    }
  }
}

TEST_F(HostileConfigTest, EmptyAndEndOfTextOnlyFilesGiveDefaults) {
  for (const std::string& bytes : {""s, "\x1a"s,
                                   "\x1a"
                                   "Area A\r\nPath /p\r\n"s,
                                   "\r\n\r\n   \r\n"s, "\n\n\r\r"s}) {
    ResetCommonState();
    screen_.Boxes.clear();
    Read(bytes);
    EXPECT_FALSE(FirstRun);
    EXPECT_TRUE(screen_.Boxes.empty());
    EXPECT_EQ(Areas.Count(), 0);
    EXPECT_EQ(Core().Settings.Get().CheckingInterval, 60);
  }
}

}  // namespace
