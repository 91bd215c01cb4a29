// zebstart: the command line, the display check, the folder lock and the
// first-start words of the program entry.
#include "core/zebstart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/zebcommon.h"

#ifndef ZEB_VERSION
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
    cl.Err = "zeb: unexpected argument \"" + std::string(arg == "--help" || arg == "--version" ? argv[2] : argv[1]) +
             "\"\n" + kUsage;
  }
  return cl;
}

bool DisplayConfigured() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
    const std::string_view p = platform;
    const std::string_view first = p.substr(0, p.find_first_of(":;"));
    if (first != "xcb" && !first.starts_with("wayland")) return true;
  }
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

std::string CurrentFolder() {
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
  if (fd_ >= 0) return Taken;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return NotLocked;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? HeldElsewhere : NotLocked;
  }
  fd_ = fd;
  return Taken;
}

std::string AlreadyRunningText(const std::string& folder) { return "Zeb is already running in " + folder + "."; }

std::string FirstRunText(const std::string& folder) {
  const std::string file = folder + (folder.ends_with('/') ? "" : "/") + kConfigFileName;
  if (::access(file.c_str(), F_OK) == 0) {
    // There is a file, but it could not be read: say why.
    int error = EIO;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
    } else {
      char byte;
      if (::read(fd, &byte, 1) < 0) error = errno;
      ::close(fd);
    }
    return "Zeb cannot read " + file + ": " + std::strerror(error) +
           ". Closing the Options dialog saves the areas listed there in its place.";
  }
  return "There is no " + std::string(kConfigFileName) + " in " + folder +
         ". Add the areas to watch, or import them from your tosser's configuration; Zeb saves them in " + file + ".";
}
