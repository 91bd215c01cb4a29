// Scans while a real writer works on the same bases: the library's own
// writer in a second process (all three formats) and the crashmail tosser
// (JAM and *.MSG). Every scan gives a count, an error, "busy" or "no base
// yet" for the area, and a JAM or Squish area never an error; when the
// writer is done the bases are whole and the last scan counts them all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/zebcommon.h"
#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

using namespace testsupport;

namespace {

// What the scans during a run saw.
struct TScanTally {
  int Scans = 0;
  int Errors = 0;              // the base could not be opened at that moment
  std::map<int32_t, int> Why;  // OpenError of those scans
  int Busy = 0;                // a writer was at work: busy, or the last count kept
  int NoBase = 0;              // before the writer made the base
  int32_t Highest = 0;

  // One check of area; false (and a failure) for anything but a count in
  // [0, limit] or one of the states; an error only for *.MSG.
  void Scan(TArea& area, int32_t limit) {
    CheckArea(area);
    ++Scans;
    if (area.NewCount == kCountError) {
      EXPECT_EQ(area.BaseType, btMSG) << "a writer at work made a count fail, scan " << Scans;
      ++Errors;
      ++Why[OpenError];
      return;
    }
    Busy += area.NewCount == kCountBusy || area.Stale ? 1 : 0;
    if (area.NewCount == kCountBusy) return;
    if (area.NewCount == kCountNoBase) {
      ++NoBase;
      return;
    }
    EXPECT_GE(area.NewCount, 0) << "scan " << Scans;
    EXPECT_LE(area.NewCount, limit) << "scan " << Scans;
    Highest = std::max(Highest, area.NewCount);
  }

  std::string Summary() const {
    std::ostringstream out;
    out << Scans << " scans, " << Errors << " errors, " << Busy << " busy, " << NoBase << " before the base";
    for (const auto& [code, n] : Why)
      out << (code == Why.begin()->first ? " (" : ", ") << n << " x 0x" << std::hex << code << std::dec;
    if (!Why.empty()) out << ")";
    return out.str();
  }
};

// Opens the base and reads every message; returns the subjects in order.
std::vector<std::string> ReadAll(const TStr255& id) {
  std::vector<std::string> subjects;
  TMessageBasePtr base;
  EXPECT_TRUE(OpenBase(base, id)) << "error " << OpenError;
  if (!base) return subjects;
  for (base->Seek(0); base->SeekFound(); base->SeekNext()) {
    EXPECT_TRUE(base->OpenMessage()) << "message " << base->GetCurrent();
    subjects.push_back(base->GetSubject().ToString());
    base->CloseMessage();
  }
  CloseBase(base);
  return subjects;
}

// ---------------------------------------------------------------------------
// The library's writer in a second process

struct TFormat {
  const char* name;
  TBaseType type;
};

class LibraryWriterTest : public ::testing::TestWithParam<TFormat> {};

constexpr int kLibraryWrites = 120;

// The child's loop: each message in a base opened for it alone, as a tosser
// run would. An open that fails (the other side holds a lock at that
// moment) is tried again.
[[noreturn]] void WriterProcess(const TStr255& id) {
  for (int i = 1; i <= kLibraryWrites; ++i) {
    TMessageBasePtr base;
    int tries = 0;
    while (!OpenBase(base, id)) {
      if (++tries > 5000) _exit(2);
      usleep(200);
    }
    base->SetBaseType(1);
    if (!base->CreateMessage()) _exit(3);
    base->SetFrom("Writer");
    base->SetTo("All");
    base->SetSubject(TStr255("Write ") + IntToText(i));
    base->SetFromAddress(TAddress{2, 5020, 100, 0}, true);
    base->WriteLine("Written while the scanner runs");
    if (!base->WriteMessage()) _exit(4);
    CloseBase(base);
  }
  _exit(0);
}

TEST_P(LibraryWriterTest, ScansDuringWritesGiveCountsAndTheBaseEndsWhole) {
  ResetCommonState();
  TTempDir dir;
  const TBaseType type = GetParam().type;
  const std::string areaPath = type == btSquish ? dir.File("area.sqd")
                               : type == btJam  ? dir.File("area.jhr")
                                                : dir.File("area");
  TArea area("AREA", type, TStr255(areaPath));
  const TStr255 id = AreaBaseId(area);
  {
    TMessageBasePtr base;
    ASSERT_TRUE(CreateBase(base, id));
    ASSERT_TRUE(base->Create(id.Sub(1)));
    CloseBase(base);
  }

  std::cout.flush();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) WriterProcess(id);

  TScanTally tally;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) tally.Scan(area, kLibraryWrites);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed";

  tally.Scan(area, kLibraryWrites);
  EXPECT_EQ(area.NewCount, kLibraryWrites) << "the last scan";
  const std::vector<std::string> subjects = ReadAll(id);
  ASSERT_EQ(subjects.size(), static_cast<size_t>(kLibraryWrites));
  for (int i = 0; i < kLibraryWrites; ++i) EXPECT_EQ(subjects[i], "Write " + std::to_string(i + 1));
  std::cout << GetParam().name << ": " << kLibraryWrites << " writes, " << tally.Summary()
            << ", highest count seen during the writes " << tally.Highest << "\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, LibraryWriterTest,
                         ::testing::Values(TFormat{"Squish", btSquish}, TFormat{"Jam", btJam}, TFormat{"Msg", btMSG}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// crashmail

TEST(CrashmailWriterTest, ScansWhileTheTosserTossesIntoJamAndMsg) {
  if (!HasProgram("crashmail") || !HasProgram("crashwrite") || !HasProgram("crashmaint"))
    GTEST_SKIP() << "crashmail, crashwrite and crashmaint (Debian package crashmail) are not installed; "
                    "the scans against a real tosser are skipped";
  ResetCommonState();
  TTempDir root;
  for (const char* sub : {"in", "out", "tmp", "pkt", "net", "bad", "echo", "jam"})
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(root.File(sub))), 0);
  const std::string r = root.Path();
  const std::string prefs = root.File("crashmail.prefs");
  WriteFileBytes(prefs, CrashmailPrefs(r, "Test Sysop", 2, "out") +
                            "AKA 2:5020/100\n"
                            "NODE 2:5020/200 \"\" \"\"\n"
                            "NETMAIL \"NETMAIL\" 2:5020/100 MSG \"" +
                            r +
                            "/net\"\n"
                            "AREA \"BAD\" 2:5020/100 MSG \"" +
                            r +
                            "/bad\"\n"
                            "AREA \"TEST.ECHO\" 2:5020/100 MSG \"" +
                            r +
                            "/echo\"\n"
                            "EXPORT 2:5020/200\n"
                            "AREA \"TEST.JAM\" 2:5020/100 JAM \"" +
                            r +
                            "/jam/area\"\n"
                            "EXPORT 2:5020/200\n");
  WriteFileBytes(root.File("body.txt"), "Tossed while the scanner runs.\n");

  constexpr int kTosses = 15;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::string failure;
  std::thread tosser([&] {
    for (int i = 1; i <= kTosses; ++i) {
      for (const char* areaTag : {"TEST.JAM", "TEST.ECHO"}) {
        std::string out;
        const int rc =
            RunCommand("crashwrite DIR " + ShellQuote(root.File("in")) + " TEXT " + ShellQuote(root.File("body.txt")) +
                           " FROMNAME Tosser FROMADDR 2:5020/200 TONAME All TOADDR 2:5020/100 SUBJECT " +
                           ShellQuote(std::string(areaTag) + " " + std::to_string(i)) + " AREA " + areaTag,
                       &out);
        if (rc != 0 && failures++ == 0) failure = out;
      }
      std::string out;
      if (RunCommand("crashmail SETTINGS " + ShellQuote(prefs) + " TOSS NOSECURITY </dev/null", &out) != 0 &&
          failures++ == 0)
        failure = out;
    }
    done = true;
  });

  TArea jam("TEST.JAM", btJam, TStr255(root.File("jam/area.jhr")));
  TArea msg("TEST.ECHO", btMSG, TStr255(root.File("echo")));
  // The *.MSG area may hold the tosser's high-water message as well.
  TScanTally jamTally, msgTally;
  while (!done) {
    jamTally.Scan(jam, kTosses);
    msgTally.Scan(msg, kTosses + 1);
  }
  tosser.join();
  ASSERT_EQ(failures, 0) << failure;
  EXPECT_TRUE(ListDir(root.File("bad")).empty()) << "the tosser put messages into BAD";

  jamTally.Scan(jam, kTosses);
  msgTally.Scan(msg, kTosses + 1);
  EXPECT_EQ(jam.NewCount, kTosses);
  const int msgFiles = static_cast<int>(ListDir(root.File("echo")).size());
  EXPECT_EQ(msg.NewCount, msgFiles);
  EXPECT_GE(msg.NewCount, kTosses);

  // Every message reads, each toss arrived once, and the tosser's own
  // maintenance reads the bases without a complaint.
  for (const auto& [area, tag] : {std::pair{&jam, "TEST.JAM"}, std::pair{&msg, "TEST.ECHO"}}) {
    const std::vector<std::string> subjects = ReadAll(AreaBaseId(*area));
    for (int i = 1; i <= kTosses; ++i)
      EXPECT_EQ(std::count(subjects.begin(), subjects.end(), std::string(tag) + " " + std::to_string(i)), 1)
          << tag << " " << i;
  }
  // Packing rewrites both bases from what it reads of them.
  std::string out;
  EXPECT_EQ(RunCommand("crashmaint SETTINGS " + ShellQuote(prefs) + " MAINT PACK VERBOSE </dev/null", &out), 0) << out;
  EXPECT_NE(out.find("Processing TEST.JAM"), std::string::npos) << out;
  EXPECT_NE(out.find("Processing TEST.ECHO"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unable"), std::string::npos) << out;
  jamTally.Scan(jam, kTosses);
  msgTally.Scan(msg, kTosses + 1);
  EXPECT_EQ(jam.NewCount, kTosses) << "after the tosser's maintenance";
  EXPECT_EQ(msg.NewCount, msgFiles) << "after the tosser's maintenance";

  std::cout << "JAM: " << kTosses << " tossed, " << jamTally.Summary() << "; *.MSG: " << kTosses << " tossed, "
            << msgTally.Summary() << "\n";
}

}  // namespace
