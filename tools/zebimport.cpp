// zebimport: adds the areas of a tosser's configuration (fidoconfig or
// crashmail) to zeb.ctl, with the watcher's own reader and writer.
#include "core/zebimport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/zebcommon.h"
#include "twComnD3.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 2;

const char kUsage[] =
    "Usage: zebimport [--config FILE] [--dry-run] [CONFIG]\n"
    "       zebimport --help\n"
    "\n"
    "Adds the areas of a tosser's configuration to Zeb's zeb.ctl. CONFIG is a\n"
    "fidoconfig (hpt, msged, GoldED+) or a crashmail configuration, told apart\n"
    "by its content; without it the first of $FIDOCONFIG, /etc/fido/config and\n"
    "/usr/local/etc/fido/config that exists. Areas already watched are left as\n"
    "they are; commands in backticks are never run.\n"
    "\n"
    "  --config FILE  update FILE instead of zeb.ctl in the current directory\n"
    "                 (a missing one is created)\n"
    "  --dry-run      print what would be added, change nothing\n"
    "  --help         print this text\n"
    "\n"
    "One line per area found (\"would add\", \"would skip\" with --dry-run,\n"
    "which ends with \"nothing written\"):\n"
    "  added TAG (TYPE PATH) | skipped TAG: REASON\n"
    "An area whose base the tosser has not made yet is added all the same,\n"
    "marked \": no base there yet\"; Zeb shows it as \"error\" until then.\n"
    "\n"
    "Exit status: 0 after an import, 2 when a file cannot be read (then\n"
    "nothing is written), zeb.ctl cannot be written, or the command line is\n"
    "not understood.\n";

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

  TImportResult result = ReadAreaConfig(source);
  // Tags, paths and file names come from the configuration: control bytes
  // in them must not reach the terminal as they are.
  if (!result.Ok) {
    std::fprintf(stderr, "zebimport: %s\n", PrintableText(result.Error).c_str());
    return kExitFailed;
  }
  for (const std::string& warning : result.Warnings)
    std::fprintf(stderr, "zebimport: %s\n", PrintableText(warning).c_str());

  std::string out;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    MarkWatchedAreas(result);
    for (const TImportedArea& area : result.Areas) {
      const std::string tag = PrintableText(area.Echotag);
      if (area.Skipped.empty()) {
        out += (dryRun ? "would add " : "added ") + tag + " (" + BaseTypeKeyword(area.Type) + " " +
               PrintableText(area.Path) + ")" + (area.BaseMissing ? ": no base there yet" : "") + "\n";
      } else {
        out += (dryRun ? "would skip " : "skipped ") + tag + ": " + PrintableText(area.Skipped) + "\n";
      }
    }
    if (dryRun) out += "nothing written\n";
    if (!dryRun) {
      const TStr255 name = LastReadUser.Name;
      changed = AddImportedAreas(result) > 0 || !(LastReadUser.Name == name);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // Importing what is already watched leaves the file untouched.
  // The save takes the configuration lock and merges what another program
  // saved meanwhile, so two imports at once both keep their areas.
  if (changed && !WriteConfig(configFile).Saved) return kExitFailed;
  return kExitDone;
}
