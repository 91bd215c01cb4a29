// zebdemo DIR: writes a small set of demo areas with the library's own
// writers (a Squish area, a JAM area and a *.MSG netmail folder, each with
// a few messages and a last-read mark that leaves some of them new) and a
// zeb.ctl in DIR that watches them. It never replaces a zeb.ctl or bases of
// the same names unless told to (--force), which rebuilds the set; a
// zeb.ctl that watches anything but the demo areas it never replaces.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "core/zebconfig.h"
#include "core/zebstart.h"
#include "twComnD3.h"

namespace {

struct TDemoMessage {
  const char* From;
  const char* To;
  const char* Subject;
  std::vector<const char*> Body;
};

struct TDemoArea {
  const char* Echotag;
  TBaseType Type;
  const char* Folder;  // below DIR
  const char* Base;    // file name of the base, or empty for a *.MSG folder
  int32_t LastRead;
  std::vector<TDemoMessage> Messages;
};

const TAddress kSystem{2, 5020, 1042, 0};
const TAddress kUplink{2, 5020, 1, 0};

std::vector<TDemoArea> DemoAreas() {
  return {
      {"FIDO.GENERAL",
       btSquish,
       "squish",
       "general.sqd",
       2,
       {{"Alice Jones", "All", "Welcome to the demo", {"Hello and welcome.", "This area is a Squish base."}},
        {"Bob Smith", "Alice Jones", "Re: Welcome to the demo", {"Thanks, glad to be here."}},
        {"Carol White", "All", "Nodelist update", {"The new nodelist is out."}},
        {"Dave Brown", "Carol White", "Re: Nodelist update", {"Got it, thanks."}},
        {"Alice Jones", "All", "Weekend meeting", {"Who is coming on Saturday?"}},
        {"Erin Black", "Alice Jones", "Re: Weekend meeting", {"Count me in."}}}},
      {"LOCAL.CHAT",
       btJam,
       "jam",
       "chat.jhr",
       3,
       {{"Frank Green", "All", "Good morning", {"Coffee is ready."}},
        {"Grace Hall", "Frank Green", "Re: Good morning", {"On my way."}},
        {"Heidi King", "All", "Lunch?", {"Pizza at noon?"}},
        {"Ivan Lee", "Heidi King", "Re: Lunch?", {"Yes please."}},
        {"Judy Moore", "All", "Backups", {"Remember to back up your bases."}}}},
      {"NETMAIL",
       btMSG,
       "netmail",
       "",
       1,
       {{"Sysop", "Demo User", "Your account", {"Your point address is ready."}},
        {"Areafix", "Demo User", "Subscribed areas", {"FIDO.GENERAL", "LOCAL.CHAT"}},
        {"Sysop", "Demo User", "Welcome", {"Have fun with Zeb."}},
        {"Kim Young", "Demo User", "Hello", {"Saw your first message, welcome!"}}}},
  };
}

bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

// The files of every stem format a base named stem may have (Squish's, then
// JAM's), as the format table lists them.
std::vector<std::string> StemFiles(const std::string& stem) {
  std::vector<std::string> names;
  for (const TBaseFormat& format : BaseFormats())
    if (!format.Folder)
      for (std::string_view ext : format.WatchFiles) names.push_back(stem + "." + std::string(ext));
  return names;
}

// A file of a message folder a demo run writes: a numbered message
// ("12.msg", any case) or one the count reads (lastread).
bool IsMessageFolderFile(const std::string& name) {
  const TBaseFormat& folder = FormatOf(btMSG);
  for (std::string_view file : folder.WatchFiles)
    if (strcasecmp(name.c_str(), std::string(file).c_str()) == 0) return true;
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.find_first_not_of("0123456789") == dot &&
         strcasecmp(name.c_str() + dot, std::string(folder.MessageFileEnding).c_str()) == 0;
}

// The first file of the demo set that already exists in `folder` (a base's
// file, or for *.MSG a numbered message or lastread), or empty.
std::string ExistingBaseFile(const std::string& folder, const char* base) {
  struct stat st;
  if (*base != 0) {
    std::string stem = folder + "/" + base;
    stem.resize(stem.rfind('.'));
    for (const std::string& name : StemFiles(stem))
      if (::lstat(name.c_str(), &st) == 0) return name;
    return {};
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (IsMessageFolderFile(name)) {
      found = folder + "/" + name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Removes the files of an earlier run, so that a new run starts empty.
void RemoveOldBase(const std::string& folder, const char* base) {
  if (*base != 0) {
    std::string stem = folder + "/" + base;
    stem.resize(stem.rfind('.'));
    for (const std::string& name : StemFiles(stem)) ::unlink(name.c_str());
    return;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (IsMessageFolderFile(name)) ::unlink((folder + "/" + name).c_str());
  }
  ::closedir(dir);
}

bool WriteArea(const TDemoArea& area, const std::string& folder, const std::string& areaPath) {
  RemoveOldBase(folder, area.Base);
  // The same identifier the area check opens, so the demo base is found
  // exactly where Zeb will look for it.
  const TStr255 id = AreaBaseId(TArea(area.Echotag, area.Type, areaPath));
  TMessageBasePtr base;
  if (!CreateBase(base, id) || !base->Create(id.Sub(1))) {
    std::fprintf(stderr, "zebdemo: cannot create the %s base in %s (error %d)\n", area.Echotag, folder.c_str(),
                 static_cast<int>(base ? base->GetError() : OpenError));
    return false;
  }
  base->SetBaseType(area.Type == btMSG ? 0 : 1);
  TAddress to = kSystem;
  to.point = 1;
  for (const TDemoMessage& m : area.Messages) {
    if (!base->CreateMessage()) {
      std::fprintf(stderr, "zebdemo: cannot add a message to %s\n", area.Echotag);
      return false;
    }
    base->SetFrom(m.From);
    base->SetTo(m.To);
    base->SetSubject(m.Subject);
    base->SetAttribute(attrLocal, true);
    base->SetFromAndToAddress(area.Type == btMSG ? kUplink : kSystem, to, true);
    base->SetTextPos(base->GetTextSize());
    for (const char* line : m.Body) base->WriteLine(line);
    if (area.Type != btMSG) {
      base->WriteLine("");
      base->WriteLine("--- zebdemo");
      base->WriteOrigin(kSystem, "Zeb demo system");
    }
    if (!base->WriteMessage()) {
      std::fprintf(stderr, "zebdemo: cannot write a message to %s\n", area.Echotag);
      return false;
    }
    base->CloseMessage();
  }
  base->SetLastRead(0, area.LastRead);
  base->Close();
  return true;
}

// How to start a program of Zeb's: by its name when it lies beside this one
// in a folder of PATH (installed), else by the full path of the one beside
// this program or, for zeb, in the build tree, else by its name.
std::string CommandFor(const std::string& name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string dir(self, static_cast<size_t>(n));
  dir.resize(dir.rfind('/'));
  for (const std::string& candidate : {dir + "/" + name, dir + "/../app/" + name}) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    const char* path = std::getenv("PATH");
    const std::string folders = std::string(":") + (path ? path : "") + ":";
    if (candidate == dir + "/" + name && folders.find(":" + dir + ":") != std::string::npos) return name;
    if (char* real = ::realpath(candidate.c_str(), nullptr)) {
      std::string full(real);
      std::free(real);
      return full;
    }
  }
  return name;
}

const char kUsage[] =
    "Usage: zebdemo [--force] DIR\n"
    "\n"
    "Writes a demo set into DIR: a Squish, a JAM and a *.MSG area with a few\n"
    "messages each, some of them new, and a zeb.ctl that watches them. Run\n"
    "zeb (or zebscan) in DIR to try it. An existing DIR/zeb.ctl or demo base\n"
    "is never replaced, unless --force is given: then the set is rebuilt and\n"
    "the settings of its zeb.ctl kept. A zeb.ctl that watches other areas is\n"
    "never replaced.\n";

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;

struct TDemoOptions {
  bool Force = false;
  std::string Dir;  // as given, without trailing slashes
};

// The command line; false with the exit status in `status` when the
// program ends here (--help, or a command line it does not understand).
bool ParseArguments(int argc, char** argv, TDemoOptions& options, int& status) {
  const char* dirArg = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      status = kExitWritten;
      return false;
    } else if (std::strcmp(argv[i], "--force") == 0) {
      options.Force = true;
    } else if (!dirArg && argv[i][0] != 0 && (argv[i][0] != '-' || std::strcmp(argv[i], "--") == 0)) {
      dirArg = std::strcmp(argv[i], "--") == 0 && i + 1 < argc ? argv[++i] : argv[i];
    } else {
      std::fprintf(stderr, "zebdemo: unexpected argument \"%s\"\n\n%s", argv[i], kUsage);
      status = kExitRefused;
      return false;
    }
  }
  if (!dirArg) {
    std::fputs(kUsage, stderr);
    status = kExitRefused;
    return false;
  }
  options.Dir = dirArg;
  while (options.Dir.size() > 1 && options.Dir.back() == '/') options.Dir.pop_back();
  return true;
}

// Where the area of `area` lies below the demo folder `absDir`, as zeb.ctl
// names it.
std::string DemoAreaPath(const std::string& absDir, const TDemoArea& area) {
  const std::string folder = absDir + "/" + area.Folder;
  return *area.Base ? folder + "/" + area.Base : folder;
}

// Error boxes of the configuration reader, counted instead of shown.
class TQuietScreen final : public TScreen {
 public:
  int Errors = 0;
  void ErrorBox(const std::string&) override { ++Errors; }
  void ShowTrayIcon(TTrayImage, const std::string&) override {}
  void StartNewMessageAnimation(const std::string&) override {}
};

// Reads `config` into the settings and the area list. True when it is a
// demo set's own: read without an error, and every area it watches is one
// of the demo areas at its place in `absDir`. Replacing such a file loses
// nothing, since its settings are written back. Otherwise `why` says why
// not.
bool IsDemoConfig(const std::string& config, const std::string& absDir, std::string& why) {
  TQuietScreen quiet;
  TScreen* saved = GetScreen();
  SetScreen(&quiet);
  ResetCommonState();
  ReadConfig(config);
  SetScreen(saved);
  if (FirstRun) {
    why = "it cannot be read";
    return false;
  }
  if (quiet.Errors > 0) {
    why = "it has lines zebdemo does not write";
    return false;
  }
  const std::vector<TDemoArea> demo = DemoAreas();
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& a = Areas.At(i);
    bool known = false;
    for (const TDemoArea& d : demo)
      known = known || (a.Echotag == d.Echotag && a.BaseType == d.Type && a.Path == DemoAreaPath(absDir, d));
    if (!known) {
      why = "it watches other areas";
      return false;
    }
  }
  return true;
}

// Whether the run may go on: nothing of the demo set is there yet, or it
// is and --force was given. A zeb.ctl that is not a demo set's own is never
// replaced; the advice is then another folder. With a demo set's zeb.ctl
// its settings are left loaded for the new file.
bool MayWrite(const TDemoOptions& options, const std::string& absDir, int& status) {
  const std::string config = absDir + "/zeb.ctl";
  struct stat st;
  const bool haveConfig = ::lstat(config.c_str(), &st) == 0;
  std::string why;
  if (haveConfig && !IsDemoConfig(config, absDir, why)) {
    std::fprintf(stderr,
                 "zebdemo: %s already exists and is not a demo set's (%s); nothing was written.\n"
                 "Give zebdemo a folder of its own, for example: zebdemo %s/zeb-demo\n",
                 config.c_str(), why.c_str(), options.Dir.c_str());
    status = kExitRefused;
    return false;
  }
  if (!haveConfig) ResetCommonState();
  if (options.Force) return true;
  std::string existing = haveConfig ? config : std::string();
  for (const TDemoArea& area : DemoAreas())
    if (existing.empty()) existing = ExistingBaseFile(absDir + "/" + area.Folder, area.Base);
  if (existing.empty()) return true;
  std::fprintf(stderr,
               "zebdemo: %s already exists; nothing was written.\n"
               "Run \"zebdemo --force %s\" to replace it and the rest of the demo set.\n",
               existing.c_str(), options.Dir.c_str());
  status = kExitRefused;
  return false;
}

// The three areas and a zeb.ctl that watches them, with the settings now
// loaded; the number of new messages in `newTotal`.
bool WriteDemoSet(const std::string& absDir, int& newTotal) {
  Areas.Clear();
  newTotal = 0;
  for (const TDemoArea& area : DemoAreas()) {
    const std::string folder = absDir + "/" + area.Folder;
    if (!MakeFolder(folder)) {
      std::fprintf(stderr, "zebdemo: cannot create the folder %s: %s\n", folder.c_str(), std::strerror(errno));
      return false;
    }
    const std::string areaPath = DemoAreaPath(absDir, area);
    if (!WriteArea(area, folder, areaPath)) return false;
    Areas.Append(area.Echotag, std::make_unique<TArea>(area.Echotag, area.Type, areaPath));
    newTotal += static_cast<int>(area.Messages.size()) - area.LastRead;
  }
  const std::string config = absDir + "/zeb.ctl";
  ::unlink(config.c_str());
  WriteConfig(config);
  return ::access(config.c_str(), R_OK) == 0;
}

// What to do next. A Zeb that already watches the folder takes in the new
// zeb.ctl before its next scan, so it is not offered a second one.
void PrintNextStep(const std::string& absDir, int newTotal) {
  const std::string config = absDir + "/zeb.ctl";
  std::printf("Demo areas written to %s (%d new messages).\n", absDir.c_str(), newTotal);
  TFolderLock probe;
  if (probe.Acquire(absDir) == TFolderLock::HeldElsewhere) {
    std::printf("Zeb is already running there and reads the new set before its next scan (or: %s --config %s)\n",
                CommandFor("zebscan").c_str(), config.c_str());
    return;
  }
  std::printf("Try it: cd %s && %s   (or: %s --config %s)\n", absDir.c_str(), CommandFor("zeb").c_str(),
              CommandFor("zebscan").c_str(), config.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TDemoOptions options;
  int status = kExitWritten;
  if (!ParseArguments(argc, argv, options, status)) return status;
  InstallStreams();
  ResetCommonState();

  if (!MakeFolder(options.Dir)) {
    std::fprintf(stderr, "zebdemo: cannot create the folder %s: %s\n", options.Dir.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  // zeb.ctl names the bases by absolute paths, so it works from anywhere.
  const std::string absDir = ExpandPath(TStr255(options.Dir)).ToString();
  if (absDir.size() > 200) {
    std::fprintf(stderr, "zebdemo: the path of %s is too long for the area paths\n", options.Dir.c_str());
    return kExitFailed;
  }
  if (!MayWrite(options, absDir, status)) return status;

  int newTotal = 0;
  if (!WriteDemoSet(absDir, newTotal)) return kExitFailed;
  PrintNextStep(absDir, newTotal);
  return kExitWritten;
}
