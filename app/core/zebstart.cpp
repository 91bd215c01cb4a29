// zebstart: the command line, the display check, the folder lock and the
// first-start words of the program entry.
#include "core/zebstart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/zebconfig.h"
#include "core/zebtext.h"

#ifndef ZEB_VERSION
// Used only when the build sets no version. It must be a string literal, because ParseCommandLine
// joins it to its neighbours at compile time.
#define ZEB_VERSION "1.0.0"
#endif

namespace {

const char kUsage[] = "Usage: zeb [--help | --version]\n";

const char kHelp[] =
    "Usage: zeb [--help | --version]\n"
    "\n"
    "Shows new FidoNet echomail in the notification area of the desktop.\n"
    "Zeb takes no other arguments: it watches the areas listed in zeb.ctl in\n"
    "the folder it is started in, and writes that file when the settings are\n"
    "changed in its Options dialog (right-click the tray icon). One Zeb runs\n"
    "per folder. See zeb(1).\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

// A variable set to an empty string counts as not set.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TCommandLine cl;
  if (argc <= 1) return cl;
  cl.Run = false;
  const std::string_view arg = argv[1];
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    cl.Out = kHelp;
  } else if (argc == 2 && arg == "--version") {
    cl.Out = "zeb " ZEB_VERSION "\n";
  } else {
    cl.Status = 2;
    // --help or --version gets here only with argc above 2, so argv[2] exists and is the surplus
    // word: "zeb --help foo" complains about foo, "zeb foo bar" about foo too.
    cl.Err = "zeb: unexpected argument \"" + std::string(arg == "--help" || arg == "--version" ? argv[2] : argv[1]) +
             "\"\n" + kUsage;
  }
  return cl;
}

bool DisplayConfigured() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
    const std::string_view p = platform;
    // Keeps the first platform of a list and drops its options: "vnc:size=800x600" gives "vnc",
    // which needs no display, while "wayland;xcb" gives "wayland" and falls through to the
    // variables below. Without a separator the whole value is kept.
    const std::string_view first = p.substr(0, p.find_first_of(":;"));
    if (first != "xcb" && !first.starts_with("wayland")) return true;
  }
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

std::string CurrentFolder() {
  // With a null buffer and size 0, glibc allocates the result to fit, so it has to be freed here.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    std::string folder(cwd);
    std::free(cwd);
    return folder;
  }
  return ".";
}

TFolderLock::~TFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

TFolderLock::TResult TFolderLock::Acquire(const std::string& folder) {
  // An object holds one lock at most; a repeated call answers Taken without looking at folder.
  if (fd_ >= 0) return Taken;
  // Without the lock Zeb still runs, but a second one could start beside
  // it: that is said once, on standard error.
  auto notLocked = [&](int error) {
    std::fprintf(stderr, "zeb: cannot lock the folder %s (%s); a second Zeb could run there unnoticed\n",
                 folder.c_str(), std::strerror(error));
    return NotLocked;
  };
  // Close-on-exec matters: a flock lock lasts while any copy of the descriptor is open, so a
  // program started from here could otherwise keep the folder locked after Zeb ends.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return notLocked(errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? HeldElsewhere : notLocked(error);
  }
  // The descriptor stays open until the destructor, as closing it releases the lock.
  fd_ = fd;
  return Taken;
}

std::string AlreadyRunningText(const std::string& folder) {
  return FillIn(TranslateText("Start", "Zeb is already running in %1."), {folder});
}

std::string FirstRunText(const std::string& folder) {
  const std::string file = folder + (folder.ends_with('/') ? "" : "/") + kConfigFileName;
  if (const std::string target = DanglingConfigLink(file); !target.empty()) {
    return FillIn(TranslateText("Start",
                                "The %1 in %2 is a symbolic link to %3, which does not exist. Add the areas to "
                                "watch, or import them from your tosser's configuration; Zeb saves them in %3 and "
                                "keeps the link."),
                  {kConfigFileName, folder, target});
  }
  bool missing = false;
  const std::string problem = ConfigProblem(file, &missing);
  if (!missing) {
    // There is a file, but it could not be read: say why. A save would
    // lose what it holds, so none writes over it.
    return FillIn(TranslateText("Start",
                                "Zeb cannot read %1: %2. Zeb does not write over it: until it is mended or moved "
                                "away, the areas listed in the Options dialog are not saved."),
                  {file, problem.empty() ? std::strerror(EIO) : problem});
  }
  return FillIn(TranslateText("Start",
                              "There is no %1 in %2. Add the areas to watch, or import them from your tosser's "
                              "configuration; Zeb saves them in %3."),
                {kConfigFileName, folder, file});
}
