// Hostile bases: huge counts and lengths, frame chains that loop, indexes of
// garbage, message files with extreme numbers. Every check of such an area
// ends with a count or an error, reads every message it can within the
// files' sizes, and changes no byte.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

using namespace testsupport;

namespace {

// Three messages (1, 2, 3) written by the library into a fresh base.
void MakeBase(TMessageBase& base, const std::string& path, int count = 3) { WriteMessages(base, path, count); }

std::string Garbage(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

int64_t FolderBytes(const std::string& folder) {
  int64_t total = 0;
  for (const std::string& name : ListDir(folder)) total += FileSize(folder + "/" + name);
  return total;
}

// What a scan and a full read of an area give.
struct TScanResult {
  int32_t NewCount = 0;
  int Walked = 0;  // messages reached going up
  int Opened = 0;  // of those, messages whose text could be read
};

// The scanner's check of the area, then a walk over every message that
// reads header, text, kludges and addresses. The text of a message can
// never be larger than the files it came from (twice, for kludges made from
// binary fields), and the walk never visits more than limit messages.
TScanResult ScanAndWalk(TBaseType type, const std::string& areaPath, const std::string& folder, int limit) {
  TScanResult r;
  const auto before = FolderSnapshot(folder);
  const int64_t bytes = FolderBytes(folder);
  TArea area("AREA", type, TStr255(areaPath));
  CheckArea(area);
  r.NewCount = area.NewCount;
  TMessageBasePtr base;
  if (OpenBase(base, AreaBaseId(area))) {
    char line[256];
    int32_t previous = 0;
    for (base->Seek(0); base->SeekFound() && r.Walked <= limit; base->SeekNext()) {
      EXPECT_GT(base->GetCurrent(), previous);
      previous = base->GetCurrent();
      ++r.Walked;
      if (!base->OpenMessage()) continue;
      ++r.Opened;
      base->GetFrom();
      base->GetSubject();
      EXPECT_LE(base->GetTextSize(), 2 * bytes + 4096);
      int reads = 0;
      while (!base->EndOfText() && reads++ <= base->GetTextSize()) base->ReadLineZ(line, sizeof line);
      EXPECT_TRUE(base->EndOfText()) << "the line reader stopped moving";
      TStr255 kludge;
      base->FindKludge("\x01MSGID:", kludge);
      TAddress from, to;
      base->GetFromAndToAddress(from, to);
      base->CloseMessage();
    }
    EXPECT_LE(r.Walked, limit) << "the walk went on past what the files can hold";
    CloseBase(base);
  }
  EXPECT_EQ(FolderSnapshot(folder), before) << "a reader changed the base";
  return r;
}

constexpr int64_t kBeyond2GiB = int64_t{3} << 30;

struct TCase {
  const char* name;
  std::function<void(const std::string& dir)> poke;
  int32_t newCount;  // what the scan must give
};

// ---------------------------------------------------------------------------
// Squish

class SquishBoundsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(SquishBoundsTest, CountOrErrorWithinTheFiles) {
  TTempDir dir;
  TSquishBase writer;
  MakeBase(writer, dir.File("area"));
  GetParam().poke(dir.Path());
  const int limit = static_cast<int>(FileSize(dir.File("area.sqi")) / 12);
  const TScanResult r = ScanAndWalk(btSquish, dir.File("area.sqd"), dir.Path(), limit);
  EXPECT_EQ(r.NewCount, GetParam().newCount);
}

// Frame offsets inside the data file (the writer lays the three frames out
// one after another after the 256-byte header).
uint32_t FrameOffset(const std::string& dir, int index) {
  return GetU32(ReadFileBytes(dir + "/area.sqi"), static_cast<size_t>(index) * 12);
}

void PokeU32(const std::string& file, size_t offset, uint32_t value) {
  std::string bytes = ReadFileBytes(file);
  PutU32(bytes, offset, value);
  WriteFileBytes(file, bytes);
}

const TCase kSquishCases[] = {
    {"HugeCountsInTheHeader",
     [](const std::string& d) {
       PokeU32(d + "/area.sqd", 4, 0xFFFFFFFF);   // messages
       PokeU32(d + "/area.sqd", 8, 0xFFFFFFFF);   // highest
       PokeU32(d + "/area.sqd", 16, 0x7FFFFFFF);  // high-water mark
     },
     3},
    {"FrameChainLoopsOnItself",
     [](const std::string& d) {
       const uint32_t first = FrameOffset(d, 0);
       PokeU32(d + "/area.sqd", first + 4, first);  // next
       PokeU32(d + "/area.sqd", first + 8, first);  // previous
     },
     3},
    {"FrameChainLoopsThroughTheLast",
     [](const std::string& d) { PokeU32(d + "/area.sqd", FrameOffset(d, 2) + 4, FrameOffset(d, 0)); }, 3},
    {"HugeFrameAndMessageLengths",
     [](const std::string& d) {
       const uint32_t second = FrameOffset(d, 1);
       PokeU32(d + "/area.sqd", second + 12, 0xFFFFFFF0);  // frame length
       PokeU32(d + "/area.sqd", second + 16, 0xFFFFFFF0);  // message length
       PokeU32(d + "/area.sqd", second + 20, 0xFFFFFFF0);  // control length
     },
     3},
    // Numbers are the ids in the index and the walk only ever moves up, so
    // garbage gives the ascending run the walk finds: for this garbage, 3.
    {"IndexOfGarbage", [](const std::string& d) { WriteFileBytes(d + "/area.sqi", Garbage(12 * 500, 7)); }, 3},
    {"IndexPointsEverywhereAtOneFrame",
     [](const std::string& d) {
       std::string index;
       for (int i = 0; i < 1000; ++i) index += ReadFileBytes(d + "/area.sqi").substr(0, 12);
       WriteFileBytes(d + "/area.sqi", index);
     },
     1},
    {"IndexWithAPartialRecord", [](const std::string& d) { TruncateFile(d + "/area.sqi", 12 * 2 + 7); }, 2},
    {"HugeLastReadMark",
     [](const std::string& d) { WriteFileBytes(d + "/area.sql", std::string("\xFF\xFF\xFF\x7F", 4)); }, 0},
    {"NegativeLastReadMark",
     [](const std::string& d) { WriteFileBytes(d + "/area.sql", std::string("\xFF\xFF\xFF\xFF", 4)); }, 3},
    {"DataFileOfGarbage", [](const std::string& d) { WriteFileBytes(d + "/area.sqd", Garbage(4096, 11)); }, 3},
    {"EmptyDataFile", [](const std::string& d) { WriteFileBytes(d + "/area.sqd", ""); }, 3},
    // Files beyond what a 32-bit position reaches (sparse, so they cost no
    // disk): their size cannot be told, and nothing may read them whole.
    {"DataFileBeyond2GiB", [](const std::string& d) { TruncateFile(d + "/area.sqd", kBeyond2GiB); }, 3},
    // An index the format cannot address is an error, not an empty base.
    {"IndexFileBeyond2GiB", [](const std::string& d) { TruncateFile(d + "/area.sqi", kBeyond2GiB); }, -1},
};

INSTANTIATE_TEST_SUITE_P(Hostile, SquishBoundsTest, ::testing::ValuesIn(kSquishCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An index just under the limit that is all holes after its three messages
// (a sparse file) is counted a window at a time, keeping only the entries
// that are messages (bench/zebsparse prints the memory that takes).
TEST(SquishBounds, ASparseIndexJustUnder2GiBIsCounted) {
  TTempDir dir;
  TSquishBase writer;
  MakeBase(writer, dir.File("area"));
  TruncateFile(dir.File("area.sqi"), (int64_t{2} << 30) - 12);
  TArea area("AREA", btSquish, TStr255(dir.File("area.sqd")));
  CheckArea(area);
  EXPECT_EQ(area.NewCount, 3);
}

// ---------------------------------------------------------------------------
// JAM

class JamBoundsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(JamBoundsTest, CountOrErrorWithinTheFiles) {
  TTempDir dir;
  TJamBase writer;
  MakeBase(writer, dir.File("area"));
  GetParam().poke(dir.Path());
  const int limit = static_cast<int>(FileSize(dir.File("area.jdx")) / 8);
  const TScanResult r = ScanAndWalk(btJam, dir.File("area.jhr"), dir.Path(), limit);
  EXPECT_EQ(r.NewCount, GetParam().newCount);
}

uint32_t HeaderOffset(const std::string& dir, int index) {
  return GetU32(ReadFileBytes(dir + "/area.jdx"), static_cast<size_t>(index) * 8 + 4);
}

const TCase kJamCases[] = {
    {"HugeActiveMsgs", [](const std::string& d) { PokeU32(d + "/area.jhr", 12, 0xFFFFFFFF); }, 3},
    // Numbers 2147483646, 2147483647 and one that no longer fits; the walk
    // stops one below the largest number so that it can always step on.
    {"BaseNumberAtTheTopOfTheRange", [](const std::string& d) { PokeU32(d + "/area.jhr", 20, 0x7FFFFFFE); }, 1},
    {"BaseNumberBeyondTheRange", [](const std::string& d) { PokeU32(d + "/area.jhr", 20, 0xFFFFFFF0); }, 0},
    {"IndexOfGarbage", [](const std::string& d) { WriteFileBytes(d + "/area.jdx", Garbage(8 * 500, 3)); }, 0},
    {"IndexPointsPastTheHeaderFile", [](const std::string& d) { PokeU32(d + "/area.jdx", 8 + 4, 0x7FFFFFF0); }, 2},
    {"HugeSubfieldLength", [](const std::string& d) { PokeU32(d + "/area.jhr", HeaderOffset(d, 0) + 8, 0xFFFFFFF0); },
     3},
    {"HugeTextOffsetAndLength",
     [](const std::string& d) {
       PokeU32(d + "/area.jhr", HeaderOffset(d, 1) + 60, 0x7FFFFFF0);  // text offset
       PokeU32(d + "/area.jhr", HeaderOffset(d, 2) + 64, 0xFFFFFFF0);  // text length
     },
     3},
    {"AMillionDeletedIndexRecords",
     [](const std::string& d) { WriteFileBytes(d + "/area.jdx", std::string(8 << 17, '\xFF')); }, 0},
    {"HugeLastReadMark",
     [](const std::string& d) {
       std::string jlr(16, '\0');
       PutU32(jlr, 8, 0x7FFFFFFF);
       PutU32(jlr, 12, 0x7FFFFFFF);
       WriteFileBytes(d + "/area.jlr", jlr);
     },
     0},
    {"LastReadFileOfGarbage", [](const std::string& d) { WriteFileBytes(d + "/area.jlr", Garbage(16 * 300 + 5, 5)); },
     3},
    // Header and index files the library cannot address are errors, not
    // empty bases.
    {"HeaderFileBeyond2GiB", [](const std::string& d) { TruncateFile(d + "/area.jhr", kBeyond2GiB); }, -1},
    {"IndexFileBeyond2GiB", [](const std::string& d) { TruncateFile(d + "/area.jdx", kBeyond2GiB); }, -1},
    {"TextFileBeyond2GiB", [](const std::string& d) { TruncateFile(d + "/area.jdt", kBeyond2GiB); }, 3},
    {"HeaderFileOfGarbage", [](const std::string& d) { WriteFileBytes(d + "/area.jhr", Garbage(4096, 9)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Hostile, JamBoundsTest, ::testing::ValuesIn(kJamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// *.MSG

class MsgBoundsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(MsgBoundsTest, CountOrErrorWithinTheFiles) {
  TTempDir dir;
  const std::string folder = dir.File("area");
  TFidoBase writer;
  MakeBase(writer, folder);
  GetParam().poke(folder);
  const int limit = static_cast<int>(ListDir(folder).size());
  const TScanResult r = ScanAndWalk(btMSG, folder, folder, limit);
  EXPECT_EQ(r.NewCount, GetParam().newCount);
}

std::string MessageFile(const std::string& d, int n) { return ReadFileBytes(d + "/" + std::to_string(n) + ".msg"); }

const TCase kMsgCases[] = {
    {"TheHighestNumberAName", [](const std::string& d) { WriteFileBytes(d + "/2147483647.MSG", MessageFile(d, 1)); },
     3},
    // "$10" and " 4" convert as numbers do everywhere else (hex, leading
    // blanks): messages 16 and 4. The others are skipped.
    {"NamesThatAreNoNumbers",
     [](const std::string& d) {
       for (const char* name :
            {"0.msg", "-1.msg", "99999999999.msg", "2147483648.msg", "abc.msg", ".msg", "1e3.msg", "$10.msg", " 4.msg"})
         WriteFileBytes(d + "/" + name, MessageFile(d, 1));
     },
     5},
    {"JustAboveTheNumberTable", [](const std::string& d) { WriteFileBytes(d + "/61440.msg", MessageFile(d, 2)); }, 3},
    {"TheTopOfTheNumberTable", [](const std::string& d) { WriteFileBytes(d + "/61439.msg", MessageFile(d, 2)); }, 4},
    {"EmptyAndShortMessageFiles",
     [](const std::string& d) {
       WriteFileBytes(d + "/1.msg", "");
       WriteFileBytes(d + "/2.msg", "short");
     },
     3},
    {"TextWithoutALineEnd",
     [](const std::string& d) {
       WriteFileBytes(d + "/3.msg", MessageFile(d, 3).substr(0, 190) + std::string(100000, 'x'));
     },
     3},
    {"HugeLastReadMark", [](const std::string& d) { WriteFileBytes(d + "/lastread", std::string("\xFF\x7F", 2)); }, 0},
    {"MessageFileBeyond2GiB", [](const std::string& d) { TruncateFile(d + "/2.msg", kBeyond2GiB); }, 3},
    {"LastReadBeyond2GiB",
     [](const std::string& d) {
       WriteFileBytes(d + "/lastread", std::string(2, '\0'));
       TruncateFile(d + "/lastread", kBeyond2GiB);
     },
     3},
    {"OneByteLastRead", [](const std::string& d) { WriteFileBytes(d + "/lastread", std::string("\x02", 1)); }, 3},
};

INSTANTIATE_TEST_SUITE_P(Hostile, MsgBoundsTest, ::testing::ValuesIn(kMsgCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
