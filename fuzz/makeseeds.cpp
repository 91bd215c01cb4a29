// makeseeds: writes the small seed corpora of the fuzz targets. Bases are
// made by the library's own writer in a temporary folder, then packed in
// the layouts the targets read. Usage: makeseeds <corpus folder>.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fuzzcommon.h"
#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

using namespace std::string_literals;

namespace {

std::string tmpRoot;
std::string corpusRoot;

// A file that cannot be opened gives no value, which AppendFile packs as a missing file, so a base
// without a last-read file still makes a valid seed.
std::optional<std::string> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  if (!f) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = corpusRoot + "/" + target;
  // The result is ignored because the folder may be there already, from an earlier seed of the
  // same target.
  mkdir(dir.c_str(), 0777);
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// n messages with kludges on a base that Create left open; then kill is
// deleted (0: none) and user 0's mark set to mark.
void Fill(TMessageBase& base, bool netmail, int n, int32_t kill, int32_t mark) {
  base.SetBaseType(netmail ? 0 : 1);
  for (int i = 1; i <= n; ++i) {
    if (!base.CreateMessage()) std::exit(1);
    base.SetFrom("Sysop");
    base.SetTo(i == 2 ? "Somebody With A Long Name" : "All");
    base.SetSubject(TStr255("Seed message ") + IntToText(i));
    // Message 1 comes from node 101, message 2 from 102, and only message 3 carries a point, 7, so
    // the seeds hold addresses with and without one.
    base.SetFromAndToAddress(TAddress{2, 5020, 100 + i, i == 3 ? 7 : 0}, TAddress{1, 234, 5, 0}, true);
    base.AddKludge("\001PID: seed");
    // Moves behind the kludges already in the text, so that the body lines are added after them.
    base.SetTextPos(base.GetTextSize());
    base.WriteLine("Hello,");
    base.WriteLine(i == 3 ? "A longer line of text that goes on for a while to make a second chunk of bytes." : "");
    base.WriteLine("--- ");
    base.WriteOrigin(TAddress{2, 5020, 100 + i, 0}, "Seed station");
    if (!netmail) base.WriteLine("SEEN-BY: 5020/100 101 102");
    if (!netmail) base.WriteLine("\001PATH: 5020/100");
    if (!base.WriteMessage()) std::exit(1);
    base.CloseMessage();
  }
  if (kill) {
    base.Seek(kill);
    // Seek may stop at another message when the wanted number is absent, so the number is compared
    // before anything is deleted.
    if (base.GetCurrent() == kill) base.KillMessage();
  }
  if (mark) base.SetLastRead(0, mark);
  // The callers read the files from disk right after this, so the base has to be closed first.
  base.Close();
}

void SquishSeeds() {
  struct {
    const char* name;
    int n;
    int32_t kill, mark;
  } cases[] = {{"empty", 0, 0, 0}, {"three", 3, 0, 1}, {"killed", 3, 2, 2}};
  for (const auto& c : cases) {
    const std::string p = tmpRoot + "/sq_" + c.name;
    TSquishBase base;
    if (!base.Create(p)) std::exit(1);
    Fill(base, false, c.n, c.kill, c.mark);
    for (int upper = 0; upper < 2; ++upper) {
      // Only the cases with three messages get a second seed for upper-case extensions; the empty
      // base has just the one.
      if (upper && c.n != 3) continue;
      // The option byte of the Squish target: 0 or 1 sets the case of the extensions, and bit 1,
      // writing into the base, stays clear.
      std::string seed(1, static_cast<char>(upper));
      // The order must be that of the target: data, index, last-read. The files on disk have
      // lower-case names for either seed, as the case is applied only when the target lays them
      // out.
      for (const char* ext : {".sqd", ".sqi", ".sql"}) AppendFile(seed, ReadFile(p + ext));
      WriteSeed("squish", std::string(c.name) + (upper ? "_upper" : ""), seed);
    }
  }
}

void JamSeeds() {
  struct {
    const char* name;
    int n;
    int32_t mark;
    bool netmail;
  } cases[] = {{"empty", 0, 0, false}, {"three", 3, 2, false}, {"netmail", 2, 0, true}};
  for (const auto& c : cases) {
    const std::string p = tmpRoot + "/jam_" + c.name;
    TJamBase base;
    if (!base.Create(p)) std::exit(1);
    Fill(base, c.netmail, c.n, 0, c.mark);
    // An option byte of 0: lower-case extensions and no writing.
    std::string seed(1, '\0');
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) AppendFile(seed, ReadFile(p + ext));
    WriteSeed("jam", c.name, seed);
  }
}

void MsgSeeds() {
  // The closing slash matters, because file names are appended to this path directly below.
  const std::string p = tmpRoot + "/msg_three/";
  TFidoBase base;
  if (!base.Create(p)) std::exit(1);
  Fill(base, true, 3, 0, 2);
  // Writes one entry in the order the target reads it: number, flag byte, file.
  auto entry = [](std::string& seed, uint32_t number, uint8_t flags, const std::optional<std::string>& file) {
    AppendU32(seed, number);
    seed += static_cast<char>(flags);
    AppendFile(seed, file);
  };
  std::string seed;
  // Message 2 gets flag 2, the ".MSG" extension, so one directory mixes both cases.
  for (uint32_t n = 1; n <= 3; ++n) entry(seed, n, n == 2 ? 2 : 0, ReadFile(p + std::to_string(n) + ".msg"));
  // Flag 1 makes the entry "lastread", and the number 0 is then unused.
  entry(seed, 0, 1, ReadFile(p + "lastread"));
  WriteSeed("msg", "three", seed);
  // The highest number a name can have, beside an ordinary message.
  std::string high;
  entry(high, 1, 0, ReadFile(p + "1.msg"));
  entry(high, 2147483647u, 0, ReadFile(p + "3.msg"));
  WriteSeed("msg", "highest_name", high);
}

void ConfigSeeds() {
  WriteSeed("config", "written",
            "CheckingInterval 60\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\n"
            "Area NET\r\nPath /fido/net\r\nType MSG\r\n\r\nArea ECHO\r\nPath /fido/echo.jhr\r\nType Jam\r\n\r\n"
            "Area SQ\r\nPath /fido/sq.sqd\r\nType Squish\r\n\r\n");
  WriteSeed("config", "hand_edited",
            "  checkinginterval   5  \nPOPUPBOXWIDTH x\nArea   A B\nPath /p with space\nType foo\n; comment\n"
            "Area\tTAB\nArea C\nTYPE jam\n\032Area after the end\r\n");
  WriteSeed("config", "binary", "Area \0\x01\xff\r\nPath \0\r\n\r\rType MSG"s);
  WriteSeed("config", "every_keyword",
            "CheckingInterval 600\r\nPopupBoxWidth 300\r\nPopupBoxHeight 200\r\nNotify No\r\n"
            "ReaderCommand x-terminal-emulator -e 'golded -c \"My Fido/golded.cfg\"'\r\n"
            "NewMailCommand paplay \\$HOME/new.oga\r\nUserName Joe Point\r\nUserNumber 1\r\n"
            "JamLastRead Sql\r\nUserAlias Jo Alias\r\nUserAlias J. Point\r\nIconCount Yes\r\n"
            "DefaultCharset CP866\r\nPopupCorner BottomLeft\r\n\r\n"
            "Area NET\r\nPath /fido/net\r\nType MSG\r\n\r\nArea ECHO\r\nPath /fido/echo.jhr\r\nType Jam\r\n");
  // The other value of each switch, the defaults written out, and values
  // Zeb refuses.
  WriteSeed("config", "every_keyword_other_values",
            "Notify Yes\r\nIconCount No\r\nJamLastRead Jlr\r\nUserNumber 0\r\nPopupCorner TopRight\r\n"
            "DefaultCharset NO-SUCH-CHARSET\r\nNotify maybe\r\nIconCount 1\r\nJamLastRead both\r\n"
            "PopupCorner Middle\r\nReaderCommand golded | tee log\r\nNewMailCommand\r\nUserAlias\r\n"
            "Area SQ\r\nPath /fido/sq.sqd\r\nType Squish\r\n");
}

void TextSeeds() {
  const std::string text =
      "\001MSGID: 2:5020/100 1234abcd\r\001INTL 1:234/5 2:5020/100\r\001FMPT 7\r\001TOPT 3\r"
      "Body line one\r\nBody line two\r\0\r * Origin: Somewhere (2:5020/100)\rSEEN-BY: 5020/100\r\001PATH: 5020/100\r"s;
  std::string seed;
  AppendFile(seed, text);
  // One of each operation with small arguments.
  for (int code = 0; code < 20; ++code) {
    seed += static_cast<char>(code);
    seed += "\x03\x02\x01\x05\x00\x00\x00\x00\x14\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00"s;
  }
  WriteSeed("text", "every_operation", seed);
  std::string plain;
  AppendFile(plain, std::string("no kludges\rjust text"));
  // Read by the target as: code 0 with room 16, code 7, code 0 with room 8, then code 4 with
  // prefix byte 0, \001MSGID:, and a piece of 5 bytes, ABCDE. That uses up all 13 bytes.
  plain += "\x00\x10\x07\x00\x08\x04\x00\x05\x41\x42\x43\x44\x45"s;
  WriteSeed("text", "plain", plain);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeseeds <corpus folder>\n");
    return 2;
  }
  corpusRoot = argv[1];
  mkdir(corpusRoot.c_str(), 0777);
  char pattern[] = "/tmp/zebseeds.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  tmpRoot = pattern;
  // Must come before the seed makers, which create bases through the library; the fuzz targets
  // make the same call in LLVMFuzzerInitialize.
  InstallStreams();
  SquishSeeds();
  JamSeeds();
  MsgSeeds();
  ConfigSeeds();
  TextSeeds();
  std::string cmd = "rm -rf '" + tmpRoot + "'";
  // A failed removal of the temporary folder also gives exit code 1, although the seeds have been
  // written by then.
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
