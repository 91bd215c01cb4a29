// zebimport: adds the areas of a tosser's configuration (fidoconfig or
// crashmail) to zeb.ctl, with the watcher's own reader and writer.
#include "core/zebimport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/zebcommon.h"
#include "twComnD3.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNoAreas = 1;
constexpr int kExitFailed = 2;

const char kUsage[] =
    "Usage: zebimport [--config FILE] [--tosser-dir DIR] [--dry-run] [CONFIG]\n"
    "       zebimport --help\n"
    "\n"
    "Adds the areas of a tosser's configuration to Zeb's zeb.ctl. CONFIG is a\n"
    "fidoconfig (hpt, msged, GoldED+) or a crashmail configuration, told apart\n"
    "by what only each of them has; without it the first of $FIDOCONFIG,\n"
    "/etc/fido/config and /usr/local/etc/fido/config that exists. Areas already\n"
    "in zeb.ctl are left as they are; commands in backticks are never run.\n"
    "\n"
    "  --config FILE     update FILE instead of zeb.ctl in the current directory\n"
    "                    (a missing one is created)\n"
    "  --tosser-dir DIR  relative paths count from DIR, the folder the tosser\n"
    "                    runs in (default: the current directory)\n"
    "  --dry-run         print what would be added, change nothing\n"
    "  --help            print this text\n"
    "\n"
    "First \"read CONFIG as fidoconfig\" (or crashmail), then one line per area\n"
    "found (\"would add\", \"would skip\" with --dry-run, which ends with\n"
    "\"nothing written\"), printed once zeb.ctl is saved:\n"
    "  added TAG (TYPE PATH) | skipped TAG: REASON\n"
    "and \"not added ...\" for each when the save fails. An area whose base the\n"
    "tosser has not made yet is added all the same, marked \": no base there\n"
    "yet\"; Zeb shows it as \"error\" until then. Lines the tosser would refuse\n"
    "are named on standard error (\"hpt refuses this line: ...\").\n"
    "\n"
    "Exit status: 0 after an import, 1 when the configuration holds no areas,\n"
    "2 when a file cannot be read (then nothing is written), zeb.ctl cannot be\n"
    "written, the output cannot be written, or the command line is not\n"
    "understood.\n";

// Error boxes of the core, as lines on standard error, counted so that a
// zeb.ctl that could not be written ends with a failure status.
class TStderrScreen final : public TScreen {
 public:
  int Errors = 0;
  void ErrorBox(const std::string& text) override {
    ++Errors;
    std::fprintf(stderr, "%s\n", PrintableText(text, true).c_str());
  }
  void ShowTrayIcon(TTrayImage, const std::string&) override {}
  void StartNewMessageAnimation(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  std::string configFile = kConfigFileName;
  std::string source;
  std::string tosserDir;
  bool dryRun = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return kExitDone;
    } else if (std::strcmp(argv[i], "--dry-run") == 0) {
      dryRun = true;
    } else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      configFile = argv[++i];
    } else if (std::strncmp(argv[i], "--config=", 9) == 0) {
      configFile = argv[i] + 9;
    } else if (std::strcmp(argv[i], "--tosser-dir") == 0 && i + 1 < argc) {
      tosserDir = argv[++i];
    } else if (std::strncmp(argv[i], "--tosser-dir=", 13) == 0) {
      tosserDir = argv[i] + 13;
    } else if (argv[i][0] != '-' && source.empty()) {
      source = argv[i];
    } else {
      std::fprintf(stderr, "zebimport: unknown argument \"%s\"\n\n%s", argv[i], kUsage);
      return kExitFailed;
    }
  }
  if (source.empty()) source = DefaultFidoConfig();
  if (source.empty()) {
    std::fprintf(stderr,
                 "zebimport: no configuration named and none of $FIDOCONFIG, /etc/fido/config, "
                 "/usr/local/etc/fido/config exists\n");
    return kExitFailed;
  }

  InstallStreams();
  TStderrScreen screen;
  SetScreen(&screen);
  ResetCommonState();
  // A missing zeb.ctl starts empty and is created; a bad line in an
  // existing one is reported on standard error, as zebscan does.
  ReadConfig(configFile);
  // An existing zeb.ctl that cannot be read would otherwise be replaced by
  // the imported areas alone.
  if (FirstRun) {
    bool missing = false;
    const std::string problem = ConfigProblem(configFile, &missing);
    if (!missing) {
      std::fprintf(stderr, "zebimport: cannot read %s: %s\n", configFile.c_str(),
                   problem.empty() ? std::strerror(EIO) : problem.c_str());
      return kExitFailed;
    }
  }

  TImportResult result = ReadAreaConfig(source, tosserDir);
  // Tags, paths and file names come from the configuration: control bytes
  // in them must not reach the terminal as they are.
  if (!result.Ok) {
    std::fprintf(stderr, "zebimport: %s\n", PrintableText(result.Error).c_str());
    return kExitFailed;
  }
  for (const std::string& warning : result.Warnings)
    std::fprintf(stderr, "zebimport: %s\n", PrintableText(warning).c_str());
  if (result.Areas.empty()) {
    std::fprintf(stderr, "zebimport: no areas found in %s\n", PrintableText(source).c_str());
    return kExitNoAreas;
  }

  // A closed output must end in a status, not kill the import halfway.
  std::signal(SIGPIPE, SIG_IGN);
  std::string out = "read " + PrintableText(source) + " as " + result.FormatName() + "\n";
  std::string notAdded;
  bool changed = false;
  std::string userName;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    MarkWatchedAreas(result);
    for (const TImportedArea& area : result.Areas) {
      const std::string tag = PrintableText(area.Echotag);
      if (area.Skipped.empty()) {
        const std::string what = tag + " (" + BaseTypeKeyword(area.Type) + " " + PrintableText(area.Path) + ")";
        out += (dryRun ? "would add " : "added ") + what + (area.BaseMissing ? ": no base there yet" : "") + "\n";
        notAdded += "not added " + what + "\n";
      } else {
        out += (dryRun ? "would skip " : "skipped ") + tag + ": " + PrintableText(area.Skipped) + "\n";
      }
    }
    if (dryRun) {
      if (Core().Settings.Field(&TSettings::User).Name.Empty() && !result.Sysop.empty() &&
          result.Sysop.find_first_of("\r\n\x1a") == std::string::npos)
        userName = PrintableText(result.Sysop);
    } else {
      const TStr255 name = Core().Settings.Field(&TSettings::User).Name;
      const int added = AddImportedAreas(result);
      const TStr255 now = Core().Settings.Field(&TSettings::User).Name;
      if (!(now == name)) userName = PrintableText(now.ToString());
      changed = added > 0 || !userName.empty();
    }
  }
  if (!userName.empty())
    out += (dryRun ? "would take UserName " : "took UserName ") + userName + " from the sysop line\n";
  if (dryRun) out += "nothing written\n";
  // Importing what is already watched leaves the file untouched.
  // The save takes the configuration lock and merges what another program
  // saved meanwhile, so two imports at once both keep their areas. Only a
  // saved file is reported as added.
  int status = kExitDone;
  if (!dryRun && changed && !WriteConfig(configFile).Saved) {
    out = notAdded + (userName.empty() ? "" : "UserName " + userName + " not taken\n") + PrintableText(configFile) +
          " was not saved\n";
    status = kExitFailed;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = kExitFailed;
  return status;
}
