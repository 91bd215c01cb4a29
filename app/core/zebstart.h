// zebstart: what the program entry settles before the desktop comes up:
// the command line (Zeb itself takes no arguments; --help and --version
// answer and end), whether a display is set at all, one Zeb per folder,
// and the words of the first start. No Qt here, so all of it is tested
// without a display.
#pragma once

#include <string>

// What the command line asks for. With Run false the program prints Out
// and Err and ends with Status.
struct TCommandLine {
  bool Run = true;
  int Status = 0;
  std::string Out;
  std::string Err;
};

TCommandLine ParseCommandLine(int argc, const char* const* argv);

inline constexpr char kNoDisplayMessage[] =
    "zeb: cannot open a display (DISPLAY or WAYLAND_DISPLAY is not set or not reachable)";

// False when neither DISPLAY nor WAYLAND_DISPLAY is set, unless
// QT_QPA_PLATFORM names a platform that needs neither (offscreen, vnc...).
// A display that is set but cannot be reached shows only when Qt tries it.
bool DisplayConfigured();

// The current directory as an absolute path ("." when it cannot be found).
std::string CurrentFolder();

// One Zeb per folder: an advisory lock on the folder itself, held for the
// life of the object and let go by the system when the process ends
// however it ends.
class TFolderLock {
 public:
  enum TResult {
    Taken,          // this process now holds the folder
    HeldElsewhere,  // another process holds it
    NotLocked,      // the folder cannot be locked (opened, or locks unsupported); run anyway
  };

  TFolderLock() = default;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  ~TFolderLock();

  TResult Acquire(const std::string& folder);

 private:
  int fd_ = -1;
};

// "Zeb is already running in FOLDER."
std::string AlreadyRunningText(const std::string& folder);

// The box before the options dialog opens by itself: there is no zeb.ctl in
// the folder (or there is one that cannot be read), where the areas go.
std::string FirstRunText(const std::string& folder);
