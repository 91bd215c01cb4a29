// The area importer: one table of small configurations per format, each
// with the lines zebimport prints for it; then zebimport and zebscan run
// as programs on real bases.
#include "core/zebimport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TTempDir;
using testsupport::WriteFileBytes;

// Swaps each occurrence of one text for another, used here mainly to put the test folder in place
// of "@": with the folder /tmp/x, "@/one" becomes "/tmp/x/one". The text to look for must not be
// empty, since an empty one is found at the same place again and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in, so a replacement that itself holds the
  // searched text is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Any type other than btJam and btMSG comes out as "Squish". The spelling has to be the one
// zebimport prints and also the one tparser lists, because the views of both sides are compared as
// text.
const char* TypeName(TBaseType type) { return type == btJam ? "Jam" : type == btMSG ? "MSG" : "Squish"; }

// The result as zebimport prints it, warnings first; the mark of a base not
// there yet only when asked for.
std::string Describe(const TImportResult& r, bool showMissing = false) {
  // A failed result does not end the text early: warnings, areas and the sysop are still printed
  // after the error. A case that expects the error line alone therefore also checks that the
  // importer handed back none of the areas it had read before failing, as with U.ONE in front of
  // the missing include.
  std::string out;
  if (!r.Ok) out += "error: " + r.Error + "\n";
  for (const std::string& w : r.Warnings) out += "warning: " + w + "\n";
  for (const TImportedArea& a : r.Areas) {
    // An empty Skipped is what marks an area to be added; any other text is the reason it is left
    // out. An area with an empty echotag thus prints as "skipped : an empty echotag".
    if (a.Skipped.empty())
      out += "added " + a.Echotag + " (" + TypeName(a.Type) + " " + a.Path + ")" +
             (showMissing && a.BaseMissing ? ": no base there yet" : "") + "\n";
    else
      out += "skipped " + a.Echotag + ": " + a.Skipped + "\n";
  }
  if (!r.Sysop.empty()) out += "sysop " + r.Sysop + "\n";
  return out;
}

// The husky peers (fidoconfig's parser, the tosser), or empty.
std::string HuskyDir() {
  // The places are tried in order, so ZEB_HUSKY wins over the two fixed folders. A place counts
  // only when it holds both programs; a ZEB_HUSKY folder with just one of them is passed over for
  // the next place. Callers skip their peer checks when the result is empty.
  std::vector<std::string> places;
  if (const char* env = std::getenv("ZEB_HUSKY")) places.push_back(env);
  places.push_back(std::string(ZEB_SOURCE_DIR) + "/../shared/peers/husky");
  places.push_back("/work/shared/peers/husky");
  for (const std::string& p : places)
    if (FileExists(p + "/bin/tparser") && FileExists(p + "/bin/hpt")) return p;
  return std::string();
}

// What the fidoconfig library says of a case: not asked (its test parser
// runs commands in backticks, and it refuses keywords it does not know),
// the same areas as the import, or a refusal of the whole configuration.
// Crashmail: crashmail's crashexport lists the same bases.
enum class TPeer { Unchecked, Agrees, Refuses, Crashmail };

// One row of a table. The rows fill the fields by position, so a row that sets Peer has to write
// Format first, and one that sets ShowMissing has to write both; rows that stop after Expected get
// the defaults.
struct TImportCase {
  const char* Name;
  // Files to write, the first one is read; "@" stands for the folder.
  std::vector<std::pair<std::string, std::string>> Files;
  // The text Describe gives, with "@" for the folder here too. An area's line holds the path the
  // importer made, extension or trailing "/" included, not the path as the configuration wrote it.
  std::string Expected;
  TImportFormat Format = TImportFormat::FidoConfig;
  TPeer Peer = TPeer::Unchecked;
  // Nearly all bases named in the tables do not exist, so the mark "no base there yet" would
  // repeat on most lines; only a case about that mark turns it on.
  bool ShowMissing = false;
};

// GoogleTest finds this function by the type of its argument and prints the case's name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const TImportCase& c, std::ostream* os) { *os << c.Name; }

// "TAG TYPE BASE" per area the tosser would toss into or pass through (the
// base without extension or trailing "/", absolute), sorted; bad and dupe
// areas left out.
std::string PeerView(std::vector<std::string> lines) {
  // tparser groups areas by section while the importer keeps the order of the file, so both lists
  // are sorted before they are compared as text. Duplicate lines stay, and a surplus one shows up
  // as a difference.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Brings the import's result into the form of TparserView. An area "already watched" counts as a
// normal one, since being in zeb.ctl is no concern of the tosser; areas skipped for other reasons,
// such as bad or dupe, are left out just as TparserView leaves out their sections.
std::string OurView(const TImportResult& r) {
  std::vector<std::string> lines;
  for (const TImportedArea& a : r.Areas) {
    if (a.Skipped == "passthrough") {
      lines.push_back(a.Echotag + " Passthrough");
    } else if (a.Skipped.empty() || a.Skipped == "already watched") {
      std::string base = a.Path;
      // Cuts the "/" of a *.MSG folder or the four bytes of ".sqd" or ".jhr": "/t/net/" becomes
      // "/t/net" and "/t/one.sqd" becomes "/t/one". The path must be at least that long, as the
      // unsigned size would wrap around otherwise.
      base.resize(base.size() - (a.Type == btMSG ? 1 : 4));
      lines.push_back(a.Echotag + " " + TypeName(a.Type) + " " + base);
    }
  }
  return PeerView(lines);
}

// The same view of what tparser -Dmodule=hpt lists for config (run in
// folder, as the tosser would be), or "refused" when the library refuses
// the configuration. The parser wants an address and two folders, given
// by a file that includes the case's own.
std::string TparserView(const std::string& husky, const std::string& folder, const std::string& config) {
  const std::string wrapper = folder + "/tparser.wrap";
  WriteFileBytes(wrapper,
                 "Address 2:5020/999.3\nInbound " + folder + "\nOutbound " + folder + "\ninclude " + config + "\n");
  std::string out;
  // Its list and its verdict are on standard output; standard error would
  // break into the lines of the list. It prints stray NUL bytes with its
  // groups, which would cut the text short.
  RunCommand("cd " + ShellQuote(folder) + " && " + ShellQuote(husky + "/bin/tparser") + " -Dmodule=hpt " +
                 ShellQuote(wrapper) + " 2>/dev/null | tr -d '\\000'",
             &out);
  std::remove(wrapper.c_str());
  if (out.find("Please correct above error(s) first!") != std::string::npos ||
      out.find("is included in config more than once!") != std::string::npos)
    return "refused";
  std::vector<std::string> lines;
  bool inAreas = false;
  std::string tag;
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.starts_with("===")) {
      inAreas = line == "=== EchoAreas ===" || line == "=== LocalAreas ===" || line == "=== NetMailAreas ===";
    } else if (inAreas && line.starts_with("-> ")) {
      const size_t tab = line.find('\t');
      std::string type = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      if (type == "Passthrough") {
        lines.push_back(tag + " Passthrough");
        continue;
      }
      if (type == "SDM") type = "MSG";
      std::string base = line.substr(3, tab - 3);
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      if (base.starts_with("./")) base.erase(0, 2);
      for (size_t dot; (dot = base.find("/./")) != std::string::npos;) base.erase(dot, 2);
      if (!base.starts_with("/")) base = folder + "/" + base;
      lines.push_back(tag + " " + type + " " + base);
    } else if (inAreas && !line.empty() && line.find(':') == std::string::npos) {
      tag = line.substr(0, line.find(' '));
    }
  }
  return PeerView(lines);
}

// The bases crashexport lists for a crashmail configuration (run in
// folder), as "TAG TYPE BASE" lines.
std::string CrashexportView(const std::string& folder, const std::string& prefs) {
  const std::string list = folder + "/crashexport.out";
  std::string out;
  RunCommand(
      "cd " + ShellQuote(folder) + " && crashexport " + ShellQuote(prefs) + " " + ShellQuote(list) + " GOLDED 2>&1",
      &out);
  const std::string text = ReadFileBytes(list);
  std::remove(list.c_str());
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // AREADEF TAG "DESCRIPTION" 0 ECHO JAM PATH AKA (Loc)
    std::vector<std::string> w;
    for (size_t i = at; i < end;) {
      while (i < end && text[i] == ' ') ++i;
      size_t j = i;
      if (j < end && text[j] == '"') j = std::min(text.find('"', j + 1), end);
      while (j < end && text[j] != ' ') ++j;
      if (j > i) w.push_back(text.substr(i, j - i));
      i = j;
    }
    if (w.size() < 7 || w[0] != "AREADEF") continue;
    std::string base = w[6];
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!base.starts_with("/")) base = folder + "/" + base;
    lines.push_back(w[1] + " " + (w[5] == "JAM" ? "Jam" : "MSG") + " " + base);
  }
  return PeerView(lines);
}

// Ours as crashexport lists them: every area with a base (the bad one
// left out on both sides).
std::string OurCrashmailView(const TImportResult& r) {
  std::vector<std::string> lines;
  for (const TImportedArea& a : r.Areas) {
    if (!a.Skipped.empty() && a.Skipped != "already watched") continue;
    std::string base = a.Path;
    base.resize(base.size() - (a.Type == btMSG ? 1 : 4));
    lines.push_back(a.Echotag + " " + TypeName(a.Type) + " " + base);
  }
  return PeerView(lines);
}

// Runs each case with the test's own folder as the current one, because the importer takes
// relative paths from there. The current folder, the environment and Areas belong to the whole
// process, so two cases must not run at once in different threads.
class ImportTableTest : public ::testing::TestWithParam<TImportCase> {
 protected:
  void SetUp() override {
    // Areas and the settings are globals that outlive a test. The body below appends OLD and
    // OLDMSG and does not take them out again, so each case has to begin with a reset.
    ResetCommonState();
    // The two variables the cases rely on: one with a known value, which [ZEB_IMPORT_TEST_DIR] and
    // ifdef must see, and one that must surely be undefined, so that it expands to nothing and
    // ifndef holds.
    setenv("ZEB_IMPORT_TEST_DIR", dir_.Path().c_str(), 1);
    unsetenv("ZEB_IMPORT_UNSET");
    // Relative paths are taken from the folder the import runs in.
    char cwd[4096];
    // The old folder is noted before the change so that TearDown can go back to it. A fatal
    // failure in SetUp keeps GoogleTest from running the body, so no case is read from the wrong
    // folder.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
  }
  // GoogleTest calls this before it destroys the fixture, so the process has left the folder by
  // the time dir_ goes away, and the next test does not start in it.
  void TearDown() override { EXPECT_EQ(chdir(cwd_.c_str()), 0); }
  TTempDir dir_;
  std::string cwd_;
};

TEST_P(ImportTableTest, PrintsWhatItFinds) {
  const TImportCase& c = GetParam();
  for (const auto& [name, text] : c.Files) WriteFileBytes(dir_.File(name), Replace(text, "@", dir_.Path()));
  // Bases that exist, to be found in the case they have on disk.
  WriteFileBytes(dir_.File("linux.develop.ger.SQD"), "");
  WriteFileBytes(dir_.File("fido.ru.JHR"), "");
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    Areas.Append("OLD", std::make_unique<TArea>("OLD", btSquish, TStr255(dir_.File("watched.sqd"))));
    Areas.Append("OLDMSG", std::make_unique<TArea>("OLDMSG", btMSG, TStr255(dir_.File("net/"))));
  }
  TImportResult r = ReadAreaConfig(dir_.File(c.Files.front().first));
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    MarkWatchedAreas(r);
  }
  EXPECT_EQ(Describe(r, c.ShowMissing), Replace(c.Expected, "@", dir_.Path()));
  EXPECT_EQ(r.Format, c.Format);
  // No command in backticks ever ran.
  EXPECT_FALSE(FileExists(dir_.File("ran")));
  if (c.Peer == TPeer::Unchecked) return;
  if (c.Peer == TPeer::Crashmail) {
    if (RunCommand("command -v crashexport >/dev/null") != 0) GTEST_SKIP() << "no crashexport";
    std::string theirs = CrashexportView(dir_.Path(), dir_.File(c.Files.front().first));
    // crashexport lists the bad area too; the import never watches it.
    std::string kept;
    for (size_t at = 0, end; at < theirs.size(); at = end + 1) {
      end = theirs.find('\n', at);
      const std::string line = theirs.substr(at, end - at);
      if (!line.starts_with("BAD ")) kept += line + "\n";
    }
    EXPECT_EQ(kept, OurCrashmailView(r));
    return;
  }
  const std::string husky = HuskyDir();
  if (husky.empty()) GTEST_SKIP() << "no husky peers";
  const std::string theirs = TparserView(husky, dir_.Path(), dir_.File(c.Files.front().first));
  EXPECT_EQ(theirs, c.Peer == TPeer::Refuses ? "refused" : OurView(r));
}

const TImportCase kFidoConfigCases[] = {
    {"KeywordsInAnyCaseBlanksAndComments",
     {{"config",
       "# a comment\n"
       "   echoarea A.ONE @/one -b squish\n"
       "\tECHOAREA A.TWO @/two -B JAM # the rest is a comment\n"
       "EchoArea A.THREE @/th#ree -b Jam\n"
       "EchoArea A.FOUR @/four -b Msg #\n"
       "  # EchoArea A.FIVE @/five\n"
       "Sysop Joe Point\n"
       "SomeOtherKeyword is ignored\n"}},
     "added A.ONE (Squish @/one.sqd)\n"
     "added A.TWO (Jam @/two.jhr)\n"
     "added A.THREE (Jam @/th#ree.jhr)\n"
     "added A.FOUR (MSG @/four/)\n"
     "sysop Joe Point\n"},
    {"CommentCharChangesTheCommentCharacter",
     {{"config",
       "commentChar ;\n"
       "; EchoArea B.ZERO @/zero\n"
       "EchoArea B.ONE @/one -b Jam ; a comment now\n"
       "EchoArea B.TWO @/t#o -b Jam\n"}},
     "added B.ONE (Jam @/one.jhr)\n"
     "added B.TWO (Jam @/t#o.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"VariablesTheEnvironmentAndTheBuiltIns",
     {{"config",
       "set Base=@\n"
       "set quoted=\"@/q\"\n"
       "EchoArea V.ONE [base]/one\n"
       "EchoArea V.TWO [ZEB_IMPORT_TEST_DIR]/two\n"
       "EchoArea V.THREE [quoted]three\n"
       "EchoArea V.FOUR @/four[ZEB_IMPORT_UNSET]\n"
       "EchoArea V.[OS].[module] @/five\n"}},
     "added V.ONE (Squish @/one.sqd)\n"
     "added V.TWO (Squish @/two.sqd)\n"
     "added V.THREE (Squish @/qthree.sqd)\n"
     "added V.FOUR (Squish @/four.sqd)\n"
     "added V.UNIX.hpt (Squish @/five.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"Conditions",
     {{"config",
       "if [OS]==unix\n"
       "EchoArea C.EQ @/eq\n"
       "endif\n"
       "if not [OS]==UNIX\n"
       "EchoArea C.NOT @/not\n"
       "elseif [OS]!=DOS\n"
       "EchoArea C.ELSEIF @/elseif\n"
       "elseif [OS]==UNIX\n"
       "EchoArea C.SECONDELSEIF @/second\n"
       "else\n"
       "EchoArea C.ELSE @/else\n"
       "endif\n"
       "if [module]=~H?T\n"
       "EchoArea C.MATCH @/match\n"
       "endif\n"
       "if [module] !~ x*\n"
       "EchoArea C.NOMATCH @/nomatch\n"
       "endif\n"
       "if [module]=~x*\n"
       "  if [OS]==UNIX\n"
       "  EchoArea C.INNER @/inner\n"
       "  else\n"
       "  EchoArea C.INNERELSE @/innerelse\n"
       "  endif\n"
       "EchoArea C.OUTER @/outer\n"
       "else\n"
       "EchoArea C.OUTERELSE @/outerelse\n"
       "endif\n"
       "ifdef ZEB_IMPORT_TEST_DIR\n"
       "EchoArea C.IFDEFENV @/ifdefenv\n"
       "endif\n"
       "set mine=1\n"
       "ifdef MINE\n"
       "EchoArea C.IFDEF @/ifdef\n"
       "endif\n"
       "ifndef ZEB_IMPORT_UNSET\n"
       "EchoArea C.IFNDEF @/ifndef\n"
       "endif\n"}},
     "added C.EQ (Squish @/eq.sqd)\n"
     "added C.ELSEIF (Squish @/elseif.sqd)\n"
     "added C.INNER (Squish @/inner.sqd)\n"
     "added C.OUTER (Squish @/outer.sqd)\n"
     "added C.IFDEFENV (Squish @/ifdefenv.sqd)\n"
     "added C.IFDEF (Squish @/ifdef.sqd)\n"
     "added C.IFNDEF (Squish @/ifndef.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"ContinuationAndQuotes",
     {{"config",
       "EchoArea L.ONE \\\n"
       "    @/one -b \\\n"
       "  Jam\n"
       "EchoArea L.TWO \"@/with blank\" -b Squish\n"}},
     "warning: @/config line 4: hpt refuses this line: a quoted path with a blank\n"
     "added L.ONE (Jam @/one.jhr)\n"
     "added L.TWO (Squish @/with blank.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"EchoAreaDefaults",
     {{"config",
       "EchoArea D.NONE @/none\n"
       "EchoAreaDefaults -b Jam -g A\n"
       "EchoArea D.JAM @/jam\n"
       "EchoArea D.OWN @/own -b Squish\n"
       "LocalArea D.LOCAL @/local\n"
       "NetmailArea D.NET @/net2\n"
       "EchoAreaDefaults passthrough\n"
       "EchoArea D.PASS @/pass -b Jam\n"
       "EchoAreaDefaults -g B\n"
       "EchoArea D.PLAIN @/plain\n"
       "EchoAreaDefaults off\n"
       "EchoArea D.OFF @/off\n"}},
     "added D.NONE (Squish @/none.sqd)\n"
     "added D.JAM (Jam @/jam.jhr)\n"
     "added D.OWN (Squish @/own.sqd)\n"
     "added D.LOCAL (Squish @/local.sqd)\n"
     "added D.NET (Squish @/net2.sqd)\n"
     "skipped D.PASS: passthrough\n"
     "added D.PLAIN (MSG @/plain/)\n"
     "added D.OFF (MSG @/off/)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"PassthroughBadAndDupe",
     {{"config",
       "EchoArea P.ONE Passthrough\n"
       "EchoArea P.TWO\n"
       "LocalArea P.THREE passthrough\n"
       "EchoArea P.FOUR @/four -b passthrough\n"
       "BadArea BAD @/bad\n"
       "DupeArea DUPES @/dupes -b Jam\n"
       "NetmailArea NETMAIL @/net/ -b Msg\n"
       "NetArea NET2 @/net2 -b Msg\n"}},
     "warning: @/config line 2: hpt refuses this line: no path and no passthrough\n"
     "warning: @/config line 4: hpt refuses this line: passthrough is no base type after -b\n"
     "skipped P.ONE: passthrough\n"
     "skipped P.TWO: passthrough\n"
     "skipped P.THREE: passthrough\n"
     "skipped P.FOUR: passthrough\n"
     "skipped BAD: bad area\n"
     "skipped DUPES: dupe area\n"
     "skipped NETMAIL: already watched\n"
     "added NET2 (MSG @/net2/)\n"},
    {"DotsInBaseNamesAndBasesOnDisk",
     {{"config",
       "EchoArea LINUX.DEVELOP.GER @/linux.develop.ger -b Squish\n"
       "EchoArea FIDO.RU @/fido.ru -b Jam\n"
       "EchoArea NEW.ONE @/New.One -b Jam\n"
       "EchoArea WATCHED @/watched -b Squish\n"
       "EchoArea SAME.AGAIN @/new.one -b Squish\n"
       "EchoArea SAME.AGAIN2 @/new.one -b Squish\n"}},
     "warning: LINUX.DEVELOP.GER: only @/linux.develop.ger.SQD is there, in another case; the tosser opens "
     "@/linux.develop.ger.sqd, and Zeb watches that\n"
     "warning: FIDO.RU: only @/fido.ru.JHR is there, in another case; the tosser opens @/fido.ru.jhr, and Zeb "
     "watches that\n"
     "added LINUX.DEVELOP.GER (Squish @/linux.develop.ger.sqd)\n"
     "added FIDO.RU (Jam @/fido.ru.jhr)\n"
     "added NEW.ONE (Jam @/New.One.jhr)\n"
     "skipped WATCHED: already watched\n"
     "added SAME.AGAIN (Squish @/new.one.sqd)\n"
     "skipped SAME.AGAIN2: already watched\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"CommandsAreNeverRun",
     {{"config",
       "EchoArea T.ONE `touch @/ran` -b Jam\n"
       "set X=`touch @/ran`\n"
       "if `touch @/ran`==x\n"
       "EchoArea T.INSIDE @/inside\n"
       "else\n"
       "EchoArea T.ELSE @/else\n"
       "endif\n"
       "EchoArea T.TWO @/two\n"}},
     "warning: a command in @/config line 2; line skipped\n"
     "warning: a command in @/config line 3; line skipped\n"
     "skipped T.ONE: a command in @/config line 1\n"
     "added T.ELSE (Squish @/else.sqd)\n"
     "added T.TWO (Squish @/two.sqd)\n"},
    {"NestedIncludesAndALoop",
     {{"config",
       "EchoArea I.MAIN @/main\n"
       "include @/first\n"
       "EchoArea I.AFTER @/after\n"},
      {"first",
       "EchoArea I.FIRST @/first\n"
       "include \"@/second\"\n"},
      {"second",
       "EchoArea I.SECOND @/second\n"
       "include @/first\n"
       "EchoArea I.SECONDEND @/secondend\n"}},
     "warning: @/first line 2: hpt refuses this line: a quoted file name after include\n"
     "warning: @/second line 2: hpt refuses this line: @/first is included a second time; not read again\n"
     "added I.MAIN (Squish @/main.sqd)\n"
     "added I.FIRST (Squish @/first.sqd)\n"
     "added I.SECOND (Squish @/second.sqd)\n"
     "added I.SECONDEND (Squish @/secondend.sqd)\n"
     "added I.AFTER (Squish @/after.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    // A variable that doubles on every line stays bounded, and a device
    // named as a file is refused rather than read for ever.
    {"HostileInput",
     {{"config", "set a=xx\n" +
                     [] {
                       std::string lines;
                       // Starting from two bytes, 40 doublings would give 2 to the power of 41
                       // bytes, about 2 TiB, so the case can only finish if the importer limits
                       // the length of a value. The expected error is the one for /dev/zero, which
                       // shows that reaching the limit here does not itself fail the import.
                       for (int i = 0; i < 40; ++i) lines += "set a=[a][a]\n";
                       return lines;
                     }() +
                     "EchoArea H.ONE @/one\n"
                     "include /dev/zero\n"}},
     "error: cannot read /dev/zero: not a regular file\n"},
    {"AnUnreadableIncludeFailsTheImport",
     {{"config",
       "EchoArea U.ONE @/one\n"
       "include @/missing\n"}},
     "error: cannot read @/missing: No such file or directory\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
};

// The case's Name becomes the last part of the test's name, as in
// FidoConfig/ImportTableTest.PrintsWhatItFinds/Conditions. GoogleTest accepts only letters, digits
// and underscores there and wants each name once per table.
INSTANTIATE_TEST_SUITE_P(FidoConfig, ImportTableTest, ::testing::ValuesIn(kFidoConfigCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The tosser's own reading of its configuration, each case also put to the
// fidoconfig library's test parser: it lists the same areas, types and
// bases, or refuses the configuration as a whole.
const TImportCase kTosserReadingCases[] = {
    {"PassOnAnAreaLineAndInTheDefaults",
     {{"config",
       "EchoArea R.PASS @/pass -pass\n"
       "EchoArea R.PASSJAM @/passjam -b Jam -PASS\n"
       "LocalArea R.LOCALPASS @/localpass -pass\n"
       "NetmailArea R.NETPASS @/netpass -pass\n"
       "EchoAreaDefaults -b Jam -pass\n"
       "EchoArea R.DEFAULTPASS @/defaultpass\n"
       "EchoArea R.DEFAULTPASSOWN @/defaultpassown -b Squish\n"
       "LocalArea R.LOCAL @/local\n"
       "NetmailArea R.NET @/net2\n"
       "EchoAreaDefaults -b Jam\n"
       "EchoArea R.JAM @/jam\n"}},
     "skipped R.PASS: passthrough\n"
     "skipped R.PASSJAM: passthrough\n"
     "skipped R.LOCALPASS: passthrough\n"
     "skipped R.NETPASS: passthrough\n"
     "skipped R.DEFAULTPASS: passthrough\n"
     "skipped R.DEFAULTPASSOWN: passthrough\n"
     "added R.LOCAL (Squish @/local.sqd)\n"
     "added R.NET (Squish @/net2.sqd)\n"
     "added R.JAM (Jam @/jam.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // "=~" is true when the text on the left does not match the pattern on
    // the right, "!~" when it does; letters in any case.
    {"PatternsMatchTheWayTheTosserReadsThem",
     {{"config",
       "if hpt =~ h*\n"
       "EchoArea R.MATCH @/match\n"
       "else\n"
       "EchoArea R.MATCHELSE @/matchelse\n"
       "endif\n"
       "if [module] !~ H?T\n"
       "EchoArea R.NOTMATCH @/notmatch\n"
       "endif\n"
       "if hpt=~x*\n"
       "EchoArea R.OTHER @/other\n"
       "endif\n"
       "if * =~ hpt\n"
       "EchoArea R.PATTERNONTHERIGHT @/right\n"
       "endif\n"
       "if abc !~ a*c*\n"
       "EchoArea R.TRAILINGSTAR @/trailing\n"
       "endif\n"
       "if hpt =~ ??\n"
       "EchoArea R.TOOSHORT @/tooshort\n"
       "endif\n"
       "if not hpt =~ *T\n"
       "EchoArea R.NOT @/not\n"
       "endif\n"
       "if hpt == HPT\n"
       "EchoArea R.EQUAL @/equal\n"
       "endif\n"}},
     "added R.MATCHELSE (Squish @/matchelse.sqd)\n"
     "added R.NOTMATCH (Squish @/notmatch.sqd)\n"
     "added R.OTHER (Squish @/other.sqd)\n"
     "added R.PATTERNONTHERIGHT (Squish @/right.sqd)\n"
     "added R.TRAILINGSTAR (Squish @/trailing.sqd)\n"
     "added R.TOOSHORT (Squish @/tooshort.sqd)\n"
     "added R.NOT (Squish @/not.sqd)\n"
     "added R.EQUAL (Squish @/equal.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // A variable set to nothing is not defined, and the environment's
    // value of the same name shows through it.
    {"AnEmptySetIsUndefined",
     {{"config",
       "set E1=\n"
       "ifdef E1\n"
       "EchoArea R.E1 @/e1\n"
       "else\n"
       "EchoArea R.E1ELSE @/e1else\n"
       "endif\n"
       "set E2=x\n"
       "set E2=\"\"\n"
       "ifndef e2\n"
       "EchoArea R.E2 @/e2\n"
       "endif\n"
       "set ZEB_IMPORT_TEST_DIR=\n"
       "EchoArea R.ENV [ZEB_IMPORT_TEST_DIR]/env[E1]\n"
       "set E3= y \n"
       "EchoArea R.E3 @/e3[E3]z\n"}},
     "added R.E1ELSE (Squish @/e1else.sqd)\n"
     "added R.E2 (Squish @/e2.sqd)\n"
     "added R.ENV (Squish @/env.sqd)\n"
     "added R.E3 (Squish @/e3yz.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // Folders named like message files, and paths relative to the folder
    // the import runs in, written absolute; *.MSG folders end in "/".
    {"MsgFoldersAndRelativePaths",
     {{"config",
       "EchoArea R.REL ./rel.msg -b Msg\n"
       "EchoArea R.SU su.msg/ -b Msg\n"
       "NetmailArea NETMAIL @/NETMAIL.MSG -b Msg\n"
       "EchoArea R.SQUISH ./base/squish -b Squish\n"
       "EchoArea R.JAM base/./jam -b Jam\n"}},
     "added R.REL (MSG @/rel.msg/)\n"
     "added R.SU (MSG @/su.msg/)\n"
     "added NETMAIL (MSG @/NETMAIL.MSG/)\n"
     "added R.SQUISH (Squish @/base/squish.sqd)\n"
     "added R.JAM (Jam @/base/jam.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"ATagGivenTwiceInAnyCase",
     {{"config",
       "EchoArea R.TWICE @/one\n"
       "EchoArea r.twice @/two -b Jam\n"
       "LocalArea R.Twice @/three\n"
       "EchoArea R.OTHER @/other\n"}},
     "warning: @/config line 2: hpt refuses this line: r.twice is defined twice (first at @/config line 1)\n"
     "warning: @/config line 3: hpt refuses this line: R.Twice is defined twice (first at @/config line 1)\n"
     "added R.TWICE (Squish @/one.sqd)\n"
     "skipped r.twice: defined twice\n"
     "skipped R.Twice: defined twice\n"
     "added R.OTHER (Squish @/other.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"BlankEchotags",
     {{"config",
       "EchoArea \"\" @/empty\n"
       "EchoArea \" \t\" @/blank\n"
       "EchoArea \"\" @/again\n"
       "EchoArea R.KEPT @/kept\n"}},
     "skipped : an empty echotag\n"
     "skipped  \t: an empty echotag\n"
     "skipped : an empty echotag\n"
     "added R.KEPT (Squish @/kept.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"BasesNotThereYet",
     {{"config",
       "EchoArea LINUX.DEVELOP.GER @/linux.develop.ger\n"
       "EchoArea FIDO.RU @/fido.ru -b Jam\n"
       "EchoArea NEW.SQUISH @/new -b Squish\n"
       "EchoArea NEW.JAM @/new -b Jam\n"
       "EchoArea HERE.MSG @/ -b Msg\n"
       "EchoArea NEW.MSG @/newmsg -b Msg\n"
       "EchoArea FILE.NOT.FOLDER @/linux.develop.ger.SQD -b Msg\n"}},
     "warning: LINUX.DEVELOP.GER: only @/linux.develop.ger.SQD is there, in another case; the tosser opens "
     "@/linux.develop.ger.sqd, and Zeb watches that\n"
     "warning: FIDO.RU: only @/fido.ru.JHR is there, in another case; the tosser opens @/fido.ru.jhr, and Zeb "
     "watches that\n"
     "added LINUX.DEVELOP.GER (Squish @/linux.develop.ger.sqd): no base there yet\n"
     "added FIDO.RU (Jam @/fido.ru.jhr): no base there yet\n"
     "added NEW.SQUISH (Squish @/new.sqd): no base there yet\n"
     "added NEW.JAM (Jam @/new.jhr): no base there yet\n"
     "added HERE.MSG (MSG @/)\n"
     "added NEW.MSG (MSG @/newmsg/): no base there yet\n"
     "added FILE.NOT.FOLDER (MSG @/linux.develop.ger.SQD/): no base there yet\n",
     TImportFormat::FidoConfig,
     TPeer::Unchecked,
     true},
};

// A second table on the same fixture. The prefix keeps its tests apart from those of the other
// tables, so a Name has to be unique only within its own one.
INSTANTIATE_TEST_SUITE_P(TosserReading, ImportTableTest, ::testing::ValuesIn(kTosserReadingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Set-ups seen on real nodes and points that read differently from the
// tosser before, each put to the fidoconfig library's test parser.
const TImportCase kTosserSetUpCases[] = {
    // A group's defaults apply over EchoAreaDefaults and under the line's
    // own options, to echo areas whose tag matches one of the group's
    // patterns (the first group that matches); -g on the line names no
    // defaults.
    {"AreaGroupDefaults",
     {{"config",
       "EchoAreaDefaults -b Jam\n"
       "AreaGroup GA G.A* G.X?\n"
       "AreaGroup GB G.B\n"
       "AreaGroup GM M.*\n"
       "AreaGroup GM2 M.X\n"
       "AreaGroupDefaults GA -b Squish\n"
       "AreaGroupDefaults GB -pass\n"
       "AreaGroupDefaults GM2 -b Msg\n"
       "AreaGroupDefaults GM -lr 1\n"
       "EchoArea G.C @/gc -g GA\n"
       "EchoArea G.X1 @/gx1\n"
       "EchoArea G.B @/gb\n"
       "EchoArea g.a @/ga2\n"
       "EchoArea G.AOWN @/gaown -b Msg\n"
       "EchoArea M.X @/mx\n"
       "EchoAreaDefaults -b Msg\n"
       "EchoArea G.AFTER @/gafter\n"
       "AreaGroupDefaults GA -b Jam\n"
       "EchoArea G.AFTER2 @/gafter2\n"
       "LocalArea G.ALOCAL @/galocal\n"}},
     "added G.C (Jam @/gc.jhr)\n"
     "added G.X1 (Squish @/gx1.sqd)\n"
     "skipped G.B: passthrough\n"
     "added g.a (Squish @/ga2.sqd)\n"
     "added G.AOWN (MSG @/gaown/)\n"
     "added M.X (Jam @/mx.jhr)\n"
     "added G.AFTER (Squish @/gafter.sqd)\n"
     "added G.AFTER2 (Jam @/gafter2.jhr)\n"
     "added G.ALOCAL (Squish @/galocal.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"AGroupsPassthroughOverTheLinesType",
     {{"config",
       "EchoAreaDefaults -pass\n"
       "AreaGroup G X.*\n"
       "AreaGroupDefaults G -b Jam\n"
       "EchoArea X.A @/xa\n"
       "AreaGroup H Y.*\n"
       "AreaGroupDefaults H -b Squish -pass\n"
       "EchoAreaDefaults off\n"
       "EchoArea Y.A @/ya -b Jam\n"
       "AreaGroup K K.*\n"
       "AreaGroupDefaults K -lr 1\n"
       "EchoArea K.A @/ka\n"}},
     "skipped X.A: passthrough\n"
     "skipped Y.A: passthrough\n"
     "added K.A (MSG @/ka/)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"ElifIsElseif",
     {{"config",
       "if [OS]==DOS\n"
       "EchoArea E.DOS @/dos\n"
       "elif [OS]==UNIX\n"
       "EchoArea E.UNIX @/unix\n"
       "elif [module]==hpt\n"
       "EchoArea E.SECOND @/second\n"
       "else\n"
       "EchoArea E.ELSE @/else\n"
       "endif\n"}},
     "added E.UNIX (Squish @/unix.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // The tosser keeps quotes in a path: "/abs/x" is a folder named '"'
    // below the one it runs in.
    {"QuotedPathsKeepTheirQuotes",
     {{"config",
       "EchoArea Q.PATH \"@/quoted\" -b Jam\n"
       "EchoArea Q.MID @/\"mid\" -b Msg\n"
       "EchoArea Q.PLAIN @/plain -d \"a description with blanks\" -b Jam\n"}},
     "warning: @/config line 1: the path of Q.PATH holds quotes, which hpt keeps; it writes @/\"@/quoted\".jhr\n"
     "warning: @/config line 2: the path of Q.MID holds quotes, which hpt keeps; it writes @/\"mid\"/\n"
     "added Q.PATH (Jam @/\"@/quoted\".jhr)\n"
     "added Q.MID (MSG @/\"mid\"/)\n"
     "added Q.PLAIN (Jam @/plain.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"ConditionsQuotedOnOneSide",
     {{"config",
       "if \"[OS]\" == UNIX\n"
       "EchoArea Q.LEFT @/left\n"
       "endif\n"
       "if [OS] == \"UNIX\"\n"
       "EchoArea Q.RIGHT @/right\n"
       "endif\n"
       "if \"[OS]\" == \"UNIX\"\n"
       "EchoArea Q.BOTH @/both\n"
       "endif\n"
       "if \"[OS]\" != UNIX\n"
       "EchoArea Q.DIFFERENT @/different\n"
       "endif\n"}},
     "added Q.BOTH (Squish @/both.sqd)\n"
     "added Q.DIFFERENT (Squish @/different.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // [configdir] is the folder of the main configuration with its "/"
    // (here the parser's wrapper beside it).
    {"ConfigDir",
     {{"config",
       "EchoArea C.DIR [configdir]cd\n"
       "include [configdir]areas\n"},
      {"areas", "EchoArea C.INC [CONFIGDIR]inc -b Jam\n"}},
     "added C.DIR (Squish @/cd.sqd)\n"
     "added C.INC (Jam @/inc.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // '#' is one digit in a pattern, and '\' takes the next character as
    // it stands ("=~" is true when the text does not match).
    {"PatternDigitsAndEscapes",
     {{"config",
       "if 123 =~ ###\n"
       "EchoArea P.DIGITS @/a\n"
       "endif\n"
       "if 12a =~ ###\n"
       "EchoArea P.NODIGIT @/b\n"
       "endif\n"
       "if a*c =~ a\\*c\n"
       "EchoArea P.ESCAPED @/d\n"
       "endif\n"
       "if abc =~ a\\*c\n"
       "EchoArea P.ESCAPEDSTAR @/e\n"
       "endif\n"
       "if #bc =~ #bc\n"
       "EchoArea P.HASH @/f\n"
       "endif\n"
       "if 2027x !~ 20#?x\n"
       "EchoArea P.MIXED @/g\n"
       "endif\n"}},
     "added P.NODIGIT (Squish @/b.sqd)\n"
     "added P.ESCAPEDSTAR (Squish @/e.sqd)\n"
     "added P.HASH (Squish @/f.sqd)\n"
     "added P.MIXED (Squish @/g.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"SetTakesTheQuotedValue",
     {{"config",
       "set B=\"@/p\" and more\n"
       "EchoArea S.B [B]x\n"
       "set C=\"@/unclosed\n"
       "EchoArea S.C [C]\n"}},
     "added S.B (Squish @/px.sqd)\n"
     "added S.C (Squish @/unclosed.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // Only ! # $ % ; are comment characters; another is passed over.
    {"AnInvalidCommentChar",
     {{"config",
       "CommentChar x\n"
       "EchoArea S.A @/sa # a comment\n"
       "CommentChar\t%\n"
       "EchoArea S.B @/sb % a comment\n"}},
     "warning: @/config line 1: hpt takes only ! # $ % or ; as CommentChar; x is passed over, and # stays the "
     "comment character\n"
     "added S.A (Squish @/sa.sqd)\n"
     "added S.B (Squish @/sb.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // A first line that crashmail also has (Sysop, LocalArea with quotes)
    // decides nothing: the fidoconfig lines after it do.
    {"ASysopLineFirstIsNoCrashmailFile",
     {{"config",
       "Sysop \"Joe Point\"\n"
       "LocalArea \"L.ONE\" @/lone\n"
       "EchoArea E.ONE @/eone -b Jam\n"}},
     "added L.ONE (Squish @/lone.sqd)\n"
     "added E.ONE (Jam @/eone.jhr)\n"
     "sysop Joe Point\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    // Nothing but lines both formats have: the reading that finds a base.
    {"OnlyLinesBothFormatsHave",
     {{"config",
       "Sysop Joe\n"
       "LocalArea \"L.ONE\" @/lone\n"}},
     "added L.ONE (Squish @/lone.sqd)\n"
     "sysop Joe\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
};

INSTANTIATE_TEST_SUITE_P(TosserSetUps, ImportTableTest, ::testing::ValuesIn(kTosserSetUpCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Configurations the tosser refuses as a whole: the import reads them as
// the line plainly means, and names the line.
const TImportCase kRefusedCases[] = {
    {"AQuotedInclude",
     {{"config", "include \"@/inc\"\n"}, {"inc", "EchoArea I.ONE @/one\n"}},
     "warning: @/config line 1: hpt refuses this line: a quoted file name after include\n"
     "added I.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"ATabAfterIf",
     {{"config", "if\t[OS]==UNIX\nEchoArea T.ONE @/one\nendif\n"}},
     "warning: @/config line 1: hpt refuses this line: a tab after if\n"
     "added T.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    // elif with a tab is no elif, and passed over where its branch is not
    // taken; elseif with a tab is an elseif.
    {"ATabAfterElifOrElseif",
     {{"config",
       "if [OS]==DOS\n"
       "elif\t[OS]==UNIX\n"
       "EchoArea T.ELIF @/elif\n"
       "endif\n"
       "if [OS]==DOS\n"
       "elseif\t[OS]==UNIX\n"
       "EchoArea T.ELSEIF @/elseif\n"
       "endif\n"}},
     "added T.ELSEIF (Squish @/elseif.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Agrees},
    {"ATabAfterElifInABranchTaken",
     {{"config", "if [OS]==UNIX\nelif\t[OS]==DOS\nEchoArea T.ONE @/one\nendif\n"}},
     "warning: @/config line 2: hpt refuses this line: a tab after elif\n"
     "added T.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"ATabAfterSet",
     {{"config", "set\tB=@\nEchoArea T.ONE [B]/one\n"}},
     "warning: @/config line 1: hpt refuses this line: a tab after set\n"
     "added T.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"ASemicolonCommentWithoutCommentChar",
     {{"config", "; a comment\nEchoArea S.ONE @/one ; a comment\n"}},
     "warning: @/config line 1: hpt refuses this line: a ; comment, but the comment character is #\n"
     "warning: @/config line 2: hpt refuses this line: a ; comment, but the comment character is #\n"
     "warning: @/config line 2: hpt refuses this line: the word a is no option\n"
     "warning: @/config line 2: hpt refuses this line: the word comment is no option\n"
     "added S.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"AStrayWord",
     {{"config", "EchoArea S.ONE @/one bogus 2:5020/1\n"}},
     "warning: @/config line 1: hpt refuses this line: the word bogus is no option\n"
     "added S.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"PassthroughAfterB",
     {{"config", "EchoArea S.ONE @/one -b passthrough\n"}},
     "warning: @/config line 1: hpt refuses this line: passthrough is no base type after -b\n"
     "skipped S.ONE: passthrough\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"APathWithoutASlash",
     {{"config", "EchoArea S.ONE one -b Jam\n"}},
     "warning: @/config line 1: hpt refuses this line: a path without /\n"
     "added S.ONE (Jam @/one.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"AnOptionBeforeThePath",
     {{"config", "EchoArea S.ONE -b Jam @/one\n"}},
     "warning: @/config line 1: hpt refuses this line: an option before the path\n"
     "skipped S.ONE: passthrough\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"AFileIncludedTwice",
     {{"config", "include @/inc\ninclude @/inc\n"}, {"inc", "EchoArea I.ONE @/one\n"}},
     "warning: @/config line 2: hpt refuses this line: @/inc is included a second time; not read again\n"
     "added I.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"AQuotedPathWithABlank",
     {{"config", "EchoArea S.ONE \"@/with blank\" -b Jam\n"}},
     "warning: @/config line 1: hpt refuses this line: a quoted path with a blank\n"
     "added S.ONE (Jam @/with blank.jhr)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"AByteOrderMark",
     {{"config",
       "\xef\xbb\xbf"
       "EchoArea S.ONE @/one\n"}},
     "warning: @/config line 1: hpt refuses this line: a UTF-8 byte-order mark before its first word\n"
     "added S.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
    {"AGroupDefaultsBeforeItsGroup",
     {{"config", "AreaGroupDefaults G -b Jam\nAreaGroup G S.*\nEchoArea S.ONE @/one\n"}},
     "warning: @/config line 1: hpt refuses this line: group G has no AreaGroup line before\n"
     "added S.ONE (Squish @/one.sqd)\n",
     TImportFormat::FidoConfig,
     TPeer::Refuses},
};

INSTANTIATE_TEST_SUITE_P(Refused, ImportTableTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

const TImportCase kCrashmailCases[] = {
    {"AreasTemplatesBadAndUnconfirmed",
     {{"crashmail.prefs",
       "; CrashMail configuration\n"
       "SYSOP \"Joe Point\"\n"
       "  ; AREA \"COMMENTED\" 2:200/108.7 JAM \"@/commented\"\n"
       "NETMAIL \"NETMAIL\" 2:200/108.7 JAM \"@/NETMAIL\"\n"
       "AREA \"BAD\" 2:200/108.7 JAM \"@/BAD\"\n"
       "AREA \"DEFAULT_A\" 2:200/108.7 JAM \"@/%a\"\n"
       "AREA \"DEFAULT\" 2:200/108.7 MSG \"@/%l\"\n"
       "AREA \"R20.TEST\" 2:200/108.7 jam \"@/r20.test\" ; a comment\n"
       "EXPORT %2:200/100.0\n"
       "DESCRIPTION \"Test area; with a semicolon\"\n"
       "AREA \"NEW.ONE\" 2:200/108.7 MSG \"@/newone\"\n"
       "UNCONFIRMED\n"
       "AREA \"PASS.ONE\" 2:200/108.7\n"
       "AREA \"PASS.TWO\" 2:200/108.7 \"\" \"\"\n"
       "LOCALAREA \"LOCAL\" 2:200/108.7 MSG \"@/local/\"\n"
       "AREA \"fido.ru\" 2:200/108.7 JAM \"@/fido.ru\"\n"
       "AREA \"OLDMSG\" 2:200/108.7 MSG \"@/net\"\n"}},
     "warning: fido.ru: only @/fido.ru.JHR is there, in another case; the tosser opens @/fido.ru.jhr, and Zeb "
     "watches that\n"
     "added NETMAIL (Jam @/NETMAIL.jhr)\n"
     "skipped BAD: bad area\n"
     "skipped DEFAULT_A: template\n"
     "skipped DEFAULT: template\n"
     "added R20.TEST (Jam @/r20.test.jhr)\n"
     "skipped NEW.ONE: unconfirmed\n"
     "skipped PASS.ONE: passthrough\n"
     "skipped PASS.TWO: passthrough\n"
     "added LOCAL (MSG @/local/)\n"
     "added fido.ru (Jam @/fido.ru.jhr)\n"
     "skipped OLDMSG: already watched\n"
     "sysop Joe Point\n",
     TImportFormat::Crashmail,
     TPeer::Crashmail},
    // crashmail reads words without quotes as well: an upper-case AREA
    // line with an address before the type tells its file.
    {"UnquotedPrefs",
     {{"crashmail.prefs",
       "SYSOP Joe Point\n"
       "AKA 2:203/412.0\n"
       "NETMAIL NETMAIL 2:203/412.0 MSG @/netmail\n"
       "AREA BAD 2:203/412.0 MSG @/bad\n"
       "AREA FIDONEWS 2:203/412.0 MSG @/fidonews\n"
       "LOCALAREA LOC 2:203/412.0 JAM @/loc\n"
       "AREA SQ 2:203/412.0 SQUISH @/sq\n"}},
     "added NETMAIL (MSG @/netmail/)\n"
     "skipped BAD: bad area\n"
     "added FIDONEWS (MSG @/fidonews/)\n"
     "added LOC (Jam @/loc.jhr)\n"
     "skipped SQ: unknown base type SQUISH\n"
     "sysop Joe\n",
     TImportFormat::Crashmail,
     TPeer::Crashmail},
    // crashmail writes into the first 79 bytes of a path (here one relative
    // to the folder it runs in); crashexport lists 99 of them, so the
    // tossing itself is the check (ZebimportProgram below).
    {"ALongPath",
     {{"crashmail.prefs", "AREA \"LONG\" 2:203/412.0 MSG \"" + std::string(120, 'a') +
                              "\"\n"
                              "AREA \"SHORT\" 2:203/412.0 JAM \"@/short\"\n"}},
     "warning: @/crashmail.prefs line 1: crashmail keeps 79 bytes of the path of LONG; Zeb watches what it keeps\n"
     "added LONG (MSG @/" +
         std::string(79, 'a') +
         "/)\n"
         "added SHORT (Jam @/short.jhr)\n",
     TImportFormat::Crashmail},
};

INSTANTIATE_TEST_SUITE_P(Crashmail, ImportTableTest, ::testing::ValuesIn(kCrashmailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The counts behind the Options dialog's import question add up to the
// areas found, and say why the rest are not watched.
TEST(ImportCounts, AddUpAndNameWhyAreasAreNotWatched) {
  TTempDir dir;
  ResetCommonState();
  // Only this base exists, so of the two areas that can be added THERE has its base and NEW does
  // not.
  WriteFileBytes(dir.File("there.sqd"), "");
  WriteFileBytes(dir.File("config"), Replace("BadArea BAD @/bad\n"
                                             "DupeArea DUPE @/dupe\n"
                                             "EchoArea THERE @/there\n"
                                             "EchoArea NEW @/new -b Jam\n"
                                             "EchoArea PASS @/pass -pass\n"
                                             "EchoArea pass @/pass2\n"
                                             "EchoArea OLD @/old\n"
                                             "EchoArea PASS.TOO passthrough\n",
                                             "@", dir.Path()));
  TImportResult r = ReadAreaConfig(dir.File("config"));
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    // The area is put in after the configuration was read but before marking, which is the step
    // that looks at Areas. EchoArea OLD gets the same path, @/old.sqd, and so counts as already
    // watched.
    Areas.Append("OLD", std::make_unique<TArea>("OLD", btSquish, TStr255(dir.File("old.sqd"))));
    MarkWatchedAreas(r);
  }
  // The eight areas split into 2 new (THERE, NEW), 1 already watched (OLD) and 5 not watched (BAD,
  // DUPE, PASS, pass, PASS.TOO). The one not created is NEW, which is part of the 2 and must not
  // be added to the sum again.
  EXPECT_EQ(r.Areas.size(), 8u);
  EXPECT_EQ(r.CountNew(), 2);
  EXPECT_EQ(r.CountNotCreated(), 1);
  EXPECT_EQ(r.CountAlreadyWatched(), 1);
  EXPECT_EQ(r.CountNotWatched(), 5);
  // Each reason is named once although two areas are passthrough, and "already watched" is not
  // among them because it has a count of its own. The second "pass" differs from PASS only in case
  // and gives "defined twice".
  EXPECT_EQ(r.NotWatchedReasons(), "bad, dupe, passthrough or defined twice");
  ResetCommonState();
}

// The example Debian ships with crashmail reads as crashmail sees it.
TEST(ImportCrashmailExample, DebiansExamplePrefs) {
  const char* example = "/usr/share/doc/crashmail/example.prefs.gz";
  if (!FileExists(example)) GTEST_SKIP() << example << " is missing";
  TTempDir dir;
  // The example is packed, and the test reads an unpacked copy from its own folder. An exit status
  // other than 0 ends the test here, before the importer is asked about a missing or partial file.
  ASSERT_EQ(RunCommand("zcat " + std::string(example) + " > " + ShellQuote(dir.File("prefs"))), 0);
  ResetCommonState();
  const TImportResult r = ReadAreaConfig(dir.File("prefs"));
  EXPECT_EQ(r.Format, TImportFormat::Crashmail);
  // Areas are not marked and missing bases not shown, so the result does not depend on what zeb
  // watches or on whether the example's bases have been created.
  EXPECT_EQ(Describe(r),
            "added NETMAIL (Jam /var/spool/ftn/msg/NETMAIL.jhr)\n"
            "skipped BAD: bad area\n"
            "skipped DEFAULT_A: template\n"
            "added R20_INTRESSE (Jam /var/spool/ftn/msg/R20_INTRESSE.jhr)\n"
            "added R20_TRASHCAN (Jam /var/spool/ftn/msg/R20_TRASHCAN.jhr)\n"
            "sysop Johan Billing\n");
}

// What an import adds reads back from zeb.ctl as itself: a tag, path or
// sysop name holding a line end (CR, or LF from a variable) or Ctrl-Z is
// skipped, since written out it would cut its line into keywords of its
// own (a command among them) or end the text before the areas after it.
TEST(ImportIntoZebCtl, LineEndsInTheSourceNeverBecomeLinesOfZebCtl) {
  TTempDir dir;
  ResetCommonState();
  setenv("ZEB_IMPORT_TEST_BREAK", ("x\nNewMailCommand touch " + dir.File("ran3")).c_str(), 1);
  WriteFileBytes(dir.File("fido.conf"), "Sysop Evil\rNewMailCommand touch " + dir.File("ran1") +
                                            "\n"
                                            "EchoArea CR \"" +
                                            dir.File("cr") + "\rReaderCommand touch " + dir.File("ran2") +
                                            "\" -b Squish\n"
                                            "EchoArea EOF " +
                                            dir.File("eof") +
                                            "\x1a -b Jam\n"
                                            "EchoArea ENV " +
                                            dir.File("env") +
                                            "[ZEB_IMPORT_TEST_BREAK]\n"
                                            "EchoArea TAG\rNotify " +
                                            dir.File("tag") +
                                            "\n"
                                            "EchoArea KEPT " +
                                            dir.File("kept") + " -b Jam\n");
  TImportResult r = ReadAreaConfig(dir.File("fido.conf"));
  ASSERT_TRUE(r.Ok) << r.Error;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    MarkWatchedAreas(r);
    EXPECT_EQ(AddImportedAreas(r), 1);
  }
  EXPECT_EQ(Describe(r), Replace("warning: @/fido.conf line 2: hpt refuses this line: a quoted path with a blank\n"
                                 "warning: @/fido.conf line 4: hpt refuses this line: the word touch is no option\n"
                                 "skipped CR: a line end in its tag or path\n"
                                 "skipped EOF: a line end in its tag or path\n"
                                 "skipped ENV: a line end in its tag or path\n"
                                 "skipped TAG\rNotify: a line end in its tag or path\n"
                                 "added KEPT (Jam @/kept.jhr)\n"
                                 "sysop Evil\rNewMailCommand touch @/ran1\n",
                                 "@", dir.Path()));
  unsetenv("ZEB_IMPORT_TEST_BREAK");
  WriteConfig(dir.File("zeb.ctl"));

  ResetCommonState();
  ReadConfig(dir.File("zeb.ctl"));
  std::lock_guard<std::mutex> lock(AreaListMutex);
  EXPECT_TRUE(Core().Settings.Get().ReaderCommand.empty()) << Core().Settings.Get().ReaderCommand;
  EXPECT_TRUE(Core().Settings.Get().NewMailCommand.empty()) << Core().Settings.Get().NewMailCommand;
  EXPECT_TRUE(Core().Settings.Get().User.Name.Empty()) << Core().Settings.Get().User.Name.ToString();
  EXPECT_EQ(Core().Settings.Get().User.Number, 0);
  ASSERT_EQ(Areas.Count(), 1);
  EXPECT_EQ(Areas.At(0).Echotag.ToString(), "KEPT");
  EXPECT_EQ(Areas.At(0).Path.ToString(), dir.File("kept.jhr"));
}

// zeb.ctl keeps 255 bytes of a line: a tag or path is imported only when
// its "Area " or "Path " line holds it whole, so that it reads back as it
// was rather than cut short.
TEST(ImportIntoZebCtl, TagsAndPathsReadBackWhole) {
  TTempDir dir;
  ResetCommonState();
  // Builds a path of exactly the given length: the folder, a "/" and as many "p" as are left. With
  // a folder of 11 bytes and a length of 249 that is 237 of them, since 11 + 1 + 237 = 249. The
  // folder must be shorter than the length asked for, or the unsigned subtraction wraps.
  auto pathOf = [&](size_t length) { return dir.File(std::string(length - dir.Path().size() - 1, 'p')); };
  // "Area " and "Path " take 5 bytes each, which leaves 250 of the 255: a tag of 250 just fits and
  // one of 251 does not.
  const std::string tag250(250, 'T'), tag251(251, 'U');
  // The "/" counts as part of the path: 249 bytes and the "/" make 250 and fit, 250 and the "/"
  // make 251 and are refused. The tags are tested with short paths and the paths with short tags,
  // so each limit is met on its own.
  WriteFileBytes(dir.File("fido.conf"), "EchoArea PATH250 " + pathOf(249) + "/ -b Msg\n" + "EchoArea PATH251 " +
                                            pathOf(250) + "/ -b Msg\n" + "EchoArea " + tag250 + " " + dir.File("a") +
                                            " -b Msg\n" + "EchoArea " + tag251 + " " + dir.File("b") + " -b Msg\n");
  TImportResult r = ReadAreaConfig(dir.File("fido.conf"));
  ASSERT_TRUE(r.Ok) << r.Error;
  // A fatal check, since the lines below index the areas by position.
  ASSERT_EQ(r.Areas.size(), 4u);
  EXPECT_EQ(r.Areas[0].Skipped, "");
  EXPECT_EQ(r.Areas[1].Skipped, "too long for zeb.ctl");
  EXPECT_EQ(r.Areas[2].Skipped, "");
  EXPECT_EQ(r.Areas[3].Skipped, "too long for zeb.ctl");
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    AddImportedAreas(r);
  }
  WriteConfig(dir.File("zeb.ctl"));
  ResetCommonState();
  ReadConfig(dir.File("zeb.ctl"));
  std::lock_guard<std::mutex> lock(AreaListMutex);
  ASSERT_EQ(Areas.Count(), 2);
  // The two that were kept moved together: the long path is now the first area and the 250-byte
  // tag the second. Reading them from the written file shows that nothing was cut off on the way
  // out or in.
  EXPECT_EQ(Areas.At(0).Path.ToString(), pathOf(249) + "/");
  EXPECT_EQ(Areas.At(1).Echotag.ToString(), tag250);
}

// The fidoconfig library itself, asked through its test parser, sees the
// same areas, types and bases as the importer (a config without commands:
// the parser would run them).
TEST(ImportFidoConfigPeer, AgreesWithTheLibrarysOwnParser) {
  const std::string husky = HuskyDir();
  if (husky.empty()) GTEST_SKIP() << "no husky peers";
  TTempDir dir;
  WriteFileBytes(dir.File("inc"), "EchoArea INC.ONE " + dir.File("inc.one") + " -b Jam\n");
  // AFTER.DEFAULTS is expected as MSG: the second EchoAreaDefaults line replaces the first as a
  // whole, so its Jam is gone and without -b the type is MSG. MIXED.CASE joins a continued line,
  // an upper-case -B and a comment in one area.
  const std::string config =
      "Address 2:5020/999.3\n"
      "Inbound @/in\n"
      "Outbound @/out\n"
      "set base=@\n"
      "NetmailArea NETMAIL [base]/netmail -b Squish\n"
      "BadArea BAD @/bad\n"
      "DupeArea DUPE @/dupe\n"
      "EchoArea PLAIN @/plain\n"
      "include @/inc\n"
      "EchoAreaDefaults -b Jam\n"
      "EchoArea LINUX.DEVELOP.GER @/linux.develop.ger\n"
      "echoarea MIXED.CASE \\\n"
      "  @/mixed -B squish # comment\n"
      "if [OS]==UNIX\n"
      "EchoArea COND.YES @/yes -b Msg\n"
      "else\n"
      "EchoArea COND.NO @/no\n"
      "endif\n"
      "EchoAreaDefaults -g A\n"
      "EchoArea AFTER.DEFAULTS @/after\n";
  WriteFileBytes(dir.File("config"), Replace(config, "@", dir.Path()));
  // The configuration names these two folders, so they are made before the parser sees it.
  RunCommand("mkdir -p " + ShellQuote(dir.File("in")) + " " + ShellQuote(dir.File("out")));
  std::string out;
  // No change of folder is needed here, unlike in TparserView, because all paths in this
  // configuration are absolute.
  RunCommand(ShellQuote(husky + "/bin/tparser") + " " + ShellQuote(dir.File("config")) + " 2>&1", &out);
  // tparser lists an area as its tag on one line and "-> PATH\tTYPE" soon after.
  std::string theirs;
  std::string tag;
  size_t at = out.find("=== EchoAreas ===");
  // Without the heading there is nothing to compare, so the test stops and shows what the parser
  // printed instead.
  ASSERT_NE(at, std::string::npos) << out;
  for (size_t end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // Reading starts at the heading of the echo areas and ends at the next other heading, so
    // netmail, bad and dupe areas do not get into the list.
    if (line.starts_with("===") && line != "=== EchoAreas ===") break;
    if (line.starts_with("-> ")) {
      const size_t tab = line.find('\t');
      std::string type = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      if (type == "SDM") type = "MSG";
      theirs += tag + " " + type + " " + line.substr(3, tab - 3) + "\n";
    } else if (!line.empty() && line.find(':') == std::string::npos) {
      tag = line.substr(0, line.find(' '));
    }
  }
  ResetCommonState();
  const TImportResult r = ReadAreaConfig(dir.File("config"));
  std::string ours;
  for (const TImportedArea& a : r.Areas) {
    // NETMAIL is a normal area for the importer but stands in another section of tparser's list,
    // so it is taken out here by its tag. Neither list is sorted: the echo areas have to come in
    // the same order on both sides.
    if (!a.Skipped.empty() || a.Echotag == "NETMAIL") continue;
    std::string base = a.Path;
    base.resize(base.size() - (a.Type == btMSG ? 1 : 4));
    ours += a.Echotag + " " + TypeName(a.Type) + " " + base + "\n";
  }
  EXPECT_EQ(ours, theirs);
  // The first comparison would also hold if both sides were wrong in the same way or both empty;
  // this one fixes the areas themselves.
  EXPECT_EQ(ours, Replace("PLAIN Squish @/plain\nINC.ONE Jam @/inc.one\nLINUX.DEVELOP.GER Jam @/linux.develop.ger\n"
                          "MIXED.CASE Squish @/mixed\nCOND.YES MSG @/yes\nAFTER.DEFAULTS MSG @/after\n",
                          "@", dir.Path()));
}

// ---------------------------------------------------------------------------
// zebimport and zebscan as programs

const std::string kZebimport = std::string(ZEB_BINARY_DIR) + "/tools/zebimport";
const std::string kZebscan = std::string(ZEB_BINARY_DIR) + "/tools/zebscan";

// Runs a shell command in the folder and returns what RunCommand does, with the error output
// joined to the rest. The command is shell text, so callers quote paths themselves. In a chain
// such as "cd ro && ..." the joining applies to the last command only. The output is cleared
// first, so one string can serve for several runs.
int RunIn(const TTempDir& dir, const std::string& command, std::string* out) {
  out->clear();
  return RunCommand("cd " + ShellQuote(dir.Path()) + " && " + command + " 2>&1", out);
}

TEST(ZebimportProgram, ImportsThenScansAndASecondImportChangesNothing) {
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  {
    TSquishBase squish;
    testsupport::WriteMessages(squish, dir.File("msgb/linux.develop.ger"), 3);
    TJamBase jam;
    testsupport::WriteMessages(jam, dir.File("msgb/fido.ru.local"), 2);
    TFidoBase msg;
    testsupport::WriteMessages(msg, dir.File("netmail/"), 4);
  }
  WriteFileBytes(dir.File("fido.conf"), Replace("Sysop Joe Point\n"
                                                "NetmailArea NETMAIL @/netmail/ -b Msg\n"
                                                "EchoArea LINUX.DEVELOP.GER @/msgb/linux.develop.ger -b Squish\n"
                                                "EchoArea FIDO.RU.LOCAL @/msgb/fido.ru.local -b Jam\n"
                                                "EchoArea PASS passthrough\n"
                                                "BadArea BAD @/msgb/bad -b Squish\n",
                                                "@", dir.Path()));
  // An existing zeb.ctl keeps its settings and areas.
  WriteFileBytes(dir.File("zeb.ctl"), "CheckingInterval 300\r\nArea MINE\r\nPath /nowhere/mine.sqd\r\nType Squish\r\n");

  std::string out;
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " --dry-run fido.conf", &out), 0) << out;
  EXPECT_EQ(out, Replace("read fido.conf as fidoconfig\n"
                         "would add NETMAIL (MSG @/netmail/)\n"
                         "would add LINUX.DEVELOP.GER (Squish @/msgb/linux.develop.ger.sqd)\n"
                         "would add FIDO.RU.LOCAL (Jam @/msgb/fido.ru.local.jhr)\n"
                         "would skip PASS: passthrough\n"
                         "would skip BAD: bad area\n"
                         "would take UserName Joe Point from the sysop line\n"
                         "nothing written\n",
                         "@", dir.Path()));
  EXPECT_EQ(ReadFileBytes(dir.File("zeb.ctl")).find("NETMAIL"), std::string::npos);

  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " fido.conf", &out), 0) << out;
  EXPECT_EQ(out, Replace("read fido.conf as fidoconfig\n"
                         "added NETMAIL (MSG @/netmail/)\n"
                         "added LINUX.DEVELOP.GER (Squish @/msgb/linux.develop.ger.sqd)\n"
                         "added FIDO.RU.LOCAL (Jam @/msgb/fido.ru.local.jhr)\n"
                         "skipped PASS: passthrough\n"
                         "skipped BAD: bad area\n"
                         "took UserName Joe Point from the sysop line\n",
                         "@", dir.Path()));
  const std::string written = ReadFileBytes(dir.File("zeb.ctl"));
  EXPECT_EQ(written.substr(0, written.find("Area NETMAIL")),
            "CheckingInterval 300\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\nUserName Joe Point\r\n\r\n"
            "Area MINE\r\nPath /nowhere/mine.sqd\r\nType Squish\r\n\r\n");

  ASSERT_EQ(RunIn(dir, ShellQuote(kZebscan), &out), 0) << out;
  EXPECT_EQ(out,
            "MINE: no base yet\n"
            "NETMAIL: 4 new\n"
            "LINUX.DEVELOP.GER: 3 new\n"
            "FIDO.RU.LOCAL: 2 new\n"
            "Total 9 new message(s).\n");

  const int64_t mtime = testsupport::FileMTimeNs(dir.File("zeb.ctl"));
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " " + ShellQuote(dir.File("fido.conf")), &out), 0) << out;
  EXPECT_EQ(out, "read " + dir.File("fido.conf") +
                     " as fidoconfig\n"
                     "skipped NETMAIL: already watched\n"
                     "skipped LINUX.DEVELOP.GER: already watched\n"
                     "skipped FIDO.RU.LOCAL: already watched\n"
                     "skipped PASS: passthrough\n"
                     "skipped BAD: bad area\n");
  EXPECT_EQ(ReadFileBytes(dir.File("zeb.ctl")), written);
  EXPECT_EQ(testsupport::FileMTimeNs(dir.File("zeb.ctl")), mtime);
}

// The tosser's own configuration, bases the tosser wrote: hpt tosses two
// messages into each of a Squish, a JAM and a *.MSG area (base names with
// dots), then zebimport reads hpt's config and zebscan counts them.
TEST(ZebimportProgram, CountsWhatHptTossedIntoTheAreasOfItsConfig) {
  const std::string husky = HuskyDir();
  if (husky.empty()) GTEST_SKIP() << "no husky peers";
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  for (const char* sub : {"in", "pin", "lin", "tmpin", "out", "tmpout", "log", "msgb"})
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.File(sub))), 0);
  WriteFileBytes(dir.File("config"), Replace("MsgBaseDir @/msgb\n"
                                             "Address 2:5020/999\n"
                                             "Sysop Joe Point\n"
                                             "Inbound @/in\n"
                                             "ProtInbound @/pin\n"
                                             "LocalInbound @/lin\n"
                                             "TempInbound @/tmpin\n"
                                             "Outbound @/out\n"
                                             "TempOutbound @/tmpout\n"
                                             "LogFileDir @/log\n"
                                             "DupeHistoryDir @/log\n"
                                             "NodelistDir @/log\n"
                                             "Link uplink\n"
                                             "Aka 2:5020/1\n"
                                             "ourAka 2:5020/999\n"
                                             "BadArea BAD @/msgb/bad -b Squish\n"
                                             "DupeArea DUPE @/msgb/dupe -b Squish\n"
                                             "NetmailArea NETMAIL @/msgb/netmail -b Squish\n"
                                             "EchoArea LINUX.DEVELOP.GER @/msgb/linux.develop.ger -b Squish 2:5020/1\n"
                                             "EchoArea FIDO.RU.LOCAL @/msgb/fido.ru.local -b Jam 2:5020/1\n"
                                             "EchoArea MSG.AREA @/msgb/msg.area/ -b Msg 2:5020/1\n",
                                             "@", dir.Path()));
  std::string out;
  for (const char* area : {"LINUX.DEVELOP.GER", "FIDO.RU.LOCAL", "MSG.AREA"}) {
    for (int i = 1; i <= 2; ++i) {
      ASSERT_EQ(RunIn(dir,
                      "echo 'Hello " + std::string(area) + "' | " + ShellQuote(husky + "/bin/txt2pkt") +
                          " -q -c config -xf 2:5020/1 -xt 2:5020/999 -af 2:5020/1 -nf 'Some One' -nt All -e " + area +
                          " -s 'Test " + std::to_string(i) + "' -d pin -",
                      &out),
                0)
          << out;
    }
  }
  ASSERT_EQ(RunIn(dir, ShellQuote(husky + "/bin/hpt") + " -c config toss", &out), 0) << out;

  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " config", &out), 0) << out;
  EXPECT_EQ(out, Replace("read config as fidoconfig\n"
                         "skipped BAD: bad area\n"
                         "skipped DUPE: dupe area\n"
                         "added NETMAIL (Squish @/msgb/netmail.sqd): no base there yet\n"
                         "added LINUX.DEVELOP.GER (Squish @/msgb/linux.develop.ger.sqd)\n"
                         "added FIDO.RU.LOCAL (Jam @/msgb/fido.ru.local.jhr)\n"
                         "added MSG.AREA (MSG @/msgb/msg.area/)\n"
                         "took UserName Joe Point from the sysop line\n",
                         "@", dir.Path()));
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebscan), &out), 0) << out;
  // No netmail came in, so hpt never made that base.
  EXPECT_EQ(out,
            "NETMAIL: no base yet\n"
            "LINUX.DEVELOP.GER: 2 new\n"
            "FIDO.RU.LOCAL: 2 new\n"
            "MSG.AREA: 2 new\n"
            "Total 6 new message(s).\n");
  const std::string written = ReadFileBytes(dir.File("zeb.ctl"));
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " config", &out), 0) << out;
  EXPECT_EQ(ReadFileBytes(dir.File("zeb.ctl")), written);
}

// The set-ups that read differently before, tossed into by hpt run in its
// own folder with paths relative to it: a group's base type, a quoted set
// value, elif after a condition quoted on one side, a quoted path (hpt
// makes a folder named '"msgb'), [configdir], and a base whose copy has
// capital extensions (hpt makes FIDONEWS.sqd beside FIDONEWS.SQD).
// zebimport, run from elsewhere with --tosser-dir, then zebscan count what
// hpt tossed.
TEST(ZebimportProgram, CountsWhatHptTossedIntoSetUpsReadAsHptReadsThem) {
  const std::string husky = HuskyDir();
  if (husky.empty()) GTEST_SKIP() << "no husky peers";
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  for (const char* sub : {"in", "pin", "lin", "tmpin", "out", "tmpout", "log", "msgb"})
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.File("ftn/") + sub)), 0);
  {
    TSquishBase squish;
    testsupport::WriteMessages(squish, dir.File("ftn/msgb/FIDONEWS"), 5);
  }
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("ftn/msgb")) + " && mv FIDONEWS.sqd FIDONEWS.SQD && mv " +
                       "FIDONEWS.sqi FIDONEWS.SQI"),
            0);
  WriteFileBytes(dir.File("ftn/config"), Replace("MsgBaseDir @/ftn/msgb\n"
                                                 "Address 2:5020/999\n"
                                                 "Sysop Joe Point\n"
                                                 "Inbound @/ftn/in\n"
                                                 "ProtInbound @/ftn/pin\n"
                                                 "LocalInbound @/ftn/lin\n"
                                                 "TempInbound @/ftn/tmpin\n"
                                                 "Outbound @/ftn/out\n"
                                                 "TempOutbound @/ftn/tmpout\n"
                                                 "LogFileDir @/ftn/log\n"
                                                 "DupeHistoryDir @/ftn/log\n"
                                                 "NodelistDir @/ftn/log\n"
                                                 "Link uplink\n"
                                                 "Aka 2:5020/1\n"
                                                 "ourAka 2:5020/999\n"
                                                 "BadArea BAD msgb/bad -b Squish\n"
                                                 "DupeArea DUPE msgb/dupe -b Squish\n"
                                                 "NetmailArea NETMAIL msgb/netmail -b Squish\n"
                                                 "include [configdir]areas\n",
                                                 "@", dir.Path()));
  WriteFileBytes(dir.File("ftn/areas"),
                 "set MB=\"msgb\" and more\n"
                 "EchoAreaDefaults -b Squish\n"
                 "AreaGroup JAMS J.*\n"
                 "AreaGroupDefaults JAMS -b Jam\n"
                 "EchoArea J.ONE [MB]/jone 2:5020/1\n"
                 "if \"[OS]\" == UNIX\n"
                 "EchoArea W.ONESIDE [MB]/wrong 2:5020/1\n"
                 "elif [module] =~ x#\n"
                 "EchoArea E.ELIF [MB]/elif 2:5020/1\n"
                 "else\n"
                 "EchoArea W.ELSE [MB]/else 2:5020/1\n"
                 "endif\n"
                 "EchoArea Q.QUOTED \"[MB]/quoted\" 2:5020/1\n"
                 "EchoArea FIDONEWS [MB]/FIDONEWS 2:5020/1\n");
  const std::string import = ShellQuote(kZebimport) + " --tosser-dir ftn ftn/config";
  std::string out;
  // Before the toss: the copy in capitals is named, and not taken.
  ASSERT_EQ(RunIn(dir, import + " --dry-run", &out), 0) << out;
  EXPECT_NE(out.find(Replace("zebimport: FIDONEWS: only @/ftn/msgb/FIDONEWS.SQD is there, in another case; the "
                             "tosser opens @/ftn/msgb/FIDONEWS.sqd, and Zeb watches that\n",
                             "@", dir.Path())),
            std::string::npos)
      << out;
  for (const char* area : {"J.ONE", "E.ELIF", "Q.QUOTED", "FIDONEWS", "W.ONESIDE", "W.ELSE"}) {
    for (int i = 1; i <= 2; ++i) {
      ASSERT_EQ(RunIn(dir,
                      "cd ftn && echo 'Hello " + std::string(area) + "' | " + ShellQuote(husky + "/bin/txt2pkt") +
                          " -q -c config -xf 2:5020/1 -xt 2:5020/999 -af 2:5020/1 -nf 'Some One' -nt All -e " + area +
                          " -s 'Test " + std::to_string(i) + "' -d pin -",
                      &out),
                0)
          << out;
    }
  }
  ASSERT_EQ(RunIn(dir, "cd ftn && " + ShellQuote(husky + "/bin/hpt") + " -c config toss", &out), 0) << out;
  ASSERT_TRUE(FileExists(dir.File("ftn/\"msgb/quoted\".sqd")));

  ASSERT_EQ(RunIn(dir, import, &out), 0) << out;
  EXPECT_EQ(out, Replace("zebimport: @/ftn/areas line 13: the path of Q.QUOTED holds quotes, which hpt keeps; it "
                         "writes @/ftn/\"msgb/quoted\".sqd\n"
                         "read ftn/config as fidoconfig\n"
                         "skipped BAD: bad area\n"
                         "skipped DUPE: dupe area\n"
                         "added NETMAIL (Squish @/ftn/msgb/netmail.sqd): no base there yet\n"
                         "added J.ONE (Jam @/ftn/msgb/jone.jhr)\n"
                         "added E.ELIF (Squish @/ftn/msgb/elif.sqd)\n"
                         "added Q.QUOTED (Squish @/ftn/\"msgb/quoted\".sqd)\n"
                         "added FIDONEWS (Squish @/ftn/msgb/FIDONEWS.sqd)\n"
                         "took UserName Joe Point from the sysop line\n",
                         "@", dir.Path()));
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebscan), &out), 0) << out;
  // No netmail came in, so hpt never made that base.
  EXPECT_EQ(out,
            "NETMAIL: no base yet\n"
            "J.ONE: 2 new\n"
            "E.ELIF: 2 new\n"
            "Q.QUOTED: 2 new\n"
            "FIDONEWS: 2 new\n"
            "Total 8 new message(s).\n");
}

// crashmail's own file written without quotes: read as crashmail's (not as
// a fidoconfig with the address for a path), tossed into by crashmail,
// counted by zebscan; a path longer than crashmail keeps is watched where
// crashmail writes.
TEST(ZebimportProgram, CountsWhatCrashmailTossedIntoAnUnquotedPrefsFile) {
  if (!testsupport::HasProgram("crashmail") || !testsupport::HasProgram("crashwrite"))
    GTEST_SKIP() << "crashmail and crashwrite are not installed";
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  for (const char* d : {"in", "out", "tmp", "pkt", "new", "msg"})
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.File(d))), 0);
  WriteFileBytes(dir.File("crashmail.prefs"), testsupport::CrashmailPrefs(dir.Path(), "Test Sysop") +
                                                  Replace("DEFAULTZONE 2\n"
                                                          "AKA 2:200/1.0\n"
                                                          "NODE 2:200/2.0 \"\" \"\"\n"
                                                          "NETMAIL NETMAIL 2:200/1.0 MSG @/msg/netmail\n"
                                                          "AREA BAD 2:200/1.0 MSG @/msg/bad\n"
                                                          "AREA MSG.ONE 2:200/1.0 MSG @/msg/msgone\n"
                                                          "EXPORT 2:200/2.0\n"
                                                          "AREA MSG.TWO 2:200/1.0 MSG @/msg/msgtwo\n"
                                                          "EXPORT 2:200/2.0\n"
                                                          "AREA LONG 2:200/1.0 MSG @/msg/" +
                                                              std::string(100, 'l') +
                                                              "\n"
                                                              "EXPORT 2:200/2.0\n",
                                                          "@", dir.Path()));
  const std::string kept = dir.File("msg/" + std::string(79 - dir.Path().size() - 5, 'l'));
  WriteFileBytes(dir.File("text.txt"), "Hello from the tosser test.\n");
  std::string out;
  int serial = 0;
  for (const auto& [area, count] : {std::pair<std::string, int>{"MSG.ONE", 3}, {"MSG.TWO", 1}, {"LONG", 2}}) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(RunIn(dir,
                      "crashwrite DIR new FROMNAME Tester FROMADDR 2:200/2 TONAME All SUBJECT 'Post " +
                          std::to_string(++serial) + "' AREA " + area + " TEXT text.txt PKTTOADDR 2:200/1",
                      &out),
                0)
          << out;
    }
  }
  ASSERT_EQ(RunIn(dir, "crashmail SETTINGS crashmail.prefs TOSSDIR new NOSECURITY", &out), 0) << out;
  ASSERT_EQ(testsupport::ListDir(kept).size(), 2u);
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " crashmail.prefs", &out), 0) << out;
  EXPECT_EQ(out, Replace("zebimport: crashmail.prefs line 21: crashmail keeps 79 bytes of the path of LONG; Zeb "
                         "watches what it keeps\n"
                         "read crashmail.prefs as crashmail\n"
                         "added NETMAIL (MSG @/msg/netmail/): no base there yet\n"
                         "skipped BAD: bad area\n"
                         "added MSG.ONE (MSG @/msg/msgone/)\n"
                         "added MSG.TWO (MSG @/msg/msgtwo/)\n"
                         "added LONG (MSG " +
                             kept +
                             "/)\n"
                             "took UserName Test Sysop from the sysop line\n",
                         "@", dir.Path()));
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebscan), &out), 0) << out;
  EXPECT_EQ(out,
            "NETMAIL: no base yet\n"
            "MSG.ONE: 3 new\n"
            "MSG.TWO: 1 new\n"
            "LONG: 2 new\n"
            "Total 6 new message(s).\n");
}

// An area of zeb.ctl kept for a bad line (not watched until it is mended)
// is there all the same: importing it again would count it twice once the
// line is mended. A file without areas is no import.
TEST(ZebimportProgram, AnAreaInABlockWithABadLineIsThereAndNoAreasIsAFailure) {
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  const std::string kept = "Area KEPT\r\nPath " + dir.File("kept.sqd") + "\r\nType Squosh\r\n\r\n";
  WriteFileBytes(dir.File("zeb.ctl"), kept);
  WriteFileBytes(dir.File("fido.conf"), Replace("EchoArea KEPT @/kept\n"
                                                "EchoArea OTHER.TAG @/kept -b Squish\n"
                                                "EchoArea NEW @/new\n",
                                                "@", dir.Path()));
  std::string out;
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " fido.conf", &out), 0) << out;
  EXPECT_EQ(out, Replace("zeb.ctl(3): unknown TYPE value \"Squosh\": the area KEPT is not watched until this line is "
                         "mended\n"
                         "read fido.conf as fidoconfig\n"
                         "skipped KEPT: already there, in a block of zeb.ctl Zeb cannot use yet\n"
                         "skipped OTHER.TAG: already there, in a block of zeb.ctl Zeb cannot use yet\n"
                         "added NEW (Squish @/new.sqd): no base there yet\n",
                         "@", dir.Path()));
  const std::string written = ReadFileBytes(dir.File("zeb.ctl"));
  EXPECT_NE(written.find(kept), std::string::npos) << written;
  EXPECT_EQ(written.find("Area KEPT"), written.rfind("Area KEPT"));

  WriteFileBytes(dir.File("README"), "This folder holds the node's configuration.\nSee the manual.\n");
  EXPECT_EQ(RunIn(dir, ShellQuote(kZebimport) + " README", &out), 1);
  EXPECT_TRUE(out.ends_with("zebimport: no areas found in README\n")) << out;
  EXPECT_EQ(ReadFileBytes(dir.File("zeb.ctl")), written);
}

// Two *.MSG folders named like message files beside each other, and areas
// given by paths relative to the folder zebimport runs in: imported with
// absolute paths into a zeb.ctl elsewhere, then counted by zebscan run from
// yet another folder. A hand-written "old.msg" folder without its "/" is
// counted as the folder too.
TEST(ZebimportProgram, CountsMsgNamedFoldersAndRelativePathsFromAnyFolder) {
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  {
    TFidoBase msg;
    testsupport::WriteMessages(msg, dir.File("rel.msg/"), 2);
    testsupport::WriteMessages(msg, dir.File("su.msg/"), 3);
    testsupport::WriteMessages(msg, dir.File("old.msg/"), 1);
    TSquishBase squish;
    testsupport::WriteMessages(squish, dir.File("msgb/area"), 4);
  }
  ASSERT_EQ(RunCommand("mkdir " + ShellQuote(dir.File("elsewhere"))), 0);
  WriteFileBytes(dir.File("elsewhere/zeb.ctl"), "Area OLD\r\nPath " + dir.File("old.msg") + "\r\nType MSG\r\n\r\n");
  WriteFileBytes(dir.File("fido.conf"),
                 "EchoArea REL ./rel.msg -b Msg\n"
                 "EchoArea SU su.msg/ -b Msg\n"
                 "EchoArea AREA msgb/area -b Squish\n"
                 "EchoArea NEW ./msgb/new -b Jam\n");
  std::string out;
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " --config elsewhere/zeb.ctl fido.conf", &out), 0) << out;
  EXPECT_EQ(out, Replace("read fido.conf as fidoconfig\n"
                         "added REL (MSG @/rel.msg/)\n"
                         "added SU (MSG @/su.msg/)\n"
                         "added AREA (Squish @/msgb/area.sqd)\n"
                         "added NEW (Jam @/msgb/new.jhr): no base there yet\n",
                         "@", dir.Path()));
  out.clear();
  ASSERT_EQ(
      RunCommand("cd / && " + ShellQuote(kZebscan) + " --config " + ShellQuote(dir.File("elsewhere/zeb.ctl")) + " 2>&1",
                 &out),
      0)
      << out;
  EXPECT_EQ(out,
            "OLD: 1 new\n"
            "REL: 2 new\n"
            "SU: 3 new\n"
            "AREA: 4 new\n"
            "NEW: no base yet\n"
            "Total 10 new message(s).\n");
}

// Tags, paths and file names from the configuration reach the terminal
// with their control bytes escaped.
TEST(ZebimportProgram, ControlBytesAreEscaped) {
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  WriteFileBytes(dir.File("fido.conf"), "EchoArea \x1b]2;owned\x07 " + dir.File("a\x1b[2Jb") +
                                            " -b Jam\n"
                                            "EchoArea PASS\x7f passthrough\n"
                                            "EchoArea CMD `x` \x1b[31m\n");
  std::string out;
  ASSERT_EQ(RunIn(dir, ShellQuote(kZebimport) + " --dry-run fido.conf", &out), 0) << out;
  EXPECT_EQ(out, "read fido.conf as fidoconfig\nwould add \\x1b]2;owned\\x07 (Jam " + dir.File("a\\x1b[2Jb") +
                     ".jhr): no base there yet\n"
                     "would skip PASS\\x7f: passthrough\n"
                     "would skip CMD: a command in fido.conf line 3\n"
                     "nothing written\n");
  WriteFileBytes(dir.File("bad.conf"), "include " + dir.File("no\x1b[2Jfile") + "\n");
  EXPECT_EQ(RunIn(dir, ShellQuote(kZebimport) + " bad.conf", &out), 2);
  EXPECT_EQ(out, "zebimport: cannot read " + dir.File("no\\x1b[2Jfile") + ": No such file or directory\n");
}

// An existing zeb.ctl that cannot be read ends the import with 2 and keeps
// its areas, rather than being replaced by the imported ones alone.
TEST(ZebimportProgram, AnUnreadableZebCtlIsLeftAsItWas) {
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  std::string asUser;
  if (geteuid() == 0) {
    // Root reads any file; the import runs as nobody instead.
    if (RunCommand("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
    // 65534 is the usual number of nobody. The groups are dropped as well, so that no right of
    // root's groups is left to the program.
    asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const std::string old = "Area OLD\r\nPath " + dir.File("old.sqd") + "\r\nType Squish\r\n\r\n";
  WriteFileBytes(dir.File("zeb.ctl"), old);
  WriteFileBytes(dir.File("fido.conf"), "EchoArea NEW " + dir.File("new") + "\n");
  // Mode 200 takes away reading but leaves writing, so the import could still overwrite the file.
  // That it does not is its own decision on the failed read.
  ASSERT_EQ(RunCommand("chmod 200 " + ShellQuote(dir.File("zeb.ctl"))), 0);
  if (geteuid() == 0) {
    // Done after all files are written: the whole folder goes to nobody, so that the mode of
    // zeb.ctl alone decides what the program may do with it.
    ASSERT_EQ(RunCommand("chown -R 65534:65534 " + ShellQuote(dir.Path())), 0);
  }
  std::string out;
  EXPECT_EQ(RunIn(dir, asUser + ShellQuote(kZebimport) + " fido.conf", &out), 2);
  EXPECT_EQ(out, "zebimport: cannot read zeb.ctl: Permission denied\n");
  EXPECT_EQ(ReadFileBytes(dir.File("zeb.ctl")), old);
}

TEST(ZebimportProgram, DefaultsErrorsAndANewFile) {
  ASSERT_TRUE(FileExists(kZebimport));
  TTempDir dir;
  std::string out;
  // An unreadable include: exit 2, nothing written.
  WriteFileBytes(dir.File("fido.conf"), "EchoArea A @/a\ninclude /nonexistent/file\n");
  EXPECT_EQ(RunIn(dir, ShellQuote(kZebimport) + " fido.conf", &out), 2);
  EXPECT_EQ(out, "zebimport: cannot read /nonexistent/file: No such file or directory\n");
  EXPECT_FALSE(FileExists(dir.File("zeb.ctl")));
  // $FIDOCONFIG names the file when none is given; --config names zeb.ctl.
  WriteFileBytes(dir.File("fido.conf"), "EchoArea A " + dir.File("a") + " -b Jam\n");
  EXPECT_EQ(RunIn(dir, "FIDOCONFIG=fido.conf " + ShellQuote(kZebimport) + " --config other.ctl", &out), 0) << out;
  EXPECT_EQ(out, "read fido.conf as fidoconfig\nadded A (Jam " + dir.File("a") + ".jhr): no base there yet\n");
  EXPECT_EQ(ReadFileBytes(dir.File("other.ctl")),
            "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n"
            "Area A\r\nPath " +
                dir.File("a") + ".jhr\r\nType Jam\r\n\r\n");
  // A zeb.ctl that cannot be written (neither replaced in its folder nor
  // rewritten in place) is a failure, and the old file stays. Root could
  // write it anyway, so then the import runs as nobody.
  if (geteuid() != 0 || RunCommand("command -v setpriv >/dev/null") == 0) {
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(dir.File("ro")) + " && cp " + ShellQuote(dir.File("other.ctl")) + " " +
                         ShellQuote(dir.File("ro/zeb.ctl")) + " && chmod 444 " + ShellQuote(dir.File("ro/zeb.ctl"))),
              0);
    WriteFileBytes(dir.File("more.conf"), "EchoArea B " + dir.File("b") + " -b Jam\n");
    if (geteuid() == 0) {
      ASSERT_EQ(RunCommand("chown -R 65534:65534 " + ShellQuote(dir.Path())), 0);
    }
    ASSERT_EQ(RunCommand("chmod 555 " + ShellQuote(dir.File("ro"))), 0);
    EXPECT_EQ(RunIn(dir, "cd ro && " + asUser + ShellQuote(kZebimport) + " ../more.conf", &out), 2);
    // Nothing is said to be added before the save, and a failed save says
    // what it did not add.
    EXPECT_EQ(out, "Unable to create configuration file\n" + dir.File("ro/zeb.ctl") +
                       ": Permission denied\n"
                       "not added B (Jam " +
                       dir.File("b") + ".jhr)\nzeb.ctl was not saved\n");
    EXPECT_EQ(ReadFileBytes(dir.File("ro/zeb.ctl")), ReadFileBytes(dir.File("other.ctl")));
    RunCommand("chmod 755 " + ShellQuote(dir.File("ro")));
  }
  EXPECT_EQ(RunIn(dir, ShellQuote(kZebimport) + " --help", &out), 0);
  EXPECT_NE(out.find("Usage: zebimport"), std::string::npos);
  EXPECT_EQ(RunIn(dir, ShellQuote(kZebimport) + " --bogus", &out), 2);
}

}  // namespace
